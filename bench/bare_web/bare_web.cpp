// The baseline of the start-up benchmark: a bare web view that shows one small page, with the program's own
// start-up probe, so that both sides of the ratio are timed and measured the same way, drawn by the scene graph
// the program picks.
#include "app/startup_probe.h"
#include "platform/scene_graph.h"

#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv)
{
    ChooseSceneGraph();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    StartupProbePage(view.page());
    QObject::connect(&view, &QWebEngineView::loadFinished, [&view](bool ok) {
        if (ok)
            StartupProbeLoaded(view.page());
    });
    view.resize(1000, 700);
    view.setHtml(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
                                "<body><h1>Журнал</h1><p>Одна небольшая страница.</p></body></html>"));
    view.show();
    return QApplication::exec();
}
