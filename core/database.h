#pragma once
// Accessors of quillora.db: the file itself, single rows of `queries` and `models`.
//
// Errors that the user must see go through NotifyUser as the accessor's prefix followed by SQLite's error text;
// the accessor then returns false, 0 or -1. Each accessor holds the connection's lock for its statement.

#include "core/db_connection.h"

#include <QString>

#include <cstdint>
#include <string>

// One row of `queries`, columns `created` to `finish_reason` in table order; texts are UTF-8.
struct QueryRecord {
    std::int64_t created = 0;
    int idnode = 0;
    int idchat = 0;
    int privacy = 0;
    int idnode_privacy = 0;
    int idchat_privacy = 0;
    int prompt_tokens = 0;
    int completion_tokens = 0;
    std::int64_t price = 0;
    std::string model_code;
    std::string model_name;
    std::string model_prename;
    std::string query;
    std::string response;
    std::string response_id;
    std::string name;
    int inc_query = 0;
    std::string query_edited;
    int tokens_query_edited = 0;
    int inc_response = 0;
    std::string response_edited;
    int tokens_response_edited = 0;
    std::string category;
    std::string subcategory;
    std::string keywords;
    std::string response_message;
    int show_reasoning = 0;
    std::string finish_reason;

    bool operator==(const QueryRecord&) const = default;
};

// One row of `models` as the model dialogs read and write it, columns `model` to `level_reasoning` in table
// order (the key `id` is passed beside it); texts are UTF-8.
struct ModelRow {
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
    int context = 0;
    int max_output = 0;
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
    int tokens = 0;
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

// Opens the file at `path` (created with mode 0600 when missing), runs SQLite's quick check (a damaged file is
// reported and copied aside before anything writes to it) and creates `queries` when missing.
// Messages "openOrCreateDatabase: " (open) and "openOrCreateDatabase2: " (create); the handle is null after
// either failure.
bool openOrCreateDatabase(Database& db, const QString& path);

// Whether a table of that name exists; silent, false on any failure.
bool TableExists(Database& db, const std::string& tableName);

// The new row id, or 0 after "insertRecord: " / "insertRecord2: ".
std::int64_t insertRecord(Database& db, const QueryRecord& record);
// Fills `record` and returns true; "getRecordById: " when there is no such row (record untouched).
bool getRecordById(Database& db, std::int64_t id, QueryRecord& record);
// True when a row changed; "updateQueryRec4Idchat: " when the statement cannot be prepared.
bool updateQueryRec4Idchat(Database& db, std::int64_t id, int idchat, int idnode);
// The row id whose response_id is `answerId`; -1 when none (silent) or after a message.
std::int64_t getIdQueryByIdAnswer(Database& db, const std::string& answerId);
// The largest query node id that a row names (idnode); 0 when none or on any failure, silently.
std::int64_t MaxQueryNodeId(Database& db);
// "DELETE FROM queries WHERE id = ?;"; "deleteQueryRecord: " when it cannot be prepared; whether the step ended.
bool deleteQueryRecord(Database& db, std::int64_t id);

// Fills `row`; a missing id gives true with only `name` set to "[deleted]".
bool getModelRecord(Database& db, std::int64_t id, ModelRow& row);
// Writes all 31 columns; a missing id changes nothing and gives true.
bool updateModelRecord(Database& db, std::int64_t id, const ModelRow& row);
// A missing model gives true with only `name` set to "[deleted]".
bool getModelInfo(Database& db, const std::string& model, std::string& name, std::string& prename, int& context,
                  double& outputPrice);
bool updateModelRecordCheck(Database& db, std::int64_t id, bool included);
bool setAllModelsIncluded(Database& db, bool included);
