/*
 * Tests the caption builders of the filter panels: a day-month-year formatter over the local
 * calendar, a seven-decimal cost formatter, and period, capacity and cost captions built from a
 * lower and an upper value, each with an on flag. Every test is a table of inputs and expected
 * text, and the date cases rely on the fixed local zone. Capacity scales each step by 1000 tokens,
 * and cost scales it by 10000 units of 0.0000001.
 */
#include "render/filter_captions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

// Local times in Europe/Moscow (UTC+3), the zone the test main fixes.
constexpr std::int64_t k7Mar2025Noon = 1741338000; // 07.03.2025 12:00:00
constexpr std::int64_t k7Mar2025Noon5s = 1741338005; // 07.03.2025 12:00:05
constexpr std::int64_t k1Mar2025Midnight = 1740776400; // 01.03.2025 00:00:00
constexpr std::int64_t k1Mar2025TwoAm = 1740783600; // 01.03.2025 02:00:00, still 28.02 in UTC

TEST(FilterCaptions, FormatDateUsesLocalCalendarDay)
{
    EXPECT_EQ(FormatDateDMY(k7Mar2025Noon), QStringLiteral("07.03.2025"));
    EXPECT_EQ(FormatDateDMY(k1Mar2025Midnight), QStringLiteral("01.03.2025"));
    EXPECT_EQ(FormatDateDMY(k1Mar2025TwoAm), QStringLiteral("01.03.2025"));
}

TEST(FilterCaptions, FormatDateRejectsTimeWithoutLocalDate)
{
    // The largest int64 has no local calendar date, so the formatter throws std::invalid_argument
    // instead of returning text.
    EXPECT_THROW(FormatDateDMY(std::numeric_limits<std::int64_t>::max()), std::invalid_argument);
}

TEST(FilterCaptions, FormatCostUnitsHasSevenDecimalsInAnyLocale)
{
    // One unit is 0.0000001, so 150000 gives 0.0150000. 4294967295 gives 429.4967295, so the
    // argument covers the full unsigned 32-bit range.
    EXPECT_EQ(FormatCostUnits(0), QStringLiteral("0.0000000"));
    EXPECT_EQ(FormatCostUnits(150000), QStringLiteral("0.0150000"));
    EXPECT_EQ(FormatCostUnits(2000000), QStringLiteral("0.2000000"));
    EXPECT_EQ(FormatCostUnits(1), QStringLiteral("0.0000001"));
    EXPECT_EQ(FormatCostUnits(4294967295u), QStringLiteral("429.4967295"));

    // Switches the C locale to one whose decimal separator is a comma and checks that a point is
    // still printed. The saved locale is restored afterwards, and it is left untouched when the
    // switch fails and the test is skipped.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr)
        GTEST_SKIP() << "ru_RU.UTF-8 is not installed";
    EXPECT_EQ(FormatCostUnits(150000), QStringLiteral("0.0150000"));
    EXPECT_EQ(CostFilterText(15, 1, 20, 1), QStringLiteral("Стоимость: от 0.0150000 - до 0.0200000 руб."));
    std::setlocale(LC_ALL, saved.c_str());
}

struct PeriodCase {
    std::int64_t lower;
    int lowerOn;
    std::int64_t upper;
    int upperOn;
    const char* caption;
};

TEST(FilterCaptions, PeriodCaptionTable)
{
    // Both flags off gives the no-limit caption whatever the values. Only upper on gives an
    // inclusive "up to", only lower on gives "from", and identical timestamps give one date.
    const PeriodCase cases[] = {
        {k1Mar2025Midnight, 0, k7Mar2025Noon, 0, "не ограничен"},
        {0, 0, 0, 0, "не ограничен"},
        {k1Mar2025Midnight, 0, k7Mar2025Noon, 1, "Период: до 07.03.2025 г. включительно"},
        {k1Mar2025Midnight, 1, k7Mar2025Noon, 0, "Период: с 01.03.2025 г."},
        {k7Mar2025Noon, 1, k7Mar2025Noon, 1, "Период: 07.03.2025 г."},
        // Same day, different seconds: the range form with the date twice.
        {k7Mar2025Noon, 1, k7Mar2025Noon5s, 1, "Период: с 07.03.2025 г. - до 07.03.2025 г."},
        {k1Mar2025Midnight, 1, k7Mar2025Noon, 1, "Период: с 01.03.2025 г. - до 07.03.2025 г."},
        // Any non-zero value is on.
        {k1Mar2025Midnight, -1, k7Mar2025Noon, 7, "Период: с 01.03.2025 г. - до 07.03.2025 г."},
    };
    for (const PeriodCase& c : cases)
        EXPECT_EQ(PeriodFilterText(c.lower, c.lowerOn, c.upper, c.upperOn), QString::fromUtf8(c.caption))
            << c.lower << " " << c.lowerOn << " " << c.upper << " " << c.upperOn;
}

struct StepCase {
    int lower;
    int lowerOn;
    int upper;
    int upperOn;
    const char* capacity;
    const char* cost;
};

TEST(FilterCaptions, CapacityAndCostCaptionTable)
{
    // For capacity, 16 to 2000 becomes a lower bound only, while 16 to 200 stays a range. For cost
    // those two rows come out the other way round. The last row wraps: -1 times 1000 is
    // 4294966296, and -1 times 10000 is 4294957296, printed as 429.4957296.
    const StepCase cases[] = {
        {8, 0, 64, 0, "не имеет значения", "не имеет значения"},
        {8, 0, 64, 1, "Емкость: меньше 64000 токенов", "Стоимость: меньше 0.0640000 руб."},
        {8, 1, 64, 0, "Емкость: больше 8000 токенов", "Стоимость: больше 0.0080000 руб."},
        {16, 1, 16, 1, "Емкость: 16000 токенов", "Стоимость: 0.0160000 руб."},
        {0, 1, 0, 1, "Емкость: 0 токенов", "Стоимость: 0.0000000 руб."},
        // The one case where the two differ: lower 0 and upper at the slider's maximum.
        {0, 1, 2000, 1, "не имеет значения", "Стоимость: меньше 2.0000000 руб."},
        {0, 1, 200, 1, "Емкость: меньше 200000 токенов", "Стоимость: меньше 0.2000000 руб."},
        {0, 1, 64, 1, "Емкость: меньше 64000 токенов", "Стоимость: меньше 0.0640000 руб."},
        {16, 1, 2000, 1, "Емкость: больше 16000 токенов", "Стоимость: от 0.0160000 - до 2.0000000 руб."},
        {16, 1, 200, 1, "Емкость: от 16000 - до 200000 токенов", "Стоимость: больше 0.0160000 руб."},
        {8, 1, 64, 1, "Емкость: от 8000 - до 64000 токенов", "Стоимость: от 0.0080000 - до 0.0640000 руб."},
        {15, 1, 20, 1, "Емкость: от 15000 - до 20000 токенов", "Стоимость: от 0.0150000 - до 0.0200000 руб."},
        // Out of the slider range: formatted as it comes, the products wrapping at 32 bits.
        {-1, 1, 5, 0, "Емкость: больше 4294966296 токенов", "Стоимость: больше 429.4957296 руб."},
    };
    for (const StepCase& c : cases) {
        EXPECT_EQ(CapacityFilterText(c.lower, c.lowerOn, c.upper, c.upperOn), QString::fromUtf8(c.capacity))
            << c.lower << " " << c.lowerOn << " " << c.upper << " " << c.upperOn;
        EXPECT_EQ(CostFilterText(c.lower, c.lowerOn, c.upper, c.upperOn), QString::fromUtf8(c.cost))
            << c.lower << " " << c.lowerOn << " " << c.upper << " " << c.upperOn;
    }
}

} // namespace
