/*
 * Downloads the service's model catalogue, reads it into ModelRow records and rebuilds the models
 * table when the catalogue is wanted. The Read helpers throw ParseFailure naming the member;
 * TryParseModelCatalogue catches that and every JSON exception into one message, so a parse gives
 * either a whole catalogue or nullopt. CheckModelCatalogue and UpdateModelCatalogue run download,
 * parse, the wanted test (a newer export time or an empty table), the rebuild and then the store
 * of the export time, in that order.
 */
#include "service/model_catalogue.h"

#include "core/model_names.h"
#include "core/notifier.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "service/http_client.h"
#include "service/json_text.h"
#include "service/service_session.h"

#include <nlohmann/json.hpp>

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

using json = nlohmann::json;

namespace {

// The "C" numeric locale, made once: strtod_l with it reads '.' as the point in every process locale.
locale_t CNumericLocale()
{
    // The function-local static is made once, on first use, and is then shared by every thread and
    // never freed.
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A failed read of one member; the member name goes into the message.
struct ParseFailure {
    std::string member;
    QString reason;
};

// Throwing lets the nested readers leave at once; TryParseModelCatalogue is the one place that
// catches it.
[[noreturn]] void Fail(const std::string& member, const QString& reason) { throw ParseFailure{member, reason}; }

// "unknown" stands for the catalogue's root, which the user knows by no name.
QString CatalogueError(const std::string& member, const QString& reason)
{
    QString out = QStringLiteral("Ошибка в каталоге моделей: ");
    // The root's members are reported as "unknown", so their message carries no member name.
    if (member != "unknown")
        out += QStringLiteral("поле ") + QString::fromStdString(member) + QStringLiteral(" — ");
    return out + reason;
}

const QString kWrongType = QStringLiteral("неверный тип значения");
const QString kNullValue = QStringLiteral("значение null");

std::int64_t IntegerValue(const json& value, const std::string& member)
{
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // The library keeps non-negative integers as unsigned; one above INT64_MAX fails instead of
    // wrapping.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX))
            Fail(member, QStringLiteral("число вне диапазона"));
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_float()) {
        // A float is cut toward zero: 3.9 gives 3 and -2.5 gives -2. The test is written negated
        // so that a NaN, which compares false both ways, fails as well.
        const double d = std::trunc(value.get<double>());
        // -2^63 is exact as a double; 2^63 is the first value that no longer fits.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            Fail(member, QStringLiteral("число вне диапазона"));
        return static_cast<std::int64_t>(d);
    }
    // Strings, booleans, arrays and objects all end here as the wrong type.
    Fail(member, kWrongType);
}

enum class NullIs {
    Failure,
    Default
};

// An integer member: absent gives `absent`; null fails or gives `absent`.
std::int64_t ReadInteger(const json& record, const char* key, NullIs null, std::int64_t absent = 0)
{
    const auto it = record.find(key);
    if (it == record.end())
        return absent;
    // Absent and null are told apart: absent always gives the default, null only when the caller
    // allows it.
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
    // A number where text is expected fails; it is not turned into text.
    if (!it->is_string())
        Fail(key, kWrongType);
    return it->get<std::string>();
}

// A text the windows and pages show, cut with "…" past limit bytes at a character's start: no window shows more
// of a name, and a megabyte-long one would hold every list and page that lays it out.
std::string ReadShownText(const json& record, const char* key, NullIs null, std::size_t limit)
{
    std::string text = ReadString(record, key, null);
    if (text.size() <= limit)
        return text;
    std::size_t cut = limit;
    // Bytes of the form 10xxxxxx continue a character, so stepping back over them puts cut at a
    // character's start. Example: limit 1024 with a two-byte character at bytes 1023–1024 keeps
    // 1023 bytes, and the three-byte "…" makes 1026: a cut text can pass the limit by up to three
    // bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text += "\u2026";
    return text;
}

double TextNumberValue(const json& value, const char* key)
{
    if (!value.is_string())
        Fail(key, kWrongType);
    QString reason;
    // get_ref reads the held string in place, without copying it.
    const std::optional<double> number = ParseTextNumber(value.get_ref<const std::string&>(), &reason);
    if (!number)
        Fail(key, reason);
    return *number;
}

// A price: must be present and a text number.
double ReadRequiredTextNumber(const json& record, const char* key)
{
    const auto it = record.find(key);
    // Unlike the other members, a missing price is a failure, not a default.
    if (it == record.end())
        Fail(key, QStringLiteral("нет значения"));
    if (it->is_null())
        Fail(key, kNullValue);
    return TextNumberValue(*it, key);
}

std::optional<double> ReadOptionalTextNumber(const json& record, const char* key)
{
    const auto it = record.find(key);
    // Absent and null both mean "not given"; a present value that is not a text number still
    // fails.
    if (it == record.end() || it->is_null())
        return std::nullopt;
    return TextNumberValue(*it, key);
}

ModelRow ReadRecord(const json& object)
{
    ModelRow r;
    // The user's own settings start from fixed values here; RebuildModelsTable is what keeps the
    // old table's values for them.
    r.included = 1;
    r.id = ReadInteger(object, "id", NullIs::Failure);
    r.model = ReadString(object, "model", NullIs::Failure);
    r.last_modified = ReadInteger(object, "last_modified", NullIs::Failure);
    r.name = ReadShownText(object, "name", NullIs::Failure, kCatalogueNameBytes);
    r.prename = ReadShownText(object, "prename", NullIs::Failure, kCatalogueNameBytes);
    r.provider_short = ReadShownText(object, "provider_short", NullIs::Failure, kCatalogueNameBytes);
    // Only provider, context, max_output and tokens accept null; every other member read with
    // NullIs::Failure fails on it.
    r.provider = ReadShownText(object, "provider", NullIs::Default, kCatalogueNameBytes);
    r.created = ReadInteger(object, "created", NullIs::Failure);
    r.description_ru = ReadShownText(object, "description_ru", NullIs::Failure, kCatalogueDescriptionBytes);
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
    // After that step, a context of 128000 with an equal max_output gives 96000 (the division
    // comes first, so a context of 10 gives 6); with no tokens member, tokens starts at 96000 and
    // the cap below makes it kTokensCapped.
    const std::int64_t defaultTokens = r.max_output != 0 ? r.max_output : kDefaultTokens;
    r.tokens = ReadInteger(object, "tokens", NullIs::Default, defaultTokens);
    // The cap applies to a tokens value given by the catalogue as well as to the derived default.
    if (r.tokens > kTokensCap)
        r.tokens = kTokensCapped;

    const std::optional<double> temperature = ReadOptionalTextNumber(object, "temperature");
    r.temperature = temperature.value_or(kDefaultTemperature);
    // A zero from the catalogue counts as not given, so a stored temperature is never 0: "0" gives
    // kDefaultTemperature.
    if (r.temperature == 0)
        r.temperature = kDefaultTemperature;
    const std::optional<double> topP = ReadOptionalTextNumber(object, "top_p");
    r.top_p = topP.value_or(kDefaultTopP);
    if (r.top_p == 0)
        r.top_p = kDefaultTopP;
    // Unlike temperature and top_p, a zero frequency_penalty is kept as 0.
    r.frequency_penalty = ReadOptionalTextNumber(object, "frequency_penalty").value_or(0.0);

    r.model_author = ReadString(object, "model_author", NullIs::Failure);
    r.comment.clear();
    // Every parsed row gets an empty comment and a reasoning level of 3 until the rebuild carries
    // over the old values.
    r.level_reasoning = 3;
    return r;
}

} // namespace

std::optional<double> ParseTextNumber(std::string_view text, QString* reason)
{
    const std::string copy(text); // strtod needs a terminated text
    // errno is cleared first so that ERANGE below can only come from this call.
    errno = 0;
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, CNumericLocale());
    // No digits at all leave end at the start; text after a number is ignored, so "1.5abc" reads
    // as 1.5.
    if (end == copy.c_str()) {
        if (reason)
            *reason = QStringLiteral("не число: \"%1\"").arg(QuoteOutside(QString::fromUtf8(copy.c_str())));
        return std::nullopt;
    }
    // An overflowing value such as "1e400" sets ERANGE and is refused.
    if (errno == ERANGE) {
        if (reason)
            *reason = QStringLiteral("число вне диапазона: \"%1\"").arg(QuoteOutside(QString::fromUtf8(copy.c_str())));
        return std::nullopt;
    }
    if (!std::isfinite(value)) {
        // "nan" and "inf" read as numbers, but no price or parameter may be one (NaN would be stored as NULL).
        if (reason)
            *reason = QStringLiteral("не число: \"%1\"").arg(QuoteOutside(QString::fromUtf8(copy.c_str())));
        return std::nullopt;
    }
    return value;
}

std::optional<ModelCatalogue> TryParseModelCatalogue(std::string_view text, QString& error)
{
    try {
        // These two checks mirror ParseJsonQuietly, but each refusal gets its own message.
        if (HasNulByte(text))
            Fail("unknown", QStringLiteral("лишние байты после JSON (байт NUL)"));
        if (NestsDeeperThan(text, kMaxJsonNestingDepth))
            Fail("unknown", QStringLiteral("слишком глубокая вложенность"));
        // This form of parse throws, and trailing bytes after the document raise parse_error,
        // caught below.
        const json root = json::parse(text.begin(), text.end());
        if (!root.is_object())
            Fail("unknown", QStringLiteral("корень не является объектом"));
        ModelCatalogue catalogue;
        try {
            catalogue.exported_at = ReadInteger(root, "exported_at", NullIs::Failure);
            // Any failure on these two root members is thrown again as "unknown", so the message
            // names no member.
            catalogue.count = static_cast<std::uint64_t>(ReadInteger(root, "count", NullIs::Failure));
        } catch (const ParseFailure& failure) {
            Fail("unknown", failure.reason);
        }
        const auto records = root.find("records");
        // A missing records member, or one that is not an array, gives a catalogue with no records
        // rather than a failure.
        if (records != root.end() && records->is_array()) {
            catalogue.records.reserve(records->size());
            for (const json& element : *records) {
                // One bad record fails the whole catalogue: no partial list is ever returned.
                if (!element.is_object())
                    Fail("records", QStringLiteral("запись не является объектом"));
                catalogue.records.push_back(ReadRecord(element));
            }
        }
        return catalogue;
    } catch (const ParseFailure& failure) {
        error = CatalogueError(failure.member, failure.reason);
    } catch (const json::parse_error& e) {
        error = CatalogueError("unknown", QStringLiteral("текст не является JSON (") + JsonErrorText(e.what()) + u')');
    } catch (const std::exception& e) {
        // Errors from reading values (a wrong type in get, for instance) and other standard
        // exceptions land here; ParseFailure is caught first because it is not a std::exception.
        error = CatalogueError("unknown", JsonErrorText(e.what()));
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

std::string DownloadModelCatalogue(const CatalogueDownloadOptions& options, QString* error)
{
    HttpRequestSpec request;
    request.method = "GET";
    request.url = (options.baseUrl.empty() ? ServiceBaseUrl() : options.baseUrl) + kModelCataloguePath;
    request.bodyLimitBytes = DownloadLimitBytes(DownloadKind::Catalogue);
    HttpTransferOptions transfer;
    // Only the abort flag is passed on: the catalogue download has no per-caller stop flag.
    transfer.userAgent = kModelCatalogueUserAgent;
    transfer.connectTimeoutMs = options.connectTimeoutMs;
    transfer.stallTimeoutMs = options.stallTimeoutMs;
    transfer.abort = options.abort;
    transfer.slowWindowMs = options.slowWindowMs;
    transfer.minWindowBytes = options.minWindowBytes;
    HttpResponse response = PerformHttpRequest(request, transfer);
    QString reason;
    // Tested first, because a body over its limit also comes back with an error text and an empty
    // body.
    if (response.result.tooLarge) {
        if (error)
            *error = DownloadTooLargeMessage(DownloadKind::Catalogue);
        return {};
    }
    // The first reason that applies wins: a transport error, then any status but 200, then an
    // empty body. Callers take an empty return as failure.
    if (!response.result.error.empty())
        reason = QString::fromStdString(response.result.error);
    else if (response.result.status != 200)
        reason = QStringLiteral("сервер ответил кодом %1").arg(response.result.status);
    else if (response.result.body.empty())
        reason = QStringLiteral("сервер прислал пустой ответ");
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return {};
    }
    return std::move(response.result.body);
}

bool IsCatalogueNewer(const SettingsTree* settings, std::int64_t exportedAt)
{
    if (!settings)
        return true;
    const std::int64_t stored = settings->Int(pos::kCatalogueExportedAt, 0);
    // A stored time of 0 means none was stored; an equal time is not newer, so the same catalogue
    // is never stored twice.
    return stored == 0 || stored < exportedAt;
}

namespace {

// Whether the table holds no catalogue: a new database (one that took a damaged file's place among them), or a
// table never filled. The export time in params.dat then says nothing about the table.
bool NoModelsStored(const CatalogueUpdateTarget& target)
{
    // Without a shared database a connection of its own is opened; a database that fails to open
    // does not count as empty.
    if (target.sharedDb)
        return ModelCatalogueMissing(*target.sharedDb);
    Database db;
    return db.Open(target.databasePath) && ModelCatalogueMissing(db);
}

// Whether a catalogue exported at that time is to be stored.
bool CatalogueWanted(const CatalogueUpdateTarget& target, std::int64_t exportedAt)
{
    // The table is looked at only when the export time alone does not already call for the
    // catalogue.
    return IsCatalogueNewer(target.settings, exportedAt) || NoModelsStored(target);
}

} // namespace

bool UpdateModelCatalogue(const CatalogueUpdateTarget& target, const ModelCatalogue& catalogue, QString* error)
{
    // Cleared first, so a false return with an empty error means the catalogue was simply not
    // wanted.
    if (error)
        error->clear();
    if (!CatalogueWanted(target, catalogue.exported_at))
        return false;
    // The rebuild uses a connection of its own, not sharedDb.
    SqliteHandle db = OpenMainDatabase(target.databasePath, error);
    if (!db)
        return false;
    if (!RebuildModelsTable(db.get(), catalogue.records, error))
        return false;
    // The rebuild's connection is closed before the export time is stored and the names are
    // reloaded through the shared connection.
    db.reset();
    // Only a committed table moves the stored time on: a failed rebuild is tried again by the next check.
    if (target.settings)
        target.settings->SetInt(pos::kCatalogueExportedAt, catalogue.exported_at);
    // The name map is refilled only when both it and the shared connection are given.
    if (target.names && target.sharedDb)
        LoadModelNames(*target.names, *target.sharedDb);
    return true;
}

bool UpdateModelCatalogue(const CatalogueUpdateTarget& target)
{
    const std::string text = DownloadModelCatalogue(target.download);
    // A download failure is dropped without a message here; a parse failure is shown by
    // ParseModelCatalogue.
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
    // Every return goes through finish, so the updating flag is cleared on each way out, including
    // before any rebuild starts.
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
        // The parse failure is both shown to the user and kept in result.error for the catalogue
        // page.
        NotifyUser(result.error);
        return finish(CatalogueCheckOutcome::Failed);
    }
    if (!CatalogueWanted(target, catalogue->exported_at))
        return finish(CatalogueCheckOutcome::Current);

    // The flag is raised only now, so it covers the rebuild alone and not the download or the
    // parse.
    if (updating)
        updating->store(true);
    if (!UpdateModelCatalogue(target, *catalogue, &result.error))
        return finish(CatalogueCheckOutcome::Failed);
    return finish(CatalogueCheckOutcome::Updated);
}
