/*
 * Tests for DlgModelColumns and DlgModelsFilter, two dialogs that read their values from the
 * SettingsTree when built and write them back only when accepted. Each test sets keys, either
 * through pos constants or through raw paths such as s5.g1.p6.leaf.int1, then builds a dialog,
 * drives its controls, accepts or rejects, and reads the store again. DlgModelColumns also takes
 * the database, because its selection buttons change the included column of every model row. The
 * cases include out-of-range stored values, missing settings groups, and range bounds that must
 * stay in order.
 */
#include "core/settings_positions.h"
#include "dialogs/dlg_model_columns.h"
#include "dialogs/dlg_model_filter.h"

#include "support/wait_for.h"
#include "switch_focus.h"
#include "test_dlg_fixture.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <string>
#include <utility>

class DlgModelColumnsTest : public ModelDialogTest {
protected:
    // Reads the database directly, so it sees what accept wrote to the models table.
    int IncludedCount()
    {
        SqliteStatement count(db.handle(), "SELECT COUNT(*) FROM models WHERE included = 1;");
        EXPECT_EQ(count.Step(), SQLITE_ROW);
        return count.ColumnInt(0);
    }
};

TEST_F(DlgModelColumnsTest, OpensWithTheStoredTableSetup)
{
    // Stored ints select combo rows and button ids. Sort key 3 opens on the fourth primary row,
    // and second key 6 opens on the seventh secondary row.
    settings->SetInt(pos::kModelSortKey, 3);
    settings->SetInt(pos::kModelSortDescending, 1);
    settings->SetInt(pos::kModelSecondKey, 6);
    settings->SetInt(pos::kModelSecondDescending, 0);
    settings->SetInt(pos::kModelGrouping, 2);
    DlgModelColumns dlg(settings.get(), db);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Параметры таблицы моделей"));
    EXPECT_EQ(dlg.primaryKey->currentText(), QStringLiteral("по названию модели"));
    EXPECT_EQ(dlg.primaryDirection->checkedId(), 1002);
    EXPECT_EQ(dlg.secondaryKey->currentText(), QStringLiteral("по стоимости выходных данных"));
    EXPECT_EQ(dlg.secondaryDirection->checkedId(), 1008);
    EXPECT_EQ(dlg.grouping->checkedId(), 1038);
    // The selection group opens on 1045 whatever is stored.
    EXPECT_EQ(dlg.selection->checkedId(), 1045);
    // Defaults: provider, description and price shown.
    const bool expected[6] = {true, true, false, false, false, true};
    // columns holds six check boxes, in the order of their stored flags.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dlg.columns[i]->isChecked(), expected[i]) << i;
}

TEST_F(DlgModelColumnsTest, SortListsAreInTheOrderOfTheirStoredValues)
{
    // The rows stand in alphabetical order, and a row's position is what is stored.
    QStringList sorted = DlgModelColumns::PrimaryKeyCaptions();
    // A sorted copy equal to the original proves the captions are in alphabetical order.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, DlgModelColumns::PrimaryKeyCaptions());
    EXPECT_EQ(DlgModelColumns::SecondaryKeyCaptions().first(), QStringLiteral("не применять"));

    const struct {
        QString primary;
        QString secondary;
        int int1, int3;
    } cases[] = {
        {QStringLiteral("по дате модели"), QStringLiteral("не применять"), 0, 0},
        {QStringLiteral("по емкости модели"), QStringLiteral("по дате модели"), 1, 1},
        {QStringLiteral("по стоимости выходных данных"), QStringLiteral("по наименованию поставщика"), 5, 5},
        {QStringLiteral("по макс. объему выходных данных"), QStringLiteral("по стоимости выходных данных"), 2, 6},
    };
    for (const auto& c : cases) {
        // Each case uses a new dialog, but the settings carry over from the case before.
        DlgModelColumns dlg(settings.get(), db);
        dlg.primaryKey->setCurrentText(c.primary);
        dlg.secondaryKey->setCurrentText(c.secondary);
        dlg.accept();
        EXPECT_EQ(settings->Int(pos::kModelSortKey), c.int1) << c.primary.toStdString();
        EXPECT_EQ(settings->Int(pos::kModelSecondKey), c.int3) << c.secondary.toStdString();
    }
}

TEST_F(DlgModelColumnsTest, OkStoresDirectionsGroupingAndColumnsAndHidesInputOutput)
{
    // Checks the default on the raw path first. After accept the two price columns read 0,
    // although they were set to 1.
    ASSERT_EQ(settings->Int("s5.g1.p6.leaf.int1"), 1);
    settings->SetInt(pos::kModelColumnInputPrice, 1);
    settings->SetInt(pos::kModelColumnOutputPrice, 1);
    DlgModelColumns dlg(settings.get(), db);
    dlg.primaryDirection->button(1001)->click();
    dlg.secondaryDirection->button(1009)->click();
    dlg.grouping->button(1039)->click();
    dlg.columns[0]->setChecked(false);
    dlg.columns[2]->setChecked(true);
    dlg.columns[4]->setChecked(true);
    dlg.accept();
    EXPECT_EQ(settings->Int(pos::kModelSortDescending), 0);
    EXPECT_EQ(settings->Int(pos::kModelSecondDescending), 1);
    // Button 1039 stores grouping 3, just as grouping 2 opened on 1038.
    EXPECT_EQ(settings->Int(pos::kModelGrouping), 3);
    // The flags follow the boxes: 0 was unchecked, 2 and 4 were checked, and 1 and 5 stay on from
    // the defaults.
    const int expected[6] = {0, 1, 1, 0, 1, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(settings->Int("s5.g1.p" + std::to_string(i) + ".leaf.word1"), expected[i]) << i;
    EXPECT_EQ(settings->Int(pos::kModelColumnInputPrice), 0);
    EXPECT_EQ(settings->Int(pos::kModelColumnOutputPrice), 0);
}

TEST_F(DlgModelColumnsTest, OutOfRangeValuesSelectNothingAndStoreTheFallbacks)
{
    settings->SetInt(pos::kModelSortKey, 9);
    settings->SetInt(pos::kModelSortDescending, 7);
    settings->SetInt(pos::kModelSecondKey, -2);
    settings->SetInt(pos::kModelGrouping, 11);
    DlgModelColumns dlg(settings.get(), db);
    // Stored values out of range leave the combo box unselected and the button groups with no
    // checked button.
    EXPECT_EQ(dlg.primaryKey->currentIndex(), -1);
    EXPECT_EQ(dlg.primaryDirection->checkedId(), -1);
    EXPECT_EQ(dlg.grouping->checkedId(), -1);
    dlg.accept();
    // Accepting with nothing selected writes these fixed values, including -1001 for the
    // direction, rather than the bad values that were read.
    EXPECT_EQ(settings->Int(pos::kModelSortKey), 0);
    EXPECT_EQ(settings->Int(pos::kModelSortDescending), -1001);
    EXPECT_EQ(settings->Int(pos::kModelSecondKey), 0);
    EXPECT_EQ(settings->Int(pos::kModelGrouping), 0);
}

TEST_F(DlgModelColumnsTest, IncludeAllAndExcludeAllChangeEveryRow)
{
    // One of the three rows is included, so manual choice, include all and exclude all each give a
    // different count.
    AddModel(1, Favourite("a/one", "", "One", 0, 0));
    AddModel(2, Favourite("b/two", "", "Two", 0, 1));
    AddModel(3, Favourite("c/three", "", "Three", 0, 0));
    {
        DlgModelColumns dlg(settings.get(), db);
        dlg.selection->button(1045)->click();
        dlg.accept();
    }
    EXPECT_EQ(IncludedCount(), 1);
    {
        DlgModelColumns dlg(settings.get(), db);
        dlg.selection->button(1046)->click();
        dlg.accept();
    }
    EXPECT_EQ(IncludedCount(), 3);
    {
        DlgModelColumns dlg(settings.get(), db);
        EXPECT_EQ(dlg.selection->checkedId(), 1045); // always opens on manual choice
        dlg.selection->button(1047)->click();
        dlg.reject();
    }
    EXPECT_EQ(IncludedCount(), 3); // Cancel changes nothing
    {
        DlgModelColumns dlg(settings.get(), db);
        dlg.selection->button(1047)->click();
        dlg.accept();
    }
    EXPECT_EQ(IncludedCount(), 0);
}

TEST_F(DlgModelColumnsTest, StoreWithoutGroupOneStillStoresTheSortOrder)
{
    // Dropping every group after the first makes all column boxes open unchecked. Accept still
    // stores the sort key, but does not create the description flag.
    settings->sections[5].groups.resize(1);
    DlgModelColumns dlg(settings.get(), db);
    for (QCheckBox* box : dlg.columns)
        EXPECT_FALSE(box->isChecked());
    dlg.primaryKey->setCurrentIndex(4);
    dlg.columns[1]->setChecked(true);
    dlg.accept();
    EXPECT_EQ(settings->Int(pos::kModelSortKey), 4);
    EXPECT_FALSE(settings->Has(pos::kModelColumnDescription));
}

class DlgModelsFilterTest : public ModelDialogTest { };

TEST_F(DlgModelsFilterTest, FreshStoreOpensWithEverythingOff)
{
    // On fresh defaults, every switch is off. The search field shows a placeholder instead of
    // staying empty. The slider maxima are 2000 for context and 200 for price.
    DlgModelsFilter dlg(settings.get());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Поиск / фильтр моделей"));
    EXPECT_FALSE(dlg.searchEdit->isEnabled());
    EXPECT_EQ(dlg.searchEdit->text(), QStringLiteral("поиск не задан"));
    for (QWidget* w : std::initializer_list<QWidget*>{dlg.periodStart, dlg.periodEnd, dlg.contextLower,
                                                      dlg.contextUpper, dlg.priceLower, dlg.priceUpper})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(dlg.periodCaption->text(), QStringLiteral("не ограничен"));
    EXPECT_EQ(dlg.contextCaption->text(), QStringLiteral("не имеет значения"));
    EXPECT_EQ(dlg.priceCaption->text(), QStringLiteral("не имеет значения"));
    EXPECT_EQ(dlg.contextLower->maximum(), 2000);
    EXPECT_EQ(dlg.priceUpper->maximum(), 200);
}

// Space on a switch turns its field on and puts the focus into it; Space again (on the switch) turns it off and the
// focus stays on the switch.
TEST_F(DlgModelsFilterTest, AFieldSwitchedOnByKeyboardTakesTheFocus)
{
    DlgModelsFilter dlg(settings.get());
    // Each pair is a switch and the field it enables.
    ExpectSwitchedOnFieldsTakeTheFocus(dlg, {{dlg.searchOn, dlg.searchEdit},
                                             {dlg.periodStartOn, dlg.periodStart},
                                             {dlg.periodEndOn, dlg.periodEnd},
                                             {dlg.contextLowerOn, dlg.contextLower},
                                             {dlg.contextUpperOn, dlg.contextUpper},
                                             {dlg.priceLowerOn, dlg.priceLower},
                                             {dlg.priceUpperOn, dlg.priceUpper}});
}

TEST_F(DlgModelsFilterTest, StoredValuesRoundTripThroughOk)
{
    const std::int64_t start = 1700000000; // 15.11.2023 01:13 in Moscow
    const std::int64_t end = 1710000000;
    settings->SetText(pos::kModelSearchText, QStringLiteral("claude"));
    settings->SetInt(pos::kModelSearchOn, 1);
    settings->SetInt(pos::kModelDateLower, start);
    settings->SetInt(pos::kModelDateLowerOn, 1);
    settings->SetInt(pos::kModelDateUpper, end);
    settings->SetInt(pos::kModelDateUpperOn, 0);
    // Sliders count context in thousands, so 128000 opens at 128, and accept writes back slider ×
    // 1000, so 1500 returns as 1000. Price 20000 opens at 2 and 150000 at 15; 150000 is shown as
    // 0.0150000.
    settings->SetInt(pos::kModelContextLower, 1500); // not a multiple of 1000: opens at 1
    settings->SetInt(pos::kModelContextLowerOn, 1);
    settings->SetInt(pos::kModelContextUpper, 128000);
    settings->SetInt(pos::kModelContextUpperOn, 1);
    settings->SetInt(pos::kModelPriceLower, 20000);
    settings->SetInt(pos::kModelPriceUpper, 150000);
    settings->SetInt(pos::kModelPriceUpperOn, 1);

    DlgModelsFilter dlg(settings.get());
    EXPECT_TRUE(dlg.searchEdit->isEnabled());
    EXPECT_EQ(dlg.searchEdit->text(), QStringLiteral("claude"));
    EXPECT_TRUE(dlg.periodStart->isEnabled());
    EXPECT_FALSE(dlg.periodEnd->isEnabled());
    EXPECT_EQ(dlg.contextLower->value(), 1);
    EXPECT_EQ(dlg.contextUpper->value(), 128);
    EXPECT_EQ(dlg.priceLower->value(), 2);
    EXPECT_EQ(dlg.priceUpper->value(), 15);
    EXPECT_EQ(dlg.periodCaption->text(), QStringLiteral("Период: с 15.11.2023 г."));
    EXPECT_EQ(dlg.contextCaption->text(), QStringLiteral("Емкость: от 1000 - до 128000 токенов"));
    EXPECT_EQ(dlg.priceCaption->text(), QStringLiteral("Стоимость: меньше 0.0150000 руб."));
    dlg.accept();

    EXPECT_EQ(settings->Text(pos::kModelSearchText), QStringLiteral("claude"));
    EXPECT_EQ(settings->Int(pos::kModelSearchOn), 1);
    EXPECT_EQ(settings->Int(pos::kModelDateLower), start);
    EXPECT_EQ(settings->Int(pos::kModelDateUpper), end);
    // Values behind switches that are off are kept as stored. The date upper bound and the lower
    // price stay unchanged, and the lower price switch is written as 0.
    EXPECT_EQ(settings->Int(pos::kModelDateUpperOn), 0);
    EXPECT_EQ(settings->Int(pos::kModelContextLower), 1000);
    EXPECT_EQ(settings->Int(pos::kModelContextUpper), 128000);
    EXPECT_EQ(settings->Int(pos::kModelPriceLower), 20000);
    EXPECT_EQ(settings->Int(pos::kModelPriceLowerOn), 0);
    EXPECT_EQ(settings->Int(pos::kModelPriceUpper), 150000);
}

TEST_F(DlgModelsFilterTest, SearchTextSurvivesSwitchingSearchOffAndOn)
{
    DlgModelsFilter dlg(settings.get());
    // Turning search off shows the placeholder, but searchText still returns the typed text.
    // Accept stores that text even with the switch off.
    dlg.searchOn->click();
    EXPECT_TRUE(dlg.searchEdit->isEnabled());
    EXPECT_EQ(dlg.searchEdit->text(), QString());
    dlg.searchEdit->setText(QStringLiteral("gpt 4"));
    dlg.searchOn->click();
    EXPECT_EQ(dlg.searchEdit->text(), QStringLiteral("поиск не задан"));
    EXPECT_EQ(dlg.searchText(), QStringLiteral("gpt 4"));
    dlg.searchOn->click();
    EXPECT_EQ(dlg.searchEdit->text(), QStringLiteral("gpt 4"));
    dlg.searchOn->click();
    dlg.accept();
    EXPECT_EQ(settings->Text(pos::kModelSearchText), QStringLiteral("gpt 4"));
    EXPECT_EQ(settings->Int(pos::kModelSearchOn), 0);
}

TEST_F(DlgModelsFilterTest, RangesStayInOrderWhicheverBoundMoves)
{
    DlgModelsFilter dlg(settings.get());
    dlg.contextUpper->setValue(100);
    dlg.contextLower->setValue(300); // pushes the largest along
    EXPECT_EQ(dlg.contextUpper->value(), 300);
    dlg.contextUpper->setValue(50); // pulls the smallest along
    EXPECT_EQ(dlg.contextLower->value(), 50);
    dlg.priceUpper->setValue(10);
    dlg.priceLower->setValue(20);
    EXPECT_EQ(dlg.priceUpper->value(), 20);

    // The date pickers follow the same rule, set and read in seconds.
    SetPickerSeconds(dlg.periodEnd, 1700000000);
    SetPickerSeconds(dlg.periodStart, 1710000000);
    EXPECT_EQ(PickerSeconds(dlg.periodEnd), 1710000000);
    SetPickerSeconds(dlg.periodEnd, 1600000000);
    EXPECT_EQ(PickerSeconds(dlg.periodStart), 1600000000);
}

TEST_F(DlgModelsFilterTest, CheckBoxesEnableTheirControlsAndRelabel)
{
    DlgModelsFilter dlg(settings.get());
    // With only the lower switch on, slider 8 reads as "больше 8000", and the upper field stays
    // disabled. Price 5 is shown as 0.0050000.
    dlg.contextLower->setValue(8);
    dlg.contextLowerOn->click();
    EXPECT_TRUE(dlg.contextLower->isEnabled());
    EXPECT_FALSE(dlg.contextUpper->isEnabled());
    EXPECT_EQ(dlg.contextCaption->text(), QStringLiteral("Емкость: больше 8000 токенов"));
    dlg.priceUpperOn->click();
    dlg.priceUpper->setValue(5);
    EXPECT_EQ(dlg.priceCaption->text(), QStringLiteral("Стоимость: меньше 0.0050000 руб."));
}

TEST_F(DlgModelsFilterTest, CancelAndAMissingGroupWriteNothing)
{
    // The node is copied by value, so the later comparison sees any change made to it.
    const SettingsNode before = *settings->Node("s5.g1.p3.leaf");
    {
        DlgModelsFilter dlg(settings.get());
        dlg.contextLowerOn->click();
        dlg.contextLower->setValue(40);
        dlg.reject();
    }
    EXPECT_EQ(*settings->Node("s5.g1.p3.leaf"), before);

    // With the pairs of group 1 cut to seven, the search switch opens unchecked, and accept stores
    // no search text.
    settings->sections[5].groups[1].pairs.resize(7);
    DlgModelsFilter dlg(settings.get());
    EXPECT_FALSE(dlg.searchOn->isChecked());
    dlg.searchOn->click();
    dlg.searchEdit->setText(QStringLiteral("x"));
    dlg.accept();
    EXPECT_EQ(settings->Text(pos::kModelSearchText), QString());
}
