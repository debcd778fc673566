#pragma once
// The longest time the UI thread is kept from a timer ticking every 10 ms while a step runs and the events it
// leaves are handled.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace bench {

// Handles events until done() holds or ms have passed, looking every pollMs; says whether done() holds.
inline bool WaitFor(const std::function<bool()>& done, int ms, int pollMs = 10)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(pollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Longest interval between ticks of a 10 ms timer while the step runs and the events it leaves are handled.
struct GapMeter {
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer timer;

    GapMeter()
    {
        clock.start();
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
    }

    // The meter watches for at most windowMs after the step.
    double Measure(const std::function<void()>& step, const std::function<bool()>& until, int settleMs,
                   int windowMs = 120000)
    {
        longest = 0;
        last = clock.elapsed();
        timer.start();
        step();
        QElapsedTimer waited;
        waited.start();
        bool reached = false;
        qint64 reachedAt = 0;
        while (waited.elapsed() < windowMs) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            if (!reached && until()) {
                reached = true;
                reachedAt = waited.elapsed();
            }
            if (reached && waited.elapsed() - reachedAt > settleMs)
                break;
        }
        timer.stop();
        longest = std::max(longest, clock.elapsed() - last);
        return longest / 1000.0;
    }
};

} // namespace bench
