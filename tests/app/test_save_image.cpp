/*
 * Tests the image-saving helpers. ReadImageSource turns an image address into its bytes and a file
 * filter, and is expected to refuse anything but data addresses and files inside the given assets
 * folder. SaveImageFromSource reads such a source and passes a suggested name, the filter list and
 * a preselected index to a chooser callback. It then writes the bytes to the chosen path and
 * reports failures through an optional callback. ImageSaveStartFolder picks the folder the save
 * dialog opens in.
 */
#include "app/save_image.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

namespace {

// Creates the parent folder first: section(u'/', 0, -2) drops the last part, so
// ".../assets/files/x.jpg" gives ".../assets/files". A failed ASSERT here only returns from this
// helper, not from the calling test.
void Write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One address and what ReadImageSource must give for it. A nullopt in bytes means no image is
// expected, and then filter is never compared.
struct SourceCase {
    const char* name;
    QString source;
    std::optional<QByteArray> bytes; // nothing: no image
    ImageFilter filter = ImageFilter::Png;
};

} // namespace

TEST(SaveImage, SourcesGiveTheirBytesOnlyFromDataAddressesAndTheAssetsFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString assets = root.path() + QStringLiteral("/assets");
    Write(assets + QStringLiteral("/files/x.jpg"), "jpeg bytes");
    Write(assets + QStringLiteral("/files/два слова.gif"), "gif bytes");
    Write(assets + QStringLiteral("/files/p.png"), "png bytes");
    // Lies outside the assets folder: several cases below reach it by a direct file address, by
    // ".." segments, by percent-encoded dots and through a link.
    Write(root.path() + QStringLiteral("/secret.jpg"), "outside");
    // A link inside the assets folder that points outside it, so that a check on the path alone is
    // not enough.
    QFile::link(root.path() + QStringLiteral("/secret.jpg"), assets + QStringLiteral("/files/link.jpg"));
    const QByteArray jpeg("\xff\xd8\xff\xe0 jpeg", 9);
    // The data address is built from the bytes, so the expected bytes are exactly those encoded.
    const QString jpegData = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    const QString fileUrl = QStringLiteral("file://") + assets;

    // Refused cases include a data address with no comma, bad or empty base64, a scheme written
    // "Data:" instead of "data:", another host and a bare path with no scheme.
    const SourceCase cases[] = {
        {"data jpeg", jpegData, jpeg, ImageFilter::Jpeg},
        {"data gif", QStringLiteral("data:image/gif;base64,R0lGODlh"), QByteArray::fromBase64("R0lGODlh"),
         ImageFilter::Gif},
        {"data png", QStringLiteral("data:image/png;base64,iVBORw0K"), QByteArray::fromBase64("iVBORw0K"),
         ImageFilter::Png},
        {"data without comma", QStringLiteral("data:image/png;base64"), std::nullopt},
        {"bad base64", QStringLiteral("data:image/png;base64,iVBO*Rw0K"), std::nullopt},
        {"empty data", QStringLiteral("data:image/png;base64,"), std::nullopt},
        {"Data is not data", QStringLiteral("Data:image/png;base64,iVBORw0K"), std::nullopt},
        {"assets file", QStringLiteral("https://appassets/files/x.jpg"), QByteArray("jpeg bytes"), ImageFilter::Jpeg},
        {"percent-encoded assets file",
         QStringLiteral("https://appassets/files/%D0%B4%D0%B2%D0%B0%20%D1%81%D0%BB%D0%BE%D0%B2%D0%B0.gif"),
         QByteArray("gif bytes"), ImageFilter::Gif},
        {"file address inside", fileUrl + QStringLiteral("/files/p.png"), QByteArray("png bytes"), ImageFilter::Png},
        {"file address gif", fileUrl + QStringLiteral("/files/%D0%B4%D0%B2%D0%B0%20%D1%81%D0%BB%D0%BE%D0%B2%D0%B0.gif"),
         QByteArray("gif bytes"), ImageFilter::Gif},
        {"file address outside", QStringLiteral("file://") + root.path() + QStringLiteral("/secret.jpg"), std::nullopt},
        {"file address climbing out", fileUrl + QStringLiteral("/files/../../secret.jpg"), std::nullopt},
        {"assets address climbing out", QStringLiteral("https://appassets/files/%2E%2E/%2E%2E/secret.jpg"),
         std::nullopt},
        {"link leaving the folder", QStringLiteral("https://appassets/files/link.jpg"), std::nullopt},
        {"missing file", QStringLiteral("https://appassets/files/none.jpg"), std::nullopt},
        {"other host", QStringLiteral("https://example.com/files/x.jpg"), std::nullopt},
        {"plain path", assets + QStringLiteral("/files/x.jpg"), std::nullopt},
    };
    for (const SourceCase& c : cases) {
        const std::optional<ImageSource> image = ReadImageSource(c.source, assets);
        // ASSERT stops at the first case whose presence is wrong. The streamed name tells which
        // case it was.
        ASSERT_EQ(image.has_value(), c.bytes.has_value()) << c.name;
        if (!image)
            continue;
        EXPECT_EQ(image->bytes, *c.bytes) << c.name;
        EXPECT_EQ(image->filter, c.filter) << c.name;
    }
}

TEST(SaveImage, TheChosenFileGetsTheBytesUnchangedAndCancelWritesNothing)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString target = root.path() + QStringLiteral("/saved.png");
    QString offeredName;
    QStringList offeredFilters;
    int offeredFilter = -1;
    // Records what the dialog would be offered and always picks the same target.
    const auto chooseTarget = [&](const QString& name, const QStringList& filters, int selected) {
        offeredName = name;
        offeredFilters = filters;
        offeredFilter = selected;
        return target;
    };
    // Its length is given as 9 because the fifth byte is zero, and a plain C string would end
    // there.
    const QByteArray jpeg("\xff\xd8\xff\xe0\x00 any", 9);
    const QString source = QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());

    ASSERT_TRUE(SaveImageFromSource(source, root.path(), chooseTarget));
    EXPECT_EQ(offeredName, QStringLiteral("image"));
    EXPECT_EQ(offeredFilters, (QStringList{QStringLiteral("PNG Files (*.png)"), QStringLiteral("JPEG Files (*.jpg)"),
                                           QStringLiteral("GIF Files (*.gif)"), QStringLiteral("All Files (*)")}));
    // The preselected index is the enum's value, so ImageFilter's order must match the list above:
    // Png 0, Jpeg 1, Gif 2.
    EXPECT_EQ(offeredFilter, static_cast<int>(ImageFilter::Jpeg));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), jpeg);
    // Closed here so that the file can be reopened below to check that later calls left it
    // unchanged.
    saved.close();

    // Cancelled: the earlier file stays as it was, and nothing is said; a bad source never opens the dialog and
    // is reported, as is a file that cannot be written.
    QStringList reports;
    const auto report = [&](const QString& text) { reports.append(text); };
    // Four more base64 characters keep the source decodable: 9 bytes give 12 characters, plus 4
    // makes 16. The chooser returns an empty string, which counts as a cancel: false and no
    // report.
    EXPECT_FALSE(SaveImageFromSource(
        source + QStringLiteral("AAAA"), root.path(), [](const QString&, const QStringList&, int) { return QString(); },
        report));
    EXPECT_TRUE(reports.isEmpty());
    bool asked = false;
    // "@@" is not base64, so the source fails before the chooser is called, and exactly one report
    // is made.
    EXPECT_FALSE(SaveImageFromSource(
        QStringLiteral("data:image/png;base64,@@"), root.path(),
        [&](const QString&, const QStringList&, int) {
            asked = true;
            return target;
        },
        report));
    EXPECT_FALSE(asked);
    EXPECT_EQ(reports, QStringList{ImageNotSavableMessage()});
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), jpeg);

    // Its folders do not exist, so the write fails and a second report follows, ending with this
    // path on its own line.
    const QString unwritable = root.path() + QStringLiteral("/missing/dir/x.png");
    EXPECT_FALSE(SaveImageFromSource(
        source, root.path(), [&](const QString&, const QStringList&, int) { return unwritable; }, report));
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[1], QStringLiteral("Не удалось сохранить изображение в файл:\n") + unwritable);
}

TEST(SaveImage, TheDialogOpensWhereTheUserSavedLastOrInTheUsersFolders)
{
    QTemporaryDir last;
    ASSERT_TRUE(last.isValid());
    // A folder that still exists is used as it is.
    EXPECT_EQ(ImageSaveStartFolder(last.path()), last.path());

    // A folder gone since, or none yet: one of the user's own folders that exists, never the working folder.
    for (const QString& missing : {last.path() + QStringLiteral("/gone"), QString()}) {
        const QString start = ImageSaveStartFolder(missing);
        EXPECT_TRUE(QFileInfo(start).isDir()) << start.toStdString();
        EXPECT_NE(start, missing);
        // The fallback must be the Pictures folder, the Documents folder or the home folder.
        const QStringList users{QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()};
        EXPECT_TRUE(users.contains(start)) << start.toStdString();
    }
}
