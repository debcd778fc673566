#include "app/page_workers.h"

#include "app/app_context.h"
#include "app/page_sources.h"
#include "app_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <future>
#include <optional>
#include <vector>

namespace {

struct CatalogueCase {
    const char* name;
    bool hasSettings;
    std::int64_t stored;                 // s5.long1
    std::optional<std::int64_t> remote;  // exported_at of the download
    bool updateSucceeds;
    bool expectUpdate;
    bool expectUpdatingFlag;
    int expectReady;
};

} // namespace

TEST(PageWorkers, CheckModelsCatalogueUpdatesOnlyANewerCatalogue)
{
    const CatalogueCase cases[] = {
        {"same export time", true, 100, 100, true, false, false, 1},
        {"older download", true, 100, 50, true, false, false, 1},
        {"nothing downloaded", true, 100, std::nullopt, true, false, false, 1},
        {"newer, rebuilt", true, 100, 200, true, true, true, 1},
        {"newer, rebuild failed", true, 100, 200, false, true, true, 0},
        {"never stored", true, 0, 1, true, true, true, 1},
        {"no settings store", false, 0, 1, true, true, true, 1},
    };
    QTemporaryDir dir;
    for (const CatalogueCase& c : cases) {
        AppContext ctx(AppFolders(dir.path(), {}, {}));
        if (c.hasSettings) {
            ctx.settings = OpenSettingsStore(ctx.SettingsFile());
            ASSERT_TRUE(ctx.settings->SetInt("s5.long1", c.stored));
        }
        ctx.modelsUpdating = !c.expectUpdatingFlag; // the worker decides it
        int updates = 0;
        ctx.pages.downloadCatalogueExportTime = [&](AppContext&) { return c.remote; };
        ctx.pages.updateCatalogue = [&](AppContext&) {
            ++updates;
            return c.updateSucceeds;
        };
        auto doc = std::make_shared<CVantorelDoc>(ctx);
        int ready = 0;
        CheckModelsCatalogueThread(ctx, doc, [&](PageResult r) { ready += r == PageResult::Ready ? 1 : 0; });
        EXPECT_EQ(updates, c.expectUpdate ? 1 : 0) << c.name;
        EXPECT_EQ(ctx.modelsUpdating.load(), c.expectUpdatingFlag) << c.name;
        EXPECT_EQ(ready, c.expectReady) << c.name;

        ready = 0;
        CheckModelsCatalogueThread(ctx, nullptr, [&](PageResult) { ++ready; });
        EXPECT_EQ(ready, 0) << c.name << ": no document, no post";
    }
}

TEST(PageWorkers, AQueryWorkerWithoutADocumentReportsFailure)
{
    std::vector<PageResult> posted;
    RunQueryThread(nullptr, [&](PageResult r) { posted.push_back(r); });
    EXPECT_EQ(posted, std::vector<PageResult>{PageResult::Failed});
}

TEST_F(AppFixture, BalanceSyncsNeverOverlapAndTheFlagClearsWhenOneEnds)
{
    CVantorelApp& a = Start(false);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> syncs{0};
    Sources().balanceBody = [&, gate](AppContext&, bool sync) {
        if (!sync)
            return QStringLiteral("<p>stored balance</p>");
        ++syncs;
        gate.wait();
        return QStringLiteral("<p>synced balance</p>");
    };
    // Opening the balance window starts a sync (and sets the flag).
    CVantorelDoc* doc = a.OpenDocument(kDocBalance, -1, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = a.ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return syncs.load() == 1; }));
    EXPECT_TRUE(a.Context().balanceUpdateRunning.load());
    EXPECT_FALSE(StartBalanceRefresh(a.Workers(), a.Context(), view));
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("synced balance")); }));
    ASSERT_TRUE(WaitFor([&] { return !a.Context().balanceUpdateRunning.load(); }));
    EXPECT_EQ(syncs.load(), 1);
    EXPECT_TRUE(StartBalanceRefresh(a.Workers(), a.Context(), view));
    a.Workers().JoinAll();
    EXPECT_EQ(syncs.load(), 2);
}

TEST_F(AppFixture, APaidAnswerRefreshesAnOpenBalanceWindowOffTheUiThread)
{
    CVantorelApp& a = Start(false);
    std::atomic<int> syncs{0};
    Sources().balanceBody = [&](AppContext&, bool sync) {
        if (sync)
            ++syncs;
        return QStringLiteral("<p>balance %1</p>").arg(syncs.load());
    };
    Sources().runQuery = [](AppContext&, QueryRun& run) {
        run.rowId = 3;
        return QStringLiteral("answer");
    };
    ASSERT_NE(a.OpenDocument(kDocBalance, -1, nullptr), nullptr);
    ASSERT_TRUE(WaitFor([&] { return syncs.load() == 1 && !a.Context().balanceUpdateRunning.load(); }));

    QueryRequest free;
    free.text = QStringLiteral("бесплатно");
    CVantorelDoc* q1 = a.OpenDocument(kDocQuery, 0, &free);
    ASSERT_TRUE(WaitFor([&] { return a.ViewOf(q1)->ShownPage().contains(QStringLiteral("answer")); }));
    QTest::qWait(20);
    EXPECT_EQ(syncs.load(), 1); // a free model's answer leaves the balance alone

    Sources().runQuery = [](AppContext&, QueryRun& run) {
        run.rowId = 4;
        return QStringLiteral("paid answer");
    };
    QueryRequest paid = free;
    paid.outputPrice = 0.002;
    CVantorelDoc* q2 = a.OpenDocument(kDocQuery, 0, &paid);
    ASSERT_TRUE(WaitFor([&] { return a.ViewOf(q2)->ShownPage().contains(QStringLiteral("paid answer")); }));
    ASSERT_TRUE(WaitFor([&] { return syncs.load() == 2; }));
    DocumentView* balance = a.ViewOf(a.FindDocument(kDocBalance, -1));
    ASSERT_TRUE(WaitFor([&] { return balance->ShownPage().contains(QStringLiteral("balance 2")); }));
}
