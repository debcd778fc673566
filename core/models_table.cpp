/*
 * Reads and writes the `models` catalogue table in SQLite: its schema, lookups by row id or model
 * code, the user's include flags, and the pieces of SQL text that the model list pages join into
 * one SELECT. Every call that takes a Database holds its lock for the whole statement, while the
 * functions that take a raw sqlite3 handle leave locking to the caller. The filter, series, data
 * type and category conditions and ModelsOrderClause produce fragments that ModelsPageStatement
 * assembles, and ForEachModelsPageRow or CountModels then runs them. RebuildModelsTable replaces
 * the whole table with a new catalogue inside one transaction and carries each model's user
 * settings over from the old rows.
 */
#include "core/models_table.h"

#include "core/db_connection.h"
#include "core/notifier.h"
#include "core/text_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_map>

namespace {

using PendingMessage = PendingDbMessage;

// getModelRecord reads these columns by position 0..30, so a column added or moved here must be
// matched there.
constexpr const char* kSelectModel
    = "SELECT model, last_modified, included, name, prename, provider_short, provider, created, description_origin, "
      "description_ru, context, max_output, input_price, output_price, search_price, cache_read_price, "
      "cache_write_price, input_audio_price, input_audio_cache_price, input_modalities, output_modalities, series, "
      "category, supported_parameters, tokens, temperature, top_p, frequency_penalty, model_author, comment, "
      "level_reasoning FROM models WHERE id = ?;";

// The 31 SET columns bind as parameters 1..31 in updateModelRecord and the row id binds as 32, so
// this list and that binding order must stay in step.
constexpr const char* kUpdateModel
    = "UPDATE models SET model = ?, last_modified = ?, included = ?, name = ?, prename = ?, provider_short = ?, "
      "provider = ?, created = ?, description_origin = ?, description_ru = ?, context = ?, max_output = ?, "
      "input_price = ?, output_price = ?, search_price = ?, cache_read_price = ?, cache_write_price = ?, "
      "input_audio_price = ?, input_audio_cache_price = ?, input_modalities = ?, output_modalities = ?, series = ?, "
      "category = ?, supported_parameters = ?, tokens = ?, temperature = ?, top_p = ?, frequency_penalty = ?, "
      "model_author = ?, comment = ?, level_reasoning = ? WHERE id = ?;";

// ForEachModelsPageRow reads these thirteen columns by position, 0 for id through 12 for
// output_modalities.
constexpr const char* kPageRowColumns
    = "id, model, name, prename, description_ru, created, context, max_output, input_price, output_price, included, "
      "input_modalities, output_modalities";

// A sort key picks its column by index here, and ModelsOrderClause range-checks the index first,
// so the ORDER BY text comes from this fixed list rather than from the caller.
const char* const kSortColumns[kModelsSortKeys]
    = {"created", "context", "max_output", "name", "prename", "output_price"};

// Pairs a data type key such as "text2image" with the WHERE text that ModelsDataTypeCondition
// returns for it.
struct DataTypeCondition {
    const char* key;
    const char* condition;
};

// The trailing blanks of some conditions are kept: they are what the group statements have always been.
const DataTypeCondition kDataTypeConditions[] = {
    {"text2text", "output_modalities LIKE '%text%' AND output_modalities NOT LIKE '%image%' AND output_modalities "
                  "NOT LIKE '%audio%'"},
    {"text2image", "output_modalities LIKE '%image%'"},
    {"image2image", "input_modalities LIKE '%image%' AND output_modalities LIKE '%image%' "},
    {"image2text", "input_modalities LIKE '%image%' AND output_modalities LIKE '%text%' AND output_modalities NOT "
                   "LIKE '%audio%'"},
    {"text2audio", "output_modalities LIKE '%audio%'"},
    {"audio2audio", "input_modalities LIKE '%audio%' AND output_modalities LIKE '%audio%' "},
    {"audio2text", "input_modalities LIKE '%audio%' AND output_modalities LIKE '%text%' AND output_modalities NOT "
                   "LIKE '%audio%'"},
    {"video2text", "input_modalities LIKE '%video%' AND output_modalities LIKE '%text%' "},
    {"pdf2text", "input_modalities LIKE '%file%' AND output_modalities LIKE '%text%' "},
};

// Returns true only when the schema lists a table named models; a statement that fails to prepare
// counts as no table.
bool ModelsTableExists(sqlite3* db)
{
    SqliteStatement st(db, "SELECT name FROM sqlite_master WHERE type='table' AND name='models';");
    return st.ok() && st.Step() == SQLITE_ROW;
}

} // namespace

// Builds the CREATE TABLE text. includedDefaultsToOne adds DEFAULT 1 to included:
// CreateModelsTableIfMissing asks for it and RebuildModelsTable does not, because InsertRows
// always binds included itself.
std::string ModelsTableSql(bool includedDefaultsToOne)
{
    std::string sql = "CREATE TABLE IF NOT EXISTS models ("
                      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                      "model TEXT NOT NULL, "
                      "last_modified INTEGER, "
                      "included INTEGER NOT NULL CHECK (included IN (0,1))";
    if (includedDefaultsToOne)
        sql += " DEFAULT 1";
    sql += ", "
           "name TEXT, prename TEXT, provider_short TEXT, provider TEXT, created INTEGER, "
           "description_origin TEXT, description_ru TEXT, context INTEGER, max_output INTEGER, "
           "input_price REAL, output_price REAL, search_price REAL, cache_read_price REAL, cache_write_price REAL, "
           "input_audio_price REAL, input_audio_cache_price REAL, "
           "input_modalities TEXT, output_modalities TEXT, series TEXT, category TEXT, supported_parameters TEXT, "
           "tokens INTEGER, temperature REAL, top_p REAL, frequency_penalty REAL, "
           "model_author TEXT, comment TEXT, level_reasoning INTEGER)";
    return sql;
}

// Does nothing when the database is closed or the table already exists, so it can run on every
// start.
void CreateModelsTableIfMissing(Database& db)
{
    DbLock lock = db.Lock();
    if (db.isOpen() && !ModelsTableExists(db.handle()))
        ExecSql(db.handle(), ModelsTableSql(true).c_str());
}

// Returns true when the table is absent or the probe reaches DONE at once, meaning no rows.
// Returns false on a closed database, when the probe cannot be prepared, or when the step fails,
// so a read error is not taken for an empty catalogue.
bool ModelCatalogueMissing(Database& db)
{
    DbLock lock = db.Lock();
    if (!db.isOpen())
        return false;
    if (!ModelsTableExists(db.handle()))
        return true;
    SqliteStatement st(db.handle(), "SELECT 1 FROM models LIMIT 1;");
    return st.ok() && st.Step() == SQLITE_DONE;
}

// One entry per requested id is written before the database is touched, in the same order and with
// duplicates kept. Even on a false return the caller therefore gets entries that carry just the
// model code. An id with no row keeps id 0 and reasoningLevel -1.
bool LoadModelEntries(Database* db, const QStringList& ids, std::vector<ModelEntry>& out)
{
    out.clear();
    for (const QString& id : ids) {
        ModelEntry entry;
        entry.model = id;
        out.push_back(entry);
    }
    if (!db || !db->isOpen())
        return false;
    // An empty id list needs no query and counts as success.
    if (out.empty())
        return true;
    DbLock lock = db->Lock();
    SqliteStatement st(db->handle(),
                       "SELECT id, name, prename, provider, input_modalities, supported_parameters, level_reasoning, "
                       "tokens, temperature, top_p, output_price FROM models WHERE model = ?");
    if (!st.ok())
        return false;
    for (ModelEntry& entry : out) {
        // Resetting before each bind lets the one prepared statement serve every id.
        st.Reset();
        st.BindString(1, entry.model);
        if (st.Step() != SQLITE_ROW)
            continue;
        entry.id = st.ColumnInt64(0);
        entry.name = st.ColumnText(1);
        entry.prename = st.ColumnText(2);
        entry.provider = st.ColumnText(3);
        entry.inputModalities = st.ColumnText(4);
        // The stored level applies only when supported_parameters mentions reasoning; other models
        // get -1 whatever level_reasoning holds.
        const bool reasoning = st.ColumnText(5).contains(QStringLiteral("reasoning"));
        entry.reasoningLevel = reasoning ? st.ColumnInt(6) : -1;
        entry.tokens = st.ColumnInt(7);
        entry.temperature = static_cast<float>(st.ColumnDouble(8));
        entry.top_p = static_cast<float>(st.ColumnDouble(9));
        entry.outputPrice = st.ColumnDouble(10);
    }
    return true;
}

// Lists the included models, and with freeOnly only those whose output_price is exactly 0.0. When
// the statement cannot be prepared, the SQL error goes into the pending message, rows stays empty
// and false is returned.
bool LoadModelChoices(Database& db, bool freeOnly, std::vector<ModelChoiceRow>& rows)
{
    rows.clear();
    PendingMessage message;
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), freeOnly
                                        ? "SELECT id, model, name, prename, series FROM models WHERE included=1 AND "
                                          "output_price=0.0;"
                                        : "SELECT id, model, name, prename, series FROM models WHERE included=1;");
    if (!st.ok()) {
        message.SetText(QStringLiteral("Ошибка SQL: ") + DbErrorText(db.handle()));
        return false;
    }
    while (st.Step() == SQLITE_ROW)
        rows.push_back({st.ColumnInt(0), st.ColumnText(1), st.ColumnUtf8(2), st.ColumnUtf8(3)});
    return true;
}

// Calls each for every row whose model is not NULL, while the database lock is held for the whole
// loop. Returns true only when the rows ran out with DONE, not when a step failed partway.
bool ForEachModelName(Database& db,
                      const std::function<void(std::string model, std::string name, std::string prename)>& each)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "SELECT model, name, prename FROM models");
    if (!st.ok())
        return false;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        if (!st.ColumnIsNull(0))
            each(st.ColumnUtf8(0), st.ColumnUtf8(1), st.ColumnUtf8(2));
    }
    return rc == SQLITE_DONE;
}

// The search text matches name or prename anywhere, and each optional bound adds an inclusive
// comparison. For example, search "mini" with contextFrom 8000 gives the name/prename LIKE term
// plus "context >= 8000", joined by JoinedConditions.
std::string ModelsFilterCondition(const ModelsFilter& f)
{
    std::vector<std::string> terms;
    if (!f.search.isEmpty()) {
        const std::string text = SqlLiteralBody(Utf16ToUtf8(f.search));
        terms.push_back("(name LIKE '%" + text + "%' OR prename LIKE '%" + text + "%')");
    }
    if (f.createdFrom)
        terms.push_back("created >= " + std::to_string(*f.createdFrom));
    if (f.createdTo)
        terms.push_back("created <= " + std::to_string(*f.createdTo));
    if (f.contextFrom)
        terms.push_back("context >= " + std::to_string(*f.contextFrom));
    if (f.contextTo)
        terms.push_back("context <= " + std::to_string(*f.contextTo));
    // The price bounds are already text and are appended unchanged, so the caller passes them
    // written as SQL numbers.
    if (f.outputPriceFrom)
        terms.push_back("output_price >= " + *f.outputPriceFrom);
    if (f.outputPriceTo)
        terms.push_back("output_price <= " + *f.outputPriceTo);
    return JoinedConditions(terms);
}

// An out-of-range primary key falls back to index 0 (created). A secondary key is added only when
// it is in range and differs from the primary. For example, primary 3 ascending with secondary 5
// descending gives "ORDER BY name ASC, output_price DESC", and a primary of -1 gives "ORDER BY
// created ...".
std::string ModelsOrderClause(ModelsSortKey primary, std::optional<ModelsSortKey> secondary)
{
    const int key = primary.key >= 0 && primary.key < kModelsSortKeys ? primary.key : 0;
    std::string order = std::string("ORDER BY ") + kSortColumns[key] + (primary.descending ? " DESC" : " ASC");
    if (secondary && secondary->key >= 0 && secondary->key < kModelsSortKeys && secondary->key != key)
        order += std::string(", ") + kSortColumns[secondary->key] + (secondary->descending ? " DESC" : " ASC");
    return order;
}

// Matches the series exactly, with its text passed through SqlLiteralBody inside the single
// quotes.
std::string ModelsSeriesCondition(const std::string& series) { return "series='" + SqlLiteralBody(series) + "'"; }

// An unknown key gives an empty string, which ModelsPageStatement leaves out of the WHERE clause
// when it is passed as the condition.
std::string ModelsDataTypeCondition(const std::string& dataType)
{
    for (const DataTypeCondition& type : kDataTypeConditions)
        if (dataType == type.key)
            return type.condition;
    return {};
}

// Matches the category text anywhere inside the category column.
std::string ModelsCategoryCondition(const std::string& category)
{
    return "category LIKE '%" + SqlLiteralBody(category) + "%'";
}

// One NOT LIKE term per category, joined by JoinedConditions and wrapped in parentheses so the
// result can stand beside other terms.
std::string ModelsOutsideCategoriesCondition(const std::vector<std::string>& categories)
{
    std::vector<std::string> terms;
    for (const std::string& category : categories)
        terms.push_back("category NOT LIKE '%" + SqlLiteralBody(category) + "%'");
    return "(" + JoinedConditions(terms) + ")";
}

// condition and filter are each optional: when both are present they are joined with AND, one
// alone becomes the WHERE clause, and with neither the table is unfiltered. For example, condition
// "included=1", an empty filter and "ORDER BY created DESC" give "SELECT <columns> FROM models
// WHERE included=1 ORDER BY created DESC;".
std::string ModelsPageStatement(const std::string& condition, const std::string& filter, const std::string& order)
{
    std::string sql = std::string("SELECT ") + kPageRowColumns + " FROM models ";
    if (!condition.empty()) {
        sql += "WHERE " + condition;
        if (!filter.empty())
            sql += " AND " + filter;
        sql += " ";
    } else if (!filter.empty()) {
        sql += "WHERE " + filter + " ";
    }
    return sql + order + ";";
}

bool ForEachModelsPageRow(Database& db, const std::string& statement, const std::function<void(const ModelRow&)>& each)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), statement);
    if (!st.ok())
        return false;
    int rc;
    // One row object is reused for every step, so each only borrows it for the call and must copy
    // whatever it keeps.
    ModelRow row;
    while ((rc = st.Step()) == SQLITE_ROW) {
        row.id = st.ColumnInt(0);
        row.model = st.ColumnUtf8(1);
        row.name = st.ColumnUtf8(2);
        row.prename = st.ColumnUtf8(3);
        row.description_ru = st.ColumnUtf8(4);
        row.created = st.ColumnInt64(5);
        row.context = st.ColumnInt(6);
        row.max_output = st.ColumnInt(7);
        row.input_price = st.ColumnDouble(8);
        row.output_price = st.ColumnDouble(9);
        row.included = st.ColumnInt(10);
        row.input_modalities = st.ColumnUtf8(11);
        row.output_modalities = st.ColumnUtf8(12);
        each(row);
    }
    return rc == SQLITE_DONE;
}

// An empty condition counts every row. Any prepare or step failure reads as 0, the same as an
// empty table.
std::int64_t CountModels(Database& db, const std::string& condition)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), condition.empty() ? std::string("SELECT COUNT(*) FROM models;")
                                                      : "SELECT COUNT(*) FROM models WHERE " + condition + ";");
    if (!st.ok() || st.Step() != SQLITE_ROW)
        return 0;
    return st.ColumnInt64(0);
}

// Returns zero when the statement cannot be prepared or yields no row.
std::int64_t NewestModelChange(Database& db)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "SELECT MAX(last_modified) FROM models;");
    if (!st.ok() || st.Step() != SQLITE_ROW)
        return 0;
    return st.ColumnInt64(0);
}

// When no row has this id, m.name is set to kDeletedModelName, the other fields of m keep what
// they held, and true is returned. False comes only from a closed database or a SQL error, each of
// which also sets the pending message.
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
    m.context = st.ColumnInt64(10);
    m.max_output = st.ColumnInt64(11);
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
    m.tokens = st.ColumnInt64(24);
    m.temperature = st.ColumnDouble(25);
    m.top_p = st.ColumnDouble(26);
    m.frequency_penalty = st.ColumnDouble(27);
    m.model_author = st.ColumnUtf8(28);
    m.comment = st.ColumnUtf8(29);
    m.level_reasoning = st.ColumnInt(30);
    return true;
}

// Returns true whenever the update reaches DONE, and an id that matches no row also ends in DONE,
// so a missing row still returns true.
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
    st.BindInt64(11, m.context);
    st.BindInt64(12, m.max_output);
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
    st.BindInt64(25, m.tokens);
    st.BindDouble(26, m.temperature);
    st.BindDouble(27, m.top_p);
    st.BindDouble(28, m.frequency_penalty);
    st.BindText(29, m.model_author);
    st.BindText(30, m.comment);
    st.BindInt(31, m.level_reasoning);
    st.BindInt64(32, id);
    return st.Step() == SQLITE_DONE;
}

// Looks up by model code and uses the same missing-row rule as getModelRecord: name becomes
// kDeletedModelName, prename, context and outputPrice stay untouched, and true is returned.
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

// Sets one model's included flag. Like updateModelRecord, it returns true even when no row has the
// id.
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

// Applies the flag to every row in one UPDATE, with no condition.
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

namespace {

// A null handle gets a fixed no-connection text instead of a call into SQLite.
QString ErrorText(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("нет соединения с базой данных");
}

// Shows the text and keeps it for the caller.
bool Report(const QString& text, QString* error)
{
    NotifyUser(text);
    if (error)
        *error = text;
    // Always false, so each failure path can end in a single return Report(...).
    return false;
}

// The user's own settings, with included first. ApplyLocalData reads them by offset from this
// order, and both ReadAllLocalData and GetLocalDataForModel select them in it.
constexpr const char* kLocalDataColumns
    = "included, tokens, temperature, top_p, frequency_penalty, comment, level_reasoning";

// Reads the columns of kLocalDataColumns, starting at `first`, into the row; returns `included`.
int ApplyLocalData(const SqliteStatement& st, int first, ModelRow& row)
{
    row.tokens = st.ColumnInt(first + 1);
    row.temperature = st.ColumnDouble(first + 2);
    row.top_p = st.ColumnDouble(first + 3);
    row.frequency_penalty = st.ColumnDouble(first + 4);
    row.comment = st.ColumnUtf8(first + 5);
    row.level_reasoning = st.ColumnInt(first + 6);
    // included is returned rather than stored in the row, so LocalData keeps it apart from values
    // and GetLocalDataForModel hands it back as its result.
    return st.ColumnInt(first);
}

// One old row's user settings, keyed by model code in ReadAllLocalData; included starts at 1.
struct LocalData {
    int included = 1;
    ModelRow values; // only the user's columns are meaningful
};

// Every model's settings from the old table in one pass; the first row of a model counts, as a lookup by
// model code would find it. nullopt when the old table exists but cannot be read.
std::optional<std::unordered_map<std::string, LocalData>> ReadAllLocalData(sqlite3* db)
{
    // With no old table the map is empty, and RebuildModelsTable then treats every model as new.
    std::unordered_map<std::string, LocalData> data;
    if (!ModelsTableExists(db))
        return data;
    // ORDER BY id makes the lowest id the row that wins among rows sharing a model code.
    SqliteStatement st(db, std::string("SELECT model, ") + kLocalDataColumns + " FROM models ORDER BY id;");
    if (!st.ok())
        return std::nullopt;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        if (st.ColumnIsNull(0))
            continue;
        std::string model = st.ColumnUtf8(0);
        if (data.count(model))
            continue;
        LocalData local;
        local.included = ApplyLocalData(st, 1, local.values);
        data.emplace(std::move(model), std::move(local));
    }
    // A step that stops on an error instead of DONE discards the partial map, so half-read
    // settings are never carried over.
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return data;
}

// Inserts without showing anything; `message` gets the text to show.
bool InsertRows(sqlite3* db, const std::vector<ModelRow>& rows, QString& message)
{
    // The id column is inserted explicitly, so each new row keeps the id it carries.
    // description_origin is not in the column list, so in a freshly created table it stays NULL.
    SqliteStatement st(
        db, "INSERT INTO models (id, model, last_modified, included, name, prename, provider_short, provider, created, "
            "description_ru, context, max_output, input_price, output_price, search_price, cache_read_price, "
            "cache_write_price, input_audio_price, input_audio_cache_price, input_modalities, output_modalities, "
            "series, category, supported_parameters, tokens, temperature, top_p, frequency_penalty, model_author, "
            "comment, level_reasoning) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?)");
    if (!st.ok()) {
        message = QStringLiteral("Prepare INSERT failed: ") + ErrorText(db);
        return false;
    }
    // The rows outlive every step, so their texts are bound without copies; an empty text stays an empty text.
    for (const ModelRow& r : rows) {
        st.Reset();
        st.BindInt64(1, r.id);
        st.BindTextNoCopy(2, r.model);
        st.BindInt64(3, r.last_modified);
        st.BindInt(4, r.included);
        st.BindTextNoCopy(5, r.name);
        st.BindTextNoCopy(6, r.prename);
        st.BindTextNoCopy(7, r.provider_short);
        st.BindTextNoCopy(8, r.provider);
        st.BindInt64(9, r.created);
        st.BindTextNoCopy(10, r.description_ru);
        st.BindInt64(11, r.context);
        st.BindInt64(12, r.max_output);
        st.BindDouble(13, r.input_price);
        st.BindDouble(14, r.output_price);
        st.BindDouble(15, r.search_price);
        st.BindDouble(16, r.cache_read_price);
        st.BindDouble(17, r.cache_write_price);
        st.BindDouble(18, r.input_audio_price);
        st.BindDouble(19, r.input_audio_cache_price);
        st.BindTextNoCopy(20, r.input_modalities);
        st.BindTextNoCopy(21, r.output_modalities);
        st.BindTextNoCopy(22, r.series);
        st.BindTextNoCopy(23, r.category);
        st.BindTextNoCopy(24, r.supported_parameters);
        st.BindInt64(25, r.tokens);
        st.BindDouble(26, r.temperature);
        st.BindDouble(27, r.top_p);
        st.BindDouble(28, r.frequency_penalty);
        st.BindTextNoCopy(29, r.model_author);
        st.BindTextNoCopy(30, r.comment);
        st.BindInt64(31, r.level_reasoning);
        // The first failing row stops the loop. Rows already inserted remain until an enclosing
        // transaction, if any, is rolled back.
        if (st.Step() != SQLITE_DONE) {
            message = QStringLiteral("INSERT failed for model ") + QuoteOutside(QString::fromStdString(r.model))
                      + QStringLiteral(": ") + ErrorText(db);
            return false;
        }
    }
    return true;
}

} // namespace

// Opens the database file, creating it when it is absent. On failure it returns a null handle,
// with the error shown and, when error is given, stored there.
SqliteHandle OpenMainDatabase(const QString& path, QString* error)
{
    const std::string utf8Path = Utf16ToUtf8(path);
    // The file holds the user's history: never let the library create it with the umask's mode.
    const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the open fail when the file already exists, so an existing file's mode is left
    // alone. The descriptor is closed at once because only the file's creation is wanted.
    if (fd >= 0)
        ::close(fd);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(utf8Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = QStringLiteral("Cannot open database: ")
                             + QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        NotifyUser(text);
        if (error)
            *error = text;
        // sqlite3_open_v2 can return a connection even on failure; closing it here releases that
        // connection, or does nothing for a null.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // The application's own connection may be busy with a page at the moment of the commit.
    sqlite3_busy_timeout(db, 10000);
    return SqliteHandle(db);
}

// Fills row's user settings from the old row and returns its included flag. When there is no
// table, the prepare fails, or no row has the code, it returns 1 and leaves row as it was, so a
// new model starts included.
int GetLocalDataForModel(sqlite3* db, const std::string& model, ModelRow& row)
{
    if (!ModelsTableExists(db))
        return 1;
    SqliteStatement st(db, std::string("SELECT ") + kLocalDataColumns + " FROM models WHERE model = ?");
    if (!st.ok()) {
        NotifyUser(QStringLiteral("(GetLocalDataForModel) Prepare failed: ") + ErrorText(db));
        return 1;
    }
    st.BindText(1, model);
    if (st.Step() != SQLITE_ROW)
        return 1;
    return ApplyLocalData(st, 0, row);
}

// Shows the insert error to the user. No transaction is opened here, so rows inserted before a
// failure remain unless the caller rolls them back.
bool InsertModels(sqlite3* db, const std::vector<ModelRow>& rows)
{
    QString message;
    if (InsertRows(db, rows, message))
        return true;
    NotifyUser(message);
    return false;
}

// rows is taken by value because each row's included flag and user settings are overwritten from
// the old table before insertion. All steps run in one transaction: read the old settings, merge
// them, drop, recreate without the DEFAULT, insert and commit. Any failure after BEGIN rolls back
// and leaves the old table as it was.
bool RebuildModelsTable(sqlite3* db, std::vector<ModelRow> rows, QString* error)
{
    if (!db)
        return Report(QStringLiteral("Cannot open database: ") + ErrorText(db), error);
    // IMMEDIATE: the user's settings read below cannot change before the new table replaces the old one.
    if (ExecSql(db, "BEGIN IMMEDIATE") != SQLITE_OK)
        return Report(QStringLiteral("BEGIN failed: ") + ErrorText(db), error);
    // The error text is taken before ROLLBACK so the message names the failing step's error, not
    // the rollback's.
    auto fail = [db, error](const QString& prefix) {
        const QString text = prefix + ErrorText(db);
        ExecSql(db, "ROLLBACK");
        return Report(text, error);
    };

    auto local = ReadAllLocalData(db);
    if (!local) {
        // An old table of another shape: the catalogue still replaces it, with its own values. Said once, not
        // once per model.
        NotifyUser(QStringLiteral("(GetLocalDataForModel) Prepare failed: ") + ErrorText(db));
        // With an empty map, every model starts included.
        local.emplace();
    }
    // A model missing from the old table starts included. A known one keeps its included flag,
    // token limit, sampling values, comment and reasoning level, while every catalogue field comes
    // from the new row. For example, an old row for code X with included 0 and tokens 4096 makes
    // the new X row excluded with 4096 tokens.
    for (ModelRow& row : rows) {
        const auto it = local->find(row.model);
        if (it == local->end()) {
            row.included = 1;
            continue;
        }
        const ModelRow& old = it->second.values;
        row.included = it->second.included;
        row.tokens = old.tokens;
        row.temperature = old.temperature;
        row.top_p = old.top_p;
        row.frequency_penalty = old.frequency_penalty;
        row.comment = old.comment;
        row.level_reasoning = old.level_reasoning;
    }

    // Because the drop happens inside the transaction, a later failure brings the old table and
    // its settings back with the rollback.
    if (ExecSql(db, "DROP TABLE IF EXISTS models") != SQLITE_OK)
        return fail(QStringLiteral("DROP TABLE failed: "));
    if (ExecSql(db, ModelsTableSql(false).c_str()) != SQLITE_OK)
        return fail(QStringLiteral("CREATE TABLE failed: "));
    QString message;
    // InsertRows shows nothing itself, so its message is shown once here, after the rollback.
    if (!InsertRows(db, rows, message)) {
        ExecSql(db, "ROLLBACK");
        return Report(message, error);
    }
    if (ExecSql(db, "COMMIT") != SQLITE_OK)
        return fail(QStringLiteral("COMMIT failed: "));
    return true;
}
