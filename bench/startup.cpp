// The program's start-up, from exec to the journal's first frame on screen (its pixels), with 0, 10,000 and 100,000
// stored queries, beside a bare web view program that shows one small page; the first start on an empty profile
// and later starts, with the database in the page cache and (as after a reboot) dropped from it before each start;
// also to the first page's loadFinished, until every stored query is in the journal, until it is scrolled to its
// end and until the program has exited; the memory of the program's own process at its first frame and of the
// whole process tree then, with every row in and at the end. Both programs report through their start-up probe.
// Run under xvfb-run with QTWEBENGINE_DISABLE_SANDBOX=1. The 100,000-query profile (about 1 GB) is made once per
// run. A run that fails is counted and said, never left out silently.
#include "core/database.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Start {
    double seconds = 0; // exec to the journal's first frame presented
    double loadSeconds = 0; // exec to the first page's loadFinished
    long ownPeakKb = 0; // the program's own VmHWM at its first frame
    long peakKb = 0; // sum of the tree's VmHWM then
    long pssKb = 0; // sum of the tree's PSS then
    double rowsSeconds = 0; // exec to every row of the journal in the page
    long rowsPssKb = 0;
    double scrolledSeconds = 0; // exec to the page scrolled to its end and painted
    long scrolledPssKb = 0;
    long settledPssKb = 0; // 5 s after the end was painted
    double exitSeconds = 0; // exec to the process's end (it quits 5 s after it was scrolled)
    bool ok = false;
};

struct Figures {
    std::vector<double> loadMs, ownPeakMb, peakMb, pssMb, rowsMs, rowsPssMb, scrolledMs, scrolledPssMb, settledPssMb,
        exitMs;
    int failed = 0; // runs that reported no first frame
};
std::map<std::string, Figures> g_figures; // benchmark name -> per-run figures

// Runs a program with its own home folder until its probe reports and it exits.
Start Run(const QString& program, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QUILLORA_STARTUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUILLORA_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9/")); // nothing listens
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice()); // the engine's own chatter
    const auto started = std::chrono::steady_clock::now().time_since_epoch();
    process.start(program, {});
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
    }
    const auto ended = std::chrono::steady_clock::now().time_since_epoch();
    Start result;
    result.exitSeconds = std::chrono::duration<double>(ended - started).count();
    auto since = [&](const QByteArray& ns) {
        return std::chrono::duration<double>(std::chrono::nanoseconds(ns.toLongLong()) - started).count();
    };
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 4 && fields[0] == "startup-probe") {
            result.loadSeconds = since(fields[1]);
        } else if (fields.size() >= 5 && fields[0] == "startup-probe-painted") {
            result.seconds = since(fields[1]);
            result.ownPeakKb = fields[2].toLong();
            result.peakKb = fields[3].toLong();
            result.pssKb = fields[4].toLong();
            result.ok = true;
        } else if (fields.size() >= 3 && fields[0] == "startup-probe-rows") {
            result.rowsSeconds = since(fields[1]);
            result.rowsPssKb = fields[2].toLong();
        } else if (fields.size() >= 3 && fields[0] == "startup-probe-scrolled") {
            result.scrolledSeconds = since(fields[1]);
            result.scrolledPssKb = fields[2].toLong();
        } else if (fields.size() >= 3 && fields[0] == "startup-probe-settled") {
            result.settledPssKb = fields[2].toLong();
        }
    }
    return result;
}

QString DataFolder(const QString& home) { return home + QStringLiteral("/share/Kelvatri/Quillora/data"); }

// The profile's database out of the page cache, as after a reboot: written out first, so that every page of it
// can be dropped. False when the file could not be opened.
bool DropDatabaseFromCache(const QString& home)
{
    bool dropped = false;
    for (const QString& name : {QStringLiteral("/quillora.db"), QStringLiteral("/quillora.db-journal")}) {
        const int fd = ::open(QString(DataFolder(home) + name).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        dropped = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 || dropped;
        ::close(fd);
    }
    return dropped;
}

// A profile that has started once, holding a given number of stored queries.
const QTemporaryDir& Profile(int queries)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> profiles;
    auto& slot = profiles[queries];
    if (slot)
        return *slot;
    slot = std::make_unique<QTemporaryDir>();
    const QString home = slot->path();
    if (queries > 0) {
        QDir().mkpath(DataFolder(home));
        bench::FillSampleHistory(DataFolder(home) + QStringLiteral("/quillora.db"), queries);
    }
    Run(QStringLiteral(QUILLORA_PROGRAM), home); // the first start, untimed
    return *slot;
}

std::string Name(const std::string& base) { return base + "/iterations:1/manual_time"; }

void Report(benchmark::State& state, const Start& start, const std::string& name)
{
    if (!start.ok) {
        ++g_figures[name].failed; // said beside the figures
        state.SkipWithError("the program did not report its first frame");
        return;
    }
    state.SetIterationTime(start.seconds);
    state.counters["own_peak_MB"] = start.ownPeakKb / 1024.0;
    state.counters["tree_PSS_MB"] = start.pssKb / 1024.0;
    state.counters["rows_ms"] = start.rowsSeconds * 1000;
    Figures& f = g_figures[name];
    f.loadMs.push_back(start.loadSeconds * 1000);
    f.ownPeakMb.push_back(start.ownPeakKb / 1024.0);
    f.peakMb.push_back(start.peakKb / 1024.0);
    f.pssMb.push_back(start.pssKb / 1024.0);
    f.rowsMs.push_back(start.rowsSeconds * 1000);
    f.rowsPssMb.push_back(start.rowsPssKb / 1024.0);
    f.scrolledMs.push_back(start.scrolledSeconds * 1000);
    f.scrolledPssMb.push_back(start.scrolledPssKb / 1024.0);
    f.settledPssMb.push_back(start.settledPssKb / 1024.0);
    f.exitMs.push_back(start.exitSeconds * 1000);
}

void BM_Bare(benchmark::State& state)
{
    static const QTemporaryDir home;
    static const bool warm = Run(QStringLiteral(BARE_WEB_PROGRAM), home.path()).ok;
    benchmark::DoNotOptimize(warm);
    for (auto _ : state)
        Report(state, Run(QStringLiteral(BARE_WEB_PROGRAM), home.path()), Name("BM_Bare"));
}

void BM_FirstStart(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir home; // an empty profile every time
        Report(state, Run(QStringLiteral(QUILLORA_PROGRAM), home.path()), Name("BM_FirstStart"));
    }
}

void BM_LaterStart(benchmark::State& state)
{
    const QTemporaryDir& home = Profile(static_cast<int>(state.range(0)));
    const std::string name = Name("BM_LaterStart/" + std::to_string(state.range(0)));
    for (auto _ : state)
        Report(state, Run(QStringLiteral(QUILLORA_PROGRAM), home.path()), name);
}

// A later start with the database dropped from the page cache before each start (the program, its libraries and
// the web engine stay cached: only the profile's data is cold).
void BM_ColdStart(benchmark::State& state)
{
    const QTemporaryDir& home = Profile(static_cast<int>(state.range(0)));
    const std::string name = Name("BM_ColdStart/" + std::to_string(state.range(0)));
    for (auto _ : state) {
        if (!DropDatabaseFromCache(home.path())) {
            ++g_figures[name].failed;
            state.SkipWithError("the profile's database could not be dropped from the page cache");
            continue;
        }
        Report(state, Run(QStringLiteral(QUILLORA_PROGRAM), home.path()), name);
    }
}

// The median over paired repetitions of subject / baseline of one figure (the k-th runs of each).
double MedianRatioOf(const std::vector<double>& subject, const std::vector<double>& baseline)
{
    std::vector<double> ratios;
    for (std::size_t k = 0; k < std::min(subject.size(), baseline.size()); ++k) {
        if (baseline[k] > 0 && subject[k] > 0)
            ratios.push_back(subject[k] / baseline[k]);
    }
    return bench::Median(ratios);
}

void PrintGoal(const char* caption, double value, const char* unit, double goal, double floor)
{
    if (value <= 0) {
        std::printf("%-58s  not measured\n", caption);
        return;
    }
    std::printf("%-58s  median %6.2f%s   goal <= %.2f%s %s", caption, value, unit, goal, unit,
                value <= goal ? "met" : "MISSED");
    if (floor > 0)
        std::printf("   floor <= %.2f%s %s", floor, unit, value <= floor ? "held" : "BROKEN");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<int> counts = {0, 10000, 100000};
    for (int n : counts)
        Profile(n); // filled and started once before any timed run
    benchmark::RegisterBenchmark("BM_Bare", BM_Bare)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FirstStart", BM_FirstStart)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    auto* later = benchmark::RegisterBenchmark("BM_LaterStart", BM_LaterStart);
    for (int n : counts)
        later->Arg(n);
    later->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    auto* cold = benchmark::RegisterBenchmark("BM_ColdStart", BM_ColdStart);
    cold->Arg(0)->Arg(100000);
    cold->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

    bench::MedianRatioReporter reporter;
    const std::string empty = Name("BM_LaterStart/0");
    std::vector<bench::RatioGoal> goals = {
        {empty, Name("BM_Bare"), "later start, empty history / bare web view", 1.3, true, 0},
        {Name("BM_FirstStart"), Name("BM_Bare"), "first start, empty profile / bare web view", 1.5, true, 0},
        {Name("BM_LaterStart/10000"), empty, "start with 10,000 stored queries / with none, to pixels", 1.3, true, 2},
        {Name("BM_LaterStart/100000"), empty, "start with 100,000 stored queries / with none, to pixels", 1.5, true, 2},
        {Name("BM_ColdStart/100000"), Name("BM_ColdStart/0"), "database not cached: 100,000 queries / none, to pixels",
         2, true, 3},
    };
    const int code = bench::RunWithGoals(argc, argv, goals, 7, &reporter);
    using bench::Median;
    std::printf(
        "\nmedians; \"pixels\" is exec to the journal's first frame presented, \"load\" to its loadFinished,\n"
        "\"all rows\" until every stored\n"
        "query is in the journal's page, \"at end\" until it is scrolled to its end and painted, \"exit\" until\n"
        "the process has ended (it quits 5 s after the end, for the settled memory). Memory of the process tree: PSS "
        "is the sum of the\n"
        "processes' proportional set sizes (shared pages shared out, so it falls while other programs map\n"
        "the same libraries), peak the sum of their VmHWM (shared pages counted once per process).\n");
    std::printf("  %-22s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "", "pixels", "load", "all rows", "at end", "exit",
                "own peak", "PSS first", "PSS rows", "PSS end", "peak");
    // A case that did not run (filtered out, or the program failed) has no figures to print.
    const auto ran = [&](const std::string& name) {
        const auto it = g_figures.find(name);
        return reporter.MedianSeconds(name) > 0 && it != g_figures.end() && !it->second.pssMb.empty();
    };
    auto line = [&](const std::string& label, const std::string& name) {
        if (!ran(name)) {
            std::printf("  %-22s did not run\n", label.c_str());
            return;
        }
        const Figures& f = g_figures[name];
        std::printf(
            "  %-22s %6.0f ms %6.0f ms %6.0f ms %6.0f ms %6.0f ms %6.0f MB %6.0f MB %6.0f MB %6.0f MB %6.0f MB\n",
            label.c_str(), reporter.MedianSeconds(name) * 1000, Median(f.loadMs), Median(f.rowsMs),
            Median(f.scrolledMs), Median(f.exitMs), Median(f.ownPeakMb), Median(f.pssMb), Median(f.rowsPssMb),
            Median(f.scrolledPssMb), Median(f.peakMb));
    };
    line("bare web view", Name("BM_Bare"));
    line("first start", Name("BM_FirstStart"));
    for (int n : counts)
        line("later, " + std::to_string(n) + " queries", Name("BM_LaterStart/" + std::to_string(n)));
    line("cold, 0 queries", Name("BM_ColdStart/0"));
    line("cold, 100000 queries", Name("BM_ColdStart/100000"));
    for (const auto& [name, f] : g_figures) {
        if (f.failed > 0)
            std::printf("  %s: %d runs reported no first frame (not in the medians)\n", name.c_str(), f.failed);
    }
    const double none = reporter.MedianSeconds(empty) * 1000;
    for (int n : counts) {
        if (n == 0)
            continue;
        const std::string name = Name("BM_LaterStart/" + std::to_string(n));
        if (!ran(name) || !ran(empty)) {
            std::printf("  %d queries / none: did not run\n", n);
            continue;
        }
        const Figures& f = g_figures[name];
        std::printf("  %d queries / none: pixels %.2fx, all rows %.2fx, at end %.2fx (medians)\n", n,
                    reporter.MedianRatio(name, empty), none > 0 ? Median(f.rowsMs) / none : 0,
                    none > 0 ? Median(f.scrolledMs) / none : 0);
        if (n == 100000) {
            const double grew = Median(f.ownPeakMb) - Median(g_figures[empty].ownPeakMb);
            std::printf("  100,000 queries, the program's own peak memory at its first frame: %.0f MB more than with "
                        "none   goal <= 100 MB %s\n",
                        grew, grew <= 100 ? "met" : "MISSED");
        }
        if (n == 10000) {
            const double pss = std::max(Median(f.rowsPssMb), Median(f.scrolledPssMb));
            if (pss <= 0) {
                std::printf("  10,000 queries, process tree PSS with every row in the page: not measured\n");
                continue;
            }
            std::printf("  10,000 queries, process tree PSS with every row in the page: %.0f MB   goal < 400 MB %s\n",
                        pss, pss < 400 ? "met" : "MISSED");
        }
    }
    // Every row in, and the whole process tree's memory with every row in, beside their goals.
    const Figures& none0 = g_figures[empty];
    const Figures& cached = g_figures[Name("BM_LaterStart/100000")];
    const Figures& coldNone = g_figures[Name("BM_ColdStart/0")];
    const Figures& cold100 = g_figures[Name("BM_ColdStart/100000")];
    std::printf("\n");
    PrintGoal("database not cached: 100,000 queries / none, every row in",
              MedianRatioOf(cold100.rowsMs, coldNone.rowsMs), "x", 4, 0);
    PrintGoal("cached: 100,000 queries / none, every row in", MedianRatioOf(cached.rowsMs, none0.rowsMs), "x", 4, 0);
    const bool both = ran(Name("BM_LaterStart/100000")) && ran(empty);
    PrintGoal("tree PSS as every row came in, 100,000 queries - none",
              both ? Median(cached.rowsPssMb) - Median(none0.rowsPssMb) : 0, " MB", 100, 0);
    PrintGoal("tree PSS every row in, 5 s after the end, 100,000 - none",
              both ? Median(cached.settledPssMb) - Median(none0.settledPssMb) : 0, " MB", 100, 0);
    std::printf("load averages at the end: %s\n", bench::LoadAverage().c_str());
    return code;
}
