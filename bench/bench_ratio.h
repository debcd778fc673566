#pragma once
// Ratios between benchmarks of one run. Every benchmark runs several repetitions, interleaved at random with the
// repetitions of the others, so that a slow phase of the machine falls on both sides of a ratio; the ratio
// printed is the median of the per-repetition ratios, beside its goal.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The program's arguments for the benchmark library: a number among them (a history's size) goes to rows instead.
inline std::vector<char*> ArgumentsBesideRows(int argc, char** argv, int& rows)
{
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0)
            rows = std::max(1, std::atoi(argv[i]));
        else
            args.push_back(argv[i]);
    }
    return args;
}

// The load averages of /proc/loadavg, printed beside the figures.
inline std::string LoadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one.empty() ? std::string("unknown") : one + " " + five + " " + fifteen;
}

struct RatioGoal {
    std::string subject; // benchmark name
    std::string baseline; // benchmark name
    std::string caption; // what the ratio means
    double goal = 0; // 0: the ratio is only shown
    bool atMost = true; // subject/baseline must stay at or below goal (false: at or above)
    double floor = 0; // a weaker bound that must hold in any case; 0 when there is none
};

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class MedianRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                times_[run.benchmark_name()].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
        }
    }

    // Median over repetitions of subject time / baseline time, pairing the k-th repetitions; 0 when missing.
    double MedianRatio(const std::string& subject, const std::string& baseline) const
    {
        const auto a = times_.find(subject);
        const auto b = times_.find(baseline);
        if (a == times_.end() || b == times_.end())
            return 0;
        std::vector<double> ratios;
        for (std::size_t k = 0; k < std::min(a->second.size(), b->second.size()); ++k) {
            if (b->second[k] > 0)
                ratios.push_back(a->second[k] / b->second[k]);
        }
        return Median(ratios);
    }

    double MedianSeconds(const std::string& name) const
    {
        const auto it = times_.find(name);
        return it == times_.end() ? 0 : Median(it->second);
    }

    // One line per goal: the ratio, the goal and the floor, and whether each holds.
    void PrintGoals(const std::vector<RatioGoal>& goals) const
    {
        std::printf("\n");
        for (const RatioGoal& g : goals) {
            const double r = MedianRatio(g.subject, g.baseline);
            if (r <= 0) {
                std::printf("%-58s  not measured\n", g.caption.c_str());
                continue;
            }
            if (g.goal <= 0) { // shown beside the others, with no goal of its own
                std::printf("%-58s  median %6.2fx\n", g.caption.c_str(), r);
                continue;
            }
            const char* op = g.atMost ? "<=" : ">=";
            auto holds = [&](double bound) { return g.atMost ? r <= bound : r >= bound; };
            std::printf("%-58s  median %6.2fx   goal %s %.2fx %s", g.caption.c_str(), r, op, g.goal,
                        holds(g.goal) ? "met" : "MISSED");
            if (g.floor > 0)
                std::printf("   floor %s %.2fx %s", op, g.floor, holds(g.floor) ? "held" : "BROKEN");
            std::printf("\n");
        }
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

// Runs the registered benchmarks with interleaved repetitions (unless the command line sets them) and prints
// the goals. Returns the process's exit code.
inline int RunWithGoals(int argc, char** argv, const std::vector<RatioGoal>& goals, int repetitions = 9,
                        MedianRatioReporter* reporter = nullptr)
{
    std::vector<std::string> storage = {argv[0], "--benchmark_repetitions=" + std::to_string(repetitions),
                                        "--benchmark_enable_random_interleaving=true"};
    for (int i = 1; i < argc; ++i)
        storage.emplace_back(argv[i]); // later flags win
    std::vector<char*> args;
    for (std::string& s : storage)
        args.push_back(s.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    MedianRatioReporter own;
    MedianRatioReporter& used = reporter ? *reporter : own;
    benchmark::RunSpecifiedBenchmarks(&used);
    used.PrintGoals(goals);
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
