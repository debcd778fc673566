/*
 * Builds catalogue model records as JSON for tests: a single default record, a fixed set of eight
 * hand-written models, or any number of generated ones. Every builder starts from CatalogueRecord
 * and overrides fields on it. CatalogueJson wraps records in an export document with a count, and
 * FillModelsTable creates the models table from ModelsTableSql, then inserts every record inside
 * one transaction, binding values in the exact column order of its INSERT list.
 */
#include "catalogue_fixtures.h"

#include "core/models_table.h"

#include <QString>

#include <sqlite3.h>

using nlohmann::json;

// The provider is the text before the first slash and the name the text after it: "openai/gpt-4o"
// gives "openai" and "gpt-4o", while a model with no slash uses the whole string for both. Prices
// stay text, as in the catalogue.
json CatalogueRecord(std::int64_t id, const std::string& model)
{
    const auto slash = model.find('/');
    const std::string provider = slash == std::string::npos ? model : model.substr(0, slash);
    const std::string name = slash == std::string::npos ? model : model.substr(slash + 1);
    return json{
        {"id", id},
        {"model", model},
        {"last_modified", 1741338000},
        {"name", name},
        {"prename", provider},
        {"provider_short", provider},
        {"provider", provider},
        {"created", 1735689600},
        {"description_ru", "Модель " + name},
        {"context", 128000},
        {"max_output", 16384},
        {"input_price_ru", "0.000250"},
        {"output_price_ru", "0.001000"},
        {"search_price_ru", "0"},
        {"input_modalities", "text"},
        {"output_modalities", "text"},
        {"series", "Other"},
        {"category", ""},
        {"supported_parameters", "max_tokens,temperature,top_p"},
        {"model_author", provider},
    };
}

std::vector<json> SampleCatalogueRecords()
{
    std::vector<json> records;
    // Overrides the display fields on a default record; last_modified is always one day (86400 s)
    // after created.
    auto add
        = [&records](std::int64_t id, const std::string& model, const std::string& prename, const std::string& name,
                     const std::string& series, const std::string& in, const std::string& out,
                     const std::string& category, std::int64_t created, std::int64_t context, std::int64_t maxOutput,
                     const std::string& inPrice, const std::string& outPrice) {
              json r = CatalogueRecord(id, model);
              r["prename"] = prename;
              r["name"] = name;
              r["series"] = series;
              r["input_modalities"] = in;
              r["output_modalities"] = out;
              r["category"] = category;
              r["created"] = created;
              r["last_modified"] = created + 86400;
              r["context"] = context;
              r["max_output"] = maxOutput;
              r["input_price_ru"] = inPrice;
              r["output_price_ru"] = outPrice;
              records.push_back(std::move(r));
          };
    // 2024-05-13, 2024-06-20, 2025-02-05, 2025-01-20, 2024-11-20, 2025-03-07, 2023-06-01, 2024-09-01 (UTC noon)
    add(101, "openai/gpt-4o", "OpenAI", "GPT-4o", "GPT", "text,image,file", "text", "technology,programming",
        1715601600, 128000, 16384, "0.000250", "0.001000");
    add(102, "anthropic/claude-3.5-sonnet", "Anthropic", "Claude 3.5 Sonnet", "Claude", "text,image", "text",
        "programming,science,roleplay", 1718884800, 200000, 8192, "0.000300", "0.001500");
    add(103, "google/gemini-2.0-flash", "Google", "Gemini 2.0 Flash", "Gemini", "text,image,file,audio,video", "text",
        "translation,trivia", 1738756800, 1048576, 8192, "0.000010", "0.000040");
    add(104, "deepseek/deepseek-r1", "DeepSeek", "R1", "DeepSeek", "text", "text", "science,academia", 1737374400,
        64000, 64000, "0.000055", "0.000219");
    add(105, "openai/gpt-4o-audio", "OpenAI", "GPT-4o Audio", "GPT", "text,audio", "text,audio", "", 1732104000, 128000,
        16384, "0.000250", "0.001000");
    add(106, "google/gemini-image", "Google", "Gemini Image", "Gemini", "text,image", "text,image", "marketing",
        1741348800, 32768, 8192, "0.000030", "0.000250");
    // Covers the edge cases at once: an empty prename, zero prices and a max_output of 0.
    add(107, "acme/tiny-free", "", "Tiny Free", "Acme", "text", "text", "health,legal,finance", 1685620800, 4096, 0,
        "0", "0");
    add(108, "mistralai/mistral-large", "Mistral", "Mistral Large", "Mistral", "text", "text", "legal", 1725192000,
        128000, 0, "0.000200", "0.000600");
    return records;
}

// The fields cycle through independent periods: provider every 37 records, series every 10, inputs
// every 5, categories every 8, and outputs step once per 5 records, which mixes the combinations.
std::vector<json> GeneratedCatalogueRecords(int count)
{
    static const char* const series[]
        = {"GPT", "Claude", "Gemini", "Grok", "Qwen", "DeepSeek", "Mistral", "Llama3", "Other", "Unlisted"};
    static const char* const inputs[] = {"text", "text,image", "text,image,file", "text,audio", "text,image,video"};
    static const char* const outputs[] = {"text", "text", "text", "text,image", "text,audio"};
    static const char* const categories[]
        = {"programming", "science,technology", "",        "roleplay,trivia", "legal,finance",
           "translation", "marketing,health",   "academia"};
    std::vector<json> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string provider = "provider" + std::to_string(i % 37);
        json r = CatalogueRecord(1000 + i, provider + "/model-" + std::to_string(i));
        r["name"] = "Model " + std::to_string(i) + " Instruct";
        r["prename"] = "Provider " + std::to_string(i % 37);
        r["series"] = series[i % 10];
        r["input_modalities"] = inputs[i % 5];
        r["output_modalities"] = outputs[(i / 5) % 5];
        r["category"] = categories[i % 8];
        // The multiplication and the modulo run left to right, so created wraps after 800 days;
        // record 801 gets the base plus one day.
        r["created"] = 1672531200 + static_cast<std::int64_t>(i) * 86400 % (800LL * 86400);
        // Decreases by one per record, so every record has a distinct last_modified.
        r["last_modified"] = 1741338000 - i;
        // Ranges from 4096 up to 4096 × 64 = 262144.
        r["context"] = 4096 * (1 + i % 64);
        // Every third record has max_output equal to its context; the others use 8192.
        r["max_output"] = i % 3 == 0 ? 4096 * (1 + i % 64) : 8192;
        r["description_ru"] = "Сгенерированная модель номер " + std::to_string(i)
                              + " для проверки каталога: длинное описание с возможностями и ограничениями модели.";
        // For i = 1, 7919 % 2000 = 1919, so price = 1929; the input price is 100 + 129 = 229,
        // giving "0.000229", and the output price is 1000 + 1929, giving "0.002929". The added
        // parts keep three and four digits respectively.
        const int price = 10 + (i * 7919) % 2000;
        r["input_price_ru"] = "0.000" + std::to_string(100 + price % 900);
        r["output_price_ru"] = "0.00" + std::to_string(1000 + price % 9000);
        records.push_back(std::move(r));
    }
    return records;
}

std::string CatalogueJson(std::int64_t exportedAt, const std::vector<json>& records)
{
    // The count is taken from the vector, so it always matches the number of records written.
    json root = {{"exported_at", exportedAt}, {"count", records.size()}, {"records", records}};
    return root.dump();
}

bool FillModelsTable(sqlite3* db, const std::vector<json>& records)
{
    // Returns false before anything is inserted if the table cannot be created or the statement
    // cannot be prepared.
    if (sqlite3_exec(db, ModelsTableSql(true).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* stmt = nullptr;
    const char* sql
        = "INSERT INTO models (id, model, last_modified, included, name, prename, provider_short, provider, created, "
          "description_ru, context, max_output, input_price, output_price, search_price, input_modalities, "
          "output_modalities, series, category, supported_parameters, tokens, temperature, top_p, frequency_penalty, "
          "model_author, comment, level_reasoning) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
          "?, ?, ?, ?, ?, ?, ?)";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    // All rows go in one transaction; if BEGIN itself fails, no row is tried and the transaction
    // is rolled back at the end.
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const json& r : records) {
        // Stops at the first failed insert; the remaining records are skipped and everything is
        // rolled back.
        if (!ok)
            break;
        // Reset before rebinding; every position is bound again for each row, so no value carries
        // over from the record before.
        sqlite3_reset(stmt);
        int i = 0;
        // Positions are 1-based, which is why i is incremented before binding. A missing or null
        // key binds NULL, and a value that is not a string makes get_ref throw a JSON type error.
        auto text = [&](const char* key) {
            ++i;
            const auto it = r.find(key);
            if (it == r.end() || it->is_null())
                sqlite3_bind_null(stmt, i);
            else
                sqlite3_bind_text(stmt, i, it->get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
        };
        // A missing key binds the fallback; for example, records never carry included, so it is
        // always 1, and tokens becomes 1024.
        auto integer
            = [&](const char* key, std::int64_t fallback) { sqlite3_bind_int64(stmt, ++i, r.value(key, fallback)); };
        // Prices are text numbers in the catalogue; QString reads them with '.' whatever the locale.
        auto price = [&](const char* key) {
            const std::string value = r.value(key, std::string("0"));
            // Text that does not parse as a number becomes 0.
            sqlite3_bind_double(stmt, ++i, QString::fromStdString(value).toDouble());
        };
        integer("id", 0);
        text("model");
        integer("last_modified", 0);
        integer("included", 1);
        text("name");
        text("prename");
        text("provider_short");
        text("provider");
        integer("created", 0);
        text("description_ru");
        integer("context", 0);
        integer("max_output", 0);
        price("input_price_ru");
        price("output_price_ru");
        price("search_price_ru");
        text("input_modalities");
        text("output_modalities");
        text("series");
        text("category");
        text("supported_parameters");
        integer("tokens", 1024);
        // Fixed values for temperature, top_p and frequency_penalty, in the order those columns
        // appear in the INSERT list.
        sqlite3_bind_double(stmt, ++i, 0.5);
        sqlite3_bind_double(stmt, ++i, 0.95);
        sqlite3_bind_double(stmt, ++i, 0);
        text("model_author");
        // comment is always empty, and level_reasoning below is always 3.
        sqlite3_bind_text(stmt, ++i, "", 0, SQLITE_STATIC);
        sqlite3_bind_int(stmt, ++i, 3);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    // Returns true only when every row was inserted and COMMIT succeeded; after a failed row, the
    // ROLLBACK result does not change the false return.
    return sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}
