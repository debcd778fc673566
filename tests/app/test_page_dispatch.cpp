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

class DispatchTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        Sources().runQuery = [](AppContext&, QueryRun& run) { return QStringLiteral("row %1").arg(run.rowId); };
        makeCommands = RecordingCommands::Factory(recorder);
        Start();
        ASSERT_NE(recorder, nullptr);
        app->openExternalUrl = [this](const QString& url) { urls << url; };
        app->openLocalFile = [this](const QString& path) { files << path; };
        view = app->ViewOf(app->FindDocument(kDocJournal, -1));
        ASSERT_NE(view, nullptr);
    }

    // Hands a web message to the view's signal (whichever page offers it), which the application connects to the
    // dispatcher, and lets the queued action run.
    void Post(const QString& json)
    {
        if (const auto call = ParseWebMessage(json))
            emit view->pageCall(view, *call);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void Call(const QString& name, const QVariant& arg = {})
    {
        if (const auto call = ParseExternalCall(name, arg))
            emit view->pageCall(view, *call);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    RecordingCommands* recorder = nullptr;
    DocumentView* view = nullptr;
    QStringList urls;
    QStringList files;
};

} // namespace

TEST_F(DispatchTest, CommandsReachTheirWindowsAndDialogs)
{
    struct Case {
        const char* json;
        const char* command; // null: nothing at all
        int id;
    };
    const Case cases[] = {
        {R"J({"command":"OnFacadeCard","id":12})J", "CardQuery", 12},
        {R"J({"command":"OnFacadeSettings","id":3})J", "CardSettings", 3},
        {R"J({"command":"OnFacadeNewCard"})J", "CardSettings", 0},
        {R"J({"command":"QueriesDialog","id":1})J", "QueriesColumns", 0},
        {R"J({"command":"QueriesDialog","id":2})J", "QueriesFilter", 0},
        {R"J({"command":"QueriesDialog","id":3})J", nullptr, 0},
        {R"J({"command":"QueryParameters","id":9})J", "QueryCard", 9},
        {R"J({"command":"OpenModelCard","id":4})J", "ModelCard", 4},
        {R"J({"command":"ModelsDialog","id":1})J", "ModelColumns", 0},
        {R"J({"command":"ModelsDialog","id":2})J", "ModelsFilter", 0},
        {R"J({"command":"BalanceDialog","id":1})J", "TopUp", 0},
        {R"J({"command":"BalanceDialog","id":3})J", "BalanceSetup", 0},
        // Ids out of range, members missing or of the wrong type, unknown or miswritten names: nothing.
        {R"J({"command":"PrintDone"})J", nullptr, 0},
        {R"J({"command":"OnFacadeCard"})J", nullptr, 0},
        {R"J({"command":"OnFacadeCard","id":"12"})J", nullptr, 0},
        {R"J({"command":"OnFacadeCard","id":-4})J", nullptr, 0},
        {R"J({"command":"OnFacadeCard","id":4294967297})J", nullptr, 0},
        {R"J({"command":"QueryParameters","id":0})J", nullptr, 0},
        {R"J({"command":"onfacadecard","id":1})J", nullptr, 0},
        {R"J({"command":"Nope","id":1})J", nullptr, 0},
        {R"J("OpenBalance")J", nullptr, 0},
        {R"J([{"command":"OnFacadeCard","id":1}])J", nullptr, 0},
        {R"J({"command":"OnFacadeCard","id":1)J", nullptr, 0},
    };
    for (const Case& c : cases) {
        recorder->seen.clear();
        Post(QString::fromUtf8(c.json));
        if (!c.command) {
            EXPECT_TRUE(recorder->seen.empty()) << c.json;
            continue;
        }
        ASSERT_EQ(recorder->seen.size(), 1u) << c.json;
        EXPECT_EQ(recorder->seen[0].name, QString::fromLatin1(c.command)) << c.json;
        EXPECT_EQ(recorder->seen[0].id, c.id) << c.json;
        EXPECT_EQ(recorder->seen[0].view, view) << c.json;
    }
    EXPECT_TRUE(urls.isEmpty());
    EXPECT_TRUE(files.isEmpty());
}

TEST_F(DispatchTest, LinksFilesAndImagesAreCheckedBeforeAnythingOpens)
{
    const QString files_ = app->Context().FilesFolder();
    WriteFile(files_ + QStringLiteral("/abc.pdf"), "%PDF");
    WriteFile(files_ + QStringLiteral("/abc.exe"), "MZ");
    WriteFile(root.filePath(QStringLiteral("outside.pdf")), "%PDF");
    WriteFile(app->Context().folders.AssetsPath + QStringLiteral("/img/pic.png"), "png");

    Post(QStringLiteral(R"J({"command":"OpenExternalBrowser","url":"https://example.com/x?y=1"})J"));
    Post(QStringLiteral(R"J({"command":"OpenExternalBrowser","url":"javascript:alert(1)"})J"));
    Post(QStringLiteral(R"J({"command":"OpenExternalBrowser","url":"file:///etc/passwd"})J"));
    EXPECT_EQ(urls, QStringList{QStringLiteral("https://example.com/x?y=1")});

    const QString inside = files_ + QStringLiteral("/abc.pdf");
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J").arg(inside));
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J").arg(files_ + QStringLiteral("/abc.exe")));
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J")
             .arg(root.filePath(QStringLiteral("outside.pdf"))));
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1/../../outside.pdf"})J").arg(files_));
    Post(QStringLiteral(R"J({"command":"OpenAttachedPdf","data":"%1"})J").arg(files_ + QStringLiteral("/missing.pdf")));
    EXPECT_EQ(files, QStringList{inside});

    Post(QStringLiteral(R"J({"command":"SaveImage","src":"data:image/png;base64,iVBORw0KGgo="})J"));
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"https://appassets/img/pic.png"})J"));
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"https://appassets/../../../etc/passwd"})J"));
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"file:///etc/passwd"})J"));
    Post(QStringLiteral(R"J({"command":"SaveImage","src":"data:text/html,<script>"})J"));
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].name, QStringLiteral("SaveImage"));
    EXPECT_EQ(recorder->seen[0].text, QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
    EXPECT_TRUE(recorder->seen[1].text.endsWith(QStringLiteral("/img/pic.png")));
}

TEST_F(DispatchTest, DocumentsOpenFromPageCommands)
{
    Post(QStringLiteral(R"J({"command":"OpenQueryDoc","id":5.9})J"));
    ASSERT_NE(app->FindDocument(kDocQuery, 5), nullptr);
    Post(QStringLiteral(R"J({"command":"OpenQueryDoc","id":"6"})J"));
    Post(QStringLiteral(R"J({"command":"OpenQueryDoc","id":-6})J"));
    EXPECT_EQ(app->FindDocument(kDocQuery, 6), nullptr);
    EXPECT_EQ(app->FindDocument(kDocQuery, -6), nullptr);

    Post(QStringLiteral(R"J({"command":"OpenBalance","id":0})J"));
    EXPECT_NE(app->FindDocument(kDocBalance, -1), nullptr);

    Post(QStringLiteral(R"J({"command":"OpenQueryByIdAswer","idanswer":"gen-x'\"<"})J"));
    QCoreApplication::processEvents();
    ASSERT_EQ(notes.messages().size(), 1);
    EXPECT_TRUE(notes.messages().front().contains(QStringLiteral("gen-x'\"<")));
    app->Workers().JoinAll();
}

TEST_F(DispatchTest, TheFavouriteTickChangesOneModelRow)
{
    ASSERT_TRUE(FillModelsTable(app->Context().db.handle(), SampleCatalogueRecords()));
    auto included = [&](std::int64_t id) {
        ModelRow row;
        EXPECT_TRUE(getModelRecord(app->Context().db, id, row));
        return row.included;
    };
    const std::int64_t id = SampleCatalogueRecords().front().at("id").get<std::int64_t>();
    Post(QStringLiteral(R"J({"command":"ChangeCheckOnModel","id":%1,"state":false})J").arg(id));
    EXPECT_EQ(included(id), 0);
    Post(QStringLiteral(R"J({"command":"ChangeCheckOnModel","id":%1,"state":1})J").arg(id));
    EXPECT_EQ(included(id), 0);
    Post(QStringLiteral(R"J({"command":"ChangeCheckOnModel","id":%1,"state":true})J").arg(id));
    EXPECT_EQ(included(id), 1);
    // The light form's call has no state: each flips the stored tick; a model that is gone stays gone.
    Call(QStringLiteral("ChangeCheckOnModel"), int(id));
    EXPECT_EQ(included(id), 0);
    Call(QStringLiteral("ChangeCheckOnModel"), int(id));
    EXPECT_EQ(included(id), 1);
    Call(QStringLiteral("ChangeCheckOnModel"), 999999);
    ModelRow gone;
    EXPECT_TRUE(getModelRecord(app->Context().db, 999999, gone));
    EXPECT_EQ(gone.name, kDeletedModelName);
}

TEST_F(DispatchTest, ACommandFromAPageThatDoesNotOfferItIsDropped)
{
    ASSERT_TRUE(FillModelsTable(app->Context().db.handle(), SampleCatalogueRecords()));
    const std::int64_t id = SampleCatalogueRecords().front().at("id").get<std::int64_t>();
    auto included = [&] {
        ModelRow row;
        EXPECT_TRUE(getModelRecord(app->Context().db, id, row));
        return row.included;
    };
    const int before = included();
    const QString tick = QStringLiteral(R"J({"command":"ChangeCheckOnModel","id":%1,"state":%2})J")
                             .arg(id)
                             .arg(before ? QStringLiteral("false") : QStringLiteral("true"));
    // The journal's page has no tick cells: its word changes nothing.
    view->OnWebMessage(tick);
    view->OnExternalCall(QStringLiteral("MakePayment"), {});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(included(), before);
    EXPECT_TRUE(recorder->seen.empty());

    ASSERT_NE(app->OpenDocument(kDocModels, -1, nullptr), nullptr);
    DocumentView* models = app->ViewOf(app->FindDocument(kDocModels, -1));
    ASSERT_NE(models, nullptr);
    models->OnWebMessage(tick);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(included(), before ? 0 : 1);
}

TEST_F(DispatchTest, ExternalCallsMapToTheSameActions)
{
    Call(QStringLiteral("MakePayment"));
    Call(QStringLiteral("BalanceSetup")); // no balance window: nothing
    Call(QStringLiteral("OpenQueryDoc"), 7);
    Call(QStringLiteral("OpenQueryDoc"), QStringLiteral("8"));
    Call(QStringLiteral("openquerydoc"), 9);
    Call(QStringLiteral("QueriesDialog"), 1);
    Call(QStringLiteral("QueriesDialog"), 3); // no such button
    Call(QStringLiteral("ModelsDialog"), 2);
    Call(QStringLiteral("DeleteFile"), QStringLiteral("/tmp/a.png"));
    Call(QStringLiteral("BalanceUpdate")); // no balance window: nothing
    Call(QStringLiteral("AddFile"));
    Call(QStringLiteral("OpenPromptsTree"));
    Call(QStringLiteral("SelectModelColumns"));
    const std::vector<RecordedCommand> expected = {
        {QStringLiteral("TopUp"), 0, {}, view},
        {QStringLiteral("QueriesColumns"), 0, {}, view},
        {QStringLiteral("ModelsFilter"), 0, {}, view},
        {QStringLiteral("DeleteFile"), 0, QStringLiteral("/tmp/a.png"), view},
        {QStringLiteral("AddFile"), 0, {}, view},
        {QStringLiteral("OpenPromptsTree"), 0, {}, view},
        {QStringLiteral("SelectModelColumns"), 0, {}, view},
    };
    EXPECT_EQ(recorder->seen, expected);
    EXPECT_NE(app->FindDocument(kDocQuery, 7), nullptr);
    EXPECT_EQ(app->FindDocument(kDocQuery, 8), nullptr);
    EXPECT_EQ(app->FindDocument(kDocQuery, 9), nullptr);

    Sources().balanceBody = [](AppContext&, bool) { return QStringLiteral("balance"); };
    ASSERT_NE(app->OpenDocument(kDocBalance, -1, nullptr), nullptr);
    DocumentView* balance = app->ViewOf(app->FindDocument(kDocBalance, -1));
    recorder->seen.clear();
    Call(QStringLiteral("BalanceSetup"));
    Call(QStringLiteral("BalanceUpdate"));
    Post(QStringLiteral(R"J({"command":"BalanceDialog","id":2})J")); // from the journal: no refresh
    const std::vector<RecordedCommand> balanceCommands = {
        {QStringLiteral("BalanceSetup"), 0, {}, balance},
        {QStringLiteral("BalanceRefresh"), 0, {}, balance},
    };
    EXPECT_EQ(recorder->seen, balanceCommands);
    app->Workers().JoinAll();
}

TEST_F(DispatchTest, AnActionQueuedForAClosedViewDoesNothing)
{
    DispatchPageCall(*app, app->Commands(), view, PageCall{PageCommandKind::OnFacadeCard, 5, false, {}});
    delete view;
    view = nullptr;
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder->seen.empty());
}

TEST_F(DispatchTest, TheLightViewDispatchesAClickOnAWindowExternalCall)
{
    const QString page = QStringLiteral(
        "<html><body><table><tr onclick=\"window.external.OpenQueryDoc(21)\"><td>Строка журнала</td></tr></table>"
        "<button onclick=\"window.external.MakePayment()\">Пополнить</button></body></html>");
    ASSERT_TRUE(view->IsLight());
    app->MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    view->ShowPage(page);
    QTest::qWait(20);
    LightView* light = view->Light();
    for (const QString& text : {QStringLiteral("Строка"), QStringLiteral("Пополнить")}) {
        QTextCursor cursor = light->document()->find(text);
        ASSERT_FALSE(cursor.isNull());
        cursor.setPosition(cursor.selectionStart() + 1);
        QTest::mouseClick(light->viewport(), Qt::LeftButton, Qt::NoModifier, light->cursorRect(cursor).center());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    EXPECT_NE(app->FindDocument(kDocQuery, 21), nullptr);
    // Only the balance page offers the top-up: from the journal the click does nothing.
    EXPECT_TRUE(recorder->seen.empty());
}

TEST_F(DispatchTest, TheLightJournalOpensAQueryCardOnARowClick)
{
    QueryRecord r;
    r.created = 1741338000;
    r.query = "Строка журнала в простом виде";
    r.query_edited = r.query;
    r.response_edited = "Ответ";
    const std::int64_t id = insertRecord(app->Context().db, r);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(view->IsLight());
    app->MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));
    app->RefreshJournal();
    LightView* light = view->Light();
    ASSERT_TRUE(WaitFor(
        [&] { return light->IsComplete() && !light->document()->find(QStringLiteral("в простом виде")).isNull(); }));
    ClickText(*light, QStringLiteral("в простом виде"));
    ASSERT_TRUE(WaitFor([&] { return !recorder->seen.empty(); }));
    const std::vector<RecordedCommand> expected = {{QStringLiteral("QueryCard"), id, {}, view}};
    EXPECT_EQ(recorder->seen, expected);
}
