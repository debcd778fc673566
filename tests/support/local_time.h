#pragma once
// Seconds since the epoch of a wall-clock time in the test's zone (tests run in Europe/Moscow, UTC+3 without
// summer time; test_main sets it).

#include <cstdint>
#include <ctime>

inline std::int64_t LocalTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}
