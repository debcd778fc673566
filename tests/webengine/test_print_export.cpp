// PDF export and printing of document windows in the web engine: the plain layout goes to the file or the
// printer once its formulas are typeset, and the page that was on screen comes back.
#include "app/app_commands.h"
#include "app/application.h"
#include "app/catalogue_window.h"
#include "app/document_view.h"
#include "app/frame_commands.h"
#include "app/left_tree_ctrl.h"
#include "app/page_sources.h"
#include "app/print_flow.h"
#include "core/settings_positions.h"
#include "platform/web_host.h"
#include "render/markdown.h"
#include "service/service_session.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "support/fake_service.h"
#include "support/printing_commands.h"
#include "support/temporary_app.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#ifndef QUILLORA_TEST_WEB_ASSETS
#define QUILLORA_TEST_WEB_ASSETS ""
#endif

namespace {

using PrintCommands = PrintingCommands;

QString Tool(const char* name, const QStringList& args)
{
    QProcess process;
    process.start(QString::fromLatin1(name), args);
    if (!process.waitForFinished(60000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

class PrintExportTest : public TemporaryAppTest {
protected:
    PrintExportTest()
        : TemporaryAppTest(QStringLiteral(QUILLORA_TEST_WEB_ASSETS))
    {
    }

    void SetUp() override
    {
        AppOptions options = Options();
        options.makeCommands = [this](CVantorelApp& app) {
            auto made = std::make_unique<PrintCommands>(app);
            commands = made.get();
            return made;
        };
        ASSERT_NO_FATAL_FAILURE(Start(options));
        commands->printFile = root.filePath(QStringLiteral("printed.pdf"));
    }

    bool HaveAssets() const
    {
        return QFileInfo(app->Context().folders.AssetsPath + QStringLiteral("/math/es5/tex-chtml.js")).isFile();
    }

    // A stored answer with a formula and a code block.
    DocumentView* OpenStoredAnswer()
    {
        app->Context().pages.runQuery = [this](AppContext& ctx, QueryRun& run) {
            ++queryRuns;
            CMyMarkdown markdown(ctx.languageNames);
            const std::string html = markdown.Render(
                "Формула $$\\frac{a}{b} + \\sqrt{x}$$ и код:\n\n```cpp\nint main() { return 42; }\n```\n");
            return QString::fromStdString(html) + (run.mode == 0 ? QStringLiteral("<p>screen page</p>") : QString());
        };
        CVantorelDoc* doc = app->OpenQueryDocument(7);
        if (!doc)
            return nullptr;
        DocumentView* view = app->ViewOf(doc);
        if (!WaitFor([&] { return view->ShownPage().contains(QStringLiteral("screen page")); }))
            return nullptr;
        return view;
    }

    PrintCommands* commands = nullptr;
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
    EXPECT_EQ(app->Context().Settings()->Int(pos::kExportFormat), 0);
    EXPECT_FALSE(view->ShownPage().contains(QStringLiteral("screen page"))); // the print layout is shown
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage() == screen; }));

    const QString pdf = commands->opened.constFirst();
    EXPECT_TRUE(QFileInfo(pdf).fileName().startsWith(QStringLiteral("export_")));
    EXPECT_EQ(QFileInfo(pdf).absolutePath() + u'/', app->Context().folders.TempPath);
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5).startsWith("%PDF"));
    const QString info = Tool("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    const QString text = Tool("pdftotext", {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Формула"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("42"))) << text.toStdString();
    // Typeset, not the TeX source.
    EXPECT_FALSE(text.contains(QStringLiteral("\\frac"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("$$"))) << text.toStdString();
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
    EXPECT_EQ(commands->dialogs, 1);
    EXPECT_EQ(view->ShownPage(), screen);
    EXPECT_TRUE(commands->opened.isEmpty());
    EXPECT_EQ(flow->Printer()->pageLayout().pageSize().id(), QPageSize::A4);
    QFile printed(commands->printFile);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_TRUE(printed.read(5).startsWith("%PDF"));
    printed.close();
    // The engine hands the printer page images: the pages are there, on A4.
    const QString info = Tool("pdfinfo", {commands->printFile});
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+[1-9]")))) << info.toStdString();

    // Cancel: nothing printed, the page is back at once.
    QFile::remove(commands->printFile);
    commands->acceptPrint = false;
    app->Commands().Print(view);
    ASSERT_TRUE(WaitFor([&] { return commands->dialogs == 2; }));
    EXPECT_EQ(flow->Running(), PrintFlow::Job::None);
    EXPECT_EQ(view->ShownPage(), screen);
    EXPECT_FALSE(QFileInfo::exists(commands->printFile));

    // The page's own window.print() prints nothing: printing starts only from the user.
    commands->acceptPrint = true;
    view->WebPage()->runJavaScript(QStringLiteral("window.print();"));
    QTest::qWait(1000);
    EXPECT_EQ(commands->dialogs, 2);
    EXPECT_EQ(flow->Running(), PrintFlow::Job::None);
    EXPECT_FALSE(QFileInfo::exists(commands->printFile));
    EXPECT_EQ(view->ShownPage(), screen);
}

TEST_F(PrintExportTest, AnUnsentQueryIsNotSentAgainByExportOrPrint)
{
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json(R"({"status":"success","text":"ok"})"));
    app->Context().pages.runQuery = [this](AppContext& ctx, QueryRun& run) {
        ++queryRuns;
        ctx.session->PostRouter(Utf16ToUtf8(run.request.text));
        return QStringLiteral("<p>answer</p>");
    };
    QueryRequest request;
    request.text = QStringLiteral("{\"q\":1}");
    CVantorelDoc* doc = app->OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("answer")); }));
    ASSERT_EQ(doc->Id(), 0); // nothing was stored
    const std::size_t sent = fake.RequestsTo("/api/v1/router").size();
    ASSERT_EQ(sent, 1u);

    app->Commands().Export(view, ExportFormat::Pdf);
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 1; }));
    app->Commands().Print(view);
    ASSERT_TRUE(WaitFor([&] {
        return commands->dialogs == 1 && view->ShownPage().contains(QStringLiteral("answer"))
               && view->findChild<PrintFlow*>()->Running() == PrintFlow::Job::None;
    }));
    QTest::qWait(300);
    EXPECT_EQ(fake.RequestsTo("/api/v1/router").size(), sent);
    EXPECT_EQ(queryRuns.load(), 1);
}

TEST_F(PrintExportTest, TheCatalogueTreeExportsAndPrintsItsSelectedQueryAndTheFrameGivesNoPdf)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    // Which stored query each print or export layout was built for.
    std::mutex mutex;
    std::vector<std::int64_t> paperRuns;
    app->Context().pages.runQuery = [&](AppContext&, QueryRun& run) {
        if (run.mode == 1) {
            std::lock_guard lock(mutex);
            paperRuns.push_back(run.rowId);
        }
        return QStringLiteral("<p>stored query %1 %2</p>").arg(run.rowId).arg(run.mode == 0 ? "screen" : "paper");
    };
    TreeChats chats;
    const std::int32_t chat = chats.AddChat(1, QStringLiteral("Двигатели"), {}, {});
    const std::int32_t model = chats.AddModelNode(chat, QStringLiteral("maker/alpha"), 1, {}, {});
    const std::int32_t first = chats.AddQueryNode(model, QStringLiteral("Первый"), 7, {}, {});
    const std::int32_t second = chats.AddQueryNode(model, QStringLiteral("Второй"), 8, {}, {});
    ASSERT_TRUE(chats.Save(app->Context().ChatsFile()));

    app->OpenCatalogue();
    auto* window = app->MainWindow()->findChild<CChildFrameTreeQuery*>();
    ASSERT_NE(window, nullptr);
    CLeftView* tree = window->LeftView();
    DocumentView* pane = window->PageView();
    ASSERT_NE(pane->Document(), nullptr);
    const auto paperRunsSoFar = [&] {
        std::lock_guard lock(mutex);
        return paperRuns;
    };

    // The tree's PDF export: the selected query in the query layout, then its screen page again.
    tree->Tree()->SelectNode(first);
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("stored query 7 screen")); }));
    const QString screen = pane->ShownPage();
    tree->OnExport(ID_EXPORT_PDF);
    EXPECT_EQ(CatalogueQueryId(), 7);
    EXPECT_EQ(app->Context().Settings()->Int(pos::kExportFormat), 0);
    ASSERT_TRUE(WaitFor([&] { return commands->opened.size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage() == screen; }));
    const QString text = Tool("pdftotext", {QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                                            commands->opened.constFirst(), QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("stored query 7 paper"))) << text.toStdString();
    EXPECT_EQ(paperRunsSoFar(), std::vector<std::int64_t>{7});

    // The tree's print takes the query selected now.
    tree->Tree()->SelectNode(second);
    ASSERT_TRUE(WaitFor([&] { return pane->ShownPage().contains(QStringLiteral("stored query 8 screen")); }));
    tree->OnPrint();
    EXPECT_EQ(CatalogueQueryId(), 8);
    ASSERT_TRUE(WaitFor(
        [&] { return commands->dialogs == 1 && pane->findChild<PrintFlow*>()->Running() == PrintFlow::Job::None; }));
    EXPECT_EQ(paperRunsSoFar(), (std::vector<std::int64_t>{7, 8}));
    EXPECT_TRUE(pane->ShownPage().contains(QStringLiteral("stored query 8 screen")));

    // The frame's print of the pane prints the query the tree last handed over.
    app->Commands().Print(pane);
    ASSERT_TRUE(WaitFor(
        [&] { return commands->dialogs == 2 && pane->findChild<PrintFlow*>()->Running() == PrintFlow::Job::None; }));
    EXPECT_EQ(paperRunsSoFar(), (std::vector<std::int64_t>{7, 8, 8}));

    // The frame's PDF export of the pane gives nothing; its Word export is the catalogue's own empty layout.
    app->Commands().Export(pane, ExportFormat::Pdf);
    QTest::qWait(300);
    EXPECT_EQ(pane->findChild<PrintFlow*>()->Running(), PrintFlow::Job::None);
    EXPECT_EQ(commands->opened.size(), 1);
    EXPECT_EQ(CatalogueQueryId(), 8);
    app->Commands().Export(pane, ExportFormat::Word);
    ASSERT_EQ(commands->opened.size(), 2);
    EXPECT_EQ(CatalogueQueryId(), pane->Document()->Id());
    QFile empty(commands->opened.at(1));
    ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(empty.readAll()).contains(QStringLiteral("stored query")));
    EXPECT_EQ(paperRunsSoFar(), (std::vector<std::int64_t>{7, 8, 8}));

    // The tree's Word export writes the selected query.
    tree->Tree()->SelectNode(first);
    tree->OnExport(ID_EXPORT_WORD);
    ASSERT_EQ(commands->opened.size(), 3);
    EXPECT_TRUE(commands->opened.at(2).endsWith(QStringLiteral(".doc")));
    QFile word(commands->opened.at(2));
    ASSERT_TRUE(word.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(word.readAll()).contains(QStringLiteral("stored query 7 paper")));
    EXPECT_EQ(CatalogueQueryId(), 7);
}
