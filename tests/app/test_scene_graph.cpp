#include "platform/scene_graph.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(SceneGraph, SoftwareOnlyWithoutAGpuDeviceAndWithoutTheUsersChoice)
{
    struct Case {
        const char* device; // a node in the DRM folder, nullptr for none, "-" for no folder at all
        const char* quick;
        const char* rhi;
        bool software;
    } cases[]
        = {
            {"-", "", "", true},           {nullptr, "", "", true},
            {"renderD128", "", "", false}, {"card0", "", "", false},
            {"by-path", "", "", true}, // a folder of links, no device
            {"-", "opengl", "", false},    {"-", "", "vulkan", false},
            {"-", "software", "", false}, // the user's own choice is left to Qt
        };
    for (const Case& c : cases) {
        QTemporaryDir root;
        const QString dri = root.filePath(QStringLiteral("dri"));
        if (QByteArray(c.device) != "-") {
            QDir().mkpath(dri);
            if (c.device && QByteArray(c.device) == "by-path")
                QDir().mkpath(dri + QStringLiteral("/by-path"));
            else if (c.device)
                QFile(dri + u'/' + QString::fromLatin1(c.device)).open(QIODevice::WriteOnly);
        }
        EXPECT_EQ(PreferSoftwareSceneGraph(dri, c.quick, c.rhi), c.software)
            << (c.device ? c.device : "empty") << " " << c.quick << " " << c.rhi;
    }
}
