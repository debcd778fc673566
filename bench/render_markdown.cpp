// Throughput of the answer renderer on Markdown answers with formulas, tables and code (1 MB and 10 MB), as a
// ratio to bare cmark_markdown_to_html on the same text in the same run; the growth of its time with its input
// on many input shapes, and its throughput against bare cmark on each. The allocator is the program's own, with
// its defaults: big outputs take fresh pages from the system just as they do in the program.
#include "render/markdown.h"

#include "bench/bench_ratio.h"
#include "tests/support/markdown_shapes.h"

#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

using markdown_shapes::kShapes;
using markdown_shapes::Shape;

void RenderBare(const std::string& text)
{
    char* html = cmark_markdown_to_html(text.data(), text.size(), CMARK_OPT_DEFAULT);
    benchmark::DoNotOptimize(html);
    std::free(html);
}

void RenderOurs(const std::string& text)
{
    CMyMarkdown md;
    std::string html = md.Render(text);
    benchmark::DoNotOptimize(html);
}

void RegisterText(const std::string& name, std::shared_ptr<const std::string> text, bool bare)
{
    benchmark::RegisterBenchmark(name.c_str(), [text, bare](benchmark::State& state) {
        for (auto _ : state)
            bare ? RenderBare(*text) : RenderOurs(*text);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
    })->Unit(benchmark::kMillisecond);
}

// Answers as models write them, at 1 MB and 10 MB.
constexpr std::size_t kAnswerSizes[] = {1u << 20, 10u << 20};

std::string AnswerName(const char* who, std::size_t size)
{
    return std::string("BM_") + who + "_answer_" + std::to_string(size >> 20) + "MB";
}

// Shapes at two sizes four times apart, both past the caches, where the growth is the algorithm's and not the
// memory hierarchy's. Bare cmark renders the same texts beside it, except on the shapes where cmark 0.30 alone
// grows with the square of the text: there it runs at small sizes only, to show that growth without minutes
// of waiting.
constexpr std::size_t kSmall = 1024 * 1024;
constexpr std::size_t kLarge = 4 * kSmall;
constexpr std::size_t kTinySmall = 4 * 1024;
constexpr std::size_t kTinyLarge = 4 * kTinySmall;

std::string ShapeBenchmarkName(const char* who, const std::string& shape, std::size_t size)
{
    return std::string("BM_") + who + "_" + shape + "_" + std::to_string(size / 1024) + "k";
}

void RegisterShape(const Shape& shape, const char* who, std::size_t size)
{
    RegisterText(ShapeBenchmarkName(who, shape.name, size), std::make_shared<const std::string>(shape.make(size)),
                 std::string(who) == "Bare");
}

void RegisterAll()
{
    for (const std::size_t size : kAnswerSizes) {
        auto text = std::make_shared<const std::string>(markdown_shapes::MakeAnswer(size));
        RegisterText(AnswerName("Bare", size), text, true);
        RegisterText(AnswerName("Ours", size), text, false);
    }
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
    RegisterAll();
    std::vector<bench::RatioGoal> goals;
    for (const std::size_t size : kAnswerSizes) {
        goals.push_back({AnswerName("Bare", size), AnswerName("Ours", size),
                         "renderer throughput / bare cmark, answer " + std::to_string(size >> 20) + " MB", 0.5, false,
                         size >= (10u << 20) ? 1.0 / 3 : 0});
    }
    // Growth for four times the input: linear is 4x, quadratic 16x.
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
    std::printf("load average before: %s\n", bench::LoadAverage().c_str());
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
        if (bare <= 0 || ours <= 0) {
            std::printf("%-58s  not measured\n", caption.c_str());
            continue;
        }
        std::printf("%-58s  median %6.2fx   renderer on the same sizes %6.2fx   (linear: 4x)\n", caption.c_str(), bare,
                    ours);
    }
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return code;
}
