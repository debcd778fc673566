// Throughput of the answer renderer on a 1 MB Markdown answer with formulas, tables and code, as a ratio to
// bare cmark_markdown_to_html on the same text in the same run, and the time of many input shapes at two sizes.
#include "render/markdown.h"

#include "bench/bench_ratio.h"

#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Pathological and ordinary shapes at two sizes: a renderer linear in its input takes about twice as long for
// twice the text.
std::string Repeat(const std::string& piece, std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += piece;
    return text;
}

std::string Shape(const std::string& name, std::size_t size)
{
    if (name == "prose")
        return Repeat("Обычный абзац текста с **выделением**, *курсивом* и `кодом`.\n\n", size);
    if (name == "answer")
        return MakeAnswer(size);
    if (name == "wide_header_pad") {
        // A wide header whose separator matches it, then one-cell rows: every row would be padded to the header.
        const std::size_t columns = size / 8;
        std::string text = Repeat("|h", columns * 2) + "|\n" + Repeat("|-", columns * 2) + "|\n";
        while (text.size() < size)
            text += "|x|\n";
        return text;
    }
    if (name == "wide_header_short_separator") {
        std::string text = Repeat("|h", size / 4) + "|\n|-|\n";
        while (text.size() < size)
            text += "|x|\n";
        return text;
    }
    if (name == "long_table")
        return "| a | b | c | d | e |\n|---|---|---|---|---|\n" + Repeat("| 1 | **2** | `3` | 4 | 5 |\n", size);
    if (name == "nested_quotes")
        return std::string(size, '>') + " текст\n";
    if (name == "inline_formulas")
        return Repeat("$a_1^2$ и \\(b\\) ", size);
    if (name == "nested_lists") {
        std::string text;
        for (int depth = 0; text.size() < size; depth = (depth + 1) % 40)
            text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "- пункт\n";
        return text;
    }
    if (name == "code_fences")
        return Repeat("```cpp\nint x = 1;\n```\n", size);
    if (name == "emphasis_runs")
        return Repeat("*a **b ", size);
    return {};
}

const char* const kShapes[] = {"prose",         "answer",          "wide_header_pad", "wide_header_short_separator",
                               "long_table",    "nested_quotes",   "inline_formulas", "nested_lists",
                               "code_fences",   "emphasis_runs"};
constexpr std::size_t kSmall = 64 * 1024;

std::string ShapeBenchmarkName(const std::string& shape, std::size_t size)
{
    return "BM_Shape_" + shape + "_" + std::to_string(size / 1024) + "k";
}

void RegisterShapes()
{
    for (const char* shape : kShapes) {
        for (const std::size_t size : {kSmall, 2 * kSmall}) {
            auto text = std::make_shared<std::string>(Shape(shape, size));
            benchmark::RegisterBenchmark(ShapeBenchmarkName(shape, size).c_str(),
                                         [text](benchmark::State& state) {
                                             for (auto _ : state) {
                                                 CMyMarkdown md;
                                                 std::string html = md.Render(*text);
                                                 benchmark::DoNotOptimize(html);
                                                 state.counters["out_per_in"] =
                                                     static_cast<double>(html.size()) / text->size();
                                             }
                                         })
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    RegisterShapes();
    std::vector<bench::RatioGoal> goals = {{"BM_BareCmark", "BM_Renderer",
                                            "renderer throughput / bare cmark throughput (1 MB answer)", 0.5, false,
                                            0}};
    for (const char* shape : kShapes) {
        goals.push_back({ShapeBenchmarkName(shape, 2 * kSmall), ShapeBenchmarkName(shape, kSmall),
                         std::string("time at 128 KB / at 64 KB, ") + shape + " (linear: 2)", 2.5, true, 3});
    }
    return bench::RunWithGoals(argc, argv, goals, 7);
}
