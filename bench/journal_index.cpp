// The journal's head on a file of an older run (no journal index yet), as its first build makes the index, with the
// file in memory and dropped from it: the head's time, and the longest a short statement of the UI thread on the
// shared connection took meanwhile. The file is given (a copy: its index is dropped before each repetition) or a
// history of 100,000 queries is made. Run old and new builds in turn to compare.
//   bench_journal_index [quillora.db] [repetitions]
#include "core/database.h"
#include "core/settings_tree.h"
#include "render/queries_page.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void DropFromMemory(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

struct Figures {
    double headMs = 0;
    double longestUiMs = 0;
    bool indexed = false;
};

Figures OneHead(const QString& path, bool cold, SettingsTree& settings, const QString& chatsFile)
{
    {
        Database older(0);
        openOrCreateDatabase(older, path);
        ExecSql(older.handle(), "DROP INDEX IF EXISTS queries_journal;");
    }
    if (cold)
        DropFromMemory(path);
    Database db;
    openOrCreateDatabase(db, path);
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread ui([&] {
        while (!done) {
            const auto start = Clock::now();
            TableExists(db, "queries");
            longest = std::max(longest, MsSince(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Figures out;
    const auto start = Clock::now();
    out.indexed = EnsureJournalIndex(db);
    QueriesPage page(&db.Reader(), &settings, chatsFile, true);
    page.SetRowsAsData(true);
    page.SetRowsToCome(true);
    page.Build(static_cast<std::int64_t>(std::time(nullptr)));
    out.headMs = MsSince(start);
    done = true;
    ui.join();
    out.longestUiMs = longest;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("quillora.db"));
        bench::FillSampleHistory(path, 100000);
    }
    SettingsTree settings(dir.filePath(QStringLiteral("params.dat")));
    ResetSettingsToDefaults(settings, static_cast<std::int64_t>(std::time(nullptr)));
    const QString chatsFile = dir.filePath(QStringLiteral("chats.dat"));
    std::printf("load %s\n", bench::LoadAverage().c_str());
    std::vector<double> heads[2];
    std::vector<double> longest[2];
    for (int r = 0; r < repetitions; ++r) {
        for (const bool cold : {false, true}) {
            const Figures f = OneHead(path, cold, settings, chatsFile);
            heads[cold].push_back(f.headMs);
            longest[cold].push_back(f.longestUiMs);
            std::printf("%s head %.1f ms, longest UI statement %.1f ms, index %s\n", cold ? "cold  " : "cached",
                        f.headMs, f.longestUiMs, f.indexed ? "made" : "not made");
            std::fflush(stdout);
        }
    }
    // A statement of the UI thread is a block of the window: the program's bar for any block.
    constexpr double kGoalMs = 100;
    constexpr double kFloorMs = 250;
    for (const bool cold : {false, true}) {
        const double ui = bench::Median(longest[cold]);
        std::printf("median, %s: head %.1f ms (no goal of its own), longest UI statement %.1f ms   goal < %.0f ms %s"
                    "   floor < %.0f ms %s\n",
                    cold ? "cold  " : "cached", bench::Median(heads[cold]), ui, kGoalMs,
                    ui < kGoalMs ? "met" : "MISSED", kFloorMs, ui < kFloorMs ? "held" : "BROKEN");
    }
    std::printf("load %s\n", bench::LoadAverage().c_str());
    return 0;
}
