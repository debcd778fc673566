// The models window against the fake service: the catalogue check, its outcomes on the page and on the
// models-updating flag, and the table after the table's settings dialogs.
#include "app_fixture.h"

#include "app/frame_commands.h"
#include "app/main_frame.h"
#include "core/settings_positions.h"
#include "dialogs/dlg_model_columns.h"
#include "dialogs/dlg_model_filter.h"
#include "dialogs/dlg_page_setup.h"
#include "support/catalogue_fixtures.h"

#include <QLineEdit>
#include <QMdiSubWindow>

namespace {

const QString kBanner = QStringLiteral("Обновление моделей ИИ...");

class ModelsWindowTest : public AppFixture {
protected:
    // Opens the models window as the menu command does (the flag set first) and waits for its worker.
    DocumentView* OpenModels()
    {
        auto* frame = dynamic_cast<CMainFrame*>(app->Host());
        EXPECT_NE(frame, nullptr);
        if (!frame || !frame->RunCommand(ID_MODELS))
            return nullptr;
        DocumentView* view = app->ViewOf(app->FindDocument(kDocModels, -1));
        EXPECT_NE(view, nullptr);
        app->Workers().JoinAll();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return view;
    }
    std::int64_t StoredExportTime() const { return app->Context().settings->Int(pos::kCatalogueExportedAt, 0); }
};

} // namespace

TEST_F(ModelsWindowTest, TheCatalogueIsFetchedOnceAsQuilloraOneAndLoadedWhenNewer)
{
    fake.SetReply("GET", "/json/models.json",
                  FakeReply::Json(CatalogueJson(500, {CatalogueRecord(7, "maker/fresh-model")})));
    Start();
    DocumentView* view = OpenModels();
    ASSERT_NE(view, nullptr);
    const auto requests = fake.RequestsTo("/json/models.json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("User-Agent"), "Quillora/1.0");
    EXPECT_EQ(StoredExportTime(), 500);
    EXPECT_FALSE(app->Context().modelsUpdating.load());
    EXPECT_FALSE(view->ShownPage().contains(kBanner));
    EXPECT_TRUE(view->ShownPage().contains(QStringLiteral("fresh-model")));
}

TEST_F(ModelsWindowTest, EveryOutcomeOfTheCheckEndsOnTheTable)
{
    struct Case {
        const char* name;
        FakeReply reply;
        std::int64_t stored;
        bool errorShown; // above the table
        bool messageBox; // a catalogue that cannot be read is also reported at once
    };
    const Case cases[] = {
        {"current", FakeReply::Json(CatalogueJson(100, {CatalogueRecord(9, "maker/other")})), 100, false, false},
        {"not JSON", FakeReply::Html("<html><body>Сервис недоступен</body></html>"), 100, true, true},
        {"a price missing", FakeReply::Json(R"({"exported_at":900,"records":[{"id":1,"model":"m/x"}]})"), 100, true,
         true},
        {"server error", FakeReply::Text("oops", 500), 100, true, false},
    };
    bool filled = false;
    for (const Case& c : cases) {
        fake.ClearRequests();
        fake.SetReply("GET", "/json/models.json", c.reply);
        Start(); // the same data folder each time: the table of the first run stays
        if (!filled)
            ASSERT_TRUE(filled = FillModelsTable(app->Context().db.handle(), SampleCatalogueRecords()));
        app->Context().settings->SetInt(pos::kCatalogueExportedAt, c.stored);
        notes.clear();
        DocumentView* view = OpenModels();
        ASSERT_NE(view, nullptr) << c.name;
        const QString page = view->ShownPage();
        EXPECT_FALSE(page.contains(kBanner)) << c.name;
        EXPECT_TRUE(page.contains(QStringLiteral("OpenModelCard"))) << c.name << ": the table rows";
        EXPECT_FALSE(page.contains(QStringLiteral("maker/other"))) << c.name << ": the stored table stays";
        EXPECT_FALSE(app->Context().modelsUpdating.load()) << c.name;
        EXPECT_EQ(StoredExportTime(), c.stored) << c.name;
        EXPECT_EQ(page.contains(QStringLiteral("class='update-error'")), c.errorShown) << c.name;
        EXPECT_EQ(!notes.messages().isEmpty(), c.messageBox) << c.name;
        if (c.messageBox) {
            EXPECT_TRUE(notes.messages().front().startsWith(QStringLiteral("Ошибка в каталоге моделей: "))) << c.name;
        }
        app.reset();
    }
}

TEST_F(ModelsWindowTest, TheTablesSettingsDialogsShowTheTableEvenWhileTheUpdatingFlagIsSet)
{
    fake.SetReply("GET", "/json/models.json", FakeReply::Json(CatalogueJson(500, SampleCatalogueRecords())));
    CVantorelApp& a = Start();
    DocumentView* view = OpenModels();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(StoredExportTime(), 500);
    const std::string firstModel = SampleCatalogueRecords().front().at("name").get<std::string>();

    // A flag left set by an earlier download (or a second models command) must not hide the table.
    a.Context().modelsUpdating = true;
    WhenShown<DlgModelsFilter>(true, [](DlgModelsFilter&) {});
    a.Commands().ModelsFilter(view);
    EXPECT_FALSE(view->ShownPage().contains(kBanner));
    EXPECT_TRUE(view->ShownPage().contains(QString::fromStdString(firstModel)));

    WhenShown<DlgModelColumns>(true, [](DlgModelColumns&) {});
    a.Commands().ModelColumns(view);
    EXPECT_FALSE(view->ShownPage().contains(kBanner));
    EXPECT_TRUE(view->ShownPage().contains(QString::fromStdString(firstModel)));

    WhenShown<DlgPageSetup>(true, [](DlgPageSetup&) {});
    a.Commands().PageSetup(view);
    EXPECT_FALSE(view->ShownPage().contains(kBanner));
    EXPECT_TRUE(view->ShownPage().contains(QString::fromStdString(firstModel)));
}

// A catalogue that trickles in a byte at a time: the stored table stays in sight under the banner, a window
// opened again meanwhile starts no second download and leaves its banner when the one under way ends.
TEST_F(ModelsWindowTest, ATricklingCatalogueLeavesTheStoredTableInSightAndIsDownloadedOnce)
{
    fake.SetReply("GET", "/json/models.json",
                  FakeReply::Json(std::string(4000, ' ')).WithTrickle(std::chrono::milliseconds(200)));
    CVantorelApp& a = Start();
    ASSERT_TRUE(FillModelsTable(a.Context().db.handle(), SampleCatalogueRecords()));
    const QString firstModel = QString::fromStdString(SampleCatalogueRecords().front().at("name").get<std::string>());
    auto* frame = dynamic_cast<CMainFrame*>(a.Host());
    ASSERT_NE(frame, nullptr);

    ASSERT_TRUE(frame->RunCommand(ID_MODELS));
    CVantorelDoc* first = a.FindDocument(kDocModels, -1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(a.ViewOf(first)->ShownPage().contains(kBanner));
    EXPECT_TRUE(a.ViewOf(first)->ShownPage().contains(firstModel));
    ASSERT_TRUE(WaitFor([&] { return fake.TrickleState().started == 1; }));

    QMdiSubWindow* sub = frame->SubWindowOf(a.ViewOf(first));
    ASSERT_NE(sub, nullptr);
    sub->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(frame->RunCommand(ID_MODELS));
    DocumentView* again = a.ViewOf(a.FindDocument(kDocModels, -1));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->ShownPage().contains(kBanner));
    EXPECT_TRUE(again->ShownPage().contains(firstModel));

    // The window leaves its banner when the download under way ends; a second one would have been asked for first.
    fake.EndTrickles();
    ASSERT_TRUE(WaitFor([&] { return !again->ShownPage().contains(kBanner); }, 30000));
    EXPECT_TRUE(again->ShownPage().contains(firstModel));
    EXPECT_EQ(fake.RequestsTo("/json/models.json").size(), 1u);
}
