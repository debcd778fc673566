// Test entry point: every test program runs in a throw-away profile (HOME, XDG folders) so that no test can
// touch the user's real data, and with the Qt application object that its area needs.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <ctime>

#ifdef QUILLORA_TEST_WEBENGINE
#include "platform/scene_graph.h"
#include "platform/web_host.h"
#endif

#ifdef QUILLORA_TEST_CORE_APP
#include <QCoreApplication>
using TestApp = QCoreApplication;
#else
#include <QApplication>
using TestApp = QApplication;
#endif

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_DOCUMENTS_DIR", root + "/Documents");
    qputenv("XDG_PICTURES_DIR", root + "/Pictures");
    // Local times in tests are fixed to one zone; a test that needs another sets TZ and calls tzset().
    qputenv("TZ", "Europe/Moscow");
    tzset();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#ifdef QUILLORA_TEST_WEBENGINE
    // The web engine needs a real display (xvfb-run in the test command).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    RegisterAppAssetsScheme();
    ChooseSceneGraph(); // the views are drawn as the program draws them
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#elif defined(QUILLORA_TEST_WINDOWS)
    // Window frames and placement need the display's window manager.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QDir().mkpath(home.path() + "/.local/share");

    ::testing::InitGoogleTest(&argc, argv);
    TestApp app(argc, argv);
    const int status = RUN_ALL_TESTS();
    // gtest counts a run in which its filter matched nothing as passed: a test registered by a filter that no
    // longer names a test would pass for ever.
    if (status == 0 && !GTEST_FLAG_GET(list_tests) && ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test ran (filter: %s)\n", GTEST_FLAG_GET(filter).c_str());
        return 1;
    }
    return status;
}
