#include "core/db_connection.h"

#include "core/sql_like.h"

#include "core/damaged_file.h"
#include "core/notifier.h"
#include "core/text_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::uint32_t BigEndian(const unsigned char* at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | at[i];
    return v;
}

qint64 FileSize(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

constexpr int kHeaderBytes = 100;

// The first bytes of a regular file (a link followed to one only), never more: a database of any size costs the
// same. Empty when the file cannot be read.
QByteArray ReadHead(const QString& path, int bytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st { };
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray head(bytes, '\0');
    qint64 done = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (done < bytes) {
            const ssize_t n = ::pread(fd, head.data() + done, static_cast<size_t>(bytes - done), done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
    }
    ::close(fd);
    head.truncate(static_cast<qsizetype>(done));
    return head;
}

// A file shorter than the page count and page size of its header (bytes 28-31 and 16-17) say. The count is
// only kept up to date when the change counter (24-27) equals the version-valid-for number (92-95); a file
// with a write-ahead log still holding pages may be behind its header until the log is copied back, so it is
// left to the full check.
QString ShorterThanHeader(const QString& path)
{
    const qint64 size = FileSize(path);
    // A journal that holds a commit's pages (its header begun by the magic number) is the rest of a commit cut
    // short: the library plays it back at its first read, and the length it gives the file is the one to judge. A
    // journal whose header was never completed holds nothing to play back, and the file is judged as it is.
    static const QByteArray kJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    if (size <= 0 || FileSize(path + QStringLiteral("-wal")) > 0
        || ReadHead(path + QStringLiteral("-journal"), 8) == kJournalMagic)
        return {};
    if (size < kHeaderBytes)
        return QStringLiteral("файл короче заголовка базы данных (%1 байт)").arg(size);
    const QByteArray header = ReadHead(path, kHeaderBytes);
    if (header.size() < kHeaderBytes || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return {};
    const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
    std::uint32_t pageSize = BigEndian(h + 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    const std::uint32_t pages = BigEndian(h + 28, 4);
    const bool countValid = pages != 0 && BigEndian(h + 24, 4) == BigEndian(h + 92, 4);
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || !countValid)
        return {};
    const qint64 expected = qint64(pages) * pageSize;
    if (size >= expected)
        return {};
    return QStringLiteral("файл короче, чем указано в его заголовке (%1 байт из %2)").arg(size).arg(expected);
}

// The part of the file a table holds, for the user.
QString PartOfTable(const QString& table)
{
    static const QHash<QString, QString> parts{
        {QStringLiteral("queries"), QStringLiteral("данные ответов")},
        {QStringLiteral("models"), QStringLiteral("каталог моделей")},
        {QStringLiteral("chats"), QStringLiteral("состояние чатов")},
        {QStringLiteral("topups"), QStringLiteral("пополнения баланса")},
        {QStringLiteral("costs"), QStringLiteral("расходы")},
        {QStringLiteral("cards"), QStringLiteral("карточки")},
        {QStringLiteral("sqlite_master"), QStringLiteral("описание таблиц")},
        {QStringLiteral("sqlite_sequence"), QStringLiteral("счётчики номеров")},
    };
    const auto at = parts.constFind(table);
    return at != parts.constEnd() ? *at : QStringLiteral("таблица «%1»").arg(table.left(60));
}

// The table or index whose tree starts at that page; empty when none does (or the schema does not read).
QString TreeNamed(sqlite3* db, qint64 rootPage)
{
    if (rootPage == 1)
        return QStringLiteral("sqlite_master");
    SqliteStatement st(db, "SELECT tbl_name FROM sqlite_master WHERE rootpage = ?;");
    if (!st.ok() || st.BindInt64(1, rootPage) != SQLITE_OK || st.Step() != SQLITE_ROW)
        return {};
    return st.ColumnText(0);
}

// The file's page as stored; empty when it cannot be read whole.
QByteArray PageBytes(int fd, qint64 page, qint64 pageSize)
{
    QByteArray bytes(static_cast<qsizetype>(pageSize), '\0');
    const ssize_t n
        = ::pread(fd, bytes.data(), static_cast<size_t>(pageSize), static_cast<off_t>((page - 1) * pageSize));
    return n == pageSize ? bytes : QByteArray();
}

// The child pages an interior page names (none for a leaf or a page that does not read).
void ChildPages(const QByteArray& bytes, int at, std::vector<qint64>& pending)
{
    if (bytes.size() < at + 12 || (bytes[at] != 0x05 && bytes[at] != 0x02))
        return;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int cells = static_cast<int>(BigEndian(b + at + 3, 2));
    pending.push_back(BigEndian(b + at + 8, 4));
    for (int i = 0; i < cells && at + 12 + 2 * i + 2 <= bytes.size(); ++i) {
        const std::uint32_t cell = BigEndian(b + at + 12 + 2 * i, 2);
        if (cell + 4 <= static_cast<std::uint32_t>(bytes.size()))
            pending.push_back(BigEndian(b + cell, 4));
    }
}

// Whether the tree from root holds the page, walked down through its interior pages (which a damaged leaf leaves
// whole).
bool TreeHolds(int fd, qint64 root, qint64 wanted, qint64 pageSize)
{
    std::vector<qint64> pending{root};
    for (std::size_t visited = 0; !pending.empty() && visited < 1000000; ++visited) {
        const qint64 page = pending.back();
        pending.pop_back();
        if (page == wanted)
            return true;
        ChildPages(PageBytes(fd, page, pageSize), page == 1 ? kHeaderBytes : 0, pending);
    }
    return false;
}

// The table (or index) whose tree holds the page; empty when none does or the file cannot be read.
QString TreeHolding(sqlite3* db, qint64 wanted)
{
    const char* file = sqlite3_db_filename(db, "main");
    SqliteStatement size(db, "PRAGMA page_size;");
    if (!file || !*file || !size.ok() || size.Step() != SQLITE_ROW || size.ColumnInt64(0) < 512)
        return {};
    const qint64 pageSize = size.ColumnInt64(0);
    std::vector<std::pair<qint64, QString>> roots;
    SqliteStatement st(db, "SELECT rootpage, tbl_name FROM sqlite_master WHERE rootpage > 0;");
    while (st.ok() && st.Step() == SQLITE_ROW)
        roots.emplace_back(st.ColumnInt64(0), st.ColumnText(1));
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QString found;
    for (const auto& [root, name] : roots) {
        if (TreeHolds(fd, root, wanted, pageSize)) {
            found = name;
            break;
        }
    }
    ::close(fd);
    return found;
}

// One line of the library's check in words: which part, which page.
QString LineInWords(sqlite3* db, const QString& line)
{
    static const QRegularExpression tree(QStringLiteral("Tree (\\d+) page (\\d+)"));
    static const QRegularExpression page(QStringLiteral("[Pp]age (\\d+)"));
    if (const QRegularExpressionMatch m = tree.match(line); m.hasMatch()) {
        const QString table = TreeNamed(db, m.captured(1).toLongLong());
        const QString part = table.isEmpty() ? QStringLiteral("данные") : PartOfTable(table);
        return QStringLiteral("%1: повреждена страница %2").arg(part, m.captured(2));
    }
    if (line.contains(QLatin1String("Freelist"), Qt::CaseInsensitive))
        return QStringLiteral("повреждён список свободных страниц");
    if (line.contains(QLatin1String(" index ")))
        return QStringLiteral("указатель для быстрого поиска не совпадает с данными");
    if (const QRegularExpressionMatch m = page.match(line); m.hasMatch()) {
        QString table = TreeNamed(db, m.captured(1).toLongLong());
        if (table.isEmpty())
            table = TreeHolding(db, m.captured(1).toLongLong());
        if (!table.isEmpty())
            return QStringLiteral("%1: повреждена страница %2").arg(PartOfTable(table), m.captured(1));
        return QStringLiteral("повреждена страница %1 файла").arg(m.captured(1));
    }
    return QStringLiteral("нарушена внутренняя структура файла");
}

// What the library's check found, in words; its own lines are English and name its internals.
QString DamageInWords(sqlite3* db, const QStringList& lines)
{
    QStringList words;
    for (const QString& found : lines) {
        for (const QString& line : found.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("***")))
                continue; // the library's heading of the lines that follow
            const QString said = LineInWords(db, line);
            if (!words.contains(said))
                words << said;
        }
    }
    if (words.size() > 3)
        words = words.mid(0, 3) << QStringLiteral("и другое");
    return words.isEmpty() ? QStringLiteral("нарушена внутренняя структура файла") : words.join(QStringLiteral("; "));
}

} // namespace

QString DatabaseDamage(sqlite3* db, const QString& path, bool* locked, bool* interrupted)
{
    if (locked)
        *locked = false;
    if (interrupted)
        *interrupted = false;
    // One read transaction over both checks, so that no writer of another connection is half-way through
    // growing the file while its length is compared. The quick check's first read plays back a journal left by
    // a crash, which restores the length the header gives.
    const bool own = sqlite3_get_autocommit(db) != 0 && ExecSql(db, "BEGIN;") == SQLITE_OK;
    QString finding;
    bool checked = false;
    {
        SqliteStatement st(db, "PRAGMA quick_check(8);");
        int rc = st.rc();
        if (st.ok())
            rc = st.Step();
        const int primary = rc & 0xFF;
        checked = rc == SQLITE_ROW;
        if (rc == SQLITE_ROW) {
            QStringList lines;
            do
                lines << st.ColumnText(0);
            while (st.Step() == SQLITE_ROW);
            if (lines != QStringList{QStringLiteral("ok")})
                finding = DamageInWords(db, lines);
        } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
            finding = DamageCodeInWords(rc);
        } else if (primary == SQLITE_INTERRUPT) {
            if (interrupted)
                *interrupted = true;
            if (own)
                ExecSql(db, "ROLLBACK;");
            return {};
        } else if (IsLockedCode(rc)) {
            // Someone else is writing: this is no sign of damage, and the length may be changing.
            if (locked)
                *locked = true;
            if (own)
                ExecSql(db, "ROLLBACK;");
            return {};
        }
    }
    if (finding.isEmpty())
        finding = ShorterThanHeader(path);
    if (own)
        ExecSql(db, "ROLLBACK;");
    // A file that reads sound again (restored in place by the user) is reported afresh when it is damaged later.
    if (finding.isEmpty() && checked)
        ForgetKeptCopy(path);
    return finding;
}

void PlayBackJournal(const QString& path)
{
    if (FileSize(path + QStringLiteral("-journal")) <= 0 && FileSize(path + QStringLiteral("-wal")) <= 0)
        return;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(Utf16ToUtf8(path).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const SqliteHandle db(raw);
    if (rc != SQLITE_OK)
        return;
    sqlite3_busy_timeout(raw, Database::kDefaultBusyTimeoutMs);
    SqliteStatement read(raw, "SELECT COUNT(*) FROM sqlite_master;");
    if (read.ok())
        read.Step();
}

QString DamageCodeInWords(int rc)
{
    return (rc & 0xFF) == SQLITE_NOTADB ? QStringLiteral("файл не является базой данных SQLite")
                                        : QStringLiteral("нарушена внутренняя структура файла");
}

QString DatabaseHeaderDamage(const QString& path)
{
    const qint64 size = FileSize(path);
    if (size <= 0)
        return {}; // missing or new and empty: the library makes a database of it
    const QByteArray head = ReadHead(path, kHeaderBytes);
    if (head.size() >= 16 && !head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return QStringLiteral("файл не является базой данных SQLite");
    return ShorterThanHeader(path);
}

bool IsDamageCode(int rc)
{
    const int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QString DbFailureSentence(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return QStringLiteral("Файл базы данных повреждён.");
    case SQLITE_FULL: return QStringLiteral("На диске не осталось места.");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return QStringLiteral("Нет прав на запись в файл базы данных.");
    case SQLITE_CANTOPEN: return QStringLiteral("Файл базы данных не удалось открыть.");
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QStringLiteral("База данных занята другой программой.");
    case SQLITE_IOERR: return QStringLiteral("Файл базы данных не удалось прочитать или записать.");
    case SQLITE_NOMEM: return QStringLiteral("Программе не хватило памяти.");
    default: return QStringLiteral("Операция с базой данных не выполнена.");
    }
}

bool KeepDamagedDatabase(const QString& path, const QString& finding, QString& message)
{
    bool reported = false;
    const QString copy = KeepDamagedCopy(path, DamagedCopy::Copy, &reported);
    message = reported ? QString()
                       : QStringLiteral("Файл базы данных ") + path + QStringLiteral(" повреждён: ") + finding
                             + DamagedCopyNote(copy);
    return !copy.isEmpty();
}

Database::Database(int busyTimeoutMs)
    : busyTimeoutMs_(busyTimeoutMs)
    , reader_(new Database(ReaderTag{}, busyTimeoutMs, readsAhead_))
{
}

Database::Database(ReaderTag, int busyTimeoutMs, std::shared_ptr<std::atomic<int>> readsAhead)
    : busyTimeoutMs_(busyTimeoutMs)
    , readsAhead_(std::move(readsAhead))
{
}

Database::~Database() { Close(); }

bool Database::Open(const QString& path, std::string* error)
{
    DbLock lock = Lock();
    Close();
    const std::string utf8Path = Utf16ToUtf8(path);
    // The file holds the user's history: create it readable by the user alone before the library sees it
    // (the library would create it with the umask's mode, and its journals follow the file's mode).
    int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    if (!OpenConnections(utf8Path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error))
        return false;
    // Opened at once too, so that it reads the file this connection has even if another takes the path later; not
    // read-only, so that it can roll back what a killed writer left (a file it may not write it opens read-only).
    if (reader_) {
        DbLock readerLock = reader_->Lock();
        readerOpen_ = reader_->OpenConnections(utf8Path, SQLITE_OPEN_READWRITE, nullptr);
    }
    return true;
}

bool Database::OpenConnections(const std::string& utf8Path, int flags, std::string* error)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(utf8Path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_handler(db, &Database::WaitForFile, this);
    InstallCaseFoldingLike(db); // the filters ignore case for every letter, not the Latin ones alone
    db_ = db;
    // Opened at once, so that it is the file the main connection has even if another takes the path later. No
    // busy handler: a read that finds a writer about to commit gives way at once and is done on the main one.
    sqlite3* companion = nullptr;
    if (sqlite3_open_v2(utf8Path.c_str(), &companion, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr)
            == SQLITE_OK
        && InstallCaseFoldingLike(companion))
        companion_ = companion;
    else
        sqlite3_close(companion);
    return true;
}

bool Database::BusyElsewhere() const
{
    const std::unique_lock<std::recursive_mutex> lock(mutex_, std::try_to_lock);
    return !lock.owns_lock();
}

void Database::SetWaitsForFile(bool wait)
{
    if (db_)
        sqlite3_busy_handler(db_, wait ? &Database::WaitForFile : nullptr, wait ? this : nullptr);
}

namespace {
// Grows each time a connection of the program's waits for the file: the background check yields to it.
std::atomic<std::uint64_t> g_waitsForFile{0};
} // namespace

std::uint64_t WaitsForFile() { return g_waitsForFile.load(); }

void NoteWaitForFile() { ++g_waitsForFile; }

int Database::WaitForFile(void* self, int count)
{
    // The library's busy time-out, plus a sign for the background check that a statement is waiting.
    thread_local std::chrono::steady_clock::time_point started;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        started = now;
    ++g_waitsForFile;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
    const auto* db = static_cast<Database*>(self);
    const int timeout = db->busyTimeoutMs_;
    if (waited >= timeout) {
        // The program's own read on the reader ends by itself: a write waits for it rather than fail, as it
        // waited for the connection's lock when such reads held it (bounded, should the read never end).
        if (!db->reader_ || waited >= kOwnReadWaitMs || !db->reader_->BusyElsewhere())
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 1;
    }
    const int pause = std::min<int>({count < 4 ? 1 << count : 20, static_cast<int>(timeout - waited)});
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(pause, 1)));
    return 1;
}

QString DatabaseCheck::Run(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(Utf16ToUtf8(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return {};
    }
    sqlite3_busy_timeout(db, Database::kDefaultBusyTimeoutMs);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            sqlite3_close(db);
            return {};
        }
        db_ = db;
    }
    // The check reads the whole file and holds a read lock meanwhile: it gives way as soon as one of the
    // program's own statements waits for the file, and is tried again later.
    const std::uint64_t waits = g_waitsForFile.load();
    sqlite3_progress_handler(
        db, 1000, [](void* at) { return *static_cast<const std::uint64_t*>(at) != g_waitsForFile.load() ? 1 : 0; },
        const_cast<std::uint64_t*>(&waits));
    bool locked = false;
    bool interrupted = false;
    QString finding = DatabaseDamage(db, path, &locked, &interrupted);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        db_ = nullptr;
    }
    sqlite3_close(db);
    if (interrupted || locked)
        return {};
    completed_ = true;
    return finding;
}

void DatabaseCheck::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    if (db_)
        sqlite3_interrupt(db_);
}

void Database::Close()
{
    DbLock lock = Lock();
    if (reader_) {
        readerOpen_ = false;
        reader_->Close(); // waits for a read running on it
    }
    if (companion_) {
        sqlite3_close_v2(companion_);
        companion_ = nullptr;
    }
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    setupPending = false;
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql)
{
    if (!db) {
        rc_ = SQLITE_MISUSE;
        return;
    }
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc_ != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

int SqliteStatement::BindInt(int index, int value) { return sqlite3_bind_int(stmt_, index, value); }

int SqliteStatement::BindInt64(int index, std::int64_t value)
{
    return sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value));
}

int SqliteStatement::BindDouble(int index, double value) { return sqlite3_bind_double(stmt_, index, value); }

int SqliteStatement::BindText(int index, std::string_view utf8)
{
    // A null data pointer would bind NULL; an empty text stays an empty text.
    return sqlite3_bind_text(stmt_, index, utf8.data() ? utf8.data() : "", static_cast<int>(utf8.size()),
                             SQLITE_TRANSIENT);
}

int SqliteStatement::BindTextNoCopy(int index, std::string_view utf8)
{
    return sqlite3_bind_text(stmt_, index, utf8.data() ? utf8.data() : "", static_cast<int>(utf8.size()),
                             SQLITE_STATIC);
}

int SqliteStatement::BindString(int index, const QString& text)
{
    const std::string utf8 = Utf16ToUtf8(text);
    return sqlite3_bind_text(stmt_, index, utf8.c_str(), -1, SQLITE_TRANSIENT);
}

void SqliteStatement::Reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int SqliteStatement::Step()
{
    rc_ = sqlite3_step(stmt_);
    return rc_;
}

int SqliteStatement::ColumnInt(int col) const { return sqlite3_column_int(stmt_, col); }

std::int64_t SqliteStatement::ColumnInt64(int col) const { return sqlite3_column_int64(stmt_, col); }

double SqliteStatement::ColumnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

bool SqliteStatement::ColumnIsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string SqliteStatement::ColumnUtf8(int col) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, col);
    if (!text)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

QString SqliteStatement::ColumnText(int col) const { return Utf8ToUtf16(ColumnUtf8(col)); }

std::string_view SqliteStatement::ColumnView(int col) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, col);
    if (!text)
        return {};
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

namespace {

// The text with each quote doubled and NUL bytes dropped (they would end the statement text early).
std::string QuotesDoubled(std::string_view utf8, char quote)
{
    std::string out;
    out.reserve(utf8.size() + 4);
    for (const char c : utf8) {
        if (c == '\0')
            continue;
        out += c;
        if (c == quote)
            out += quote;
    }
    return out;
}

} // namespace

std::string SqlLiteralBody(std::string_view utf8) { return QuotesDoubled(utf8, '\''); }

std::string SqlQuotedName(std::string_view name) { return '"' + QuotesDoubled(name, '"') + '"'; }

std::string JoinedConditions(const std::vector<std::string>& conditions)
{
    std::string out;
    for (const std::string& condition : conditions) {
        if (!out.empty())
            out += " AND ";
        out += condition;
    }
    return out;
}

int ExecSql(sqlite3* db, const char* sql)
{
    if (!db)
        return SQLITE_MISUSE;
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

bool IsLockedCode(int rc)
{
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString DbErrorText(sqlite3* db)
{
    if (!db)
        return QStringLiteral("база данных не открыта");
    return Utf8ToUtf16(sqlite3_errmsg(db));
}

PendingDbMessage::~PendingDbMessage()
{
    if (!text_.isEmpty())
        NotifyUser(text_);
}

void PendingDbMessage::Set(const char* prefix, sqlite3* db)
{
    // The library's own words are kept for whoever reads them, after a sentence the user can read.
    text_ = QString::fromUtf8(prefix) + DbErrorText(db) + QStringLiteral("\n\n")
            + DbFailureSentence(db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN);
}

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
