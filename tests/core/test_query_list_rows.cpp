// The journal's rows read in a given order: an order the journal's index gives comes from one statement stepped
// row by row (a long whole list in two halves at once, on two connections); an order that needs sorting reads the
// ids first, so the rows' texts never go through a sorter.
#include "test_database_fixture.h"

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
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

// n rows, row i made at createdOf(i), in one of chats chats, every fourth named, every other with a model; and the
// journal's index.
template <typename Created> void StoreRows(Database& db, int n, int chats, Created createdOf)
{
    ASSERT_EQ(ExecSql(db.handle(), "BEGIN;"), SQLITE_OK);
    for (int i = 0; i < n; ++i) {
        QueryRecord r;
        r.created = createdOf(i);
        r.idchat = i % chats;
        r.query = "q" + std::to_string(i);
        r.name = i % 4 ? std::string() : "n" + std::to_string(i);
        r.model_name = i % 2 ? "m" : "";
        ASSERT_GT(insertRecord(db, r), 0);
    }
    ASSERT_EQ(ExecSql(db.handle(), "COMMIT;"), SQLITE_OK);
    ASSERT_TRUE(EnsureJournalIndex(db));
}

class QueryListRowsTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // Not in the ids' order.
        StoreRows(db_, kRows, 3, [](int i) { return 1700000000 + std::int64_t(i % 7) * 3600 + i; });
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

class LongQueryListTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        // Three to a second: ties the index orders by its other columns.
        StoreRows(db_, kRows, 5, [](int i) { return kFirstCreated + i / 3; });
    }

    // Each row as one statement of the same order gives it.
    std::vector<std::string> OneStatement(const std::string& condition, const std::string& order)
    {
        SqliteStatement st(db_.handle(), "SELECT id, query, name FROM queries "
                                             + (condition.empty() ? std::string() : "WHERE " + condition + " ") + order
                                             + ";");
        std::vector<std::string> out;
        while (st.Step() == SQLITE_ROW)
            out.push_back(std::to_string(st.ColumnInt64(0)) + ":" + std::string(st.ColumnView(1)) + ":"
                          + std::string(st.ColumnView(2)));
        return out;
    }

    std::vector<std::string> Read(const std::string& condition, const std::string& order, int* onCompanion)
    {
        return Read(db_, condition, order, onCompanion);
    }

    static std::vector<std::string> Read(Database& db, const std::string& condition, const std::string& order,
                                         int* onCompanion)
    {
        std::vector<std::string> out;
        bool whole = false;
        *onCompanion = StatementsRun(db.Companion(), [&] {
            whole = ForEachQueryListRow(db, condition, order, [&](const QueryListRow& row) {
                out.push_back(std::to_string(row.id) + ":" + std::string(row.query) + ":" + std::string(row.name));
            });
        });
        EXPECT_TRUE(whole);
        return out;
    }

    static constexpr int kRows = 5000;
    static constexpr std::int64_t kFirstCreated = 1700000000;
};

TEST_F(LongQueryListTest, ALongListReadOnTwoConnectionsComesAsOneStatementGivesIt)
{
    ASSERT_NE(db_.Companion(), nullptr);
    struct Case {
        std::string condition;
        std::string order;
        bool twoConnections;
    };
    const Case cases[] = {
        {"", "ORDER BY created DESC", true},
        {"", "ORDER BY created ASC", true},
        // A filter would be worked through twice: one connection.
        {"created >= " + std::to_string(kFirstCreated + 100), "ORDER BY created DESC", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition + " " + c.order);
        const std::vector<std::string> expected = OneStatement(c.condition, c.order);
        ASSERT_GT(expected.size(), std::size_t(4000));
        int onCompanion = 0;
        EXPECT_EQ(Read(c.condition, c.order, &onCompanion), expected);
        EXPECT_EQ(onCompanion > 0, c.twoConnections);
    }
    // Within the caller's own read transaction, as the journal's page reads: two connections.
    ASSERT_EQ(ExecSql(db_.handle(), "BEGIN;"), SQLITE_OK);
    int onCompanion = 0;
    EXPECT_EQ(Read("", "ORDER BY created DESC", &onCompanion), OneStatement("", "ORDER BY created DESC"));
    EXPECT_GT(onCompanion, 0);
    // The caller's own write, not yet committed, is a row the companion would not see: one connection.
    QueryRecord unsaved;
    unsaved.created = kFirstCreated + kRows;
    unsaved.query = "unsaved";
    ASSERT_GT(insertRecord(db_, unsaved), 0);
    const std::vector<std::string> withUnsaved = OneStatement("", "ORDER BY created DESC");
    ASSERT_EQ(withUnsaved.size(), std::size_t(kRows + 1));
    EXPECT_EQ(Read("", "ORDER BY created DESC", &onCompanion), withUnsaved);
    EXPECT_EQ(onCompanion, 0);
    ASSERT_EQ(ExecSql(db_.handle(), "ROLLBACK;"), SQLITE_OK);
    // In WAL mode the companion could see a newer state than the main connection: one connection.
    ASSERT_EQ(ExecSql(db_.handle(), "PRAGMA journal_mode=WAL;"), SQLITE_OK);
    EXPECT_EQ(Read("", "ORDER BY created DESC", &onCompanion), OneStatement("", "ORDER BY created DESC"));
    EXPECT_EQ(onCompanion, 0);
}

TEST_F(LongQueryListTest, AListLongerThanTwoCompanionPartsIsSplitOffItsMiddleAndComesWhole)
{
    // 5,000 + 15,000 rows: the later part is cut shorter than half, the first part longer.
    ASSERT_EQ(ExecSql(db_.handle(), "BEGIN;"), SQLITE_OK);
    for (int i = 0; i < 15000; ++i) {
        QueryRecord r;
        r.created = kFirstCreated + kRows + i / 2;
        r.query = "more" + std::to_string(i);
        ASSERT_GT(insertRecord(db_, r), 0);
    }
    ASSERT_EQ(ExecSql(db_.handle(), "COMMIT;"), SQLITE_OK);
    for (const std::string order : {"ORDER BY created DESC", "ORDER BY created ASC"}) {
        SCOPED_TRACE(order);
        const std::vector<std::string> expected = OneStatement("", order);
        ASSERT_EQ(expected.size(), std::size_t(kRows + 15000));
        int onCompanion = 0;
        EXPECT_EQ(Read("", order, &onCompanion), expected);
        EXPECT_GT(onCompanion, 0);
    }
}

TEST_F(LongQueryListTest, RowsStoredMeanwhileByAnotherProgramNeitherRepeatNorDropARow)
{
    // Another process stores newer queries, one at a time, all through the reads: each lands on top of the list,
    // and one landing between the two halves' reads would show a row twice.
    const QByteArray name = path_.toLocal8Bit();
    const pid_t writer = ::fork();
    if (writer == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ::_exit(1);
        sqlite3_busy_timeout(db, 5000);
        for (int i = 0; i < 400; ++i) {
            const std::string sql = "INSERT INTO queries (created, query) VALUES ("
                                    + std::to_string(kFirstCreated + kRows + i) + ", 'w" + std::to_string(i) + "');";
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                ::_exit(2);
            ::usleep(500);
        }
        sqlite3_close(db);
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    Database program; // as the program opens it: waiting for the file while the other one writes
    ASSERT_TRUE(program.Open(path_));
    int twoConnections = 0;
    for (int round = 0; round < 40; ++round) {
        int onCompanion = 0;
        const std::vector<std::string> rows = Read(program, "", "ORDER BY created DESC", &onCompanion);
        twoConnections += onCompanion > 0 ? 1 : 0;
        std::set<std::string> ids;
        for (const std::string& row : rows)
            EXPECT_TRUE(ids.insert(row.substr(0, row.find(':'))).second) << "twice: " << row;
        for (int id = 1; id <= kRows; ++id)
            EXPECT_EQ(ids.count(std::to_string(id)), 1U) << "missing: " << id;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(twoConnections, 0);
}

} // namespace
