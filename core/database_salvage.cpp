#include "core/database_salvage.h"

#include "core/app_folders.h"
#include "core/balance_table.h"
#include "core/chat_record.h"
#include "core/database_index.h"
#include "core/database_parts.h"
#include "core/models_table.h"
#include "core/text_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::mutex g_hookMutex;
std::function<void(SalvageStep, std::int64_t)> g_hook;

void RunHook(SalvageStep step, std::int64_t rows)
{
    std::function<void(SalvageStep, std::int64_t)> hook;
    {
        const std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(step, rows);
}

// The program's own tables, made in the salvaged file from these declarations alone.
struct OwnTable {
    const char* name;
    std::string declaration;
};

std::vector<OwnTable> OwnTables()
{
    return {{"queries", QueriesTableSql()},
            {"chats", ChatsTableSql()},
            {"models", ModelsTableSql(true)},
            {"topups", TopupsTableSql()},
            {"costs", CostsTableSql()}};
}

QString NotePath(const QString& path) { return path + QStringLiteral(".salvage"); }
QString SidePath(const QString& path) { return path + QStringLiteral(".restoring"); }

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

// The columns of a table in order, the row id's own column (a lone INTEGER PRIMARY KEY) left out: the row id is
// copied by its own name.
std::vector<std::string> ColumnsOf(sqlite3* db, const std::string& table)
{
    std::vector<std::string> columns;
    std::vector<std::string> keys;
    bool integerKey = false;
    SqliteStatement st(db, "PRAGMA table_info(" + SqlQuotedName(table) + ");");
    while (st.ok() && st.Step() == SQLITE_ROW) {
        columns.push_back(st.ColumnUtf8(1));
        if (st.ColumnInt(5) > 0) {
            keys.push_back(columns.back());
            integerKey
                = QString::fromStdString(st.ColumnUtf8(2)).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        }
    }
    if (keys.size() == 1 && integerKey)
        columns.erase(std::find(columns.begin(), columns.end(), keys.front()));
    return columns;
}

bool HasTable(sqlite3* db, const std::string& table)
{
    SqliteStatement st(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;");
    return st.ok() && st.BindText(1, table) == SQLITE_OK && st.Step() == SQLITE_ROW;
}

std::int64_t ScalarOf(sqlite3* db, const std::string& sql, const std::string& bound = {})
{
    SqliteStatement st(db, sql);
    if (!st.ok() || (!bound.empty() && st.BindText(1, bound) != SQLITE_OK) || st.Step() != SQLITE_ROW)
        return 0;
    return st.ColumnInt64(0);
}

// A failure in words for the user.
QString FailureInWords(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_FULL: return QStringLiteral("на диске не осталось места");
    case SQLITE_CANTOPEN: return QStringLiteral("файл для восстановленной истории не удалось создать");
    case SQLITE_READONLY:
    case SQLITE_PERM: return QStringLiteral("нет прав на запись в папку данных");
    case SQLITE_IOERR: return QStringLiteral("файл для восстановленной истории не удалось записать");
    case SQLITE_NOMEM: return QStringLiteral("программе не хватило памяти");
    default: return QStringLiteral("операция с базой данных не выполнена");
    }
}

// How one table's rows are written into the side file.
enum class Into {
    KeepId, // the copy's rows: with their ids (the side file's table is new)
    Merge, // the rows stored since: with their ids, unless a different row of the copy holds it
    Replace, // the same, but a row with its id or key is replaced (the newer state wins)
};

// One table's copy: the row with a given id read from one file and written into the side file.
class TableCopy {
public:
    TableCopy(sqlite3* from, sqlite3* side, const std::string& table, Into into)
        : from_(from)
        , table_(table)
        , into_(into)
    {
        const std::vector<std::string> fromColumns = ColumnsOf(from, table);
        std::vector<std::string> common;
        for (const std::string& column : ColumnsOf(side, table)) {
            if (std::find(fromColumns.begin(), fromColumns.end(), column) != fromColumns.end())
                common.push_back(column);
        }
        const std::string name = SqlQuotedName(table);
        const std::string names = common.empty() ? std::string() : ", " + Joined(common, nullptr);
        std::vector<std::string> marks(common.size() + 1);
        read_.emplace(from, "SELECT rowid" + names + " FROM " + name + " WHERE rowid = ?;");
        write_.emplace(side, std::string(into == Into::Replace ? "INSERT OR REPLACE" : "INSERT OR IGNORE") + " INTO "
                                 + name + " (rowid" + names + ") VALUES (" + Joined(marks, "?") + ");");
        columns_ = static_cast<int>(common.size()) + 1;
        if (into == Into::Merge) {
            std::string same = "SELECT 1 FROM " + name + " WHERE rowid = ?1";
            for (std::size_t i = 0; i < common.size(); ++i)
                same += " AND " + SqlQuotedName(common[i]) + " IS ?" + std::to_string(i + 2);
            same_.emplace(side, same + ";");
            std::vector<std::string> rest(common.size());
            another_.emplace(side, "INSERT INTO " + name + " (" + Joined(common, nullptr) + ") VALUES ("
                                       + Joined(rest, "?") + ");");
        }
    }

    bool ok() const { return read_->ok() && write_->ok() && (into_ != Into::Merge || (same_->ok() && another_->ok())); }

    // Whether the row was read; *rc gets a failure to write it (SQLITE_OK when written or passed over).
    bool Copy(std::int64_t rowid, int* rc)
    {
        *rc = SQLITE_OK;
        read_->Reset();
        read_->BindInt64(1, rowid);
        if (read_->Step() != SQLITE_ROW)
            return false;
        *rc = Write(*write_, 0);
        if (*rc == SQLITE_OK && into_ == Into::Merge && sqlite3_changes(sqlite3_db_handle(write_->get())) == 0) {
            // Its id is taken: by the same row (a salvage done again after a kill) it is there already; by a
            // row of the copy, it takes a new id.
            if (Write(*same_, 0) != SQLITE_ROW)
                *rc = Write(*another_, 1);
        }
        read_->Reset();
        return true;
    }

    // Whether the ids from `from` on can be looked for: a seek that lands on a damaged page fails.
    bool ReadsFrom(std::int64_t from) const
    {
        SqliteStatement st(from_,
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
    // Steps the statement with the read row's columns from `first` on bound; SQLITE_OK for a write that is done.
    int Write(SqliteStatement& st, int first)
    {
        st.Reset();
        for (int i = first; i < columns_; ++i)
            sqlite3_bind_value(st.get(), i - first + 1, sqlite3_column_value(read_->get(), i));
        const int rc = st.Step();
        st.Reset();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    sqlite3* from_;
    std::string table_;
    Into into_;
    std::optional<SqliteStatement> read_;
    std::optional<SqliteStatement> write_;
    std::optional<SqliteStatement> same_;
    std::optional<SqliteStatement> another_;
    int columns_ = 0;
};

// Where a table's copy stands.
struct CopyProgress {
    std::int64_t copied = 0; // rows read (and written)
    int rc = SQLITE_OK; // a failure to write, or SQLITE_INTERRUPT for a stop
};

// Keeps the side file's pages going to the disk as they are written, a few megabytes behind, so that the sync at its
// end (which an exit waits for) is short: the system would otherwise hold the whole file in memory until then.
class WriteBehind {
public:
    explicit WriteBehind(const QString& path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~WriteBehind()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    void Poll()
    {
        struct stat st { };
        if (fd_ < 0 || ++calls_ % 64 != 0 || ::fstat(fd_, &st) != 0 || st.st_size - started_ < kPiece)
            return;
        // The piece begun last time is waited for, the new one begun.
        ::sync_file_range(fd_, waited_, started_ - waited_,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        waited_ = started_;
        ::sync_file_range(fd_, started_, st.st_size - started_, SYNC_FILE_RANGE_WRITE);
        started_ = st.st_size;
    }

private:
    static constexpr off_t kPiece = off_t(8) << 20;
    int fd_;
    std::uint64_t calls_ = 0;
    off_t waited_ = 0;
    off_t started_ = 0;
};

// The rows of the copy given so far.
struct RowProgress {
    std::int64_t rows = 0;
    WriteBehind* behind = nullptr;

    void Next()
    {
        RunHook(SalvageStep::Row, ++rows);
        if (behind)
            behind->Poll();
    }
};

// One scan of a table's ids from `start` (from the first when none), each row copied: SQLITE_DONE at the table's
// end, SQLITE_OK after a failure to write or a stop (progress.rc then says which), else the scan's failure.
struct TableScan {
    TableCopy& copy;
    Into into;
    const std::atomic<bool>* stop;
    RowProgress& rowsSoFar;
    std::optional<std::int64_t> last; // the last id read

    int From(sqlite3* from, const std::string& select, std::optional<std::int64_t> start, CopyProgress& progress)
    {
        SqliteStatement scan(from, select + (start ? " WHERE rowid >= ?" : "") + " ORDER BY rowid;");
        if (!scan.ok())
            return SQLITE_DONE;
        if (start)
            scan.BindInt64(1, *start);
        int rc = SQLITE_OK;
        while ((rc = scan.Step()) == SQLITE_ROW) {
            if (stop && stop->load()) {
                progress.rc = SQLITE_INTERRUPT;
                return SQLITE_OK;
            }
            const std::int64_t id = scan.ColumnInt64(0);
            if (last && id <= *last)
                return SQLITE_CORRUPT; // a damaged page may point back
            last = id;
            if (copy.Copy(id, &progress.rc))
                ++progress.copied;
            if (progress.rc != SQLITE_OK)
                return SQLITE_OK;
            if (into == Into::KeepId)
                rowsSoFar.Next();
        }
        return rc;
    }
};

// Every row of one table that reads, past damaged pages.
CopyProgress CopyTable(sqlite3* from, sqlite3* side, const std::string& table, Into into, const std::atomic<bool>* stop,
                       RowProgress& rowsSoFar)
{
    CopyProgress progress;
    TableCopy copy(from, side, table, into);
    if (!copy.ok())
        return progress;
    TableScan scan{copy, into, stop, rowsSoFar, std::nullopt};
    const std::string select = "SELECT rowid FROM " + SqlQuotedName(table);
    std::optional<std::int64_t> start; // where the scan starts again past a damage; none at first
    while (true) {
        const int rc = scan.From(from, select, start, progress);
        if (rc == SQLITE_DONE || rc == SQLITE_OK)
            return progress;
        start = copy.NextStart(scan.last.value_or(std::numeric_limits<std::int64_t>::min()));
        if (!start)
            return progress;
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

// The counter a file holds for a table, as far as it reads; 0 when none.
std::int64_t CounterOf(sqlite3* db, const std::string& table)
{
    return ScalarOf(db, "SELECT seq FROM sqlite_sequence WHERE name = ?;", table);
}

// A file of our own to fill, new and empty, readable by the user alone; its pages are written without a journal and
// synced once whole (a side file cut short is never used: it is made again).
int OpenSideFile(const QString& side, SqliteHandle& handle)
{
    const QByteArray native = QFile::encodeName(side);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        ::unlink((native + suffix).constData());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ENOSPC ? SQLITE_FULL : SQLITE_CANTOPEN;
    ::close(fd);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(native.constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    handle.reset(raw);
    if (rc != SQLITE_OK)
        return rc;
    ExecSql(raw, "PRAGMA journal_mode = OFF;");
    ExecSql(raw, "PRAGMA synchronous = OFF;");
    ExecSql(raw, "PRAGMA cache_size = -32768;");
    return ExecSql(raw, "BEGIN;");
}

bool SyncFile(const QByteArray& native, bool folder)
{
    const int fd = ::open(native.constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The salvage's own state: the side file, and what went into it.
class Salvage {
public:
    Salvage(const QString& path, const DueSalvage& due, std::int64_t idFloor, const std::atomic<bool>* stop)
        : path_(path)
        , due_(due)
        , idFloor_(idFloor)
        , stop_(stop)
    {
    }

    // The copy's rows into the side file, no lock held.
    bool FillFromCopy()
    {
        if (::access(QFile::encodeName(due_.copy).constData(), R_OK) != 0)
            return Fail(QStringLiteral("повреждённый файл не удалось открыть для чтения"));
        sqlite3* raw = nullptr;
        // Read only: the copy stays as it was for the user, and nothing of it is run.
        const int opened = sqlite3_open_v2(Utf16ToUtf8(due_.copy).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        const SqliteHandle copy(raw);
        if (opened != SQLITE_OK)
            return Fail(QStringLiteral("повреждённый файл не удалось открыть для чтения"));
        if (const int rc = OpenSideFile(SidePath(path_), side_); rc != SQLITE_OK)
            return Fail(FailureInWords(rc));
        // A file shorter than its header says is read as far as it goes (the library refuses it otherwise).
        ExecSql(copy.get(), "PRAGMA writable_schema = ON;");
        ExecSql(copy.get(), "PRAGMA cell_size_check = ON;");
        RunHook(SalvageStep::Begun, 0);
        WriteBehind behind(SidePath(path_));
        RowProgress rows{0, &behind};
        for (const OwnTable& table : OwnTables()) {
            if (!HasTable(copy.get(), table.name))
                continue;
            result_.opened = true;
            if (!MakeTable(table))
                return false;
            const CopyProgress progress = CopyTable(copy.get(), side_.get(), table.name, Into::KeepId, stop_, rows);
            if (progress.rc != SQLITE_OK)
                return Fail(progress.rc);
            result_.rows += progress.copied;
            if (std::string_view(table.name) == "queries")
                result_.answers = progress.copied;
            counters_.emplace_back(table.name, CounterOf(copy.get(), table.name));
        }
        RunHook(SalvageStep::Copied, rows.rows);
        return true;
    }

    // The rows stored in the file in place since, the counters, and the side file made whole; db's lock held.
    bool AddStoredSince(sqlite3* current) { return AddRows(current) && RaiseCounters() && Commit(); }

    // The whole side file in place of the database; nothing open on either.
    bool PutInPlace()
    {
        const QByteArray native = QFile::encodeName(path_);
        if (::rename(QFile::encodeName(SidePath(path_)).constData(), native.constData()) != 0)
            return Fail(errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR);
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            ::unlink((native + suffix).constData());
        SyncFile(QFile::encodeName(QFileInfo(path_).absolutePath()), true);
        RunHook(SalvageStep::InPlace, result_.rows);
        QFile::remove(NotePath(path_));
        result_.end = SalvageResult::End::Done;
        return true;
    }

    // Whether a copy that cannot be read at all gave nothing (the salvage is then done: it never will).
    SalvageResult& Result() { return result_; }

    void Abandon()
    {
        side_.reset();
        const QByteArray side = QFile::encodeName(SidePath(path_));
        for (const char* suffix : {"", "-journal"})
            ::unlink((side + suffix).constData());
    }

private:
    bool AddRows(sqlite3* current)
    {
        RowProgress rows;
        for (const OwnTable& table : OwnTables()) {
            if (!current || !HasTable(current, table.name))
                continue;
            if (!MakeTable(table))
                return false;
            const std::string name = table.name;
            // The catalogue downloaded since replaces the copy's; a chat's state saved since replaces its old one.
            if (name == "models" && ScalarOf(current, "SELECT COUNT(*) FROM models;") > 0
                && ExecSql(side_.get(), "DELETE FROM models;") != SQLITE_OK)
                return Fail(sqlite3_errcode(side_.get()));
            const Into into = name == "models" || name == "chats" ? Into::Replace : Into::Merge;
            const CopyProgress progress = CopyTable(current, side_.get(), name, into, nullptr, rows);
            if (progress.rc != SQLITE_OK)
                return Fail(progress.rc);
            counters_.emplace_back(name, CounterOf(current, name));
        }
        return true;
    }

    // Each counter past every id the copy, the file in place and the side file hold (and idFloor for `queries`).
    bool RaiseCounters()
    {
        for (const OwnTable& table : OwnTables()) {
            if (!HasTable(side_.get(), table.name))
                continue;
            std::int64_t top = ScalarOf(side_.get(), "SELECT MAX(rowid) FROM " + SqlQuotedName(table.name) + ";");
            for (const auto& [name, seq] : counters_)
                top = name == table.name ? std::max(top, seq) : top;
            if (std::string_view(table.name) == "queries")
                top = std::max(top, idFloor_);
            if (!RaiseCounter(side_.get(), table.name, top))
                return Fail(sqlite3_errcode(side_.get()));
        }
        return true;
    }

    bool Commit()
    {
        if (ExecSql(side_.get(), "COMMIT;") != SQLITE_OK)
            return Fail(sqlite3_errcode(side_.get()));
        side_.reset();
        if (!SyncFile(QFile::encodeName(SidePath(path_)), false))
            return Fail(SQLITE_IOERR);
        RunHook(SalvageStep::Committed, result_.rows);
        return true;
    }

    bool MakeTable(const OwnTable& table)
    {
        if (HasTable(side_.get(), table.name))
            return true;
        const int rc = ExecSql(side_.get(), table.declaration.c_str());
        return rc == SQLITE_OK || Fail(rc);
    }

    bool Fail(int rc)
    {
        if ((rc & 0xFF) == SQLITE_INTERRUPT) {
            result_.end = SalvageResult::End::Stopped;
            return false;
        }
        return Fail(FailureInWords(rc));
    }

    bool Fail(const QString& why)
    {
        result_.end = SalvageResult::End::Failed;
        result_.failure = why;
        return false;
    }

    QString path_;
    DueSalvage due_;
    std::int64_t idFloor_;
    const std::atomic<bool>* stop_;
    SqliteHandle side_;
    std::vector<std::pair<std::string, std::int64_t>> counters_;
    SalvageResult result_;
};

} // namespace

bool NoteDueSalvage(const QString& path, const DueSalvage& salvage)
{
    const QByteArray note = QFileInfo(salvage.copy).fileName().toUtf8() + '\n' + salvage.finding.toUtf8() + '\n';
    return WritePrivateFileAtomically(NotePath(path), note);
}

DueSalvage FindDueSalvage(const QString& path)
{
    QFile file(NotePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    DueSalvage due;
    const QString name = QString::fromUtf8(lines.value(0));
    // Only a copy of this database, beside it: the note names nothing else.
    if (name.isEmpty() || name.contains(u'/') || !name.startsWith(QFileInfo(path).fileName() + QStringLiteral(".bad-")))
        return {};
    const QString copy = QFileInfo(path).absoluteDir().filePath(name);
    if (!QFileInfo(copy).isFile()) {
        file.remove(); // the copy is gone (the user took it away): nothing is due
        return {};
    }
    due.copy = copy;
    due.finding = QString::fromUtf8(lines.value(1));
    return due;
}

std::int64_t LargestAnswerIdOf(const QString& copy)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(Utf16ToUtf8(copy).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const SqliteHandle db(raw);
    if (opened != SQLITE_OK)
        return 0;
    ExecSql(raw, "PRAGMA writable_schema = ON;");
    return std::max(CounterOf(raw, "queries"), ScalarOf(raw, "SELECT MAX(rowid) FROM queries;"));
}

bool RaiseQueriesCounter(sqlite3* db, std::int64_t idFloor) { return RaiseCounter(db, "queries", idFloor); }

void SetSalvageHook(std::function<void(SalvageStep, std::int64_t)> hook)
{
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

SalvageResult SalvageDatabase(Database& db, const QString& path, const DueSalvage& due, std::int64_t idFloor,
                              const std::atomic<bool>* stop)
{
    Salvage salvage(path, due, idFloor, stop);
    if (!salvage.FillFromCopy()) {
        salvage.Abandon();
        return salvage.Result();
    }
    if (stop && stop->load()) { // the exit came while the rows were copied
        salvage.Abandon();
        salvage.Result().end = SalvageResult::End::Stopped;
        return salvage.Result();
    }
    const IndexMakingPause pause; // no making keeps the file in place open, or leaves its journal beside the new one
    DbLock lock = db.Lock();
    const bool added = [&] {
        // What was stored meanwhile is read on a connection of its own; none is stored until the lock is let go.
        sqlite3* raw = nullptr;
        const bool opened
            = db.isOpen()
              && sqlite3_open_v2(Utf16ToUtf8(path).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
        const SqliteHandle current(raw);
        return salvage.AddStoredSince(opened ? raw : nullptr);
    }();
    if (!added) {
        salvage.Abandon();
        return salvage.Result();
    }
    db.Close();
    const bool placed = salvage.PutInPlace();
    if (!placed)
        salvage.Abandon();
    if (db.Open(path))
        ExecSql(db.handle(), QueriesTableSql());
    return salvage.Result();
}
