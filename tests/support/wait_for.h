#pragma once
// The one wait of the tests: spins the event loop (deferred deletions too) until the condition holds; false after
// the time-out. The time-out only matters when a test fails, so it is generous for a loaded machine: a wait that
// gives up early is a test that fails under load while the program is right. The first time the condition holds
// counts: asking again could see a page that moved on (a font that starts loading after the formulas appear) and
// report a wait that succeeded as failed.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <functional>

inline bool WaitFor(const std::function<bool()>& condition, int ms = 90000)
{
    const QDeadlineTimer deadline(ms);
    bool held = condition();
    while (!held && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        held = condition();
    }
    return held;
}
