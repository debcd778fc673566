// The journal's reads of `queries`: its filter and order as SQL, the rows of its list (in two parts at once on a
// long history), its groups and counts, and the reading ahead of a long file into memory.
//
// Threads: the journal's builds run on workers and the UI thread. A list read holds the connection's lock
// (Database::Lock) across its read transaction; its later part may be read on another thread through the
// connection's companion, under the same lock, and is joined before the function returns. The reads ahead of the
// file run on workers of their own, with no lock, and end between pieces when their stop is set.

#include "core/database.h"

#include "core/database_parts.h"
#include "core/text_utils.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

using database_parts::ReadFileAhead;
using database_parts::SeeNewIndexes;

std::string SqlLiteralBody(const QString& text) { return SqlLiteralBody(Utf16ToUtf8(text)); }

std::string QueriesFilterCondition(const QueriesFilter& f)
{
    std::vector<std::string> parts;
    if (!f.query.isEmpty())
        parts.push_back("(query_edited LIKE '%" + SqlLiteralBody(f.query) + "%')");
    if (!f.answer.isEmpty())
        parts.push_back("(response_edited LIKE '%" + SqlLiteralBody(f.answer) + "%')");
    if (f.createdFrom)
        parts.push_back("created >= " + std::to_string(*f.createdFrom));
    if (f.createdTo)
        parts.push_back("created <= " + std::to_string(*f.createdTo));
    if (!f.modelName.isEmpty())
        parts.push_back("(model_name LIKE '%" + SqlLiteralBody(f.modelName) + "%')");
    return JoinedConditions(parts);
}

namespace {

std::string SortKeyText(QueriesSortKey key)
{
    return std::string(key.column == QueriesSortColumn::Chat ? "idchat" : "created")
           + (key.descending ? " DESC" : " ASC");
}

} // namespace

std::string QueriesOrderClause(QueriesSortKey primary, std::optional<QueriesSortKey> secondary)
{
    std::string out = "ORDER BY " + SortKeyText(primary);
    if (secondary && secondary->column != primary.column)
        out += ", " + SortKeyText(*secondary);
    return out;
}

namespace {

// The journal list's statement: columns of the rows that meet condition, in order, at most limit (all when < 0),
// from the offset-th on.
std::string QueryListSql(std::string_view columns, const std::string& condition, const std::string& order,
                         std::int64_t limit, std::int64_t offset = 0)
{
    std::string sql = "SELECT ";
    sql += columns;
    sql += " FROM queries ";
    if (!condition.empty())
        sql += "WHERE " + condition + " ";
    sql += order;
    if (limit >= 0 || offset > 0)
        sql += " LIMIT " + std::to_string(limit);
    if (offset > 0)
        sql += " OFFSET " + std::to_string(offset);
    sql += ";";
    return sql;
}

// The ids of the rows passing the condition, in the given order: sorting only ids and sort keys keeps the rows'
// texts out of the sorter, which otherwise holds (and on a long history spills to temporary files) every row's
// query before the first one comes out.
bool ReadQueryListIds(Database& db, const std::string& condition, const std::string& order, std::int64_t limit,
                      std::vector<std::int64_t>& ids)
{
    SqliteStatement st(db.handle(), QueryListSql("id", condition, order, limit));
    if (!st.ok())
        return false;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        ids.push_back(st.ColumnInt64(0));
    return rc == SQLITE_DONE;
}

// A descriptor of a database file for reading it ahead, one per file, never closed: closing any descriptor of a
// file gives up every lock the process holds on it, the library's own included, so that another program could
// write while a read is under way. -1 when the file cannot be opened.
int ReadAheadDescriptor(const std::string& path)
{
    static std::mutex mutex;
    static std::map<std::pair<dev_t, ino_t>, int> descriptors;
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = descriptors.find(std::make_pair(st.st_dev, st.st_ino)); it != descriptors.end())
        return it->second;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat opened { };
    if (fd < 0 || ::fstat(fd, &opened) != 0)
        return -1; // a descriptor that cannot be looked at stays open as well (see above)
    // Another file may have taken the path meanwhile (a damaged file replaced): it is kept under its own key. A
    // second descriptor of a file already kept stays open unused, for the same reason.
    const auto [it, added] = descriptors.emplace(std::make_pair(opened.st_dev, opened.st_ino), fd);
    return added ? fd : it->second;
}

constexpr std::size_t kReadAheadPiece = std::size_t(1) << 20;

// Reads the pages [first, end) of the file (mapped at map) that are not in memory, a piece at a time, upward from
// first or downward from end, until done, stop is set or a read fails.
void ReadPagesNotInMemory(int fd, const void* map, std::size_t size, std::size_t first, std::size_t end, bool downward,
                          const std::atomic<bool>* stop)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pagesPerPiece = std::max<std::size_t>(1, kReadAheadPiece / page);
    std::vector<unsigned char> resident(pagesPerPiece);
    std::vector<char> buffer(pagesPerPiece * page);
    auto* base = static_cast<unsigned char*>(const_cast<void*>(map));
    while (first < end && !(stop && stop->load(std::memory_order_relaxed))) {
        const std::size_t count = std::min(pagesPerPiece, end - first);
        const std::size_t at = downward ? end - count : first;
        if (downward)
            end -= count;
        else
            first += count;
        if (::mincore(base + at * page, count * page, resident.data()) != 0)
            return;
        // The pages from the piece's first page not in memory to its last: the few in memory between cost a copy.
        std::size_t from = 0;
        while (from < count && (resident[from] & 1))
            ++from;
        std::size_t to = count;
        while (to > from && (resident[to - 1] & 1))
            --to;
        const std::size_t offset = (at + from) * page;
        if (from < to && offset < size
            && ::pread(fd, buffer.data(), std::min((to - from) * page, size - offset), static_cast<off_t>(offset)) <= 0)
            return;
    }
}

// Reads the pages of the file not in memory between two fractions of its length (in halves: 0 to 1, 1 to 2),
// upward or downward.
void ReadFilePartAhead(const std::string& path, std::size_t half, std::size_t halves, bool downward,
                       const std::atomic<bool>* stop)
{
    const int fd = ReadAheadDescriptor(path);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0)
        return;
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (size + page - 1) / page;
    ReadPagesNotInMemory(fd, map, size, pages * half / halves, pages * (half + 1) / halves, downward, stop);
    ::munmap(map, size);
}

} // namespace

namespace database_parts {

// Rows read by id in the journal's order (newest first, the reverse of the file's order) come from all over the
// file, in an order the system's read-ahead cannot follow: of a long history not in memory (after a reboot) they
// are read several times slower than the whole file in its own order. The pages of the file not in memory are read
// once, in order, before such a read; a file held in memory costs a look at which of its pages are.
void ReadFileAhead(sqlite3* db)
{
    const char* path = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (path && *path)
        ReadFilePartAhead(path, 0, 1, false, nullptr);
}

// A plan is made from the schema the connection last read: an index another connection made since (the journal's,
// made on a connection of its own) is seen once a statement that reads the file has run.
void SeeNewIndexes(sqlite3* db)
{
    SqliteStatement read(db, "SELECT 1 FROM sqlite_master LIMIT 0;");
    if (read.ok())
        read.Step();
}

} // namespace database_parts

namespace {

// Rows read by id above which the file is read ahead (ReadFileAhead): a few screens' worth are not worth it.
constexpr std::size_t kReadAheadRows = 2000;

constexpr std::string_view kQueryListColumns
    = "id, created, name, query, prompt_tokens, completion_tokens, model_name, model_prename, idchat";

QueryListRow ListRowOf(const SqliteStatement& st)
{
    QueryListRow row;
    row.id = st.ColumnInt64(0);
    row.createdNull = st.ColumnIsNull(1);
    row.created = st.ColumnInt64(1);
    row.name = st.ColumnView(2);
    row.query = st.ColumnView(3);
    row.promptTokens = st.ColumnInt64(4);
    row.completionTokens = st.ColumnInt64(5);
    row.modelName = st.ColumnView(6);
    row.modelPrename = st.ColumnView(7);
    row.chatNull = st.ColumnIsNull(8);
    row.chatId = st.ColumnInt64(8);
    return row;
}

// Whether the statement's plan sorts its rows (a temporary b-tree for its order); true when the plan cannot be
// read, so that the rows' texts never go through a sorter.
bool NeedsSorting(sqlite3* db, const std::string& sql)
{
    SeeNewIndexes(db);
    SqliteStatement plan(db, "EXPLAIN QUERY PLAN " + sql);
    if (!plan.ok())
        return true;
    int rc;
    while ((rc = plan.Step()) == SQLITE_ROW) {
        if (plan.ColumnView(3).find("TEMP B-TREE") != std::string_view::npos)
            return true;
    }
    return rc != SQLITE_DONE;
}

// How many rows the table may hold at most, from the span of its ids (two look-ups, not a count: MAX and MIN in
// one expression would scan the table).
std::int64_t IdSpan(sqlite3* db)
{
    SqliteStatement st(db, "SELECT (SELECT MAX(id) FROM queries) - (SELECT MIN(id) FROM queries) + 1;");
    return st.ok() && st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : 0;
}

// Whole reads of at least this many rows are read in two parts at once, the later part at most
// kCompanionRows long: its rows wait in memory until the first part's have been given.
constexpr std::int64_t kSplitReadRows = 4000;
constexpr std::int64_t kCompanionRows = 8000;

// A row read on another thread, kept until the rows before it have been given.
struct HeldListRow {
    QueryListRow numbers; // its texts are those below
    std::string name;
    std::string query;
    std::string modelName;
    std::string modelPrename;

    static HeldListRow Of(const QueryListRow& row)
    {
        return {row, std::string(row.name), std::string(row.query), std::string(row.modelName),
                std::string(row.modelPrename)};
    }
    QueryListRow View() const
    {
        QueryListRow row = numbers;
        row.name = name;
        row.query = query;
        row.modelName = modelName;
        row.modelPrename = modelPrename;
        return row;
    }
};

// The rows of sql read on the companion connection, in a read transaction of its own. It is begun while the main
// connection holds its read lock, which no write can commit past, so both see the same rows. False when it could
// not get its own lock (a writer about to commit) or broke off.
bool ReadOnCompanion(sqlite3* companion, const std::string& sql, std::vector<HeldListRow>& rows)
{
    if (ExecSql(companion, "BEGIN;") != SQLITE_OK)
        return false;
    bool whole = false;
    {
        SqliteStatement st(companion, sql);
        int rc = SQLITE_ERROR;
        if (st.ok()) {
            while ((rc = st.Step()) == SQLITE_ROW)
                rows.push_back(HeldListRow::Of(ListRowOf(st)));
        }
        whole = rc == SQLITE_DONE;
    }
    ExecSql(companion, "COMMIT;");
    return whole;
}

// Every row of sql, given as it is stepped. False when the statement cannot run or breaks off.
bool GiveRows(sqlite3* db, const std::string& sql, const std::function<void(const QueryListRow&)>& each)
{
    SqliteStatement st(db, sql);
    if (!st.ok())
        return false;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        each(ListRowOf(st));
    return rc == SQLITE_DONE;
}

// The rows in order, the first `first` of them read on this thread and given as they come while the others are read
// on another thread through the companion connection; those are given next, or read here when it failed.
bool ReadListInTwo(Database& db, const std::string& order, std::int64_t first,
                   const std::function<void(const QueryListRow&)>& each)
{
    const std::string later = QueryListSql(kQueryListColumns, {}, order, -1, first);
    std::vector<HeldListRow> laterRows;
    bool laterWhole = false;
    std::thread reader([&] { laterWhole = ReadOnCompanion(db.Companion(), later, laterRows); });
    struct Join {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join{reader};
    if (!GiveRows(db.handle(), QueryListSql(kQueryListColumns, {}, order, first), each))
        return false;
    reader.join();
    if (!laterWhole)
        return GiveRows(db.handle(), later, each);
    for (const HeldListRow& row : laterRows)
        each(row.View());
    return true;
}

// Whether the connection is in a transaction that has read and not written, and not in WAL mode: no write can then
// commit until it ends, so that a companion that begins meanwhile sees the same rows (in WAL mode a write could
// commit in between, and the companion would see it; a write of this connection's own it would not see).
bool HoldsReadLockOnly(sqlite3* db)
{
    if (sqlite3_txn_state(db, "main") != SQLITE_TXN_READ)
        return false;
    SqliteStatement st(db, "PRAGMA journal_mode;");
    return st.ok() && st.Step() == SQLITE_ROW && st.ColumnView(0) != "wal";
}

} // namespace

bool ForEachQueryListRow(Database& db, const std::string& condition, const std::string& order,
                         const std::function<void(const QueryListRow&)>& each)
{
    return ForEachQueryListRow(db, condition, order, -1, each);
}

bool ForEachQueryListRow(Database& db, const std::string& condition, const std::string& order, std::int64_t limit,
                         const std::function<void(const QueryListRow&)>& each)
{
    DbLock lock = db.Lock();
    const QueriesReadTransaction transaction(&db); // the ids and the rows agree
    const std::string sql = QueryListSql(kQueryListColumns, condition, order, limit);
    // Rows an index gives in the order wanted come from one statement, as the rows are stepped; only an order
    // that needs sorting goes through the ids (see ReadQueryListIds).
    if (!NeedsSorting(db.handle(), sql)) {
        // Reads of the file ahead started earlier (ReadDatabaseAhead) are ahead of these rows, from whichever end
        // of the file the order starts: the rows go along behind them rather than wait for the whole file.
        const std::int64_t span = limit < 0 ? IdSpan(db.handle()) : 0;
        if (span >= static_cast<std::int64_t>(kReadAheadRows) && db.ReadsAhead()->load() == 0)
            ReadFileAhead(db.handle());
        // Two threads read a long list in up to half the time. Only a whole, unfiltered list: a filter would have
        // to be worked through again for the rows the later part skips.
        if (span >= kSplitReadRows && condition.empty() && db.Companion() && HoldsReadLockOnly(db.handle()))
            return ReadListInTwo(db, order, std::max(span / 2, span - kCompanionRows), each);
        return GiveRows(db.handle(), sql, each);
    }
    std::vector<std::int64_t> ids;
    if (!ReadQueryListIds(db, condition, order, limit, ids))
        return false;
    if (limit < 0 && ids.size() > kReadAheadRows) // a first screen's read stays a few pages
        ReadFileAhead(db.handle());
    SqliteStatement st(db.handle(), "SELECT " + std::string(kQueryListColumns) + " FROM queries WHERE id = ?;");
    if (!st.ok())
        return false;
    for (const std::int64_t id : ids) {
        st.Reset();
        st.BindInt64(1, id);
        const int rc = st.Step();
        if (rc == SQLITE_DONE)
            continue; // gone since its id was read (a caller outside a read transaction)
        if (rc != SQLITE_ROW)
            return false;
        each(ListRowOf(st));
    }
    return true;
}

void ReadDatabaseAhead(Database& db, const std::function<bool(std::function<void()>)>& start,
                       const std::atomic<bool>* stop)
{
    std::string path;
    {
        DbLock lock = db.Lock();
        const char* name = db.handle() ? sqlite3_db_filename(db.handle(), "main") : nullptr;
        if (!name || !*name)
            return;
        path = name;
    }
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kReadAheadFileBytes)
        return;
    for (const bool downward : {false, true}) {
        std::shared_ptr<std::atomic<int>> running = db.ReadsAhead();
        ++*running;
        const bool started = start([path, downward, stop, running] {
            struct Done {
                std::atomic<int>& running;
                ~Done() { --running; }
            } done{*running};
            // The first half from the file's start, the second from its end: both toward the middle.
            ReadFilePartAhead(path, downward ? 1 : 0, 2, downward, stop);
        });
        if (!started)
            --*running;
    }
}

bool ForEachQueryGroup(Database& db, const std::string& condition, const std::string& groupBy,
                       const std::function<void(const QueryGroupRow&)>& each)
{
    DbLock lock = db.Lock();
    // The token columns as the rows' reads take them (a whole number each).
    std::string sql = "SELECT " + groupBy
                      + " AS g, COUNT(*), SUM(CAST(prompt_tokens AS INTEGER)), SUM(CAST(completion_tokens AS "
                        "INTEGER)) FROM queries ";
    if (!condition.empty())
        sql += "WHERE " + condition + " ";
    sql += "GROUP BY g;";
    SqliteStatement st(db.handle(), sql);
    if (!st.ok())
        return false;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        QueryGroupRow group;
        group.index = st.ColumnInt64(0);
        group.key = st.ColumnView(0);
        group.count = st.ColumnInt64(1);
        group.promptTokens = st.ColumnInt64(2);
        group.completionTokens = st.ColumnInt64(3);
        each(group);
    }
    return rc == SQLITE_DONE;
}

std::int64_t CountQueries(Database& db)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "SELECT COUNT(*) FROM queries;");
    if (!st.ok() || st.Step() != SQLITE_ROW)
        return 0;
    return st.ColumnInt64(0);
}

QueriesReadTransaction::QueriesReadTransaction(Database* db)
    : db_(db)
{
    if (db_ && db_->isOpen() && !db_->InTransaction())
        begun_ = ExecSql(db_->handle(), "BEGIN;") == SQLITE_OK;
}

QueriesReadTransaction::~QueriesReadTransaction()
{
    if (begun_)
        ExecSql(db_->handle(), "COMMIT;");
}
