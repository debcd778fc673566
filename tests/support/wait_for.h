#pragma once
// Waits until the condition holds, handling events (deferred deletions too) meanwhile; false after the time-out.
// The time-out only matters when a test fails, so it is generous for a loaded machine.

#include <QTest>

#include <functional>

inline bool WaitFor(const std::function<bool()>& condition, int ms = 60000) { return QTest::qWaitFor(condition, ms); }
