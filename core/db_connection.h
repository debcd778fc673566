#pragma once
// The application's connection to quillora.db, shared by the UI thread and the worker threads, and the small
// RAII helpers every statement goes through.
//
// Threads: the connection carries one application mutex. Every accessor holds it for its whole statement
// (prepare, step, reading the error text, the new row id). Code that runs several statements that belong
// together (a transaction, an insert and the id it produced) holds `Database::Lock()` across all of them; the
// mutex is recursive, so the accessors can be called while it is held.
// Long reads (the journal's pages) go through `Database::Reader()`, a connection with a mutex of its own, so that
// the UI thread's statements never queue behind them.

#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using DbLock = std::unique_lock<std::recursive_mutex>;

class Database {
public:
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    explicit Database(int busyTimeoutMs = kDefaultBusyTimeoutMs);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Null until opened, and null again after a failed open.
    sqlite3* handle() const { return db_; }
    bool isOpen() const { return db_ != nullptr; }
    int busyTimeoutMs() const { return busyTimeoutMs_; }

    DbLock Lock() const { return DbLock(mutex_); }
    // Of the last statement on this connection: call under the lock held across it.
    std::int64_t LastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
    int Changes() const { return db_ ? sqlite3_changes(db_) : 0; }
    bool InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

    // Opens (creating when missing, with mode 0600) and sets the busy time-out. Takes the lock; an open
    // connection is closed first. On failure the handle is null and `error` holds the library's text.
    bool Open(const QString& path, std::string* error = nullptr);
    void Close();

    // Set (under the lock) when the file was locked by another process while it was opened: what the open
    // could not set up is tried again before each write.
    bool setupPending = false;

    // How many reads of the file's pages ahead of the rows' reads are running on other threads (see
    // ReadDatabaseAhead); shared with them, so that it outlives neither side.
    const std::shared_ptr<std::atomic<int>>& ReadsAhead() const { return readsAhead_; }

    // A second, read-only connection to the same file, opened and closed with this one, so that a long read can go
    // on two threads at once; null when it could not be opened. Use under Lock(), never for writes.
    sqlite3* Companion() const { return companion_; }

    // Whether a statement waits, up to the busy time-out, for a file another process holds (it does from the
    // open on); call under the lock.
    void SetWaitsForFile(bool wait);

    // A connection of its own to the same file, for reads only, opened and closed with this one: a long read on
    // it (in a read transaction, under the reader's own Lock()) leaves this connection's lock free. A write here
    // waits for such a read to end, past the busy time-out, as it would have waited for the lock. The reader
    // itself has none (it is its own reader); nothing that holds its lock may take this connection's.
    Database& Reader() { return readerOpen_ ? *reader_ : *this; }

private:
    struct ReaderTag { };
    Database(ReaderTag, int busyTimeoutMs, std::shared_ptr<std::atomic<int>> readsAhead);
    bool OpenConnections(const std::string& utf8Path, int flags, std::string* error);
    // Whether another thread holds this connection's lock, and so may be reading.
    bool BusyElsewhere() const;
    static int WaitForFile(void* self, int count);

    sqlite3* db_ = nullptr;
    sqlite3* companion_ = nullptr;
    int busyTimeoutMs_;
    std::shared_ptr<std::atomic<int>> readsAhead_ = std::make_shared<std::atomic<int>>(0);
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<Database> reader_;
    std::atomic<bool> readerOpen_{false};
    // How long a write waits for the program's own read on the reader.
    static constexpr int kOwnReadWaitMs = 60000;
};

// A connection of its own, outside the application's shared one (the catalogue rebuild, assets.db readers).
struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A prepared statement, finalised on every path.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    int rc() const { return rc_; }

    int BindInt(int index, int value);
    int BindInt64(int index, std::int64_t value);
    int BindDouble(int index, double value);
    // Bound by its length, copied by the library.
    int BindText(int index, std::string_view utf8);
    // Converted to UTF-8 and bound as a C text: a NUL character ends it.
    int BindString(int index, const QString& text);
    // Bound without a copy: the text must stay unchanged until the statement is reset or stepped for the
    // last time. For bulk inserts.
    int BindTextNoCopy(int index, std::string_view utf8);

    // Back to before the first step, bindings cleared, so the statement runs again with new values.
    void Reset();

    int Step();

    int ColumnInt(int col) const;
    std::int64_t ColumnInt64(int col) const;
    double ColumnDouble(int col) const;
    bool ColumnIsNull(int col) const;
    // NULL reads as empty.
    std::string ColumnUtf8(int col) const;
    QString ColumnText(int col) const;
    // The column's bytes as the library holds them: valid until the next Step or Reset.
    std::string_view ColumnView(int col) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// The text as the body of a single-quoted SQL literal: apostrophes doubled, NUL bytes dropped (they would end
// the statement text early).
std::string SqlLiteralBody(std::string_view utf8);
// The name as a double-quoted SQL identifier, its quotes doubled and NUL bytes dropped.
std::string SqlQuotedName(std::string_view name);
// The conditions joined by " AND "; empty for none.
std::string JoinedConditions(const std::vector<std::string>& conditions);

// How many times a statement of the program's connections has waited for the file: work in the background that
// holds the file (the full check, the index of the chats.dat ids) gives way when it grows.
std::uint64_t WaitsForFile();
// Counts a wait of a connection outside Database, so that such work gives way to it too.
void NoteWaitForFile();

// Runs statements that return no rows; the library's result code. A null handle gives SQLITE_MISUSE.
int ExecSql(sqlite3* db, const char* sql);
// Whether a result code means the file is locked by another connection (its busy time-out ran out).
bool IsLockedCode(int rc);

// A message for the user, shown when it goes out of scope: declared before the connection's lock, it is shown
// after the lock is released, so a slow sink never holds up other threads.
class PendingDbMessage {
public:
    PendingDbMessage() = default;
    ~PendingDbMessage();
    PendingDbMessage(const PendingDbMessage&) = delete;
    PendingDbMessage& operator=(const PendingDbMessage&) = delete;
    // The prefix followed by DbErrorText(db), then a sentence for the user.
    void Set(const char* prefix, sqlite3* db);
    void SetText(const QString& text) { text_ = text; }

private:
    QString text_;
};

// What is wrong with the file of an open connection: SQLite's quick check, and a file shorter than its header
// says (a cut inside the last page, which the quick check does not see). Empty for a sound file, a new empty
// one, and a check that could not run for another reason (a file locked by someone else is not damaged: *locked
// then says so; a check ended by sqlite3_interrupt or a progress handler sets *interrupted). A file whose check
// finds it sound is forgotten by the reported copies (ForgetKeptCopy).
QString DatabaseDamage(sqlite3* db, const QString& path, bool* locked = nullptr, bool* interrupted = nullptr);

// What the header alone says is wrong with the file at path, read as a header (its first 100 bytes and the
// file's length, never the whole file): not a database, or shorter than its page count says. Empty for a sound
// header, a missing or empty file.
QString DatabaseHeaderDamage(const QString& path);
// Lets the library play back what a commit cut short (a kill, a crash, a power cut) left in the journal or the
// write-ahead log beside the file: a read-write open and a read. Before the file is judged by its length or moved:
// the length its header gives holds only once that is done, and a copy with a journal beside it would no longer
// open read-only. Nothing when no journal is there.
void PlayBackJournal(const QString& path);
// What a result code that says the file is damaged (IsDamageCode) means, in words for the user.
QString DamageCodeInWords(int rc);
// Whether a result code says the file is damaged or is no database.
bool IsDamageCode(int rc);
// One sentence for the user about a failed operation with that result code (the library's own text is English).
QString DbFailureSentence(int rc);
// The full check (SQLite's quick check and the length) of a database file, run off the UI thread on a
// connection of its own after the window is up. It gives way to the program's own statements: one that waits for
// the file ends the check early (Run then finds nothing and Completed() stays false, so it can be run again).
class DatabaseCheck {
public:
    // What is wrong with the file; empty when it is sound or the check did not finish.
    QString Run(const QString& path);
    bool Completed() const { return completed_; }
    // From any thread: ends a running check, and any later Run at once.
    void Stop();
    bool Stopped() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }

private:
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    bool stopped_ = false;
    bool completed_ = false;
};

// A damaged database the program goes on using (close every connection to it first): a copy is kept aside,
// once for each damaged file, and message gets what to tell the user (empty when the same file was reported
// before). False when no copy could be kept: nothing may then write to the file.
bool KeepDamagedDatabase(const QString& path, const QString& finding, QString& message);

// The text shown after an accessor's prefix: the connection's last error, or a fixed text when there is no
// connection at all (the library has nothing to say about a null handle).
QString DbErrorText(sqlite3* db);
