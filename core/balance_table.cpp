/*
 * Creates and fills the topups and costs tables, and reads them back under conditions on
 * `created`. Each function that runs a statement first takes the connection's DbLock. Inserts pull
 * rows one at a time from caller callbacks into a single reused prepared statement. A NOT EXISTS
 * guard on the row's service id skips duplicates, including repeats within one batch, because
 * earlier rows of the batch are already visible in the transaction. Readers hand each result row
 * to a callback, or return the newest rows as vectors.
 */
#include "core/balance_table.h"

namespace {

constexpr const char* kCreateTopups
    = "CREATE TABLE IF NOT EXISTS topups (id INTEGER PRIMARY KEY AUTOINCREMENT, created DATETIME, payment_id TEXT, "
      "sum TEXT, shop INTEGER);";
constexpr const char* kCreateCosts
    = "CREATE TABLE IF NOT EXISTS costs (id INTEGER PRIMARY KEY AUTOINCREMENT, answer_id TEXT, created DATETIME, "
      "model TEXT, prompt_tokens INTEGER, completion_tokens INTEGER, cost TEXT);";

// This fallback for an empty or unreadable table sorts before any real "YYYY-MM-DD HH:MM:SS" time.
const QString kNoDate = QStringLiteral("2000-01-01 00:00:00");

// This wraps SqlLiteralBody's output in single quotes, so the text can be placed directly inside
// the built condition.
std::string QuotedText(const std::string& text) { return "'" + SqlLiteralBody(text) + "'"; }

void InsertTopups(sqlite3* db, std::size_t count, const std::function<TopupRow(std::size_t)>& rowAt)
{
    // payment_id is bound twice: as the inserted value and as the key of the NOT EXISTS check.
    // Parameters 1 and 5 must therefore stay equal.
    SqliteStatement st(db, "INSERT INTO topups (created, payment_id, sum, shop) SELECT ?, ?, ?, ? WHERE NOT EXISTS "
                           "(SELECT 1 FROM topups WHERE payment_id = ?);");
    // If the statement cannot be prepared, rowAt is never called and no row is added.
    if (!st.ok())
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const TopupRow row = rowAt(i);
        // The statement is reset before each row so it can be stepped again with new bindings.
        st.Reset();
        st.BindText(1, row.created);
        st.BindText(2, row.payment_id);
        st.BindText(3, row.sum);
        st.BindInt(4, row.shop);
        st.BindText(5, row.payment_id);
        // The step result is not checked: a row that fails is simply missing, and the transaction
        // still goes on to COMMIT.
        st.Step();
    }
}

void InsertCosts(sqlite3* db, std::size_t count, const std::function<CostRow(std::size_t)>& rowAt)
{
    SqliteStatement st(db, "INSERT INTO costs (answer_id, created, model, prompt_tokens, completion_tokens, cost) "
                           "SELECT ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM costs WHERE answer_id = ?);");
    if (!st.ok())
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const CostRow row = rowAt(i);
        st.Reset();
        st.BindText(1, row.answer_id);
        st.BindText(2, row.created);
        st.BindText(3, row.model);
        st.BindInt(4, row.prompt_tokens);
        st.BindInt(5, row.completion_tokens);
        st.BindText(6, row.cost);
        // answer_id plays the same double role as payment_id above: parameters 1 and 7 must match.
        st.BindText(7, row.answer_id);
        st.Step();
    }
}

} // namespace

const char* TopupsTableSql() { return kCreateTopups; }

const char* CostsTableSql() { return kCreateCosts; }

void CreateBalanceTables(Database* db)
{
    if (!db || !db->handle())
        return;
    DbLock lock = db->Lock();
    ExecSql(db->handle(), kCreateTopups);
    ExecSql(db->handle(), kCreateCosts);
}

QString LastCreated(Database& db, std::string_view table)
{
    // The table name is pasted into the SQL, because identifiers cannot be bound. Only these two
    // names are accepted.
    if (table != "topups" && table != "costs")
        return kNoDate;
    DbLock lock = db.Lock();
    // For "YYYY-MM-DD HH:MM:SS" texts, ordering as text is also chronological order, so the first
    // row is the newest.
    SqliteStatement st(db.handle(), "SELECT created FROM " + std::string(table) + " ORDER BY created DESC LIMIT 1");
    if (!st.ok() || st.Step() != SQLITE_ROW || st.ColumnIsNull(0))
        return kNoDate;
    return st.ColumnText(0);
}

int InsertBalanceRows(Database& db, std::size_t topups, const std::function<TopupRow(std::size_t)>& topupAt,
                      std::size_t costs, const std::function<CostRow(std::size_t)>& costAt)
{
    // The lock is taken before the handle check and held until return, covering BEGIN, the inserts
    // and COMMIT.
    DbLock lock = db.Lock();
    if (!db.handle())
        return SQLITE_MISUSE;
    // The tables are created first, so the inserts cannot fail on a fresh database.
    CreateBalanceTables(&db);
    int rc = ExecSql(db.handle(), "BEGIN TRANSACTION;");
    if (rc != SQLITE_OK)
        return rc;
    try {
        InsertTopups(db.handle(), topups, topupAt);
        InsertCosts(db.handle(), costs, costAt);
    } catch (...) {
        ExecSql(db.handle(), "ROLLBACK;");
        throw;
    }
    rc = ExecSql(db.handle(), "COMMIT;");
    if (rc != SQLITE_OK)
        ExecSql(db.handle(), "ROLLBACK;"); // a transaction left open would swallow every later statement
    return rc;
}

// For a start text S this gives "created >= datetime('S')". BalanceCreatedBetween adds the
// matching "<=" bound.
std::string BalanceCreatedFrom(const std::string& start) { return "created >= datetime(" + QuotedText(start) + ")"; }

std::string BalanceCreatedBetween(const std::string& start, const std::string& end)
{
    return BalanceCreatedFrom(start) + " AND created <= datetime(" + QuotedText(end) + ")";
}

void ForEachTopupSum(Database& db, const std::string& condition, const std::function<void(const std::string&)>& each)
{
    DbLock lock = db.Lock();
    // The condition is appended as SQL text, not bound. It is meant to come from the builders
    // above or kBalanceEveryRow. Each callback runs while the lock is held.
    SqliteStatement st(db.handle(), "SELECT sum FROM topups WHERE " + condition + ";");
    while (st.ok() && st.Step() == SQLITE_ROW)
        each(st.ColumnUtf8(0));
}

void ForEachCharge(Database& db, const std::string& condition,
                   const std::function<void(const std::string& model, const std::string& cost)>& each)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "SELECT model, cost FROM costs WHERE " + condition + " ORDER BY id;");
    while (st.ok() && st.Step() == SQLITE_ROW)
        each(st.ColumnUtf8(0), st.ColumnUtf8(1));
}

std::vector<TopupRow> NewestTopups(Database& db, int limit)
{
    std::vector<TopupRow> rows;
    DbLock lock = db.Lock();
    // limit is part of the SQL text. In SQLite a negative LIMIT means no limit.
    SqliteStatement st(db.handle(), "SELECT created, payment_id, sum FROM topups ORDER BY created DESC LIMIT "
                                        + std::to_string(limit));
    while (st.ok() && st.Step() == SQLITE_ROW)
        rows.push_back({st.ColumnUtf8(0), st.ColumnUtf8(1), st.ColumnUtf8(2), 0});
    return rows;
}

std::vector<CostRow> NewestCosts(Database& db, int limit)
{
    std::vector<CostRow> rows;
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(),
                       "SELECT answer_id, created, model, prompt_tokens, completion_tokens, cost FROM costs  "
                       "ORDER BY created DESC LIMIT "
                           + std::to_string(limit));
    while (st.ok() && st.Step() == SQLITE_ROW)
        rows.push_back(
            {st.ColumnUtf8(0), st.ColumnUtf8(1), st.ColumnUtf8(2), st.ColumnInt(3), st.ColumnInt(4), st.ColumnUtf8(5)});
    return rows;
}
