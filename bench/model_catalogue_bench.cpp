// Rebuild of the models table from a 1,000-model catalogue and the build of its catalogue page, each against a
// bare SQLite baseline measured in the same run: the same rows inserted with one prepared statement in one
// transaction, and the same rows selected with the page's columns. Goals: rebuild within 2x of the bare
// insert, page build within 5x of the bare select.
#include "core/db_connection.h"
#include "core/models_table.h"
#include "render/models_page.h"
#include "service/model_catalogue.h"

#include "bench/bench_ratio.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Every bench shares these 1,000 rows, so the rebuild, the page and both bare baselines all handle
// the same data.
constexpr int kModels = 1000;

// Each field comes from the index i, either directly or modulo a small count, so every run builds
// the same rows. For example, i = 13 gives series "DeepSeek", inputs "text,audio", outputs
// (13/5)%4 = 2 ("text,image") and provider 13 of 37.
std::vector<ModelRow> Catalogue()
{
    static const char* const series[] = {"GPT", "Claude", "Gemini", "Grok", "Qwen", "DeepSeek", "Mistral", "Other"};
    static const char* const inputs[] = {"text", "text,image", "text,image,file", "text,audio", "text,image,video"};
    static const char* const outputs[] = {"text", "text", "text,image", "text,audio"};
    static const char* const categories[] = {"programming", "science,technology", "", "roleplay,trivia", "legal"};
    std::vector<ModelRow> records;
    for (int i = 0; i < kModels; ++i) {
        ModelRow r;
        r.id = 1000 + i;
        r.model = "provider" + std::to_string(i % 37) + "/model-" + std::to_string(i);
        // This falls by one per row, so no two rows share a last_modified value.
        r.last_modified = 1741338000 - i;
        r.included = 1;
        r.name = "Model " + std::to_string(i) + " Instruct";
        r.prename = "Provider " + std::to_string(i % 37);
        r.provider_short = r.provider = "provider" + std::to_string(i % 37);
        // The multiplication and modulo group left to right, so this is (i*86400) % (800*86400).
        // Dates wrap every 800 days: rows 5 and 805 get the same created value, so sorting by
        // created has ties.
        r.created = 1672531200 + static_cast<std::int64_t>(i) * 86400 % (800LL * 86400);
        r.description_ru = "Сгенерированная модель номер " + std::to_string(i)
                           + " для проверки каталога: длинное описание с возможностями и ограничениями модели.";
        r.context = 4096 * (1 + i % 64);
        r.max_output = 8192;
        r.input_price = 0.0001 + (i % 900) * 1e-6;
        r.output_price = 0.001 + (i % 9000) * 1e-7;
        r.input_modalities = inputs[i % 5];
        // This index changes every 5 rows while the inputs index changes every row. Each block of
        // 20 rows therefore holds all 20 input/output pairs.
        r.output_modalities = outputs[(i / 5) % 4];
        r.series = series[i % 8];
        r.category = categories[i % 5];
        r.supported_parameters = "max_tokens,temperature,top_p";
        r.tokens = 8192;
        r.temperature = 0.5;
        r.top_p = 0.95;
        r.model_author = r.provider;
        records.push_back(std::move(r));
    }
    return records;
}

// The path is built from dir in the initialiser, so dir must stay declared before path. All four
// benches use this one database file, which is removed along with the temporary folder.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    std::vector<ModelRow> records = Catalogue();
    Fixture()
        : path(dir.filePath(QStringLiteral("quillora.db")))
    {
    }
};

// This function-local static is built on first use. The catalogue is generated before any timing
// loop starts and is never rebuilt.
Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// Errors are ignored here: a failed statement just leaves the timings without its work.
void Exec(sqlite3* db, const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

void BM_BareInsert(benchmark::State& state)
{
    Fixture& f = Shared();
    SqliteHandle db = OpenMainDatabase(f.path);
    for (auto _ : state) {
        // The same durability as the rebuild: one transaction around the whole replacement.
        Exec(db.get(), "BEGIN");
        Exec(db.get(), "DROP TABLE IF EXISTS bare");
        std::string create = ModelsTableSql(false);
        // The first "models" in the statement (six characters) becomes "bare". The baseline gets
        // the same columns and types in a table of its own.
        create.replace(create.find("models"), 6, "bare");
        Exec(db.get(), create);
        // Preparing and finalizing inside the loop puts their cost in each repetition.
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db.get(),
                           "INSERT INTO bare (id, model, last_modified, included, name, prename, provider_short, "
                           "provider, created, description_ru, context, max_output, input_price, output_price, "
                           "search_price, cache_read_price, cache_write_price, input_audio_price, "
                           "input_audio_cache_price, input_modalities, output_modalities, series, category, "
                           "supported_parameters, tokens, temperature, top_p, frequency_penalty, model_author, "
                           "comment, level_reasoning) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &stmt, nullptr);
        for (const ModelRow& r : f.records) {
            // A reset keeps the old bindings, but all 31 parameters are bound again below for
            // every row.
            sqlite3_reset(stmt);
            auto text = [stmt](int i, const std::string& v) {
                // SQLITE_STATIC makes SQLite use the string's buffer without copying it. That
                // works because f.records outlives the step that reads it.
                sqlite3_bind_text(stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
            };
            sqlite3_bind_int64(stmt, 1, r.id);
            text(2, r.model);
            sqlite3_bind_int64(stmt, 3, r.last_modified);
            sqlite3_bind_int(stmt, 4, r.included);
            text(5, r.name);
            text(6, r.prename);
            text(7, r.provider_short);
            text(8, r.provider);
            sqlite3_bind_int64(stmt, 9, r.created);
            text(10, r.description_ru);
            sqlite3_bind_int64(stmt, 11, r.context);
            sqlite3_bind_int64(stmt, 12, r.max_output);
            // Parameters 13 and 14 take the two prices. Parameters 15 to 19, the search, cache and
            // audio prices, are bound as 0.0.
            for (int i = 13; i <= 19; ++i)
                sqlite3_bind_double(stmt, i, i == 13 ? r.input_price : i == 14 ? r.output_price : 0.0);
            text(20, r.input_modalities);
            text(21, r.output_modalities);
            text(22, r.series);
            text(23, r.category);
            text(24, r.supported_parameters);
            sqlite3_bind_int64(stmt, 25, r.tokens);
            sqlite3_bind_double(stmt, 26, r.temperature);
            sqlite3_bind_double(stmt, 27, r.top_p);
            sqlite3_bind_double(stmt, 28, r.frequency_penalty);
            text(29, r.model_author);
            text(30, r.comment);
            sqlite3_bind_int64(stmt, 31, r.level_reasoning);
            sqlite3_step(stmt);
        }
        Exec(db.get(), "COMMIT");
        sqlite3_finalize(stmt);
    }
}

void BM_Rebuild(benchmark::State& state)
{
    Fixture& f = Shared();
    SqliteHandle db = OpenMainDatabase(f.path);
    for (auto _ : state) {
        // A failed rebuild marks the benchmark as errored, but the loop keeps running.
        if (!RebuildModelsTable(db.get(), f.records))
            state.SkipWithError("rebuild failed");
    }
}

void BM_BareSelect(benchmark::State& state)
{
    Fixture& f = Shared();
    SqliteHandle db = OpenMainDatabase(f.path);
    // The table is filled once, before timing, so each repetition selects the 1,000 rows.
    RebuildModelsTable(db.get(), f.records);
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        // Empty filters and newest-first ordering; the statement is prepared again in each
        // repetition.
        sqlite3_prepare_v2(db.get(), ModelsPageStatement({}, {}, "ORDER BY created DESC").c_str(), -1, &stmt, nullptr);
        std::size_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // sqlite3_column_text converts numeric columns to text, so the first 13 columns are
            // all read as strings. Their byte total goes to DoNotOptimize so the compiler keeps
            // the reads.
            for (int c = 0; c < 13; ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                bytes += text ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)) : 0;
            }
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_PageBuild(benchmark::State& state)
{
    Fixture& f = Shared();
    {
        SqliteHandle db = OpenMainDatabase(f.path);
        RebuildModelsTable(db.get(), f.records);
    }
    Database db;
    db.Open(f.path);
    ModelsPageSettings settings;
    settings.sortDirection = 1;
    // With every show flag on, the page renders all of its optional columns.
    settings.showLogo = settings.showDescription = settings.showDate = settings.showContext = true;
    settings.showMaxOutput = settings.showPrice = settings.showInput = settings.showOutput = true;
    std::size_t size = 0;
    for (auto _ : state) {
        // The page is constructed inside the loop, so its construction counts toward the build
        // time.
        ModelsPage page(db, settings, true);
        const QString html = page.Build();
        size = static_cast<std::size_t>(html.size());
        benchmark::DoNotOptimize(html.constData());
    }
    // This reports the length of the last build in QString (UTF-16) units.
    state.counters["page_chars"] = static_cast<double>(size);
}

BENCHMARK(BM_BareInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageBuild)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Each entry pairs a bench with its baseline from the same run and the ratio it must stay
    // within: 2 for the rebuild against the bare insert, 5 for the page build against the bare
    // select.
    return bench::RunWithGoals(
        argc, argv,
        {{"BM_Rebuild", "BM_BareInsert", "catalogue rebuild / bare insert transaction", 2, true, 0},
         {"BM_PageBuild", "BM_BareSelect", "catalogue page build / bare SELECT", 5, true, 0}});
}
