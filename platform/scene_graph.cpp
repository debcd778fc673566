#include "platform/scene_graph.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

bool PreferSoftwareSceneGraph(const QString& driFolder, const QByteArray& quickBackend, const QByteArray& rhiBackend)
{
    if (!quickBackend.isEmpty() || !rhiBackend.isEmpty())
        return false;
    // A render node (renderD128) or a primary node (card0) means a GPU driver OpenGL can use.
    const QStringList devices
        = QDir(driFolder).entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System | QDir::Files);
    return devices.isEmpty();
}

void ChooseSceneGraph()
{
    if (PreferSoftwareSceneGraph(QStringLiteral("/dev/dri"), qgetenv("QT_QUICK_BACKEND"), qgetenv("QSG_RHI_BACKEND")))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}
