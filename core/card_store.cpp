/*
 * Runs every SQL statement on the cards table, through two separate paths. CardStore keeps one
 * connection: Open checks the file for damage before any write, EnsureSchema brings the table up
 * to date, and Load, Save, InsertBlank, Delete and the id-stepping methods then act on single
 * rows, sending failures to Report. The free functions open a connection of their own for each
 * call and throw std::runtime_error instead of reporting. EnsureCardsFile prepares the file, and
 * ReadPlacedCards lists the cards that have a position. ReadCard works on any connection, and Load
 * is built on it.
 */
#include "core/card_store.h"

#include "core/damaged_file.h"
#include "core/db_connection.h"
#include "core/notifier.h"
#include "core/text_utils.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace {

// IF NOT EXISTS leaves the columns of an existing table as they are, so a file made before
// prompt_id and prompt_name existed keeps lacking them until EnsureSchema adds them.
constexpr char kCreateTable[]
    = "CREATE TABLE IF NOT EXISTS cards ( id INTEGER PRIMARY KEY AUTOINCREMENT, pos INTEGER, caption TEXT, "
      "description TEXT, category TEXT, subcategory TEXT, image_id TEXT, image_svg TEXT, image_blob BLOB, "
      "color TEXT, color_extra TEXT, query TEXT, query_id INTEGER, prompt TEXT, prompt_id INTEGER, "
      "prompt_name TEXT, model TEXT, model_free TEXT, reserve_int INTEGER, reserve_text TEXT);";

constexpr char kCreateIndex[] = "CREATE INDEX IF NOT EXISTS idx_cards_pos ON cards(pos);";

// The column order here fixes the indexes ReadCard reads, from 0 for id to 14 for model; image_id
// and image_blob are not selected.
constexpr char kSelectCard[]
    = "SELECT id, pos, caption, description, category, subcategory,        color, color_extra, image_svg,        "
      "query, query_id,        prompt, prompt_id, prompt_name,        model FROM cards WHERE id=?1;";

// Parameters ?1 to ?14 bind the same fields in the same order as kUpdateCard, so Save binds both
// with one sequence; only the update adds ?15 for the id.
constexpr char kInsertCard[]
    = "INSERT INTO cards ( pos, caption, description, category, subcategory,  color, color_extra, image_svg,  "
      "query, query_id,  prompt, prompt_id, prompt_name,  model) VALUES ( ?1, ?2, ?3, ?4, ?5,  ?6, ?7, ?8,  ?9, "
      "?10,  ?11, ?12, ?13,  ?14);";

constexpr char kUpdateCard[]
    = "UPDATE cards SET  pos=?1, caption=?2, description=?3, category=?4, subcategory=?5,  color=?6, "
      "color_extra=?7, image_svg=?8,  query=?9, query_id=?10,  prompt=?11, prompt_id=?12, prompt_name=?13,  "
      "model=?14 WHERE id=?15;";

// The blank row gets pos 0, so ReadPlacedCards, which needs pos above 0, does not list it.
constexpr char kInsertBlank[]
    = "INSERT INTO cards( pos, caption, description, category, subcategory, color, color_extra, image_svg,  "
      "query, query_id, prompt, prompt_id, prompt_name, model) VALUES (0, '', '', '', '', '', '', '', '', 0, '', "
      "0, '', '');";

} // namespace

// Example: "  -42abc" trims to "-42abc", takes the sign, reads 4 then 2 to get 42, stops at 'a'
// and returns -42; "+-5" and "abc" give 0.
int CardNumberFromText(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        value = value * 10 + (t[i].unicode() - u'0');
        // The cap is 2^31 rather than 2^31-1, so a negative input can still reach INT32_MIN
        // exactly; it also keeps value*10 far from the long long limit however many digits follow.
        if (value > 2147483648LL)
            value = 2147483648LL;
    }
    if (negative)
        value = -value;
    // Example: "99999999999" caps at 2147483648 and clamps to 2147483647, while "-99999999999"
    // gives -2147483648.
    return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

bool FacadeCardData::IsEmptyNew() const
{
    // Only id < 1 qualifies, so a stored card whose fields are all empty is still written by Save.
    return id < 1 && pos == 0 && query_id == 0 && prompt_id == 0 && caption.isEmpty() && description.isEmpty()
           && category.isEmpty() && subcategory.isEmpty() && color.isEmpty() && color_extra.isEmpty()
           && image_svg.isEmpty() && query.isEmpty() && prompt.isEmpty() && prompt_name.isEmpty() && model.isEmpty();
}

CardStore::CardStore(int busyTimeoutMs)
    : busyTimeoutMs_(busyTimeoutMs)
{
}

CardStore::~CardStore() { Close(); }

const char* CardStore::CreateTableSql() { return kCreateTable; }

void CardStore::Report(const QString& text) const
{
    // With no onError set, messages go to the process-wide NotifyUser.
    if (onError)
        onError(text);
    else
        NotifyUser(text);
}

bool CardStore::Open(const QString& path)
{
    // Closing first means a second Open never leaves the earlier connection behind, and every
    // false return below leaves IsOpen() false.
    Close();
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder) || RefuseSpecialFile(path))
        return false;
    const std::string utf8 = Utf16ToUtf8(path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(utf8.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here;
        // sqlite3_close on null does nothing.
        sqlite3_close(db);
        return false;
    }
    // The busy timeout belongs to the connection, so the reopened connection gets it again further
    // down.
    sqlite3_busy_timeout(db, busyTimeoutMs_);
    const QString damage = DatabaseDamage(db, path);
    if (!damage.isEmpty()) {
        // The connection is closed before KeepDamagedDatabase handles the file.
        sqlite3_close(db);
        db = nullptr;
        QString message;
        const bool kept = KeepDamagedDatabase(path, damage, message);
        if (!message.isEmpty())
            Report(message);
        // The second open drops SQLITE_OPEN_CREATE, so it fails instead of creating a new file
        // when nothing remains at the path.
        if (!kept
            || sqlite3_open_v2(utf8.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr)
                   != SQLITE_OK) {
            sqlite3_close(db);
            return false;
        }
        sqlite3_busy_timeout(db, busyTimeoutMs_);
    }
    // db_ is set only once every check has passed.
    db_ = db;
    return true;
}

void CardStore::Close()
{
    if (db_) {
        // sqlite3_close_v2 puts off the actual close until any unfinalized statements of the
        // connection are done.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

bool CardStore::ExecSql(const char* sql)
{
    if (!db_)
        return false;
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc == SQLITE_OK) {
        // sqlite3_free accepts null, so the message is freed on both paths without a check.
        sqlite3_free(error);
        return true;
    }
    const QString text = error ? Utf8ToUtf16(error) : QStringLiteral("(unknown)");
    sqlite3_free(error);
    Report(QStringLiteral("SQLite error: ") + text);
    return false;
}

bool CardStore::HasColumn(const QString& name)
{
    if (!db_ || name.isEmpty())
        return false;
    SqliteStatement info(db_, std::string("PRAGMA table_info(") + "cards" + ");");
    if (!info.ok())
        return false;
    while (info.Step() == SQLITE_ROW) {
        if (info.ColumnText(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool CardStore::EnsureSchema()
{
    if (!db_)
        return false;
    // The table must exist before its index and the ALTERs; each ExecSql failure has already been
    // reported, so this method only stops.
    if (!ExecSql(kCreateTable) || !ExecSql(kCreateIndex))
        return false;
    if (!HasColumn(QStringLiteral("prompt_id")) && !ExecSql("ALTER TABLE cards ADD COLUMN prompt_id INTEGER;"))
        return false;
    if (!HasColumn(QStringLiteral("prompt_name")) && !ExecSql("ALTER TABLE cards ADD COLUMN prompt_name TEXT;"))
        return false;
    return true;
}

CardRead ReadCard(sqlite3* db, std::int64_t id, FacadeCardData& card)
{
    // ReadCard reports nothing itself, so callers without a CardStore can use it; Load reports
    // NotPrepared.
    SqliteStatement select(db, kSelectCard);
    if (!select.ok())
        return CardRead::NotPrepared;
    select.BindInt64(1, id);
    // Any step result other than a row, including an error, counts as Missing.
    if (select.Step() != SQLITE_ROW)
        return CardRead::Missing;
    FacadeCardData read;
    read.id = select.ColumnInt64(0);
    read.pos = select.ColumnInt(1);
    read.caption = select.ColumnText(2);
    read.description = select.ColumnText(3);
    read.category = select.ColumnText(4);
    read.subcategory = select.ColumnText(5);
    read.color = select.ColumnText(6);
    read.color_extra = select.ColumnText(7);
    read.image_svg = select.ColumnText(8);
    read.query = select.ColumnText(9);
    read.query_id = select.ColumnInt(10);
    read.prompt = select.ColumnText(11);
    read.prompt_id = select.ColumnInt(12);
    read.prompt_name = select.ColumnText(13);
    read.model = select.ColumnText(14);
    // The row is built in a local first, so `card` changes only on Found.
    card = std::move(read);
    return CardRead::Found;
}

bool CardStore::Load(std::int64_t id, FacadeCardData& card)
{
    if (!db_ || id <= 0)
        return false;
    const CardRead result = ReadCard(db_, id, card);
    if (result == CardRead::NotPrepared)
        Report(QStringLiteral("Ошибка подготовки SQL (LoadRecordById)."));
    return result == CardRead::Found;
}

bool CardStore::Save(FacadeCardData& card)
{
    if (!db_)
        return false;
    if (card.IsEmptyNew())
        return true;
    // IMMEDIATE takes the write lock at once, so a database another writer holds fails here after
    // the busy timeout, before any row is touched.
    if (!ExecSql("BEGIN IMMEDIATE TRANSACTION;"))
        return false;

    const bool insert = card.id < 1;
    bool done = false;
    {
        // The block ends the statement's lifetime before COMMIT or ROLLBACK runs.
        SqliteStatement write(db_, insert ? kInsertCard : kUpdateCard);
        if (write.ok()) {
            write.BindInt(1, card.pos);
            write.BindString(2, card.caption);
            write.BindString(3, card.description);
            write.BindString(4, card.category);
            write.BindString(5, card.subcategory);
            write.BindString(6, card.color);
            write.BindString(7, card.color_extra);
            write.BindString(8, card.image_svg);
            write.BindString(9, card.query);
            write.BindInt(10, card.query_id);
            write.BindString(11, card.prompt);
            write.BindInt(12, card.prompt_id);
            write.BindString(13, card.prompt_name);
            write.BindString(14, card.model);
            if (!insert)
                write.BindInt64(15, card.id);
            done = write.Step() == SQLITE_DONE;
        }
    }
    if (!done) {
        // Taken before the ROLLBACK runs, so the text describes the failed write and not the
        // rollback.
        const QString message = DbErrorText(db_);
        ::ExecSql(db_, "ROLLBACK;");
        Report(QStringLiteral("Ошибка сохранения записи: %1").arg(message));
        return false;
    }
    // The new row id is read before COMMIT but given to card.id only after it. Example: a new card
    // whose insert gets row 17 keeps id 0 if the commit fails, so the next Save inserts again;
    // after a good commit card.id is 17 and later saves update row 17.
    const std::int64_t newId = insert ? sqlite3_last_insert_rowid(db_) : card.id;
    if (!ExecSql("COMMIT;")) {
        // A commit that did not happen leaves nothing stored; the card stays new.
        ::ExecSql(db_, "ROLLBACK;");
        return false;
    }
    card.id = newId;
    return true;
}

std::int64_t CardStore::InsertBlank()
{
    if (!db_ || !ExecSql(kInsertBlank))
        return 0;
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    // 0 doubles as the failure value, so a non-positive row id is never returned.
    return id > 0 ? id : 0;
}

bool CardStore::Delete(std::int64_t id)
{
    if (!db_ || id <= 0)
        return false;
    SqliteStatement remove(db_, "DELETE FROM cards WHERE id=?1;");
    if (!remove.ok()) {
        Report(QStringLiteral("Ошибка подготовки SQL (DELETE)."));
        return false;
    }
    remove.BindInt64(1, id);
    // SQLITE_DONE also comes back when no row had that id, so deleting an id that does not exist
    // returns true.
    if (remove.Step() != SQLITE_DONE) {
        Report(QStringLiteral("Ошибка удаления записи."));
        return false;
    }
    return true;
}

// The navigation methods share this. It writes id only when it returns true, treats a found id <=
// 0 as none, and reports nothing.
bool CardStore::StepId(const char* sql, std::int64_t from, bool bindFrom, std::int64_t& id)
{
    if (!db_)
        return false;
    SqliteStatement select(db_, sql);
    if (!select.ok())
        return false;
    if (bindFrom)
        select.BindInt64(1, from);
    if (select.Step() != SQLITE_ROW)
        return false;
    const std::int64_t found = select.ColumnInt64(0);
    if (found <= 0)
        return false;
    id = found;
    return true;
}

bool CardStore::FirstId(std::int64_t& id)
{
    return StepId("SELECT id FROM cards ORDER BY id ASC LIMIT 1;", 0, false, id);
}

bool CardStore::PreviousId(std::int64_t from, std::int64_t& id)
{
    if (from < 1)
        return false;
    // Example: with ids 3, 7 and 9 stored, PreviousId(7) gives 3, NextId(8) gives 9 (from need not
    // exist), and NextId(9) returns false.
    return StepId("SELECT id FROM cards WHERE id < ?1 ORDER BY id DESC LIMIT 1;", from, true, id);
}

bool CardStore::NextId(std::int64_t from, std::int64_t& id)
{
    if (from < 1)
        return false;
    return StepId("SELECT id FROM cards WHERE id > ?1 ORDER BY id ASC LIMIT 1;", from, true, id);
}

SqliteConnectionPtr SqliteOpenUtf8(const QString& path)
{
    const std::string utf8 = Utf16ToUtf8(path);
    // An empty conversion result is rejected before any open is tried.
    if (utf8.empty())
        throw std::runtime_error("SQLite open error: empty/invalid UTF-8 path");
    if (RefuseSpecialFile(path))
        throw std::runtime_error(
            Utf16ToUtf8(QStringLiteral("Файл ") + path
                        + QStringLiteral(" не является обычным файлом; программа его не открывает.")));
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(utf8.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // The handle is owned before rc is checked, so its error text can be read and the handle
    // dropped by reset on the failure path.
    SqliteConnectionPtr db(raw);
    if (rc == SQLITE_OK && db)
        return db;
    const std::string message = db ? std::string(sqlite3_errmsg(db.get())) : std::string("sqlite3_open16 failed");
    db.reset();
    throw std::runtime_error("SQLite open error: " + message + " | path=" + utf8);
}

QString Utf8CStrToWide(const char* text)
{
    if (!text || !*text)
        return {};
    // With a stateless decoder, any invalid sequence (a lone 0xFF byte, for example) empties the
    // whole result instead of leaving replacement characters in it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder(QByteArrayView(text));
    if (decoder.hasError())
        return {};
    return result;
}

// id and pos are copied and keep their values in the source.
CardRecord::CardRecord(CardRecord&& other) noexcept
    : id(other.id)
    , pos(other.pos)
    , caption(std::exchange(other.caption, {}))
    , description(std::exchange(other.description, {}))
    , category(std::exchange(other.category, {}))
    , subcategory(std::exchange(other.subcategory, {}))
    , imageId(std::exchange(other.imageId, {}))
    , imageSvg(std::exchange(other.imageSvg, {}))
    , color(std::exchange(other.color, {}))
    , colorExtra(std::exchange(other.colorExtra, {}))
{
}

CardRecord& CardRecord::operator=(CardRecord&& other) noexcept
{
    // A move into itself leaves the record as it was.
    if (this != &other) {
        id = other.id;
        pos = other.pos;
        caption = std::exchange(other.caption, {});
        description = std::exchange(other.description, {});
        category = std::exchange(other.category, {});
        subcategory = std::exchange(other.subcategory, {});
        imageId = std::exchange(other.imageId, {});
        imageSvg = std::exchange(other.imageSvg, {});
        color = std::exchange(other.color, {});
        colorExtra = std::exchange(other.colorExtra, {});
    }
    return *this;
}

namespace {

// The throwing counterpart of CardStore::ExecSql, used by the functions that serve the examples
// page.
void ExecOrThrow(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc == SQLITE_OK) {
        sqlite3_free(error);
        return;
    }
    const std::string text = error ? std::string(error) : std::string("sqlite3_exec failed");
    sqlite3_free(error);
    throw std::runtime_error("SQLite exec error: " + text);
}

QString ColumnWide(const SqliteStatement& st, int col)
{
    return Utf8CStrToWide(st.ColumnUtf8(col).c_str()); // stops at a NUL byte, as the library's C text does
}

} // namespace

void EnsureCardsFile(const QString& path)
{
    const std::filesystem::path file(Utf16ToUtf8(path));
    const std::filesystem::path folder = file.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        const bool exists = std::filesystem::exists(folder, ec);
        if (ec)
            throw std::filesystem::filesystem_error("exists", folder, ec);
        // create_directories returns false with no error code when the folder already exists, so a
        // folder created in the meantime is not an error; only a set ec throws.
        if (!exists && !std::filesystem::create_directories(folder, ec) && ec)
            throw std::filesystem::filesystem_error("create_directories", folder, ec);
    }

    // This open has SQLITE_OPEN_CREATE, so a missing file is created here.
    SqliteConnectionPtr db = SqliteOpenUtf8(path);
    // Checked before the first write, as the card editor does.
    const QString damage = DatabaseDamage(db.get(), path);
    if (!damage.isEmpty()) {
        db.reset();
        QString message;
        const bool kept = KeepDamagedDatabase(path, damage, message);
        if (!message.isEmpty())
            NotifyUser(message);
        if (!kept)
            throw std::runtime_error(Utf16ToUtf8(QStringLiteral("Файл ") + path
                                                 + QStringLiteral(" повреждён, и сохранить его копию не удалось; "
                                                                  "программа не пишет в него.")));
        // Unlike CardStore::Open, this reopen keeps SQLITE_OPEN_CREATE, so it starts an empty file
        // if nothing remains at the path.
        db = SqliteOpenUtf8(path);
    }
    // journal_mode=WAL is recorded in the database file, so later connections open in WAL too.
    ExecOrThrow(db.get(), "PRAGMA journal_mode=WAL;");
    ExecOrThrow(db.get(), "PRAGMA synchronous=NORMAL;");
    ExecOrThrow(db.get(), "PRAGMA foreign_keys=ON;");
    // This is the same CREATE text as CardStore's, so both paths create identical tables.
    ExecOrThrow(db.get(), CardStore::CreateTableSql());
    {
        // A check that the table really exists in sqlite_master after the CREATE, independent of
        // its result code.
        SqliteStatement st(db.get(), "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 LIMIT 1;");
        if (!st.ok() || st.BindText(1, "cards") != SQLITE_OK || st.Step() != SQLITE_ROW)
            throw std::runtime_error("Table 'cards' was not created (sqlite_master check failed)");
    }
    ExecOrThrow(db.get(), "CREATE INDEX IF NOT EXISTS idx_cards_pos ON cards(pos);");
}

CardList ReadPlacedCards(const QString& path)
{
    SqliteConnectionPtr db = SqliteOpenUtf8(path);
    // IFNULL makes a NULL pos count as 0, so rows with NULL, zero or negative pos are left out.
    // Example: (id 5, pos 2), (id 9, pos 1), (id 3, pos 2) come back as 9, 3, 5.
    SqliteStatement st(db.get(), "SELECT id, pos, caption, description, category, subcategory,        image_id, "
                                 "image_svg, color, color_extra FROM cards WHERE IFNULL(pos, 0) > 0 ORDER BY pos ASC, "
                                 "id ASC;");
    if (!st.ok())
        throw std::runtime_error("SQLite prepare error");
    CardList cards;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        CardRecord card;
        card.id = st.ColumnInt64(0);
        card.pos = st.ColumnInt(1);
        card.caption = ColumnWide(st, 2);
        card.description = ColumnWide(st, 3);
        card.category = ColumnWide(st, 4);
        card.subcategory = ColumnWide(st, 5);
        card.imageId = ColumnWide(st, 6);
        card.imageSvg = ColumnWide(st, 7);
        card.color = ColumnWide(st, 8);
        card.colorExtra = ColumnWide(st, 9);
        cards.push_back(std::move(card));
    }
    // rc keeps the last step result, so an error part way through throws and the rows read so far
    // are dropped instead of being returned as a short list.
    if (rc != SQLITE_DONE)
        throw std::runtime_error("SQLite step error while reading cards");
    return cards;
}
