// PDF export and printing of document windows in the web engine: the plain layout is prepared in a page that is
// never shown and goes to the file or the printer once its formulas are typeset; the window keeps its page.
// Saving an answer's images.
#include "app/app_commands.h"
#include "app/application.h"
#include "app/catalogue_window.h"
#include "app/document_kinds.h"
#include "app/document_view.h"
#include "app/frame_commands.h"
#include "app/left_tree_ctrl.h"
#include "app/page_sources.h"
#include "app/pdf_helper.h"
#include "app/print_flow.h"
#include "app/save_image.h"
#include "app/worker_pool.h"
#include "core/settings_positions.h"
#include "platform/web_host.h"
#include "render/markdown.h"
#include "service/service_session.h"
#include "service/stored_query.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "core/app_folders.h"
#include "support/captured_notifier.h"
#include "support/fake_service.h"
#include "support/pdf_text.h"
#include "support/printing_app.h"
#include "support/temporary_app.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QImage>
#include <QMainWindow>
#include <QMarginsF>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QThread>
#include <QTimer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Runs an external program by name, found on the search path, and returns its standard output
// decoded as UTF-8. It gives an empty string when the program has not finished within 60 seconds,
// and also when it cannot be started, since waitForFinished then returns false. Standard error is
// dropped, and a non-zero exit still returns whatever was printed, so callers judge success only
// by the text they find in the output.
QString Tool(const char* name, const QStringList& args)
{
    QProcess process;
    process.start(QString::fromLatin1(name), args);
    if (!process.waitForFinished(60000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Fixture for the document-window tests: it swaps the application's query renderer for one of its
// own and counts how often that renderer is called.
class PrintExportTest : public PrintingAppTest {
protected:
    // A stored answer with a formula and a code block.
    DocumentView* OpenStoredAnswer()
    {
        // The renderer is called with mode 0 for the window's screen page and with another mode
        // for the print layout. Only the screen page gets the "screen page" paragraph, so a PDF or
        // printed sheet holding that marker would show the window's page was output instead of the
        // layout.
        app->Context().pages.runQuery = [this](AppContext& ctx, QueryRun& run) {
            ++queryRuns;
            CMyMarkdown markdown(ctx.languageNames);
            const std::string html = markdown.Render(
                "Формула $$\\frac{a}{b} + \\sqrt{x}$$ и код:\n\n```cpp\nint main() { return 42; }\n```\n");
            return QString::fromStdString(html) + (run.mode == 0 ? QStringLiteral("<p>screen page</p>") : QString());
        };
        // Opens the stored query with row id 7; the renderer above ignores the id and serves the
        // same answer.
        CVantorelDoc* doc = app->OpenQueryDocument(7);
        if (!doc)
            return nullptr;
        DocumentView* view = app->ViewOf(doc);
        // Returns only once the window shows its screen page, so callers start from a loaded page;
        // a timeout gives nullptr, which callers assert against.
        if (!WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }))
            return nullptr;
        return view;
    }

    // Atomic because the renderer may run on a worker thread while the test thread reads the
    // count; the unsent-query test relies on it staying at 1.
    std::atomic<int> queryRuns{0};
};

} // namespace

TEST_F(PrintExportTest, PdfExportOfAStoredAnswerHoldsTheTypesetFormulaOnA4AndThePageComesBack)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    DocumentView* view = OpenStoredAnswer();
    ASSERT_NE(view, nullptr);
    const QString screen = view->ShownPage();

    app->Commands().Export(view, ExportFormat::Pdf);
    // The test expects the export to leave 0 in the settings' export-format position once a PDF
    // export is chosen.
    EXPECT_EQ(app->Context().Settings()->Int(pos::kExportFormat), 0);
    // The flow is a child object of the view, found by type; the export command leaves it in place
    // once it returns.
    PrintFlow* flow = view->findChild<PrintFlow*>();
    ASSERT_NE(flow, nullptr);
    // Export returns while the job is still running, so everything after this waits rather than
    // checking at once.
    EXPECT_EQ(flow->Running(), PrintFlow::Job::Pdf);
    // The fake commands object records each file the application asks the desktop to open; one
    // entry means the PDF was finished and handed over.
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 1; }));
    EXPECT_EQ(view->ShownPage(), screen);
    // A PDF needs no printer: making one loads the system's print support on the UI thread.
    EXPECT_EQ(flow->Printer(), nullptr);

    const QString pdf = commands->opened.constFirst();
    // Exports are named with an "export_" prefix and kept in the "exports/" folder under the
    // temporary path. The comparison adds a slash to absolutePath because TempPath is joined to
    // "exports/" as a string and so ends in a separator.
    EXPECT_TRUE(QFileInfo(pdf).fileName().startsWith(QStringLiteral("export_")));
    EXPECT_EQ(QFileInfo(pdf).absolutePath() + u'/', app->Context().folders.TempPath + QStringLiteral("exports/"));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5).startsWith("%PDF"));
    // pdfinfo prints the page size followed by "(A4)" when the sheets match that paper.
    const QString info = Tool("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    // "-enc UTF-8" keeps the Cyrillic words intact, and "-" sends the text to standard output,
    // which Tool returns.
    const QString text = Tool("pdftotext", {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Формула"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("42"))) << text.toStdString();
    // Typeset, not the TeX source.
    EXPECT_FALSE(text.contains(QStringLiteral("\\frac"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("$$"))) << text.toStdString();
    // The square-root glyph shows \sqrt was typeset into a symbol rather than left as markup.
    EXPECT_TRUE(text.contains(QStringLiteral("√"))) << text.toStdString();
}

TEST_F(PrintExportTest, PrintingGoesThroughTheDialogToThePrinterAndCancelBringsThePageBackAtOnce)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    DocumentView* view = OpenStoredAnswer();
    ASSERT_NE(view, nullptr);
    const QString screen = view->ShownPage();
    PrintFlow* flow = nullptr;

    app->Commands().Print(view);
    flow = view->findChild<PrintFlow*>();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->Running(), PrintFlow::Job::Print);
    // Export waits while printing runs: the two never overlap.
    app->Commands().Export(view, ExportFormat::Pdf);
    ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }));
    // The fake print dialog counts how often it was shown; one print means one dialog.
    EXPECT_EQ(commands->dialogs, 1);
    EXPECT_EQ(view->ShownPage(), screen);
    EXPECT_TRUE(commands->opened.isEmpty());
    // The flow keeps its printer after the job, and the layout was set to A4 on it.
    EXPECT_EQ(flow->Printer()->pageLayout().pageSize().id(), QPageSize::A4);
    // printFile is where the fake dialog sends accepted output, so a PDF there is what reached the
    // printer.
    QFile printed(commands->printFile);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(printed.read(5).startsWith("%PDF"));
    printed.close();
    // The printer gets the PDF the export makes: text, on A4, formulas typeset.
    const QString info = Tool("pdfinfo", {commands->printFile});
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    // The pattern needs a page count that starts with a non-zero digit, so an empty PDF with zero
    // pages fails.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+[1-9]")))) << info.toStdString();
    const QString text = PdfText(commands->printFile);
    EXPECT_TRUE(text.contains(QStringLiteral("Формула")) && text.contains(QStringLiteral("42"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("\\frac"))) << text.toStdString();
    // The made PDF is gone once it is printed.
    EXPECT_TRUE(QDir(app->Context().folders.TempPath).entryList({QStringLiteral("*.part")}).isEmpty());

    // Cancel: nothing printed, the page is back at once.
    QFile::remove(commands->printFile);
    // With acceptPrint false the fake dialog is rejected, which is the user's cancel.
    commands->acceptPrint = false;
    app->Commands().Print(view);
    ASSERT_TRUE(WaitFor([&] { return commands->dialogs == 2; }));
    // Checked right after the second dialog was counted, with no further wait: a rejected dialog
    // must end the job synchronously.
    EXPECT_EQ(flow->Running(), PrintFlow::Job::None);
    EXPECT_EQ(view->ShownPage(), screen);
    // The file removed before the second print is not written again, so a cancelled dialog outputs
    // nothing.
    EXPECT_FALSE(QFileInfo::exists(commands->printFile));

    // The page's own window.print() prints nothing: printing starts only from the user.
    // The engine hands the request to the page object; an answer to it would start there, or be posted from there.
    commands->acceptPrint = true;
    // Counts the engine's printRequested signals, so the test knows the page's request really
    // reached the page object before checking that nothing followed.
    int printAsks = 0;
    {
        // The connection uses this local object as its context, so it is dropped when the block
        // ends and printAsks is not touched after it goes out of scope.
        QObject watch;
        QObject::connect(view->WebPage(), &QWebEnginePage::printRequested, &watch, [&] { ++printAsks; });
        // The trailing "true" gives the script a value for EvalIn to return; window.print() itself
        // returns nothing.
        EvalIn(view->WebPage(), QStringLiteral("window.print(); true"));
        ASSERT_TRUE(WaitFor([&] { return printAsks > 0; }));
    }
    // Delivers anything the handler posted in answer to the request, so a print started that way
    // would already show in the counts below.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(commands->dialogs, 2);
    EXPECT_EQ(flow->Running(), PrintFlow::Job::None);
    EXPECT_FALSE(QFileInfo::exists(commands->printFile));
    EXPECT_EQ(view->ShownPage(), screen);
}

TEST_F(PrintExportTest, TheProgressBoxNeverStandsOverThePrintDialog)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    DocumentView* view = OpenStoredAnswer();
    ASSERT_NE(view, nullptr);
    // A layout ready before the progress box is due must not get the box afterwards, over the modal dialog:
    // it would take the dialog's input and leave the user stuck.
    // The flow made first with a box delay the layout always beats, and a dialog that stays up past it.
    PrintFlowEnv env;
    // The flow's environment is built by hand so the progress delay can be set. Dialogs still go
    // through the fake commands object.
    env.runDialog = [this](QPrintDialog& dialog) { return commands->RunPrintDialog(dialog); };
    // Five seconds is long enough that the layout for this short answer is always ready before the
    // box would appear.
    env.progressDelayMs = 5000;
    env.workers = &app->Workers();
    env.pageFolder = app->Context().folders.TempPath;
    env.tempFolder = app->Context().folders.TempPath;
    env.pdfHelper = app->Context().pdfHelper;
    // Creating the flow here, before the first Print, makes the print command find and reuse this
    // flow with its long delay instead of making one with the default delay.
    ASSERT_NE(PrintFlow::Of(view, env), nullptr);
    QStringList boxesOverDialog;
    // Runs while the modal dialog is up. It waits half a second past the box delay, then records
    // any visible progress dialog, so a box shown late, over the dialog, is caught.
    commands->onPrintDialog = [&] {
        QTest::qWait(env.progressDelayMs + 500);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(widget) && widget->isVisible())
                boxesOverDialog.append(qobject_cast<QProgressDialog*>(widget)->labelText());
    };
    // Two rounds check that a second job on the same flow does not show a box left over from the
    // first job's timer.
    for (int round = 0; round < 2; ++round) {
        app->Commands().Print(view);
        PrintFlow* flow = view->findChild<PrintFlow*>();
        ASSERT_NE(flow, nullptr);
        ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }));
        EXPECT_EQ(commands->dialogs, round + 1);
    }
    EXPECT_TRUE(boxesOverDialog.isEmpty()) << boxesOverDialog.join(u'|').toStdString();
}

TEST_F(PrintExportTest, AnUnsentQueryIsNotSentAgainByExportOrPrint)
{
    // Every router request gets a success reply. The renderer below posts one request per call, so
    // the request count shows how often the query was run.
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json(R"({"status":"success","text":"ok"})"));
    app->Context().pages.runQuery = [this](AppContext& ctx, QueryRun& run) {
        ++queryRuns;
        // The renderer sends the request itself, so any later rendering of this unsaved document
        // would send the query to the service again.
        ctx.session->PostRouter(Utf16ToUtf8(run.request.text));
        return QStringLiteral("<p>answer</p>");
    };
    QueryRequest request;
    request.text = QStringLiteral("{\"q\":1}");
    // Id 0 with a request opens a query that has not been stored yet; its answer exists only in
    // this window.
    CVantorelDoc* doc = app->OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("answer")); }));
    ASSERT_EQ(doc->Id(), 0); // nothing was stored
    // Exactly one router request so far: the one made when the window first showed the answer.
    const std::size_t sent = fake.RequestsTo("/api/v1/router").size();
    ASSERT_EQ(sent, 1u);

    app->Commands().Export(view, ExportFormat::Pdf);
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 1; }));
    app->Commands().Print(view);
    // Waits for the dialog, for the screen page, and for the flow to be idle together, so no part
    // of the print is still running when the counts are checked.
    ASSERT_TRUE(WaitFor([&] {
        return commands->dialogs == 1 && view->ShownPage().contains(QStringLiteral("answer"))
               && view->findChild<PrintFlow*>()->Running() == PrintFlow::Job::None;
    }));
    // A query run again would run on a worker, started by now.
    QCoreApplication::sendPostedEvents();
    // Waits for the worker pool to drain after delivering posted events, so a query restarted by
    // the print or export would have reached the fake service by now.
    ASSERT_TRUE(WaitFor([&] { return app->Workers().Running() == 0; }));
    // The request count and the renderer count are both unchanged: neither the export nor the
    // print ran the query again.
    EXPECT_EQ(fake.RequestsTo("/api/v1/router").size(), sent);
    EXPECT_EQ(queryRuns.load(), 1);
}

TEST_F(PrintExportTest, TheCatalogueWindowPrintsAndExportsTheSelectedQueryFromEitherPaneAndSaysSoOnAFolder)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    // Captures the notes the application shows the user, so the folder case can check the three
    // messages.
    CapturedNotifier notes;
    // Which stored query each print or export layout was built for.
    std::mutex mutex;
    std::vector<std::int64_t> paperRuns;
    app->Context().pages.runQuery = [&](AppContext&, QueryRun& run) {
        // Mode 1 is the print layout; only those calls are recorded, since screen pages are
        // rendered on every selection.
        if (run.mode == 1) {
            std::lock_guard lock(mutex);
            paperRuns.push_back(run.rowId);
        }
        return QStringLiteral("<p>stored query %1 %2</p>").arg(run.rowId).arg(run.mode == 0 ? "screen" : "paper");
    };
    TreeChats chats;
    // Builds a folder holding a chat with one model and two query nodes, bound to stored rows 7
    // and 8. The file is saved so the catalogue window reads this tree when it opens.
    const std::int32_t folder = chats.AddFolder(1, QStringLiteral("Папка"), {}, {});
    const std::int32_t chat = chats.AddChat(folder, QStringLiteral("Двигатели"), {}, {});
    const std::int32_t model = chats.AddModelNode(chat, QStringLiteral("maker/alpha"), 1, {}, {});
    const std::int32_t first = chats.AddQueryNode(model, QStringLiteral("Первый"), 7, {}, {});
    const std::int32_t second = chats.AddQueryNode(model, QStringLiteral("Второй"), 8, {}, {});
    ASSERT_TRUE(chats.Save(app->Context().ChatsFile()));

    app->OpenCatalogue();
    auto* window = app->MainWindow()->findChild<CChildFrameTreeQuery*>();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !window->LeftView()->ReadingFile(); })); // filled from the file on a worker
    CLeftView* tree = window->LeftView();
    DocumentView* pane = window->PageView();
    ASSERT_NE(pane->Document(), nullptr);
    // Returns a copy made under the lock, so the comparison below does not read the vector while a
    // worker writes it.
    const auto paperRunsSoFar = [&] {
        std::lock_guard lock(mutex);
        return paperRuns;
    };
    // True only when the pane has a flow and it has no job. Before any print there is no flow, so
    // idle is false.
    const auto idle = [&] {
        PrintFlow* flow = pane->findChild<PrintFlow*>();
        return flow && flow->Running() == PrintFlow::Job::None;
    };
    const auto pdfText = [](const QString& pdf) {
        return Tool("pdftotext", {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    };
    QStringList layoutsAtDialog;
    // Records the flow's layout at the moment the dialog is up, which shows which query the paper
    // was built for.
    commands->onPrintDialog = [&] { layoutsAtDialog.append(pane->findChild<PrintFlow*>()->Layout()); };

    // The user clicks into the answer and prints: the frame's command with the focus in the page pane.
    tree->Tree()->SelectNode(first);
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("stored query 7 screen")); }));
    // A click in the answer moves keyboard focus into the page pane. The frame's print command
    // picks its target by focus, so without this it could print from the tree.
    ASSERT_TRUE(ClickElement(pane->Web(), QStringLiteral("body")));
    ASSERT_TRUE(WaitFor([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == pane || pane->isAncestorOf(focus));
    }));
    // The frame command goes to the pane that has focus, so query 7, the one shown there, is
    // printed.
    window->OnFrameCommand(ID_PRINT);
    ASSERT_TRUE(WaitFor([&] { return commands->dialogs == 1 && idle(); }));
    ASSERT_EQ(layoutsAtDialog.size(), 1);
    EXPECT_TRUE(layoutsAtDialog[0].contains(QStringLiteral("stored query 7 paper")));
    EXPECT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("stored query 7 screen")); }));

    // PDF and Word from the pane hold the same query.
    window->OnFrameCommand(ID_EXPORT_PDF);
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 1 && idle(); }));
    EXPECT_TRUE(pdfText(commands->opened[0]).contains(QStringLiteral("stored query 7 paper")));
    window->OnFrameCommand(ID_EXPORT_WORD);
    // The Word export finishes within the call, with no wait: its file is already recorded as
    // opened.
    ASSERT_EQ(commands->opened.size(), 2);
    EXPECT_TRUE(commands->opened[1].endsWith(QStringLiteral(".doc")));
    QFile word(commands->opened[1]);
    ASSERT_TRUE(word.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(word.readAll()).contains(QStringLiteral("stored query 7 paper")));
    // Print, PDF and Word each built their own layout of query 7, so the paper renderer ran three
    // times for the same row.
    EXPECT_EQ(paperRunsSoFar(), (std::vector<std::int64_t>{7, 7, 7}));

    // The tree exports query 8; back on query 7, the page menu's Печать prints 7, the query shown.
    tree->Tree()->SelectNode(second);
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("stored query 8 screen")); }));
    // Exports from the tree pane act on the selected node, query 8. The layouts recorded at the
    // dialog stay as they were, since no dialog is shown for an export.
    tree->OnExport(ID_EXPORT_PDF);
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 3 && idle(); }));
    EXPECT_TRUE(pdfText(commands->opened[2]).contains(QStringLiteral("stored query 8 paper")));
    tree->Tree()->SelectNode(first);
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("stored query 7 screen")); }));
    // Fires while the context menu sent below is open, picks the "Печать" action, and closes the
    // menu before triggering it. When no such action exists the menu is closed anyway, so the test
    // does not stay inside it.
    QTimer::singleShot(300, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                if (action->text() == QStringLiteral("Печать")) {
                    menu->close();
                    action->trigger();
                    return;
                }
            }
            menu->close();
        }
    });
    // A mouse context-menu request at a point inside the pane, with its global position mapped
    // from the pane, as a right click would give.
    QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, QPoint(50, 50), pane->mapToGlobal(QPoint(50, 50)));
    QApplication::sendEvent(pane, &menuAsked);
    ASSERT_TRUE(WaitFor([&] { return commands->dialogs == 2 && idle(); }));
    ASSERT_EQ(layoutsAtDialog.size(), 2);
    EXPECT_TRUE(layoutsAtDialog[1].contains(QStringLiteral("stored query 7 paper")));
    // The last export was of query 8, yet the menu's print must take the query shown in the pane,
    // which is 7 again.
    EXPECT_FALSE(layoutsAtDialog[1].contains(QStringLiteral("stored query 8")));

    // A folder's page is not printed: the user is told that only queries are, and nothing is output.
    tree->Tree()->SelectNode(folder);
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("Папка")); }));
    notes.clear();
    window->OnFrameCommand(ID_PRINT);
    window->OnFrameCommand(ID_EXPORT_PDF);
    tree->OnPrint();
    // A print or an export would have started its flow at the command, or on a worker's answer posted by now.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(WaitFor([&] { return app->Workers().Running() == 0; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(idle());
    // One note for each of the three commands: two from the frame and one from the tree.
    EXPECT_EQ(notes.messages().size(), 3);
    for (const QString& note : notes.messages())
        EXPECT_TRUE(note.contains(QStringLiteral("только запросы"))) << note.toStdString();
    // Counts unchanged from before the folder was selected: no dialog and no new file.
    EXPECT_EQ(commands->dialogs, 2);
    EXPECT_EQ(commands->opened.size(), 3);
    EXPECT_TRUE(pane->ShownPage().contains(QStringLiteral("Папка")));
}

TEST_F(PrintExportTest, PrintingWhileTheSelectedQueryRendersBringsBackThatQueryNotThePreviousNode)
{
    // The screen page of query 8 takes its time; the print layout comes at once.
    std::atomic<bool> slow{false};
    // Only the first screen rendering of row 8 sleeps. exchange clears the flag in the same step,
    // so a later call is fast, and the cleared flag later shows the slow call has happened.
    app->Context().pages.runQuery = [&](AppContext&, QueryRun& run) {
        if (run.mode == 0 && run.rowId == 8 && slow.exchange(false))
            QThread::msleep(1500);
        return QStringLiteral("<p>stored query %1 %2</p>").arg(run.rowId).arg(run.mode == 0 ? "screen" : "paper");
    };
    TreeChats chats;
    const std::int32_t chat = chats.AddChat(1, QStringLiteral("Чат"), {}, {});
    const std::int32_t model = chats.AddModelNode(chat, QStringLiteral("maker/alpha"), 1, {}, {});
    const std::int32_t first = chats.AddQueryNode(model, QStringLiteral("Первый"), 7, {}, {});
    const std::int32_t second = chats.AddQueryNode(model, QStringLiteral("Второй"), 8, {}, {});
    ASSERT_TRUE(chats.Save(app->Context().ChatsFile()));
    app->OpenCatalogue();
    auto* window = app->MainWindow()->findChild<CChildFrameTreeQuery*>();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !window->LeftView()->ReadingFile(); })); // filled from the file on a worker
    DocumentView* pane = window->PageView();
    window->LeftView()->Tree()->SelectNode(first);
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("stored query 7 screen")); }));

    // The slow rendering of query 8 starts when it is selected, and the print is asked for at
    // once, while the pane may still be waiting for that page.
    slow = true;
    window->LeftView()->Tree()->SelectNode(second);
    app->Commands().Print(pane);
    ASSERT_TRUE(WaitFor([&] {
        PrintFlow* flow = pane->findChild<PrintFlow*>();
        return commands->dialogs == 1 && flow && flow->Running() == PrintFlow::Job::None;
    }));
    // After the print the pane must end on query 8, the selected node, not on the page of query 7
    // that was up when printing began.
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("stored query 8 screen")); }));
    // The first, slow rendering of query 8 has come back: its worker is done and its answer handled.
    ASSERT_TRUE(WaitFor([&] { return !slow && app->Workers().Running() == 0; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(pane->ShownPage().contains(QStringLiteral("stored query 8 screen")));
}

TEST_F(PrintExportTest, AnExportNoProgramOpensIsReportedByPathAndKeptAtExit)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    DocumentView* view = OpenStoredAnswer();
    ASSERT_NE(view, nullptr);
    // Makes the fake desktop fail to open any file, as when no program is registered for PDF or
    // Word.
    commands->desktopOpensNothing = true;

    app->Commands().Export(view, ExportFormat::Pdf);
    ASSERT_TRUE(WaitFor([&] { return commands->warnings.size() == 1; }));
    app->Commands().Export(view, ExportFormat::Word);
    // The Word export warns within the call, with no wait.
    ASSERT_EQ(commands->warnings.size(), 2);
    // opened still records both attempts, which gives the paths the warnings must name.
    ASSERT_EQ(commands->opened.size(), 2);
    const QString pdf = commands->opened[0];
    const QString doc = commands->opened[1];
    EXPECT_EQ(commands->warnings[0].first, QStringLiteral("Экспорт в PDF"));
    // The PDF warning gives a fixed sentence followed by the full path on its own line, so the
    // user can find the file.
    EXPECT_EQ(commands->warnings[0].second, QStringLiteral("PDF создан, но не удалось открыть файл:\n") + pdf);
    EXPECT_EQ(commands->warnings[1].first, QStringLiteral("Экспорт в Word"));
    EXPECT_TRUE(commands->warnings[1].second.endsWith(u'\n' + doc));

    // The clean-up of the temporary folder at exit leaves both.
    ClearTempFolder(app->Context().folders);
    EXPECT_TRUE(QFileInfo(pdf).isFile());
    EXPECT_TRUE(QFileInfo(doc).isFile());
}

// A file where the exports' folder should be: the box says so, and no part is left behind.
TEST_F(PrintExportTest, AnExportWhoseFolderIsAFileNamesTheCause)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    DocumentView* view = OpenStoredAnswer();
    ASSERT_NE(view, nullptr);
    const QString folder = app->Context().folders.TempPath + QStringLiteral("exports");
    // Clears an exports folder left by earlier work, so a plain file can be created at the same
    // path.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    app->Commands().Export(view, ExportFormat::Pdf);
    PrintFlow* flow = view->findChild<PrintFlow*>();
    ASSERT_NE(flow, nullptr);
    ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }));
    // The job ends with one error box and nothing is opened; the blocking file is left as it was.
    ASSERT_EQ(commands->errors.size(), 1);
    EXPECT_EQ(commands->errors[0].first, QStringLiteral("Экспорт в PDF"));
    EXPECT_EQ(commands->errors[0].second, QStringLiteral("Не удалось экспортировать документ в PDF.\n"
                                                         "На месте папки «%1» находится файл.")
                                              .arg(folder));
    EXPECT_TRUE(commands->opened.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isFile());
    // Hidden files are listed too, so a dot-named part would also be found.
    EXPECT_TRUE(QDir(app->Context().folders.TempPath)
                    .entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

TEST_F(PrintExportTest, AHelperThatCannotBeStartedIsReportedAndLeavesNoFile)
{
    // No asset check here: the job fails when the helper is started, before any web assets are
    // needed.
    DocumentView* view = OpenStoredAnswer();
    ASSERT_NE(view, nullptr);
    // A path under the test's root that names no file, so starting the helper fails.
    app->Context().pdfHelper = root.filePath(QStringLiteral("no-such-helper"));
    app->Commands().Export(view, ExportFormat::Pdf);
    PrintFlow* flow = view->findChild<PrintFlow*>();
    ASSERT_NE(flow, nullptr);
    ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }));
    // The message has the general failure line and, after a newline, the cause: the PDF program
    // could not be started.
    EXPECT_EQ(commands->errors,
              (QList<std::pair<QString, QString>>{{QStringLiteral("Экспорт в PDF"),
                                                   QStringLiteral("Не удалось экспортировать документ в PDF.\n"
                                                                  "Не удалось запустить программу подготовки PDF.")}}));
    EXPECT_TRUE(commands->opened.isEmpty());
    EXPECT_TRUE(QDir(app->Context().folders.TempPath + QStringLiteral("exports/"))
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
    // The temporary folder holds no files either, so the layout written for the helper was removed
    // along with the job.
    EXPECT_TRUE(QDir(app->Context().folders.TempPath).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(PrintExportTest, ALongLayoutMadeInPartsHoldsEveryBlockOnceInOrderWithNoBlankSheet)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    // Blocks of even size; then one block (a long list) that takes more than a part's share, so that a part
    // between its neighbours gets nothing.
    const struct {
        const char* what;
        std::string answer;
    } cases[] = {
        {"even blocks",
         [] {
             // Sixty sections, each a heading, a paragraph with an inline formula and a display
             // sum, all of about the same size.
             std::string a;
             for (int i = 0; i < 60; ++i)
                 a += "## Раздел " + std::to_string(i) + "\n\nАбзац " + std::to_string(i) + " с формулой $x_{"
                      + std::to_string(i) + "}^2$.\n\n$$\\sum_{k=1}^{" + std::to_string(i) + "} \\frac{k}{2}$$\n\n";
             return a;
         }()},
        {"parts ending at different heights",
         [] {
             // Blocks of uneven height (one to a dozen lines, a formula now and then), so that each part ends
             // somewhere else on its last sheet.
             std::string a;
             // Each paragraph has (i·37) mod 150 extra words: for example 37 for i = 1, 148 for i
             // = 4 and 35 for i = 5. Every seventh paragraph from i = 3 is followed by a display
             // integral, so the parts end at different heights.
             for (int i = 0; i < 130; ++i) {
                 a += "Абзац " + std::to_string(i);
                 for (int w = 0; w < (i * 37) % 150; ++w)
                     a += " слово";
                 a += (i % 7 == 3) ? "\n\n$$\\int_0^{" + std::to_string(i) + "} x\\,dx$$\n\n" : ".\n\n";
             }
             return a;
         }()},
        {"one block larger than a part",
         [] {
             // Three hundred list items form one block larger than a quarter of the layout, so one
             // of the four parts falls inside it and has no block that starts there.
             std::string a = "Начало $a^2$.\n\n";
             for (int i = 0; i < 300; ++i)
                 a += "- пункт " + std::to_string(i) + " $y_{" + std::to_string(i) + "}$\n";
             return a + "\nКонец $b^2$.\n";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda captures a copy of this case's answer, so the renderer keeps working after
        // the loop moves on.
        app->Context().pages.runQuery = [answer = c.answer](AppContext& ctx, QueryRun&) {
            CMyMarkdown markdown(ctx.languageNames);
            return QString::fromStdString(markdown.Render(answer));
        };
        CVantorelDoc* doc = app->OpenQueryDocument(7);
        ASSERT_NE(doc, nullptr);
        // The print layout of row 7 is written to a file and handed to the helper directly, as the
        // print flow does, without going through a window.
        const QString layout = PrintLayout(*doc, 7);
        ASSERT_TRUE(layout.contains(QStringLiteral("print-ready.js")));
        const QString layoutFile = root.filePath(QStringLiteral("layout.html"));
        QFile file(layoutFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(layout.toUtf8());
        file.close();

        // The same layout made whole and in four parts, two at a time.
        QDir out(root.filePath(QStringLiteral("pdf")));
        // Empties the output folder from the previous case; the removal may fail only when the
        // folder does not exist.
        ASSERT_TRUE(out.removeRecursively() || !out.exists());
        ASSERT_TRUE(QDir().mkpath(out.path()));
        PdfJobOptions options;
        options.layoutFile = layoutFile;
        options.assetsRoot = WebHost::Instance().AssetsRoot();
        options.webAssets = WebHost::Instance().WebAssetsFolder();
        options.waitsForTypesetting = true;
        options.viewSize = QSize(1100, 800);
        // Runs the helper on the layout with two parts made at once. It succeeds only when the
        // helper ends within three minutes with code 0 and its last output line is "written".
        const auto make = [&](const QString& name, qint64 partBytes) {
            options.output = out.filePath(name);
            options.partBytes = partBytes;
            options.parallel = 2;
            QProcess helper;
            helper.start(app->Context().pdfHelper, PdfJobArguments(options));
            const bool ended = helper.waitForFinished(180000);
            const QByteArray said = helper.readAllStandardOutput();
            return ended && helper.exitCode() == 0 && said.endsWith("written\n");
        };
        // A part size of twice the file gives a single part. A quarter plus one byte gives four:
        // for a 100000-byte file the share is 25001 bytes, three of which fall short of the file
        // and four cover it.
        ASSERT_TRUE(make(QStringLiteral("whole.pdf"), file.size() * 2));
        ASSERT_EQ(PdfPartCount(file.size(), options), 1);
        ASSERT_TRUE(make(QStringLiteral("parts.pdf"), file.size() / 4 + 1));
        ASSERT_EQ(PdfPartCount(file.size(), options), 4);
        // Only the two finished PDFs are left in the output folder; no part files remain.
        EXPECT_EQ(out.entryList(QDir::Files | QDir::Hidden),
                  (QStringList{QStringLiteral("parts.pdf"), QStringLiteral("whole.pdf")}));
        EXPECT_EQ(QFileInfo(out.filePath(QStringLiteral("parts.pdf"))).permissions(),
                  QFileInfo(out.filePath(QStringLiteral("whole.pdf"))).permissions());

        const QString whole = PdfText(out.filePath(QStringLiteral("whole.pdf")));
        const QString parts = PdfText(out.filePath(QStringLiteral("parts.pdf")));
        ASSERT_FALSE(whole.isEmpty());
        // The words of every block, once each and in order (formulas' glyphs come out of pdftotext in an order
        // that depends on where a line falls on its sheet), and every formula typeset.
        const auto words = [](const QString& text) {
            QStringList found;
            static const QRegularExpression word(QStringLiteral("(Раздел|Абзац|пункт|Начало|Конец)( \\d+)?"));
            for (auto it = word.globalMatch(text); it.hasNext();)
                found << it.next().captured(0);
            return found;
        };
        const QStringList wholeWords = words(whole);
        // The smallest case has 120 such words (60 headings and 60 paragraphs), so fewer would
        // mean text was lost in both PDFs alike.
        EXPECT_GE(wholeWords.size(), 120);
        EXPECT_EQ(words(parts), wholeWords);
        EXPECT_EQ(parts.count(u'∑'), whole.count(u'∑'));
        EXPECT_EQ(parts.count(u'y'), whole.count(u'y'));
        EXPECT_FALSE(parts.contains(QStringLiteral("\\frac")));
        EXPECT_FALSE(parts.contains(QStringLiteral("\\sum")));
        // Each part begins on a sheet of its own, and no sheet is left blank.
        const int wholePages = PdfPageCount(out.filePath(QStringLiteral("whole.pdf")));
        const int partPages = PdfPageCount(out.filePath(QStringLiteral("parts.pdf")));
        // Each of the three part boundaries after the first may start a fresh sheet, so the parted
        // PDF has between zero and three sheets more than the whole one.
        EXPECT_GE(partPages, wholePages);
        EXPECT_LE(partPages, wholePages + 3);
        // pdftotext counts pages from 1; every sheet must give some text.
        for (int page = 1; page <= partPages; ++page)
            EXPECT_FALSE(PdfText(out.filePath(QStringLiteral("parts.pdf")), page).isEmpty()) << "page " << page;
        // Nor white, as its picture shows.
        EXPECT_EQ(PdfSheetsWithoutInk(out.filePath(QStringLiteral("parts.pdf"))), QList<int>());
        EXPECT_EQ(PdfSheetsWithoutInk(out.filePath(QStringLiteral("whole.pdf"))), QList<int>());
    }
}

// The page that reads a long layout whole shares it out once: each part's document holds its own blocks only, in
// order, every block in exactly one part, with the layout's head (policy, scripts) whole; a part with no block of
// its own has no document; and the page itself is left as it was.
TEST_F(PrintExportTest, ALongLayoutIsSharedOutOnceEachPartHoldingOnlyItsOwnBlocks)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    app->Context().pages.runQuery = [](AppContext& ctx, QueryRun&) {
        // One paragraph, forty numbered paragraphs with a formula each, three hundred list items
        // and a closing paragraph: 1 + 40 + 300 + 1 = 342 words for the check below.
        std::string a = "Начало $a^2$.\n\n";
        for (int i = 0; i < 40; ++i)
            a += "Абзац " + std::to_string(i) + " с формулой $x_{" + std::to_string(i) + "}$.\n\n";
        // One block (a long list) larger than a part's share: a part between its neighbours gets nothing.
        for (int i = 0; i < 300; ++i)
            a += "- пункт " + std::to_string(i) + " $y_{" + std::to_string(i) + "}$\n";
        return QString::fromStdString(CMyMarkdown(ctx.languageNames).Render(a + "\nКонец $b^2$.\n"));
    };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    const QString layout = PrintLayout(*doc, 7);
    const QString layoutFile = root.filePath(QStringLiteral("shared.html"));
    QFile file(layoutFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(layout.toUtf8());
    file.close();

    // Read as the PDF helper reads it, told to share it out in four.
    QWebEngineView view;
    // The view is never drawn on screen but is shown, so the engine lays it out at 1100 by 800,
    // the size the helper uses.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(1100, 800);
    auto* page = new AppWebPage(&view);
    view.setPage(page);
    QWebEngineScript place;
    // Injected when the document is created, in the page's own world, so the layout's scripts find
    // the four-part split request set before they run.
    place.setInjectionPoint(QWebEngineScript::DocumentCreation);
    place.setWorldId(QWebEngineScript::MainWorld);
    place.setSourceCode(QStringLiteral("window.quilloraPrintPart = {count: 4, split: true};"));
    page->scripts().insert(place);
    bool loaded = false;
    // The flag is set only on a load that succeeds; a failed load leaves it false.
    QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = loaded || ok; });
    view.show();
    PreparedPage prepared;
    prepared.file = layoutFile;
    // The layout is loaded from its file, as the helper loads it.
    ASSERT_TRUE(page->ShowPrepared(prepared));
    ASSERT_TRUE(WaitFor([&] { return loaded; }, 60000));

    // The layout's script leaves its result in this global: a list of part documents and a count
    // of the layout's TeX.
    const QVariantMap shares = EvalIn(page, QStringLiteral("window.quilloraPrintShares || null")).toMap();
    const QVariantList parts = shares.value(QStringLiteral("parts")).toList();
    ASSERT_EQ(parts.size(), 4);
    // More than 1200 TeX characters: the 300 list formulas alone come to that, so the count covers
    // the whole layout and not one part.
    EXPECT_GT(shares.value(QStringLiteral("tex")).toInt(), 300 * 4); // the whole layout's TeX
    const auto words = [](const QString& text) {
        QStringList found;
        static const QRegularExpression word(QStringLiteral("(Начало|Абзац \\d+|пункт \\d+|Конец)"));
        for (auto it = word.globalMatch(text); it.hasNext();)
            found << it.next().captured(0);
        return found;
    };
    const QStringList all = words(layout);
    ASSERT_EQ(all.size(), 342);
    QStringList joined;
    int empty = 0;
    for (const QVariant& part : parts) {
        // A part with no block of its own is null rather than an empty document; exactly one is
        // expected, the one that falls inside the long list.
        if (part.isNull()) {
            ++empty;
            continue;
        }
        const QString text = part.toString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("<!DOCTYPE html>")));
        // Each part carries the layout's head whole, with its content security policy and its
        // readiness script, so it can be printed on its own.
        EXPECT_TRUE(text.contains(QStringLiteral("Content-Security-Policy")));
        EXPECT_TRUE(text.contains(QStringLiteral("quillora/print-ready.js")));
        const QStringList own = words(text);
        EXPECT_FALSE(own.isEmpty());
        EXPECT_LT(own.size(), all.size());
        joined << own;
    }
    // The first part always has blocks, since the layout begins with the short paragraphs.
    EXPECT_FALSE(parts[0].isNull());
    EXPECT_EQ(empty, 1);
    // The parts' words, joined in order, equal the layout's: each block is in exactly one part and
    // none is reordered.
    EXPECT_EQ(joined, all);
    // The page that shared it out still holds every block, in order, and typeset none.
    EXPECT_EQ(words(EvalIn(page, QStringLiteral("document.body.innerHTML")).toString()), all);
    // No MathJax script element was added, so sharing the layout out typeset nothing in this page.
    EXPECT_FALSE(EvalIn(page, QStringLiteral("!!document.getElementById('MathJax-script')")).toBool());
}

TEST_F(PrintExportTest, ALayoutThatCannotBeWrittenEndsTheJobWithAMessageAndTheNextPrintWorks)
{
    CapturedNotifier notes;
    // A layout too large for setHtml goes through its file, whose place a folder takes.
    app->Context().pages.runQuery = [](AppContext&, QueryRun& run) {
        if (run.mode == 0)
            return QStringLiteral("<p>screen page</p>");
        // Large, yet a single sheet to print: the text is not shown.
        return QStringLiteral("<div style=\"display:none\">%1</div><p>лист</p>").arg(QString(900 * 1024, u'ж'));
    };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }));
    const QString screen = view->ShownPage();
    // PrintFlowOf gives the view's flow. The layout file's path is known before any job, and it
    // lies in the temporary folder.
    const QString file = commands->PrintFlowOf(view)->LayoutFile();
    ASSERT_TRUE(file.startsWith(app->Context().folders.TempPath));
    // A directory made at the layout file's own path means the file cannot be written.
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/blocked")));

    // The print and the PDF export are each tried against the blocked path, each reporting in its
    // own box.
    for (const bool pdf : {false, true}) {
        notes.clear();
        if (pdf)
            app->Commands().Export(view, ExportFormat::Pdf);
        else
            app->Commands().Print(view);
        PrintFlow* flow = view->findChild<PrintFlow*>();
        ASSERT_NE(flow, nullptr);
        ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }));
        // The cause is named: the folder the page could not be written into.
        const QString cause = QStringLiteral("\nНе удалось записать страницу документа во временную папку «%1».")
                                  .arg(app->Context().folders.TempPath);
        if (pdf) {
            // Its own box: "Экспорт в PDF" with a stop icon.
            EXPECT_TRUE(notes.messages().isEmpty());
            ASSERT_FALSE(commands->errors.isEmpty());
            EXPECT_EQ(commands->errors.takeLast(),
                      std::make_pair(QStringLiteral("Экспорт в PDF"),
                                     QStringLiteral("Не удалось экспортировать документ в PDF.") + cause));
        } else {
            // Its own box too: "Печать" with a stop icon.
            EXPECT_TRUE(notes.messages().isEmpty());
            ASSERT_FALSE(commands->errors.isEmpty());
            EXPECT_EQ(
                commands->errors.takeLast(),
                std::make_pair(QStringLiteral("Печать"), QStringLiteral("Не удалось напечатать документ.") + cause));
        }
        EXPECT_EQ(view->ShownPage(), screen);
    }
    // Neither job reached a dialog or an opened file, since both ended when the layout could not
    // be written.
    EXPECT_EQ(commands->dialogs, 0);
    EXPECT_TRUE(commands->opened.isEmpty());

    // Once the file can be written, the next print goes through.
    ASSERT_TRUE(QDir(file).removeRecursively());
    notes.clear();
    app->Commands().Print(view);
    ASSERT_TRUE(WaitFor(
        [&] { return commands->dialogs == 1 && view->findChild<PrintFlow*>()->Running() == PrintFlow::Job::None; }));
    EXPECT_TRUE(notes.messages().isEmpty());
    EXPECT_EQ(view->ShownPage(), screen);
}

TEST_F(PrintExportTest, EveryFormulaOfALongLayoutIsTypesetBeforeThePrintDialog)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    CapturedNotifier notes;
    // A layout with a great deal of TeX is typeset as SVG, which the engine can print; a shorter one as HTML.
    const struct {
        const char* what;
        std::int64_t id;
        // The padding puts that many characters of \text into each formula. With 300 of them the
        // layout's TeX is large enough to be typeset as SVG.
        int padding; // characters of text in each formula
        bool svg;
    } cases[] = {
        {"HTML output", 7, 0, false},
        {"SVG output", 8, 300, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->Context().pages.runQuery = [padding = c.padding](AppContext& ctx, QueryRun& run) {
            // Each of the 400 formulas is a numbered display sum, padded or not; the screen page
            // alone gets the marker.
            const std::string text = "\\text{" + std::string(static_cast<std::size_t>(padding), 'w') + "}";
            std::string answer;
            for (int i = 0; i < 400; ++i)
                answer += "Формула " + std::to_string(i) + " $$\\sum_{k=1}^{" + std::to_string(i) + "} \\frac{k}{x_k}"
                          + (padding > 0 ? text : std::string()) + "$$\n\n";
            CMyMarkdown markdown(ctx.languageNames);
            return QString::fromStdString(markdown.Render(answer))
                   + (run.mode == 0 ? QStringLiteral("<p>screen page</p>") : QString());
        };
        CVantorelDoc* doc = app->OpenQueryDocument(c.id);
        ASSERT_NE(doc, nullptr);
        DocumentView* view = app->ViewOf(doc);
        ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }));
        const QString screen = view->ShownPage();

        // At the print dialog, the PDF that goes to paper is whole: every formula typeset, no TeX source left.
        QString atDialog;
        // The PDF about to be printed is read while the dialog is up. The trailing space lets the
        // last formula's "Формула 399 " match even at the end of the text.
        commands->onPrintDialog = [&] { atDialog = PdfText(view->findChild<PrintFlow*>()->PdfPart()) + u' '; };
        // Rejecting the dialog ends the job there; what is checked is already in the PDF.
        commands->acceptPrint = false; // the check is at the dialog; paper adds nothing to it
        const int dialogs = commands->dialogs;
        app->Commands().Print(view);
        // Two minutes allowed, since 400 formulas may take long to typeset.
        ASSERT_TRUE(WaitFor([&] { return commands->dialogs == dialogs + 1; }, 120000));
        for (int i = 0; i < 400; ++i)
            EXPECT_TRUE(atDialog.contains(QStringLiteral("Формула %1 ").arg(i))) << i;
        EXPECT_FALSE(atDialog.contains(QStringLiteral("\\frac")));
        EXPECT_FALSE(atDialog.contains(QStringLiteral("$$")));
        // Typeset as HTML, a formula's glyphs are text; as SVG they are drawn.
        EXPECT_EQ(atDialog.contains(QStringLiteral("∑")), !c.svg);
        EXPECT_TRUE(notes.messages().isEmpty());

        EXPECT_TRUE(WaitFor([&] { return view->findChild<PrintFlow*>()->Running() == PrintFlow::Job::None; }));
        EXPECT_EQ(view->ShownPage(), screen);
    }
}

namespace {

// MathJax's startup as the layout's script sees it, held until the test settles it: testTypeset.finish()
// typesets (every formula becomes "НАБРАНО" and the page's visibility), testTypeset.fail() fails. A layout in
// another process is settled by the file math/es5/settle.js, which the page keeps asking for until it is there.
const char* const kHeldMathJax = R"JS((function () {
  var config = window.MathJax || {};
  var settle = {};
  var promise = new Promise(function (ok, fail) { settle.ok = ok; settle.fail = fail; });
  window.MathJax = { startup: { promise: promise, defaultReady: function () {} } };
  window.testTypeset = {
    finish: function () {
      document.querySelectorAll('.math-inline, .math-display').forEach(function (el) {
        el.textContent = 'НАБРАНО ' + document.visibilityState;
      });
      settle.ok();
    },
    fail: function () { settle.fail(new Error('typesetting failed')); }
  };
  if (config.startup && config.startup.ready) config.startup.ready();
  (function ask() {
    var script = document.createElement('script');
    script.src = 'https://appassets/math/es5/settle.js?' + Date.now();
    script.onerror = function () { script.remove(); setTimeout(ask, 100); };
    document.head.appendChild(script);
  })();
})();
)JS";

// Copies a folder tree file by file, going into subfolders. It returns false when the source is
// missing, the target cannot be made, or any copy or subfolder fails.
bool CopyFolder(const QString& from, const QString& to)
{
    QDir source(from);
    if (!source.exists() || !QDir().mkpath(to))
        return false;
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = to + u'/' + entry.fileName();
        if (entry.isDir() ? !CopyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// The program's web assets with MathJax replaced by the held one.
class HeldTypesettingTest : public PrintExportTest {
protected:
    // Builds a private asset folder from the real quillora and hl folders and writes the held
    // script where MathJax's tex-chtml.js would be. The application is then started with only that
    // folder. A missing real asset folder skips the test.
    void SetUp() override
    {
        const QString real = QStringLiteral(QUILLORA_TEST_WEB_ASSETS);
        if (!QFileInfo(real + QStringLiteral("/quillora/print-ready.js")).isFile())
            GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
        assets = root.filePath(QStringLiteral("held-assets"));
        ASSERT_TRUE(CopyFolder(real + QStringLiteral("/quillora"), assets + QStringLiteral("/quillora")));
        ASSERT_TRUE(CopyFolder(real + QStringLiteral("/hl"), assets + QStringLiteral("/hl")));
        ASSERT_TRUE(QDir().mkpath(assets + QStringLiteral("/math/es5")));
        QFile math(assets + QStringLiteral("/math/es5/tex-chtml.js"));
        ASSERT_TRUE(math.open(QIODevice::WriteOnly) && math.write(kHeldMathJax) > 0);
        math.close();
        AppOptions options = Options();
        options.webAssetFolders = QStringList{assets};
        // The options come from the base fixture with only the asset folders replaced, so
        // everything else matches the plain tests.
        ASSERT_NO_FATAL_FAILURE(StartPrinting(std::move(options)));
    }

    // A stored answer with formulas whose screen page is long enough to scroll.
    DocumentView* OpenLongAnswer()
    {
        // The paper layout holds just the two formulas; the screen page adds 200 paragraphs so it
        // can be scrolled.
        app->Context().pages.runQuery = [](AppContext& ctx, QueryRun& run) {
            std::string text = "Формула $$\\frac{a}{b}$$ и $x^2$.\n\n";
            if (run.mode == 0) {
                for (int i = 0; i < 200; ++i)
                    text += "Абзац " + std::to_string(i) + " экранной страницы.\n\n";
            }
            CMyMarkdown markdown(ctx.languageNames);
            return QString::fromStdString(markdown.Render(text))
                   + (run.mode == 0 ? QStringLiteral("<p>screen page</p>") : QString());
        };
        CVantorelDoc* doc = app->OpenQueryDocument(7);
        // Returns nullptr when the document cannot be opened or its screen page does not show in
        // time.
        DocumentView* view = doc ? app->ViewOf(doc) : nullptr;
        if (!view || !WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }))
            return nullptr;
        return view;
    }

    // The running job's layout has loaded in the helper process and waits on its typesetting, with the progress
    // box up (the helper says so).
    bool HeldInTypesetting(PrintFlow* flow)
    {
        // The progress box shows this label while the helper waits for formulas, so seeing it
        // visible means the job is held in typesetting.
        return WaitFor([&] {
            return flow->Progress() && flow->Progress()->isVisible()
                   && flow->Progress()->labelText() == QStringLiteral("Набор формул…");
        });
    }

    // Settles the held typesetting of the running job's layout with testTypeset's call (finish or fail).
    void Settle(PrintFlow*, const QString& call)
    {
        // Writes the script the held page keeps fetching. Once it exists, the next fetch runs
        // testTypeset's finish or fail, which settles the startup promise.
        QFile settle(SettleFile());
        ASSERT_TRUE(settle.open(QIODevice::WriteOnly));
        settle.write(QStringLiteral("testTypeset.%1();").arg(call).toUtf8());
    }
    // Called once the job has ended, before the next.
    void Unsettle() { QFile::remove(SettleFile()); }
    QString SettleFile() const { return assets + QStringLiteral("/math/es5/settle.js"); }

    // Every entry of the exports folder, hidden ones too.
    QStringList Exports() const
    {
        // Lists every entry, hidden and system ones too, so a half-written file or a temporary
        // name would be seen.
        return QDir(app->Context().folders.TempPath + QStringLiteral("exports/"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // The PDF parts left in the temporary folder.
    QStringList Parts() const
    {
        return QDir(app->Context().folders.TempPath).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

    QString assets;
};

} // namespace

TEST_F(HeldTypesettingTest, NothingIsOutputWhileTypesettingIsHeldBackAndTheWindowKeepsItsPageAndPlace)
{
    DocumentView* view = OpenLongAnswer();
    ASSERT_NE(view, nullptr);
    const QString screen = view->ShownPage();
    // Scrolling is retried until the page reports 600, since the page may not be tall enough until
    // its layout is done.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, 600); window.scrollY")).toInt() == 600;
    }));
    const QUrl url = view->WebPage()->url();
    int screenLoads = 0;
    // Counts loads of the window's page; any reload made for the export would show here.
    QObject::connect(view->WebPage(), &QWebEnginePage::loadStarted, [&] { ++screenLoads; });

    app->Commands().Export(view, ExportFormat::Pdf);
    PrintFlow* flow = view->findChild<PrintFlow*>();
    ASSERT_NE(flow, nullptr);
    ASSERT_TRUE(HeldInTypesetting(flow));
    EXPECT_EQ(flow->Progress()->windowTitle(), QStringLiteral("Экспорт в PDF"));
    // The layout is in the helper process, the program's own executable beside the program.
    ASSERT_NE(flow->Helper(), nullptr);
    ASSERT_EQ(flow->Helper()->state(), QProcess::Running);
    const qint64 helper = flow->Helper()->processId();
    // On Linux /proc/<pid>/exe links to the running program, so the job must run in the configured
    // helper and not in the test process.
    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(helper)).symLinkTarget(),
              QFileInfo(app->Context().pdfHelper).canonicalFilePath());
    // A second and a half lets anything the flow does by itself happen. While typesetting is held,
    // it must neither finish nor write into the exports folder.
    QTest::qWait(1500); // held: whatever the flow would do by itself, it does meanwhile
    EXPECT_EQ(flow->Running(), PrintFlow::Job::Pdf);
    EXPECT_TRUE(commands->opened.isEmpty());
    EXPECT_TRUE(Exports().isEmpty());

    Settle(flow, QStringLiteral("finish"));
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 1; }));
    Unsettle();
    const QString text = Tool(
        "pdftotext", {QStringLiteral("-enc"), QStringLiteral("UTF-8"), commands->opened[0], QStringLiteral("-")});
    // Typeset in a page the engine took as shown, so that it ran at full pace.
    EXPECT_TRUE(text.contains(QStringLiteral("НАБРАНО visible"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("\\frac"))) << text.toStdString();
    // The PDF has the layout only, without the screen page's marker.
    EXPECT_FALSE(text.contains(QStringLiteral("screen page"))) << text.toStdString();
    EXPECT_EQ(flow->Running(), PrintFlow::Job::None);
    EXPECT_EQ(flow->Helper(), nullptr);
    // The exports folder holds the finished PDF alone; no part or layout file is left beside it.
    EXPECT_EQ(Exports(), QStringList{QFileInfo(commands->opened[0]).fileName()});
    EXPECT_TRUE(Parts().isEmpty());

    // The window's page was never reloaded and the reader is where they were.
    EXPECT_EQ(screenLoads, 0);
    EXPECT_EQ(view->ShownPage(), screen);
    EXPECT_EQ(view->WebPage()->url(), url);
    // The window's page keeps its scroll position, so the reader stays where they were.
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.scrollY")).toInt(), 600);
    EXPECT_TRUE(BodyText(view->WebPage()).contains(QStringLiteral("screen page")));
}

namespace {

// The processes whose parent is pid.
QList<qint64> ChildrenOf(qint64 pid)
{
    // Reads each /proc entry's stat. The process name in it is in parentheses and may hold spaces
    // or parentheses, so fields are counted after the last ')'. The first field is the state and
    // the second the parent's id.
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            children.append(entry.toLongLong());
    }
    return children;
}

// A process counts as gone when its stat can no longer be read, or when its state is 'Z': killed
// but not yet reaped by its parent.
bool ProcessGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

// A helper that says it writes, writes half a PDF where it was told and never ends.
const char* const kStuckHelper = R"SH(#!/bin/sh
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "--output" ]; then out="$2"; fi
  shift
done
echo loading
echo writing
printf '%%PDF-1.7 cut short' > "$out"
exec sleep 600
)SH";

} // namespace

TEST_F(HeldTypesettingTest, AnExportCancelledOrKilledLeavesNoFileAndNoProcessBehind)
{
    DocumentView* view = OpenLongAnswer();
    ASSERT_NE(view, nullptr);
    const QString realHelper = app->Context().pdfHelper;
    const QString stuckHelper = root.filePath(QStringLiteral("stuck-helper.sh"));
    QFile script(stuckHelper);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly) && script.write(kStuckHelper) > 0);
    script.close();
    // The script is made executable for its owner so the flow can start it as a helper.
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const struct {
        const char* what;
        bool stuckInWriting; // the stuck helper, else the real one held in typesetting
        bool killed; // from outside, else the progress box's cancel
    } cases[] = {
        {"cancel while formulas are typeset", false, false},
        {"helper killed while formulas are typeset", false, true},
        {"cancel while the file is written", true, false},
        {"helper killed while the file is written", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        commands->errors.clear();
        // Deleting the flow makes the next Export build a new one, which takes the helper path set
        // for this case.
        delete view->findChild<PrintFlow*>(); // the next is made with the helper of the case
        app->Context().pdfHelper = c.stuckInWriting ? stuckHelper : realHelper;
        app->Commands().Export(view, ExportFormat::Pdf);
        PrintFlow* flow = view->findChild<PrintFlow*>();
        ASSERT_NE(flow, nullptr);
        if (c.stuckInWriting) {
            ASSERT_TRUE(WaitFor([&] {
                // The stuck helper prints "writing", and the flow turns that into this label,
                // which shows it reads the helper's progress output.
                return flow->Progress() && flow->Progress()->labelText() == QStringLiteral("Запись PDF-файла…");
            }));
        } else {
            ASSERT_TRUE(HeldInTypesetting(flow));
        }
        ASSERT_NE(flow->Helper(), nullptr);
        const qint64 helper = flow->Helper()->processId();
        if (c.stuckInWriting) {
            // Its half written file is there.
            const QStringList args = flow->Helper()->arguments();
            // The PDF path is the value after "--output" in the arguments the flow passed. Waiting
            // for it to be non-empty ensures the half-written file exists before the cancel or
            // kill.
            const QString output = args.value(args.indexOf(QStringLiteral("--output")) + 1);
            ASSERT_TRUE(WaitFor([&] { return QFileInfo(output).size() > 0; })) << output.toStdString();
        }
        // Taken before the helper ends, because children are found by their parent's id, which
        // cannot be looked up once the helper is gone.
        const QList<qint64> children = ChildrenOf(helper);
        if (!c.stuckInWriting) {
            EXPECT_FALSE(children.isEmpty()); // the engine's processes
        }
        if (c.killed) {
            // SIGKILL cannot be caught, so the helper leaves without its own clean-up, and the
            // flow must notice and clear up after it.
            ASSERT_EQ(::kill(static_cast<pid_t>(helper), SIGKILL), 0);
        } else {
            // The progress box has only the cancel button, so the first button found is it.
            QPushButton* cancel = flow->Progress()->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }));
        EXPECT_TRUE(WaitFor([&] { return ProcessGone(helper); }));
        // The web engine's processes started by the helper must end with it too.
        for (const qint64 child : children)
            EXPECT_TRUE(WaitFor([&] { return ProcessGone(child); })) << child;
        // The helper's end has been seen and what it left cleared: the workers are done, their answers handled.
        QCoreApplication::processEvents();
        ASSERT_TRUE(WaitFor([&] { return app->Workers().Running() == 0; }));
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(Exports().isEmpty()) << Exports().join(u' ').toStdString();
        EXPECT_TRUE(Parts().isEmpty()) << Parts().join(u' ').toStdString();
        EXPECT_TRUE(commands->opened.isEmpty());
        // A killed helper is an error with only the general line; a cancel is the user's own
        // choice and raises no box.
        if (c.killed) {
            EXPECT_EQ(commands->errors, (QList<std::pair<QString, QString>>{
                                            {QStringLiteral("Экспорт в PDF"),
                                             QStringLiteral("Не удалось экспортировать документ в PDF.")}}));
        } else {
            EXPECT_TRUE(commands->errors.isEmpty());
        }
    }

    // The next export goes through.
    delete view->findChild<PrintFlow*>();
    app->Context().pdfHelper = realHelper;
    app->Commands().Export(view, ExportFormat::Pdf);
    PrintFlow* flow = view->findChild<PrintFlow*>();
    ASSERT_TRUE(HeldInTypesetting(flow));
    Settle(flow, QStringLiteral("finish"));
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 1; }));
    Unsettle();
    EXPECT_EQ(Exports(), QStringList{QFileInfo(commands->opened[0]).fileName()});
}

TEST_F(HeldTypesettingTest, TypesettingThatFailsOrNeverStartsIsReportedAndNothingIsOutput)
{
    CapturedNotifier notes;
    DocumentView* view = OpenLongAnswer();
    ASSERT_NE(view, nullptr);
    const QString screen = view->ShownPage();
    // The flow is fetched once and kept; the same object runs all three cases.
    PrintFlow* flow = commands->PrintFlowOf(view);
    const struct {
        const char* what;
        bool pdf;
        bool mathJaxMissing;
    } cases[] = {
        {"typesetting fails, PDF", true, false},
        {"typesetting fails, print", false, false},
        {"MathJax does not load, PDF", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notes.clear();
        const QString math = assets + QStringLiteral("/math/es5/tex-chtml.js");
        if (c.mathJaxMissing) {
            // With tex-chtml.js renamed away the layout never gets MathJax, so typesetting never
            // starts and there is no held state to wait for.
            ASSERT_TRUE(QFile::rename(math, math + QStringLiteral(".away")));
        }
        if (c.pdf)
            app->Commands().Export(view, ExportFormat::Pdf);
        else
            app->Commands().Print(view);
        if (!c.mathJaxMissing) {
            ASSERT_TRUE(HeldInTypesetting(flow));
            // The held startup is rejected, as when MathJax itself fails.
            Settle(flow, QStringLiteral("fail"));
        }
        ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }));
        // The settle file is removed and the script restored before the checks, so a failed
        // expectation does not leave the next case settled or without MathJax.
        Unsettle();
        if (c.mathJaxMissing) {
            ASSERT_TRUE(QFile::rename(math + QStringLiteral(".away"), math));
        }
        const QString failure = c.pdf ? QStringLiteral("Не удалось экспортировать документ в PDF.")
                                      : QStringLiteral("Не удалось напечатать документ.");
        // Both a failed typeset and a MathJax that never loaded give the same cause line after the
        // general failure.
        const QString text = failure + QStringLiteral("\nФормулы документа не удалось набрать.");
        if (c.pdf) {
            EXPECT_TRUE(notes.messages().isEmpty());
            ASSERT_FALSE(commands->errors.isEmpty());
            EXPECT_EQ(commands->errors.takeLast(), std::make_pair(QStringLiteral("Экспорт в PDF"), text));
        } else {
            EXPECT_TRUE(notes.messages().isEmpty());
            ASSERT_FALSE(commands->errors.isEmpty());
            EXPECT_EQ(commands->errors.takeLast(), std::make_pair(QStringLiteral("Печать"), text));
        }
        EXPECT_EQ(commands->dialogs, 0);
        EXPECT_TRUE(commands->opened.isEmpty());
        EXPECT_TRUE(Exports().isEmpty());
        EXPECT_TRUE(Parts().isEmpty());
        EXPECT_EQ(view->ShownPage(), screen);
    }
}

TEST_F(PrintExportTest, SaveImageUnderAReturnedAndADataPictureAsksForTheFileAndWritesItOrSaysWhyNot)
{
    CapturedNotifier notes;
    // A 4 by 3 red PNG is made in memory. The same bytes are stored as a returned file and as a
    // data URL, so both saves can be compared byte for byte.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    ASSERT_TRUE(QDir().mkpath(app->Context().FilesFolder()));
    QFile stored(app->Context().FilesFolder() + QStringLiteral("/returned.png"));
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly) && stored.write(png) == png.size());
    stored.close();
    const QString dataSrc = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    // The attached picture's button takes its data URL from data-src and calls the page's
    // downloadImg on click.
    const QString dataImage = QStringLiteral("<div class=\"img-container\" id=\"attached\"><img src=\"") + dataSrc
                              + QStringLiteral("\"><button class=\"win-icon\" data-src=\"") + dataSrc
                              + QStringLiteral("\" onclick=\"downloadImg(this)\">S</button></div>");
    app->Context().pages.runQuery = [&](AppContext&, QueryRun&) {
        // A returned picture whose file exists, one whose file is missing and marked "missing"
        // through its class, and one data picture.
        return QString::fromStdString(ReturnedImageBlockHtml("returned.png"))
               + QString::fromStdString(ReturnedImageBlockHtml("missing.png"))
                     .replace(QStringLiteral("img-container"), QStringLiteral("img-container missing"))
               + dataImage + QStringLiteral("<p>screen page</p>");
    };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }));

    // Waits until the page holds all five picture buttons, so the clicks below do not race the
    // page's script.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('.img-container button').length"))
                   .toInt()
               == 5;
    }));
    const struct {
        const char* button;
        const char* saved;
    } cases[] = {
        {".img-container:not(.missing) button[onclick='downloadImg(this)']", "returned.png"},
        {"#attached button", "attached.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // saveAs is the answer the fake save dialog returns; saveDialogNames records the name it
        // was offered.
        commands->saveAs = root.filePath(QString::fromLatin1(c.saved));
        const qsizetype asked = commands->saveDialogNames.size();
        ASSERT_TRUE(ClickElement(view->Web(), QString::fromLatin1(c.button)));
        ASSERT_TRUE(WaitFor([&] { return commands->saveDialogNames.size() == asked + 1; }));
        // Both kinds of picture are offered under the name "image".
        EXPECT_EQ(commands->saveDialogNames.last(), QStringLiteral("image"));
        QFile saved(commands->saveAs);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), png);
    }
    EXPECT_TRUE(notes.messages().isEmpty());

    // A picture whose file is gone: no dialog, the user is told why.
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral(".missing button[onclick='downloadImg(this)']")));
    ASSERT_TRUE(WaitFor([&] { return !notes.messages().isEmpty(); }));
    EXPECT_EQ(notes.messages(), QStringList{ImageNotSavableMessage()});
    // Still two dialogs: the picture with no file raised a note and no dialog.
    EXPECT_EQ(commands->saveDialogNames.size(), 2);
}

TEST_F(PrintExportTest, CancelWhileALongPdfIsMadeInPartsLeavesNoPartBehind)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    app->Context().pages.runQuery = [](AppContext& ctx, QueryRun& run) {
        std::string answer;
        // Nine hundred sections make a layout long enough to be made in several parts, so some are
        // on disk while others are still being made.
        for (int i = 0; i < 900; ++i)
            answer += "## Раздел " + std::to_string(i) + "\n\nАбзац с формулой $x_{" + std::to_string(i)
                      + "}^2$.\n\n$$\\sum_{k=1}^{" + std::to_string(i) + "} \\frac{k}{2}$$\n\n";
        CMyMarkdown markdown(ctx.languageNames);
        return QString::fromStdString(markdown.Render(answer))
               + (run.mode == 0 ? QStringLiteral("<p>screen page</p>") : QString());
    };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }));

    app->Commands().Export(view, ExportFormat::Pdf);
    PrintFlow* flow = view->findChild<PrintFlow*>();
    ASSERT_NE(flow, nullptr);
    const QDir temp(app->Context().folders.TempPath);
    // Parts are written into the temporary folder as files named "<pdf>.pdf.part.<n>".
    const auto parts = [&] { return temp.entryList({QStringLiteral("*.pdf.part.*")}, QDir::Files); };
    // A part is printed while others are still being made.
    ASSERT_TRUE(WaitFor([&] { return !parts().isEmpty(); }, 120000));
    ASSERT_EQ(flow->Running(), PrintFlow::Job::Pdf);
    const qint64 helper = flow->Helper()->processId();
    // Cancel is called directly, and the flow must already be idle when it returns, without
    // waiting on the helper.
    flow->Cancel();
    EXPECT_EQ(flow->Running(), PrintFlow::Job::None);
    // Once the killed helper is gone, whatever it wrote and the layout itself must be removed,
    // leaving the temporary folder empty.
    ASSERT_TRUE(WaitFor([&] { return ProcessGone(helper); }));
    // Whatever the helper wrote until it was killed goes with it.
    EXPECT_TRUE(WaitFor([&] { return temp.entryList(QDir::Files | QDir::Hidden).isEmpty(); }))
        << temp.entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
    EXPECT_TRUE(commands->opened.isEmpty());
}

namespace {

// A fake `lp`, alone in a folder put on the search path: it records its arguments (one a line) and a copy of the
// file it is given, then runs its body (its exit code is the body's).
class FakeLp {
public:
    // Writes the fake lp script into its own bin folder. The script appends each argument as a
    // line to "args", copies the last argument to job.pdf, then runs the body, whose last
    // command's status is the script's exit code.
    FakeLp(const QString& folder, const char* body)
        : folder_(folder)
    {
        QDir().mkpath(folder_ + QStringLiteral("/bin"));
        QFile script(folder_ + QStringLiteral("/bin/lp"));
        const QString text
            = QStringLiteral("#!/bin/sh\nrec='%1'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$rec/args\"; "
                             "last=\"$a\"; done\n/bin/cp \"$last\" \"$rec/job.pdf\"\n%2\n")
                  .arg(folder_, QString::fromUtf8(body));
        // Ok turns false if the script could not be written or made executable; callers assert on
        // it before use.
        ok_ = script.open(QIODevice::WriteOnly) && script.write(text.toUtf8()) > 0;
        script.close();
        ok_ = ok_ && script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool Ok() const { return ok_; }
    QString Bin() const { return folder_ + QStringLiteral("/bin"); }
    // The arguments of its run; empty when it did not run.
    QStringList Args() const
    {
        QFile file(folder_ + QStringLiteral("/args"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList args = QString::fromUtf8(file.readAll()).split(u'\n');
        args.removeLast();
        return args;
    }
    QString Job() const { return folder_ + QStringLiteral("/job.pdf"); }
    // Creates the "go" file that the waiting body polls for, letting a held lp end.
    void Go() const
    {
        QFile go(folder_ + QStringLiteral("/go"));
        go.open(QIODevice::WriteOnly);
    }

private:
    QString folder_;
    bool ok_ = false;
};

// The search path, for the time of a test.
class SearchPath {
public:
    // Replaces PATH for the object's lifetime and restores the saved value in the destructor.
    explicit SearchPath(const QString& path)
        : old_(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~SearchPath() { qputenv("PATH", old_); }

private:
    QByteArray old_;
};

// Accepts the job as a real queue would, printing a request id and exiting 0.
const char* const kLpTakes = "echo 'request id is q-1 (1 file(s))'\nexit 0";
// Prints a refusal on standard error and exits 1; the flow is expected to put that text in its
// error box.
const char* const kLpRefuses = "echo 'lp: The printer or class does not exist.' >&2\nexit 1";
// Waits until "go" appears in the record folder, polling every 50 ms, so the job stays in sending
// until cancelled. $rec is set by the script's first line.
const char* const kLpWaits = "while [ ! -e \"$rec/go\" ]; do /bin/sleep 0.05; done\nexit 0";

} // namespace

TEST_F(PrintExportTest, PaperGoesToTheChosenQueueAsThePdfTheExportMakesAndEveryFailureIsTold)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    CapturedNotifier notes;
    app->Context().pages.runQuery = [](AppContext& ctx, QueryRun& run) {
        CMyMarkdown markdown(ctx.languageNames);
        const std::string html = markdown.Render("Первый абзац ответа.\n\n```cpp\nint main() { return 42; }\n```\n\n"
                                                 "Формула $$\\frac{a}{b}$$\n\n| Колонка | Значение |\n|---|---|\n"
                                                 "| ячейка | 7 |\n\n- пункт списка\n\n> цитата в конце\n");
        return QString::fromStdString(html) + (run.mode == 0 ? QStringLiteral("<p>screen page</p>") : QString());
    };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }));
    const QString screen = view->ShownPage();
    PrintFlow* flow = commands->PrintFlowOf(view);
    const QDir temp(app->Context().folders.TempPath);
    const auto leftInTemp = [&] { return temp.entryList(QDir::Files | QDir::Hidden); };

    // A queue named like options: it stays the value of -d.
    const QString queue = QStringLiteral("-o sides=x -n 99");
    const struct {
        const char* what;
        const char* lp; // null: no lp on the search path
        bool cancelWhileSending;
        QString told; // empty: nothing
    } cases[] = {
        {"the queue takes the job", kLpTakes, false, {}},
        {"the queue refuses it", kLpRefuses, false,
         QStringLiteral("Не удалось напечатать документ.\nОчередь печати не приняла задание.\n"
                        "lp: The printer or class does not exist.")},
        {"no lp, though the dialog listed the queue", nullptr, false,
         QStringLiteral("Не удалось напечатать документ.\nНе найдена программа печати «lp», которая передаёт задания "
                        "в очередь (в Debian она входит в пакет cups-client).")},
        {"cancelled while it is sent", kLpWaits, true, {}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notes.clear();
        // Each case gets a fresh record folder, so args and job.pdf come from this case alone. The
        // no-lp case still makes a script, but the search path set below never reaches it.
        const FakeLp lp(root.filePath(QStringLiteral("lp%1").arg(++round)), c.lp ? c.lp : "exit 0");
        ASSERT_TRUE(lp.Ok());
        std::unique_ptr<SearchPath> path;
        // The print road reaches the search path only at the queue; the helper before it is the program's own.
        commands->onPrintDialog
            = [&] { path = std::make_unique<SearchPath>(c.lp ? lp.Bin() : root.filePath(QStringLiteral("nothing"))); };
        commands->paperQueue = queue;
        app->Commands().Print(view);
        if (c.cancelWhileSending) {
            // Waits until the box says the job is being sent and lp has recorded its arguments, so
            // the sender process is really running before the cancel.
            ASSERT_TRUE(WaitFor([&] {
                return flow->Progress() && flow->Progress()->isVisible()
                       && flow->Progress()->labelText() == QStringLiteral("Отправка в очередь печати…")
                       && !lp.Args().isEmpty();
            }));
            ASSERT_NE(flow->Sender(), nullptr);
            const qint64 sender = flow->Sender()->processId();
            QPushButton* cancel = flow->Progress()->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), QStringLiteral("Отмена"));
            QTest::mouseClick(cancel, Qt::LeftButton);
            EXPECT_TRUE(WaitFor([&] { return ProcessGone(sender); }));
        }
        ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }, 120000));
        // Restores PATH before the checks, so later programs such as pdftotext are found as usual.
        path.reset();
        EXPECT_TRUE(notes.messages().isEmpty());
        using Told = QList<std::pair<QString, QString>>;
        // Takes the errors and empties the list in one step, so the next case starts with none.
        const Told told = std::exchange(commands->errors, {});
        const Told expected = c.told.isEmpty() ? Told() : Told{{QStringLiteral("Печать"), c.told}};
        EXPECT_EQ(told, expected);
        EXPECT_TRUE(commands->opened.isEmpty());
        EXPECT_EQ(view->ShownPage(), screen);
        // Nothing of the job is left: neither the layout nor its PDF.
        EXPECT_TRUE(WaitFor([&] { return leftInTemp().isEmpty(); })) << leftInTemp().join(u' ').toStdString();
        if (!c.lp) {
            EXPECT_TRUE(lp.Args().isEmpty());
            continue;
        }
        const QStringList args = lp.Args();
        // The dialog's printer prints one side, as it says.
        ASSERT_EQ(args.size(), 9) << args.join(u'|').toStdString();
        EXPECT_EQ(args.mid(0, 8),
                  (QStringList{QStringLiteral("-d"), queue, QStringLiteral("-t"), doc->Title(), QStringLiteral("-n"),
                               QStringLiteral("1"), QStringLiteral("-o"), QStringLiteral("sides=one-sided")}));
        EXPECT_TRUE(QFileInfo(args[8]).isAbsolute());
        if (c.cancelWhileSending)
            continue; // killed while it may still be copying the file
        // The job is the vector PDF of the layout: every block's text, in order, typeset, with no control's icon.
        const QString text = PdfText(lp.Job());
        qsizetype at = 0;
        // Each block is looked for after the previous one. A block not found gives -1, which fails
        // the check, and max keeps the search position from moving back.
        for (const QString& block :
             {QStringLiteral("Первый абзац ответа."), QStringLiteral("int main() { return 42; }"),
              QStringLiteral("Колонка Значение"), QStringLiteral("ячейка 7"), QStringLiteral("пункт списка"),
              QStringLiteral("цитата в конце")}) {
            const qsizetype found = text.indexOf(block, at);
            EXPECT_GE(found, at) << block.toStdString() << " in " << text.toStdString();
            at = std::max(at, found);
        }
        EXPECT_FALSE(text.contains(QStringLiteral("\\frac"))) << text.toStdString();
        // None of the three listed code points may appear: the layout's control icons must not
        // reach paper.
        for (const char16_t icon : {u'\u29C9', u'\uE8A3', u'\uE896'})
            EXPECT_FALSE(text.contains(QChar(icon))) << text.toStdString();
        // A job under 2 MiB (2097152 bytes) is the vector PDF; sheets drawn as images would be far
        // larger.
        EXPECT_LT(QFileInfo(lp.Job()).size(), 2 * 1024 * 1024);
    }
    commands->paperQueue.clear();
    commands->onPrintDialog = nullptr;
}

TEST_F(HeldTypesettingTest, CancelWhileFormulasAreTypesetEndsTheJobAndTheNextPrintWorks)
{
    CapturedNotifier notes;
    DocumentView* view = OpenLongAnswer();
    ASSERT_NE(view, nullptr);
    const QString screen = view->ShownPage();
    const FakeLp lp(root.filePath(QStringLiteral("lp")), kLpTakes);
    ASSERT_TRUE(lp.Ok());
    std::unique_ptr<SearchPath> path;
    commands->onPrintDialog = [&] { path = std::make_unique<SearchPath>(lp.Bin()); };
    commands->paperQueue = QStringLiteral("office");

    app->Commands().Print(view);
    PrintFlow* flow = view->findChild<PrintFlow*>();
    ASSERT_NE(flow, nullptr);
    ASSERT_TRUE(HeldInTypesetting(flow));
    QPushButton* cancel = nullptr;
    for (QPushButton* button : flow->Progress()->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Отмена"))
            cancel = button;
    }
    ASSERT_NE(cancel, nullptr);
    const QString layoutFile = flow->LayoutFile();
    // Enter, meant for another window, is no cancel: the box's key handling is done when keyClick returns.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(flow->Progress(), key);
        EXPECT_EQ(flow->Running(), PrintFlow::Job::Print);
        QTest::keyClick(cancel, key);
        EXPECT_EQ(flow->Running(), PrintFlow::Job::Print);
    }
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }));
    // The ended job leaves no helper and no progress box behind.
    EXPECT_EQ(flow->Helper(), nullptr);
    EXPECT_EQ(flow->Progress(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return app->Workers().Running() == 0; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(commands->dialogs, 0);
    EXPECT_TRUE(notes.messages().isEmpty());
    // No dialog, no note, no printed file, and the layout file is removed as well.
    EXPECT_FALSE(QFileInfo::exists(commands->printFile));
    EXPECT_FALSE(QFileInfo::exists(layoutFile));
    EXPECT_TRUE(Parts().isEmpty()) << Parts().join(u' ').toStdString();
    EXPECT_EQ(view->ShownPage(), screen);

    // The cancel came before the dialog, so lp never ran and recorded nothing.
    EXPECT_TRUE(lp.Args().isEmpty()); // nothing went to the queue

    // The next print goes through, to the queue.
    app->Commands().Print(view);
    // The same flow runs the next job, and it is held again because the settle file was never
    // written for the cancelled one.
    ASSERT_TRUE(HeldInTypesetting(flow));
    Settle(flow, QStringLiteral("finish"));
    ASSERT_TRUE(WaitFor([&] { return commands->dialogs == 1 && flow->Running() == PrintFlow::Job::None; }));
    Unsettle();
    EXPECT_TRUE(notes.messages().isEmpty());
    ASSERT_FALSE(lp.Args().isEmpty());
    path.reset();
    // The queue received the typeset PDF: the held script's word stands where the formulas were.
    EXPECT_TRUE(PdfText(lp.Job()).contains(QStringLiteral("НАБРАНО"))) << PdfText(lp.Job()).toStdString();
    EXPECT_TRUE(Parts().isEmpty()) << Parts().join(u' ').toStdString();
    commands->paperQueue.clear();
    commands->onPrintDialog = nullptr;
}

namespace {

// The top of the first word on the first sheet of a PDF, in points from the sheet's top; -1 when none is read.
double FirstWordTop(const QString& pdf)
{
    // pdftotext -bbox limited to page 1 writes each word with its box. The first word's yMin is
    // its top in points from the top of the sheet.
    const QString boxes = Tool("pdftotext", {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                             QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    const QRegularExpressionMatch word
        = QRegularExpression(QStringLiteral("<word xMin=\"[0-9.]+\" yMin=\"([0-9.]+)\"")).match(boxes);
    return word.hasMatch() ? word.captured(1).toDouble() : -1;
}

} // namespace

// What the print dialog chose reaches the queue: the sheets' size, orientation and margins in the PDF it is sent
// (made again for them), the order as the queue's option; a dialog left as it came keeps the first PDF.
TEST_F(PrintExportTest, ThePrintDialogsOrientationMarginsAndOrderReachTheQueue)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    app->Context().pages.runQuery = [](AppContext& ctx, QueryRun& run) {
        CMyMarkdown markdown(ctx.languageNames);
        const std::string html = markdown.Render("Первый абзац ответа.\n\nФормула $$\\frac{a}{b}$$\n\nКонец ответа.\n");
        return QString::fromStdString(html) + (run.mode == 0 ? QStringLiteral("<p>screen page</p>") : QString());
    };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }));
    PrintFlow* flow = commands->PrintFlowOf(view);
    // About 2.835 points to a millimetre, so a 40 mm top margin puts the first word at least about
    // 113.4 points down.
    constexpr double kPointsPerMm = 72 / 25.4;
    const struct {
        const char* what;
        bool change;
        // A4 is about 595 by 842 points. The pattern allows one point either way on each side, and
        // the landscape case swaps width and height.
        QString size; // pdfinfo's "Page size"
    } cases[] = {
        {"the dialog as it came", false, QStringLiteral("59[45]\\.\\d+ x 84[12]\\.\\d+")},
        {"landscape, a 40 mm top margin, the last sheet first", true, QStringLiteral("84[12]\\.\\d+ x 59[45]\\.\\d+")},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeLp lp(root.filePath(QStringLiteral("lp%1").arg(++round)), kLpTakes);
        ASSERT_TRUE(lp.Ok());
        std::unique_ptr<SearchPath> path;
        // Runs while the dialog is up. It points PATH at this case's lp and, in the changed case,
        // sets landscape A4 with a 40 mm top margin and the last sheet first.
        commands->onPrintDialog = [&] {
            path = std::make_unique<SearchPath>(lp.Bin());
            QPrinter* printer = flow->Printer();
            // The order is set every time, so a case does not depend on what an earlier job left
            // on the flow's printer.
            printer->setPageOrder(QPrinter::FirstPageFirst);
            if (c.change) {
                printer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                                   QMarginsF(10, 40, 10, 10), QPageLayout::Millimeter));
                printer->setPageOrder(QPrinter::LastPageFirst);
            }
        };
        commands->paperQueue = QStringLiteral("office");
        app->Commands().Print(view);
        ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }, 120000));
        path.reset();
        const QStringList args = lp.Args();
        ASSERT_FALSE(args.isEmpty());
        // Reverse order reaches the queue as lp's outputorder option, and only when it was chosen.
        EXPECT_EQ(args.contains(QStringLiteral("outputorder=reverse")), c.change) << args.join(u'|').toStdString();
        const QString info = Tool("pdfinfo", {lp.Job()});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+") + c.size))) << info.toStdString();
        EXPECT_TRUE(PdfText(lp.Job()).contains(QStringLiteral("Конец ответа")));
        // With the 40 mm margin the first word sits lower than 40 mm; with the dialog's own
        // margins it sits higher. In both cases it is below the sheet's top edge.
        const double top = FirstWordTop(lp.Job());
        if (c.change)
            EXPECT_GT(top, 40 * kPointsPerMm);
        else
            EXPECT_LT(top, 40 * kPointsPerMm);
        EXPECT_GT(top, 0);
        EXPECT_TRUE(commands->errors.isEmpty());
    }
    commands->paperQueue.clear();

    // Into a file the whole document goes, in order: a choice only a queue honours is said, never dropped silently.
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "the last sheet first, into a file" : "into a file");
        commands->warnings.clear();
        QFile::remove(commands->printFile);
        commands->onPrintDialog
            = [&] { flow->Printer()->setPageOrder(reverse ? QPrinter::LastPageFirst : QPrinter::FirstPageFirst); };
        app->Commands().Print(view);
        ASSERT_TRUE(WaitFor([&] { return flow->Running() == PrintFlow::Job::None; }, 120000));
        EXPECT_TRUE(PdfText(commands->printFile).contains(QStringLiteral("Конец ответа")));
        // A warning only when reverse order was chosen; the plain case raises none.
        EXPECT_EQ(commands->warnings.size(), reverse ? 1 : 0);
        if (reverse && !commands->warnings.isEmpty())
            EXPECT_TRUE(commands->warnings[0].second.contains(QStringLiteral("обратный порядок")));
    }
    commands->onPrintDialog = nullptr;
}
