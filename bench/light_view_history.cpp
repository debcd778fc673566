// The light view (no web engine) over 10,000 stored queries: the longest time the UI thread is kept from a
// timer ticking every 10 ms, from start-up until the journal is on screen and through two window resizes.
// Run under xvfb-run.
#include "app/application.h"
#include "core/database.h"
#include "platform/light_view.h"

#include "bench/history_fill.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

constexpr int kQueries = 10000;
constexpr double kGoalSeconds = 0.25; // "a fraction of a second"

// Longest interval between ticks of a 10 ms timer while the step runs and the events it leaves are handled.
struct GapMeter {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer timer;

    GapMeter()
    {
        clock.start();
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }

    double Measure(const std::function<void()>& step, const std::function<bool()>& until, int settleMs)
    {
        longest = 0;
        last = clock.elapsed();
        timer.start();
        step();
        QElapsedTimer waited;
        waited.start();
        bool reached = false;
        qint64 reachedAt = 0;
        while (waited.elapsed() < 120000) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            if (!reached && until()) {
                reached = true;
                reachedAt = waited.elapsed();
            }
            if (reached && waited.elapsed() - reachedAt > settleMs)
                break;
        }
        timer.stop();
        longest = std::max(longest, clock.elapsed() - last);
        return longest / 1000.0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QTemporaryDir root;
    const QString data = root.path() + QStringLiteral("/share");
    const QString dbFolder = data + QStringLiteral("/Kelvatri/Quillora/data");
    QDir().mkpath(dbFolder);
    {
        Database db;
        openOrCreateDatabase(db, dbFolder + QStringLiteral("/quillora.db"));
        const auto now = static_cast<std::int64_t>(std::time(nullptr));
        sqlite3_exec(db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = 0; i < kQueries; ++i)
            insertRecord(db, bench::SampleQuery(i, now, 0));
        sqlite3_exec(db.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    }

    AppOptions options;
    options.folders.emplace(data, root.path() + QStringLiteral("/docs"), root.path() + QStringLiteral("/pics"));
    options.forceLightView = true;
    options.installNotifier = false;
    CVantorelApp app(std::move(options));
    GapMeter meter;
    auto shown = [] {
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* light = qobject_cast<LightView*>(w); light && light->document()->characterCount() > 1000)
                return true;
        }
        return false;
    };
    const double start = meter.Measure([&] { app.InitInstance(); }, shown, 2000);
    QMainWindow* window = app.MainWindow();
    double resize = 0;
    for (const QSize size : {QSize(900, 600), QSize(1250, 950)}) {
        resize = std::max(resize, meter.Measure([&] { if (window) window->resize(size); }, [] { return true; }, 2000));
    }
    std::printf("light view, %d stored queries: longest UI thread block at start-up %.2f s, on a window resize "
                "%.2f s   goal <= %.2f s %s\n",
                kQueries, start, resize, kGoalSeconds, std::max(start, resize) <= kGoalSeconds ? "met" : "MISSED");
    app.ExitInstance();
    return 0;
}
