// Parsing of models.json: member types, defaults, derived limits and failures.
#include "service/model_catalogue.h"

#include "support/captured_notifier.h"
#include "support/catalogue_fixtures.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

using nlohmann::json;

namespace {

// Wraps the one record in a catalogue exported at 1. The parse message is copied out only when the
// caller passes somewhere to put it.
std::optional<ModelCatalogue> ParseOne(const json& record, QString* error = nullptr)
{
    QString message;
    auto catalogue = TryParseModelCatalogue(CatalogueJson(1, {record}), message);
    if (error)
        *error = message;
    return catalogue;
}

// A failed parse fails the test with its message but still returns a default ModelRow. Callers'
// expectations then fail on the values instead of reading past an empty optional.
ModelRow ParseRecord(const json& record)
{
    QString error;
    auto catalogue = ParseOne(record, &error);
    EXPECT_TRUE(catalogue) << error.toStdString();
    if (!catalogue || catalogue->records.size() != 1)
        return {};
    return catalogue->records.front();
}

TEST(ModelCatalogueParse, ReadsEveryMemberInCatalogueOrder)
{
    const auto samples = SampleCatalogueRecords();
    QString error;
    const auto catalogue = TryParseModelCatalogue(CatalogueJson(1741338000, samples), error);
    ASSERT_TRUE(catalogue) << error.toStdString();
    EXPECT_EQ(catalogue->exported_at, 1741338000);
    EXPECT_EQ(catalogue->count, samples.size());
    ASSERT_EQ(catalogue->records.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(catalogue->records[i].model, samples[i]["model"].get<std::string>());

    // The second sample record is checked member by member. In this sample its last_modified is
    // its created time plus one day, 86400 seconds.
    const ModelRow& r = catalogue->records[1];
    EXPECT_EQ(r.id, 102);
    EXPECT_EQ(r.model, "anthropic/claude-3.5-sonnet");
    EXPECT_EQ(r.last_modified, 1718884800 + 86400);
    EXPECT_EQ(r.included, 1);
    EXPECT_EQ(r.name, "Claude 3.5 Sonnet");
    EXPECT_EQ(r.prename, "Anthropic");
    EXPECT_EQ(r.provider_short, "anthropic");
    EXPECT_EQ(r.provider, "anthropic");
    EXPECT_EQ(r.created, 1718884800);
    EXPECT_EQ(r.description_ru, "Модель claude-3.5-sonnet");
    EXPECT_EQ(r.context, 200000);
    EXPECT_EQ(r.max_output, 8192);
    EXPECT_DOUBLE_EQ(r.input_price, 0.0003);
    EXPECT_DOUBLE_EQ(r.output_price, 0.0015);
    EXPECT_DOUBLE_EQ(r.search_price, 0);
    EXPECT_EQ(r.input_modalities, "text,image");
    EXPECT_EQ(r.output_modalities, "text");
    EXPECT_EQ(r.series, "Claude");
    EXPECT_EQ(r.category, "programming,science,roleplay");
    EXPECT_EQ(r.supported_parameters, "max_tokens,temperature,top_p");
    EXPECT_EQ(r.tokens, 8192);
    EXPECT_DOUBLE_EQ(r.temperature, 0.5);
    EXPECT_DOUBLE_EQ(r.top_p, 0.95);
    EXPECT_DOUBLE_EQ(r.frequency_penalty, 0);
    EXPECT_EQ(r.model_author, "anthropic");
    EXPECT_EQ(r.comment, "");
    EXPECT_EQ(r.level_reasoning, 3);
    // Never filled from the catalogue.
    EXPECT_EQ(r.cache_read_price, 0);
    EXPECT_EQ(r.cache_write_price, 0);
    EXPECT_EQ(r.input_audio_price, 0);
    EXPECT_EQ(r.input_audio_cache_price, 0);
}

// tokensPresent tells an absent member from one set to JSON null. The two cases expect the same
// result but reach it by different paths in the record.
struct LimitCase {
    json context;
    json maxOutput;
    json tokens; // discarded when absent
    bool tokensPresent;
    std::int64_t wantMaxOutput;
    std::int64_t wantTokens;
};

TEST(ModelCatalogueParse, DerivesOutputLimitAndTokens)
{
    // The cases cap max_output at three quarters of a positive context: 64000 gives 48000, and
    // 4096 under 128000 stays. A context of 0 or null leaves max_output alone. Without tokens,
    // tokens is max_output capped at 16348, or 1024 when max_output is 0. A given tokens up to
    // 17000 is kept, and anything above becomes 16348.
    const LimitCase cases[] = {
        {64000, 64000, nullptr, false, 48000, 16348},
        {0, 8192, nullptr, false, 8192, 8192},
        {200000, 0, nullptr, false, 0, 1024},
        {200000, nullptr, nullptr, false, 0, 1024}, // null max_output reads as 0
        {nullptr, 4096, nullptr, false, 4096, 4096},
        {1000003, 1000003, nullptr, false, 750000, 16348}, // integer division first
        {128000, 16384, 17000, true, 16384, 17000},
        {128000, 16384, 17001, true, 16384, 16348},
        {128000, 16384, 32000, true, 16384, 16348},
        {128000, 16384, nullptr, true, 16384, 16384}, // null tokens take the default
        {128000, 16384, 500, true, 16384, 500},
        {128000.9, 4096.7, 999.99, true, 4096, 999}, // numbers given as floats are truncated
    };
    for (const LimitCase& c : cases) {
        json record = CatalogueRecord(1, "a/b");
        record["context"] = c.context;
        record["max_output"] = c.maxOutput;
        if (c.tokensPresent)
            record["tokens"] = c.tokens;
        const ModelRow r = ParseRecord(record);
        EXPECT_EQ(r.max_output, c.wantMaxOutput) << record.dump();
        EXPECT_EQ(r.tokens, c.wantTokens) << record.dump();
    }
}

// Sampling values arrive as text. For temperature, absence, null and any text reading as zero all
// become 0.5. For top_p, zero becomes 0.95. frequency_penalty keeps 0 and negatives. Leading
// spaces and trailing words are allowed, so "  1.25 …" reads as 1.25.
TEST(ModelCatalogueParse, SamplingDefaultsReplaceZero)
{
    struct Case {
        const char* key;
        json value; // null: the member is left out
        bool present;
        double want;
    };
    const Case cases[] = {
        {"temperature", nullptr, false, 0.5},
        {"temperature", nullptr, true, 0.5},
        {"temperature", "0", true, 0.5},
        {"temperature", "0.000", true, 0.5},
        {"temperature", "0.7", true, 0.7},
        {"temperature", "  1.25 градуса", true, 1.25},
        {"top_p", "0", true, 0.95},
        {"top_p", nullptr, false, 0.95},
        {"top_p", "0.8", true, 0.8},
        {"frequency_penalty", "0", true, 0},
        {"frequency_penalty", nullptr, false, 0},
        {"frequency_penalty", "-0.5", true, -0.5},
    };
    for (const Case& c : cases) {
        json record = CatalogueRecord(1, "a/b");
        if (c.present)
            record[c.key] = c.value;
        const ModelRow r = ParseRecord(record);
        // Picks the parsed member that matches the case's key.
        const double got = std::string(c.key) == "temperature" ? r.temperature
                           : std::string(c.key) == "top_p"     ? r.top_p
                                                               : r.frequency_penalty;
        // value() with a null default prints null when the member was left out.
        EXPECT_DOUBLE_EQ(got, c.want) << c.key << " = " << record.value(c.key, json()).dump();
    }
}

// A null provider and missing display texts read as empty strings. An unknown extra member, here
// an array, is ignored rather than failing the parse.
TEST(ModelCatalogueParse, NullProviderAndAbsentTextsReadAsEmpty)
{
    json record = CatalogueRecord(5, "x/y");
    record["provider"] = nullptr;
    for (const char* key : {"name", "prename", "series", "category", "model_author", "description_ru"})
        record.erase(key);
    record["extra_member"] = json::array({1, 2});
    const ModelRow r = ParseRecord(record);
    EXPECT_EQ(r.provider, "");
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.series, "");
    EXPECT_EQ(r.description_ru, "");
}

// Names and descriptions past what a window shows are cut with "…" at a character's start; the model's code, an
// identifier, never; a name right at the limit stays whole.
TEST(ModelCatalogueParse, ShownTextsPastTheirLimitAreCutAtACharacter)
{
    // The two-byte letter sits first and the rest is ASCII, so cutting at exactly
    // kCatalogueNameBytes bytes lands on a character's start.
    const std::string huge = "Я" + std::string(1100000, 'x');
    // (limit − 2) ASCII bytes plus a two-byte letter make exactly the limit, so nothing is cut.
    const std::string atLimit = std::string(kCatalogueNameBytes - 2, 'n') + "Ж"; // a two-byte letter last
    json record = CatalogueRecord(5, "x/" + std::string(5000, 'c'));
    record["name"] = huge;
    record["prename"] = atLimit;
    // "ab" plus (limit − 3) bytes is limit − 1 bytes, so the letter's second byte would fall past
    // the cut. The whole letter is dropped before "…" is added.
    record["provider_short"] = "ab" + std::string(kCatalogueNameBytes - 3, 'p') + "Ж"; // the letter across the cut
    record["description_ru"] = std::string(kCatalogueDescriptionBytes + 10, 'd');
    const ModelRow r = ParseRecord(record);
    EXPECT_EQ(r.name, huge.substr(0, kCatalogueNameBytes) + "\u2026");
    EXPECT_EQ(r.prename, atLimit);
    EXPECT_EQ(r.provider_short, "ab" + std::string(kCatalogueNameBytes - 3, 'p') + "\u2026");
    EXPECT_EQ(r.description_ru, std::string(kCatalogueDescriptionBytes, 'd') + "\u2026");
    // The model code, 5002 bytes long, is kept in full.
    EXPECT_EQ(r.model, "x/" + std::string(5000, 'c'));
}

// A root with no records, with records that are not an array, or with an empty array parses to no
// records and keeps exported_at. For "{}", both exported_at and count are 0.
TEST(ModelCatalogueParse, RootWithoutRecordsGivesNoRecords)
{
    QString error;
    for (const char* text : {R"({"exported_at": 5})", R"({"exported_at": 5, "records": {"a": 1}})",
                             R"({"exported_at": 5, "records": []})"}) {
        const auto catalogue = TryParseModelCatalogue(text, error);
        ASSERT_TRUE(catalogue) << text;
        EXPECT_EQ(catalogue->exported_at, 5);
        EXPECT_TRUE(catalogue->records.empty());
    }
    const auto empty = TryParseModelCatalogue("{}", error);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->exported_at, 0);
    EXPECT_EQ(empty->count, 0u);
}

// Each error begins with the catalogue prefix, followed by "поле <member> — " when the member is
// known. Here "unknown" means that part is absent. The cases show that prices must be finite
// numbers written as text. id, context and tokens must be JSON numbers. Text members must not be
// null.
TEST(ModelCatalogueParse, FailuresNameTheMember)
{
    struct Case {
        std::string label;
        std::string text;
        std::string member;
    };
    auto with = [](const char* key, json value) {
        json record = CatalogueRecord(1, "a/b");
        record[key] = std::move(value);
        return CatalogueJson(1, {record});
    };
    auto without = [](const char* key) {
        json record = CatalogueRecord(1, "a/b");
        record.erase(key);
        return CatalogueJson(1, {record});
    };
    const Case cases[] = {
        {"missing input price", without("input_price_ru"), "input_price_ru"},
        {"missing search price", without("search_price_ru"), "search_price_ru"},
        {"null name", with("name", nullptr), "name"},
        {"null id", with("id", nullptr), "id"},
        {"null created", with("created", nullptr), "created"},
        {"null model_author", with("model_author", nullptr), "model_author"},
        {"price as a JSON number", with("output_price_ru", 0.001), "output_price_ru"},
        {"price that is no number", with("input_price_ru", "бесплатно"), "input_price_ru"},
        {"price out of range", with("input_price_ru", "1e999"), "input_price_ru"},
        {"price nan", with("input_price_ru", "nan"), "input_price_ru"},
        {"price inf", with("output_price_ru", "inf"), "output_price_ru"},
        {"price -inf", with("search_price_ru", "-inf"), "search_price_ru"},
        {"price NAN(0x1)", with("input_price_ru", " NAN(0x1)"), "input_price_ru"},
        {"top_p infinity", with("top_p", "Infinity"), "top_p"},
        {"NUL byte and garbage after the catalogue",
         CatalogueJson(1, {CatalogueRecord(1, "a/b")}) + std::string(1, '\0') + "garbage", "unknown"},
        {"temperature as a JSON number", with("temperature", 0.7), "temperature"},
        {"id as text", with("id", "101"), "id"},
        {"context as text", with("context", "8192"), "context"},
        {"tokens as bool", with("tokens", true), "tokens"},
        {"name as number", with("name", 5), "name"},
        {"id beyond 64 bits", with("id", 1e300), "id"},
        {"HTML error page", "<html><body>502 Bad Gateway</body></html>", "unknown"},
        {"empty body", "", "unknown"},
        {"root is an array", "[1, 2]", "unknown"},
        {"exported_at as text", R"({"exported_at": "1741338000", "records": []})", "unknown"},
        {"record not an object", R"({"exported_at": 1, "records": [5]})", "records"},
    };
    // The notifier records every message shown while it lives, which lets the final check prove
    // TryParseModelCatalogue shows none.
    CapturedNotifier notifier;
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(TryParseModelCatalogue(c.text, error)) << c.label;
        const std::string prefix = "Ошибка в каталоге моделей: "
                                   + (c.member == std::string("unknown") ? std::string() : "поле " + c.member + " — ");
        // The prefix is compared in UTF-8 bytes, so the Russian text must match byte for byte.
        EXPECT_EQ(error.toStdString().substr(0, prefix.size()), prefix) << c.label << ": " << error.toStdString();
        // Something must follow the prefix: the reason itself.
        EXPECT_GT(error.toStdString().size(), prefix.size()) << c.label << ": the reason is missing";
    }
    // The silent form shows nothing.
    EXPECT_TRUE(notifier.messages().isEmpty());
}

// ParseModelCatalogue shows one message on failure and none on success.
TEST(ModelCatalogueParse, ShownFormReportsOnce)
{
    CapturedNotifier notifier;
    json record = CatalogueRecord(1, "a/b");
    record["name"] = nullptr;
    EXPECT_FALSE(ParseModelCatalogue(CatalogueJson(1, {record})));
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_TRUE(notifier.messages().front().startsWith(QStringLiteral("Ошибка в каталоге моделей: поле name — ")));

    notifier.clear();
    EXPECT_TRUE(ParseModelCatalogue(CatalogueJson(1, SampleCatalogueRecords())));
    EXPECT_TRUE(notifier.messages().isEmpty());
}

// Leading spaces and tabs are skipped, and reading stops at the first character that cannot
// continue the number. A comma is such a character, so "3,75" is 3. Empty text, text with no
// digits and values beyond double's range fail, with a reason given when asked for.
TEST(ModelCatalogueParse, TextNumbers)
{
    EXPECT_EQ(ParseTextNumber("0.000250"), 0.00025);
    EXPECT_EQ(ParseTextNumber(" \t 12.5abc"), 12.5);
    EXPECT_EQ(ParseTextNumber("3,75"), 3.0); // a comma ends the number
    EXPECT_EQ(ParseTextNumber("-1e-3"), -0.001);
    EXPECT_EQ(ParseTextNumber("7"), 7.0);
    QString reason;
    EXPECT_FALSE(ParseTextNumber("", &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(ParseTextNumber("abc"));
    EXPECT_FALSE(ParseTextNumber(".x"));
    EXPECT_FALSE(ParseTextNumber("1e400"));
}

// The process locale must not change how prices read: under ru_RU the C library's decimal point is a comma.
TEST(ModelCatalogueParse, PricesReadTheSameUnderRussianLocale)
{
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // before the locale changes.
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr)
        GTEST_SKIP() << "ru_RU.UTF-8 is not installed";
    // Confirms the C library really uses a comma here; otherwise the test would prove nothing.
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");

    EXPECT_EQ(ParseTextNumber("0.000250"), 0.00025);
    EXPECT_EQ(ParseTextNumber("3,75"), 3.0);
    QString error;
    const auto catalogue = TryParseModelCatalogue(CatalogueJson(1, SampleCatalogueRecords()), error);
    // The locale is restored before any ASSERT can leave the test, so later tests never run under
    // ru_RU.
    std::setlocale(LC_ALL, saved.c_str());

    ASSERT_TRUE(catalogue) << error.toStdString();
    EXPECT_DOUBLE_EQ(catalogue->records[0].input_price, 0.00025);
    EXPECT_DOUBLE_EQ(catalogue->records[0].output_price, 0.001);
    EXPECT_DOUBLE_EQ(catalogue->records[3].input_price, 0.000055);
}

// A thousand generated records all parse. The test expects the last record's id to be 1999.
TEST(ModelCatalogueParse, GeneratedCatalogueParsesWhole)
{
    QString error;
    const auto catalogue = TryParseModelCatalogue(CatalogueJson(7, GeneratedCatalogueRecords(1000)), error);
    ASSERT_TRUE(catalogue) << error.toStdString();
    ASSERT_EQ(catalogue->records.size(), 1000u);
    EXPECT_EQ(catalogue->records.back().id, 1999);
}

} // namespace
