#include "core/db_connection.h"

#include "core/notifier.h"
#include "core/text_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

Database::Database(int busyTimeoutMs) : busyTimeoutMs_(busyTimeoutMs) {}

Database::~Database()
{
    Close();
}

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

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(utf8Path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs_);
    db_ = db;
    return true;
}

void Database::Close()
{
    DbLock lock = Lock();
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

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(stmt_);
}

int SqliteStatement::BindInt(int index, int value)
{
    return sqlite3_bind_int(stmt_, index, value);
}

int SqliteStatement::BindInt64(int index, std::int64_t value)
{
    return sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value));
}

int SqliteStatement::BindDouble(int index, double value)
{
    return sqlite3_bind_double(stmt_, index, value);
}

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

int SqliteStatement::ColumnInt(int col) const
{
    return sqlite3_column_int(stmt_, col);
}

std::int64_t SqliteStatement::ColumnInt64(int col) const
{
    return sqlite3_column_int64(stmt_, col);
}

double SqliteStatement::ColumnDouble(int col) const
{
    return sqlite3_column_double(stmt_, col);
}

bool SqliteStatement::ColumnIsNull(int col) const
{
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::string SqliteStatement::ColumnUtf8(int col) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, col);
    if (!text)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

QString SqliteStatement::ColumnText(int col) const
{
    return Utf8ToUtf16(ColumnUtf8(col));
}

std::string_view SqliteStatement::ColumnView(int col) const
{
    const unsigned char* text = sqlite3_column_text(stmt_, col);
    if (!text)
        return {};
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::string SqlLiteralBody(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 4);
    for (const char c : utf8) {
        if (c == '\0')
            continue;
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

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
    text_ = QString::fromUtf8(prefix) + DbErrorText(db);
}

void SqliteCloser::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}
