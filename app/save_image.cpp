/*
 * Turns a page's image address into bytes plus a preselected save filter, then writes them to a
 * file the user picks. ReadImageSource chooses by prefix: a data: address is decoded strictly with
 * its filter taken from the media type, while any other address is mapped through AssetFileOf to a
 * path inside the assets root and read whole, with its filter taken from the extension.
 * SaveImageFromSource chains the read, the chooser callback and an all-or-nothing QSaveFile write,
 * and reports read and write failures through its optional callback.
 */
#include "app/save_image.h"

#include "platform/web_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Files of more than this are no page image; the dialog is not offered for them.
constexpr qint64 kMaxImageBytes = 256LL * 1024 * 1024;

ImageFilter FilterOfExtension(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("jpg"))
        return ImageFilter::Jpeg;
    if (ext == QLatin1String("gif"))
        return ImageFilter::Gif;
    return ImageFilter::Png;
}

// mid(5) skips the data: prefix and the type ends at the first semicolon, so
// "data:image/GIF;base64" gives image/gif and the GIF filter.
ImageFilter FilterOfMediaType(const QString& header)
{
    // header: "data:image/jpeg;base64"
    const QString type = header.mid(5).section(u';', 0, 0).trimmed().toLower();
    if (type == QLatin1String("image/jpeg") || type == QLatin1String("image/jpg"))
        return ImageFilter::Jpeg;
    if (type == QLatin1String("image/gif"))
        return ImageFilter::Gif;
    return ImageFilter::Png;
}

std::optional<ImageSource> FromDataUrl(const QString& source)
{
    // The first comma splits the header from the payload; an address without one yields nothing.
    const qsizetype comma = source.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString text = source.mid(comma + 1);
    // Only Base64 letters: anything else (or a non-ASCII character) is a malformed address.
    for (const QChar c : text) {
        // Checked before toLatin1, so only ASCII reaches the decoder, which then aborts on any
        // byte that is not Base64.
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A decoding error and an empty payload such as "data:image/png;base64," both yield nothing.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return ImageSource{decoded.decoded, FilterOfMediaType(source.left(comma))};
}

// The file an address names inside the assets folder; empty when it names none there.
QString AssetFileOf(const QString& source, const QString& assetsRoot)
{
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    // The path is decoded and resolved against the assets root exactly as given.
    if (url.scheme() == QLatin1String("https") && url.host() == QLatin1String("appassets"))
        return ResolveAssetPath(assetsRoot, url.path(QUrl::FullyDecoded));
    if (url.scheme() == QLatin1String("file") && url.host().isEmpty()) {
        // The root is made canonical so the relative path is computed against the real folder; a
        // missing assets folder gives an empty root and nothing is read.
        const QString root = QFileInfo(assetsRoot).canonicalFilePath();
        const QString local = url.toLocalFile();
        if (root.isEmpty() || local.isEmpty())
            return {};
        // ResolveAssetPath refuses whatever leaves the root, links included.
        return ResolveAssetPath(root, QDir(root).relativeFilePath(QDir::cleanPath(local)));
    }
    return {};
}

} // namespace

QStringList ImageSaveFilters()
{
    return {QStringLiteral("PNG Files (*.png)"), QStringLiteral("JPEG Files (*.jpg)"),
            QStringLiteral("GIF Files (*.gif)"), QStringLiteral("All Files (*)")};
}

std::optional<ImageSource> ReadImageSource(const QString& source, const QString& assetsRoot)
{
    if (source.startsWith(QLatin1String("data:")))
        return FromDataUrl(source);
    const QString path = AssetFileOf(source, assetsRoot);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    // The size is checked before opening, so a file over 256 MiB is never read; a missing file
    // fails the open.
    if (file.size() > kMaxImageBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ImageSource image{file.readAll(), FilterOfExtension(path)};
    if (image.bytes.isEmpty())
        return std::nullopt;
    return image;
}

QString ImageSaveStartFolder(const QString& lastFolder)
{
    // The last folder is reused only while it is still a directory; otherwise pictures, then
    // documents, then home is used.
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        return lastFolder;
    for (const auto location : {QStandardPaths::PicturesLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
}

QString ImageNotSavableMessage()
{
    return QStringLiteral("Это изображение нельзя сохранить: его нет среди файлов программы или оно повреждено.");
}

bool SaveImageFromSource(const QString& source, const QString& assetsRoot, const ChooseImageFile& choose,
                         const std::function<void(const QString& text)>& report)
{
    const std::optional<ImageSource> image = ReadImageSource(source, assetsRoot);
    if (!image) {
        if (report)
            report(ImageNotSavableMessage());
        return false;
    }
    // Without a chooser the call fails silently, with no report.
    if (!choose)
        return false;
    // The filter's enum value is the index into ImageSaveFilters: Png 0, Jpeg 1, Gif 2.
    const QString path = choose(QStringLiteral("image"), ImageSaveFilters(), static_cast<int>(image->filter));
    if (path.isEmpty())
        return false;
    // Written whole or not at all: a failed write leaves an existing file as it was.
    QSaveFile file(path);
    // A short write or a failed commit leaves the temporary file uncommitted, so QSaveFile
    // discards it and the user is told the native path.
    if (file.open(QIODevice::WriteOnly) && file.write(image->bytes) == image->bytes.size() && file.commit())
        return true;
    if (report)
        report(QStringLiteral("Не удалось сохранить изображение в файл:\n%1").arg(QDir::toNativeSeparators(path)));
    return false;
}
