// The main frame as a user meets it on a desktop: shown by start-up under a window manager, with the journal
// active, tab groups split and merged, the models window after its settings dialogs, and the frame's place kept
// from one run to the next.
#include "app/app_commands.h"
#include "app/application.h"
#include "app/document_view.h"
#include "app/frame_commands.h"
#include "app/main_frame.h"
#include "dialogs/dlg_model_filter.h"
#include "support/catalogue_fixtures.h"
#include "support/fake_service.h"
#include "support/temporary_app.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#ifndef QUILLORA_TEST_WEB_ASSETS
// An empty assets path is used when the build defines none; TemporaryAppOptions receives it as
// given.
#define QUILLORA_TEST_WEB_ASSETS ""
#endif

namespace {

// Runs five rounds of event processing, each with a 10 ms wait, so that shows, tab switches and
// closes have taken effect before a test looks at the frame.
void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        // Deferred deletes are sent explicitly, so that windows removed by a command are gone
        // before the next check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(10);
    }
}

class DesktopFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Stops the test early under the offscreen platform, since the tests rely on real
        // placement, maximizing and screen grabs.
        ASSERT_FALSE(QGuiApplication::platformName() == QLatin1String("offscreen"))
            << "these tests need a display with a window manager";
        // Set before any app is built, so the program talks to the fake service.
        qputenv("QUILLORA_SERVICE_URL", QByteArray::fromStdString(fake.BaseUrl()));
        // Clears the remembered frame state, so every test starts as a fresh profile.
        QSettings(QStringLiteral("Kelvatri"), QStringLiteral("Quillora")).remove(QStringLiteral("MainFrame"));
    }
    // Ends the app if one is still running; tests that restart reset it themselves.
    void TearDown() override { app.reset(); }

    // Starts the program as main() does: the frame shown with the start-up journal.
    CVantorelApp& Start(bool light = false)
    {
        AppOptions options = TemporaryAppOptions(root, QStringLiteral(QUILLORA_TEST_WEB_ASSETS));
        options.openJournal = true;
        options.forceLightView = light;
        // The new app is built before the old one is released, so tests that start again call
        // app.reset() first.
        app = std::make_unique<CVantorelApp>(options);
        EXPECT_TRUE(app->InitInstance());
        // Geometry and screen grabs mean nothing until the window manager has shown the frame.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Frame()));
        Settle();
        return *app;
    }
    // Null when the host is not a CMainFrame, which the tests assert on.
    CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(app->Host()); }

    // The colour in the middle of the area's shown page, as the screen shows it.
    static QRgb ScreenColourOf(QMdiArea* area)
    {
        // The sampled point lies 12 pixels below the area's centre, mapped to global coordinates.
        const QPoint centre = area->mapToGlobal(area->rect().center() + QPoint(0, 12));
        QScreen* screen = QGuiApplication::screenAt(centre);
        // Grabs one pixel of the screen at coordinates relative to that screen; for a screen at x
        // 1920 and a point at x 2420, the grab is taken at x 500.
        const QImage shot
            = screen->grabWindow(0, centre.x() - screen->geometry().x(), centre.y() - screen->geometry().y(), 1, 1)
                  .toImage();
        return shot.pixel(0, 0);
    }

    QTemporaryDir root;
    FakeService fake;
    std::unique_ptr<CVantorelApp> app;
};

// A window of one flat colour, so that the screen tells which one is on top.
QWidget* ColouredWindow(const QString& title, const QColor& colour)
{
    auto* w = new QWidget;
    w->setWindowTitle(title);
    // Without auto-fill the palette's Window colour would not be painted, and the screen would not
    // show it.
    w->setAutoFillBackground(true);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, colour);
    w->setPalette(palette);
    return w;
}

} // namespace

TEST_F(DesktopFrameTest, AfterStartTheJournalIsActiveAndItsCommandsAreEnabled)
{
    Start();
    CMainFrame* frame = Frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->isVisible());
    DocumentView* journal = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_NE(journal, nullptr);
    ASSERT_NE(frame->ActiveChild(), nullptr);
    EXPECT_EQ(frame->ActiveChild()->widget(), journal);
    // Each command is checked separately, and a failure prints its id.
    for (int id : {ID_PRINT, ID_EXPORT, ID_PAGE_SETUP, ID_CLOSE_ACTIVE, ID_EXPORT_PDF, ID_EXPORT_WORD})
        EXPECT_TRUE(frame->Action(id)->isEnabled()) << id;
}

TEST_F(DesktopFrameTest, SplitThenMergeShowsEachTabsOwnPage)
{
    Start(/*light=*/true);
    CMainFrame* frame = Frame();
    ASSERT_NE(frame, nullptr);
    // Leaves only the three coloured windows in the areas.
    frame->RunCommand(ID_CLOSE_ALL);
    Settle();
    const QList<QPair<QString, QColor>> windows = {{QStringLiteral("Красное"), QColor(200, 30, 30)},
                                                   {QStringLiteral("Зелёное"), QColor(30, 170, 30)},
                                                   {QStringLiteral("Синее"), QColor(30, 30, 200)}};
    for (const auto& w : windows)
        frame->AddWindow(ColouredWindow(w.first, w.second));
    Settle();

    // Selects each tab of each area in turn and checks that the current subwindow carries the
    // tab's title, is not minimized and is visible. The screen must also show that widget's own
    // colour, so a tab showing another window's page fails.
    auto everyTabShowsItsOwnPage = [&](const char* when) {
        for (QMdiArea* area : frame->Areas()) {
            auto* bar = area->findChild<QTabBar*>();
            ASSERT_NE(bar, nullptr) << when;
            for (int i = 0; i < bar->count(); ++i) {
                bar->setCurrentIndex(i);
                Settle();
                QMdiSubWindow* sub = area->currentSubWindow();
                ASSERT_NE(sub, nullptr) << when;
                EXPECT_EQ(sub->windowTitle(), bar->tabText(i)) << when;
                EXPECT_FALSE(sub->isMinimized()) << when << " " << bar->tabText(i).toStdString();
                EXPECT_TRUE(sub->widget()->isVisible()) << when << " " << bar->tabText(i).toStdString();
                const QColor expected = sub->widget()->palette().color(QPalette::Window);
                EXPECT_EQ(QColor(ScreenColourOf(area)), expected) << when << " " << bar->tabText(i).toStdString();
            }
        }
    };

    everyTabShowsItsOwnPage("before");
    // The command toggles: the first run splits into two areas and renames the action to merge,
    // and the second run joins them back into one area with all three windows.
    ASSERT_TRUE(frame->RunCommand(ID_SPLIT_WINDOWS));
    Settle();
    ASSERT_EQ(frame->Areas().size(), 2);
    EXPECT_EQ(frame->Action(ID_SPLIT_WINDOWS)->text(), QStringLiteral("Объединить окна"));
    everyTabShowsItsOwnPage("split");
    ASSERT_TRUE(frame->RunCommand(ID_SPLIT_WINDOWS));
    Settle();
    ASSERT_EQ(frame->Areas().size(), 1);
    EXPECT_EQ(frame->ChildWindows().size(), 3);
    everyTabShowsItsOwnPage("merged");
}

TEST_F(DesktopFrameTest, TheModelsPageAfterFilterOkShowsTheTableInBothViews)
{
    // The fake service answers with the sample catalogue; the first model's name shows that the
    // table is on the page.
    fake.SetReply("GET", "/json/models.json", FakeReply::Json(CatalogueJson(700, SampleCatalogueRecords())));
    const QString firstModel = QString::fromStdString(SampleCatalogueRecords().front().at("name").get<std::string>());
    // The same steps run with the web view and then with the light view, each pass with its own
    // app.
    for (const bool light : {false, true}) {
        CVantorelApp& a = Start(light);
        ASSERT_EQ(a.Context().WebView2(), !light);
        ASSERT_TRUE(Frame()->RunCommand(ID_MODELS));
        DocumentView* view = a.ViewOf(a.FindDocument(kDocModels, -1));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(firstModel); })) << light;
        // The download has finished before the flag is set by hand.
        a.Workers().JoinAll();

        a.Context().modelsUpdating = true; // as an earlier download in this run leaves it
        // The zero timer fires inside the dialog's modal loop and accepts it, so ModelsFilter
        // returns as after OK; without an active filter dialog it does nothing.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<DlgModelsFilter*>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        a.Commands().ModelsFilter(view);
        // Even with the flag left set, OK must show the table and not the updating notice.
        EXPECT_FALSE(view->ShownPage().contains(QStringLiteral("Обновление моделей ИИ..."))) << light;
        EXPECT_TRUE(view->ShownPage().contains(firstModel)) << light;
        // Released before the next pass starts its own app.
        app.reset();
    }
}

TEST_F(DesktopFrameTest, TheFramesPlaceSurvivesARestartAndIsRescuedOntoTheScreen)
{
    Start();
    const QRect available = Frame()->screen()->availableGeometry();
    // A rectangle 60 by 50 pixels in from the available area's top-left corner, 900 by 640 in
    // size.
    const QRect wanted(available.left() + 60, available.top() + 50, 900, 640);
    Frame()->setGeometry(wanted);
    // The window manager applies geometry later, and only the size is compared because decorations
    // may shift the position.
    ASSERT_TRUE(WaitFor([&] { return Frame()->geometry().size() == wanted.size(); }));
    Settle();
    const QRect before = Frame()->geometry();
    app.reset(); // a normal exit

    Start();
    EXPECT_EQ(Frame()->geometry().size(), before.size());
    // Allows a few pixels of placement by the window manager; 5 right and 3 down gives 8 and
    // passes.
    EXPECT_LE((Frame()->geometry().topLeft() - before.topLeft()).manhattanLength(), 8);

    Frame()->showMaximized();
    ASSERT_TRUE(WaitFor([&] { return Frame()->isMaximized(); }));
    // The maximized state must also be kept through a restart.
    app.reset();
    Start();
    EXPECT_TRUE(WaitFor([&] { return Frame()->isMaximized(); }));
    app.reset();

    // A place on a screen that is no longer there: the frame comes back onto the screen.
    {
        // Used only to produce saved geometry bytes for a place 3000 pixels right of and 2000
        // below the available area.
        QMainWindow elsewhere;
        elsewhere.setGeometry(available.right() + 3000, available.bottom() + 2000, 900, 640);
        // Written to the key the frame restores from on the next start.
        QSettings(QStringLiteral("Kelvatri"), QStringLiteral("Quillora"))
            .setValue(QStringLiteral("MainFrame/Geometry"), elsewhere.saveGeometry());
    }
    Start();
    const QRect rescued = Frame()->frameGeometry();
    EXPECT_TRUE(available.contains(rescued.center())) << rescued.x() << "," << rescued.y();
    // The size is kept, while the position is moved onto the screen.
    EXPECT_EQ(Frame()->geometry().size(), QSize(900, 640));
}

// A fresh profile's frame, and one remembered larger than the screen is now (another scale, a smaller monitor),
// come up whole on the screen (ctest runs this again at QT_SCALE_FACTOR=1.5).
TEST_F(DesktopFrameTest, TheFrameFitsTheScreenAtAnyScale)
{
    // SetUp cleared the saved state, so this is a fresh profile's first frame.
    Start();
    const QRect available = Frame()->screen()->availableGeometry();
    // frameGeometry includes the decorations, so the whole window must fit.
    const auto inside = [&] { return available.contains(Frame()->frameGeometry()); };
    EXPECT_TRUE(WaitFor(inside)) << Frame()->frameGeometry().width() << "x" << Frame()->frameGeometry().height()
                                 << " on " << available.width() << "x" << available.height();
    app.reset();

    {
        // Saved at 1.5 times the available area, so 1920 by 1040 becomes 2880 by 1560, which
        // cannot fit as it stands.
        QMainWindow larger;
        larger.setGeometry(available.left() + 100, available.top() + 80, available.width() * 3 / 2,
                           available.height() * 3 / 2);
        QSettings(QStringLiteral("Kelvatri"), QStringLiteral("Quillora"))
            .setValue(QStringLiteral("MainFrame/Geometry"), larger.saveGeometry());
    }
    Start();
    EXPECT_TRUE(WaitFor(inside)) << Frame()->frameGeometry().width() << "x" << Frame()->frameGeometry().height();
}
