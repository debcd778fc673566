// The card pictures' SVG rewriter on deeply nested prefixed elements (a shared card may hold any markup): its time
// for four times the elements, against the goal of linear growth (4x; goal 5x).
#include "render/svg_markup.h"

#include "bench/bench_ratio.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

// n nested elements with a declared and an undeclared prefix, and a stray end tag inside each.
QString NestedPrefixed(int n)
{
    QString markup = QStringLiteral("<svg xmlns:a=\"urn:a\">");
    markup.reserve(n * 48);
    for (int i = 0; i < n; ++i)
        markup += QStringLiteral("<a:g b:x=\"1\"><q:g></nothing>");
    return markup + QStringLiteral("</svg>");
}

void BM_SvgNested(benchmark::State& state)
{
    const QString markup = NestedPrefixed(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QString xml = SvgAsXml(markup);
        benchmark::DoNotOptimize(xml);
    }
}
BENCHMARK(BM_SvgNested)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunWithGoals(
        argc, argv,
        {{"BM_SvgNested/100000", "BM_SvgNested/25000", "SVG rewriter, 4x the nested prefixed elements", 5, true, 0}},
        5);
}
