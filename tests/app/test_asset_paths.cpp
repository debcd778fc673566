/*
 * Tests ResolveAssetPath, which turns a request path into the canonical path of a file under an
 * assets root, or returns an empty string for anything it refuses. The first test builds a root
 * beside an outside file. It then runs paths that stay inside the root, climb out of it, follow a
 * link out, or name no regular file. The second test links the root's subfolders to a web assets
 * folder set on WebHost::Instance(), and expects a link to be followed into that folder and no
 * further. At the end it clears that folder, and the same link is then refused.
 */
#include "platform/web_host.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(AssetPaths, StayInsideTheAssetsFolder)
{
    // The root is a subfolder of the temporary folder, so secret.txt can sit beside it, outside
    // the root, and be removed with it.
    QTemporaryDir outer;
    const QString root = outer.filePath(QStringLiteral("assets"));
    QDir().mkpath(root + QStringLiteral("/hl"));
    // Opening for writing creates the empty file; the unnamed QFile closes it at the end of the
    // statement.
    QFile(root + QStringLiteral("/hl/a.js")).open(QIODevice::WriteOnly);
    QFile(outer.filePath(QStringLiteral("secret.txt"))).open(QIODevice::WriteOnly);
    // This link's own name lies inside the root, but its target lies outside it.
    QFile::link(outer.filePath(QStringLiteral("secret.txt")), root + QStringLiteral("/link.txt"));

    // The expected path is canonical, so the comparison holds even if the temporary folder's own
    // path runs through a link.
    const QString inside = QFileInfo(root + QStringLiteral("/hl/a.js")).canonicalFilePath();
    // A leading slash is optional, and a ".." that stays inside the root is served. Climbing out,
    // a link out, a folder, a missing file, a backslash separator and an empty path are all
    // refused.
    struct Case {
        const char* path;
        bool served;
    } cases[] = {
        {"/hl/a.js", true},
        {"hl/a.js", true},
        {"/hl/../hl/a.js", true},
        {"/../secret.txt", false},
        {"/hl/../../secret.txt", false},
        {"/link.txt", false},
        {"/hl", false},
        {"/missing.js", false},
        {"/hl\\a.js", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const QString got = ResolveAssetPath(root, QString::fromUtf8(c.path));
        if (c.served)
            EXPECT_EQ(got, inside) << c.path;
        else
            EXPECT_TRUE(got.isEmpty()) << c.path << " -> " << got.toStdString();
    }
    // With no root, nothing is served.
    EXPECT_TRUE(ResolveAssetPath(QString(), QStringLiteral("/hl/a.js")).isEmpty());
}

// The assets folder links to the scripts and fonts where they are built or installed: a link leads there and no
// further, whatever the address makes of it.
TEST(AssetPaths, LinksLeadIntoTheWebAssetsFolderOnly)
{
    QTemporaryDir outer;
    const QString root = outer.filePath(QStringLiteral("assets"));
    const QString web = outer.filePath(QStringLiteral("web-assets"));
    QDir().mkpath(root);
    QDir().mkpath(web + QStringLiteral("/hl"));
    QDir().mkpath(outer.filePath(QStringLiteral("other")));
    QFile(web + QStringLiteral("/hl/a.js")).open(QIODevice::WriteOnly);
    QFile(web + QStringLiteral("/top.js")).open(QIODevice::WriteOnly);
    QFile(outer.filePath(QStringLiteral("other/b.js"))).open(QIODevice::WriteOnly);
    QFile(outer.filePath(QStringLiteral("secret.txt"))).open(QIODevice::WriteOnly);
    // The cases mean nothing without these links, so a failed link ends the test.
    ASSERT_TRUE(QFile::link(web + QStringLiteral("/hl"), root + QStringLiteral("/hl")));
    ASSERT_TRUE(QFile::link(outer.filePath(QStringLiteral("other")), root + QStringLiteral("/other")));
    // A link inside the web assets folder that leads out of it.
    ASSERT_TRUE(QFile::link(outer.filePath(QStringLiteral("secret.txt")), web + QStringLiteral("/hl/out.txt")));

    // With this folder set, the resolver follows the root's links into it.
    WebHost::Instance().SetWebAssetsFolder(web);
    const QString served = QFileInfo(web + QStringLiteral("/hl/a.js")).canonicalFilePath();
    // ".." is applied to the address before any link is followed. So "/hl/../top.js" becomes
    // "/top.js" under the root, which holds no such name, even though following the link hl first
    // would reach web-assets/top.js.
    struct Case {
        const char* path;
        bool served;
    } cases[] = {
        {"/hl/a.js", true},
        {"/hl/../hl/a.js", true},
        {"/hl/../../web-assets/top.js", false},
        {"/hl/../top.js", false},
        {"/other/b.js", false},
        {"/hl/out.txt", false},
        {"/../web-assets/top.js", false},
        {"/hl/../../secret.txt", false},
    };
    for (const auto& c : cases) {
        const QString got = ResolveAssetPath(root, QString::fromUtf8(c.path));
        if (c.served)
            EXPECT_EQ(got, served) << c.path;
        else
            EXPECT_TRUE(got.isEmpty()) << c.path << " -> " << got.toStdString();
    }
    // With the folder unset, the same link is refused.
    WebHost::Instance().SetWebAssetsFolder(QString());
    EXPECT_TRUE(ResolveAssetPath(root, QStringLiteral("/hl/a.js")).isEmpty());
}
