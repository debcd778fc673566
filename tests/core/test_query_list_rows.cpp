// The journal's rows read in a given order: an order the journal's index gives comes from one statement stepped
// row by row; an order that needs sorting reads the ids first, so the rows' texts never go through a sorter.
#include "test_database_fixture.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Statements the connection starts while f runs.
template <typename F> int StatementsRun(sqlite3* db, F f)
{
    int started = 0;
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* count, void*, void*) {
            ++*static_cast<int*>(count);
            return 0;
        },
        &started);
    f();
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    return started;
}

class QueryListRowsTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ASSERT_EQ(ExecSql(db_.handle(), "BEGIN;"), SQLITE_OK);
        for (int i = 0; i < kRows; ++i) {
            QueryRecord r;
            r.created = 1700000000 + std::int64_t(i % 7) * 3600 + i; // not in the ids' order
            r.idchat = i % 3;
            r.query = "q" + std::to_string(i);
            r.name = i % 4 ? std::string() : "n" + std::to_string(i);
            r.model_name = i % 2 ? "m" : "";
            ASSERT_GT(insertRecord(db_, r), 0);
        }
        ASSERT_EQ(ExecSql(db_.handle(), "COMMIT;"), SQLITE_OK);
        ASSERT_TRUE(EnsureJournalIndex(db_));
    }

    // Each row's id and query, as read by one SELECT that sorts whole rows.
    std::vector<std::string> Expected(const std::string& condition, const std::string& order, std::int64_t limit)
    {
        std::string sql = "SELECT id, query FROM queries ";
        if (!condition.empty())
            sql += "WHERE " + condition + " ";
        sql += order + ", id";
        if (limit >= 0)
            sql += " LIMIT " + std::to_string(limit);
        SqliteStatement st(db_.handle(), sql);
        std::vector<std::string> out;
        while (st.Step() == SQLITE_ROW)
            out.push_back(std::to_string(st.ColumnInt64(0)) + ":" + std::string(st.ColumnView(1)));
        return out;
    }

    std::vector<std::string> Read(const std::string& condition, const std::string& order, std::int64_t limit,
                                  int* statements = nullptr)
    {
        std::vector<std::string> out;
        bool whole = false;
        const int run = StatementsRun(db_.handle(), [&] {
            whole = ForEachQueryListRow(db_, condition, order, limit, [&](const QueryListRow& row) {
                out.push_back(std::to_string(row.id) + ":" + std::string(row.query));
            });
        });
        EXPECT_TRUE(whole);
        if (statements)
            *statements = run;
        return out;
    }

    static constexpr int kRows = 300;
};

TEST_F(QueryListRowsTest, RowsComeInTheOrderAskedWhateverTheRoad)
{
    struct Case {
        std::string condition;
        std::string order;
        std::int64_t limit;
    };
    const Case cases[] = {
        {"", "ORDER BY created DESC", -1},
        {"", "ORDER BY created ASC", -1},
        {"", "ORDER BY created DESC", 50},
        {"", "ORDER BY idchat DESC, created ASC", -1},
        {"", "ORDER BY idchat ASC, created DESC", 40},
        {"created >= 1700007200", "ORDER BY created DESC", -1},
        {"(query LIKE '%1%')", "ORDER BY created DESC", -1},
        {"(model_name LIKE '%m%')", "ORDER BY idchat ASC, created DESC", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition + " " + c.order + " " + std::to_string(c.limit));
        const std::vector<std::string> expected = Expected(c.condition, c.order, c.limit);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(Read(c.condition, c.order, c.limit), expected);
    }
}

TEST_F(QueryListRowsTest, AnOrderTheIndexGivesIsReadByOneStatementNotOnePerRow)
{
    int statements = 0;
    EXPECT_EQ(Read("", "ORDER BY created DESC", -1, &statements).size(), std::size_t(kRows));
    EXPECT_LT(statements, 10); // a plan, a span of ids and the rows; not a look-up per row
    // An order that needs sorting still goes through the ids, a look-up per row.
    EXPECT_EQ(Read("", "ORDER BY idchat ASC, created DESC", -1, &statements).size(), std::size_t(kRows));
    EXPECT_GE(statements, kRows);
}

} // namespace
