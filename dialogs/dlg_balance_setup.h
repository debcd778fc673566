#pragma once
// How the balance page shows its statistics: the period over which top-ups and costs are summed (with a custom
// start and end date) and the number of rows of its tables. "Применить" writes section 6 of the settings; the
// caller then rebuilds the balance page.

#include "core/text_utils.h"

#include <QDialog>

#include <cstdint>

class QComboBox;
class QDateTimeEdit;
class SettingsTree;

class DlgBalanceSetup : public QDialog {
    Q_OBJECT
public:
    // now: the moment the period ranges are computed from (seconds since 1970).
    explicit DlgBalanceSetup(SettingsTree* settings, std::int64_t now, QWidget* parent = nullptr);
    explicit DlgBalanceSetup(SettingsTree* settings, QWidget* parent = nullptr);

    void accept() override;

    // The local range the pickers show for a period index 0..7.
    static DateRange PeriodRange(int index, std::int64_t now);
    static QStringList PeriodTexts();

    QComboBox* rowLimit = nullptr;
    QComboBox* period = nullptr;
    QDateTimeEdit* start = nullptr;
    QDateTimeEdit* end = nullptr;

private:
    void OnPeriodChanged();

    SettingsTree* settings_;
    std::int64_t now_;
};
