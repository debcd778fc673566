#pragma once
// The model catalogue: models.json from the maker's service, parsed into ModelRecord values with the program's
// defaults and derived limits, and the `models` table of quillora.db rebuilt from it while the user's own
// settings per model (included, tokens, temperature, top_p, frequency_penalty, comment, level_reasoning) are
// carried over from the old table.
//
// The rebuild runs in one transaction on a connection of its own: it either replaces the whole table or leaves
// the old one as it was. The catalogue's export time (pos::kCatalogueExportedAt) is stored only after the commit.

#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Database;
class ModelNameMap;
class SettingsTree;

struct ModelRecord {
    std::int64_t id = 0; // the catalogue's record id; becomes the row id
    std::string model;   // the model code used in requests
    std::int64_t last_modified = 0;
    int included = 0;
    std::string name;
    std::string prename;
    std::string provider_short;
    std::string provider;
    std::int64_t created = 0;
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
};

struct ModelCatalogue {
    std::int64_t exported_at = 0;
    std::uint64_t count = 0;
    std::vector<ModelRecord> records;
};

// Limits applied while parsing.
inline constexpr std::int64_t kTokensCap = 17000;        // values above it are replaced ...
inline constexpr std::int64_t kTokensCapped = 16348;     // ... by this one
inline constexpr std::int64_t kDefaultTokens = 1024;     // when the catalogue gives neither tokens nor max_output
inline constexpr double kDefaultTemperature = 0.5;
inline constexpr double kDefaultTopP = 0.95;

// A decimal number written as text, read with '.' as the point whatever the process locale: leading white space
// is skipped and the longest valid prefix is used. nullopt with a reason when the text does not start with a
// number or the number is out of range for a double.
std::optional<double> ParseTextNumber(std::string_view text, QString* reason = nullptr);

// Parses models.json. On failure `error` holds "JSON parse error: <member> - <reason>" (<member> is "unknown"
// while the root is read) and the result is nullopt, so that a failed parse can never pass for an empty
// catalogue. Shows nothing.
std::optional<ModelCatalogue> TryParseModelCatalogue(std::string_view text, QString& error);
// The same, and a failure is shown to the user.
std::optional<ModelCatalogue> ParseModelCatalogue(std::string_view text);

struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A connection of its own to the database file (created with mode 0600 when missing), with a busy time-out.
// Null after showing "Cannot open database: " + the library's text.
SqliteHandle OpenMainDatabase(const QString& path, QString* error = nullptr);

// The user's settings for one model from the current table: fills the record's tokens, temperature, top_p,
// frequency_penalty, comment and level_reasoning and returns its `included`. A model that is not in the table
// (or no table at all) returns 1 and leaves the record as it is. NULL columns read as 0 / empty.
int GetLocalDataForModel(sqlite3* db, const std::string& model, ModelRecord& record);

// Inserts the records with one prepared statement. False after showing "Prepare INSERT failed: " or
// "INSERT failed for model <model>: " + the library's text.
bool InsertModels(sqlite3* db, const std::vector<ModelRecord>& records);

// Replaces the `models` table by the records in one transaction, carrying the user's settings over from the
// old table by model code (a model new to the catalogue keeps the catalogue's values and is included). On any
// failure the transaction is rolled back, so the old table and its settings stay as they were; the failure
// has then been shown, and `error` (when given) holds the same text.
bool RebuildModelsTable(sqlite3* db, std::vector<ModelRecord> records, QString* error = nullptr);

// Where models.json comes from. The catalogue download uses a session of its own with these limits.
struct CatalogueDownloadOptions {
    std::string baseUrl; // empty: the service root (ServiceBaseUrl)
    long connectTimeoutMs = 30000;
    long stallTimeoutMs = 10000; // no byte moved for this long ends the transfer
    const std::atomic<bool>* abort = nullptr;
};

inline constexpr const char* kModelCataloguePath = "/json/models.json";
inline constexpr const char* kModelCatalogueUserAgent = "Quillora/1.0";

// The body of models.json; empty when the transfer failed or the reply was not 200 (an error page is never
// taken for a catalogue). `error` gets the reason. Shows nothing.
std::string DownloadModelCatalogue(const CatalogueDownloadOptions& options = {}, QString* error = nullptr);

// What a catalogue update works on.
struct CatalogueUpdateTarget {
    QString databasePath;             // quillora.db in the data folder
    SettingsTree* settings = nullptr; // holds pos::kCatalogueExportedAt; absent: every catalogue counts as newer
    CatalogueDownloadOptions download;
    // Refilled from the new table after a rebuild, when both are given.
    ModelNameMap* names = nullptr;
    Database* sharedDb = nullptr;
};

// Whether a catalogue exported at that time must be loaded: no store, no stored time, or an older one.
bool IsCatalogueNewer(const SettingsTree* settings, std::int64_t exportedAt);

// Download, parse, compare and rebuild: true only when the table was rebuilt and the new export time stored.
bool UpdateModelCatalogue(const CatalogueUpdateTarget& target);
// The same with a catalogue already downloaded and parsed. `error` gets the reason of a failure (empty when the
// catalogue was simply not newer).
bool UpdateModelCatalogue(const CatalogueUpdateTarget& target, const ModelCatalogue& catalogue,
                          QString* error = nullptr);

enum class CatalogueCheckOutcome {
    Current, // the table already holds this catalogue (or a newer one)
    Updated, // the table was rebuilt and the export time stored
    Failed,  // download, parse or rebuild failed; the table is as it was
};

struct CatalogueCheckResult {
    CatalogueCheckOutcome outcome = CatalogueCheckOutcome::Failed;
    QString error; // for the catalogue page when the outcome is Failed
};

// The catalogue window's check: one download, then a rebuild only when the catalogue is newer. `updating` (the
// application's "models updating" flag, may be null) is set while the rebuild runs and cleared on every way
// out, so a failed update never leaves the window on its banner.
CatalogueCheckResult CheckModelCatalogue(const CatalogueUpdateTarget& target, std::atomic<bool>* updating);
