// Throughput of the answer renderer on a 1 MB Markdown answer with formulas, tables and code, as a ratio to
// bare cmark_markdown_to_html on the same text in the same run.
#include "render/markdown.h"

#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::string MakeAnswer(std::size_t size)
{
    std::string text;
    text.reserve(size + 4096);
    int section = 0;
    while (text.size() < size) {
        const std::string n = std::to_string(section++);
        text += "## Раздел " + n + "\n\n";
        text += "Рассмотрим функцию $f(x) = x^" + n + " + \\alpha$ и её производную \\(f'(x)\\). "
                "Цена вопроса \\$" + n + ", а **важно** то, что *каждый* шаг проверяется.\n\n";
        text += "$$\\int_0^1 x^{" + n + "}\\,dx = \\frac{1}{" + n + "+1}$$\n\n";
        text += "| Параметр | Значение | Комментарий |\n|:---|:---:|---:|\n";
        for (int r = 0; r < 4; ++r) {
            text += "| `p" + std::to_string(r) + "` | " + std::to_string(r * 7) + " | **строка** " + n + " |\n";
        }
        text += "\n```cpp\n#include <vector>\nint sum(const std::vector<int>& v) {\n    int s = 0;\n"
                "    for (int x : v) s += x;  // " + n + "\n    return s;\n}\n```\n\n";
        text += "- пункт один с [ссылкой](https://example.com/" + n + ")\n  - вложенный пункт `код`\n"
                "- пункт два\n\n";
        text += "> Цитата с формулой $e^{i\\pi} + 1 = 0$.\n\n";
    }
    return text;
}

const std::string& Answer()
{
    static const std::string text = MakeAnswer(1 << 20);
    return text;
}

void BM_BareCmark(benchmark::State& state)
{
    const std::string& text = Answer();
    for (auto _ : state) {
        char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(html);
        std::free(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareCmark)->Unit(benchmark::kMillisecond);

void BM_Renderer(benchmark::State& state)
{
    const std::string& text = Answer();
    for (auto _ : state) {
        CMyMarkdown md;
        std::string html = md.Render(text);
        benchmark::DoNotOptimize(html);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Renderer)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                m_perIteration[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto bare = m_perIteration.find("BM_BareCmark");
        const auto ours = m_perIteration.find("BM_Renderer");
        if (bare == m_perIteration.end() || ours == m_perIteration.end() || ours->second <= 0)
            return;
        std::printf("\nInput: %zu bytes. Renderer throughput / bare cmark throughput = %.3f (target >= 0.333)\n",
                    Answer().size(), bare->second / ours->second);
    }

private:
    std::map<std::string, double> m_perIteration;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
