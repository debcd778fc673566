#pragma once
// The `models` table of quillora.db: the local copy of the model catalogue with the user's settings per model.
// Every statement on it lives here: the catalogue rebuild (one transaction on a connection of its own), the
// single-row accessors of the model dialogs, the catalogue page's reads and the model lists of the editor and
// the choice dialog. The catalogue page creates the table empty when it is missing.
//
// Accessor errors the user must see go through NotifyUser as the accessor's prefix followed by SQLite's text.

#include "core/db_connection.h"
#include "core/model_entry.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One row of `models`, every column in table order; texts are UTF-8. The catalogue fills all of them but
// `description_origin`; the single-row accessors take the id beside the row and leave `id` alone.
struct ModelRow {
    std::int64_t id = 0;
    std::string model;
    std::int64_t last_modified = 0;
    int included = 0;
    std::string name;
    std::string prename;
    std::string provider_short;
    std::string provider;
    std::int64_t created = 0;
    std::string description_origin;
    std::string description_ru;
    std::int64_t context = 0;
    std::int64_t max_output = 0;
    double input_price = 0;
    double output_price = 0;
    double search_price = 0;
    double cache_read_price = 0;
    double cache_write_price = 0;
    double input_audio_price = 0;
    double input_audio_cache_price = 0;
    std::string input_modalities;
    std::string output_modalities;
    std::string series;
    std::string category;
    std::string supported_parameters;
    std::int64_t tokens = 0; // the answer-length limit used for the model
    double temperature = 0;
    double top_p = 0;
    double frequency_penalty = 0;
    std::string model_author;
    std::string comment;
    int level_reasoning = 3;

    bool operator==(const ModelRow&) const = default;
};

// Name given to a row that no longer exists.
inline constexpr const char* kDeletedModelName = "[deleted]";

// "CREATE TABLE IF NOT EXISTS models (...)" with its 32 columns. The rebuild declares `included` without a
// default; the catalogue page declares it with DEFAULT 1.
std::string ModelsTableSql(bool includedDefaultsToOne);
// The catalogue page's table, created empty (included defaults to 1) when missing; failures are ignored.
void CreateModelsTableIfMissing(Database& db);
// True when the database is open and holds no catalogue yet: no `models` table, or one without a row (the models
// window makes it empty before its first download). Chats then show model codes in place of names.
bool ModelCatalogueMissing(Database& db);

// --- Single rows, for the model dialogs and page commands.

// Fills `row` but its id; a missing id gives true with only `name` set to "[deleted]".
bool getModelRecord(Database& db, std::int64_t id, ModelRow& row);
// Writes all 31 columns but the id; a missing id changes nothing and gives true.
bool updateModelRecord(Database& db, std::int64_t id, const ModelRow& row);
// A missing model gives true with only `name` set to "[deleted]".
bool getModelInfo(Database& db, const std::string& model, std::string& name, std::string& prename, int& context,
                  double& outputPrice);
bool updateModelRecordCheck(Database& db, std::int64_t id, bool included);
bool setAllModelsIncluded(Database& db, bool included);

// --- Model lists.

// One entry per id, in order, with only `model` set; an id that has a row gets the row's id, names, provider,
// input modalities, token limit, temperature, top_p, output price, and its reasoning level when the model's
// supported parameters name "reasoning" (else -1). False (entries as made) when there is no open connection or
// the statement cannot be prepared.
bool LoadModelEntries(Database* db, const QStringList& ids, std::vector<ModelEntry>& out);

// A model of the choice dialog's lists.
struct ModelChoiceRow {
    std::int64_t id = 0;
    QString model;
    std::string name;
    std::string prename;
};
// The included models, or only those of them that cost nothing. False after "Ошибка SQL: " + the library's text.
bool LoadModelChoices(Database& db, bool freeOnly, std::vector<ModelChoiceRow>& rows);

// Every row's model code, name and prename (a NULL name reads as empty, a NULL code skips the row); false
// when the table cannot be read.
bool ForEachModelName(Database& db,
                      const std::function<void(std::string model, std::string name, std::string prename)>& each);

// --- The catalogue page.

// The page's filter; an unset bound or an empty search adds no condition. Prices are decimal texts.
struct ModelsFilter {
    QString search; // part of name or prename
    std::optional<std::int64_t> createdFrom;
    std::optional<std::int64_t> createdTo; // inclusive
    std::optional<std::uint32_t> contextFrom;
    std::optional<std::uint32_t> contextTo;
    std::optional<std::string> outputPriceFrom;
    std::optional<std::string> outputPriceTo;
};
// The conditions joined by " AND ", without WHERE; empty when no filter is on.
std::string ModelsFilterCondition(const ModelsFilter& filter);

// Sort keys of the page: 0 created, 1 context, 2 max_output, 3 name, 4 prename, 5 output_price.
inline constexpr int kModelsSortKeys = 6;
struct ModelsSortKey {
    int key = 0; // out of range reads as 0
    bool descending = false;
};
// "ORDER BY ..."; the second key is left out when absent, out of range or the same as the first.
std::string ModelsOrderClause(ModelsSortKey primary, std::optional<ModelsSortKey> secondary);

// Group conditions (without WHERE). A data type key the page does not know gives an empty condition.
std::string ModelsSeriesCondition(const std::string& series);
std::string ModelsDataTypeCondition(const std::string& dataType);
std::string ModelsCategoryCondition(const std::string& category);
// The models in none of the categories.
std::string ModelsOutsideCategoriesCondition(const std::vector<std::string>& categories);

// The statement selecting the page's row columns (id, model, name, prename, description_ru, created, context,
// max_output, input_price, output_price, included, input_modalities, output_modalities) of the rows passing
// both conditions (either may be empty), in the given order.
std::string ModelsPageStatement(const std::string& condition, const std::string& filter, const std::string& order);
// The row columns of ModelsPageStatement into `id` .. `output_modalities`, for each row. False when the
// statement cannot be prepared or breaks off.
bool ForEachModelsPageRow(Database& db, const std::string& statement, const std::function<void(const ModelRow&)>& each);
// Rows passing the condition (every row when empty); 0 on failure.
std::int64_t CountModels(Database& db, const std::string& condition);
// The largest last_modified, 0 when none or on failure.
std::int64_t NewestModelChange(Database& db);

// --- The catalogue rebuild, on a connection of its own.

// A connection of its own to the database file (created with mode 0600 when missing), with a busy time-out.
// Null after showing "Cannot open database: " + the library's text.
SqliteHandle OpenMainDatabase(const QString& path, QString* error = nullptr);

// The user's settings for one model from the current table: fills the row's tokens, temperature, top_p,
// frequency_penalty, comment and level_reasoning and returns its `included`. A model that is not in the table
// (or no table at all) returns 1 and leaves the row as it is. NULL columns read as 0 / empty.
int GetLocalDataForModel(sqlite3* db, const std::string& model, ModelRow& row);

// Inserts the rows with one prepared statement. False after showing "Prepare INSERT failed: " or
// "INSERT failed for model <model>: " + the library's text.
bool InsertModels(sqlite3* db, const std::vector<ModelRow>& rows);

// Replaces the `models` table by the rows in one transaction, carrying the user's settings over from the old
// table by model code (a model new to the catalogue keeps the catalogue's values and is included). On any
// failure the transaction is rolled back, so the old table and its settings stay as they were; the failure
// has then been shown, and `error` (when given) holds the same text.
bool RebuildModelsTable(sqlite3* db, std::vector<ModelRow> rows, QString* error = nullptr);
