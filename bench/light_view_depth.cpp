// The light view showing an answer of 5,000 nested block quotes, against the same text without nesting, in the
// same run (interleaved). Goal: the nested answer shows in under a second.
#include "platform/light_view.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"

#include <benchmark/benchmark.h>

#include <QApplication>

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
