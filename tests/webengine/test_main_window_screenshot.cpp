// The main window as the user first sees it: the frame with its menus and toolbar and the query history in the
// web engine. The picture is kept beside the test program (main_window_journal.png) for a look by eye.
#include "app/application.h"
#include "app/document_view.h"
#include "app/main_frame.h"
#include "core/database.h"
#include "platform/web_host.h"
#include "support/temporary_app.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

namespace {

// Distinct colours inside a rectangle of the image.
int ColourCount(const QImage& image, const QRect& area)
{
    QSet<QRgb> colours;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        for (int x = r.left(); x <= r.right(); x += 2)
            colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

QueryRecord Query(std::int64_t created, const char* model, const char* text)
{
    QueryRecord r;
    r.created = created;
    r.model_code = model;
    r.model_name = model;
    r.model_prename = "Maker";
    r.query = text;
    r.response = "Ответ на вопрос.";
    r.response_id = "gen-" + std::to_string(created);
    r.finish_reason = "stop";
    return r;
}

} // namespace

TEST(MainWindowScreenshot, TheQueryHistoryInTheMainFrameIsDrawn)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    AppOptions options = TemporaryAppOptions(root, root.filePath(QStringLiteral("web-assets")));
    CVantorelApp app(options);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(app.Context().WebView2()) << "the web engine is needed here";
    Database& db = app.Context().db;
    ASSERT_GT(insertRecord(db, Query(1765000000, "maker/alpha", "Как устроен двигатель Стирлинга?")), 0);
    ASSERT_GT(insertRecord(db, Query(1765003600, "maker/beta", "Переведи стихотворение на английский")), 0);
    ASSERT_GT(insertRecord(db, Query(1765007200, "maker/gamma", "Составь план статьи о квантовых точках")), 0);

    auto* frame = dynamic_cast<CMainFrame*>(app.Host());
    ASSERT_NE(frame, nullptr);
    frame->resize(1100, 700);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    ASSERT_NE(app.OnFileNew(), nullptr); // the start-up document: the query history
    DocumentView* view = app.ViewOf(app.FindDocument(kDocJournal, -1));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->Web(), nullptr);
    bool loaded = false;
    QObject::connect(view->Web(), &QWebEngineView::loadFinished, view, [&loaded](bool ok) { loaded = ok; });
    // Built on a worker, the page comes a moment after the window.
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("Стирлинга")); }));
    ASSERT_TRUE(WaitFor([&] { return loaded; }));

    // The page area is drawn some frames after the load; wait until it holds more than a background.
    const QRect pageArea(view->mapTo(frame, QPoint(0, 0)), view->size());
    QImage shot;
    const bool drawn = WaitFor([&] {
        shot = frame->grab().toImage();
        if (ColourCount(shot, pageArea) < 8 && frame->windowHandle() && frame->screen()) {
            const QImage screen = frame->screen()->grabWindow(frame->winId()).toImage();
            if (ColourCount(screen, pageArea) >= 8)
                shot = screen;
        }
        return ColourCount(shot, pageArea) >= 8;
    });

    const QString file
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("main_window_journal.png"));
    ASSERT_TRUE(shot.save(file, "PNG")) << file.toStdString();
    std::cout << "[ screenshot ] " << file.toStdString() << std::endl;
    EXPECT_TRUE(drawn) << "the page area stayed blank";
    EXPECT_EQ(QImage(file).size(), shot.size());
    // Menu bar and toolbar are drawn above the page.
    EXPECT_GE(ColourCount(shot, QRect(0, 0, shot.width(), pageArea.top())), 8);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Квиллора"));

    frame->hide();
    app.ExitInstance();
}
