// Quillora: a desktop client for large language models.

#include "app/application.h"
#include "platform/message_box.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"

#include <QApplication>

int main(int argc, char** argv)
{
    RegisterAppAssetsScheme(); // before the application object, as the web engine requires
    ChooseSceneGraph();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvatri"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillora"));
    QApplication qtApp(argc, argv);
    QApplication::setApplicationDisplayName(MessageCaption());
    LoadQtTranslations(&qtApp);

    CVantorelApp app;
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 1;
    }
    QObject::connect(&qtApp, &QApplication::lastWindowClosed, &qtApp, &QApplication::quit);
    const int code = QApplication::exec();
    app.ExitInstance();
    return code;
}
