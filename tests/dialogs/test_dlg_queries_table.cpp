/*
 * Tests the query table's two settings dialogs: DlgQueriesColumns for sort keys, directions,
 * grouping and visible columns, and DlgQueriesFilter for text, model and period filters. Each test
 * starts from a default settings file in a temporary directory, sets the positions under test,
 * opens a dialog and drives its widgets. It then checks what accept or reject leaves in the store.
 * FlatStore gives a store whose section 3 lacks group 1, so the dialogs must show fallbacks and
 * skip writes to positions kept there. The filter dialog takes a clock function, which every test
 * fixes at kNow so the default period is reproducible.
 */
#include "core/settings_positions.h"
#include "dialogs/dlg_model_filter.h"
#include "dialogs/dlg_queries_columns.h"
#include "dialogs/dlg_queries_filter.h"

#include "core/settings_tree.h"
#include "render/filter_captions.h"
#include "support/wait_for.h"
#include "switch_focus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <utility>

namespace {

constexpr std::int64_t kNow = 1700000000; // 2023-11-15 01:13:20 in Moscow

class QueryTableDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<SettingsTree>(dir.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*settings, kNow);
        // The default store must contain the group that FlatStore removes, or the flat-store tests
        // would prove nothing.
        ASSERT_TRUE(HasQueryTableGroup(settings.get()));
    }

    // A store whose section 3 has a single group: the group-1 slots are missing.
    std::unique_ptr<SettingsTree> FlatStore()
    {
        // Built without a file path, reset to defaults, then cut down to group 0 only.
        auto flat = std::make_unique<SettingsTree>();
        ResetSettingsToDefaults(*flat, kNow);
        flat->sections[3].groups.resize(1);
        return flat;
    }

    // Converts a date and time in the local time zone to epoch seconds.
    static std::int64_t LocalSeconds(int y, int m, int d, int h = 0, int min = 0, int s = 0)
    {
        return QDateTime(QDate(y, m, d), QTime(h, min, s)).toSecsSinceEpoch();
    }

    QTemporaryDir dir;
    std::unique_ptr<SettingsTree> settings;
};

TEST_F(QueryTableDialogTest, ColumnsOpenWithTheStoredSetupAndStoreItOnOk)
{
    // Stored values and the button ids they select, as checked below: primary direction 0 selects
    // 1001, secondary direction 1 selects 1009, and grouping 2 selects 1038.
    settings->SetInt(pos::kQuerySortKey, 1);
    settings->SetInt(pos::kQuerySortDescending, 0);
    settings->SetInt(pos::kQuerySecondKey, 2);
    settings->SetInt(pos::kQuerySecondDescending, 1);
    settings->SetInt(pos::kQueryGrouping, 2);
    const int flags[5] = {1, 0, 1, 0, 1};
    const char* leaves[5] = {pos::kQueryColumnQuery, pos::kQueryColumnTokens, pos::kQueryColumnModel,
                             pos::kQueryColumnChat, pos::kQueryColumnLink};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(settings->SetInt(leaves[i], flags[i]));

    DlgQueriesColumns dlg(settings.get());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Параметры таблицы запросов"));
    // The secondary list has an extra first entry, "не применять", so secondary key 2 shows the
    // same text as primary key 1; choosing that entry below stores 0.
    EXPECT_EQ(dlg.primaryKey->currentText(), QStringLiteral("по ID чата"));
    EXPECT_EQ(dlg.primaryDirection->checkedId(), 1001);
    EXPECT_EQ(dlg.secondaryKey->currentText(), QStringLiteral("по ID чата"));
    EXPECT_EQ(dlg.secondaryDirection->checkedId(), 1009);
    EXPECT_EQ(dlg.grouping->checkedId(), 1038);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(dlg.columns[i]->isChecked(), flags[i] != 0) << i;

    // Every control is moved to the other choice: 1002 stores descending 1, 1008 stores 0, and
    // grouping 1037 stores 1, so grouping ids follow 1036 + value.
    dlg.primaryKey->setCurrentIndex(0);
    dlg.primaryDirection->button(1002)->click();
    dlg.secondaryKey->setCurrentText(QStringLiteral("не применять"));
    dlg.secondaryDirection->button(1008)->click();
    dlg.grouping->button(1037)->click();
    // Inverting each flag makes every column write visible: 1,0,1,0,1 becomes 0,1,0,1,0.
    for (int i = 0; i < 5; ++i)
        dlg.columns[i]->setChecked(flags[i] == 0);
    dlg.accept();
    EXPECT_EQ(settings->Int(pos::kQuerySortKey), 0);
    EXPECT_EQ(settings->Int(pos::kQuerySortDescending), 1);
    EXPECT_EQ(settings->Int(pos::kQuerySecondKey), 0);
    EXPECT_EQ(settings->Int(pos::kQuerySecondDescending), 0);
    EXPECT_EQ(settings->Int(pos::kQueryGrouping), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(settings->Int(leaves[i]), flags[i] == 0 ? 1 : 0) << i;
}

TEST_F(QueryTableDialogTest, ColumnsCancelChangesNothing)
{
    settings->SetInt(pos::kQueryGrouping, 2);
    DlgQueriesColumns dlg(settings.get());
    // reject must discard both the radio choice and the checkbox change.
    dlg.grouping->button(1036)->click();
    dlg.columns[0]->setChecked(!dlg.columns[0]->isChecked());
    const std::int64_t before = settings->Int(pos::kQueryColumnQuery);
    dlg.reject();
    EXPECT_EQ(settings->Int(pos::kQueryGrouping), 2);
    EXPECT_EQ(settings->Int(pos::kQueryColumnQuery), before);
}

TEST_F(QueryTableDialogTest, StoredGroupingByModelSelectsTheHiddenButtonAndIsKept)
{
    // Value 3 has its own button, 1039, kept hidden and disabled, which still holds the stored
    // choice through accept.
    settings->SetInt(pos::kQueryGrouping, 3);
    DlgQueriesColumns dlg(settings.get());
    EXPECT_EQ(dlg.grouping->checkedId(), 1039);
    EXPECT_TRUE(dlg.byModel->isHidden());
    EXPECT_FALSE(dlg.byModel->isEnabled());
    for (int id = 1036; id <= 1038; ++id)
        EXPECT_FALSE(dlg.grouping->button(id)->isChecked());
    dlg.accept();
    EXPECT_EQ(settings->Int(pos::kQueryGrouping), 3);
}

TEST_F(QueryTableDialogTest, OddStoredSortValuesStoreTheFirstChoice)
{
    // Values outside every list leave the combo and both button groups with no selection (-1), and
    // accept then stores 0 for each.
    settings->SetInt(pos::kQuerySortKey, 7);
    settings->SetInt(pos::kQuerySortDescending, 4);
    settings->SetInt(pos::kQueryGrouping, 9);
    DlgQueriesColumns dlg(settings.get());
    EXPECT_EQ(dlg.primaryKey->currentIndex(), -1);
    EXPECT_EQ(dlg.primaryDirection->checkedId(), -1);
    EXPECT_EQ(dlg.grouping->checkedId(), -1);
    dlg.accept();
    EXPECT_EQ(settings->Int(pos::kQuerySortKey), 0);
    EXPECT_EQ(settings->Int(pos::kQuerySortDescending), 0);
    EXPECT_EQ(settings->Int(pos::kQueryGrouping), 0);
}

TEST_F(QueryTableDialogTest, ColumnsWithoutGroupOneShowFallbacksAndWriteOnlySectionValues)
{
    auto flat = FlatStore();
    ASSERT_FALSE(HasQueryTableGroup(flat.get()));
    // Without group 1 the column boxes show fallbacks: the first four off and the fifth on.
    DlgQueriesColumns dlg(flat.get());
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(dlg.columns[i]->isChecked()) << i;
    EXPECT_TRUE(dlg.columns[4]->isChecked());
    dlg.primaryKey->setCurrentIndex(1);
    for (QCheckBox* box : dlg.columns)
        box->setChecked(true);
    dlg.accept();
    // The sort key is written, while the column flags are not created in the missing group.
    EXPECT_EQ(flat->Int(pos::kQuerySortKey), 1);
    EXPECT_FALSE(flat->Has(pos::kQueryColumnQuery));
}

TEST_F(QueryTableDialogTest, ColumnsWithoutAStoreShowTheFallbacks)
{
    // A null store shows the fallbacks: both key lists at 0, primary 1002, secondary 1008 and
    // grouping 1036.
    DlgQueriesColumns dlg(nullptr);
    EXPECT_EQ(dlg.primaryKey->currentIndex(), 0);
    EXPECT_EQ(dlg.primaryDirection->checkedId(), 1002);
    EXPECT_EQ(dlg.secondaryKey->currentIndex(), 0);
    EXPECT_EQ(dlg.secondaryDirection->checkedId(), 1008);
    EXPECT_EQ(dlg.grouping->checkedId(), 1036);
    dlg.accept(); // nothing to write, and no crash
}

TEST_F(QueryTableDialogTest, FilterOpensWithStoredTextsFlagsAndPeriod)
{
    // Answer text is stored with its flag off, query and model text with flags on, and the period
    // start on with its end off.
    settings->SetText(pos::kQueryTextFilter, QStringLiteral("отчёт"));
    settings->SetInt(pos::kQueryTextFilterOn, 1);
    settings->SetText(pos::kAnswerTextFilter, QStringLiteral("ответ"));
    settings->SetInt(pos::kAnswerTextFilterOn, 0);
    settings->SetText(pos::kQueryModelFilter, QStringLiteral("gpt"));
    settings->SetInt(pos::kQueryModelFilterOn, 1);
    settings->SetInt(pos::kQueryPeriodStart, LocalSeconds(2024, 3, 5, 14, 30));
    settings->SetInt(pos::kQueryPeriodStartOn, 1);
    settings->SetInt(pos::kQueryPeriodEnd, LocalSeconds(2024, 4, 1, 9, 0));
    settings->SetInt(pos::kQueryPeriodEndOn, 0);

    // The lambda fixes "now", so any default period is computed from kNow.
    DlgQueriesFilter dlg(settings.get(), [] { return kNow; });
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Поиск / Фильтр запросов"));
    EXPECT_EQ(dlg.queryEdit->text(), QStringLiteral("отчёт"));
    EXPECT_TRUE(dlg.queryEdit->isEnabled());
    // A field whose flag is off is disabled and shows the "поиск не задан" placeholder, while
    // answerText() still returns the stored text.
    EXPECT_EQ(dlg.answerEdit->text(), QStringLiteral("поиск не задан"));
    EXPECT_FALSE(dlg.answerEdit->isEnabled());
    EXPECT_EQ(dlg.answerText(), QStringLiteral("ответ"));
    EXPECT_EQ(dlg.modelEdit->text(), QStringLiteral("gpt"));
    // The pickers show the stored days at midnight.
    EXPECT_EQ(PickerSeconds(dlg.periodStart), LocalSeconds(2024, 3, 5));
    EXPECT_EQ(PickerSeconds(dlg.periodEnd), LocalSeconds(2024, 4, 1));
    EXPECT_TRUE(dlg.periodStart->isEnabled());
    EXPECT_FALSE(dlg.periodEnd->isEnabled());
    // The caption is built from the midnight values and the two flags, the same values the pickers
    // hold.
    EXPECT_EQ(dlg.periodCaption->text(), PeriodFilterText(LocalSeconds(2024, 3, 5), 1, LocalSeconds(2024, 4, 1), 0));
}

TEST_F(QueryTableDialogTest, UntickedAnswerKeepsItsTextAndStoresItWithFlagOff)
{
    settings->SetInt(pos::kAnswerTextFilterOn, 1);
    DlgQueriesFilter dlg(settings.get(), [] { return kNow; });
    ASSERT_TRUE(dlg.answerEdit->isEnabled());
    dlg.answerEdit->setText(QStringLiteral("ошибка"));
    // Unticking hides the typed text behind the placeholder but keeps it as the field's value.
    dlg.answerOn->click();
    EXPECT_FALSE(dlg.answerEdit->isEnabled());
    EXPECT_EQ(dlg.answerEdit->text(), QStringLiteral("поиск не задан"));
    EXPECT_EQ(dlg.answerText(), QStringLiteral("ошибка"));
    // Typing into a disabled field's placeholder does not become a filter.
    dlg.answerEdit->setText(QStringLiteral("поиск не задан!"));
    EXPECT_EQ(dlg.answerText(), QStringLiteral("ошибка"));
    // Ticking again restores the kept text, and the next click leaves the field off for the save.
    dlg.answerOn->click();
    EXPECT_EQ(dlg.answerEdit->text(), QStringLiteral("ошибка"));
    dlg.answerOn->click();
    dlg.accept();
    // The text is saved even though its flag is stored as 0.
    EXPECT_EQ(settings->Text(pos::kAnswerTextFilter), QStringLiteral("ошибка"));
    EXPECT_EQ(settings->Int(pos::kAnswerTextFilterOn), 0);
}

// Space on a switch turns its field on and puts the focus into it; Space again (on the switch) turns it off and the
// focus stays on the switch.
TEST_F(QueryTableDialogTest, AFieldSwitchedOnByKeyboardTakesTheFocus)
{
    DlgQueriesFilter dlg(settings.get(), [] { return kNow; });
    // Each pair is a switch and the field it enables.
    ExpectSwitchedOnFieldsTakeTheFocus(dlg, {{dlg.queryOn, dlg.queryEdit},
                                             {dlg.answerOn, dlg.answerEdit},
                                             {dlg.modelOn, dlg.modelEdit},
                                             {dlg.periodStartOn, dlg.periodStart},
                                             {dlg.periodEndOn, dlg.periodEnd}});
}

TEST_F(QueryTableDialogTest, DatesKeepTheirOrder)
{
    // Both ends start enabled, ten days apart.
    settings->SetInt(pos::kQueryPeriodStartOn, 1);
    settings->SetInt(pos::kQueryPeriodEndOn, 1);
    settings->SetInt(pos::kQueryPeriodStart, LocalSeconds(2024, 3, 10));
    settings->SetInt(pos::kQueryPeriodEnd, LocalSeconds(2024, 3, 20));
    DlgQueriesFilter dlg(settings.get(), [] { return kNow; });

    // An end before the start moves the start down to it.
    dlg.periodEnd->setDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    EXPECT_EQ(dlg.periodStart->date(), QDate(2024, 3, 5));
    // A start after the end moves the end up to it.
    dlg.periodStart->setDateTime(QDateTime(QDate(2024, 4, 2), QTime(0, 0)));
    EXPECT_EQ(dlg.periodEnd->date(), QDate(2024, 4, 2));
    EXPECT_EQ(dlg.periodCaption->text(), PeriodFilterText(LocalSeconds(2024, 4, 2), 1, LocalSeconds(2024, 4, 2), 1));
    dlg.accept();
    // The saved seconds are the picked day at midnight, since the pickers were set with a zero
    // time.
    EXPECT_EQ(settings->Int(pos::kQueryPeriodStart), LocalSeconds(2024, 4, 2));
    EXPECT_EQ(settings->Int(pos::kQueryPeriodEnd), LocalSeconds(2024, 4, 2));
}

TEST_F(QueryTableDialogTest, NoStoredPeriodShowsTheLastThirtyDaysAndResetKeepsTheTimeOfDay)
{
    DlgQueriesFilter dlg(settings.get(), [] { return kNow; });
    // With nothing stored, the start is 30 days (2592000 = 30 × 86400 seconds) before kNow at
    // midnight, and the end is today's date. With both flags off the caption reads "не ограничен".
    EXPECT_EQ(dlg.periodStart->date(), QDateTime::fromSecsSinceEpoch(kNow - 2592000).date());
    EXPECT_EQ(dlg.periodStart->time(), QTime(0, 0));
    EXPECT_EQ(dlg.periodEnd->date(), QDateTime::fromSecsSinceEpoch(kNow).date());
    EXPECT_EQ(dlg.periodCaption->text(), QStringLiteral("не ограничен"));

    dlg.queryOn->click();
    dlg.queryEdit->setText(QStringLiteral("черновик"));
    dlg.periodEndOn->click();
    // After the query and the period end are switched on, OnReset clears both flags and the query
    // text.
    dlg.OnReset();
    EXPECT_FALSE(dlg.queryOn->isChecked());
    EXPECT_FALSE(dlg.periodEndOn->isChecked());
    EXPECT_TRUE(dlg.queryText().isEmpty());
    EXPECT_EQ(dlg.queryEdit->text(), QStringLiteral("поиск не задан"));
    EXPECT_EQ(dlg.periodCaption->text(), QStringLiteral("не ограничен"));
    // Unlike the first display, reset sets the pickers to the exact seconds, so the start keeps
    // kNow's time of day instead of midnight.
    EXPECT_EQ(PickerSeconds(dlg.periodStart), kNow - 2592000);
    EXPECT_EQ(PickerSeconds(dlg.periodEnd), kNow);
    // Reset itself writes nothing.
    EXPECT_EQ(settings->Int(pos::kQueryPeriodEnd), 0);
    // accept then saves the reset pickers together with the cleared flag and text.
    dlg.accept();
    EXPECT_EQ(settings->Int(pos::kQueryPeriodStart), kNow - 2592000);
    EXPECT_EQ(settings->Int(pos::kQueryPeriodEnd), kNow);
    EXPECT_EQ(settings->Int(pos::kQueryPeriodEndOn), 0);
    EXPECT_EQ(settings->Text(pos::kQueryTextFilter), QString());
}

TEST_F(QueryTableDialogTest, FilterCancelAndMissingSlotsWriteNothing)
{
    {
        DlgQueriesFilter dlg(settings.get(), [] { return kNow; });
        dlg.modelOn->click();
        dlg.modelEdit->setText(QStringLiteral("claude"));
        // reject leaves both the model flag and the model text at their defaults.
        dlg.reject();
        EXPECT_EQ(settings->Int(pos::kQueryModelFilterOn), 0);
        EXPECT_EQ(settings->Text(pos::kQueryModelFilter), QString());
    }
    auto flat = FlatStore();
    // On the flat store the model filter opens unchecked, and accept after filling it creates no
    // position in the missing group.
    DlgQueriesFilter dlg(flat.get(), [] { return kNow; });
    EXPECT_FALSE(dlg.modelOn->isChecked());
    dlg.modelOn->click();
    dlg.modelEdit->setText(QStringLiteral("claude"));
    dlg.accept();
    EXPECT_FALSE(flat->Has(pos::kQueryModelFilter));
}

} // namespace
