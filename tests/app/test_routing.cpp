/*
 * Checks how the app routes documents to windows: the journal, examples and catalogue come forward
 * when opened again, while each new query opens its own window and a stored query is found by its
 * row or answer id. Most tests replace a page source in Sources() with a lambda that counts
 * builds, records the calling thread or blocks on a promise, so the test decides when a worker
 * ends and then reads what the view and document hold. Pages built on workers reach the view
 * through the event queue, which is why tests wait or flush posted events before checking. Tests
 * whose lambdas capture locals join a.Workers() before returning.
 */
#include "app_fixture.h"
#include "support/recording_commands.h"

#include "app/default_page_sources.h"
#include "app/document_kinds.h"
#include "app/page_workers.h"
#include "app/main_frame.h"
#include "core/database.h"
#include "core/text_utils.h"
#include "service/service_session.h"

#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QThread>

#include <atomic>
#include <future>
#include <stdexcept>

namespace {

// Builds a query for one fixed model; price becomes outputPrice, which later tests see as
// PaidModel 1 at 0.5 and 0 at 0.0, and prename becomes modelPrename, named in the waiting page.
QueryRequest Request(const QString& text, double price = 0.0, const QString& prename = {})
{
    QueryRequest r;
    r.text = text;
    r.model = QStringLiteral("maker/model");
    r.modelName = QStringLiteral("Model");
    r.modelPrename = prename;
    r.outputPrice = price;
    return r;
}

// Returns -1 when the host is not a CMainFrame, so a count comparison fails instead of
// dereferencing null.
int SubWindowCount(CVantorelApp& app)
{
    auto* frame = dynamic_cast<CMainFrame*>(app.Host());
    return frame ? static_cast<int>(frame->ChildWindows().size()) : -1;
}

// Closes the document's sub-window and flushes deferred deletes so objects released with
// deleteLater are gone before the caller checks; a failed ASSERT here leaves only this helper, not
// the test.
void CloseWindowOf(CVantorelApp& app, const CVantorelDoc* doc)
{
    auto* frame = dynamic_cast<CMainFrame*>(app.Host());
    ASSERT_NE(frame, nullptr);
    QMdiSubWindow* sub = frame->SubWindowOf(app.ViewOf(doc));
    ASSERT_NE(sub, nullptr);
    sub->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST_F(AppFixture, SingleDocumentsOpenOnceAndNewQueriesAlwaysOpenAWindow)
{
    CVantorelApp& a = Start();
    // Start() opens the journal, found with -1 as single documents are.
    CVantorelDoc* journal = a.FindDocument(kDocJournal, -1);
    ASSERT_NE(journal, nullptr);
    const QString journalPage = a.ViewOf(journal)->ShownPage();

    CVantorelDoc* examples = a.OpenDocument(kDocExamples, -1, nullptr);
    ASSERT_NE(examples, nullptr);
    EXPECT_EQ(a.OpenDocument(kDocExamples, -1, nullptr), examples);
    // Opening the journal again brings it forward, page untouched.
    EXPECT_EQ(a.OpenDocument(kDocJournal, -1, nullptr), journal);
    EXPECT_EQ(a.ViewOf(journal)->ShownPage(), journalPage);

    // The page shows the row the worker was given, so the stored document can be told apart from
    // the new ones.
    Sources().runQuery = [](AppContext&, QueryRun& run) {
        return run.rowId > 0 ? QStringLiteral("<p>stored %1</p>").arg(run.rowId) : QStringLiteral("<p>sent</p>");
    };
    const QueryRequest request = Request(QStringLiteral("Вопрос"));
    CVantorelDoc* q1 = a.OpenDocument(kDocQuery, 0, &request);
    // The same request opened twice gives two documents: new queries with id 0 are never matched
    // to an open window.
    CVantorelDoc* q2 = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_TRUE(q1 && q2);
    EXPECT_NE(q1, q2);

    CVantorelDoc* stored = a.OpenQueryDocument(7);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Title(), QStringLiteral("Запрос #7"));
    EXPECT_TRUE(WaitFor([&] { return stored->Html().contains(QStringLiteral("stored 7")); }));
    EXPECT_EQ(a.OpenQueryDocument(7), stored);

    // Five documents: the journal, the examples, two new queries and stored query #7.
    EXPECT_EQ(a.Documents().size(), 5u);
    EXPECT_EQ(SubWindowCount(a), 5);
    a.Workers().JoinAll();
}

TEST_F(AppFixture, ANewJournalCommandMakesAFurtherJournal)
{
    CVantorelApp& a = Start();
    // OnFileNew adds a journal rather than bringing the open one forward.
    ASSERT_NE(a.OnFileNew(), nullptr);
    int journals = 0;
    for (const auto& doc : a.Documents())
        journals += doc->Kind() == kDocJournal ? 1 : 0;
    EXPECT_EQ(journals, 2);
}

TEST_F(AppFixture, RefreshJournalRebuildsTheOpenJournalOnly)
{
    CVantorelApp& a = Start(false);
    // Start(false) opens no journal, so there is nothing to refresh and null comes back.
    EXPECT_EQ(a.RefreshJournal(), nullptr);
    std::atomic<int> builds{0};
    Sources().journalBody
        = [&](AppContext&, bool, const HeldPartSink&) { return QStringLiteral("<p>journal %1</p>").arg(++builds); };
    CVantorelDoc* journal = a.OpenDocument(kDocJournal, -1, nullptr);
    ASSERT_NE(journal, nullptr);
    DocumentView* view = a.ViewOf(journal);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("journal 1")); }));
    // A refresh returns the journal it rebuilt; the new page goes to the view while the document
    // keeps its first page.
    EXPECT_EQ(a.RefreshJournal(), journal);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("journal 2")); }));
    // The document keeps the page it was opened with.
    EXPECT_TRUE(journal->Html().contains(QStringLiteral("journal 1")));
    a.Workers().JoinAll();
}

// The examples page grows with the cards: it is built on a worker, and a card saved in the editor rebuilds it there.
TEST_F(AppFixture, TheExamplesPageIsBuiltOnAWorker)
{
    CVantorelApp& a = Start(false);
    std::atomic<int> builds{0};
    std::atomic<bool> onUiThread{false};
    QThread* ui = QThread::currentThread();
    Sources().examplesPage = [&](AppContext&) {
        // Recorded rather than asserted, since this runs on the worker; it is read after JoinAll.
        if (QThread::currentThread() == ui)
            onUiThread = true;
        return QStringLiteral("<p>examples %1</p>").arg(++builds);
    };
    CVantorelDoc* examples = a.OpenDocument(kDocExamples, -1, nullptr);
    ASSERT_NE(examples, nullptr);
    DocumentView* view = a.ViewOf(examples);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("examples 1")); }));
    // A rebuild runs the page source again, giving build 2.
    view->RebuildPage();
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("examples 2")); }));
    a.Workers().JoinAll();
    EXPECT_FALSE(onUiThread.load());
}

// The journal is built on a worker: the window is usable while a long history is read, and when builds
// overlap the page of the latest one stays, whichever finishes last.
TEST_F(AppFixture, TheJournalShowsItsLatestBuildWhenBuildsOverlap)
{
    CVantorelApp& a = Start(false);
    std::atomic<int> builds{0};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // Build 1 comes from opening; build 2 is the first refresh and blocks until released, so build
    // 3 finishes before it.
    Sources().journalBody = [&](AppContext&, bool, const HeldPartSink&) {
        const int n = ++builds;
        if (n == 2)
            released.wait(); // the first refresh reads a long history
        return QStringLiteral("<p>journal %1</p>").arg(n);
    };
    CVantorelDoc* journal = a.OpenDocument(kDocJournal, -1, nullptr);
    ASSERT_NE(journal, nullptr);
    DocumentView* view = a.ViewOf(journal);
    // Right after opening the view is empty, because the page comes from a worker.
    EXPECT_TRUE(view->ShownPage().isEmpty()); // nothing shown until its page is built
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("journal 1")); }));

    a.RefreshJournal();
    // Waiting for build 2 to start makes sure it is blocked before the second refresh begins build
    // 3.
    ASSERT_TRUE(WaitFor([&] { return builds.load() == 2; }));
    a.RefreshJournal();
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("journal 3")); }));
    // Build 2 now ends after build 3; its result is posted, delivered by sendPostedEvents, and
    // must not replace page 3.
    release.set_value();
    a.Workers().JoinAll();
    QCoreApplication::sendPostedEvents(); // the late result's queued call, posted before its worker ended
    EXPECT_TRUE(view->ShownPage().contains(QStringLiteral("journal 3")));
    // Refreshes never touched the document's own page, which is still build 1.
    EXPECT_TRUE(journal->Html().contains(QStringLiteral("journal 1")));
}

TEST_F(AppFixture, AnswerIdsWithoutAStoredQueryAreReported)
{
    CVantorelApp& a = Start();
    a.OpenQueryByAnswerId("gen-missing");
    // The report is checked only after posted events are delivered.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(notes.messages().size(), 1);
    // The missing answer id is quoted in the note.
    EXPECT_EQ(notes.messages().front(),
              QStringLiteral("Документ с идентификатором\n\ngen-missing\n\nбыл удален или перемещен."));

    QueryRecord record;
    record.response_id = "gen-42";
    record.query = "q";
    const std::int64_t row = insertRecord(a.Context().db, record);
    ASSERT_GT(row, 0);
    Sources().runQuery = [](AppContext&, QueryRun& run) { return QStringLiteral("row %1").arg(run.rowId); };
    // A record whose response_id matches opens as a query document keyed by its row; the page
    // shows the worker got that row, and no further note is added.
    a.OpenQueryByAnswerId("gen-42");
    CVantorelDoc* doc = a.FindDocument(kDocQuery, row);
    ASSERT_NE(doc, nullptr);
    // The stored query is rendered by a worker.
    EXPECT_TRUE(WaitFor([&] { return doc->Html() == QStringLiteral("row %1").arg(row); }));
    EXPECT_EQ(notes.messages().size(), 1);
}

TEST_F(AppFixture, OnlyWebLinksLeaveTheProgram)
{
    CVantorelApp& a = Start(false);
    QStringList opened;
    a.openExternalUrl = [&](const QString& url) { opened << url; };
    // Only http and https links reach openExternalUrl; empty, javascript and file links are
    // dropped, and the others keep their order.
    a.OpenUrl("");
    a.OpenUrl("javascript:alert(1)");
    a.OpenUrl("file:///etc/passwd");
    a.OpenUrl("https://example.com/a?b=c");
    a.OpenUrl("http://example.org/");
    EXPECT_EQ(opened,
              (QStringList{QStringLiteral("https://example.com/a?b=c"), QStringLiteral("http://example.org/")}));
}

TEST_F(AppFixture, TheCatalogueLivesApartAndOpensOnce)
{
    ScriptedCommands* commands = nullptr;
    makeCommands = ScriptedCommands::Factory(commands);
    CVantorelApp& a = Start(false);
    int made = 0;
    const int& reloads = commands->catalogueReloads;
    commands->createCatalogue = [&](const DocumentPtr& doc) -> QWidget* {
        ++made;
        EXPECT_EQ(doc->Kind(), kDocCatalogue);
        EXPECT_TRUE(doc->Html().isEmpty());
        return new QWidget;
    };
    // The first call creates the window and returns null; the second finds it open and returns it,
    // without making another.
    EXPECT_EQ(a.OpenCatalogue(), nullptr);
    EXPECT_NE(a.OpenCatalogue(), nullptr); // the open one comes forward
    EXPECT_EQ(made, 1);
    EXPECT_EQ(reloads, 0); // the window fills itself from the file as it is made
    // The catalogue window is not a document in the app's list.
    EXPECT_EQ(a.FindDocument(kDocCatalogue, -1), nullptr);
    const int before = reloads;
    // Opening any new document, here help, makes the trees reload their file.
    a.OpenDocument(kDocHelp, -1, nullptr); // every new document has the trees look at their file again
    EXPECT_GT(reloads, before);
    a.Workers().JoinAll();
}

TEST_F(AppFixture, AQueryWorkerDeliversItsPageAndTheWindowIsFoundByTheNewRow)
{
    CVantorelApp& a = Start();
    std::atomic<int> sends{0};
    // The waiting page is built from queryBlock, so the request text appears before any answer.
    Sources().queryBlock = [](AppContext&, const QueryRequest& r) { return QStringLiteral("<p>Q:") + r.text + "</p>"; };
    Sources().runQuery = [&](AppContext&, QueryRun& run) {
        // A new query reaches the worker with row 0, its text, and paidModel 1 from price 0.5.
        EXPECT_EQ(run.rowId, 0);
        EXPECT_EQ(run.request.text, QStringLiteral("Сколько?"));
        EXPECT_EQ(run.paidModel, 1);
        ++sends;
        // Setting rowId is how the worker hands back the stored row; the document takes it as its
        // id and title.
        run.rowId = 41;
        return QStringLiteral("<p>answer 41</p>");
    };
    std::atomic<int> journalBuilds{0};
    Sources().journalBody = [&](AppContext&, bool, const HeldPartSink&) {
        return QStringLiteral("<p>journal %1</p>").arg(++journalBuilds);
    };

    const QueryRequest request = Request(QStringLiteral("Сколько?"), 0.5);
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->PaidModel(), 1);
    EXPECT_EQ(doc->Title(), QStringLiteral("Новый запрос"));
    DocumentView* view = a.ViewOf(doc);
    // The waiting page shows the request and names the server when the model has no prename.
    EXPECT_TRUE(view->ShownPage().contains(QStringLiteral("Q:Сколько?")));
    EXPECT_TRUE(view->ShownPage().contains(QStringLiteral("Ожидание ответа от сервера...")));

    // After the answer the id 41 renames the window and lets OpenQueryDocument(41) find this same
    // document.
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("answer 41")); }));
    EXPECT_EQ(sends.load(), 1);
    EXPECT_EQ(doc->Id(), 41);
    EXPECT_EQ(doc->Title(), QStringLiteral("Запрос #41"));
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Запрос #41"));
    EXPECT_EQ(a.OpenQueryDocument(41), doc);
    // The journal was redrawn after the answer.
    DocumentView* journal = a.ViewOf(a.FindDocument(kDocJournal, -1));
    EXPECT_TRUE(WaitFor([&] { return journal->ShownPage().contains(QStringLiteral("journal 1")); }));
    // The journal is rebuilt once after the answer, not once per step.
    EXPECT_EQ(journalBuilds.load(), 1);
    a.Workers().JoinAll();
    // Joining all workers still shows one send: nothing resent in the background.
    EXPECT_EQ(sends.load(), 1);
}

TEST_F(AppFixture, AFailedQueryIsTitledWithRowZeroAndNeverResentByARebuild)
{
    CVantorelApp& a = Start(false);
    std::atomic<int> sends{0};
    // rowId is left at 0, as for a query that was not stored.
    Sources().runQuery = [&](AppContext&, QueryRun&) {
        ++sends;
        return QStringLiteral("<p>error block</p>");
    };
    const QueryRequest request = Request(QStringLiteral("Вопрос"), 0.0, QStringLiteral("Maker"));
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    // The result arrives through the event queue, so the view still shows the waiting page.
    EXPECT_TRUE(view->ShownPage().contains(QStringLiteral("Ожидание ответа от Maker...")));
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("error block")); }));
    EXPECT_EQ(doc->Id(), 0);
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Запрос #0"));
    // PaidModel is 0 because the request's price is 0.0.
    EXPECT_EQ(doc->PaidModel(), 0);

    // Export, print and page setup rebuild pages; an unanswered query is not sent again by that.
    ASSERT_EQ(BuildFirstPage(*doc, kDocQuery), 1);
    a.Workers().JoinAll();
    EXPECT_EQ(sends.load(), 1);
    // For kind 9 it returns 0.
    EXPECT_EQ(BuildFirstPage(*doc, 9), 0);
}

TEST_F(AppFixture, ClosingAQueryWindowFirstDropsTheResultWithoutHarm)
{
    CVantorelApp& a = Start(false);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> started{false};
    // The worker blocks on the gate, then reports row 5 and a temp path that does not exist, after
    // its window is gone.
    Sources().runQuery = [&, gate](AppContext&, QueryRun& run) {
        started = true;
        gate.wait();
        run.rowId = 5;
        run.tempFiles << QStringLiteral("/nonexistent/never");
        return QStringLiteral("<p>late answer</p>");
    };
    const QueryRequest request = Request(QStringLiteral("Долгий вопрос"));
    CVantorelDoc* raw = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(raw, nullptr);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    // A weak pointer shows when the document is really destroyed, apart from being dropped from
    // the app's list.
    std::weak_ptr<CVantorelDoc> weak = a.Documents().back();

    CloseWindowOf(a, raw);
    EXPECT_EQ(a.FindDocument(kDocQuery, 0), nullptr);
    EXPECT_TRUE(a.Documents().empty());
    // Closing removed the document from the app, but the running worker still keeps it alive.
    EXPECT_FALSE(weak.expired()); // the worker still holds it

    release.set_value();
    a.Workers().JoinAll();
    QCoreApplication::sendPostedEvents(); // the queued result, if any, finds no view
    // Once the worker ends and its posted result finds no view, the document is freed and row 5
    // opens no window.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(a.FindDocument(kDocQuery, 5), nullptr);
}

TEST_F(AppFixture, ExitWaitsForRunningWorkers)
{
    CVantorelApp& a = Start(false);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    Sources().runQuery = [&, gate](AppContext& ctx, QueryRun&) {
        started = true;
        gate.wait();
        // The stores are still there while the worker runs.
        EXPECT_NE(ctx.Settings(), nullptr);
        finished = true;
        return QStringLiteral("done");
    };
    const QueryRequest request = Request(QStringLiteral("Вопрос"));
    ASSERT_NE(a.OpenDocument(kDocQuery, 0, &request), nullptr);
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    // The release comes from another thread while ExitInstance is blocked, so finished being true
    // afterwards shows exit waited for the worker.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
    });
    a.ExitInstance();
    EXPECT_TRUE(finished.load());
    releaser.join();
    // After exit the worker pool refuses new work.
    EXPECT_FALSE(a.Workers().Start([] {})); // no new work after exit
}

TEST_F(AppFixture, AnExceptionInAWorkerBecomesAnErrorPage)
{
    CVantorelApp& a = Start(false);
    Sources().runQuery = [](AppContext&, QueryRun&) -> QString { throw std::runtime_error("boom <b>"); };
    const QueryRequest request = Request(QStringLiteral("Вопрос"));
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    // The exception text appears in the page HTML-escaped.
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("boom &lt;b&gt;")); }));
}

TEST_F(AppFixture, ClosingADocumentRemovesItsTemporaryFiles)
{
    CVantorelApp& a = Start(false);
    const QString kept = root.filePath(QStringLiteral("kept.png"));
    const QString removed = root.filePath(QStringLiteral("removed.png"));
    WriteFile(kept, "k");
    WriteFile(removed, "r");
    Sources().runQuery = [&](AppContext&, QueryRun& run) {
        // The worker reports one file that exists and one that does not; kept.png is never listed.
        run.tempFiles << removed << root.filePath(QStringLiteral("missing.png"));
        return QStringLiteral("stored");
    };
    CVantorelDoc* doc = a.OpenQueryDocument(3);
    ASSERT_NE(doc, nullptr);
    // Closing waits until both paths reach the document, or there would be nothing to remove yet.
    ASSERT_TRUE(WaitFor([&] { return doc->TempFiles().size() == 2; }));
    CloseWindowOf(a, doc);
    EXPECT_FALSE(QFileInfo::exists(removed));
    // Only listed files are deleted; an unlisted file in the same folder stays.
    EXPECT_TRUE(QFileInfo::exists(kept));
}

TEST_F(AppFixture, HelpDownloadReplacesTheLocalPageOnlyWhenLongerThan64Characters)
{
    // The document is built directly from a context, without an app or a worker.
    AppContext ctx(AppFolders(DataRoot(), {}, {}), DefaultPageSources());
    for (const int length : {0, 64, 65}) {
        ctx.pages.helpPage = [length](AppContext&, bool download) {
            return download ? QString(length, u'x') : QStringLiteral("local help");
        };
        CVantorelDoc doc(ctx);
        ASSERT_TRUE(InitDocument(doc, kDocHelp, -1, nullptr));
        EXPECT_EQ(RefreshDocument(doc), 1);
        // The downloaded page replaces the local one only above 64 characters: lengths 0 and 64
        // keep local help, 65 takes the download.
        EXPECT_EQ(doc.Html(), length > 64 ? QString(length, u'x') : QStringLiteral("local help")) << length;
    }
}

TEST_F(AppFixture, AQueryWorkerTalksToTheServiceAndDeliversItsPage)
{
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json(R"({"status":"success","text":"Ответ службы"})"));
    CVantorelApp& a = Start(false);
    Sources().runQuery = [](AppContext& ctx, QueryRun& run) {
        // The worker sends the request text through the session to the fake service; any status
        // but 200 gives a failure page.
        const HttpResult result = ctx.session->PostRouter(Utf16ToUtf8(run.request.text));
        if (result.status != 200)
            return QStringLiteral("<p>failed</p>");
        run.rowId = 12;
        // The service body is escaped inside pre, and row 12 gives the title Запрос #12.
        return QStringLiteral("<pre>") + Utf8ToUtf16(result.body).toHtmlEscaped() + QStringLiteral("</pre>");
    };
    const QueryRequest request = Request(QStringLiteral("{\"q\":1}"));
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, 0, &request);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("Ответ службы")); }));
    ASSERT_TRUE(fake.LastRequest("/api/v1/router").has_value());
    // The request text is sent as the body unchanged.
    EXPECT_EQ(fake.LastRequest("/api/v1/router")->body, "{\"q\":1}");
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Запрос #12"));
}

TEST_F(AppFixture, ExitCancelsATransferInFlight)
{
    // The reply is held ten minutes, so the transfer is still open when exit comes.
    fake.SetReply("POST", "/api/v1/router", FakeReply::Json("{}").WithDelay(std::chrono::minutes(10)));
    CVantorelApp& a = Start(false);
    std::atomic<bool> sent{false};
    HttpResult seen;
    Sources().runQuery = [&](AppContext& ctx, QueryRun&) {
        sent = true;
        seen = ctx.session->PostRouter("{}");
        return QStringLiteral("never shown");
    };
    const QueryRequest request = Request(QStringLiteral("Вопрос"));
    ASSERT_NE(a.OpenDocument(kDocQuery, 0, &request), nullptr);
    ASSERT_TRUE(WaitFor([&] { return sent.load() && fake.RequestCount() > 0; }));
    // Exit ends the transfer from the client side: the service is still running, yet the post
    // returns status 0 with an error.
    a.ExitInstance();
    EXPECT_TRUE(fake.IsRunning());
    EXPECT_EQ(seen.status, 0);
    EXPECT_FALSE(seen.error.empty());
}

TEST_F(AppFixture, StoredQueriesAreRenderedOffTheUiThreadAndAgainOnRebuild)
{
    CVantorelApp& a = Start(false);
    QueryRecord record;
    record.response_id = "gen-7";
    record.query = "q";
    const std::int64_t row = insertRecord(a.Context().db, record);
    ASSERT_GT(row, 0);
    std::atomic<int> runs{0};
    std::atomic<bool> onUiThread{false};
    QThread* ui = QThread::currentThread();
    Sources().runQuery = [&](AppContext&, QueryRun& run) {
        if (QThread::currentThread() == ui)
            onUiThread = true;
        // Each render reports its count and the row it was given, so the rebuild is seen as render
        // 2 of the same row.
        return QStringLiteral("render %1 of row %2").arg(++runs).arg(run.rowId);
    };
    CVantorelDoc* doc = a.OpenDocument(kDocQuery, row, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("render 1 of row %1").arg(row)); }));
    // Rebuilding a stored query renders it again on a worker; no render runs on the UI thread.
    view->RebuildPage();
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("render 2 of row %1").arg(row)); }));
    EXPECT_FALSE(onUiThread.load());
}
