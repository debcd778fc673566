#include "core/database_salvage.h"

#include "core/db_connection.h"
#include "core/text_utils.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Joined(const std::vector<std::string>& names, const char* each)
{
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty())
            out += ", ";
        out += each ? std::string(each) : SqlQuotedName(name);
    }
    return out;
}

// The columns of a table in order; rowidAlias gets whether one of them is the row id (a lone INTEGER PRIMARY KEY).
std::vector<std::string> ColumnsOf(sqlite3* db, const std::string& table, bool& rowidAlias)
{
    std::vector<std::string> columns;
    int keys = 0;
    bool integerKey = false;
    SqliteStatement st(db, "PRAGMA table_info(" + SqlQuotedName(table) + ");");
    while (st.ok() && st.Step() == SQLITE_ROW) {
        columns.push_back(st.ColumnUtf8(1));
        if (st.ColumnInt(5) > 0) {
            ++keys;
            integerKey
                = QString::fromStdString(st.ColumnUtf8(2)).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        }
    }
    rowidAlias = keys == 1 && integerKey;
    return columns;
}

bool HasTable(sqlite3* db, const std::string& table)
{
    SqliteStatement st(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;");
    return st.ok() && st.BindText(1, table) == SQLITE_OK && st.Step() == SQLITE_ROW;
}

// One table's copy: the row with a given id read from the old file and written into the new one.
class TableCopy {
public:
    TableCopy(sqlite3* old, sqlite3* fresh, const std::string& table)
        : old_(old)
        , table_(table)
    {
        bool oldAlias = false, freshAlias = false;
        const std::vector<std::string> oldColumns = ColumnsOf(old, table, oldAlias);
        std::vector<std::string> common;
        for (const std::string& column : ColumnsOf(fresh, table, freshAlias)) {
            if (std::find(oldColumns.begin(), oldColumns.end(), column) != oldColumns.end())
                common.push_back(column);
        }
        if (common.empty())
            return;
        // Without a column for it, the row id is copied by its own name.
        std::string names = Joined(common, nullptr);
        std::size_t count = common.size();
        if (!oldAlias || !freshAlias) {
            names = "rowid, " + names;
            ++count;
        }
        std::vector<std::string> marks(count);
        read_.emplace(old, "SELECT " + names + " FROM " + SqlQuotedName(table) + " WHERE rowid = ?;");
        write_.emplace(fresh, "INSERT OR IGNORE INTO " + SqlQuotedName(table) + " (" + names + ") VALUES ("
                                  + Joined(marks, "?") + ");");
        columns_ = static_cast<int>(count);
    }

    bool ok() const { return columns_ > 0 && read_->ok() && write_->ok(); }

    // Whether the row was read and written.
    bool Copy(std::int64_t rowid)
    {
        read_->Reset();
        write_->Reset();
        read_->BindInt64(1, rowid);
        if (read_->Step() != SQLITE_ROW)
            return false;
        for (int i = 0; i < columns_; ++i)
            sqlite3_bind_value(write_->get(), i + 1, sqlite3_column_value(read_->get(), i));
        const bool written = write_->Step() == SQLITE_DONE && sqlite3_changes(sqlite3_db_handle(write_->get())) > 0;
        read_->Reset();
        write_->Reset();
        return written;
    }

    // Whether the ids from `from` on can be looked for: a seek that lands on a damaged page fails.
    bool ReadsFrom(std::int64_t from) const
    {
        SqliteStatement st(old_,
                           "SELECT rowid FROM " + SqlQuotedName(table_) + " WHERE rowid >= ? ORDER BY rowid LIMIT 1;");
        if (!st.ok())
            return false;
        st.BindInt64(1, from);
        const int rc = st.Step();
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    }

    // The least id above `last` from which the look-up reads again, past the damage met after it: the gap
    // doubles until one reads, then is halved back to the first that does. Rows inside the damage are lost; none
    // after it.
    std::optional<std::int64_t> NextStart(std::int64_t last) const
    {
        using Wide = __int128;
        const Wide top = std::numeric_limits<std::int64_t>::max();
        Wide bad = last;
        Wide good = 0;
        bool found = false;
        for (Wide gap = 1; !found; gap *= 2) {
            const Wide at = std::min<Wide>(Wide(last) + gap, top);
            if (ReadsFrom(static_cast<std::int64_t>(at))) {
                good = at;
                found = true;
            } else if (at == top) {
                return std::nullopt;
            } else {
                bad = at;
            }
        }
        while (good - bad > 1) {
            const Wide mid = bad + (good - bad) / 2;
            if (ReadsFrom(static_cast<std::int64_t>(mid)))
                good = mid;
            else
                bad = mid;
        }
        return static_cast<std::int64_t>(good);
    }

private:
    sqlite3* old_;
    std::string table_;
    std::optional<SqliteStatement> read_;
    std::optional<SqliteStatement> write_;
    int columns_ = 0;
};

// Every row of one table that reads; how many were copied.
std::int64_t CopyTable(sqlite3* old, sqlite3* fresh, const std::string& table)
{
    TableCopy copy(old, fresh, table);
    if (!copy.ok())
        return 0;
    std::int64_t copied = 0;
    std::optional<std::int64_t> from; // where the scan starts again past a damage; none at first
    std::optional<std::int64_t> last; // the last id read
    const std::string select = "SELECT rowid FROM " + SqlQuotedName(table);
    while (true) {
        SqliteStatement scan(old, select + (from ? " WHERE rowid >= ?" : "") + " ORDER BY rowid;");
        if (!scan.ok())
            return copied;
        if (from)
            scan.BindInt64(1, *from);
        int rc = SQLITE_OK;
        while ((rc = scan.Step()) == SQLITE_ROW) {
            const std::int64_t id = scan.ColumnInt64(0);
            if (last && id <= *last) {
                rc = SQLITE_CORRUPT; // a damaged page may point back
                break;
            }
            last = id;
            if (copy.Copy(id))
                ++copied;
        }
        if (rc == SQLITE_DONE)
            return copied;
        from = copy.NextStart(last.value_or(std::numeric_limits<std::int64_t>::min()));
        if (!from)
            return copied;
    }
}

bool RaiseCounter(sqlite3* db, const std::string& table, std::int64_t value)
{
    if (value <= 0)
        return true;
    SqliteStatement update(db, "UPDATE sqlite_sequence SET seq = ?2 WHERE name = ?1 AND seq < ?2;");
    if (!update.ok() || update.BindText(1, table) != SQLITE_OK)
        return false;
    update.BindInt64(2, value);
    if (update.Step() != SQLITE_DONE)
        return false;
    SqliteStatement insert(db, "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                               "(SELECT 1 FROM sqlite_sequence WHERE name = ?1);");
    if (!insert.ok() || insert.BindText(1, table) != SQLITE_OK)
        return false;
    insert.BindInt64(2, value);
    return insert.Step() == SQLITE_DONE;
}

// The old file's tables (the library's own left out) and their declarations.
std::vector<std::pair<std::string, std::string>> TablesOf(sqlite3* old)
{
    std::vector<std::pair<std::string, std::string>> tables;
    SqliteStatement st(old, "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%';");
    while (st.ok() && st.Step() == SQLITE_ROW)
        tables.emplace_back(st.ColumnUtf8(0), st.ColumnUtf8(1));
    return tables;
}

// Makes the table in fresh as the old file declares it, unless fresh has it already.
bool EnsureTable(sqlite3* fresh, const std::string& table, const std::string& declaration)
{
    if (HasTable(fresh, table))
        return true;
    if (!QString::fromStdString(declaration).trimmed().startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive))
        return false;
    return ExecSql(fresh, declaration.c_str()) == SQLITE_OK;
}

// The counters of the old file's AUTOINCREMENT tables, as far as they read.
std::vector<std::pair<std::string, std::int64_t>> CountersOf(sqlite3* old)
{
    std::vector<std::pair<std::string, std::int64_t>> counters;
    SqliteStatement st(old, "SELECT name, seq FROM sqlite_sequence;");
    while (st.ok() && st.Step() == SQLITE_ROW)
        counters.emplace_back(st.ColumnUtf8(0), st.ColumnInt64(1));
    return counters;
}

} // namespace

bool RaiseQueriesCounter(sqlite3* db, std::int64_t idFloor) { return RaiseCounter(db, "queries", idFloor); }

SalvageResult SalvageDatabase(sqlite3* fresh, const QString& oldPath, std::int64_t idFloor)
{
    SalvageResult result;
    sqlite3* raw = nullptr;
    // Read only: the damaged copy stays as it was for the user.
    const int rc = sqlite3_open_v2(Utf16ToUtf8(oldPath).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const SqliteHandle old(raw);
    const bool begun = ExecSql(fresh, "BEGIN IMMEDIATE;") == SQLITE_OK;
    if (rc == SQLITE_OK) {
        // A file shorter than its header says is read as far as it goes (the library refuses it otherwise).
        ExecSql(old.get(), "PRAGMA writable_schema = ON;");
        ExecSql(old.get(), "PRAGMA cell_size_check = ON;");
        const auto tables = TablesOf(old.get());
        result.opened = !tables.empty();
        for (const auto& [table, declaration] : tables) {
            if (!EnsureTable(fresh, table, declaration))
                continue;
            const std::int64_t copied = CopyTable(old.get(), fresh, table);
            result.rows += copied;
            if (table == "queries")
                result.answers = copied;
        }
        for (const auto& [table, seq] : CountersOf(old.get())) {
            if (HasTable(fresh, table))
                RaiseCounter(fresh, table, seq);
        }
    }
    RaiseQueriesCounter(fresh, idFloor);
    if (begun && ExecSql(fresh, "COMMIT;") != SQLITE_OK) {
        ExecSql(fresh, "ROLLBACK;");
        result = SalvageResult{};
        RaiseQueriesCounter(fresh, idFloor);
    }
    return result;
}
