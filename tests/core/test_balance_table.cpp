// The `topups` and `costs` tables as the balance synchronisation writes and the balance page reads them.
#include "test_database_fixture.h"

#include "core/balance_table.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Adapts two vectors to the count-plus-callback form of InsertBalanceRows and returns its SQLite
// result code.
int Store(Database& db, const std::vector<TopupRow>& topups, const std::vector<CostRow>& costs)
{
    return InsertBalanceRows(
        db, topups.size(), [&topups](std::size_t i) { return topups[i]; }, costs.size(),
        [&costs](std::size_t i) { return costs[i]; });
}

class BalanceTableTest : public DatabaseTest { };

TEST_F(BalanceTableTest, KnownPaymentsAndAnswersAreNotAddedTwice)
{
    const std::vector<TopupRow> topups
        = {{"2026-03-01 10:00:00", "p1", "100.5", 1}, {"2026-03-02 11:00:00", "p2", "7", 0}};
    const std::vector<CostRow> costs = {{"a1", "2026-03-01 10:05:00", "x/y", 10, 20, "0.25"}};
    // The first store puts in two topups and one cost.
    ASSERT_EQ(Store(db_, topups, costs), SQLITE_OK);
    // The next answer repeats p2 and a1 and brings one new row of each.
    ASSERT_EQ(Store(db_, {topups[1], {"2026-03-03 09:00:00", "p3", "1", 0}},
                    {costs[0], {"a2", "2026-03-03 09:01:00", "x/z", 1, 2, "0.5"}}),
              SQLITE_OK);
    // The second store repeats p2 and a1, yet the totals are 3 and 2, so rows whose payment_id or
    // answer_id is already stored are skipped.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups;"), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM costs;"), 2);

    // Rows come newest first: with a limit of 2, the newest topup p3 comes before p2.
    const std::vector<TopupRow> newest = NewestTopups(db_, 2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].payment_id, "p3");
    EXPECT_EQ(newest[1].payment_id, "p2");
    const std::vector<CostRow> charges = NewestCosts(db_, 10);
    ASSERT_EQ(charges.size(), 2u);
    EXPECT_EQ(charges[0].answer_id, "a2");
    EXPECT_EQ(charges[1].prompt_tokens, 10);
    EXPECT_EQ(charges[1].completion_tokens, 20);
    EXPECT_EQ(charges[1].cost, "0.25");

    // LastCreated returns the latest created time of the named table.
    EXPECT_EQ(LastCreated(db_, "topups"), QStringLiteral("2026-03-03 09:00:00"));
    EXPECT_EQ(LastCreated(db_, "costs"), QStringLiteral("2026-03-03 09:01:00"));
}

TEST_F(BalanceTableTest, OnlyTheTwoTablesHaveALastTime)
{
    ASSERT_EQ(Store(db_, {{"2026-03-01 10:00:00", "p1", "1", 0}}, {}), SQLITE_OK);
    // Any name other than the two tables, including one carrying extra SQL and an empty one, gives
    // the fixed fallback time and runs nothing, since the table still holds its row.
    for (const char* name : {"queries", "topups; DROP TABLE topups", ""})
        EXPECT_EQ(LastCreated(db_, name), QStringLiteral("2000-01-01 00:00:00")) << name;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups;"), 1);
}

TEST_F(BalanceTableTest, PeriodConditionsSelectByTime)
{
    ASSERT_EQ(Store(db_,
                    {{"2026-03-01 10:00:00", "p1", "1", 0},
                     {"2026-03-05 10:00:00", "p2", "2", 0},
                     {"2026-03-09 10:00:00", "p3", "4", 0}},
                    {}),
              SQLITE_OK);
    // Collects the sums in the order in which ForEachTopupSum reports them.
    auto sums = [this](const std::string& condition) {
        std::vector<std::string> out;
        ForEachTopupSum(db_, condition, [&out](const std::string& sum) { out.push_back(sum); });
        return out;
    };
    EXPECT_EQ(sums(BalanceCreatedFrom("2026-03-05 00:00:00")), (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(sums(BalanceCreatedBetween("2026-03-02 00:00:00", "2026-03-08 23:59:59")),
              (std::vector<std::string>{"2"}));
    EXPECT_EQ(sums(kBalanceEveryRow).size(), 3u);
    // A boundary is always one literal, whatever it holds.
    EXPECT_EQ(BalanceCreatedFrom("x') OR ('1'='1"), "created >= datetime('x'') OR (''1''=''1')");
    EXPECT_TRUE(sums(BalanceCreatedFrom("x') OR ('1'='1")).empty());
}

TEST_F(BalanceTableTest, ARowThatCannotBeMadeLeavesNothingStored)
{
    const std::vector<TopupRow> topups = {{"2026-03-01 10:00:00", "p1", "1", 0}, {"2026-03-02 10:00:00", "p2", "2", 0}};
    // The cost callback throws after the topups were made; the exception reaches the caller.
    EXPECT_THROW(InsertBalanceRows(
                     db_, topups.size(), [&topups](std::size_t i) { return topups[i]; }, 1,
                     [](std::size_t) -> CostRow { throw std::invalid_argument("malformed"); }),
                 std::invalid_argument);
    // No topup is kept, and no transaction is left open.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups;"), 0);
    EXPECT_FALSE(db_.InTransaction());
    EXPECT_EQ(Store(db_, topups, {}), SQLITE_OK); // the connection takes the next store
    EXPECT_EQ(Count("SELECT COUNT(*) FROM topups;"), 2);
}

TEST_F(BalanceTableTest, NoConnectionStoresNothing)
{
    Database closed;
    // A Database that was never opened stores nothing and returns SQLITE_MISUSE, and its reads
    // return empty results.
    EXPECT_EQ(Store(closed, {{"2026-03-01 10:00:00", "p1", "1", 0}}, {}), SQLITE_MISUSE);
    EXPECT_TRUE(NewestTopups(closed, 5).empty());
}

} // namespace
