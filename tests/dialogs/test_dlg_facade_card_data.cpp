/*
 * Tests for the card editor dialog DlgFacadeCardData, run against a real SQLite cards file in a
 * temporary folder. The fixture builds the schema once per test. Its helpers open a fresh
 * CardStore for every add, load or count, so each check reads what is on disk rather than what the
 * dialog holds. Hooks replace message boxes and the collection openers with lambdas that record
 * each text in the fixture's lists and answer questions from answerYes, so tests can assert on
 * errors, notices and confirmations without a visible window. The tests cover loading, field round
 * trips, saving on every way of closing, navigation, new and delete, and failures caused by
 * triggers, a read-only file, a lock and a path that cannot be opened.
 */
#include "dialogs/dlg_facade_card_data.h"

#include "support/cards_file.h"
#include "support/run_sql.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace {

class CardEditorTest : public ::testing::Test {
protected:
    // Open must succeed on a path whose assets subfolder the test itself never creates, and
    // EnsureSchema must leave an empty cards table for every test to start from.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("assets/assets.db"));
        CardStore store;
        ASSERT_TRUE(store.Open(path));
        ASSERT_TRUE(store.EnsureSchema());
    }

    // Each card gets a query built from its caption, so tests can check that the query field
    // loaded too. The returned id is the one Save assigned to the new row. A pos of 0 is used for
    // cards meant to stay hidden.
    std::int64_t AddCard(const QString& caption, int pos = 1)
    {
        CardStore store;
        EXPECT_TRUE(store.Open(path));
        FacadeCardData card;
        card.caption = caption;
        card.pos = pos;
        card.query = QStringLiteral("Запрос для ") + caption;
        EXPECT_TRUE(store.Save(card));
        return card.id;
    }

    // The id is streamed into the failure message, so a missing row names the id that was asked
    // for.
    FacadeCardData Stored(std::int64_t id)
    {
        CardStore store;
        EXPECT_TRUE(store.Open(path));
        FacadeCardData card;
        EXPECT_TRUE(store.Load(id, card)) << id;
        return card;
    }

    // Counts through the raw handle, so the number includes every row whatever its pos.
    int Count()
    {
        CardStore store;
        EXPECT_TRUE(store.Open(path));
        return CountCards(store.handle());
    }

    // Every lambda captures this, so each dialog must be destroyed before the fixture; in these
    // tests dialogs are locals or unique_ptrs inside the test body. The ask hook reads answerYes
    // when it is called, so a test can change the answer between clicks.
    CardEditorHooks Hooks()
    {
        CardEditorHooks hooks;
        hooks.error = [this](QWidget*, const QString& text) { errors << text; };
        hooks.information = [this](QWidget*, const QString& text) { notices << text; };
        hooks.ask = [this](QWidget*, const QString& text) {
            questions << text;
            return answerYes;
        };
        hooks.openTemplates = [this](QWidget*) { opened << "templates"; };
        hooks.openPrompts = [this](QWidget*) { opened << "prompts"; };
        return hooks;
    }

    // The busy timeout is passed through, so a test can make a locked file fail quickly instead of
    // waiting the store's default time.
    std::unique_ptr<DlgFacadeCardData> Editor(std::int64_t id, int busyTimeoutMs = CardStore::kDefaultBusyTimeoutMs)
    {
        return std::make_unique<DlgFacadeCardData>(path, id, Hooks(), nullptr, busyTimeoutMs);
    }

    // An empty form shows "0" in the three number fields and nothing in the id label or the text
    // fields.
    static void ExpectEmptyForm(const DlgFacadeCardData& dlg)
    {
        EXPECT_TRUE(dlg.idText->text().isEmpty());
        EXPECT_EQ(dlg.posEdit->text(), "0");
        EXPECT_EQ(dlg.queryIdEdit->text(), "0");
        EXPECT_EQ(dlg.promptIdEdit->text(), "0");
        EXPECT_TRUE(dlg.captionEdit->text().isEmpty());
        EXPECT_TRUE(dlg.queryEdit->toPlainText().isEmpty());
    }

    // The temporary folder, and the database file inside it, are removed when the fixture is
    // destroyed.
    QTemporaryDir dir;
    QString path;
    QStringList errors, notices, questions, opened;
    bool answerYes = true;
};

// A missing id does not leave the form empty when cards exist: both 0 and an id that is not there
// fall back to the lowest id.
TEST_F(CardEditorTest, OpensOnTheCardOrTheLowestIdOrAnEmptyForm)
{
    {
        auto dlg = Editor(0);
        EXPECT_TRUE(dlg->IsUsable());
        EXPECT_EQ(dlg->CurrentId(), 0);
        ExpectEmptyForm(*dlg);
    }
    const std::int64_t a = AddCard("Первая");
    const std::int64_t b = AddCard("Вторая");
    {
        auto dlg = Editor(b);
        EXPECT_EQ(dlg->CurrentId(), b);
        EXPECT_EQ(dlg->idText->text(), QString::number(b));
        EXPECT_EQ(dlg->captionEdit->text(), "Вторая");
        EXPECT_EQ(dlg->queryEdit->toPlainText(), "Запрос для Вторая");
    }
    // b + 40 cannot exist, because only two cards were added.
    for (std::int64_t id : {std::int64_t(0), b + 40}) {
        auto dlg = Editor(id);
        EXPECT_EQ(dlg->CurrentId(), a) << id;
        EXPECT_EQ(dlg->captionEdit->text(), "Первая");
    }
    // Falling back to the lowest card is not reported as an error.
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// card.id comes from AddCard, so the Save below updates an existing row. Multi-line texts, a
// marker in the query and nonzero ids make sure every column is really carried.
TEST_F(CardEditorTest, EveryFieldGoesToItsControlAndBack)
{
    FacadeCardData card;
    card.id = AddCard("x");
    card.pos = 4;
    card.caption = QStringLiteral("Заголовок");
    card.description = QStringLiteral("Строка 1\nСтрока 2");
    card.category = QStringLiteral("Категория");
    card.subcategory = QStringLiteral("Подкатегория");
    card.color = QStringLiteral("#112233");
    card.color_extra = QStringLiteral("#445566");
    card.image_svg = QStringLiteral("<svg viewBox=\"0 0 24 24\">\n<path d=\"M1 1h2\"/>\n</svg>");
    card.query = QStringLiteral("Запрос [*маркер*]\nвторая строка");
    card.query_id = 11;
    card.prompt = QStringLiteral("Инструкция");
    card.prompt_id = 22;
    card.prompt_name = QStringLiteral("Имя инструкции");
    card.model = QStringLiteral("a/b;c/d");
    {
        CardStore store;
        ASSERT_TRUE(store.Open(path));
        ASSERT_TRUE(store.Save(card));
    }
    auto dlg = Editor(card.id);
    EXPECT_EQ(dlg->captionEdit->text(), card.caption);
    EXPECT_EQ(dlg->promptNameEdit->text(), card.prompt_name);
    EXPECT_EQ(dlg->modelEdit->text(), card.model);
    EXPECT_EQ(dlg->promptEdit->toPlainText(), card.prompt);
    // Comparing the whole struct proves each control maps back to its own field. OK then writes
    // the form, and reloading must give the same card.
    EXPECT_EQ(dlg->ReadForm(), card);
    dlg->okButton->click();
    EXPECT_EQ(Stored(card.id), card);
}

TEST_F(CardEditorTest, EveryWayOfClosingStoresTheEdits)
{
    const std::int64_t id = AddCard("Было");
    // These are the four ways to leave the dialog: Cancel, OK, Escape, and the window's close box
    // on a shown dialog.
    const std::function<void(DlgFacadeCardData&)> closers[] = {
        [](DlgFacadeCardData& d) { d.cancelButton->click(); },
        [](DlgFacadeCardData& d) { d.okButton->click(); },
        [](DlgFacadeCardData& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](DlgFacadeCardData& d) {
            d.show();
            d.close();
        },
    };
    int round = 0;
    for (const auto& close : closers) {
        auto dlg = Editor(id);
        // Each round types a new caption, for example "Стало 1" in the first round, so a value
        // left by the previous round cannot pass.
        const QString caption = QStringLiteral("Стало %1").arg(++round);
        dlg->captionEdit->setText(caption);
        dlg->queryEdit->setPlainText(QStringLiteral("Новый запрос\nвторая строка"));
        close(*dlg);
        EXPECT_EQ(Stored(id).caption, caption) << round;
        EXPECT_EQ(Stored(id).query, "Новый запрос\nвторая строка");
    }
    // Saving on close updates the loaded row and never inserts, so one row remains after four
    // rounds.
    EXPECT_EQ(Count(), 1);
}

// OK on an untouched new form inserts nothing, while a caption alone is enough to insert one row.
TEST_F(CardEditorTest, EmptyNewFormStoresNothingAndACaptionAloneOneRow)
{
    {
        auto dlg = Editor(0);
        dlg->okButton->click();
    }
    EXPECT_EQ(Count(), 0);
    {
        auto dlg = Editor(0);
        dlg->captionEdit->setText("Только заголовок");
        dlg->okButton->click();
    }
    EXPECT_EQ(Count(), 1);
}

// A card begun from the examples page is kept only when something was typed and the editor was not cancelled.
TEST_F(CardEditorTest, NewCardIsStoredOnlyWhenTypedAndKept)
{
    // The hidden card gives each case a baseline of one row. Checking its caption afterwards shows
    // that the new card never overwrote it, even though the dialog could have opened on it.
    const std::int64_t hidden = AddCard("Скрытая", 0);
    const struct {
        const char* what;
        bool type;
        std::function<void(DlgFacadeCardData&)> leave;
        bool stored;
    } cases[] = {
        {"untouched, Cancel", false, [](DlgFacadeCardData& d) { d.cancelButton->click(); }, false},
        {"untouched, OK", false, [](DlgFacadeCardData& d) { d.okButton->click(); }, false},
        {"typed, Cancel", true, [](DlgFacadeCardData& d) { d.cancelButton->click(); }, false},
        {"typed, Escape", true, [](DlgFacadeCardData& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"typed, close box", true,
         [](DlgFacadeCardData& d) {
             d.show();
             d.close();
         },
         false},
        {"typed, OK", true, [](DlgFacadeCardData& d) { d.okButton->click(); }, true},
        {"typed, Previous, then Cancel", true,
         [](DlgFacadeCardData& d) {
             // Previous saves the typed card before moving, so the Cancel that follows no longer
             // discards it.
             d.previousButton->click();
             d.cancelButton->click();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the card stored by an earlier case, so every case starts again from the single
        // hidden row.
        RunSqlOnFile(path, "DELETE FROM cards WHERE caption = 'Новая';");
        auto dlg = Editor(0);
        dlg->StartNewCard();
        EXPECT_EQ(dlg->CurrentId(), 0);
        EXPECT_TRUE(dlg->captionEdit->text().isEmpty());
        if (c.type)
            dlg->captionEdit->setText(QStringLiteral("Новая"));
        c.leave(*dlg);
        ASSERT_EQ(Count(), c.stored ? 2 : 1);
        EXPECT_EQ(Stored(hidden).caption, "Скрытая");
        if (c.stored) {
            CardStore store;
            ASSERT_TRUE(store.Open(path));
            std::int64_t last = 0;
            // Searching backwards from the largest int64 gives the highest id, which the test
            // takes to be the card just made.
            ASSERT_TRUE(store.PreviousId(std::numeric_limits<std::int64_t>::max(), last));
            const FacadeCardData made = Stored(last);
            EXPECT_EQ(made.caption, "Новая");
            EXPECT_EQ(made.pos, 1); // shown on the examples page
        }
    }
}

// Number fields skip leading spaces and ignore trailing text: "  12abc " gives 12, "abc" gives 0
// and " 7" gives 7. Cancel still saves, as the closing test showed.
TEST_F(CardEditorTest, NumberFieldsReadTheLeadingInteger)
{
    const std::int64_t id = AddCard("Числа");
    auto dlg = Editor(id);
    dlg->posEdit->setText("  12abc ");
    dlg->queryIdEdit->setText("abc");
    dlg->promptIdEdit->setText(" 7");
    dlg->captionEdit->setText("  с пробелами  ");
    dlg->cancelButton->click();
    const FacadeCardData stored = Stored(id);
    EXPECT_EQ(stored.pos, 12);
    EXPECT_EQ(stored.query_id, 0);
    EXPECT_EQ(stored.prompt_id, 7);
    EXPECT_EQ(stored.caption, "  с пробелами  "); // strings as typed
}

// Previous on the first card and Next on the last card only show a notice and stay put. Next saves
// A2 before moving, and the final Previous reloads A2 from the file.
TEST_F(CardEditorTest, PreviousAndNextSaveAndStopAtTheEnds)
{
    const std::int64_t a = AddCard("A");
    const std::int64_t b = AddCard("B");
    auto dlg = Editor(a);
    dlg->previousButton->click();
    EXPECT_EQ(notices, QStringList{"Это первая запись."});
    EXPECT_EQ(dlg->CurrentId(), a);
    dlg->captionEdit->setText("A2");
    dlg->nextButton->click();
    EXPECT_EQ(dlg->CurrentId(), b);
    EXPECT_EQ(Stored(a).caption, "A2");
    dlg->nextButton->click();
    EXPECT_EQ(notices.last(), "Это последняя запись.");
    EXPECT_EQ(dlg->CurrentId(), b);
    dlg->previousButton->click();
    EXPECT_EQ(dlg->captionEdit->text(), "A2");
}

// With an empty table, Next neither moves nor shows a notice. The cards are then added through a
// separate store while the dialog is open. Previous from id 0 lands on the lowest id and does not
// insert the blank form, so the count stays at 2.
TEST_F(CardEditorTest, FromAnUnsavedEmptyCardBothButtonsGoToTheFirstCard)
{
    auto dlg = Editor(0);
    dlg->nextButton->click(); // empty table: nothing happens
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(dlg->CurrentId(), 0);
    const std::int64_t a = AddCard("A");
    AddCard("B");
    dlg->previousButton->click();
    EXPECT_EQ(dlg->CurrentId(), a);
    EXPECT_EQ(Count(), 2);
}

// New saves the edited card first, then inserts a blank row with pos 0 and shows its id. That is
// why the count is 2 and the new id is above a.
TEST_F(CardEditorTest, NewRecordSavesTheCardAndMakesAHiddenBlankOne)
{
    const std::int64_t a = AddCard("A");
    auto dlg = Editor(a);
    dlg->captionEdit->setText("A, исправлено");
    dlg->newButton->click();
    EXPECT_GT(dlg->CurrentId(), a);
    EXPECT_EQ(Stored(a).caption, "A, исправлено");
    const FacadeCardData blank = Stored(dlg->CurrentId());
    EXPECT_EQ(blank.pos, 0);
    EXPECT_TRUE(blank.caption.isEmpty());
    EXPECT_EQ(dlg->idText->text(), QString::number(dlg->CurrentId()));
    EXPECT_EQ(Count(), 2);
}

// A "no" answer still asks the question with the id, but deletes nothing. The typed caption is
// then thrown away, and the form moves to the remaining lower card. Deleting the last card clears
// the form to id 0, and Cancel afterwards does not insert that empty form.
TEST_F(CardEditorTest, DeleteShowsTheNeighbourOrClearsTheForm)
{
    const std::int64_t a = AddCard("A");
    const std::int64_t b = AddCard("B");
    auto dlg = Editor(b);
    answerYes = false;
    dlg->deleteButton->click();
    EXPECT_EQ(questions, QStringList{QStringLiteral("Удалить запись id=%1?").arg(b)});
    EXPECT_EQ(Count(), 2);

    answerYes = true;
    dlg->captionEdit->setText("не сохранять"); // delete does not save first
    dlg->deleteButton->click();
    EXPECT_EQ(dlg->CurrentId(), a);
    EXPECT_EQ(dlg->captionEdit->text(), "A");
    dlg->deleteButton->click();
    EXPECT_EQ(dlg->CurrentId(), 0);
    ExpectEmptyForm(*dlg);
    EXPECT_EQ(Count(), 0);
    dlg->cancelButton->click();
    EXPECT_EQ(Count(), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// The trigger makes every delete abort. The user sees a fixed message, and the dialog stays open
// on the same card with the row still there. reject closes the shown dialog at the end.
TEST_F(CardEditorTest, DeleteThatFailsKeepsTheCardAndTheDialog)
{
    const std::int64_t a = AddCard("A");
    AddCard("B");
    RunSqlOnFile(path,
                 "CREATE TRIGGER keep BEFORE DELETE ON cards BEGIN SELECT RAISE(ABORT, 'удаление запрещено'); END;");
    auto dlg = Editor(a);
    dlg->show();
    dlg->deleteButton->click();
    EXPECT_EQ(errors, QStringList{"Ошибка удаления записи."});
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->CurrentId(), a);
    EXPECT_EQ(dlg->captionEdit->text(), "A");
    EXPECT_EQ(Count(), 2);
    dlg->reject();
}

// The trigger aborts every update, and the error text ends with the trigger's message. Each button
// leaves the id and the typed caption unchanged, and New inserts no blank row, so the count stays
// at 2.
TEST_F(CardEditorTest, FailedSaveKeepsTheTypedCardOnPreviousNextAndNew)
{
    const std::int64_t a = AddCard("A");
    AddCard("B");
    RunSqlOnFile(path, "CREATE TRIGGER frozen BEFORE UPDATE ON cards BEGIN SELECT RAISE(ABORT, 'заморожено'); END;");
    auto dlg = Editor(a);
    dlg->captionEdit->setText("A2");
    for (QPushButton* button : {dlg->nextButton, dlg->newButton, dlg->previousButton}) {
        errors.clear();
        button->click();
        EXPECT_EQ(errors, QStringList{"Ошибка сохранения записи: заморожено"}) << button->text().toStdString();
        EXPECT_EQ(dlg->CurrentId(), a);
        EXPECT_EQ(dlg->captionEdit->text(), "A2");
    }
    EXPECT_EQ(Count(), 2);
    // OK closes although its save fails, so the file keeps the old caption.
    dlg->okButton->click(); // closes anyway
    EXPECT_EQ(Stored(a).caption, "A");
}

TEST_F(CardEditorTest, ReadOnlyFileThenCancelLeavesTheStoredCard)
{
    const std::int64_t a = AddCard("Хранится");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(18)); // write version 3: the library refuses writes, also for root
    ASSERT_EQ(file.write("\x03", 1), 1);
    file.close();

    // Reading still works, so the form loads. The save on Cancel fails, giving exactly one error
    // that contains SQLite's "readonly" text.
    auto dlg = Editor(a);
    EXPECT_EQ(dlg->captionEdit->text(), "Хранится");
    dlg->captionEdit->clear();
    dlg->cancelButton->click();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains("readonly")) << errors.first().toStdString();
    EXPECT_EQ(Stored(a).caption, "Хранится");
}

TEST_F(CardEditorTest, AfterAFailedSchemaStepNothingIsSavedAndOnlyClosingIsOffered)
{
    const std::int64_t a = AddCard("Нетронутая");
    // Another program holds the file exclusively while the editor opens.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // A 50 ms busy timeout makes the schema step fail quickly under the other connection's
    // exclusive lock. The lock is then released, so the later Stored reads succeed.
    auto dlg = Editor(a, 50);
    ASSERT_EQ(sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    // Opening produced two errors: SQLite's own message first, then the schema failure. OK must
    // add no third error.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith("SQLite error: ")) << errors[0].toStdString();
    EXPECT_EQ(errors[1], "Не удалось создать/обновить схему таблицы cards.");
    EXPECT_FALSE(dlg->IsUsable());
    EXPECT_TRUE(dlg->captionEdit->text().isEmpty());
    // Every editing and navigation control is disabled, and only OK and Cancel stay usable. OK
    // then writes nothing, so the card keeps its caption and query.
    for (QWidget* w :
         std::initializer_list<QWidget*>{dlg->captionEdit, dlg->queryEdit, dlg->newButton, dlg->previousButton,
                                         dlg->nextButton, dlg->deleteButton, dlg->templatesButton, dlg->promptsButton})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(dlg->okButton->isEnabled());
    EXPECT_TRUE(dlg->cancelButton->isEnabled());
    dlg->okButton->click();
    EXPECT_EQ(Stored(a).caption, "Нетронутая");
    EXPECT_EQ(Stored(a).query, "Запрос для Нетронутая");
    EXPECT_EQ(errors.size(), 2);
}

TEST_F(CardEditorTest, FileThatCannotBeOpenedIsNamed)
{
    // A plain file named blocked stands where a folder is needed, so the database path below it
    // cannot be opened.
    const QString folder = dir.filePath(QStringLiteral("blocked"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    const QString bad = folder + QStringLiteral("/assets.db");
    // The error names the full path after a newline. Cancel on the unusable dialog adds no further
    // error.
    DlgFacadeCardData dlg(bad, 3, Hooks());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Не удалось открыть БД:\n") + bad});
    EXPECT_FALSE(dlg.IsUsable());
    dlg.cancelButton->click();
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(CardEditorTest, CollectionButtonsOpenTheCollections)
{
    auto dlg = Editor(0);
    // Each button calls its own hook once, in the order clicked.
    dlg->templatesButton->click();
    dlg->promptsButton->click();
    EXPECT_EQ(opened, (QStringList{"templates", "prompts"}));
}

} // namespace
