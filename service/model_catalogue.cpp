#include "service/model_catalogue.h"

#include "core/model_names.h"
#include "core/models_table.h"
#include "core/notifier.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "service/http_client.h"
#include "service/json_text.h"
#include "service/service_session.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

using json = nlohmann::json;

namespace {

// The "C" numeric locale, made once: strtod_l with it reads '.' as the point in every process locale.
locale_t CNumericLocale()
{
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A failed read of one member; the member name goes into the message.
struct ParseFailure {
    std::string member;
    QString reason;
};

[[noreturn]] void Fail(const std::string& member, const QString& reason)
{
    throw ParseFailure{member, reason};
}

const QString kWrongType = QStringLiteral("неверный тип значения");
const QString kNullValue = QStringLiteral("значение null");

std::int64_t IntegerValue(const json& value, const std::string& member)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX))
            Fail(member, QStringLiteral("число вне диапазона"));
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // -2^63 is exact as a double; 2^63 is the first value that no longer fits.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            Fail(member, QStringLiteral("число вне диапазона"));
        return static_cast<std::int64_t>(d);
    }
    Fail(member, kWrongType);
}

enum class NullIs { Failure, Default };

// An integer member: absent gives `absent`; null fails or gives `absent`.
std::int64_t ReadInteger(const json& record, const char* key, NullIs null, std::int64_t absent = 0)
{
    const auto it = record.find(key);
    if (it == record.end())
        return absent;
    if (it->is_null()) {
        if (null == NullIs::Failure)
            Fail(key, kNullValue);
        return absent;
    }
    return IntegerValue(*it, key);
}

std::string ReadString(const json& record, const char* key, NullIs null)
{
    const auto it = record.find(key);
    if (it == record.end())
        return {};
    if (it->is_null()) {
        if (null == NullIs::Failure)
            Fail(key, kNullValue);
        return {};
    }
    if (!it->is_string())
        Fail(key, kWrongType);
    return it->get<std::string>();
}

double TextNumberValue(const json& value, const char* key)
{
    if (!value.is_string())
        Fail(key, kWrongType);
    QString reason;
    const std::optional<double> number = ParseTextNumber(value.get_ref<const std::string&>(), &reason);
    if (!number)
        Fail(key, reason);
    return *number;
}

// A price: must be present and a text number.
double ReadRequiredTextNumber(const json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end())
        Fail(key, QStringLiteral("нет значения"));
    if (it->is_null())
        Fail(key, kNullValue);
    return TextNumberValue(*it, key);
}

std::optional<double> ReadOptionalTextNumber(const json& record, const char* key)
{
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return std::nullopt;
    return TextNumberValue(*it, key);
}

ModelRecord ReadRecord(const json& object)
{
    ModelRecord r;
    r.included = 1;
    r.id = ReadInteger(object, "id", NullIs::Failure);
    r.model = ReadString(object, "model", NullIs::Failure);
    r.last_modified = ReadInteger(object, "last_modified", NullIs::Failure);
    r.name = ReadString(object, "name", NullIs::Failure);
    r.prename = ReadString(object, "prename", NullIs::Failure);
    r.provider_short = ReadString(object, "provider_short", NullIs::Failure);
    r.provider = ReadString(object, "provider", NullIs::Default);
    r.created = ReadInteger(object, "created", NullIs::Failure);
    r.description_ru = ReadString(object, "description_ru", NullIs::Failure);
    r.context = ReadInteger(object, "context", NullIs::Default);
    r.max_output = ReadInteger(object, "max_output", NullIs::Default);
    r.input_price = ReadRequiredTextNumber(object, "input_price_ru");
    r.output_price = ReadRequiredTextNumber(object, "output_price_ru");
    r.search_price = ReadRequiredTextNumber(object, "search_price_ru");
    r.input_modalities = ReadString(object, "input_modalities", NullIs::Failure);
    r.output_modalities = ReadString(object, "output_modalities", NullIs::Failure);
    r.series = ReadString(object, "series", NullIs::Failure);
    r.category = ReadString(object, "category", NullIs::Failure);
    r.supported_parameters = ReadString(object, "supported_parameters", NullIs::Failure);

    // Some catalogue entries repeat the context as the output limit; three quarters of it is what such a
    // model can really return.
    if (r.context != 0 && r.max_output == r.context)
        r.max_output = r.context / 4 * 3;
    const std::int64_t defaultTokens = r.max_output != 0 ? r.max_output : kDefaultTokens;
    r.tokens = ReadInteger(object, "tokens", NullIs::Default, defaultTokens);
    if (r.tokens > kTokensCap)
        r.tokens = kTokensCapped;

    const std::optional<double> temperature = ReadOptionalTextNumber(object, "temperature");
    r.temperature = temperature.value_or(kDefaultTemperature);
    if (r.temperature == 0)
        r.temperature = kDefaultTemperature;
    const std::optional<double> topP = ReadOptionalTextNumber(object, "top_p");
    r.top_p = topP.value_or(kDefaultTopP);
    if (r.top_p == 0)
        r.top_p = kDefaultTopP;
    r.frequency_penalty = ReadOptionalTextNumber(object, "frequency_penalty").value_or(0.0);

    r.model_author = ReadString(object, "model_author", NullIs::Failure);
    r.comment.clear();
    r.level_reasoning = 3;
    return r;
}

QString ErrorText(sqlite3* db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("нет соединения с базой данных");
}

// Shows prefix + the library's text and keeps it for the caller.
bool Report(const QString& text, QString* error)
{
    NotifyUser(text);
    if (error)
        *error = text;
    return false;
}

bool Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct StatementCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement Prepare(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return Statement(stmt);
}

std::string ColumnText(sqlite3_stmt* stmt, int col)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

bool ModelsTableExists(sqlite3* db)
{
    Statement stmt = Prepare(db, "SELECT name FROM sqlite_master WHERE type='table' AND name='models';");
    return stmt && sqlite3_step(stmt.get()) == SQLITE_ROW;
}

constexpr const char* kLocalDataColumns =
    "included, tokens, temperature, top_p, frequency_penalty, comment, level_reasoning";

// Reads the columns of kLocalDataColumns, starting at `first`, into the record; returns `included`.
int ApplyLocalData(sqlite3_stmt* stmt, int first, ModelRecord& record)
{
    record.tokens = sqlite3_column_int(stmt, first + 1);
    record.temperature = sqlite3_column_double(stmt, first + 2);
    record.top_p = sqlite3_column_double(stmt, first + 3);
    record.frequency_penalty = sqlite3_column_double(stmt, first + 4);
    record.comment = ColumnText(stmt, first + 5);
    record.level_reasoning = sqlite3_column_int(stmt, first + 6);
    return sqlite3_column_int(stmt, first);
}

struct LocalData {
    int included = 1;
    ModelRecord values; // only the user's columns are meaningful
};

// Every model's settings from the old table in one pass; the first row of a model counts, as a lookup by
// model code would find it. nullopt when the old table exists but cannot be read.
std::optional<std::unordered_map<std::string, LocalData>> ReadAllLocalData(sqlite3* db)
{
    std::unordered_map<std::string, LocalData> data;
    if (!ModelsTableExists(db))
        return data;
    Statement stmt = Prepare(db, std::string("SELECT model, ") + kLocalDataColumns + " FROM models ORDER BY id;");
    if (!stmt)
        return std::nullopt;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL)
            continue;
        std::string model = ColumnText(stmt.get(), 0);
        if (data.count(model))
            continue;
        LocalData local;
        local.included = ApplyLocalData(stmt.get(), 1, local.values);
        data.emplace(std::move(model), std::move(local));
    }
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return data;
}

} // namespace

std::optional<double> ParseTextNumber(std::string_view text, QString* reason)
{
    const std::string copy(text); // strtod needs a terminated text
    errno = 0;
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, CNumericLocale());
    if (end == copy.c_str()) {
        if (reason)
            *reason = QStringLiteral("не число: \"%1\"").arg(QString::fromUtf8(copy.c_str()));
        return std::nullopt;
    }
    if (errno == ERANGE) {
        if (reason)
            *reason = QStringLiteral("число вне диапазона: \"%1\"").arg(QString::fromUtf8(copy.c_str()));
        return std::nullopt;
    }
    if (!std::isfinite(value)) {
        // "nan" and "inf" read as numbers, but no price or parameter may be one (NaN would be stored as NULL).
        if (reason)
            *reason = QStringLiteral("не число: \"%1\"").arg(QString::fromUtf8(copy.c_str()));
        return std::nullopt;
    }
    return value;
}

std::optional<ModelCatalogue> TryParseModelCatalogue(std::string_view text, QString& error)
{
    try {
        if (HasNulByte(text))
            Fail("unknown", QStringLiteral("лишние байты после JSON (байт NUL)"));
        if (NestsDeeperThan(text, kMaxJsonNestingDepth))
            Fail("unknown", QStringLiteral("слишком глубокая вложенность"));
        const json root = json::parse(text.begin(), text.end());
        if (!root.is_object())
            Fail("unknown", QStringLiteral("корень не является объектом"));
        ModelCatalogue catalogue;
        try {
            catalogue.exported_at = ReadInteger(root, "exported_at", NullIs::Failure);
            catalogue.count = static_cast<std::uint64_t>(ReadInteger(root, "count", NullIs::Failure));
        } catch (const ParseFailure& failure) {
            Fail("unknown", failure.reason);
        }
        const auto records = root.find("records");
        if (records != root.end() && records->is_array()) {
            catalogue.records.reserve(records->size());
            for (const json& element : *records) {
                if (!element.is_object())
                    Fail("records", QStringLiteral("запись не является объектом"));
                catalogue.records.push_back(ReadRecord(element));
            }
        }
        return catalogue;
    } catch (const ParseFailure& failure) {
        error = QStringLiteral("JSON parse error: ") + QString::fromStdString(failure.member) + QStringLiteral(" - ") +
                failure.reason;
    } catch (const std::exception& e) {
        error = QStringLiteral("JSON parse error: unknown - ") + QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

std::optional<ModelCatalogue> ParseModelCatalogue(std::string_view text)
{
    QString error;
    std::optional<ModelCatalogue> catalogue = TryParseModelCatalogue(text, error);
    if (!catalogue)
        NotifyUser(error);
    return catalogue;
}

void SqliteCloser::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

SqliteHandle OpenMainDatabase(const QString& path, QString* error)
{
    const std::string utf8Path = Utf16ToUtf8(path);
    // The file holds the user's history: never let the library create it with the umask's mode.
    const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(utf8Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString text = QStringLiteral("Cannot open database: ") +
                             QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        NotifyUser(text);
        if (error)
            *error = text;
        sqlite3_close_v2(db);
        return nullptr;
    }
    // The application's own connection may be busy with a page at the moment of the commit.
    sqlite3_busy_timeout(db, 10000);
    return SqliteHandle(db);
}

int GetLocalDataForModel(sqlite3* db, const std::string& model, ModelRecord& record)
{
    if (!ModelsTableExists(db))
        return 1;
    Statement stmt = Prepare(db, std::string("SELECT ") + kLocalDataColumns + " FROM models WHERE model = ?");
    if (!stmt) {
        NotifyUser(QStringLiteral("(GetLocalDataForModel) Prepare failed: ") + ErrorText(db));
        return 1;
    }
    sqlite3_bind_text(stmt.get(), 1, model.data(), static_cast<int>(model.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return 1;
    return ApplyLocalData(stmt.get(), 0, record);
}

namespace {

// Inserts without showing anything; `message` gets the text to show.
bool InsertRecords(sqlite3* db, const std::vector<ModelRecord>& records, QString& message)
{
    Statement stmt = Prepare(
        db,
        "INSERT INTO models (id, model, last_modified, included, name, prename, provider_short, provider, created, "
        "description_ru, context, max_output, input_price, output_price, search_price, cache_read_price, "
        "cache_write_price, input_audio_price, input_audio_cache_price, input_modalities, output_modalities, "
        "series, category, supported_parameters, tokens, temperature, top_p, frequency_penalty, model_author, "
        "comment, level_reasoning) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) {
        message = QStringLiteral("Prepare INSERT failed: ") + ErrorText(db);
        return false;
    }
    sqlite3_stmt* s = stmt.get();
    // An empty text is bound as an empty string, never NULL.
    auto text = [s](int index, const std::string& value) {
        sqlite3_bind_text(s, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    };
    for (const ModelRecord& r : records) {
        sqlite3_reset(s);
        sqlite3_bind_int64(s, 1, r.id);
        text(2, r.model);
        sqlite3_bind_int64(s, 3, r.last_modified);
        sqlite3_bind_int(s, 4, r.included);
        text(5, r.name);
        text(6, r.prename);
        text(7, r.provider_short);
        text(8, r.provider);
        sqlite3_bind_int64(s, 9, r.created);
        text(10, r.description_ru);
        sqlite3_bind_int64(s, 11, r.context);
        sqlite3_bind_int64(s, 12, r.max_output);
        sqlite3_bind_double(s, 13, r.input_price);
        sqlite3_bind_double(s, 14, r.output_price);
        sqlite3_bind_double(s, 15, r.search_price);
        sqlite3_bind_double(s, 16, r.cache_read_price);
        sqlite3_bind_double(s, 17, r.cache_write_price);
        sqlite3_bind_double(s, 18, r.input_audio_price);
        sqlite3_bind_double(s, 19, r.input_audio_cache_price);
        text(20, r.input_modalities);
        text(21, r.output_modalities);
        text(22, r.series);
        text(23, r.category);
        text(24, r.supported_parameters);
        sqlite3_bind_int64(s, 25, r.tokens);
        sqlite3_bind_double(s, 26, r.temperature);
        sqlite3_bind_double(s, 27, r.top_p);
        sqlite3_bind_double(s, 28, r.frequency_penalty);
        text(29, r.model_author);
        text(30, r.comment);
        sqlite3_bind_int64(s, 31, r.level_reasoning);
        if (sqlite3_step(s) != SQLITE_DONE) {
            message = QStringLiteral("INSERT failed for model ") + QString::fromStdString(r.model) +
                      QStringLiteral(": ") + ErrorText(db);
            return false;
        }
    }
    return true;
}

} // namespace

bool InsertModels(sqlite3* db, const std::vector<ModelRecord>& records)
{
    QString message;
    if (InsertRecords(db, records, message))
        return true;
    NotifyUser(message);
    return false;
}

bool RebuildModelsTable(sqlite3* db, std::vector<ModelRecord> records, QString* error)
{
    if (!db)
        return Report(QStringLiteral("Cannot open database: ") + ErrorText(db), error);
    // IMMEDIATE: the user's settings read below cannot change before the new table replaces the old one.
    if (!Exec(db, "BEGIN IMMEDIATE"))
        return Report(QStringLiteral("BEGIN failed: ") + ErrorText(db), error);
    auto fail = [db, error](const QString& prefix) {
        const QString text = prefix + ErrorText(db);
        Exec(db, "ROLLBACK");
        return Report(text, error);
    };

    auto local = ReadAllLocalData(db);
    if (!local) {
        // An old table of another shape: the catalogue still replaces it, with its own values. Said once, not
        // once per model.
        NotifyUser(QStringLiteral("(GetLocalDataForModel) Prepare failed: ") + ErrorText(db));
        local.emplace();
    }
    for (ModelRecord& record : records) {
        const auto it = local->find(record.model);
        if (it == local->end()) {
            record.included = 1;
            continue;
        }
        const ModelRecord& old = it->second.values;
        record.included = it->second.included;
        record.tokens = old.tokens;
        record.temperature = old.temperature;
        record.top_p = old.top_p;
        record.frequency_penalty = old.frequency_penalty;
        record.comment = old.comment;
        record.level_reasoning = old.level_reasoning;
    }

    if (!Exec(db, "DROP TABLE IF EXISTS models"))
        return fail(QStringLiteral("DROP TABLE failed: "));
    if (!Exec(db, ModelsTableSql(false).c_str()))
        return fail(QStringLiteral("CREATE TABLE failed: "));
    QString message;
    if (!InsertRecords(db, records, message)) {
        Exec(db, "ROLLBACK");
        return Report(message, error);
    }
    if (!Exec(db, "COMMIT"))
        return fail(QStringLiteral("COMMIT failed: "));
    return true;
}

std::string DownloadModelCatalogue(const CatalogueDownloadOptions& options, QString* error)
{
    HttpRequestSpec request;
    request.method = "GET";
    request.url = (options.baseUrl.empty() ? ServiceBaseUrl() : options.baseUrl) + kModelCataloguePath;
    request.bodyLimitBytes = DownloadLimitBytes(DownloadKind::Catalogue);
    HttpTransferOptions transfer;
    transfer.userAgent = kModelCatalogueUserAgent;
    transfer.connectTimeoutMs = options.connectTimeoutMs;
    transfer.stallTimeoutMs = options.stallTimeoutMs;
    transfer.abort = options.abort;
    HttpResponse response = PerformHttpRequest(request, transfer);
    QString reason;
    if (response.result.tooLarge) {
        if (error)
            *error = DownloadTooLargeMessage(DownloadKind::Catalogue);
        return {};
    }
    if (!response.result.error.empty())
        reason = QString::fromStdString(response.result.error);
    else if (response.result.status != 200)
        reason = QStringLiteral("сервер ответил кодом %1").arg(response.result.status);
    else if (response.result.body.empty())
        reason = QStringLiteral("сервер прислал пустой ответ");
    if (!reason.isEmpty()) {
        if (error)
            *error = QStringLiteral("Не удалось загрузить каталог моделей: ") + reason;
        return {};
    }
    return std::move(response.result.body);
}

bool IsCatalogueNewer(const SettingsTree* settings, std::int64_t exportedAt)
{
    if (!settings)
        return true;
    const std::int64_t stored = settings->Int(pos::kCatalogueExportedAt, 0);
    return stored == 0 || stored < exportedAt;
}

bool UpdateModelCatalogue(const CatalogueUpdateTarget& target, const ModelCatalogue& catalogue, QString* error)
{
    if (error)
        error->clear();
    if (!IsCatalogueNewer(target.settings, catalogue.exported_at))
        return false;
    SqliteHandle db = OpenMainDatabase(target.databasePath, error);
    if (!db)
        return false;
    if (!RebuildModelsTable(db.get(), catalogue.records, error))
        return false;
    db.reset();
    // Only a committed table moves the stored time on: a failed rebuild is tried again by the next check.
    if (target.settings)
        target.settings->SetInt(pos::kCatalogueExportedAt, catalogue.exported_at);
    if (target.names && target.sharedDb)
        LoadModelNames(*target.names, *target.sharedDb);
    return true;
}

bool UpdateModelCatalogue(const CatalogueUpdateTarget& target)
{
    const std::string text = DownloadModelCatalogue(target.download);
    if (text.empty())
        return false;
    const std::optional<ModelCatalogue> catalogue = ParseModelCatalogue(text);
    if (!catalogue)
        return false;
    return UpdateModelCatalogue(target, *catalogue);
}

CatalogueCheckResult CheckModelCatalogue(const CatalogueUpdateTarget& target, std::atomic<bool>* updating)
{
    CatalogueCheckResult result;
    auto finish = [&](CatalogueCheckOutcome outcome) {
        if (updating)
            updating->store(false);
        result.outcome = outcome;
        return result;
    };

    const std::string text = DownloadModelCatalogue(target.download, &result.error);
    if (text.empty())
        return finish(CatalogueCheckOutcome::Failed);
    const std::optional<ModelCatalogue> catalogue = TryParseModelCatalogue(text, result.error);
    if (!catalogue) {
        NotifyUser(result.error);
        return finish(CatalogueCheckOutcome::Failed);
    }
    if (!IsCatalogueNewer(target.settings, catalogue->exported_at))
        return finish(CatalogueCheckOutcome::Current);

    if (updating)
        updating->store(true);
    if (!UpdateModelCatalogue(target, *catalogue, &result.error))
        return finish(CatalogueCheckOutcome::Failed);
    return finish(CatalogueCheckOutcome::Updated);
}
