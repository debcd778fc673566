#include "core/database.h"

#include "core/damaged_file.h"
#include "core/notifier.h"
#include "core/text_utils.h"

namespace {

// Messages are shown after the connection's lock is released, so a slow sink never holds up other threads.
class PendingMessage {
public:
    ~PendingMessage()
    {
        if (!text_.isEmpty())
            NotifyUser(text_);
    }
    void Set(const char* prefix, sqlite3* db) { text_ = QString::fromUtf8(prefix) + DbErrorText(db); }
    void SetText(const QString& text) { text_ = text; }

private:
    QString text_;
};

constexpr const char* kCreateQueries =
    "CREATE TABLE IF NOT EXISTS queries ("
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

constexpr const char* kInsertQuery =
    "INSERT INTO queries (created, idnode, idchat, privacy, idnode_privacy, idchat_privacy, prompt_tokens, "
    "completion_tokens, price, model_code, model_name, model_prename, query, response, response_id, name, "
    "inc_query, query_edited, tokens_query_edited, inc_response, response_edited, tokens_response_edited, "
    "category, subcategory, keywords, response_message, show_reasoning, finish_reason) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

constexpr const char* kSelectQuery =
    "SELECT created, idnode, idchat, privacy, idnode_privacy, idchat_privacy, prompt_tokens, completion_tokens, "
    "price, model_code, model_name, model_prename, query, response, response_id, name, inc_query, query_edited, "
    "tokens_query_edited, inc_response, response_edited, tokens_response_edited, category, subcategory, keywords, "
    "response_message, show_reasoning, finish_reason FROM queries WHERE id = ?;";

constexpr const char* kSelectModel =
    "SELECT model, last_modified, included, name, prename, provider_short, provider, created, description_origin, "
    "description_ru, context, max_output, input_price, output_price, search_price, cache_read_price, "
    "cache_write_price, input_audio_price, input_audio_cache_price, input_modalities, output_modalities, series, "
    "category, supported_parameters, tokens, temperature, top_p, frequency_penalty, model_author, comment, "
    "level_reasoning FROM models WHERE id = ?;";

constexpr const char* kUpdateModel =
    "UPDATE models SET model = ?, last_modified = ?, included = ?, name = ?, prename = ?, provider_short = ?, "
    "provider = ?, created = ?, description_origin = ?, description_ru = ?, context = ?, max_output = ?, "
    "input_price = ?, output_price = ?, search_price = ?, cache_read_price = ?, cache_write_price = ?, "
    "input_audio_price = ?, input_audio_cache_price = ?, input_modalities = ?, output_modalities = ?, series = ?, "
    "category = ?, supported_parameters = ?, tokens = ?, temperature = ?, top_p = ?, frequency_penalty = ?, "
    "model_author = ?, comment = ?, level_reasoning = ? WHERE id = ?;";

// What SQLite's quick check finds wrong with the file: empty for a sound file (a new, empty one included) and
// for a check that could not run for another reason (a file locked by someone else is not damaged).
QString DamageFound(sqlite3* db)
{
    SqliteStatement st(db, "PRAGMA quick_check(1);");
    int rc = st.rc();
    if (st.ok()) {
        rc = st.Step();
        if (rc == SQLITE_ROW) {
            const QString finding = st.ColumnText(0);
            return finding == QLatin1String("ok") ? QString() : finding;
        }
    }
    const int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? DbErrorText(db) : QString();
}

}  // namespace

bool openOrCreateDatabase(Database& db, const QString& path)
{
    PendingMessage message;
    PendingMessage damage; // shown first
    DbLock lock = db.Lock();
    std::string error;
    if (!db.Open(path, &error)) {
        // Whatever handle the library returned is closed by Open: a connection that failed to open is never used.
        message.SetText(QStringLiteral("openOrCreateDatabase: ") + Utf8ToUtf16(error));
        return false;
    }
    // A damaged file is copied aside before anything writes to it; the program then goes on with what can still
    // be read. Without a copy nothing may write to it: the connection stays closed.
    const QString check = DamageFound(db.handle());
    if (!check.isEmpty()) {
        db.Close();
        const QString copy = KeepDamagedCopy(path, DamagedCopy::Copy);
        damage.SetText(QStringLiteral("Файл базы данных ") + path + QStringLiteral(" повреждён: ") + check +
                       DamagedCopyNote(copy));
        if (copy.isEmpty())
            return false;
        if (!db.Open(path, &error)) {
            message.SetText(QStringLiteral("openOrCreateDatabase: ") + Utf8ToUtf16(error));
            return false;
        }
    }
    char* errmsg = nullptr;
    if (sqlite3_exec(db.handle(), kCreateQueries, nullptr, nullptr, &errmsg) != SQLITE_OK) {
        message.Set("openOrCreateDatabase2: ", db.handle());
        sqlite3_free(errmsg);
        db.Close();
        return false;
    }
    return true;
}

std::int64_t MaxQueryNodeId(Database& db)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "SELECT MAX(idnode) FROM queries;");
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
    return sqlite3_last_insert_rowid(db.handle());
}

bool getRecordById(Database& db, std::int64_t id, QueryRecord& r)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), kSelectQuery);
    if (!st.ok())
        return false;
    st.BindInt64(1, id);
    if (st.Step() != SQLITE_ROW) {
        message.Set("getRecordById: ", db.handle());
        return false;
    }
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
    return true;
}

bool updateQueryRec4Idchat(Database& db, std::int64_t id, int idchat, int idnode)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "UPDATE queries SET idchat = ?, idnode = ? WHERE id = ?;");
    if (!st.ok()) {
        message.Set("updateQueryRec4Idchat: ", db.handle());
        return false;
    }
    st.BindInt64(1, idchat);
    st.BindInt64(2, idnode);
    st.BindInt64(3, id);
    return st.Step() == SQLITE_DONE && sqlite3_changes(db.handle()) > 0;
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
    SqliteStatement st(db.handle(), "DELETE FROM queries WHERE id = ?;");
    if (!st.ok()) {
        message.Set("deleteQueryRecord: ", db.handle());
        return false;
    }
    st.BindInt64(1, id);
    return st.Step() == SQLITE_DONE;
}

bool getModelRecord(Database& db, std::int64_t id, ModelRow& m)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    if (!db.isOpen()) {
        message.Set("getModelRecord: ", db.handle());
        return false;
    }
    SqliteStatement st(db.handle(), kSelectModel);
    if (!st.ok()) {
        message.Set("getModelRecord(): ", db.handle());
        return false;
    }
    st.BindInt64(1, id);
    const int rc = st.Step();
    if (rc == SQLITE_DONE) {
        m.name = kDeletedModelName;
        return true;
    }
    if (rc != SQLITE_ROW) {
        // A busy or broken database is not a deleted model.
        message.Set("getModelRecord(): ", db.handle());
        return false;
    }
    m.model = st.ColumnUtf8(0);
    m.last_modified = st.ColumnInt64(1);
    m.included = st.ColumnInt(2);
    m.name = st.ColumnUtf8(3);
    m.prename = st.ColumnUtf8(4);
    m.provider_short = st.ColumnUtf8(5);
    m.provider = st.ColumnUtf8(6);
    m.created = st.ColumnInt64(7);
    m.description_origin = st.ColumnUtf8(8);
    m.description_ru = st.ColumnUtf8(9);
    m.context = st.ColumnInt(10);
    m.max_output = st.ColumnInt(11);
    m.input_price = st.ColumnDouble(12);
    m.output_price = st.ColumnDouble(13);
    m.search_price = st.ColumnDouble(14);
    m.cache_read_price = st.ColumnDouble(15);
    m.cache_write_price = st.ColumnDouble(16);
    m.input_audio_price = st.ColumnDouble(17);
    m.input_audio_cache_price = st.ColumnDouble(18);
    m.input_modalities = st.ColumnUtf8(19);
    m.output_modalities = st.ColumnUtf8(20);
    m.series = st.ColumnUtf8(21);
    m.category = st.ColumnUtf8(22);
    m.supported_parameters = st.ColumnUtf8(23);
    m.tokens = st.ColumnInt(24);
    m.temperature = st.ColumnDouble(25);
    m.top_p = st.ColumnDouble(26);
    m.frequency_penalty = st.ColumnDouble(27);
    m.model_author = st.ColumnUtf8(28);
    m.comment = st.ColumnUtf8(29);
    m.level_reasoning = st.ColumnInt(30);
    return true;
}

bool updateModelRecord(Database& db, std::int64_t id, const ModelRow& m)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), kUpdateModel);
    if (!st.ok()) {
        message.Set("updateModelRecord: ", db.handle());
        return false;
    }
    st.BindText(1, m.model);
    st.BindInt64(2, m.last_modified);
    st.BindInt(3, m.included);
    st.BindText(4, m.name);
    st.BindText(5, m.prename);
    st.BindText(6, m.provider_short);
    st.BindText(7, m.provider);
    st.BindInt64(8, m.created);
    st.BindText(9, m.description_origin);
    st.BindText(10, m.description_ru);
    st.BindInt(11, m.context);
    st.BindInt(12, m.max_output);
    st.BindDouble(13, m.input_price);
    st.BindDouble(14, m.output_price);
    st.BindDouble(15, m.search_price);
    st.BindDouble(16, m.cache_read_price);
    st.BindDouble(17, m.cache_write_price);
    st.BindDouble(18, m.input_audio_price);
    st.BindDouble(19, m.input_audio_cache_price);
    st.BindText(20, m.input_modalities);
    st.BindText(21, m.output_modalities);
    st.BindText(22, m.series);
    st.BindText(23, m.category);
    st.BindText(24, m.supported_parameters);
    st.BindInt(25, m.tokens);
    st.BindDouble(26, m.temperature);
    st.BindDouble(27, m.top_p);
    st.BindDouble(28, m.frequency_penalty);
    st.BindText(29, m.model_author);
    st.BindText(30, m.comment);
    st.BindInt(31, m.level_reasoning);
    st.BindInt64(32, id);
    return st.Step() == SQLITE_DONE;
}

bool getModelInfo(Database& db, const std::string& model, std::string& name, std::string& prename, int& context,
                  double& outputPrice)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    if (!db.isOpen()) {
        message.Set("getModelInfo: ", db.handle());
        return false;
    }
    SqliteStatement st(db.handle(), "SELECT name, prename, context, output_price FROM models WHERE model = ?;");
    if (!st.ok()) {
        message.Set("getModelInfo(): ", db.handle());
        return false;
    }
    st.BindText(1, model);
    const int rc = st.Step();
    if (rc == SQLITE_DONE) {
        name = kDeletedModelName;
        return true;
    }
    if (rc != SQLITE_ROW) {
        message.Set("getModelInfo(): ", db.handle());
        return false;
    }
    name = st.ColumnUtf8(0);
    prename = st.ColumnUtf8(1);
    context = st.ColumnInt(2);
    outputPrice = st.ColumnDouble(3);
    return true;
}

bool updateModelRecordCheck(Database& db, std::int64_t id, bool included)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "UPDATE models SET included = ? WHERE id = ?;");
    if (!st.ok()) {
        message.Set("updateModelRecordCheck: ", db.handle());
        return false;
    }
    st.BindInt(1, included ? 1 : 0);
    st.BindInt64(2, id);
    return st.Step() == SQLITE_DONE;
}

bool setAllModelsIncluded(Database& db, bool included)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "UPDATE models SET included = ?;");
    if (!st.ok()) {
        message.Set("setAllModelsIncluded: ", db.handle());
        return false;
    }
    st.BindInt(1, included ? 1 : 0);
    return st.Step() == SQLITE_DONE;
}
