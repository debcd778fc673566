// Throughput of the answer renderer on a 1 MB Markdown answer with formulas, tables and code, as a ratio to
// bare cmark_markdown_to_html on the same text in the same run; the growth of its time with its input on many
// input shapes, and its throughput against bare cmark on each.
#include "render/markdown.h"

#include "bench/bench_ratio.h"

#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdio>
#include <limits>
#include <malloc.h>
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
        text += "Рассмотрим функцию $f(x) = x^" + n
                + " + \\alpha$ и её производную \\(f'(x)\\). "
                  "Цена вопроса \\$"
                + n + ", а **важно** то, что *каждый* шаг проверяется.\n\n";
        text += "$$\\int_0^1 x^{" + n + "}\\,dx = \\frac{1}{" + n + "+1}$$\n\n";
        text += "| Параметр | Значение | Комментарий |\n|:---|:---:|---:|\n";
        for (int r = 0; r < 4; ++r) {
            text += "| `p" + std::to_string(r) + "` | " + std::to_string(r * 7) + " | **строка** " + n + " |\n";
        }
        text += "\n```cpp\n#include <vector>\nint sum(const std::vector<int>& v) {\n    int s = 0;\n"
                "    for (int x : v) s += x;  // "
                + n + "\n    return s;\n}\n```\n\n";
        text += "- пункт один с [ссылкой](https://example.com/" + n
                + ")\n  - вложенный пункт `код`\n"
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

// Ordinary and pathological input shapes, each rendered at two sizes four times apart: a renderer linear in its
// input takes four times as long for four times the text. Bare cmark renders the same texts beside it, except
// on the shapes where cmark 0.30 alone grows with the square of the text: there it runs at small sizes only, to
// show that growth without minutes of waiting.
std::string Repeat(const std::string& piece, std::size_t size)
{
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    return text;
}

struct Shape {
    const char* name;
    std::string (*make)(std::size_t size);
    bool cmarkQuadratic; // bare cmark alone is superlinear on it
};

const Shape kShapes[] = {
    {"prose",
     [](std::size_t size) { return Repeat("Обычный абзац текста с **выделением**, *курсивом* и `кодом`.\n\n", size); },
     false},
    {"answer", [](std::size_t size) { return MakeAnswer(size); }, false},
    {"wide_header_pad",
     [](std::size_t size) {
         // A wide header whose separator matches it, then one-cell rows: every row would be padded to the header.
         const std::size_t columns = size / 8;
         std::string text = Repeat("|h", columns * 2) + "|\n" + Repeat("|-", columns * 2) + "|\n";
         while (text.size() < size)
             text += "|x|\n";
         return text;
     },
     false},
    {"wide_header_short_separator",
     [](std::size_t size) {
         std::string text = Repeat("|h", size / 4) + "|\n|-|\n";
         while (text.size() < size)
             text += "|x|\n";
         return text;
     },
     false},
    {"long_table",
     [](std::size_t size) {
         return "| a | b | c | d | e |\n|---|---|---|---|---|\n" + Repeat("| 1 | **2** | `3` | 4 | 5 |\n", size);
     },
     false},
    {"inline_formulas", [](std::size_t size) { return Repeat("$a_1^2$ и \\(b\\) ", size); }, false},
    {"nested_lists",
     [](std::size_t size) {
         std::string text;
         for (int depth = 0; text.size() < size; depth = (depth + 1) % 40)
             text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + "- пункт\n";
         return text;
     },
     false},
    {"code_fences", [](std::size_t size) { return Repeat("```cpp\nint x = 1;\n```\n", size); }, false},
    {"emphasis_runs", [](std::size_t size) { return Repeat("*a **b ", size); }, false},
    {"nested_quotes", [](std::size_t size) { return std::string(size, '>') + " текст\n"; }, false},
    {"list_markers_blank_lines",
     [](std::size_t size) { return Repeat("- ", size / 2) + "текст\n" + std::string(size / 2, '\n'); }, true},
    {"indented_lists_blank_lines",
     [](std::size_t size) {
         std::string text;
         for (std::size_t depth = 0; text.size() < size / 2; ++depth)
             text += std::string(depth % 300 * 2, ' ') + "- пункт\n";
         return text + std::string(size / 2, '\n');
     },
     true},
    {"quotes_emphases", [](std::size_t size) { return std::string(size / 3, '>') + Repeat("a*", size * 2 / 3); }, true},
    {"image_openers", [](std::size_t size) { return Repeat("![[]()", size); }, true},
};

// Both past the caches, where the growth is the algorithm's and not the memory hierarchy's.
constexpr std::size_t kSmall = 1024 * 1024;
constexpr std::size_t kLarge = 4 * kSmall;
// Sizes for bare cmark on the shapes it takes quadratic time on.
constexpr std::size_t kTinySmall = 4 * 1024;
constexpr std::size_t kTinyLarge = 4 * kTinySmall;

std::string ShapeBenchmarkName(const char* who, const std::string& shape, std::size_t size)
{
    return std::string("BM_") + who + "_" + shape + "_" + std::to_string(size / 1024) + "k";
}

void RegisterShape(const Shape& shape, const char* who, std::size_t size)
{
    auto text = std::make_shared<std::string>(shape.make(size));
    const bool bare = std::string(who) == "Bare";
    benchmark::RegisterBenchmark(ShapeBenchmarkName(who, shape.name, size).c_str(), [text,
                                                                                     bare](benchmark::State& state) {
        for (auto _ : state) {
            if (bare) {
                char* html = cmark_markdown_to_html(text->data(), text->size(), CMARK_OPT_DEFAULT);
                benchmark::DoNotOptimize(html);
                std::free(html);
            } else {
                CMyMarkdown md;
                std::string html = md.Render(*text);
                benchmark::DoNotOptimize(html);
            }
        }
    })->Unit(benchmark::kMillisecond);
}

void RegisterShapes()
{
    for (const Shape& shape : kShapes) {
        for (const std::size_t size : {kSmall, kLarge})
            RegisterShape(shape, "Ours", size);
        for (const std::size_t size : {kTinySmall, kTinyLarge}) {
            if (shape.cmarkQuadratic) {
                RegisterShape(shape, "Bare", size);
                RegisterShape(shape, "Ours", size);
            }
        }
        if (!shape.cmarkQuadratic) {
            for (const std::size_t size : {kSmall, kLarge})
                RegisterShape(shape, "Bare", size);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Big outputs would otherwise get fresh pages from the system on every run while smaller ones reuse freed
    // memory, which shows as growth; with the heap kept, every size reuses it alike.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    RegisterShapes();
    std::vector<bench::RatioGoal> goals
        = {{"BM_BareCmark", "BM_Renderer", "renderer throughput / bare cmark throughput (1 MB answer)", 0.5, false, 0}};
    // Growth for four times the input: linear is 4x, quadratic 16x. Bare cmark alone reaches about 6x on prose
    // between these sizes as its nodes leave the caches; the floor, 7x, is an n^1.4 renderer.
    for (const Shape& shape : kShapes) {
        goals.push_back({ShapeBenchmarkName("Ours", shape.name, kLarge), ShapeBenchmarkName("Ours", shape.name, kSmall),
                         std::string("growth 1 MB -> 4 MB, ") + shape.name + " (linear: 4x)", 5.0, true, 7.0});
    }
    for (const Shape& shape : kShapes) {
        const std::size_t size = shape.cmarkQuadratic ? kTinyLarge : kSmall;
        goals.push_back(
            {ShapeBenchmarkName("Bare", shape.name, size), ShapeBenchmarkName("Ours", shape.name, size),
             std::string("throughput / bare cmark, ") + shape.name + " at " + std::to_string(size / 1024) + " KB", 0.5,
             false, 0});
    }
    // Short repetitions keep the run to a few minutes; a later flag on the command line wins.
    std::vector<char*> args(argv, argv + argc);
    std::string minTime = "--benchmark_min_time=0.1";
    args.insert(args.begin() + 1, minTime.data());
    bench::MedianRatioReporter reporter;
    const int code = bench::RunWithGoals(static_cast<int>(args.size()), args.data(), goals, 7, &reporter);
    // Bare cmark's own growth on the same texts, for telling the renderer's growth from cmark's.
    std::printf("\n");
    for (const Shape& shape : kShapes) {
        const std::size_t small = shape.cmarkQuadratic ? kTinySmall : kSmall;
        const std::size_t large = shape.cmarkQuadratic ? kTinyLarge : kLarge;
        const double bare = reporter.MedianRatio(ShapeBenchmarkName("Bare", shape.name, large),
                                                 ShapeBenchmarkName("Bare", shape.name, small));
        const double ours = reporter.MedianRatio(ShapeBenchmarkName("Ours", shape.name, large),
                                                 ShapeBenchmarkName("Ours", shape.name, small));
        const std::string caption = std::string("bare cmark growth ") + std::to_string(small / 1024) + " KB -> "
                                    + std::to_string(large / 1024) + " KB, " + shape.name;
        if (bare <= 0) {
            std::printf("%-58s  not measured\n", caption.c_str());
            continue;
        }
        std::printf("%-58s  median %6.2fx   renderer on the same sizes %6.2fx   (linear: 4x)\n", caption.c_str(), bare,
                    ours);
    }
    return code;
}
