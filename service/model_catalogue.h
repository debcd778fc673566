#pragma once
// The model catalogue: models.json from the maker's service, parsed into ModelRow values with the program's
// defaults and derived limits, and the `models` table of quillora.db rebuilt from it while the user's own
// settings per model (included, tokens, temperature, top_p, frequency_penalty, comment, level_reasoning) are
// carried over from the old table by RebuildModelsTable (core/models_table.h).
//
// The rebuild runs in one transaction on a connection of its own: it either replaces the whole table or leaves
// the old one as it was. The catalogue's export time (pos::kCatalogueExportedAt) is stored only after the commit.

#include "core/models_table.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class Database;
class ModelNameMap;
class SettingsTree;

struct ModelCatalogue {
    std::int64_t exported_at = 0;
    std::uint64_t count = 0;
    std::vector<ModelRow> records;
};

// Limits applied while parsing. Names (name, prename, the provider's) and descriptions longer than a window can
// show are cut with "…" past these many bytes, at a character's start.
inline constexpr std::size_t kCatalogueNameBytes = 1024;
inline constexpr std::size_t kCatalogueDescriptionBytes = 64 * 1024;
inline constexpr std::int64_t kTokensCap = 17000; // values above it are replaced ...
inline constexpr std::int64_t kTokensCapped = 16348; // ... by this one
inline constexpr std::int64_t kDefaultTokens = 1024; // when the catalogue gives neither tokens nor max_output
inline constexpr double kDefaultTemperature = 0.5;
inline constexpr double kDefaultTopP = 0.95;

// A decimal number written as text, read with '.' as the point whatever the process locale: leading white space
// is skipped and the longest valid prefix is used. nullopt with a reason when the text does not start with a
// number or the number is out of range for a double.
std::optional<double> ParseTextNumber(std::string_view text, QString* reason = nullptr);

// Parses models.json. On failure `error` holds "Ошибка в каталоге моделей: поле <member> — <reason>" (no
// member while the root is read) and the result is nullopt, so that a failed parse can never pass for an empty
// catalogue. Shows nothing.
std::optional<ModelCatalogue> TryParseModelCatalogue(std::string_view text, QString& error);
// The same, and a failure is shown to the user.
std::optional<ModelCatalogue> ParseModelCatalogue(std::string_view text);

// Where models.json comes from. The catalogue download uses a session of its own with these limits.
struct CatalogueDownloadOptions {
    std::string baseUrl; // empty: the service root (ServiceBaseUrl)
    long connectTimeoutMs = 30000;
    long stallTimeoutMs = 10000; // no byte moved for this long ends the transfer
    // Less than this much in any such window ends the transfer too: a catalogue that trickles in never ends.
    long slowWindowMs = 30000;
    long long minWindowBytes = 16 * 1024;
    const std::atomic<bool>* abort = nullptr;
};

inline constexpr const char* kModelCataloguePath = "/json/models.json";
inline constexpr const char* kModelCatalogueUserAgent = "Quillora/1.0";

// The body of models.json; empty when the transfer failed or the reply was not 200 (an error page is never
// taken for a catalogue). `error` gets the reason alone ("сервер ответил кодом 404"): the catalogue page puts it
// after its own "Не удалось обновить каталог моделей: ". Shows nothing.
std::string DownloadModelCatalogue(const CatalogueDownloadOptions& options = {}, QString* error = nullptr);

// What a catalogue update works on.
struct CatalogueUpdateTarget {
    QString databasePath; // quillora.db in the data folder
    SettingsTree* settings = nullptr; // holds pos::kCatalogueExportedAt; absent: every catalogue counts as newer
    CatalogueDownloadOptions download;
    // Refilled from the new table after a rebuild, when both are given.
    ModelNameMap* names = nullptr;
    Database* sharedDb = nullptr;
};

// Whether a catalogue exported at that time must be loaded: no store, no stored time, or an older one.
bool IsCatalogueNewer(const SettingsTree* settings, std::int64_t exportedAt);

// Download, parse, compare and rebuild: true only when the table was rebuilt and the new export time stored. A
// table that holds no model takes any catalogue, whatever export time params.dat remembers.
bool UpdateModelCatalogue(const CatalogueUpdateTarget& target);
// The same with a catalogue already downloaded and parsed. `error` gets the reason of a failure (empty when the
// catalogue was simply not newer).
bool UpdateModelCatalogue(const CatalogueUpdateTarget& target, const ModelCatalogue& catalogue,
                          QString* error = nullptr);

enum class CatalogueCheckOutcome {
    Current, // the table already holds this catalogue (or a newer one)
    Updated, // the table was rebuilt and the export time stored
    Failed, // download, parse or rebuild failed; the table is as it was
};

struct CatalogueCheckResult {
    CatalogueCheckOutcome outcome = CatalogueCheckOutcome::Failed;
    QString error; // the reason, for the catalogue page when the outcome is Failed
};

// The catalogue window's check: one download, then a rebuild only when the catalogue is newer. `updating` (the
// application's "models updating" flag, may be null) is set while the rebuild runs and cleared on every way
// out, so a failed update never leaves the window on its banner.
CatalogueCheckResult CheckModelCatalogue(const CatalogueUpdateTarget& target, std::atomic<bool>* updating);
