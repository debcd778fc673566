// The indexes of `queries` the program makes when a file lacks them (a file of an older run): the ids of chats.dat
// the rows name, and the journal's counts and order.
//
// Threads: off the UI thread only (the start's worker, a journal build's). Each making opens a connection of its own
// inside one call, so that no statement on the shared connection waits for its lock; one making of an index at a
// time (QueriesIndex::making). A making begins only while no other connection writes the file, and gives way
// (rolled back) as soon as one of the program's own statements waits for the file, its stop is set, or an
// IndexMakingPause is held; the background check gives way to its commit. Database::Lock is taken only briefly,
// before a making opens its connection and after it ends, never while it holds the file.

#include "core/database_index.h"

#include "core/database_parts.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

using database_parts::kRowNodeId;
using database_parts::ReadFileAhead;
using database_parts::SeeNewIndexes;

namespace {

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
