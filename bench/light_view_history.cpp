// The light view (no web engine) over 10,000 stored queries: the longest time the UI thread is kept from a
// timer ticking every 10 ms, from start-up until every row of the journal is on screen, and then in repetitions:
// the journal built and shown again, two window resizes, maximising and restoring. Prints the median of each
// step's longest block beside the goal. Run under xvfb-run with a window manager (scripts/with-wm), so that
// maximising changes the window's size.
#include "app/application.h"
#include "core/database.h"
#include "platform/light_view.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"
#include "bench/ui_stall.h"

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
#include <vector>

namespace {

constexpr int kQueries = 10000;
constexpr double kGoalSeconds = 0.25; // "a fraction of a second"
constexpr int kRepetitions = 5;

} // namespace

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    QTemporaryDir root;
    const QString data = root.path() + QStringLiteral("/share");
    const QString dbFolder = data + QStringLiteral("/Kelvatri/Quillora/data");
    QDir().mkpath(dbFolder);
    bench::FillSampleHistory(dbFolder + QStringLiteral("/quillora.db"), kQueries);

    AppOptions options;
    options.folders.emplace(data, root.path() + QStringLiteral("/docs"), root.path() + QStringLiteral("/pics"));
    options.forceLightView = true;
    options.installNotifier = false;
    CVantorelApp app(std::move(options));
    bench::GapMeter meter;
    auto journalShown = [] {
        for (QWidget* w : QApplication::allWidgets()) {
            if (auto* light = qobject_cast<LightView*>(w);
                light && light->IsComplete() && light->document()->characterCount() > 1000)
                return true;
        }
        return false;
    };
    auto now = [] { return true; };
    qint64 initMs = 0; // the program's own start-up call, in one piece on the UI thread
    const double start = meter.Measure(
        [&] {
            QElapsedTimer init;
            init.start();
            app.InitInstance();
            initMs = init.elapsed();
        },
        journalShown, 1000);
    QMainWindow* window = app.MainWindow();
    if (!window) {
        std::fprintf(stderr, "no main window\n");
        return 1;
    }
    std::vector<double> refresh, resize, maximise;
    for (int k = 0; k < kRepetitions; ++k) {
        refresh.push_back(meter.Measure([&] { app.RefreshJournal(); }, journalShown, 1000));
        double worst = 0;
        for (const QSize size : {QSize(900, 600), QSize(1250, 950)})
            worst = std::max(worst, meter.Measure([&] { window->resize(size); }, now, 500));
        resize.push_back(worst);
        worst = meter.Measure([&] { window->showMaximized(); }, now, 500);
        worst = std::max(worst, meter.Measure([&] { window->showNormal(); }, now, 500));
        maximise.push_back(worst);
    }
    const QSize normal = window->size();
    window->showMaximized();
    meter.Measure([] {}, now, 300);
    const bool maximised = window->size() != normal;
    auto line = [](const char* what, double seconds) {
        std::printf("light view, %d stored queries, longest UI thread block %-34s %.3f s   goal <= %.2f s %s\n",
                    kQueries, what, seconds, kGoalSeconds, seconds <= kGoalSeconds ? "met" : "MISSED");
    };
    std::printf("\n");
    line("at start-up (until every row is in):", start);
    std::printf("  (of which the program's start-up call itself: %.3f s)\n", initMs / 1000.0);
    line("showing the journal again (median):", bench::Median(refresh));
    line("on a window resize (median):", bench::Median(resize));
    line("maximising and restoring (median):", bench::Median(maximise));
    if (!maximised)
        std::printf("(the window was not maximised: no window manager?)\n");
    app.ExitInstance();
    return 0;
}
