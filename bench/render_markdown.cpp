// The answer renderer on texts of many shapes at 1, 4 and 16 MB, each size rendered in a fresh process as an
// answer is rendered by a worker that has not rendered one that big before: the growth of its time for four
// times the text (linear: 4x) and the size of its HTML against its text, beside goal and floor. Then, in one
// process, its throughput against bare cmark_markdown_to_html on the same texts. The allocator is the program's
// own, with its defaults: big outputs take fresh pages from the system just as they do in the program.
#include "render/markdown.h"

#include "bench/bench_ratio.h"
#include "tests/support/markdown_shapes.h"

#include <benchmark/benchmark.h>
#include <cmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using markdown_shapes::kShapes;
using markdown_shapes::Shape;

constexpr std::size_t kMB = 1u << 20;
constexpr std::size_t kGrowthSizes[] = {kMB, 4 * kMB, 16 * kMB};
constexpr double kGrowthGoal = 5;
constexpr double kGrowthFloor = 7;
constexpr double kOutputGoal = 6;
constexpr int kGrowthRepetitions = 3;

const Shape* FindShape(const std::string& name)
{
    for (const Shape& shape : kShapes) {
        if (name == shape.name)
            return &shape;
    }
    return nullptr;
}

std::string MakeText(const std::string& shape, std::size_t size)
{
    const Shape* found = FindShape(shape);
    return found ? found->make(size) : std::string();
}

// The child: one rendering of one text, its time and the sizes printed on one line.
int RenderOnce(const std::string& shape, std::size_t size)
{
    const std::string text = MakeText(shape, size);
    if (text.empty())
        return 2;
    const auto start = std::chrono::steady_clock::now();
    CMyMarkdown md;
    const std::string html = md.Render(text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %zu %zu\n", seconds, text.size(), html.size());
    return 0;
}

struct Sample {
    bool ran = false;
    double seconds = 0;
    double input = 0;
    double output = 0;
};

Sample RunChild(const std::string& self, const std::string& shape, std::size_t size)
{
    Sample sample;
    const std::string command = "'" + self + "' --render-once " + shape + " " + std::to_string(size);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return sample;
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    if (read && status == 0 && std::sscanf(line, "%lf %lf %lf", &sample.seconds, &sample.input, &sample.output) == 3)
        sample.ran = true;
    return sample;
}

std::vector<std::string> GrowthShapes()
{
    std::vector<std::string> names;
    for (const Shape& shape : kShapes)
        names.emplace_back(shape.name);
    return names;
}

// Every shape at every size in a fresh process, the order shuffled in each repetition so that a slow phase of
// the machine falls on all sizes alike; then per shape the median growth of each step and the HTML's size.
int RunGrowth(const std::string& self, int repetitions)
{
    const std::vector<std::string> shapes = GrowthShapes();
    std::map<std::string, std::vector<std::vector<Sample>>> samples; // shape -> repetition -> size
    std::vector<std::pair<std::string, std::size_t>> order;
    for (const std::string& shape : shapes) {
        samples[shape].assign(repetitions, std::vector<Sample>(std::size(kGrowthSizes)));
        for (std::size_t k = 0; k < std::size(kGrowthSizes); ++k)
            order.emplace_back(shape, k);
    }
    std::mt19937 random(20261213);
    std::printf("fresh-process growth, %d repetitions; load average before: %s\n", repetitions,
                bench::LoadAverage().c_str());
    std::fflush(stdout);
    for (int r = 0; r < repetitions; ++r) {
        std::shuffle(order.begin(), order.end(), random);
        for (const auto& [shape, k] : order)
            samples[shape][r][k] = RunChild(self, shape, kGrowthSizes[k]);
        std::printf("  repetition %d done, load average %s\n", r + 1, bench::LoadAverage().c_str());
        std::fflush(stdout);
    }
    bool floorsHeld = true;
    std::printf("\n%-28s %8s %8s %8s  %-22s %-22s %s\n", "shape", "1 MB", "4 MB", "16 MB", "growth 1->4 MB",
                "growth 4->16 MB", "HTML / text (16 MB)");
    for (const std::string& shape : shapes) {
        std::vector<double> times[std::size(kGrowthSizes)];
        std::vector<double> steps[std::size(kGrowthSizes) - 1];
        double worstOutput = 0;
        bool missing = false;
        for (int r = 0; r < repetitions; ++r) {
            const std::vector<Sample>& run = samples[shape][r];
            for (std::size_t k = 0; k < run.size(); ++k) {
                missing = missing || !run[k].ran;
                if (run[k].ran) {
                    times[k].push_back(run[k].seconds);
                    worstOutput = std::max(worstOutput, run[k].output / run[k].input);
                }
            }
            for (std::size_t k = 0; k + 1 < run.size(); ++k) {
                if (run[k].ran && run[k + 1].ran && run[k].seconds > 0)
                    steps[k].push_back(run[k + 1].seconds / run[k].seconds);
            }
        }
        std::printf("%-28s", shape.c_str());
        for (const auto& t : times) {
            if (t.empty())
                std::printf(" %8s", "failed");
            else
                std::printf(" %7.0fms", bench::Median(t) * 1000);
        }
        for (const auto& step : steps) {
            if (step.empty()) {
                std::printf("  %-22s", "not measured");
                floorsHeld = false;
                continue;
            }
            const double g = bench::Median(step);
            const bool held = g <= kGrowthFloor;
            floorsHeld = floorsHeld && held;
            char cell[64];
            std::snprintf(cell, sizeof cell, "%5.2fx %s", g, g <= kGrowthGoal ? "met" : held ? "MISSED" : "BROKEN");
            std::printf("  %-22s", cell);
        }
        std::printf(" %5.2fx %s%s\n", worstOutput, worstOutput <= kOutputGoal ? "met" : "MISSED",
                    missing ? "  (some runs failed)" : "");
    }
    std::printf("goal: growth <= %.0fx per 4x of text (floor %.0fx; linear 4x); HTML <= %.0fx its text, the worst "
                "size\nload average after: %s\n\n",
                kGrowthGoal, kGrowthFloor, kOutputGoal, bench::LoadAverage().c_str());
    std::fflush(stdout);
    return floorsHeld ? 0 : 1;
}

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
constexpr std::size_t kAnswerSizes[] = {kMB, 10 * kMB};

std::string AnswerName(const char* who, std::size_t size)
{
    return std::string("BM_") + who + "_answer_" + std::to_string(size >> 20) + "MB";
}

// Shapes where cmark 0.30 alone grows with the square of the text run bare at small sizes only.
constexpr std::size_t kTiny = 16 * 1024;

std::string ShapeBenchmarkName(const char* who, const std::string& shape, std::size_t size)
{
    return std::string("BM_") + who + "_" + shape + "_" + std::to_string(size / 1024) + "k";
}

std::size_t ThroughputSize(const Shape& shape) { return shape.cmarkQuadratic ? kTiny : kMB; }

void RegisterThroughput()
{
    for (const std::size_t size : kAnswerSizes) {
        auto text = std::make_shared<const std::string>(markdown_shapes::MakeAnswer(size));
        RegisterText(AnswerName("Bare", size), text, true);
        RegisterText(AnswerName("Ours", size), text, false);
    }
    for (const Shape& shape : kShapes) {
        const std::size_t size = ThroughputSize(shape);
        auto text = std::make_shared<const std::string>(shape.make(size));
        RegisterText(ShapeBenchmarkName("Bare", shape.name, size), text, true);
        RegisterText(ShapeBenchmarkName("Ours", shape.name, size), text, false);
    }
}

std::vector<bench::RatioGoal> ThroughputGoals()
{
    std::vector<bench::RatioGoal> goals;
    for (const std::size_t size : kAnswerSizes) {
        goals.push_back({AnswerName("Bare", size), AnswerName("Ours", size),
                         "renderer throughput / bare cmark, answer " + std::to_string(size >> 20) + " MB", 0.5, false,
                         size >= 10 * kMB ? 1.0 / 3 : 0});
    }
    for (const Shape& shape : kShapes) {
        const std::size_t size = ThroughputSize(shape);
        goals.push_back(
            {ShapeBenchmarkName("Bare", shape.name, size), ShapeBenchmarkName("Ours", shape.name, size),
             std::string("throughput / bare cmark, ") + shape.name + " at " + std::to_string(size / 1024) + " KB", 0.5,
             false, 0});
    }
    return goals;
}

} // namespace

// --render-once SHAPE BYTES: one rendering in this process (the child of the growth run).
// --growth-only / --throughput-only: one half; --repetitions=N: the growth run's repetitions.
int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--render-once") == 0)
        return RenderOnce(argv[2], std::strtoull(argv[3], nullptr, 10));
    bool growth = true;
    bool throughput = true;
    int repetitions = kGrowthRepetitions;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--growth-only") == 0)
            throughput = false;
        else if (std::strcmp(argv[i], "--throughput-only") == 0)
            growth = false;
        else if (std::strncmp(argv[i], "--repetitions=", 14) == 0)
            repetitions = std::max(1, std::atoi(argv[i] + 14));
        else
            rest.push_back(argv[i]);
    }
    int code = 0;
    if (growth) {
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        code = n > 0 ? RunGrowth(std::string(self, static_cast<std::size_t>(n)), repetitions) : 1;
    } else {
        std::printf("fresh-process growth: not run (--throughput-only)\n");
    }
    if (!throughput) {
        std::printf("throughput against bare cmark: not run (--growth-only)\n");
        return code;
    }
    RegisterThroughput();
    std::printf("load average before: %s\n", bench::LoadAverage().c_str());
    // Short repetitions keep the run to a few minutes; a later flag on the command line wins.
    std::string minTime = "--benchmark_min_time=0.1";
    rest.insert(rest.begin() + 1, minTime.data());
    const int ran = bench::RunWithGoals(static_cast<int>(rest.size()), rest.data(), ThroughputGoals(), 7);
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    return code != 0 ? code : ran;
}
