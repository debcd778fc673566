/*
 * Tests DlgChoiceModel, which lists favourite catalogue models with tick boxes and keeps the
 * ticked codes in chosen, and its request-editor twin DlgChoiceModel2. The fixture adds five
 * records: four favourites, two of them free, and one that is not a favourite. The tests drive the
 * dialogs through their public widgets and helpers; Scripted replaces the parameters sub-dialog
 * with fixed answers. Mode 1 stores the chosen codes in the setting, joined with ";", while mode 0
 * only browses. The twin starts from the caller's list, stores nothing in that setting and shares
 * the search text and window rectangle with the mode-0 dialog through settings.
 */
#include "dialogs/dlg_choice_model.h"

#include "core/settings_positions.h"
#include "core/tree_chats.h"
#include "platform/plain_text.h"
#include "support/captured_notifier.h"
#include "test_dlg_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// The parameters dialog stands aside: it reports the favourite flag the test decides.
template <class Base> class Scripted : public Base {
public:
    using Base::Base;
    // What RunParameters returns; Rejected lets a test check that a cancelled parameters dialog
    // changes nothing.
    int result = QDialog::Accepted;
    // Written into included, standing for whether the record is still a favourite after the
    // parameters dialog.
    int favourite = 1;
    // The record id RunParameters was last called with; -1 until it is called.
    int openedFor = -1;
    // Clicks the real button, so the dialog's own slot calls RunParameters and acts on its answer.
    void ClickParameters() { this->parametersButton->click(); }

protected:
    // Answers in place of the parameters window, without showing anything.
    int RunParameters(int recordId, int& included) override
    {
        openedFor = recordId;
        included = favourite;
        return result;
    }
};

// Labels of the top-level rows in the order the list shows them.
QStringList Shown(const QTreeWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows << list->topLevelItem(i)->text(0);
    return rows;
}

// chosen keeps its own order, which the tests check as the order of ticking.
QStringList ChosenOf(const DlgChoiceModel& dlg) { return QStringList(dlg.chosen.begin(), dlg.chosen.end()); }

// As a click on the row's check box does it.
void Toggle(DlgChoiceModel& dlg, const QString& model)
{
    // RowOfModel gives -1 for a code with no row; the assertion ends only this helper, but it
    // still fails the test.
    const int row = dlg.RowOfModel(model);
    ASSERT_GE(row, 0) << model.toStdString();
    QTreeWidgetItem* item = dlg.list->topLevelItem(row);
    // Flipping the check state makes the tree emit itemChanged, as a click on the box does.
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void ClickLabel(DlgChoiceModel& dlg, const QString& model)
{
    // Emits itemClicked without touching the check state, as a click on the name rather than the
    // box would.
    emit dlg.list->itemClicked(dlg.list->topLevelItem(dlg.RowOfModel(model)), 0);
}

} // namespace

class DlgChoiceModelTest : public ModelDialogTest {
protected:
    void SetUp() override
    {
        ModelDialogTest::SetUp();
        AddModel(1, Favourite("openai/gpt-4o", "OpenAI", "GPT-4o"));
        AddModel(2, Favourite("anthropic/claude-sonnet-4", "Anthropic", "Claude Sonnet 4"));
        // A price of 0.0 makes a model free: records 3 and 5 are the two rows freeRows counts.
        AddModel(3, Favourite("meta/llama-free", "Meta", "Llama Free", 0.0));
        // The trailing 0 makes this record not a favourite, so it stays off the normal list.
        AddModel(4, Favourite("x/hidden", "X", "Hidden", 0.0, 0));
        AddModel(5, Favourite("solo/model", "", "Соло модель", 0.0));
    }

    // The chosen-models setting is a ";"-joined list of codes.
    QString Chosen() const { return settings->Text(pos::kChosenModels); }
};

TEST(DlgChoiceModelText, SearchNormalisation)
{
    // Spaces, hyphens and colons are dropped and letters are upper-cased, Cyrillic included; an
    // underscore is kept, and separators alone give an empty string.
    EXPECT_EQ(DlgChoiceModel::Normalize(QStringLiteral("gpt 4")), QStringLiteral("GPT4"));
    EXPECT_EQ(DlgChoiceModel::Normalize(QStringLiteral("OpenAI: GPT-4o")), QStringLiteral("OPENAIGPT4O"));
    EXPECT_EQ(DlgChoiceModel::Normalize(QStringLiteral(" - : ")), QString());
    EXPECT_EQ(DlgChoiceModel::Normalize(QStringLiteral("Соло_x")), QStringLiteral("СОЛО_X"));
    EXPECT_EQ(DlgChoiceModel::Normalize(QStringLiteral("ёлка Ёж")), QStringLiteral("ЁЛКАЁЖ"));
}

TEST_F(DlgChoiceModelTest, ListsFavouritesSortedWithHiddenIdColumns)
{
    // Mode 1 chooses. Rows sort by label, and the vendorless record sorts by its name alone; the
    // non-favourite record is absent.
    DlgChoiceModel dlg(settings.get(), db, 1);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Выбор модели ИИ"));
    EXPECT_EQ(Shown(dlg.list),
              (QStringList{QStringLiteral("Anthropic: Claude Sonnet 4"), QStringLiteral("Meta: Llama Free"),
                           QStringLiteral("OpenAI: GPT-4o"), QStringLiteral("Соло модель")}));
    // Columns 1 and 2 stay hidden; RowRecordId reads the catalogue record id from a row.
    EXPECT_TRUE(dlg.list->isColumnHidden(1));
    EXPECT_TRUE(dlg.list->isColumnHidden(2));
    const int row = dlg.RowOfModel(QStringLiteral("openai/gpt-4o"));
    EXPECT_EQ(dlg.RowRecordId(row), 1);
    EXPECT_EQ(dlg.currentRow(), -1); // an empty setting scrolls nowhere
    EXPECT_FALSE(dlg.multiple->isChecked());
    EXPECT_EQ(dlg.freeRows().size(), 2u);
}

TEST_F(DlgChoiceModelTest, OkStoresTheTickedModelsInTickingOrder)
{
    {
        DlgChoiceModel dlg(settings.get(), db, 1);
        dlg.okButton->click();
    }
    // OK with nothing ticked still stores one code.
    EXPECT_EQ(Chosen(), QStringLiteral("openrouter/free"));
    settings->SetText(pos::kChosenModels, QString());
    {
        DlgChoiceModel dlg(settings.get(), db, 1);
        // Multiple choice on: each tick is added, and accept joins the codes in ticking order.
        dlg.multiple->click();
        Toggle(dlg, QStringLiteral("openai/gpt-4o"));
        Toggle(dlg, QStringLiteral("anthropic/claude-sonnet-4"));
        dlg.accept();
    }
    EXPECT_EQ(Chosen(), QStringLiteral("openai/gpt-4o;anthropic/claude-sonnet-4"));
    {
        // Two chosen ids open with multiple choice on and the last one current; Close stores nothing.
        DlgChoiceModel dlg(settings.get(), db, 1);
        EXPECT_TRUE(dlg.multiple->isChecked());
        EXPECT_TRUE(dlg.RowTicked(dlg.RowOfModel(QStringLiteral("openai/gpt-4o"))));
        // The last stored code becomes the current row.
        EXPECT_EQ(dlg.currentRow(), dlg.RowOfModel(QStringLiteral("anthropic/claude-sonnet-4")));
        Toggle(dlg, QStringLiteral("openai/gpt-4o"));
        // Close discards the tick change made above.
        dlg.closeButton->click();
    }
    EXPECT_EQ(Chosen(), QStringLiteral("openai/gpt-4o;anthropic/claude-sonnet-4"));
}

TEST_F(DlgChoiceModelTest, SingleChoiceKeepsOneTick)
{
    settings->SetText(pos::kChosenModels, QStringLiteral("openai/gpt-4o"));
    DlgChoiceModel dlg(settings.get(), db, 1);
    EXPECT_FALSE(dlg.multiple->isChecked());
    // In single choice a new tick clears the old one and moves the current row to the ticked
    // model.
    Toggle(dlg, QStringLiteral("meta/llama-free"));
    EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("meta/llama-free")});
    EXPECT_FALSE(dlg.RowTicked(dlg.RowOfModel(QStringLiteral("openai/gpt-4o"))));
    EXPECT_EQ(dlg.currentRow(), dlg.RowOfModel(QStringLiteral("meta/llama-free")));
    // Unticking the only tick leaves chosen empty rather than falling back to another model.
    Toggle(dlg, QStringLiteral("meta/llama-free"));
    EXPECT_TRUE(dlg.chosen.empty());
}

TEST_F(DlgChoiceModelTest, SwitchingToSingleChoiceKeepsOnlyTheCurrentRow)
{
    settings->SetText(pos::kChosenModels, QStringLiteral("openai/gpt-4o;meta/llama-free"));
    DlgChoiceModel dlg(settings.get(), db, 1);
    // Two stored codes open multiple choice; the label click only makes this row current.
    ClickLabel(dlg, QStringLiteral("openai/gpt-4o"));
    EXPECT_EQ(ChosenOf(dlg).size(), 2); // a click on the label leaves the ticks alone
    // Switching to single choice keeps the current row's code alone and selects its row.
    dlg.multiple->click();
    EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("openai/gpt-4o")});
    EXPECT_FALSE(dlg.RowTicked(dlg.RowOfModel(QStringLiteral("meta/llama-free"))));
    EXPECT_TRUE(dlg.list->topLevelItem(dlg.currentRow())->isSelected());
}

TEST_F(DlgChoiceModelTest, SearchFiltersAndFreeOnlyIgnoresIt)
{
    DlgChoiceModel dlg(settings.get(), db, 1);
    // The search text and each label are compared after Normalize, so "gpt 4" matches the label
    // with "GPT-4o".
    dlg.searchEdit->setText(QStringLiteral("gpt 4"));
    EXPECT_EQ(Shown(dlg.list), QStringList{QStringLiteral("OpenAI: GPT-4o")});
    // This normalises to empty, which filters nothing: all four favourites show.
    dlg.searchEdit->setText(QStringLiteral(" -:"));
    EXPECT_EQ(dlg.list->topLevelItemCount(), 4);
    dlg.searchEdit->setText(QStringLiteral("соло"));
    EXPECT_EQ(dlg.list->topLevelItemCount(), 1); // Cyrillic in any case, as Latin
    dlg.searchEdit->setText(QStringLiteral("СОЛО"));
    EXPECT_EQ(dlg.list->topLevelItemCount(), 1);

    dlg.searchEdit->setText(QStringLiteral("claude"));
    // Free-only hides the search box and ignores its text; turning it off applies the search
    // again.
    dlg.freeOnly->click();
    EXPECT_TRUE(dlg.searchEdit->isHidden());
    EXPECT_EQ(Shown(dlg.list), (QStringList{QStringLiteral("Meta: Llama Free"), QStringLiteral("Соло модель")}));
    dlg.freeOnly->click();
    EXPECT_FALSE(dlg.searchEdit->isHidden());
    EXPECT_EQ(Shown(dlg.list), QStringList{QStringLiteral("Anthropic: Claude Sonnet 4")});
    EXPECT_EQ(dlg.list->columnCount(), 3); // refills add no columns
}

TEST_F(DlgChoiceModelTest, BrowseModeIsReadOnly)
{
    settings->SetText(pos::kChosenModels, QStringLiteral("openai/gpt-4o"));
    // Mode 0 only browses: its rows carry neither the checkable flag nor any check-state data.
    DlgChoiceModel dlg(settings.get(), db, 0);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Избранные модели ИИ"));
    EXPECT_TRUE(dlg.okButton->isHidden());
    EXPECT_TRUE(dlg.multiple->isHidden());
    for (int i = 0; i < dlg.list->topLevelItemCount(); ++i) {
        EXPECT_FALSE(dlg.list->topLevelItem(i)->flags() & Qt::ItemIsUserCheckable);
        EXPECT_FALSE(dlg.list->topLevelItem(i)->data(0, Qt::CheckStateRole).isValid());
    }
    ClickLabel(dlg, QStringLiteral("meta/llama-free"));
    EXPECT_EQ(dlg.currentRow(), dlg.RowOfModel(QStringLiteral("meta/llama-free")));
    dlg.reject();
    // Reject in browse mode leaves the setting as stored.
    EXPECT_EQ(Chosen(), QStringLiteral("openai/gpt-4o"));
}

TEST_F(DlgChoiceModelTest, ParametersRemovesAModelThatStoppedBeingAFavourite)
{
    settings->SetText(pos::kChosenModels, QStringLiteral("openai/gpt-4o;meta/llama-free"));
    Scripted<DlgChoiceModel> dlg(settings.get(), db, 1);
    // Makes record 1's row current, so the parameters click opens for record id 1.
    ClickLabel(dlg, QStringLiteral("openai/gpt-4o"));
    dlg.favourite = 1;
    dlg.ClickParameters();
    EXPECT_EQ(dlg.openedFor, 1);
    EXPECT_EQ(dlg.list->topLevelItemCount(), 4);

    dlg.favourite = 0;
    dlg.result = QDialog::Rejected;
    dlg.ClickParameters();
    // A cancelled parameters dialog keeps the row even though the flag it reports is 0.
    EXPECT_EQ(dlg.list->topLevelItemCount(), 4); // Cancel keeps the row

    dlg.result = QDialog::Accepted;
    dlg.ClickParameters();
    // An accepted dialog reporting 0 drops the row and removes the code from chosen.
    EXPECT_EQ(dlg.RowOfModel(QStringLiteral("openai/gpt-4o")), -1);
    EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("meta/llama-free")});
    // Memory keeps the row: a refill shows it again (beside the chosen model the search hides, marked).
    dlg.searchEdit->setText(QStringLiteral("gpt"));
    // The refill shows the removed row again, and the chosen model the search hides is kept in
    // sight with the search mark.
    EXPECT_EQ(Shown(dlg.list),
              (QStringList{QStringLiteral("Meta: Llama Free  — скрыта поиском"), QStringLiteral("OpenAI: GPT-4o")}));
}

TEST_F(DlgChoiceModelTest, ParametersWithoutACurrentRowOpensForIdZero)
{
    Scripted<DlgChoiceModel> dlg(settings.get(), db, 0);
    dlg.ClickParameters();
    // With no current row the parameters dialog opens for record id 0.
    EXPECT_EQ(dlg.openedFor, 0);
    EXPECT_EQ(dlg.list->topLevelItemCount(), 4);
}

TEST_F(DlgChoiceModelTest, AChatsActiveModelsAreChosenAndOkLeavesTheSetting)
{
    // With a tree and a chat id, the chat's model nodes set the initial choice in tree order.
    TreeChats tree;
    const int chat = tree.AddChat(1, QStringLiteral("Чат"), {}, {});
    AddModelNode(tree, chat, QStringLiteral("meta/llama-free"), 0, {}, {});
    const int excluded = AddModelNode(tree, chat, QStringLiteral("openai/gpt-4o"), 0, {}, {});
    // Per this test, a model node whose number is 1 is not taken as chosen.
    tree.FindById(excluded)->number = 1;
    AddModelNode(tree, chat, QStringLiteral("anthropic/claude-sonnet-4"), 0, {}, {});
    settings->SetText(pos::kChosenModels, QStringLiteral("solo/model"));

    DlgChoiceModel dlg(settings.get(), db, 1, &tree, chat);
    EXPECT_EQ(ChosenOf(dlg),
              (QStringList{QStringLiteral("meta/llama-free"), QStringLiteral("anthropic/claude-sonnet-4")}));
    EXPECT_TRUE(dlg.multiple->isChecked());
    dlg.accept();
    // Accepting with a chat leaves the stored setting untouched.
    EXPECT_EQ(Chosen(), QStringLiteral("solo/model"));
}

TEST_F(DlgChoiceModelTest, RequestTwinStartsFromTheCallersListAndStoresNothing)
{
    settings->SetText(pos::kChosenModels, QStringLiteral("solo/model"));
    // The twin starts from the caller's list, not from the setting, and two codes turn multiple
    // choice on.
    DlgChoiceModel2 dlg(settings.get(), db, QStringLiteral("openai/gpt-4o;meta/llama-free"));
    EXPECT_EQ(ChosenOf(dlg), (QStringList{QStringLiteral("openai/gpt-4o"), QStringLiteral("meta/llama-free")}));
    EXPECT_TRUE(dlg.multiple->isChecked());
    Toggle(dlg, QStringLiteral("solo/model"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // A new tick is appended at the end of chosen; the setting is unchanged after accept.
    EXPECT_EQ(ChosenOf(dlg).last(), QStringLiteral("solo/model"));
    EXPECT_EQ(Chosen(), QStringLiteral("solo/model"));
}

// Single choice in the request editor's twin: a click on a model's name highlights its row without a tick; OK
// then chooses that model. With nothing ticked or highlighted, OK says what to do and the dialog stays.
TEST_F(DlgChoiceModelTest, RequestTwinOkTakesTheHighlightedRowOrSaysWhatToDo)
{
    {
        DlgChoiceModel2 dlg(settings.get(), db, QString());
        QStringList told;
        // Replaces the message box, so the test captures the text instead of blocking on a window.
        dlg.message = [&told](QWidget*, const QString& text) { told.append(text); };
        ASSERT_FALSE(dlg.multiple->isChecked());
        ClickLabel(dlg, QStringLiteral("anthropic/claude-sonnet-4"));
        // In single choice, OK with only a highlighted row chooses that row's model and ticks it.
        dlg.okButton->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("anthropic/claude-sonnet-4")});
        EXPECT_TRUE(dlg.RowTicked(dlg.RowOfModel(QStringLiteral("anthropic/claude-sonnet-4"))));
        EXPECT_TRUE(told.isEmpty());
    }
    {
        DlgChoiceModel2 dlg(settings.get(), db, QString());
        QStringList told;
        dlg.message = [&told](QWidget*, const QString& text) { told.append(text); };
        dlg.show();
        // With nothing ticked or highlighted, OK shows one message and the dialog stays open with
        // result 0.
        dlg.okButton->click();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), 0);
        EXPECT_TRUE(ChosenOf(dlg).isEmpty());
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("Не выбрана ни одна модель ИИ.")));
        // A tick chooses as before.
        Toggle(dlg, QStringLiteral("openai/gpt-4o"));
        dlg.okButton->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("openai/gpt-4o")});
    }
}

TEST_F(DlgChoiceModelTest, RequestTwinMultipleSwitch)
{
    // The second code has no catalogue record but is last, so it gets a marked row and becomes
    // current.
    DlgChoiceModel2 dlg(settings.get(), db, QStringLiteral("openai/gpt-4o;gone/model"));
    // The last chosen model is current though the catalogue lacks it: it has a marked row of its own.
    EXPECT_GE(dlg.currentRow(), 0);
    EXPECT_EQ(dlg.currentRow(), dlg.RowOfModel(QStringLiteral("gone/model")));
    // Unticking multiple choice keeps the current row's model only; ticking it again re-ticks the chosen rows.
    dlg.multiple->click();
    EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("gone/model")});
    EXPECT_FALSE(dlg.RowTicked(dlg.RowOfModel(QStringLiteral("openai/gpt-4o"))));
    dlg.multiple->click();
    Toggle(dlg, QStringLiteral("openai/gpt-4o"));
    EXPECT_TRUE(dlg.RowTicked(dlg.RowOfModel(QStringLiteral("openai/gpt-4o"))));

    Toggle(dlg, QStringLiteral("meta/llama-free"));
    // Making the newly ticked row current, then switching to single, keeps that code alone.
    ClickLabel(dlg, QStringLiteral("meta/llama-free"));
    dlg.multiple->click();
    EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("meta/llama-free")});
    EXPECT_FALSE(dlg.RowTicked(dlg.RowOfModel(QStringLiteral("openai/gpt-4o"))));
    EXPECT_TRUE(dlg.RowTicked(dlg.RowOfModel(QStringLiteral("meta/llama-free"))));
}

TEST_F(DlgChoiceModelTest, SearchTextAndRectanglePassFromOneTwinToTheOther)
{
    {
        DlgChoiceModel dlg(settings.get(), db, 0);
        dlg.show();
        // Resized after show, so the stored frame width differs from the default.
        dlg.resize(dlg.width() + 50, dlg.height() + 40);
        dlg.searchEdit->setText(QStringLiteral("claude"));
        // Reject still stores the search text and the rectangle.
        dlg.reject();
    }
    EXPECT_EQ(settings->Text(pos::kModelChoiceSearchText), QStringLiteral("claude"));
    // The rectangle goes to the slot at this key, which both twins read.
    EXPECT_GT(settings->Int("s1.g1.p3.leaf.int3"), 0);
    {
        DlgChoiceModel2 dlg(settings.get(), db, QString());
        // The twin opens with the stored search, already applied to its list.
        EXPECT_EQ(dlg.searchEdit->text(), QStringLiteral("claude"));
        EXPECT_EQ(Shown(dlg.list), QStringList{QStringLiteral("Anthropic: Claude Sonnet 4")});
        dlg.show();
        EXPECT_EQ(dlg.frameGeometry().width(), settings->Int("s1.g1.p3.leaf.int3"));
        dlg.searchEdit->clear();
        dlg.reject(); // kept however the dialog closes
    }
    EXPECT_EQ(settings->Text(pos::kModelChoiceSearchText), QString());
    // The browsing twin always starts empty.
    settings->SetText(pos::kModelChoiceSearchText, QStringLiteral("gpt"));
    // A mode-1 dialog ignores the stored search text.
    DlgChoiceModel fresh(settings.get(), db, 1);
    EXPECT_EQ(fresh.searchEdit->text(), QString());
}

TEST_F(DlgChoiceModelTest, AFailedSelectIsReportedAndTheListStaysEmpty)
{
    // Renaming a column the dialog selects makes its query fail.
    ASSERT_EQ(sqlite3_exec(db.handle(), "ALTER TABLE models RENAME COLUMN series TO kind;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    CapturedNotifier notes;
    DlgChoiceModel dlg(settings.get(), db, 1);
    // The failure produces two notes, and the first starts with the SQL-error prefix.
    ASSERT_EQ(notes.messages().size(), 2);
    EXPECT_TRUE(notes.messages()[0].startsWith(QStringLiteral("Ошибка SQL: "))) << notes.messages()[0].toStdString();
    EXPECT_EQ(dlg.list->topLevelItemCount(), 0);
}

// A fresh profile has no catalogue until the models page has loaded one: that is said once, not as an SQL error.
TEST_F(DlgChoiceModelTest, BeforeTheFirstCatalogueTheDialogSaysWhereModelsComeFrom)
{
    for (const char* sql : {"DELETE FROM models;", "DROP TABLE models;"}) {
        // DELETE runs first, then DROP on the emptied table; both give one plain note instead of
        // an SQL error.
        ASSERT_EQ(sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        CapturedNotifier notes;
        DlgChoiceModel2 dlg(settings.get(), db, QString());
        EXPECT_EQ(notes.messages(), QStringList{QStringLiteral(
                                        "Каталог моделей ещё не загружен: откройте «Модели», чтобы загрузить его.")})
            << sql;
        EXPECT_EQ(dlg.list->topLevelItemCount(), 0) << sql;
    }
}

// Every model the caller holds is in sight, ticked and marked, whatever hides it from the list: the user can untick
// it, and OK then gives only what is ticked.
TEST_F(DlgChoiceModelTest, ChosenModelsOutsideTheListAreShownMarkedAndCanBeUnticked)
{
    // Each case holds one extra chosen code that the list would hide for the named reason. Its row
    // shows the label with that reason appended, starts ticked and drops out of chosen when
    // unticked. Accept keeps only what is ticked.
    const struct {
        const char* name;
        QString model;
        QString search;
        bool freeOnly;
        QString mark;
    } cases[] = {
        {"missing from the catalogue", QStringLiteral("gone/model"), QString(), false,
         QStringLiteral("gone/model  — нет в каталоге моделей")},
        {"hidden by the search", QStringLiteral("openai/gpt-4o"), QStringLiteral("claude"), false,
         QStringLiteral("OpenAI: GPT-4o  — скрыта поиском")},
        {"not a free one", QStringLiteral("openai/gpt-4o"), QString(), true,
         QStringLiteral("OpenAI: GPT-4o  — не бесплатная")},
        {"not a favourite", QStringLiteral("x/hidden"), QString(), false, QStringLiteral("Hidden  — не в Избранном")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DlgChoiceModel2 dlg(settings.get(), db, c.model + QStringLiteral(";anthropic/claude-sonnet-4"));
        // An empty search filters nothing, so only the cases that set it hide rows by search.
        dlg.searchEdit->setText(c.search);
        if (c.freeOnly)
            dlg.freeOnly->click();
        const int row = dlg.RowOfModel(c.model);
        ASSERT_GE(row, 0);
        EXPECT_EQ(dlg.list->topLevelItem(row)->text(0), c.mark);
        EXPECT_TRUE(dlg.RowTicked(row));
        Toggle(dlg, c.model);
        EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("anthropic/claude-sonnet-4")});
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(ChosenOf(dlg), QStringList{QStringLiteral("anthropic/claude-sonnet-4")});
    }
    // A model shown by the list anyway is shown once, unmarked.
    DlgChoiceModel2 dlg(settings.get(), db, QStringLiteral("openai/gpt-4o"));
    // A chosen model the list shows anyway gets one unmarked row, so four rows remain.
    EXPECT_EQ(Shown(dlg.list).count(QStringLiteral("OpenAI: GPT-4o")), 1);
    EXPECT_EQ(dlg.list->topLevelItemCount(), 4);
}

// A name longer than any window shows is cut with "…" where the row is made (a megabyte-long one would hold the
// list's layout and sorting for seconds); one that a window can show stays whole, and the search still finds it.
TEST_F(DlgChoiceModelTest, ANamePastWhatAWindowShowsIsCutInItsRow)
{
    // A 1.1 MB name is cut to kApartLimit characters, the last being "…", and what stays is a
    // prefix of the name. A name of exactly kApartLimit characters, four letters plus the rest,
    // stays whole.
    const struct {
        const char* what;
        std::string name;
        bool cut;
    } cases[] = {
        {"1.1 MB", "Long" + std::string(1100000, 'x'), true},
        {"as long as a window shows", "Long" + std::string(static_cast<std::size_t>(kApartLimit) - 4, 'x'), false},
    };
    // Ids start at 10, clear of the fixture's five records; each case adds a new record, so both
    // remain in the table.
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string model = "long/model-" + std::to_string(id);
        AddModel(id++, Favourite(model, "", c.name));
        DlgChoiceModel2 dlg(settings.get(), db, QString::fromStdString(model));
        // The search normalises to upper case, so it still matches the cut label's prefix.
        dlg.searchEdit->setText(QStringLiteral("longxx"));
        const int row = dlg.RowOfModel(QString::fromStdString(model));
        ASSERT_GE(row, 0);
        const QString shown = dlg.list->topLevelItem(row)->text(0);
        if (c.cut) {
            EXPECT_EQ(shown.size(), kApartLimit);
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
            EXPECT_TRUE(QString::fromStdString(c.name).startsWith(shown.chopped(1)));
        } else {
            EXPECT_EQ(shown, QString::fromStdString(c.name));
        }
        dlg.reject();
    }
}
