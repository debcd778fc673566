/*
 * Lets the user pick how many rows the balance tables show and the period of the statistics, and
 * writes the choice to the settings on Apply. The constructor reads the stored values, fills both
 * lists and the date pickers, and then calls OnPeriodChanged once. As a result, a preset period
 * overwrites the stored dates, while the custom period (index 8) keeps them. PeriodRange turns a
 * preset index into a local date range measured from now_, which is fixed at construction, so
 * every preset is counted from the same moment. accept reads the widgets back into
 * BalanceViewSettings; with no settings tree it only closes.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/dlg_balance_setup.h"

#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "dialogs/dialog_units.h"
#include "dialogs/dlg_model_filter.h"
#include "platform/plain_text.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <ctime>

using dlgunits::Place;

namespace {

// Local day `days` after the day of `now` (negative: before), from 00:00:00 to 23:59:59; mktime rolls a day of
// month of 0 or below back into the previous month.
DateRange DayRange(std::int64_t now, int startShift)
{
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&t, &local);
    std::tm first = local;
    first.tm_mday += startShift;
    first.tm_hour = 0;
    first.tm_min = 0;
    first.tm_sec = 0;
    // tm_isdst of -1 lets mktime decide daylight saving for the shifted date, which may differ
    // from today's.
    first.tm_isdst = -1;
    // The second member stays 0; the callers take only .first and pair it with DayEnd.
    return {static_cast<std::int64_t>(std::mktime(&first)), 0};
}

// Same arithmetic as DayRange, but for the last second of the shifted day; e.g. shift -1 on a
// Wednesday gives Tuesday 23:59:59 local time.
std::int64_t DayEnd(std::int64_t now, int shift)
{
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_mday += shift;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

QDateTimeEdit* Picker(QWidget* parent, int x, int y, int w, int h)
{
    auto* picker = Place(new QDateTimeEdit(parent), x, y, w, h);
    picker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    picker->setCalendarPopup(true);
    picker->setAlignment(Qt::AlignRight);
    return picker;
}

} // namespace

// The order of this list is the period index stored in the settings and handled by PeriodRange: 0
// is today and 8 the custom period, which has no case there.
QStringList DlgBalanceSetup::PeriodTexts()
{
    return {QStringLiteral("Сегодня"),
            QStringLiteral("Вчера"),
            QStringLiteral("С начала недели"),
            QStringLiteral("За последние 7 дней"),
            QStringLiteral("С начала месяца"),
            QStringLiteral("За последние 30 дней"),
            QStringLiteral("С начала года"),
            QStringLiteral("За последний год"),
            QStringLiteral("Настраиваемый период")};
}

DateRange DlgBalanceSetup::PeriodRange(int index, std::int64_t now)
{
    switch (index) {
    case 0: return TodayRange(now);
    case 1: return {DayRange(now, -1).first, DayEnd(now, -1)};
    case 2: {
        const std::time_t t = static_cast<std::time_t>(now);
        std::tm local{};
        localtime_r(&t, &local);
        // (tm_wday + 6) % 7 counts the days since Monday: Monday (1) gives 0 and Sunday (0) gives
        // 6, so on a Sunday the range starts on the Monday six days before.
        return {DayRange(now, -((local.tm_wday + 6) % 7)).first, DayEnd(now, 0)};
    }
    case 3: return LastDaysRange(7, now);
    case 4: return PeriodToDateRange(1, now);
    case 5: return LastDaysRange(30, now);
    case 6: return PeriodToDateRange(2, now);
    case 7: return LastDaysRange(365, now);
    // Index 8 and any out-of-range index give {0, 0}; OnPeriodChanged never asks for 8.
    default: return {0, 0};
    }
}

// Uses the current wall-clock time; the other constructor takes now so the ranges can be computed
// from a given moment.
DlgBalanceSetup::DlgBalanceSetup(SettingsTree* settings, QWidget* parent)
    : DlgBalanceSetup(settings, static_cast<std::int64_t>(std::time(nullptr)), parent)
{
}

DlgBalanceSetup::DlgBalanceSetup(SettingsTree* settings, std::int64_t now, QWidget* parent)
    : QDialog(parent)
    , settings_(settings)
    , now_(now)
{
    setWindowTitle(QStringLiteral("Настройки отображения баланса"));
    setFixedSize(dlgunits::Size(this, 271, 168));
    FitToScreen(this);

    Place(new QGroupBox(QStringLiteral("Лимиты на количество строк в таблицах"), this), 7, 7, 257, 40);
    Place(new TextLabel(QStringLiteral("Количество строк в таблицах:"), this), 16, 24, 120, 10);
    rowLimit = Place(new QComboBox(this), 150, 22, 100, 14);
    Place(new QGroupBox(QStringLiteral("Период статистики"), this), 7, 53, 257, 84);
    Place(new TextLabel(QStringLiteral("Выберите период:"), this), 16, 70, 120, 10);
    period = Place(new QComboBox(this), 150, 68, 100, 14);
    Place(new TextLabel(QStringLiteral("Начальная дата:"), this), 16, 92, 120, 10);
    start = Picker(this, 150, 90, 100, 14);
    Place(new TextLabel(QStringLiteral("Конечная дата:"), this), 16, 114, 120, 10);
    end = Picker(this, 150, 112, 100, 14);
    auto* apply = Place(new QPushButton(QStringLiteral("Применить"), this), 150, 145, 55, 16);
    apply->setDefault(true);
    auto* cancel = Place(new QPushButton(QStringLiteral("Отмена"), this), 209, 145, 55, 16);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The prefix search below depends on this order: a stored 5 picks "50" (index 2) before "500",
    // a stored 20 picks "200", and a stored 0 or 30 matches nothing and leaves no selection.
    for (int n : {10, 25, 50, 100, 200, 500})
        rowLimit->addItem(QString::number(n));
    // The list selects the first item that begins with the stored number, as a select-by-prefix does.
    const BalanceViewSettings stored = BalanceViewSettings::Read(settings_);
    const QString rows = QString::number(stored.rowLimit);
    int found = -1;
    for (int i = 0; i < rowLimit->count() && found < 0; ++i) {
        if (rowLimit->itemText(i).startsWith(rows))
            found = i;
    }
    rowLimit->setCurrentIndex(found);

    period->addItems(PeriodTexts());
    const int index = stored.period;
    // An index beyond 8 clears the selection, and OnPeriodChanged then treats it like the custom
    // period.
    period->setCurrentIndex(index >= 0 && index <= 8 ? index : -1);

    // The stored dates go in first; OnPeriodChanged overwrites them unless the period is custom or
    // unset.
    SetPickerSeconds(start, stored.periodStart);
    SetPickerSeconds(end, stored.periodEnd);
    OnPeriodChanged();
    // Connected only now, so the setup above does not run the handler a second time.
    connect(period, &QComboBox::currentIndexChanged, this, &DlgBalanceSetup::OnPeriodChanged);
}

void DlgBalanceSetup::OnPeriodChanged()
{
    const int index = period->currentIndex();
    // No selection (a stored index out of range) leaves the pickers editable, as the custom period does.
    if (index == 8 || index < 0) {
        start->setEnabled(true);
        end->setEnabled(true);
        return;
    }
    const DateRange range = PeriodRange(index, now_);
    SetPickerSeconds(start, range.first);
    SetPickerSeconds(end, range.second);
    start->setEnabled(false);
    end->setEnabled(false);
}

void DlgBalanceSetup::accept()
{
    if (settings_) {
        BalanceViewSettings chosen;
        // No selection stores 0 rather than reading the text of a missing item.
        chosen.rowLimit = rowLimit->currentIndex() < 0 ? 0 : rowLimit->currentText().toInt();
        // With no selection, -1 becomes 65535 in the unsigned 16-bit field.
        chosen.period = static_cast<std::uint16_t>(period->currentIndex());
        // The picker dates are stored for every period, preset or custom, just as they are shown.
        chosen.periodStart = PickerSeconds(start);
        chosen.periodEnd = PickerSeconds(end);
        chosen.Write(*settings_);
    }
    QDialog::accept();
}
