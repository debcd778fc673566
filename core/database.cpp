#include "core/database.h"

#include "core/damaged_file.h"
#include "core/database_salvage.h"
#include "core/notifier.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using PendingMessage = PendingDbMessage;

constexpr const char* kCreateQueries = "CREATE TABLE IF NOT EXISTS queries ("
                                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                       "created INTEGER, "
                                       "idnode INTEGER, "
                                       "idchat INTEGER, "
                                       "privacy INTEGER, "
                                       "idnode_privacy INTEGER, "
                                       "idchat_privacy INTEGER, "
                                       "prompt_tokens INTEGER, "
                                       "completion_tokens INTEGER, "
                                       "price INTEGER, "
                                       "model_code TEXT, "
                                       "model_name TEXT, "
                                       "model_prename TEXT, "
                                       "query TEXT, "
                                       "response TEXT, "
                                       "response_id TEXT, "
                                       "name TEXT, "
                                       "inc_query INTEGER, "
                                       "query_edited TEXT, "
                                       "tokens_query_edited INTEGER, "
                                       "inc_response INTEGER, "
                                       "response_edited TEXT, "
                                       "tokens_response_edited INTEGER, "
                                       "category TEXT, "
                                       "subcategory TEXT, "
                                       "keywords TEXT, "
                                       "response_message TEXT, "
                                       "show_reasoning INTEGER, "
                                       "finish_reason TEXT);";

constexpr const char* kInsertQuery
    = "INSERT INTO queries (created, idnode, idchat, privacy, idnode_privacy, idchat_privacy, prompt_tokens, "
      "completion_tokens, price, model_code, model_name, model_prename, query, response, response_id, name, "
      "inc_query, query_edited, tokens_query_edited, inc_response, response_edited, tokens_response_edited, "
      "category, subcategory, keywords, response_message, show_reasoning, finish_reason) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

constexpr const char* kSelectQuery
    = "SELECT created, idnode, idchat, privacy, idnode_privacy, idchat_privacy, prompt_tokens, completion_tokens, "
      "price, model_code, model_name, model_prename, query, response, response_id, name, inc_query, query_edited, "
      "tokens_query_edited, inc_response, response_edited, tokens_response_edited, category, subcategory, keywords, "
      "response_message, show_reasoning, finish_reason FROM queries WHERE id = ?;";

} // namespace

const char* QueriesTableSql() { return kCreateQueries; }

namespace {

// Before a write: the table the open could not create while another process held the file. False while the
// file is still held (the write would only wait out the busy time-out again).
bool FinishPendingSetup(Database& db)
{
    if (!db.setupPending)
        return true;
    const int rc = ExecSql(db.handle(), kCreateQueries);
    if (rc == SQLITE_OK)
        db.setupPending = false;
    return !IsLockedCode(rc);
}

} // namespace

namespace {

void ReadFileAhead(sqlite3* db);

// A plan is made from the schema the connection last read: an index another connection made since (the journal's,
// made on a connection of its own) is seen once a statement that reads the file has run.
void SeeNewIndexes(sqlite3* db)
{
    SqliteStatement read(db, "SELECT 1 FROM sqlite_master LIMIT 0;");
    if (read.ok())
        read.Step();
}

// How many pauses of the index makings are held (IndexMakingPause).
std::atomic<int> g_indexPauses{0};

// The state of one making of an index, seen by its connection's busy and progress handlers.
struct IndexMakingState {
    const std::atomic<bool>* stop = nullptr;
    std::uint64_t waitsBefore = 0; // WaitsForFile() as it began
    std::uint64_t ownWaits = 0;
    int timeoutMs = 0;
    std::chrono::steady_clock::time_point waitStarted;

    bool Stopped() const { return (stop && stop->load()) || g_indexPauses.load() > 0; }
    // Whether a statement of the program's other than this making waited for the file since it began.
    bool OthersWaited() const { return WaitsForFile() != waitsBefore + ownWaits; }
    bool GivesWay() const { return Stopped() || OthersWaited(); }
    // Counted as a wait of this making's own: a making of another index, or the background check, gives way.
    void NoteOwnWait()
    {
        ++ownWaits;
        NoteWaitForFile();
    }
};

void PauseBeforeTry(int count) { std::this_thread::sleep_for(std::chrono::milliseconds(count < 4 ? 1 << count : 20)); }

int WaitAsIndexMaking(void* state, int count)
{
    auto* making = static_cast<IndexMakingState*>(state);
    if (making->GivesWay())
        return 0;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        making->waitStarted = now;
    if (now - making->waitStarted >= std::chrono::milliseconds(making->timeoutMs))
        return 0;
    making->NoteOwnWait(); // the background check's read gives way to the commit
    PauseBeforeTry(count);
    return 1;
}

// An index of `queries` made on a connection of its own, off the UI thread.
struct QueriesIndex {
    const char* name;
    const char* columns;
    const QueriesIndex* takesFileFrom; // a making of that one gives way to a making of this one
    bool readsFileFirst; // the file not in memory is read in its order first (not while the start reads it)
    std::mutex making; // one making of it at a time: the next finds it made
    std::atomic<bool> inside{false}; // a making of it holds the file's write lock
    std::function<void()> hook; // under g_indexHookMutex
};

// The larger of a row's two chats.dat ids, as the index below holds it: only a statement that names it word for
// word is given that index (the history's statements keep the plans of their own index).
constexpr char kRowNodeId[] = "MAX(IFNULL(idnode, 0), IFNULL(idchat, 0))";

QueriesIndex g_nodeIdIndex{"queries_node_ids", kRowNodeId, nullptr, false, {}, {}, {}};
// Only what the journal counts, groups and orders by: the texts stay in the rows. The journal waits for it on
// screen, the ids index only for a change of chats.dat: a making of the latter gives way to it.
QueriesIndex g_journalIndex{"queries_journal",
                            "created, idchat, model_name, prompt_tokens, completion_tokens",
                            &g_nodeIdIndex,
                            true,
                            {},
                            {},
                            {}};

std::mutex g_indexHookMutex;

void RunIndexHook(const QueriesIndex& index)
{
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock(g_indexHookMutex);
        hook = index.hook;
    }
    if (hook)
        hook();
}

void SetIndexHook(QueriesIndex& index, std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock(g_indexHookMutex);
    index.hook = std::move(hook);
}

IndexMaking MakingOfCode(int rc)
{
    if (rc == SQLITE_OK)
        return IndexMaking::Made;
    return IsLockedCode(rc) || (rc & 0xFF) == SQLITE_INTERRUPT ? IndexMaking::GaveWay : IndexMaking::Failed;
}

// Looks for the index: SQLITE_ROW when it is there, SQLITE_DONE when not, else the code of the failure.
int FindIndex(sqlite3* db, const QueriesIndex& index)
{
    SqliteStatement made(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?;");
    if (!made.ok())
        return made.rc();
    const int bound = made.BindText(1, index.name);
    return bound == SQLITE_OK ? made.Step() : bound;
}

// Takes the file's write lock, but not while another connection writes the file (its writer would wait for this
// one, or this one for it), save a making of an index this one takes the file from, which is waited for as the
// program's own statements are: it gives way.
int BeginMaking(sqlite3* db, const QueriesIndex& index, IndexMakingState& making)
{
    sqlite3_busy_handler(db, nullptr, nullptr);
    int rc = ExecSql(db, "BEGIN IMMEDIATE;");
    const auto started = std::chrono::steady_clock::now();
    for (int count = 0; IsLockedCode(rc) && index.takesFileFrom && index.takesFileFrom->inside && !making.Stopped()
                        && std::chrono::steady_clock::now() - started < std::chrono::milliseconds(making.timeoutMs);
         ++count) {
        making.NoteOwnWait();
        PauseBeforeTry(count);
        rc = ExecSql(db, "BEGIN IMMEDIATE;");
    }
    sqlite3_busy_handler(db, &WaitAsIndexMaking, &making);
    if (rc == SQLITE_OK) { // from here on others wait for it (before, for another making, which gave way)
        making.waitsBefore = WaitsForFile();
        making.ownWaits = 0;
    }
    return rc;
}

// Builds the index inside the making's write transaction; every row is read: a statement of the program's that
// waits for the file meanwhile ends it at once, rolled back.
int BuildIndex(sqlite3* db, QueriesIndex& index, IndexMakingState& making)
{
    index.inside = true;
    RunIndexHook(index);
    sqlite3_progress_handler(
        db, 100, [](void* state) { return static_cast<IndexMakingState*>(state)->GivesWay() ? 1 : 0; }, &making);
    const std::string sql
        = std::string("CREATE INDEX IF NOT EXISTS ") + index.name + " ON queries(" + index.columns + ");";
    int rc = making.GivesWay() ? SQLITE_INTERRUPT : ExecSql(db, sql.c_str());
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = ExecSql(db, "COMMIT;");
    if (rc != SQLITE_OK)
        ExecSql(db, "ROLLBACK;");
    index.inside = false;
    return rc;
}

// Makes the index when it is missing, on a connection that lives inside this call, so that no statement on db's
// connections waits for its lock meanwhile.
IndexMaking MakeQueriesIndex(Database& db, QueriesIndex& index, const std::atomic<bool>* stop)
{
    std::string path;
    IndexMakingState making;
    {
        DbLock lock = db.Lock();
        const char* name = db.handle() ? sqlite3_db_filename(db.handle(), "main") : nullptr;
        if (!name || !*name)
            return IndexMaking::Failed;
        if (db.setupPending)
            return IndexMaking::GaveWay; // the table comes with the first write
        path = name;
        making.timeoutMs = db.busyTimeoutMs();
    }
    making.stop = stop;
    const std::lock_guard<std::mutex> one(index.making);
    if (making.Stopped())
        return IndexMaking::GaveWay; // the file is about to leave its place
    making.waitsBefore = WaitsForFile();
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    const SqliteHandle own(raw);
    if (opened != SQLITE_OK)
        return IndexMaking::Failed;
    // The index's pages stay in memory to the commit: written before it, they would need the file to itself, and
    // every reader of the program would wait for the making (which then gives way), not only for its commit.
    ExecSql(raw, "PRAGMA cache_spill = OFF;");
    sqlite3_busy_handler(raw, &WaitAsIndexMaking, &making);
    const int found = FindIndex(raw, index);
    if (found != SQLITE_DONE)
        return found == SQLITE_ROW ? IndexMaking::Made : MakingOfCode(found);
    if (sqlite3_db_readonly(raw, "main") == 1)
        return IndexMaking::Failed;
    if (index.readsFileFirst)
        ReadFileAhead(raw); // every row is read, here in the file's order, before the file is held
    const int begun = BeginMaking(raw, index, making);
    return MakingOfCode(begun == SQLITE_OK ? BuildIndex(raw, index, making) : begun);
}

} // namespace

IndexMakingPause::IndexMakingPause()
{
    ++g_indexPauses;
    // A making under way sees the pause at its next row or wait and rolls back; its connection is closed once it
    // lets its index go.
    for (QueriesIndex* index : {&g_nodeIdIndex, &g_journalIndex}) {
        const std::lock_guard<std::mutex> wait(index->making);
    }
}

IndexMakingPause::~IndexMakingPause() { --g_indexPauses; }

bool IndexMakingsPaused() { return g_indexPauses.load() > 0; }

void SetNodeIdIndexHook(std::function<void()> hook) { SetIndexHook(g_nodeIdIndex, std::move(hook)); }

void SetJournalIndexHook(std::function<void()> hook) { SetIndexHook(g_journalIndex, std::move(hook)); }

IndexMaking MakeNodeIdIndex(Database& db, const std::atomic<bool>* stop)
{
    return MakeQueriesIndex(db, g_nodeIdIndex, stop);
}

std::int64_t MaxStoredNodeId(Database& db)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(),
                       std::string("SELECT MAX(") + kRowNodeId + ") FROM queries;"); // no rows: null, read as 0
    if (!st.ok() || st.Step() != SQLITE_ROW)
        return 0;
    return st.ColumnInt64(0);
}

bool TableExists(Database& db, const std::string& tableName)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "SELECT name FROM sqlite_master WHERE type='table' AND name=?;");
    if (!st.ok() || st.BindText(1, tableName) != SQLITE_OK)
        return false;
    return st.Step() == SQLITE_ROW;
}

std::int64_t insertRecord(Database& db, const QueryRecord& r)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    if (!FinishPendingSetup(db)) {
        message.Set("insertRecord: ", db.handle());
        return 0;
    }
    SqliteStatement st(db.handle(), kInsertQuery);
    if (!st.ok()) {
        message.Set("insertRecord: ", db.handle());
        return 0;
    }
    st.BindInt64(1, r.created);
    st.BindInt64(2, r.idnode);
    st.BindInt64(3, r.idchat);
    st.BindInt(4, r.privacy);
    st.BindInt64(5, r.idnode_privacy);
    st.BindInt64(6, r.idchat_privacy);
    st.BindInt(7, r.prompt_tokens);
    st.BindInt(8, r.completion_tokens);
    st.BindInt64(9, r.price);
    st.BindText(10, r.model_code);
    st.BindText(11, r.model_name);
    st.BindText(12, r.model_prename);
    st.BindText(13, r.query);
    st.BindText(14, r.response);
    st.BindText(15, r.response_id);
    st.BindText(16, r.name);
    st.BindInt(17, r.inc_query);
    st.BindText(18, r.query_edited);
    st.BindInt(19, r.tokens_query_edited);
    st.BindInt(20, r.inc_response);
    st.BindText(21, r.response_edited);
    st.BindInt(22, r.tokens_response_edited);
    st.BindText(23, r.category);
    st.BindText(24, r.subcategory);
    st.BindText(25, r.keywords);
    st.BindText(26, r.response_message);
    st.BindInt(27, r.show_reasoning);
    st.BindText(28, r.finish_reason);
    if (st.Step() != SQLITE_DONE) {
        message.Set("insertRecord2: ", db.handle());
        return 0;
    }
    // Read under the same lock as the insert: another thread's insert cannot slip in between.
    return db.LastInsertId();
}

bool getRecordById(Database& db, std::int64_t id, QueryRecord& r)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    return FindRecordById(db, id, r, &message) == RecordLookup::Found;
}

RecordLookup FindRecordById(Database& db, std::int64_t id, QueryRecord& r, PendingDbMessage* failure)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), kSelectQuery);
    if (!st.ok())
        return RecordLookup::NotPrepared;
    st.BindInt64(1, id);
    const int rc = st.Step();
    if (rc != SQLITE_ROW && failure)
        failure->Set("getRecordById: ", db.handle()); // while the statement's error is still the connection's
    if (rc == SQLITE_DONE)
        return RecordLookup::Missing;
    if (rc != SQLITE_ROW)
        return RecordLookup::Failed;
    r.created = st.ColumnInt64(0);
    r.idnode = static_cast<int>(st.ColumnInt64(1));
    r.idchat = static_cast<int>(st.ColumnInt64(2));
    r.privacy = st.ColumnInt(3);
    r.idnode_privacy = static_cast<int>(st.ColumnInt64(4));
    r.idchat_privacy = static_cast<int>(st.ColumnInt64(5));
    r.prompt_tokens = st.ColumnInt(6);
    r.completion_tokens = st.ColumnInt(7);
    r.price = st.ColumnInt64(8);
    r.model_code = st.ColumnUtf8(9);
    r.model_name = st.ColumnUtf8(10);
    r.model_prename = st.ColumnUtf8(11);
    r.query = st.ColumnUtf8(12);
    r.response = st.ColumnUtf8(13);
    r.response_id = st.ColumnUtf8(14);
    r.name = st.ColumnUtf8(15);
    r.inc_query = st.ColumnInt(16);
    r.query_edited = st.ColumnUtf8(17);
    r.tokens_query_edited = st.ColumnInt(18);
    r.inc_response = st.ColumnInt(19);
    r.response_edited = st.ColumnUtf8(20);
    r.tokens_response_edited = st.ColumnInt(21);
    r.category = st.ColumnUtf8(22);
    r.subcategory = st.ColumnUtf8(23);
    r.keywords = st.ColumnUtf8(24);
    r.response_message = st.ColumnUtf8(25);
    r.show_reasoning = st.ColumnInt(26);
    r.finish_reason = st.ColumnUtf8(27);
    return RecordLookup::Found;
}

bool updateQueryRec4Idchat(Database& db, std::int64_t id, int idchat, int idnode)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    if (!FinishPendingSetup(db)) {
        message.Set("updateQueryRec4Idchat: ", db.handle());
        return false;
    }
    SqliteStatement st(db.handle(), "UPDATE queries SET idchat = ?, idnode = ? WHERE id = ?;");
    if (!st.ok()) {
        message.Set("updateQueryRec4Idchat: ", db.handle());
        return false;
    }
    st.BindInt64(1, idchat);
    st.BindInt64(2, idnode);
    st.BindInt64(3, id);
    return st.Step() == SQLITE_DONE && db.Changes() > 0;
}

std::int64_t getIdQueryByIdAnswer(Database& db, const std::string& answerId)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    if (!db.isOpen())
        return -1;
    SqliteStatement st(db.handle(), "SELECT id FROM queries WHERE response_id = ?;");
    if (!st.ok()) {
        message.Set("getIdQueryByIdAnswer: ", db.handle());
        return -1;
    }
    if (st.BindText(1, answerId) != SQLITE_OK) {
        message.Set("getIdQueryByIdAnswer2: ", db.handle());
        return -1;
    }
    const int rc = st.Step();
    if (rc == SQLITE_ROW)
        return st.ColumnInt64(0);
    if (rc != SQLITE_DONE)
        message.Set("getIdQueryByIdAnswer3: ", db.handle());
    return -1;
}

bool deleteQueryRecord(Database& db, std::int64_t id)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    if (!FinishPendingSetup(db)) {
        message.Set("deleteQueryRecord: ", db.handle());
        return false;
    }
    SqliteStatement st(db.handle(), "DELETE FROM queries WHERE id = ?;");
    if (!st.ok()) {
        message.Set("deleteQueryRecord: ", db.handle());
        return false;
    }
    st.BindInt64(1, id);
    return st.Step() == SQLITE_DONE;
}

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

bool EnsureJournalIndex(Database& db, const std::atomic<bool>* stop)
{
    {
        DbLock lock = db.Lock();
        if (!db.isOpen() || db.setupPending || db.InTransaction())
            return false;
        if (FindIndex(db.handle(), g_journalIndex) == SQLITE_ROW)
            return true; // every build but the first on a file of an older run: no connection opened for it
    }
    if (MakeQueriesIndex(db, g_journalIndex, stop) != IndexMaking::Made)
        return false;
    DbLock lock = db.Lock();
    SeeNewIndexes(db.handle());
    return true;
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

bool ReadChatTurns(Database& db, std::int64_t chatId, const std::string& modelCode, std::vector<ChatTurnRow>& turns)
{
    DbLock lock = db.Lock();
    SqliteStatement st(
        db.handle(),
        "SELECT query, response, prompt_tokens, completion_tokens, idnode, id FROM queries WHERE idchat = ? "
        "AND model_code = ? ORDER BY created ASC;");
    if (!st.ok() || st.BindInt64(1, chatId) != SQLITE_OK || st.BindText(2, modelCode) != SQLITE_OK)
        return false;
    int rc = SQLITE_ROW;
    while ((rc = st.Step()) == SQLITE_ROW)
        turns.push_back({st.ColumnUtf8(0), st.ColumnUtf8(1), st.ColumnInt(2), st.ColumnInt(3), st.ColumnInt64(4),
                         st.ColumnInt64(5)});
    return rc == SQLITE_DONE;
}
