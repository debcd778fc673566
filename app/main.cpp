// Quillora: a desktop client for large language models.

#include "app/application.h"
#include "app/profile_instance.h"
#include "core/app_folders.h"
#include "platform/message_box.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"

#include <QApplication>

#include <cstdio>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    RegisterAppAssetsScheme(); // before the application object, as the web engine requires
    ChooseSceneGraph();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvatri"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication qtApp(argc, argv);
    // No display name: the toolkit would put " — Квиллора" after every window's caption, while each dialog's
    // caption names it alone (the main window's caption is the program's name already).
    LoadQtTranslations(&qtApp);

    // The profile's files are the user's alone, the lock file and its folder included.
    ::umask(::umask(0) | S_IRWXG | S_IRWXO);
    AppOptions options;
    options.folders = AppFolders();
    // Before any file of the profile is read: a second program on one profile would lose the other's changes.
    ProfileInstance profile(options.folders->AppPath);
    switch (profile.Take()) {
    case ProfileInstance::Claim::Owner: break;
    case ProfileInstance::Claim::Forwarded: return 0;
    case ProfileInstance::Claim::Busy:
        std::fprintf(stderr, "%s\n", profile.BusyMessage().toLocal8Bit().constData());
        ShowMessageBox(nullptr, profile.BusyMessage(), QMessageBox::Warning);
        return 1;
    }

    // A stop from now on ends the program through its exit, even while it is still starting.
    CVantorelApp::CatchStopSignals();
    // At once: a second start (a double click) finds the socket while this one is still starting.
    profile.Listen();
    CVantorelApp app(std::move(options));
    app.EndOnStopRequests();
    profile.SetRaise([&app] { app.BringToFront(); });
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 1;
    }
    QObject::connect(&qtApp, &QApplication::lastWindowClosed, &qtApp, &QApplication::quit);
    const int code = QApplication::exec();
    app.ExitInstance();
    return code;
}
