/*
 * Checks that commands sent by pages, as web messages or window.external calls, reach the right
 * recorded command, document or opener only when the sending page offers them and their arguments
 * pass the checks. The fixture starts the app with a query source that returns "row N" and a
 * RecordingCommands factory, so each dispatched command lands in recorder->seen instead of acting.
 * URL and file opens are captured in lists rather than launched. Post and Call parse their input,
 * dispatch it with an origin built by From, then process events so queued actions have run before
 * a test checks. Table-driven tests clear seen before each case, so each expectation covers only
 * that case.
 */
#include "app/page_dispatcher.h"
#include "app_fixture.h"
#include "core/database.h"
#include "core/models_table.h"
#include "platform/light_view.h"
#include "support/catalogue_fixtures.h"
#include "support/light_view_click.h"
#include "support/recording_commands.h"

#include <QTextCursor>
#include <QTextDocument>

#include <map>
#include <optional>

namespace {

// Installs the sources and the command factory between the base SetUp and Start, because Start
// builds the app from them; the opener hooks and the journal view can only be taken from the
// started app.
class DispatchTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The query source is replaced so that opening a query document needs no real model.
        Sources().runQuery = [](AppContext&, QueryRun& run) { return QStringLiteral("row %1").arg(run.rowId); };
        // Must come before Start: the factory sets recorder when the app creates its commands, and
        // the assertion below checks that this happened.
        makeCommands = RecordingCommands::Factory(recorder);
        Start();
        ASSERT_NE(recorder, nullptr);
        // Opens are captured instead of launching a browser or viewer, so the tests can assert on
        // exactly what got through.
        app->openExternalUrl = [this](const QString& url) { urls << url; };
        app->openLocalFile = [this](const QString& path) { files << path; };
        // The journal document has id -1; its view serves as the origin for every page except the
        // request panel.
        view = app->ViewOf(app->FindDocument(kDocJournal, -1));
        ASSERT_NE(view, nullptr);
    }

    // Where a command comes from: a page of the kind shown in the journal's view, or the side panel of editor.
    PageOrigin From(int page)
    {
        // The request panel has no document view, so its origin is the panel widget and its
        // commands record &editor as their target.
        if (page == kPageRequestPanel)
            return PanelOrigin(&editor);
        // Other page kinds reuse the journal's view but claim the given page, so one view can
        // exercise every page's rules.
        PageOrigin origin = ViewOrigin(view);
        origin.page = page;
        return origin;
    }
    // Hands a web message or a window.external call, as a page of the kind sends it, to the dispatcher.
    void Post(const QString& json, int page = kPageJournal)
    {
        // Nothing is dispatched when parsing yields nothing. Events are processed either way, so
        // any queued action has run before the caller checks.
        if (const auto call = ParseWebMessage(json))
            ExecutePageCall(*app, app->Commands(), From(page), *call);
        QCoreApplication::processEvents();
    }
    // Same path as Post, for a window.external name and argument.
    void Call(const QString& name, const QVariant& arg = {}, int page = kPageJournal)
    {
        if (const auto call = ParseExternalCall(name, arg))
            ExecutePageCall(*app, app->Commands(), From(page), *call);
        QCoreApplication::processEvents();
    }

    // Set by the factory during Start; the object belongs to the app's commands.
    RecordingCommands* recorder = nullptr;
    DocumentView* view = nullptr;
    // Only its address matters: panel commands must name it as their target.
    QWidget editor; // stands in for the request editor whose side panel sends
    // Every URL and local path the app tried to open, in order.
    QStringList urls;
    QStringList files;
};

} // namespace

// Each case posts one message from one page kind and expects either exactly one recorded command,
// aimed at the journal view, or nothing.
TEST_F(DispatchTest, CommandsReachTheirWindowsAndDialogs)
{
    // A case gives the sending page, the raw message, and the expected command name, id and text.
    struct Case {
        int page;
        const char* json;
        const char* command; // null: nothing at all
        int id;
        const char* text;
    };
    // Dialog ids pick a button: QueriesDialog 1 and 2 give QueriesColumns and QueriesFilter, while
    // 3 gives nothing. The tick's boolean state becomes the text "on" or "off". The rejected rows
    // cover a missing id, a string id, a negative id, 4294967297 (beyond 32 bits), id 0, a
    // lower-case name, a bare string, an array, truncated JSON and a numeric state.
    const Case cases[] = {
        {kPageExamples, R"J({"command":"OnFacadeCard","id":12})J", "CardQuery", 12, ""},
        {kPageExamples, R"J({"command":"OnFacadeSettings","id":3})J", "CardSettings", 3, ""},
        {kPageExamples, R"J({"command":"OnFacadeNewCard"})J", "CardSettings", 0, ""},
        {kPageJournal, R"J({"command":"QueriesDialog","id":1})J", "QueriesColumns", 0, ""},
        {kPageJournal, R"J({"command":"QueriesDialog","id":2})J", "QueriesFilter", 0, ""},
        {kPageJournal, R"J({"command":"QueriesDialog","id":3})J", nullptr, 0, ""},
        {kPageJournal, R"J({"command":"QueryParameters","id":9})J", "QueryCard", 9, ""},
        {kPageModels, R"J({"command":"OpenModelCard","id":4})J", "ModelCard", 4, ""},
        {kPageModels, R"J({"command":"ModelsDialog","id":1})J", "ModelColumns", 0, ""},
        {kPageModels, R"J({"command":"ModelsDialog","id":2})J", "ModelsFilter", 0, ""},
        {kPageModels, R"J({"command":"ChangeCheckOnModel","id":6,"state":true})J", "ChangeModelCheck", 6, "on"},
        {kPageModels, R"J({"command":"ChangeCheckOnModel","id":6,"state":false})J", "ChangeModelCheck", 6, "off"},
        {kPageBalance, R"J({"command":"BalanceDialog","id":1})J", "TopUp", 0, ""},
        {kPageBalance, R"J({"command":"BalanceDialog","id":3})J", "BalanceSetup", 0, ""},
        // Ids out of range, members missing or of the wrong type, unknown or miswritten names: nothing.
        {kPageExamples, R"J({"command":"PrintDone"})J", nullptr, 0, ""},
        {kPageExamples, R"J({"command":"OnFacadeCard"})J", nullptr, 0, ""},
        {kPageExamples, R"J({"command":"OnFacadeCard","id":"12"})J", nullptr, 0, ""},
        {kPageExamples, R"J({"command":"OnFacadeCard","id":-4})J", nullptr, 0, ""},
        {kPageExamples, R"J({"command":"OnFacadeCard","id":4294967297})J", nullptr, 0, ""},
        {kPageJournal, R"J({"command":"QueryParameters","id":0})J", nullptr, 0, ""},
        {kPageExamples, R"J({"command":"onfacadecard","id":1})J", nullptr, 0, ""},
        {kPageExamples, R"J({"command":"Nope","id":1})J", nullptr, 0, ""},
        {kPageQuery, R"J("OpenBalance")J", nullptr, 0, ""},
        {kPageExamples, R"J([{"command":"OnFacadeCard","id":1}])J", nullptr, 0, ""},
        {kPageExamples, R"J({"command":"OnFacadeCard","id":1)J", nullptr, 0, ""},
        {kPageModels, R"J({"command":"ChangeCheckOnModel","id":6,"state":1})J", nullptr, 0, ""},
        {kPageModels, R"J({"command":"ChangeCheckOnModel","id":6})J", nullptr, 0, ""},
        // A page that does not offer the command: nothing.
        {kPageJournal, R"J({"command":"ChangeCheckOnModel","id":6,"state":true})J", nullptr, 0, ""},
        {kPageRequestPanel, R"J({"command":"ChangeCheckOnModel","id":6,"state":true})J", nullptr, 0, ""},
        {kPageJournal, R"J({"command":"OnFacadeCard","id":12})J", nullptr, 0, ""},
        {kPageModels, R"J({"command":"QueryParameters","id":9})J", nullptr, 0, ""},
        {kPageRequestPanel, R"J({"command":"QueryParameters","id":9})J", nullptr, 0, ""},
        {kPageHelp, R"J({"command":"BalanceDialog","id":1})J", nullptr, 0, ""},
        {-1, R"J({"command":"OnFacadeCard","id":12})J", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        // Failures are labelled with the message and the page, since every case shares one
        // assertion.
        SCOPED_TRACE(testing::Message() << c.json << " from page " << c.page);
        // Cleared so each case sees only its own commands.
        recorder->seen.clear();
        Post(QString::fromUtf8(c.json), c.page);
        // A null command means the recorder must stay empty.
        if (!c.command) {
            EXPECT_TRUE(recorder->seen.empty());
            continue;
        }
        // Exactly one command, targeted at the journal view, because From hands that view to every
        // page kind expected to succeed here.
        const std::vector<RecordedCommand> expected
            = {{QString::fromLatin1(c.command), c.id, QString::fromLatin1(c.text), view}};
        EXPECT_EQ(recorder->seen, expected);
    }
    // None of these commands may open a URL or a file.
    EXPECT_TRUE(urls.isEmpty());
    EXPECT_TRUE(files.isEmpty());
}

// Request-panel commands arrive as window.external calls and must target the panel's editor; other
// pages may not send them, and the panel may not send other pages' commands.
TEST_F(DispatchTest, TheSidePanelsCommandsActOnItsEditorAndOnlyThere)
{
    struct Case {
        int page;
        const char* name;
        QVariant arg;
        const char* command; // null: nothing at all
        const char* text;
    };
    // AddFile ignores its argument and records empty text either way. DeleteFile needs a string,
    // which becomes the text with spaces kept. OpenPromptsTree accepts 0. The panel's OpenQueryDoc
    // 7 must not open a document, which is checked after the loop.
    const Case cases[] = {
        {kPageRequestPanel, "AddFile", QStringLiteral("some parameter"), "AddFile", ""},
        {kPageRequestPanel, "AddFile", QVariant(), "AddFile", ""},
        {kPageRequestPanel, "DeleteFile", QStringLiteral("/tmp/a b.pdf"), "DeleteFile", "/tmp/a b.pdf"},
        {kPageRequestPanel, "OpenPromptsTree", 0, "OpenPromptsTree", ""},
        // A mistyped argument, a miswritten name: nothing.
        {kPageRequestPanel, "DeleteFile", 5, nullptr, ""},
        {kPageRequestPanel, "DeleteFile", QVariant(), nullptr, ""},
        {kPageRequestPanel, "addfile", QVariant(), nullptr, ""},
        // Other pages' commands from the panel, the panel's from other pages: nothing.
        {kPageRequestPanel, "MakePayment", QVariant(), nullptr, ""},
        {kPageRequestPanel, "OpenModelCard", 3, nullptr, ""},
        {kPageRequestPanel, "OpenQueryDoc", 7, nullptr, ""},
        {kPageRequestPanel, "SelectModelColumns", QVariant(), nullptr, ""},
        {kPageJournal, "AddFile", QVariant(), nullptr, ""},
        {kPageModels, "DeleteFile", QStringLiteral("/tmp/a.png"), nullptr, ""},
        {kPageQuery, "OpenPromptsTree", QVariant(), nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " from page " << c.page);
        recorder->seen.clear();
        Call(QString::fromLatin1(c.name), c.arg, c.page);
        if (!c.command) {
            EXPECT_TRUE(recorder->seen.empty());
            continue;
        }
        // Panel commands always carry id 0 and target the editor widget rather than a view.
        const std::vector<RecordedCommand> expected
            = {{QString::fromLatin1(c.command), 0, QString::fromUtf8(c.text), &editor}};
        EXPECT_EQ(recorder->seen, expected);
    }
    // Confirms that the rejected OpenQueryDoc 7 from the panel opened no query document.
    EXPECT_EQ(app->FindDocument(kDocQuery, 7), nullptr);
}

// The files are written first, so a rejected open is refused by the checks and not merely because
// the file is absent.
TEST_F(DispatchTest, LinksFilesAndImagesAreCheckedBeforeAnythingOpens)
{
    // One PDF and one executable inside the files folder, a PDF outside it, and an image under the
    // assets path.
    const QString files_ = app->Context().FilesFolder();
    WriteFile(files_ + QStringLiteral("/abc.pdf"), "%PDF");
    WriteFile(files_ + QStringLiteral("/abc.exe"), "MZ");
    WriteFile(root.filePath(QStringLiteral("outside.pdf")), "%PDF");
    WriteFile(app->Context().folders.AssetsPath + QStringLiteral("/img/pic.png"), "png");

    // Of three schemes, only the https URL may reach the opener; javascript: and file: are
    // dropped.
    Post(QStringLiteral(R"J({"command":"OpenExternalBrowser","url":"https://example.com/x?y=1"})J"), kPageQuery);
    Post(QStringLiteral(R"J({"command":"OpenExternalBrowser","url":"javascript:alert(1)"})J"), kPageQuery);
    Post(QStringLiteral(R"J({"command":"OpenExternalBrowser","url":"file:///etc/passwd"})J"), kPageQuery);
    EXPECT_EQ(urls, QStringList{QStringLiteral("https://example.com/x?y=1")});

    // Only an existing PDF inside the files folder opens. The executable, the outside file, a path
    // that climbs out with "..", and a missing file are all refused.
    const QString inside = files_ + QStringLiteral("/abc.pdf");
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J").arg(inside), kPageQuery);
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J").arg(files_ + QStringLiteral("/abc.exe")),
         kPageQuery);
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J")
             .arg(root.filePath(QStringLiteral("outside.pdf"))),
         kPageQuery);
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1/../../outside.pdf"})J").arg(files_), kPageQuery);
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J").arg(files_ + QStringLiteral("/missing.pdf")),
         kPageQuery);
    EXPECT_EQ(files, QStringList{inside});

    // SaveImage accepts a PNG data URL and an app asset URL. It refuses an asset path that climbs
    // out with "..", a file: URL and a non-image data URL.
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"data:image/png;base64,iVBORw0KGgo="})J"), kPageQuery);
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"https://appassets/img/pic.png"})J"), kPageQuery);
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"https://appassets/../../../etc/passwd"})J"), kPageQuery);
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"file:///etc/passwd"})J"), kPageQuery);
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"data:text/html,<script>"})J"), kPageQuery);
    // Exactly the two accepted images are recorded, in posting order.
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].name, QStringLiteral("SaveImage"));
    EXPECT_EQ(recorder->seen[0].text, QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
    // The asset is recorded under a text ending in its relative path; the prefix is not checked.
    EXPECT_TRUE(recorder->seen[1].text.endsWith(QStringLiteral("/img/pic.png")));
}

// Query documents open only for a positive numeric id.
TEST_F(DispatchTest, DocumentsOpenFromPageCommands)
{
    // 5.9 opens query 5, so the fraction is dropped rather than rejected.
    Post(QStringLiteral(R"J({"command":"OpenQueryDoc","id":5.9})J"));
    ASSERT_NE(app->FindDocument(kDocQuery, 5), nullptr);
    // A string "6" and a negative -6 open nothing.
    Post(QStringLiteral(R"J({"command":"OpenQueryDoc","id":"6"})J"));
    Post(QStringLiteral(R"J({"command":"OpenQueryDoc","id":-6})J"));
    EXPECT_EQ(app->FindDocument(kDocQuery, 6), nullptr);
    EXPECT_EQ(app->FindDocument(kDocQuery, -6), nullptr);

    // OpenBalance from a query page opens the single balance document, id -1.
    Post(QStringLiteral(R"J({"command":"OpenBalance","id":0})J"), kPageQuery);
    EXPECT_NE(app->FindDocument(kDocBalance, -1), nullptr);

    // An answer id full of quotes and an angle bracket must reach the single note verbatim,
    // without being cut or escaped.
    Post(QStringLiteral(R"J({"command":"OpenQueryByIdAswer","idanswer":"gen-x'\"<"})J"), kPageBalance);
    QCoreApplication::processEvents();
    ASSERT_EQ(notes.messages().size(), 1);
    EXPECT_TRUE(notes.messages().front().contains(QStringLiteral("gen-x'\"<")));
    // Waits for background workers so none outlives the test.
    app->Workers().JoinAll();
}

// Calls the real AppCommands implementations against a filled models table, bypassing the
// recorder, and reads back the stored included flag.
TEST_F(DispatchTest, TheTickCommandWritesOneModelRow)
{
    ASSERT_TRUE(FillModelsTable(app->Context().db.handle(), SampleCatalogueRecords()));
    auto included = [&](std::int64_t id) {
        ModelRow row;
        EXPECT_TRUE(getModelRecord(app->Context().db, id, row));
        return row.included;
    };
    // The first and last sample records give two distinct ids; the second shows that a change does
    // not spill onto other rows.
    const std::int64_t id = SampleCatalogueRecords().front().at("id").get<std::int64_t>();
    const std::int64_t other = SampleCatalogueRecords().back().at("id").get<std::int64_t>();
    ASSERT_NE(id, other);
    const int otherBefore = included(other);
    // The qualified AppCommands:: calls skip the recorder's override and run the base
    // implementation.
    AppCommands& real = *recorder; // the program's own command, not the record of it
    // An explicit state sets the flag: false stores 0 and true stores 1.
    real.AppCommands::ChangeModelCheck(view, id, false);
    EXPECT_EQ(included(id), 0);
    real.AppCommands::ChangeModelCheck(view, id, true);
    EXPECT_EQ(included(id), 1);
    // A negated id matches no row, so the flag stays 1.
    real.AppCommands::ChangeModelCheck(view, -id, false);
    EXPECT_EQ(included(id), 1);
    EXPECT_EQ(included(other), otherBefore);
    // The light form's call has no state: each flips the stored tick; a model that is gone stays gone.
    real.AppCommands::FlipModelCheck(view, id);
    EXPECT_EQ(included(id), 0);
    real.AppCommands::FlipModelCheck(view, id);
    EXPECT_EQ(included(id), 1);
    // Flipping an id absent from the table still leaves a readable row, named kDeletedModelName.
    real.AppCommands::FlipModelCheck(view, 999999);
    ModelRow gone;
    EXPECT_TRUE(getModelRecord(app->Context().db, 999999, gone));
    EXPECT_EQ(gone.name, kDeletedModelName);
}

// A view's own pageCall signal is judged by the page kind of the view's document, not by the call.
TEST_F(DispatchTest, AViewsCommandIsTakenAsFromThePageOfItsDocument)
{
    // The fields are kind, id, state and an empty last member.
    const PageCall tick{PageCommandKind::ChangeCheckOnModel, 4, true, {}};
    const PageCall payment{PageCommandKind::MakePayment, 0, false, {}};
    // The journal's page has no tick cells and no top-up: its word changes nothing.
    emit view->pageCall(view, tick);
    emit view->pageCall(view, payment);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->seen.empty());

    // A models document has a view whose page offers the tick, so the same call now records
    // ChangeModelCheck 4 "on" against that view.
    ASSERT_NE(app->OpenDocument(kDocModels, -1, nullptr), nullptr);
    DocumentView* models = app->ViewOf(app->FindDocument(kDocModels, -1));
    ASSERT_NE(models, nullptr);
    emit models->pageCall(models, tick);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const std::vector<RecordedCommand> expected
        = {{QStringLiteral("ChangeModelCheck"), 4, QStringLiteral("on"), models}};
    EXPECT_EQ(recorder->seen, expected);
}

// Window.external calls follow the same rules as web messages, and a balance command goes to the
// balance window's view when one is open.
TEST_F(DispatchTest, ExternalCallsMapToTheSameActions)
{
    Call(QStringLiteral("MakePayment"), {}, kPageBalance);
    Call(QStringLiteral("BalanceSetup"), {}, kPageBalance); // no balance window: nothing
    // Numeric 7 opens query 7; the string "8" and the lower-case name with 9 open nothing.
    Call(QStringLiteral("OpenQueryDoc"), 7);
    Call(QStringLiteral("OpenQueryDoc"), QStringLiteral("8"));
    Call(QStringLiteral("openquerydoc"), 9);
    Call(QStringLiteral("QueriesDialog"), 1);
    Call(QStringLiteral("QueriesDialog"), 3); // no such button
    Call(QStringLiteral("ModelsDialog"), 2, kPageModels);
    Call(QStringLiteral("ChangeCheckOnModel"), 5, kPageModels); // no state: the stored tick flips
    Call(QStringLiteral("BalanceUpdate"), {}, kPageBalance); // no balance window: nothing
    Call(QStringLiteral("SelectModelColumns"), {}, kPageModels);
    // The accepted calls map as follows: MakePayment gives TopUp, QueriesDialog 1 gives
    // QueriesColumns, ModelsDialog 2 gives ModelsFilter, a stateless tick gives FlipModelCheck and
    // SelectModelColumns keeps its name. All target the journal view because From reuses it.
    const std::vector<RecordedCommand> expected = {
        {QStringLiteral("TopUp"), 0, {}, view},
        {QStringLiteral("QueriesColumns"), 0, {}, view},
        {QStringLiteral("ModelsFilter"), 0, {}, view},
        {QStringLiteral("FlipModelCheck"), 5, {}, view},
        {QStringLiteral("SelectModelColumns"), 0, {}, view},
    };
    EXPECT_EQ(recorder->seen, expected);
    EXPECT_NE(app->FindDocument(kDocQuery, 7), nullptr);
    EXPECT_EQ(app->FindDocument(kDocQuery, 8), nullptr);
    EXPECT_EQ(app->FindDocument(kDocQuery, 9), nullptr);

    // The balance source is set before the balance window opens, so that window has a page to
    // show.
    Sources().balanceBody = [](AppContext&, bool) { return QStringLiteral("balance"); };
    ASSERT_NE(app->OpenDocument(kDocBalance, -1, nullptr), nullptr);
    DocumentView* balance = app->ViewOf(app->FindDocument(kDocBalance, -1));
    // Cleared so only the calls below are compared.
    recorder->seen.clear();
    // With a balance window open, BalanceSetup and BalanceUpdate target that window's view, and
    // BalanceUpdate is recorded as BalanceRefresh.
    Call(QStringLiteral("BalanceSetup"), {}, kPageBalance);
    Call(QStringLiteral("BalanceUpdate"), {}, kPageBalance);
    // A balance page in a window that is not the balance's: the refresh would send the window's query again.
    Post(QStringLiteral(R"J({"command":"BalanceDialog","id":2})J"), kPageBalance);
    const std::vector<RecordedCommand> balanceCommands = {
        {QStringLiteral("BalanceSetup"), 0, {}, balance},
        {QStringLiteral("BalanceRefresh"), 0, {}, balance},
    };
    EXPECT_EQ(recorder->seen, balanceCommands);
    app->Workers().JoinAll();
}

// A call queued for a view that is deleted before the event loop runs must record nothing.
TEST_F(DispatchTest, AnActionQueuedForAClosedViewDoesNothing)
{
    DispatchPageCall(*app, app->Commands(), view, PageCall{PageCommandKind::OnFacadeCard, 5, false, {}});
    // Deleted before events are processed, so the queued action finds its view gone.
    delete view;
    view = nullptr;
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->seen.empty());
}

TEST_F(DispatchTest, TheLightViewDispatchesAClickOnAWindowExternalCall)
{
    // A row that calls OpenQueryDoc(21) and a button that calls MakePayment, both through
    // window.external.
    const QString page = QStringLiteral(
        "<html><body><table><tr onclick=\"window.external.OpenQueryDoc(21)\"><td>Строка журнала</td></tr></table>"
        "<button onclick=\"window.external.MakePayment()\">Пополнить</button></body></html>");
    ASSERT_TRUE(view->IsLight());
    // The window must be shown and exposed so that synthetic mouse clicks land on the viewport.
    app->MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    view->ShowPage(page);
    QTest::qWait(20);
    LightView* light = view->Light();
    for (const QString& text : {QStringLiteral("Строка"), QStringLiteral("Пополнить")}) {
        // Each text is found, the cursor moves one character in so the point falls inside the
        // text, and the click goes to the centre of the cursor's rectangle.
        QTextCursor cursor = light->document()->find(text);
        ASSERT_FALSE(cursor.isNull());
        cursor.setPosition(cursor.selectionStart() + 1);
        QTest::mouseClick(light->viewport(), Qt::LeftButton, Qt::NoModifier, light->cursorRect(cursor).center());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // The row click opened query 21.
    EXPECT_NE(app->FindDocument(kDocQuery, 21), nullptr);
    // Only the balance page offers the top-up: from the journal the click does nothing.
    EXPECT_TRUE(recorder->seen.empty());
}

// A journal row stored in the database must show in the light view, and clicking it must record
// QueryCard with the row's id.
TEST_F(DispatchTest, TheLightJournalOpensAQueryCardOnARowClick)
{
    QueryRecord r;
    r.created = 1741338000;
    r.query = "Строка журнала в простом виде";
    r.query_edited = r.query;
    r.response_edited = "Ответ";
    // The inserted row's id must be positive; it is the id the click should carry.
    const std::int64_t id = insertRecord(app->Context().db, r);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(view->IsLight());
    app->MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    // Refreshing redraws the journal so it includes the new row.
    app->RefreshJournal();
    LightView* light = view->Light();
    // Waits until the page is fully loaded and the row's text is present; clicking earlier could
    // miss.
    ASSERT_TRUE(WaitFor(
        [&] { return light->IsComplete() && !light->document()->find(QStringLiteral("в простом виде")).isNull(); }));
    ClickText(*light, QStringLiteral("в простом виде"));
    // The command can arrive after the click returns, so the test waits for it.
    ASSERT_TRUE(WaitFor([&] { return !recorder->seen.empty(); }));
    const std::vector<RecordedCommand> expected = {{QStringLiteral("QueryCard"), id, {}, view}};
    EXPECT_EQ(recorder->seen, expected);
}
