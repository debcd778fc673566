/*
 * Tests DlgBalanceSetup, the dialog that picks a row limit and a period for the balance view. It
 * runs against a SettingsTree reset to defaults in a temporary directory, with a fixed current
 * time. PeriodRange maps a list index and that time to a pair of local-time seconds, the end being
 * 23:59:59 of the last day. The dialog reads the stored limit and period when built, fills its two
 * pickers, writes them back on accept and leaves the store alone on reject.
 */
#include "core/settings_positions.h"
#include "dialogs/dlg_balance_setup.h"
#include "dialogs/dlg_model_filter.h"

#include "core/settings_tree.h"
#include "support/local_time.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QTemporaryDir>

#include <memory>

class DlgBalanceSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own file, so stored values never pass between tests.
        settings = std::make_unique<SettingsTree>(dir.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*settings, now);
    }

    // The fixed time that every period below is computed from; it falls on a Thursday.
    const std::int64_t now = LocalTime(2025, 3, 13, 15, 30); // a Thursday
    QTemporaryDir dir;
    std::unique_ptr<SettingsTree> settings;
};

// Index 0 is today and 1 is yesterday. Index 2 starts on this week's Monday, three days back, and
// 3 starts six days back, so seven days including today. Index 4 starts on the first of the month,
// 5 starts thirty days back, 6 on the first of the year and 7 on the same day a year back. Every
// range but yesterday's ends at the close of today.
TEST_F(DlgBalanceSetupTest, PeriodRangesOfTheList)
{
    const struct {
        int index;
        std::int64_t start, end;
    } cases[] = {
        {0, LocalTime(2025, 3, 13), LocalTime(2025, 3, 13, 23, 59, 59)},
        {1, LocalTime(2025, 3, 12), LocalTime(2025, 3, 12, 23, 59, 59)},
        {2, LocalTime(2025, 3, 10), LocalTime(2025, 3, 13, 23, 59, 59)},
        {3, LocalTime(2025, 3, 6), LocalTime(2025, 3, 13, 23, 59, 59)},
        {4, LocalTime(2025, 3, 1), LocalTime(2025, 3, 13, 23, 59, 59)},
        {5, LocalTime(2025, 2, 11), LocalTime(2025, 3, 13, 23, 59, 59)},
        {6, LocalTime(2025, 1, 1), LocalTime(2025, 3, 13, 23, 59, 59)},
        {7, LocalTime(2024, 3, 13), LocalTime(2025, 3, 13, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        const DateRange r = DlgBalanceSetup::PeriodRange(c.index, now);
        EXPECT_EQ(r.first, c.start) << c.index;
        EXPECT_EQ(r.second, c.end) << c.index;
    }
    // Yesterday of the first of a month is the last day of the previous one; on a Sunday the week began on
    // Monday six days before; on a Monday it begins that day.
    EXPECT_EQ(DlgBalanceSetup::PeriodRange(1, LocalTime(2025, 3, 1, 9)),
              DateRange(LocalTime(2025, 2, 28), LocalTime(2025, 2, 28, 23, 59, 59)));
    // From a Sunday the week's Monday is six days back; from a Monday it is the same day.
    EXPECT_EQ(DlgBalanceSetup::PeriodRange(2, LocalTime(2025, 3, 16, 9)).first, LocalTime(2025, 3, 10));
    EXPECT_EQ(DlgBalanceSetup::PeriodRange(2, LocalTime(2025, 3, 10, 9)).first, LocalTime(2025, 3, 10));
}

TEST_F(DlgBalanceSetupTest, OpensWithTheStoredSettings)
{
    // Period 3 is one of the computed periods, so both pickers open disabled and show its range.
    settings->SetInt(pos::kBalanceRowLimit, 100);
    settings->SetInt(pos::kBalancePeriod, 3);
    DlgBalanceSetup dlg(settings.get(), now);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Настройки отображения баланса"));
    EXPECT_EQ(dlg.rowLimit->count(), 6);
    EXPECT_EQ(dlg.rowLimit->currentText(), QStringLiteral("100"));
    EXPECT_EQ(dlg.period->currentText(), QStringLiteral("За последние 7 дней"));
    EXPECT_FALSE(dlg.start->isEnabled());
    EXPECT_FALSE(dlg.end->isEnabled());
    EXPECT_EQ(PickerSeconds(dlg.start), LocalTime(2025, 3, 6));
    EXPECT_EQ(PickerSeconds(dlg.end), LocalTime(2025, 3, 13, 23, 59, 59));
}

TEST_F(DlgBalanceSetupTest, RowLimitIsSelectedByPrefix)
{
    const struct {
        int stored;
        int index;
        int applied;
    } cases[] = {{5, 2, 50}, {1, 0, 10}, {25, 1, 25}, {500, 5, 500}, {7, -1, 0}, {0, -1, 0}};
    for (const auto& c : cases) {
        settings->SetInt(pos::kBalanceRowLimit, c.stored);
        DlgBalanceSetup dlg(settings.get(), now);
        EXPECT_EQ(dlg.rowLimit->currentIndex(), c.index) << c.stored;
        dlg.accept();
        EXPECT_EQ(settings->Int(pos::kBalanceRowLimit), c.applied) << c.stored;
    }
}

TEST_F(DlgBalanceSetupTest, CustomPeriodKeepsTheComputedDatesAndApplyStoresThem)
{
    settings->SetInt(pos::kBalancePeriod, 0);
    DlgBalanceSetup dlg(settings.get(), now);
    // Choosing a computed period fills the pickers with its range; the custom entry (index 8) then
    // enables them and keeps those dates.
    dlg.period->setCurrentIndex(4);
    EXPECT_EQ(PickerSeconds(dlg.start), LocalTime(2025, 3, 1));
    dlg.period->setCurrentIndex(8);
    EXPECT_TRUE(dlg.start->isEnabled());
    EXPECT_TRUE(dlg.end->isEnabled());
    EXPECT_EQ(PickerSeconds(dlg.start), LocalTime(2025, 3, 1));
    // Accepting on a computed period stores that period's computed range, not what the pickers
    // held before.
    dlg.period->setCurrentIndex(1);
    dlg.accept();
    EXPECT_EQ(settings->Int(pos::kBalancePeriod), 1);
    EXPECT_EQ(settings->Int(pos::kBalancePeriodStart), LocalTime(2025, 3, 12));
    EXPECT_EQ(settings->Int(pos::kBalancePeriodEnd), LocalTime(2025, 3, 12, 23, 59, 59));

    // The custom period opens on what was stored, editable.
    settings->SetInt(pos::kBalancePeriod, 8);
    DlgBalanceSetup custom(settings.get(), now);
    EXPECT_TRUE(custom.start->isEnabled());
    // On the custom period the pickers open on the stored start and end; a user edit of the end is
    // stored as is.
    EXPECT_EQ(PickerSeconds(custom.start), LocalTime(2025, 3, 12));
    SetPickerSeconds(custom.end, LocalTime(2025, 3, 20, 12));
    custom.accept();
    EXPECT_EQ(settings->Int(pos::kBalancePeriodEnd), LocalTime(2025, 3, 20, 12));
    EXPECT_EQ(settings->Int(pos::kBalancePeriod), 8);
}

TEST_F(DlgBalanceSetupTest, CancelChangesNothingAndAnUnknownPeriodStoresNoRestriction)
{
    // The test treats section 6 as the one holding the balance settings and compares it whole,
    // before and after a rejected dialog.
    const SettingsNode before = settings->sections[6].node;
    {
        DlgBalanceSetup dlg(settings.get(), now);
        dlg.period->setCurrentIndex(6);
        dlg.rowLimit->setCurrentIndex(5);
        dlg.reject();
    }
    EXPECT_EQ(settings->sections[6].node, before);

    settings->SetInt(pos::kBalancePeriod, 12);
    DlgBalanceSetup dlg(settings.get(), now);
    // A stored period beyond the list selects nothing, and accept then stores 65535.
    EXPECT_EQ(dlg.period->currentIndex(), -1);
    dlg.accept();
    EXPECT_EQ(settings->Int(pos::kBalancePeriod), 65535);
}

TEST_F(DlgBalanceSetupTest, WithoutAStoreItOpensOnYesterdayAndWritesNothing)
{
    // With no store the dialog opens on the first limit entry and on yesterday, and accept still
    // closes it as accepted.
    DlgBalanceSetup dlg(nullptr, now);
    EXPECT_EQ(dlg.rowLimit->currentText(), QStringLiteral("10"));
    EXPECT_EQ(dlg.period->currentText(), QStringLiteral("Вчера"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}
