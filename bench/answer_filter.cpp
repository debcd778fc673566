// The journal filtered on answers over a long history (100,000 stored queries by default; the count is the first
// argument): the program's LIKE, which ignores the case of every letter, beside SQLite's own LIKE (the 26 Latin
// letters only) over the same rows, for a Cyrillic and a Latin word, and the journal's page built with the filter.
// The words are in no answer, so every answer is read to its end.
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "render/queries_page.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

int g_queries = 100000;
const char kWord[] = "формулы";
const char kLatinWord[] = "contexts";

struct History {
    QTemporaryDir dir;
    Database db; // the program's connection, with its LIKE
    sqlite3* bare = nullptr; // a connection with SQLite's own LIKE
    std::unique_ptr<SettingsTree> settings;
    std::int64_t now = 0;
};

History& Data()
{
    static History* history = [] {
        auto* h = new History;
        h->now = static_cast<std::int64_t>(std::time(nullptr));
        const QString path = h->dir.filePath(QStringLiteral("quillora.db"));
        bench::FillSampleHistory(path, g_queries);
        openOrCreateDatabase(h->db, path);
        sqlite3_open_v2(path.toUtf8().constData(), &h->bare, SQLITE_OPEN_READONLY, nullptr);
        h->settings = std::make_unique<SettingsTree>(h->dir.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*h->settings, h->now);
        h->settings->SetInt(pos::kAnswerTextFilterOn, 1);
        h->settings->SetText(pos::kAnswerTextFilter, QString::fromUtf8(kWord));
        return h;
    }();
    return *history;
}

// The journal's columns of the rows whose answer holds the word, on a connection; the number of rows.
int FilteredSelect(sqlite3* db, const char* word)
{
    const std::string sql
        = std::string("SELECT id, created, name, query, prompt_tokens, completion_tokens, model_name, "
                      "model_prename, idchat FROM queries WHERE response_edited LIKE '%")
          + word + "%' ORDER BY created DESC;";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    int rows = 0;
    while (st && sqlite3_step(st) == SQLITE_ROW)
        ++rows;
    sqlite3_finalize(st);
    return rows;
}

void BM_SqliteOwnLike(benchmark::State& state, const char* word)
{
    for (auto _ : state)
        state.counters["rows"] = FilteredSelect(Data().bare, word);
}
BENCHMARK_CAPTURE(BM_SqliteOwnLike, cyrillic, kWord)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_SqliteOwnLike, latin, kLatinWord)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CaseIgnoringLike(benchmark::State& state, const char* word)
{
    for (auto _ : state)
        state.counters["rows"] = FilteredSelect(Data().db.handle(), word);
}
BENCHMARK_CAPTURE(BM_CaseIgnoringLike, cyrillic, kWord)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_CaseIgnoringLike, latin, kLatinWord)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JournalFilteredOnAnswers(benchmark::State& state)
{
    History& h = Data();
    for (auto _ : state) {
        QueriesPage page(&h.db, h.settings.get(), h.dir.filePath(QStringLiteral("chats.dat")), true);
        page.SetRowsAsData(true); // the page the journal window shows
        benchmark::DoNotOptimize(page.Build(h.now).size());
    }
}
BENCHMARK(BM_JournalFilteredOnAnswers)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args = bench::ArgumentsBesideRows(argc, argv, g_queries);
    int count = static_cast<int>(args.size());
    QCoreApplication app(count, args.data());
    Data(); // filled before any timed run
    std::printf("%d stored queries, answers of about 4,000 bytes; the words are in none of them\n", g_queries);
    const int code
        = bench::RunWithGoals(count, args.data(),
                              {{"BM_CaseIgnoringLike/cyrillic/iterations:1", "BM_SqliteOwnLike/cyrillic/iterations:1",
                                "answer filter, Cyrillic word, case-ignoring LIKE / SQLite's own", 1.3, true, 0},
                               {"BM_CaseIgnoringLike/latin/iterations:1", "BM_SqliteOwnLike/latin/iterations:1",
                                "answer filter, Latin word, case-ignoring LIKE / SQLite's own", 1.3, true, 0},
                               {"BM_JournalFilteredOnAnswers/iterations:1", "BM_SqliteOwnLike/cyrillic/iterations:1",
                                "journal filtered on answers / SQLite's own LIKE", 2, true, 0}},
                              7);
    std::printf("load %s\n", bench::LoadAverage().c_str());
    return code;
}
