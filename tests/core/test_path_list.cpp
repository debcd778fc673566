/*
 * Tests the helpers behind stored path lists and attachments: splitting and joining the
 * ';'-separated text, an attachment split that keeps semicolons inside absolute paths, exact
 * removal, and the lookups that go from a path's extension to a content part type or MIME type. It
 * also tests splitting a base64 data URL into its type and payload.
 */
#include "core/path_list.h"

#include <gtest/gtest.h>

// For every case, joining the split text gives the text back, empty entries included. For example,
// "a;" gives "a" plus one empty entry, ";" gives two empty entries, and a null text gives no
// entries.
TEST(PathList, SplitJoinRoundTrip)
{
    struct Case {
        QString text;
        PathList entries;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("a"), {QStringLiteral("a")}},
        {QStringLiteral("a;b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("a;;b"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("a;"), {QStringLiteral("a"), QString()}},
        {QStringLiteral(";"), {QString(), QString()}},
    };
    for (const auto& c : cases) {
        // Starting from a stale entry shows that the split replaces the list instead of appending
        // to it.
        PathList list{QStringLiteral("stale")};
        SplitPathList(list, c.text);
        EXPECT_EQ(list, c.entries) << c.text.toStdString();
        EXPECT_EQ(JoinPathList(list), c.text);
        EXPECT_EQ(MakePathList(c.text), c.entries);
    }
}

// Attachments are absolute paths: a name holding ';' comes back whole from the stored list, on either system.
TEST(PathList, AttachmentNamesWithASemicolonStayWhole)
{
    // Here a ';' starts a new entry only before an absolute path ('/', a drive letter, or '\\\\').
    // So "/a/x;..;y" stays whole, while an empty entry between two semicolons is still kept.
    struct Case {
        QString text;
        PathList entries;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("/a/x;y.png"), {QStringLiteral("/a/x;y.png")}},
        {QStringLiteral("/a/x;y.png;/b/c;d;e.txt"), {QStringLiteral("/a/x;y.png"), QStringLiteral("/b/c;d;e.txt")}},
        {QStringLiteral("/a/x.png;/b/y.png"), {QStringLiteral("/a/x.png"), QStringLiteral("/b/y.png")}},
        {QStringLiteral("C:\\d\\a;b.png;c:/e/f.png"), {QStringLiteral("C:\\d\\a;b.png"), QStringLiteral("c:/e/f.png")}},
        {QStringLiteral("\\\\srv\\a;b;/x"), {QStringLiteral("\\\\srv\\a;b"), QStringLiteral("/x")}},
        {QStringLiteral("/a/x;..;y"), {QStringLiteral("/a/x;..;y")}},
        {QStringLiteral("/a;;/b"), {QStringLiteral("/a"), QString(), QStringLiteral("/b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        PathList list{QStringLiteral("stale")};
        SplitAttachmentList(list, c.text);
        EXPECT_EQ(list, c.entries);
        EXPECT_EQ(MakeAttachmentList(c.text), c.entries);
        EXPECT_EQ(JoinPathList(list), c.text); // stored back as it was
    }
}

// Removal drops every entry that is exactly equal, so both copies of "/a/x.png" go, while an entry
// differing only in case stays until it is named itself.
TEST(PathList, RemoveIsExactAndCaseSensitive)
{
    PathList list = MakePathList(QStringLiteral("/a/x.png;/a/X.PNG;/a/x.png;/b"));
    RemoveFromPathList(list, QStringLiteral("/a/X.PNG"));
    EXPECT_EQ(JoinPathList(list), QStringLiteral("/a/x.png;/a/x.png;/b"));
    RemoveFromPathList(list, QStringLiteral("/a/x.png"));
    EXPECT_EQ(JoinPathList(list), QStringLiteral("/b"));
}

// The extension is the lowercased text after the last dot of the file name. A leading dot, a
// trailing dot, or a dot only in a folder name gives none.
TEST(PathList, ExtensionAndFileName)
{
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"/home/u/IMG.JPG", "jpg"}, {"archive.tar.gz", "gz"}, {"/x/noext", ""}, {"/x/.mp3", ""},
        {"/x/name.", ""},           {"/dir.d/file", ""},      {"..", ""},       {"/a/b/Photo.WebP", "webp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtensionOf(c.path), c.ext) << c.path;

    EXPECT_EQ(FileNameOf(QStringLiteral("/home/u/Отчёт.pdf")), QStringLiteral("Отчёт.pdf"));
    // A trailing slash or an empty path gives an empty name, while a text with no '/' comes back
    // whole.
    EXPECT_EQ(FileNameOf(QStringLiteral("/home/u/")), QString());
    EXPECT_EQ(FileNameOf(QString()), QString());
    EXPECT_EQ(FileNameOf(QStringLiteral("plain")), QStringLiteral("plain"));
}

// The part type and the MIME type come from separate tables. For example, docx has a MIME type but
// no part type, heic has neither, and bin, dll and exe map to octet-stream.
TEST(PathList, ContentPartAndMimeTables)
{
    struct Case {
        const char* path;
        const char* part;
        const char* mime;
    } cases[] = {
        {"/p/a.JPEG", "image_url", "image/jpeg"},
        {"/p/a.pdf", "file", "application/pdf"},
        {"/p/a.mp3", "input_audio", "audio/mpeg"},
        {"/p/a.mpg", "video_url", "video/mpeg"},
        {"/p/a.docx", "", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"/p/a.bin", "", "application/octet-stream"},
        {"/p/a.dll", "", "application/octet-stream"},
        {"/p/a.exe", "", "application/octet-stream"},
        {"/p/a.heic", "", ""},
        {"/p.png/file", "", ""}, // the last dot lies in a folder name
        {".png", "", ""},
        {"noext", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContentPartTypeFor(c.path), c.part) << c.path;
        EXPECT_EQ(MimeTypeFor(c.path), c.mime) << c.path;
    }
}

// Only a URL whose header holds ";base64," is split: the type is returned ("png" from "image/png")
// and the URL is cut down to its payload. Any other text comes back unchanged, with an empty type.
TEST(PathList, SplitDataUrl)
{
    struct Case {
        std::string in;
        std::string subtype;
        std::string after;
    } cases[] = {
        {"data:image/png;base64,iVBORw0", "png", "iVBORw0"},
        {"data:;base64,AAAA", "", "AAAA"},
        {"data:image/;base64,AAAA", "image/", "AAAA"},
        {"data:text,hello", "", "data:text,hello"},
        {"data:a,b;c", "", "data:a,b;c"},
        {"http://x/y.png", "", "http://x/y.png"},
        {"data", "", "data"},
    };
    for (auto c : cases) {
        // SplitDataUrl rewrites its argument, so it is given a copy and the original stays
        // available for the messages.
        std::string url = c.in;
        EXPECT_EQ(SplitDataUrl(url), c.subtype) << c.in;
        EXPECT_EQ(url, c.after) << c.in;
    }
}
