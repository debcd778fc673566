// Balance synchronisation against the fake service: what is asked, what is stored (once), what a failed answer
// leaves behind, and that another thread's query is never swept into a rolled-back transaction.
#include "service/balance_sync.h"

#include "core/database.h"
#include "core/model_names.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "render/balance_page.h"
#include "service/service_session.h"
#include "support/captured_notifier.h"
#include "support/fake_balance.h"
#include "support/fake_service.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;

namespace {

// The synchronisation refuses the main thread, as the program's UI thread is.
template <typename F> auto OnWorker(F&& work)
{
    // The result is value-initialised first and then assigned inside the thread. join() has to
    // come before the return, because the lambda captures both result and work by reference.
    decltype(work()) result{};
    std::thread worker([&]() { result = work(); });
    worker.join();
    return result;
}

// Short forwarders, so the tests build topup and cost elements in the fake account's own shape.
// Cost defaults the model, so most rows share one model code.
json Topup(const std::string& created, const std::string& paymentId, const std::string& sum)
{
    return FakeBalanceAccount::Topup(created, paymentId, sum);
}

json Cost(const std::string& answerId, const std::string& created, const std::string& cost,
          const std::string& model = "openai/gpt-4o")
{
    return FakeBalanceAccount::Cost(answerId, created, cost, model);
}

} // namespace

// Each test gets its own temporary directory holding a fresh database with the balance tables and
// a settings file reset to defaults. The account email contains '+', '&' and '@', so URL encoding
// is exercised. The session points at the fake service. Members are destroyed in reverse order:
// the session goes before the fake service, and the directory goes last, after everything stored
// in it.
class BalanceSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT failing in SetUp skips the test body, so no test runs without a database,
        // settings and a started session.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(openOrCreateDatabase(db_, dir_.filePath("quillora.db")));
        CreateBalanceTables(&db_);
        settings_ = std::make_unique<SettingsTree>(dir_.filePath("params.dat"));
        ResetSettingsToDefaults(*settings_);
        settings_->SetText(pos::kAccountEmail, QStringLiteral("a+b&c@example.com"));
        session_ = std::make_unique<ServiceSession>(fake_.BaseUrl());
        session_->SetTimeouts(5000, 5000);
        ASSERT_TRUE(session_->Recreate());
    }

    // SyncBalance refuses the calling test thread and answers OnMainThread there. Every
    // synchronisation under test therefore runs through OnWorker.
    BalanceSyncResult Sync()
    {
        return OnWorker([this]() { return SyncBalance(db_, settings_.get(), session_.get()); });
    }

    // Returns the first column of the first row, or -1 when the statement does not prepare or
    // yields no row, so a broken query shows up as a mismatch. st is declared after lock, so it is
    // finalised while the lock is still held.
    std::int64_t Count(const std::string& sql)
    {
        DbLock lock = db_.Lock();
        SqliteStatement st(db_.handle(), sql);
        if (!st.ok() || st.Step() != SQLITE_ROW)
            return -1;
        return st.ColumnInt64(0);
    }

    // The fake keeps answering every GET of the balance path with this body until the next call
    // replaces it. The status defaults to 200.
    void Reply(const std::string& body, int status = 200)
    {
        fake_.SetReply("GET", "/api/v1/balance", FakeReply::Json(body, status));
    }

    QTemporaryDir dir_;
    CapturedNotifier notes_;
    Database db_{0};
    std::unique_ptr<SettingsTree> settings_;
    FakeService fake_;
    std::unique_ptr<ServiceSession> session_;
};

// An empty data object still counts as Stored. With nothing stored yet, both cursors start at
// 2000-01-01. The email must arrive percent-encoded ('+' as %2B, '&' as %26, '@' as %40), and the
// target may hold no raw space, so the space inside each timestamp is encoded too.
TEST_F(BalanceSyncTest, FirstRequestAsksFromTheStartWithEncodedValues)
{
    Reply(R"({"status":"success","data":{}})");
    EXPECT_EQ(Sync(), BalanceSyncResult::Stored);
    const auto request = fake_.LastRequest("/api/v1/balance");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Param("last_topup"), "2000-01-01 00:00:00");
    EXPECT_EQ(request->Param("last_cost"), "2000-01-01 00:00:00");
    EXPECT_EQ(request->Param("email"), "a+b&c@example.com");
    EXPECT_EQ(request->target.find(' '), std::string::npos) << request->target;
    EXPECT_NE(request->target.find("a%2Bb%26c%40example.com"), std::string::npos) << request->target;
}

// The fake account answers from the rows added to it. The first sync stores two topups, one cost
// and the balance text.
TEST_F(BalanceSyncTest, RowsAreStoredOnceAndTheNextRequestAsksForNewerOnly)
{
    FakeBalanceAccount account(fake_);
    account.SetBalance("150.25");
    account.AddTopup(Topup("2026-03-01 10:00:00", "pay-1", "100.00"));
    account.AddTopup(Topup("2026-03-02 11:00:00", "pay-2", "50.50"));
    account.AddCost(Cost("ans-1", "2026-03-03 12:00:00", "0.0123456"));

    EXPECT_EQ(Sync(), BalanceSyncResult::Stored);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM costs"), 1);
    EXPECT_EQ(settings_->Text(pos::kLastBalance), QStringLiteral("150.25"));

    // Every column as sent.
    {
        DbLock lock = db_.Lock();
        SqliteStatement st(db_.handle(),
                           "SELECT answer_id, created, model, prompt_tokens, completion_tokens, cost FROM costs");
        ASSERT_EQ(st.Step(), SQLITE_ROW);
        EXPECT_EQ(st.ColumnUtf8(0), "ans-1");
        EXPECT_EQ(st.ColumnUtf8(1), "2026-03-03 12:00:00");
        EXPECT_EQ(st.ColumnUtf8(2), "openai/gpt-4o");
        // The token counts 12 and 34, and the shop 3 below, are not set by these tests, so they
        // come from the fake's element builders. The cost is kept as the sent text "0.0123456",
        // with no numeric rounding.
        EXPECT_EQ(st.ColumnInt(3), 12);
        EXPECT_EQ(st.ColumnInt(4), 34);
        EXPECT_EQ(st.ColumnUtf8(5), "0.0123456");
        SqliteStatement t(db_.handle(), "SELECT shop, sum FROM topups WHERE payment_id = 'pay-2'");
        ASSERT_EQ(t.Step(), SQLITE_ROW);
        EXPECT_EQ(t.ColumnInt(0), 3);
        EXPECT_EQ(t.ColumnUtf8(1), "50.50");
    }

    // The second request carries the newest created time already stored for each kind: 2026-03-02
    // 11:00:00 for topups and 2026-03-03 12:00:00 for costs. Only the new cost adds a row; the
    // topups stay at two.
    account.AddCost(Cost("ans-2", "2026-03-04 12:00:00", "0.5"));
    EXPECT_EQ(Sync(), BalanceSyncResult::Stored);
    const auto request = fake_.LastRequest("/api/v1/balance");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Param("last_topup"), "2026-03-02 11:00:00");
    EXPECT_EQ(request->Param("last_cost"), "2026-03-03 12:00:00");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM costs"), 2);
}

// The same payment id appears twice within one answer, and the whole answer is then stored a
// second time. Both syncs still report Stored, and each id keeps exactly one row, so a repeated id
// is skipped rather than treated as a failure.
TEST_F(BalanceSyncTest, RepeatedIdsAddNoRow)
{
    json data = {{"topups", {Topup("2026-03-01 10:00:00", "pay-1", "1"), Topup("2026-03-01 10:00:00", "pay-1", "1")}},
                 {"costs", {Cost("ans-1", "2026-03-01 10:00:00", "1")}}};
    Reply(json({{"status", "success"}, {"data", data}}).dump());
    EXPECT_EQ(Sync(), BalanceSyncResult::Stored);
    EXPECT_EQ(Sync(), BalanceSyncResult::Stored);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM costs"), 1);
}

// Four worker threads sync the same 200-element answer at once, and their results are ignored.
// Equal COUNT(*) and COUNT(DISTINCT payment_id) show that no payment id was written twice.
TEST_F(BalanceSyncTest, ConcurrentSyncsNeverDuplicateRows)
{
    std::vector<json> topups;
    std::vector<json> costs;
    for (int i = 0; i < 200; ++i) {
        topups.push_back(Topup("2026-03-01 10:00:00", "pay-" + std::to_string(i), "1.5"));
        costs.push_back(Cost("ans-" + std::to_string(i), "2026-03-01 10:00:00", "0.01"));
    }
    Reply(json({{"status", "success"}, {"data", {{"topups", topups}, {"costs", costs}}}}).dump());
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([this]() { SyncBalance(db_, settings_.get(), session_.get()); });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups"), 200);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT payment_id) FROM topups"), 200);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM costs"), 200);
}

// The cases cover, in order: status "error"; no status; a top-level array; HTTP 500 with an
// otherwise good body (FetchFailed); non-JSON (NotJson); a good body followed by a NUL and
// garbage, which must also be NotJson because the whole body is parsed, not just the part before
// the NUL; and success without data (StoreFailed).
TEST_F(BalanceSyncTest, AnswersThatAreNotASuccessChangeNothing)
{
    struct Case {
        std::string body;
        int status;
        BalanceSyncResult expected;
    };
    const Case cases[] = {
        {R"({"status":"error","data":{"balance":"999","topups":[]}})", 200, BalanceSyncResult::NotSuccess},
        {R"({"data":{"balance":"999"}})", 200, BalanceSyncResult::NotSuccess},
        {R"(["success"])", 200, BalanceSyncResult::NotSuccess},
        {R"({"status":"success","data":{"balance":"999"}})", 500, BalanceSyncResult::FetchFailed},
        {"<html>not json</html>", 200, BalanceSyncResult::NotJson},
        {R"({"status":"success","data":{"balance":"999"}})" + std::string(1, '\0') + "garbage", 200,
         BalanceSyncResult::NotJson},
        {R"({"status":"success"})", 200, BalanceSyncResult::StoreFailed},
    };
    for (const Case& c : cases) {
        Reply(c.body, c.status);
        EXPECT_EQ(Sync(), c.expected) << c.body;
        // "0.0" is the default from SetUp. None of these answers may change it, not even those
        // carrying balance "999".
        EXPECT_EQ(settings_->Text(pos::kLastBalance), QStringLiteral("0.0")) << c.body;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM topups"), 0) << c.body;
    }
}

// data holding only a balance is still a stored answer. It sets the text and adds no rows.
TEST_F(BalanceSyncTest, BalanceOnlyUpdatesTheText)
{
    Reply(R"({"status":"success","data":{"balance":"42.5"}})");
    EXPECT_EQ(Sync(), BalanceSyncResult::Stored);
    EXPECT_EQ(settings_->Text(pos::kLastBalance), QStringLiteral("42.5"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM costs"), 0);
}

// Each malformed cost sits after a good topup and a good cost. The four kinds are: a string token
// count, a missing model, a non-object element, and a numeric rather than string cost.
TEST_F(BalanceSyncTest, MalformedElementRollsBackTheWholeAnswerButKeepsTheBalance)
{
    const json malformed[] = {
        [] {
            json c = Cost("bad", "2026-03-01 10:00:00", "1");
            c["prompt_tokens"] = "12";
            return c;
        }(),
        [] {
            json c = Cost("bad", "2026-03-01 10:00:00", "1");
            c.erase("model");
            return c;
        }(),
        json("not an object"),
        [] {
            json c = Cost("bad", "2026-03-01 10:00:00", "1");
            c["cost"] = 1.5;
            return c;
        }(),
    };
    for (const json& bad : malformed) {
        json data = {{"balance", "77"},
                     {"topups", {Topup("2026-03-01 10:00:00", "pay-1", "1")}},
                     {"costs", {Cost("good", "2026-03-01 10:00:00", "1"), bad}}};
        Reply(json({{"status", "success"}, {"data", data}}).dump());
        // One bad element rolls back every row of the answer, good ones included. Yet the balance
        // "77" is kept, so the balance text is written apart from the row transaction.
        EXPECT_EQ(Sync(), BalanceSyncResult::StoreFailed) << bad.dump();
        EXPECT_EQ(Count("SELECT COUNT(*) FROM topups"), 0) << bad.dump();
        EXPECT_EQ(Count("SELECT COUNT(*) FROM costs"), 0) << bad.dump();
        EXPECT_EQ(settings_->Text(pos::kLastBalance), QStringLiteral("77"));
        // Resetting the text before the next iteration makes each "77" check prove a fresh write.
        settings_->SetText(pos::kLastBalance, QStringLiteral("0.0"));
    }
    // The connection is usable and outside any transaction afterwards.
    EXPECT_NE(sqlite3_get_autocommit(db_.handle()), 0);
}

// Out-of-range token counts and shop are clamped to the 32-bit int range. 1e30 and 2^40 become
// 2147483647, while -1e300 and -2^40 become -2147483648. The fraction 12.9 is cut to 12, toward
// zero.
TEST_F(BalanceSyncTest, NumbersOutsideTheIntRangeAreClampedLikeTheAnswerCounts)
{
    json huge = Cost("huge", "2026-03-01 10:00:00", "1");
    huge["prompt_tokens"] = 1e30;
    huge["completion_tokens"] = -1e300;
    json wide = Cost("wide", "2026-03-01 10:00:01", "1");
    wide["prompt_tokens"] = 1ull << 40;
    wide["completion_tokens"] = 12.9;
    json topup = Topup("2026-03-01 10:00:00", "pay-1", "1");
    topup["shop"] = -(1ll << 40);
    Reply(json({{"status", "success"}, {"data", {{"topups", {topup}}, {"costs", {huge, wide}}}}}).dump());
    ASSERT_EQ(Sync(), BalanceSyncResult::Stored);
    EXPECT_EQ(Count("SELECT prompt_tokens FROM costs WHERE answer_id = 'huge'"), 2147483647);
    EXPECT_EQ(Count("SELECT completion_tokens FROM costs WHERE answer_id = 'huge'"), -2147483648);
    EXPECT_EQ(Count("SELECT prompt_tokens FROM costs WHERE answer_id = 'wide'"), 2147483647);
    EXPECT_EQ(Count("SELECT completion_tokens FROM costs WHERE answer_id = 'wide'"), 12);
    EXPECT_EQ(Count("SELECT shop FROM topups WHERE payment_id = 'pay-1'"), -2147483648);
}

// SQLite's update hook fires on each row change on this connection. On the first topup insert,
// which runs on the sync's worker thread, it starts a second thread that stores a query record on
// the same Database. started.exchange makes sure only one such thread is ever started.
TEST_F(BalanceSyncTest, QueryStoredDuringAFailingSyncSurvives)
{
    // While the sync's transaction runs, another thread stores a query on the same connection.
    std::atomic<bool> started{false};
    std::thread other;
    struct Hook {
        std::function<void()> onInsert;
    } hook;
    hook.onInsert = [&]() {
        if (started.exchange(true))
            return;
        other = std::thread([this]() {
            QueryRecord record;
            record.created = 1;
            record.query = "stored meanwhile";
            insertRecord(db_, record);
        });
    };
    sqlite3_update_hook(
        db_.handle(),
        [](void* arg, int, const char*, const char* table, sqlite3_int64) {
            if (std::string(table) == "topups")
                static_cast<Hook*>(arg)->onInsert();
        },
        &hook);

    std::vector<json> topups;
    // Many rows, so that the transaction is long enough for the other thread to get in, were it allowed to.
    for (int i = 0; i < 5000; ++i)
        topups.push_back(Topup("2026-03-01 10:00:00", "pay-" + std::to_string(i), "1"));
    // A null completion_tokens makes the answer fail after all 5000 topups have been inserted, so
    // the transaction is rolled back.
    json bad = Cost("bad", "2026-03-01 10:00:00", "1");
    bad["completion_tokens"] = nullptr;
    Reply(json({{"status", "success"}, {"data", {{"topups", topups}, {"costs", {bad}}}}}).dump());

    EXPECT_EQ(Sync(), BalanceSyncResult::StoreFailed);
    // Asserting started first means other is joinable when joined. The hook and started are
    // locals, so the hook is removed after the join and before they go out of scope.
    ASSERT_TRUE(started.load());
    other.join();
    sqlite3_update_hook(db_.handle(), nullptr, nullptr);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups"), 0);
    // Every topup is rolled back, yet the query row survives. The other thread's insert therefore
    // did not become part of the sync's transaction.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM queries WHERE query = 'stored meanwhile'"), 1);
}

// On the calling thread the sync is refused before any request is made. On a worker, a null
// session and a session never Recreate()d both give NoSession, and the balance text stays at its
// default.
TEST_F(BalanceSyncTest, RefusedOnTheMainThreadAndWithoutASession)
{
    Reply(R"({"status":"success","data":{"balance":"5"}})");
    EXPECT_EQ(SyncBalance(db_, settings_.get(), session_.get()), BalanceSyncResult::OnMainThread);
    EXPECT_EQ(fake_.RequestCount(), 0u);
    EXPECT_EQ(OnWorker([this]() { return SyncBalance(db_, settings_.get(), nullptr); }), BalanceSyncResult::NoSession);
    ServiceSession unstarted(fake_.BaseUrl());
    EXPECT_EQ(OnWorker([&]() { return SyncBalance(db_, settings_.get(), &unstarted); }), BalanceSyncResult::NoSession);
    EXPECT_EQ(settings_->Text(pos::kLastBalance), QStringLiteral("0.0"));
}

// The fake account holds a balance of 0.3, two topups (0.1 and 0.2) and two costs (0.1 and 0.2).
// The second cost uses another model, which the name map resolves.
TEST_F(BalanceSyncTest, PageBuiltWithSynchronisationShowsDecimalStatistics)
{
    FakeBalanceAccount account(fake_);
    account.SetBalance("0.3");
    account.AddTopup(Topup("2026-03-15 09:00:00", "pay-1", "0.1"));
    account.AddTopup(Topup("2026-03-15 10:00:00", "pay-2", "0.2"));
    account.AddCost(Cost("a1", "2026-03-15 10:00:00", "0.1"));
    account.AddCost(Cost("a2", "2026-03-15 11:00:00", "0.2", "anthropic/claude"));
    ModelNameMap names;
    names.Replace({{"anthropic/claude", {"Claude", "Anthropic"}}, {"openai/gpt-4o", {"GPT-4o", "OpenAI"}}});
    settings_->SetInt(pos::kBalancePeriod, 9);

    BalancePageSources sources;
    sources.db = &db_;
    sources.settings = settings_.get();
    sources.modelNames = &names;
    // The synchronizer is bound to the fixture's database, settings and session. Build runs on a
    // worker, since it syncs when its first argument is true.
    sources.synchronize = BalanceSynchronizer(&db_, settings_.get(), session_.get());
    const QString html = OnWorker([&]() { return BalancePage(sources).Build(true, std::time(nullptr)); });

    // One balance request for the whole build. The exact balance is shown with a comma separator
    // and seven fraction digits, and the model code is replaced by its mapped name.
    EXPECT_EQ(fake_.RequestsTo("/api/v1/balance").size(), 1u);
    EXPECT_TRUE(html.contains(QStringLiteral("Точное значение: 0,3000000")));
    EXPECT_TRUE(html.contains(QStringLiteral("pay-2")));
    EXPECT_TRUE(html.contains(QStringLiteral(">GPT-4o<")));

    // A second page built with false uses only rows already stored, so the request count stays at
    // one. Sums 0.1 + 0.2 = 0.30 for both kinds; average cost (0.1 + 0.2) / 2 = 0.15; the peak
    // cost of 0.20 is shown as "vendor: name" from the map.
    BalancePage page(sources);
    page.Build(false, std::time(nullptr));
    EXPECT_EQ(page.TopupSumText(), QStringLiteral("0 руб. 30 коп."));
    EXPECT_EQ(page.CostSumText(), QStringLiteral("0 руб. 30 коп."));
    EXPECT_EQ(page.AverageText(), QStringLiteral("0 руб. 15 коп."));
    EXPECT_EQ(page.PeakText(), QStringLiteral("0 руб. 20 коп."));
    EXPECT_EQ(page.PeakModel(), QStringLiteral("Anthropic: Claude"));
    EXPECT_EQ(fake_.RequestsTo("/api/v1/balance").size(), 1u); // no sync without the flag
}
