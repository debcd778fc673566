/*
 * Tests the worker pool and the page workers. They cover the lower priority of a worker started
 * behind, the failure a query worker posts without a document, and the running flag that keeps
 * balance syncs from overlapping. They also check that a paid answer starts a balance sync that
 * refreshes an open balance window. The balance tests stub Sources().balanceBody, whose boolean
 * tells a sync from a plain read, and count syncs atomically from worker threads.
 */
#include "app/page_workers.h"

#include "app/worker_pool.h"

#include "app/app_context.h"
#include "app/page_sources.h"
#include "app_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <future>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

// A worker started behind runs below the normal priority; the thread that started it and the other workers keep
// theirs.
TEST(PageWorkers, AWorkerStartedBehindYieldsAndLeavesTheOthersAsTheyWere)
{
    // The calling thread's nice value, the baseline for all three checks.
    const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    std::promise<int> behind;
    std::promise<int> normal;
    {
        WorkerPool pool;
        ASSERT_TRUE(
            pool.StartBehind([&] { behind.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))); }));
        ASSERT_TRUE(pool.Start([&] { normal.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))); }));
    }
    // A worker started behind runs 10 nice steps lower, capped at 19: a baseline of 0 gives 10,
    // and 15 gives 19.
    EXPECT_EQ(behind.get_future().get(), std::min(mine + 10, 19));
    EXPECT_EQ(normal.get_future().get(), mine);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), mine);
}

TEST(PageWorkers, AQueryWorkerWithoutADocumentReportsFailure)
{
    std::vector<PageResult> posted;
    // Without a document, the worker posts exactly one Failed result.
    RunQueryThread(nullptr, [&](PageResult r) { posted.push_back(r); });
    EXPECT_EQ(posted, std::vector<PageResult>{PageResult::Failed});
}

TEST_F(AppFixture, BalanceSyncsNeverOverlapAndTheFlagClearsWhenOneEnds)
{
    CVantorelApp& a = Start(false);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> syncs{0};
    // A plain read returns the stored page at once. A sync counts itself, then blocks on the gate,
    // so the test can observe the running flag while the sync is in progress.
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
    // While the first sync runs, a second is refused.
    EXPECT_FALSE(view->StartBalanceSync());
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("synced balance")); }));
    ASSERT_TRUE(WaitFor([&] { return !a.Context().balanceUpdateRunning.load(); }));
    EXPECT_EQ(syncs.load(), 1);
    // Once the flag clears, a new sync starts, and joining the workers lets it finish, giving a
    // count of 2.
    EXPECT_TRUE(view->StartBalanceSync());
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
    // Waits until the sync from opening the window has finished.
    ASSERT_TRUE(WaitFor([&] { return syncs.load() == 1 && !a.Context().balanceUpdateRunning.load(); }));

    QueryRequest free;
    free.text = QStringLiteral("бесплатно");
    CVantorelDoc* q1 = a.OpenDocument(kDocQuery, 0, &free);
    ASSERT_TRUE(WaitFor([&] { return a.ViewOf(q1)->ShownPage().contains(QStringLiteral("answer")); }));
    // What the shown answer starts is started as it is shown: once every worker is done, a sync would have counted.
    ASSERT_TRUE(WaitFor([&] { return a.Workers().Running() == 0; }));
    EXPECT_EQ(syncs.load(), 1); // a free model's answer leaves the balance alone

    Sources().runQuery = [](AppContext&, QueryRun& run) {
        run.rowId = 4;
        return QStringLiteral("paid answer");
    };
    QueryRequest paid = free;
    // A non-zero output price makes the answer paid, which triggers the second sync and the
    // "balance 2" page.
    paid.outputPrice = 0.002;
    CVantorelDoc* q2 = a.OpenDocument(kDocQuery, 0, &paid);
    ASSERT_TRUE(WaitFor([&] { return a.ViewOf(q2)->ShownPage().contains(QStringLiteral("paid answer")); }));
    ASSERT_TRUE(WaitFor([&] { return syncs.load() == 2; }));
    DocumentView* balance = a.ViewOf(a.FindDocument(kDocBalance, -1));
    ASSERT_TRUE(WaitFor([&] { return balance->ShownPage().contains(QStringLiteral("balance 2")); }));
}
