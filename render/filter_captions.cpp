/*
 * Turns filter bounds into the Russian captions for the period, capacity and cost filters. Each
 * caption function gets a lower and an upper bound with an on flag each and picks one form in
 * order: no bound, upper only, lower only, equal bounds, then a range; the value of a bound that
 * is off is never read. Capacity steps become token counts through Tokens, cost steps become cost
 * units through Price and FormatCostUnits, and dates go through FormatDateDMY in the local time
 * zone.
 */
#include "render/filter_captions.h"

#include <ctime>
#include <stdexcept>

QString FormatDateDMY(std::int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    // localtime_r returns null when the time cannot be converted to a local date; that failure
    // becomes an exception rather than a blank date.
    if (!localtime_r(&t, &local))
        throw std::invalid_argument("FormatDateDMY: the time has no local date");
    char buffer[128];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%d.%m.%Y", &local);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(n));
}

QString FormatCostUnits(std::uint32_t amount)
{
    // Example: 150000 / 10,000,000 = 0.015, printed as "0.0150000". QString::number ignores the
    // locale, so the separator is always '.'.
    return QString::number(static_cast<double>(amount) / 10000000.0, 'f', 7);
}

QString PeriodFilterText(std::int64_t lower, int lowerOn, std::int64_t upper, int upperOn)
{
    if (!lowerOn && !upperOn)
        return QStringLiteral("не ограничен");
    if (!lowerOn)
        return QStringLiteral("Период: до ") + FormatDateDMY(upper) + QStringLiteral(" г. включительно");
    if (!upperOn)
        return QStringLiteral("Период: с ") + FormatDateDMY(lower) + QStringLiteral(" г.");
    // Equal to the second: two different times of one day still give the range form.
    if (lower == upper)
        return QStringLiteral("Период: ") + FormatDateDMY(lower) + QStringLiteral(" г.");
    return QStringLiteral("Период: с ") + FormatDateDMY(lower) + QStringLiteral(" г. - до ") + FormatDateDMY(upper)
           + QStringLiteral(" г.");
}

namespace {

// The products are 32-bit, as the dialogs compute them; out-of-range steps wrap rather than overflow.
QString Tokens(int step) { return QString::number(static_cast<std::uint32_t>(step) * 1000u); }

// Price(15) is 150000 units, shown as "0.0150000"; Price(200), the slider's top, gives
// "0.2000000".
QString Price(int step) { return FormatCostUnits(static_cast<std::uint32_t>(step) * 10000u); }

} // namespace

QString CapacityFilterText(int lower, int lowerOn, int upper, int upperOn)
{
    const QString less = QStringLiteral("Емкость: меньше ");
    const QString more = QStringLiteral("Емкость: больше ");
    const QString tokens = QStringLiteral(" токенов");
    if (!lowerOn && !upperOn)
        return QStringLiteral("не имеет значения");
    if (!lowerOn)
        return less + Tokens(upper) + tokens;
    if (!upperOn)
        return more + Tokens(lower) + tokens;
    if (lower == upper)
        return QStringLiteral("Емкость: ") + Tokens(lower) + tokens;
    // A lower bound of 0 counts as no bound: with the upper at kCapacitySliderMax the caption
    // matches both flags off, otherwise only the upper is named, so (0, 500) gives the "меньше
    // 500000 токенов" form.
    if (lower == 0)
        return upper == kCapacitySliderMax ? QStringLiteral("не имеет значения") : less + Tokens(upper) + tokens;
    if (upper == kCapacitySliderMax)
        return more + Tokens(lower) + tokens;
    return QStringLiteral("Емкость: от ") + Tokens(lower) + QStringLiteral(" - до ") + Tokens(upper) + tokens;
}

QString CostFilterText(int lower, int lowerOn, int upper, int upperOn)
{
    const QString less = QStringLiteral("Стоимость: меньше ");
    const QString more = QStringLiteral("Стоимость: больше ");
    const QString roubles = QStringLiteral(" руб.");
    if (!lowerOn && !upperOn)
        return QStringLiteral("не имеет значения");
    if (!lowerOn)
        return less + Price(upper) + roubles;
    if (!upperOn)
        return more + Price(lower) + roubles;
    if (lower == upper)
        return QStringLiteral("Стоимость: ") + Price(lower) + roubles;
    // Unlike capacity, a lower bound of 0 names the upper bound even at the slider's maximum.
    if (lower == 0)
        return less + Price(upper) + roubles;
    if (upper == kCostSliderMax)
        return more + Price(lower) + roubles;
    return QStringLiteral("Стоимость: от ") + Price(lower) + QStringLiteral(" - до ") + Price(upper) + roubles;
}
