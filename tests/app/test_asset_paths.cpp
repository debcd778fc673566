#include "platform/web_host.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(AssetPaths, StayInsideTheAssetsFolder)
{
    QTemporaryDir outer;
    const QString root = outer.filePath(QStringLiteral("assets"));
    QDir().mkpath(root + QStringLiteral("/hl"));
    QFile(root + QStringLiteral("/hl/a.js")).open(QIODevice::WriteOnly);
    QFile(outer.filePath(QStringLiteral("secret.txt"))).open(QIODevice::WriteOnly);
    QFile::link(outer.filePath(QStringLiteral("secret.txt")), root + QStringLiteral("/link.txt"));

    const QString inside = QFileInfo(root + QStringLiteral("/hl/a.js")).canonicalFilePath();
    struct Case {
        const char* path;
        bool served;
    } cases[] = {
        {"/hl/a.js", true},          {"hl/a.js", true},       {"/hl/../hl/a.js", true},
        {"/../secret.txt", false},   {"/hl/../../secret.txt", false}, {"/link.txt", false},
        {"/hl", false},              {"/missing.js", false},  {"/hl\\a.js", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const QString got = ResolveAssetPath(root, QString::fromUtf8(c.path));
        if (c.served)
            EXPECT_EQ(got, inside) << c.path;
        else
            EXPECT_TRUE(got.isEmpty()) << c.path << " -> " << got.toStdString();
    }
    EXPECT_TRUE(ResolveAssetPath(QString(), QStringLiteral("/hl/a.js")).isEmpty());
}
