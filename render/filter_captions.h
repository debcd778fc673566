#pragma once
// Captions of the model and query filters: the dialogs label their controls with them and the list pages show
// the active filter as chips. Capacity and price work in the steps of the model filter's sliders: capacity in
// thousands of tokens (0..2000, 2000 meaning "no upper limit"), price in steps of 0.001 (0..200).

#include <QString>

#include <cstdint>

// Local date of a time as "dd.mm.yyyy". Throws std::invalid_argument when the time has no local date.
QString FormatDateDMY(std::int64_t time);
// amount / 10,000,000 with exactly 7 digits after a point ("0.0150000" for 150000), whatever the locale.
QString FormatCostUnits(std::uint32_t amount);

// A flag counts as on when it is not 0.
QString PeriodFilterText(std::int64_t lower, int lowerOn, std::int64_t upper, int upperOn);
QString CapacityFilterText(int lower, int lowerOn, int upper, int upperOn);
QString CostFilterText(int lower, int lowerOn, int upper, int upperOn);

// The slider maxima that stand for "no upper limit" once a lower bound is set.
inline constexpr int kCapacitySliderMax = 2000;
inline constexpr int kCostSliderMax = 200;
