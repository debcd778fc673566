// The query history page over 10,000 stored queries, as a ratio to a bare SELECT of the same rows and columns
// in the same run, and the peak memory one page build adds to the process.
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "render/queries_page.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kQueries = 10000;

struct History {
    QTemporaryDir dir;
    Database db;
    std::unique_ptr<SettingsTree> settings;
    QString chatsFile;
    ChatNamesCache chatNames; // the program keeps one across builds
    std::int64_t now = 0;
};

History& Data()
{
    static History* history = [] {
        auto* h = new History;
        h->now = static_cast<std::int64_t>(std::time(nullptr));
        openOrCreateDatabase(h->db, h->dir.filePath("quillora.db"));
        h->settings = std::make_unique<SettingsTree>(h->dir.filePath("params.dat"));
        ResetSettingsToDefaults(*h->settings, h->now);
        for (const char* column : {pos::kQueryColumnTokens, pos::kQueryColumnChat})
            h->settings->SetInt(column, 1); // every column on

        TreeChats tree;
        std::int32_t chats[20];
        for (int i = 0; i < 20; ++i)
            chats[i] = tree.AddChat(tree.root->id, QStringLiteral("Чат %1").arg(i), {}, {});
        h->chatsFile = h->dir.filePath("chats.dat");
        tree.Save(h->chatsFile);

        sqlite3_exec(h->db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = 0; i < kQueries; ++i) {
            const QueryRecord r = bench::SampleQuery(i, h->now, i % 3 == 0 ? 0 : chats[i % 20]);
            insertRecord(h->db, r);
        }
        sqlite3_exec(h->db.handle(), "COMMIT;", nullptr, nullptr, nullptr);
        return h;
    }();
    return *history;
}

void BM_BareSelect(benchmark::State& state)
{
    History& h = Data();
    for (auto _ : state) {
        std::size_t bytes = 0;
        const int rows = bench::BareHistorySelect(h.db.handle(), bytes);
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = rows;
    }
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond);

void BM_QueriesPage(benchmark::State& state)
{
    History& h = Data();
    for (auto _ : state) {
        QueriesPage page(&h.db, h.settings.get(), h.chatsFile, true, &h.chatNames);
        page.SetRowsAsData(true); // the page the journal window shows
        QString html = page.Build(h.now);
        benchmark::DoNotOptimize(html);
        state.counters["page_kchars"] = static_cast<double>(html.size()) / 1000.0;
    }
}
BENCHMARK(BM_QueriesPage)->Unit(benchmark::kMillisecond);

void BM_QueriesPageByDate(benchmark::State& state)
{
    History& h = Data();
    h.settings->SetInt(pos::kQueryGrouping, 2);
    for (auto _ : state) {
        QueriesPage page(&h.db, h.settings.get(), h.chatsFile, true, &h.chatNames);
        page.SetRowsAsData(true); // the page the journal window shows
        QString html = page.Build(h.now);
        benchmark::DoNotOptimize(html);
    }
    h.settings->SetInt(pos::kQueryGrouping, 0);
}
BENCHMARK(BM_QueriesPageByDate)->Unit(benchmark::kMillisecond);

// kB of a "VmRSS:" or "VmHWM:" line of /proc/self/status; -1 when absent.
long StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = key;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Resident memory one page build adds at its peak: freed memory goes back to the system and the high-water mark
// is reset before the build. Measured before the timed runs, whose freed memory would hide it.
long PeakBuildKb()
{
    History& h = Data();
    malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = StatusKb("VmRSS:");
    {
        QueriesPage page(&h.db, h.settings.get(), h.chatsFile, true, &h.chatNames);
        page.SetRowsAsData(true); // the page the journal window shows
        QString html = page.Build(h.now);
        benchmark::DoNotOptimize(html);
    }
    const long peak = StatusKb("VmHWM:");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long peakKb = PeakBuildKb();
    std::printf("%d queries. Peak resident memory added by one page build: %.1f MB\n", kQueries, peakKb / 1024.0);
    return bench::RunWithGoals(
        argc, argv,
        {{"BM_QueriesPage", "BM_BareSelect", "history page build / bare SELECT of the same rows", 3, true, 4},
         {"BM_QueriesPageByDate", "BM_BareSelect", "history page grouped by date / bare SELECT", 3, true, 4}});
}
