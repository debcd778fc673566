#pragma once
// Saving an image of a page (the save button under a returned image) to a file the user chooses. The bytes come
// from a data: address or from a file of the assets folder; nothing outside that folder is ever read. A failure
// is told to the user.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The filters of the save dialog, in this order: PNG, JPEG, GIF, all files.
enum class ImageFilter {
    Png = 0,
    Jpeg = 1,
    Gif = 2
};
QStringList ImageSaveFilters();

struct ImageSource {
    QByteArray bytes;
    ImageFilter filter = ImageFilter::Png; // preselected by the source's type
};

// The image bytes of a page's image address: a data: address decoded strictly from Base64, or an
// https://appassets/ or file:/// address that names a regular file inside assetsRoot. Nothing for anything else,
// for bad Base64 and for an empty image.
std::optional<ImageSource> ReadImageSource(const QString& source, const QString& assetsRoot);

// Asks for the file (suggested name "image", the filters, the preselected one); empty when the user cancels.
using ChooseImageFile = std::function<QString(const QString& name, const QStringList& filters, int selected)>;

// Where the save dialog opens: the folder of the last image saved while it still exists, else the user's
// pictures, documents or home folder (never the process's working folder).
QString ImageSaveStartFolder(const QString& lastFolder);

// "Это изображение нельзя сохранить: ..." for an image that is not the page's own.
QString ImageNotSavableMessage();

// Reads the source, asks for the file and writes the bytes unchanged. Returns whether a file was written; an
// image that cannot be read or a file that cannot be written is reported (cancel is not).
bool SaveImageFromSource(const QString& source, const QString& assetsRoot, const ChooseImageFile& choose,
                         const std::function<void(const QString& text)>& report = {});
