#pragma once
// Where the UI thread stalls: while its event loop has not turned for longer than a threshold, a watchdog thread
// samples the UI thread's stack (a signal whose handler records a backtrace) every few milliseconds, and prints
// the samples of each stall that lasted past the threshold once it is over, to stderr. For finding blocks, not for
// timing them: the figures stay with the stall meter.

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <pthread.h>
#include <thread>
#include <vector>

namespace bench {

class StallTracer {
public:
    // Made on the UI thread; thresholdMs: the shortest stall reported.
    explicit StallTracer(int thresholdMs, int sampleMs = 15)
        : threshold_(thresholdMs)
        , sampleEvery_(sampleMs)
        , ui_(pthread_self())
    {
        void* warm[4];
        backtrace(warm, 4); // loads the unwinder now: never for the first time inside the handler
        Self() = this;
        struct sigaction action = {};
        action.sa_handler = &StallTracer::OnSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPROF, &action, &previous_);
        Touch();
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(2);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { Touch(); });
        ticker_.start();
        watchdog_ = std::thread([this] { Watch(); });
    }

    ~StallTracer()
    {
        stop_ = true;
        watchdog_.join();
        sigaction(SIGPROF, &previous_, nullptr);
        Self() = nullptr;
    }

    // A line on stderr with the same clock as the stalls' starts.
    static void Mark(const char* what, const char* detail)
    {
        std::fprintf(stderr, "== %s %s at %lld\n", what, detail, NowMs() % 100000);
        std::fflush(stderr);
    }

    StallTracer(const StallTracer&) = delete;
    StallTracer& operator=(const StallTracer&) = delete;

private:
    static constexpr int kDepth = 48;
    struct Sample {
        long long atMs = 0;
        int depth = 0;
        void* frames[kDepth] = {};
    };

    static StallTracer*& Self()
    {
        static StallTracer* self = nullptr;
        return self;
    }

    static long long NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void Touch() { lastTick_.store(NowMs()); }

    static void OnSignal(int)
    {
        StallTracer* self = Self();
        if (!self || !self->wanted_.load())
            return;
        self->taken_.depth = backtrace(self->taken_.frames, kDepth);
        self->wanted_.store(false);
    }

    void Watch()
    {
        std::vector<Sample> samples;
        long long stallStart = -1;
        long long lastSample = 0;
        while (!stop_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const long long tick = lastTick_.load();
            const long long now = NowMs();
            if (stallStart >= 0 && tick > stallStart) {
                // The loop turned again: the stall ran from its last tick to this one.
                const long long length = tick - stallStart;
                if (length > threshold_)
                    Print(stallStart, length, samples);
                samples.clear();
                stallStart = -1;
            }
            if (now - tick <= threshold_ / 2)
                continue;
            if (stallStart < 0)
                stallStart = tick;
            if (now - lastSample < sampleEvery_)
                continue;
            lastSample = now;
            taken_.depth = 0;
            wanted_.store(true);
            pthread_kill(ui_, SIGPROF);
            for (int i = 0; i < 100 && wanted_.load(); ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (wanted_.exchange(false))
                continue; // the thread did not answer (in a call that blocks signals): no sample
            taken_.atMs = now - stallStart;
            samples.push_back(taken_);
        }
    }

    void Print(long long start, long long length, const std::vector<Sample>& samples) const
    {
        std::fprintf(stderr, "== UI thread stalled %lld ms (from %lld); %zu samples\n", length, start % 100000,
                     samples.size());
        for (const Sample& s : samples) {
            std::fprintf(stderr, "-- at +%lld ms\n", s.atMs);
            std::fflush(stderr);
            backtrace_symbols_fd(s.frames, s.depth, 2);
        }
        std::fflush(stderr);
    }

    const int threshold_;
    const int sampleEvery_;
    const pthread_t ui_;
    struct sigaction previous_ = {};
    std::atomic<long long> lastTick_{0};
    std::atomic<bool> wanted_{false};
    std::atomic<bool> stop_{false};
    Sample taken_;
    QTimer ticker_;
    std::thread watchdog_;
};

} // namespace bench
