// The light view showing an answer of 5,000 nested block quotes, against the same text without nesting, in the
// same run (interleaved). Goal: the nested answer shows in under a second.
// The light view showing an answer that is one word of 2,000,000 characters, against the same number of
// characters in ordinary words. Goal: the UI thread never stalls for 0.25 s or more.
#include "platform/light_view.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

QString Page(const std::string& markdown)
{
    CMyMarkdown renderer;
    return SheetPageHtmlWithHighlight(QString::fromStdString(renderer.Render(markdown)), PageSetup{}, false);
}

double ShowSeconds(LightView& view, const QString& page)
{
    const auto start = std::chrono::steady_clock::now();
    view.ShowPage(page);
    while (!view.IsComplete()) // a long page arrives in parts
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    view.document()->size(); // lays the page out
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NestedAgainstFlat(benchmark::State& state)
{
    const QString nested = Page(std::string(5000, '>') + " глубоко\n");
    const QString flat = Page(std::string(5000, '-') + " плоско\n");
    LightView view;
    view.resize(900, 700);
    std::vector<double> nestedTimes;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double n = ShowSeconds(view, nested);
        const double f = ShowSeconds(view, flat);
        nestedTimes.push_back(n);
        ratios.push_back(n / std::max(f, 1e-6));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["nested_ms"] = median(nestedTimes) * 1000;
    state.counters["ratio_to_flat"] = median(ratios);
    std::printf("light view, 5000 nested quotes: median %.1f ms (goal < 1000 ms), %.2f x the flat text\n",
                median(nestedTimes) * 1000, median(ratios));
}
BENCHMARK(BM_NestedAgainstFlat)->Iterations(7)->Unit(benchmark::kMillisecond);

// The longest time the event loop did not turn while the page was shown and laid out.
double LongestStallSeconds(LightView& view, const QString& page)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    auto turn = [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    };
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, turn);
    clock.start();
    tick.start();
    view.ShowPage(page);
    turn();
    while (!view.IsComplete()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        turn();
    }
    view.document()->size();
    turn();
    return static_cast<double>(longest) / 1e9;
}

void BM_LongWordAgainstWords(benchmark::State& state)
{
    constexpr std::size_t kLength = 2000000;
    const QString word = Page(std::string(kLength, 'a') + "\n");
    std::string words;
    while (words.size() < kLength)
        words += "abcdefghi ";
    const QString plain = Page(words + "\n");
    LightView view;
    view.resize(900, 700);
    std::vector<double> stalls;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double w = LongestStallSeconds(view, word);
        const double p = LongestStallSeconds(view, plain);
        stalls.push_back(w);
        ratios.push_back(w / std::max(p, 1e-6));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["stall_ms"] = median(stalls) * 1000;
    state.counters["ratio_to_words"] = median(ratios);
    std::printf("light view, one 2,000,000-character word: longest UI stall, median %.1f ms (goal < 250 ms), "
                "%.2f x the same length in words\n",
                median(stalls) * 1000, median(ratios));
}
BENCHMARK(BM_LongWordAgainstWords)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
