/*
 * Exercises the template and prompt collection dialogs against two tree files, both written from
 * the same sample tree in SetUp. The hook-driven environment of ScriptedCollectionEnv supplies
 * scripted answers (typed name and type, accept, yes or no) and records the dialogs run, the
 * questions asked, the errors and the rename texts. Typing in the editor changes the in-memory
 * node at once but reaches the file only when the dialog closes. Add, rename and delete write the
 * file immediately. NodeText reloads a file to show what is on disk, and Select goes through the
 * tree control as a click would.
 */
#include "compose/dlg_add_rename.h"
#include "compose/dlg_tree_collections.h"
#include "dialogs/dialog_units.h"
#include "compose/marker_edit.h"
#include "core/settings_tree.h"
#include "core/settings_positions.h"
#include "core/damaged_file.h"
#include "support/scripted_collection_env.h"
#include "test_template_tree_fixture.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>

namespace {

class CollectionTest : public ScriptedCollectionEnv<> {
protected:
    void SetUp() override
    {
        SetUpEnv();
        // Both files get the same tree, so the ids returned for the queries file name the same
        // nodes in the prompts file.
        ids = WriteSampleTree(QueriesFile());
        WriteSampleTree(PromptsFile());
    }

    QString QueriesFile() const { return env.dataPath + QStringLiteral("queries.dat"); }
    QString PromptsFile() const { return env.dataPath + QStringLiteral("prompts.dat"); }

    // Selection goes through FindItem and SelectItem, and the selection change is what fills the
    // editor, the title box and the remembered id.
    static void Select(DlgTreeCollection& d, std::int32_t id) { d.TreeCtrl()->SelectItem(d.TreeCtrl()->FindItem(id)); }

    // Reads from a fresh load rather than from the dialog, so it shows what is saved; the two
    // marker strings tell a failed load apart from a missing id.
    static QString NodeText(const QString& file, std::int32_t id)
    {
        Tree t;
        if (!t.Load(file))
            return QStringLiteral("<unreadable>");
        const auto node = t.FindById(id);
        return node ? node->text : QStringLiteral("<missing>");
    }

    SampleIds ids;
};

} // namespace

TEST_F(CollectionTest, BrowseModeHidesTheChoiceButtonAndClosingSavesEdits)
{
    {
        DlgTreeQueries d(env, CollectionBrowse);
        EXPECT_TRUE(d.OkButton()->isHidden());
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Шаблоны запросов (пользовательских промптов)"));
        Select(d, ids.second);
        EXPECT_EQ(d.Editor()->toPlainText(), QStringLiteral("текст второго"));
        // Typing goes into the node at once.
        QTextCursor cursor(d.Editor()->document());
        cursor.movePosition(QTextCursor::End);
        d.Editor()->setTextCursor(cursor);
        d.Editor()->insertPlainText(QStringLiteral(" и ещё"));
        // The model already holds the typed text while the file still holds the old one until the
        // dialog closes.
        EXPECT_EQ(d.TreeCtrl()->Model().FindById(ids.second)->text, QStringLiteral("текст второго и ещё"));
        EXPECT_EQ(NodeText(QueriesFile(), ids.second), QStringLiteral("текст второго"));
        d.CloseButton()->click();
        // Close rejects the dialog, yet the edit is on disk afterwards.
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
    EXPECT_EQ(NodeText(QueriesFile(), ids.second), QStringLiteral("текст второго и ещё"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(CollectionTest, EscapeAndCloseBoxSaveToo)
{
    DlgTreePrompts d(env, ids.first, CollectionBrowse);
    ASSERT_EQ(CMyTreeCtrl::ItemId(d.TreeCtrl()->SelectedItem()), ids.first);
    d.Editor()->selectAll();
    d.Editor()->insertPlainText(QStringLiteral("новый текст"));
    // reject() is the path Escape and the close box take, so the edit is saved through it as well,
    // not only through the Close button.
    d.reject();
    EXPECT_EQ(NodeText(PromptsFile(), ids.first), QStringLiteral("новый текст"));
}

TEST_F(CollectionTest, SelectionShowsTheNodeAndRemembersIt)
{
    DlgTreeQueries d(env, CollectionChoose);
    Select(d, ids.first);
    EXPECT_EQ(d.TextBox()->title(), QStringLiteral("Первый"));
    EXPECT_EQ(d.HiddenId()->text(), QString::number(ids.first));
    EXPECT_EQ(d.Editor()->toPlainText(), QStringLiteral("Перескажи [*текст*] кратко"));
    EXPECT_FALSE(d.Editor()->isReadOnly());
    EXPECT_TRUE(d.OkButton()->isEnabled());
    // Every selection, folders included, is stored at once as the last template id.
    EXPECT_EQ(LastTemplateId(settings.get()), ids.first);

    // "Вставить" is disabled while a folder is selected; a folder's editor is empty and read-only.
    Select(d, ids.folder2);
    // A folder has no text of its own, so the editor is cleared and locked rather than showing the
    // previous element.
    EXPECT_EQ(d.Editor()->toPlainText(), QString());
    EXPECT_TRUE(d.Editor()->isReadOnly());
    EXPECT_FALSE(d.OkButton()->isEnabled());
    EXPECT_EQ(LastTemplateId(settings.get()), ids.folder2);
    // Showing a folder never writes into a node.
    EXPECT_EQ(d.TreeCtrl()->Model().FindById(ids.folder2)->text, QString());
}

TEST_F(CollectionTest, MarkersOfTheShownTextAreColouredAtOnce)
{
    DlgTreeQueries d(env, CollectionBrowse);
    Select(d, ids.first);
    auto colourAt = [&](int position) {
        QTextCursor c(d.Editor()->document());
        c.setPosition(position + 1); // the format of the character before the cursor
        return c.charFormat().foreground().color();
    };
    // In the first node's text the marker "[*текст*]" runs from position 10 to 18, so 11 is inside
    // it and 3 is in the first word.
    EXPECT_EQ(colourAt(11), QColor(0, 0, 255)); // inside "[*текст*]"
    EXPECT_NE(colourAt(3), QColor(0, 0, 255));
}

TEST_F(CollectionTest, CollectionsOpenOnTheirRememberedNode)
{
    // The queries dialog opens on the id remembered in settings, while the prompts dialog takes
    // its id from the constructor and stores it as the last prompt id.
    settings->SetInt(pos::kLastTemplateId, ids.third);
    DlgTreeQueries templates(env, CollectionBrowse);
    EXPECT_EQ(CMyTreeCtrl::ItemId(templates.TreeCtrl()->SelectedItem()), ids.third);
    // The nested item's folders are opened to show it.
    EXPECT_TRUE(templates.TreeCtrl()->FindItem(ids.folder2)->isExpanded());

    DlgTreePrompts prompts(env, ids.second, CollectionChoose);
    EXPECT_EQ(CMyTreeCtrl::ItemId(prompts.TreeCtrl()->SelectedItem()), ids.second);
    EXPECT_EQ(LastPromptId(settings.get()), ids.second);
}

TEST_F(CollectionTest, InsertModeReturnsTheTemplateText)
{
    DlgTreeQueries d(env, CollectionChoose);
    // In choose mode the queries dialog's OK button reads Вставить, while the prompts dialog uses
    // Применить.
    EXPECT_EQ(d.OkButton()->text(), QStringLiteral("Вставить"));
    Select(d, ids.first);
    d.OkButton()->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.ResultText(), QStringLiteral("Перескажи [*текст*] кратко"));
}

TEST_F(CollectionTest, ChooseTemplateTextRunsTheDialog)
{
    settings->SetInt(pos::kLastTemplateId, ids.top);
    // The timer must be armed before ChooseTemplateText, which blocks until its dialog closes; it
    // then clicks every button with the caption in the active modal.
    auto press = [](const QString& caption) {
        QTimer::singleShot(0, [caption] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_TRUE(modal);
            for (QPushButton* b : modal->findChildren<QPushButton*>()) {
                if (b->text() == caption)
                    b->click();
            }
        });
    };
    press(QStringLiteral("Вставить"));
    // The remembered node is the top element, so Вставить yields its text, and Закрыть yields
    // nullopt.
    EXPECT_EQ(ChooseTemplateText(nullptr, env), std::optional<QString>(QStringLiteral("текст верхнего")));
    press(QStringLiteral("Закрыть"));
    EXPECT_EQ(ChooseTemplateText(nullptr, env), std::nullopt);
}

TEST_F(CollectionTest, PromptChoiceGivesIdAndTextOnlyForAnInstruction)
{
    struct Case {
        // A pointer to a SampleIds member lets the table name a node before ids is read in the
        // loop.
        std::int32_t SampleIds::*selected;
        bool element;
    };
    for (const Case& c : {Case{&SampleIds::third, true}, Case{&SampleIds::folder1, false}}) {
        DlgTreePrompts d(env, ids.*c.selected, CollectionChoose);
        EXPECT_EQ(d.OkButton()->text(), QStringLiteral("Применить"));
        EXPECT_TRUE(d.OkButton()->isEnabled());
        d.OkButton()->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // Unlike the queries dialog, OK stays enabled on a folder here, but the result then
        // carries id 0 and an empty text.
        EXPECT_EQ(d.ResultId(), c.element ? ids.third : 0);
        EXPECT_EQ(d.ResultText(), c.element ? QStringLiteral("текст третьего") : QString());
    }
}

TEST_F(CollectionTest, AddTakesTheNameAsTypedAndWritesTheFile)
{
    DlgTreePrompts d(env, ids.first, CollectionBrowse);
    typedName = QStringLiteral("  x  ");
    // OnAdd runs the scripted add dialog; the untrimmed name becomes a new element placed right
    // after the selected one, and its editor holds a marker built from that name.
    d.OnAdd();
    EXPECT_FALSE(nestedOffered); // an element is selected
    const auto added = CMyTreeCtrl::ItemId(d.TreeCtrl()->SelectedItem());
    ASSERT_NE(added, ids.first);
    EXPECT_EQ(d.TreeCtrl()->SelectedItem()->text(0), QStringLiteral("  x  "));
    EXPECT_EQ(d.Editor()->toPlainText(), QStringLiteral(" [*   x   *]"));
    // The file already holds the new element, without closing the dialog.
    EXPECT_EQ(FileOutline(PromptsFile()),
              QStringLiteral("Папка{Первый,  x  ,Второй},Вторая папка{Вложенная{Третий}},Верхний"));

    // A folder nested in the selected folder.
    Select(d, ids.folder2);
    typedName = QStringLiteral("Новая");
    typedType = ElementTypeFolderNested;
    // With a folder selected the nested box is offered, and ElementTypeFolderNested appends the
    // new, empty folder as the last child of that folder.
    d.OnAdd();
    EXPECT_TRUE(nestedOffered);
    EXPECT_EQ(FileOutline(PromptsFile()),
              QStringLiteral("Папка{Первый,  x  ,Второй},Вторая папка{Вложенная{Третий},Новая{}},Верхний"));
}

TEST_F(CollectionTest, BlankOrCancelledAddChangesNothing)
{
    DlgTreeQueries d(env, CollectionBrowse);
    Select(d, ids.second);
    typedName = QStringLiteral("   ");
    d.OnAdd();
    accept = false;
    typedName = QStringLiteral("имя");
    d.OnAdd();
    // Both attempts ran the add dialog, yet neither the blank name nor the cancel changed the tree
    // or moved the selection.
    EXPECT_EQ(dialogsRun, 2);
    EXPECT_EQ(ViewOutline(*d.TreeCtrl()),
              QStringLiteral("Папка{Первый,Второй},Вторая папка{Вложенная{Третий}},Верхний"));
    EXPECT_EQ(CMyTreeCtrl::ItemId(d.TreeCtrl()->SelectedItem()), ids.second);
}

TEST_F(CollectionTest, RenameTrimsAndIgnoresBlankNames)
{
    DlgTreeQueries d(env, CollectionBrowse);
    Select(d, ids.folder1);
    typedName = QStringLiteral("  x  ");
    // OnEdit shows the current name and the kind's label, then trims the typed name before storing
    // it in the item, the title box and the file.
    d.OnEdit();
    EXPECT_EQ(renameShown, QStringLiteral("Папка"));
    EXPECT_EQ(renameLabel, QStringLiteral("Название папки"));
    EXPECT_EQ(d.TreeCtrl()->SelectedItem()->text(0), QStringLiteral("x"));
    EXPECT_EQ(d.TextBox()->title(), QStringLiteral("x"));
    EXPECT_EQ(FileOutline(QueriesFile()), QStringLiteral("x{Первый,Второй},Вторая папка{Вложенная{Третий}},Верхний"));

    Select(d, ids.top);
    typedName = QStringLiteral("   ");
    d.OnEdit();
    EXPECT_EQ(renameLabel, QStringLiteral("Название шаблона запроса"));
    EXPECT_EQ(d.TreeCtrl()->SelectedItem()->text(0), QStringLiteral("Верхний"));
    // A name that is blank after trimming leaves the item and the file unchanged.
    EXPECT_EQ(FileOutline(QueriesFile()), QStringLiteral("x{Первый,Второй},Вторая папка{Вложенная{Третий}},Верхний"));
}

TEST_F(CollectionTest, DeleteAsksAndRemovesTheSubtree)
{
    DlgTreePrompts d(env, ids.folder2, CollectionBrowse);
    answer = false;
    // Answering no keeps the folder and its selection.
    d.OnDelete();
    EXPECT_EQ(questions.value(0), QStringLiteral("Удалить папку и все ее содержимое?"));
    EXPECT_EQ(CMyTreeCtrl::ItemId(d.TreeCtrl()->SelectedItem()), ids.folder2);

    answer = true;
    d.OnDelete();
    EXPECT_EQ(FileOutline(PromptsFile()), QStringLiteral("Папка{Первый,Второй},Верхний"));
    // The folder's nested element is gone from the model as well as from the file.
    EXPECT_FALSE(d.TreeCtrl()->Model().FindById(ids.third));
    // Another node is selected and shown.
    ASSERT_TRUE(d.TreeCtrl()->SelectedItem());
    EXPECT_EQ(d.TextBox()->title(), d.TreeCtrl()->SelectedItem()->text(0));

    Select(d, ids.top);
    d.OnDelete();
    // questions records every question, so index 2 is this third delete; the wording depends on
    // folder or element and on the kind.
    EXPECT_EQ(questions.value(2), QStringLiteral("Удалить инструкцию?"));
}

TEST_F(CollectionTest, WithEverythingDeletedEditAndDeleteChangeNothing)
{
    // A one-element tree replaces the sample queries file before the dialog loads it.
    Tree single;
    const auto only = single.AddItem(1, QStringLiteral("Один"), QStringLiteral("т"));
    WriteTreeBin1(single, QueriesFile());
    DlgTreeQueries d(env, CollectionBrowse);
    Select(d, only);
    d.OnDelete();
    EXPECT_EQ(d.TreeCtrl()->topLevelItemCount(), 0);
    EXPECT_EQ(FileOutline(QueriesFile()), QString());
    // With an empty tree Edit and Delete stay enabled, but OnEdit shows no rename dialog and a
    // second OnDelete only asks, removing nothing.
    EXPECT_TRUE(d.EditButton()->isEnabled());
    EXPECT_TRUE(d.DeleteButton()->isEnabled());
    typedName = QStringLiteral("имя");
    d.OnEdit();
    EXPECT_EQ(renameShown, QString());
    d.OnDelete();
    EXPECT_EQ(questions.value(1), QStringLiteral("Удалить шаблон запроса?"));
    EXPECT_EQ(FileOutline(QueriesFile()), QString());
}

TEST_F(CollectionTest, UnreadableFileIsKeptAsACopyAndANewCollectionStarts)
{
    QFile f(QueriesFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // These bytes do not load as a tree, so the dialog must start an empty collection.
    f.write("not a tree");
    f.close();
    {
        DlgTreeQueries d(env, CollectionBrowse);
        EXPECT_EQ(d.TreeCtrl()->topLevelItemCount(), 0);
        typedName = QStringLiteral("новый");
        d.OnAdd();
        d.OnAdd();
        d.CloseButton()->click();
    }
    // No error is shown for the unreadable file; instead its bytes are kept in exactly one damaged
    // copy.
    EXPECT_TRUE(errors.isEmpty());
    const QStringList copies = DamagedCopiesOf(QueriesFile());
    ASSERT_EQ(copies.size(), 1);
    QFile kept(copies[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a tree"));
    Tree saved;
    ASSERT_TRUE(saved.Load(QueriesFile()));
    // The two adds under the same name give two top-level nodes, saved when the dialog closed.
    EXPECT_EQ(saved.root->children.size(), 2u);
}

TEST_F(CollectionTest, WindowReopensWhereItWasClosed)
{
    QRect placed;
    {
        DlgTreePrompts d(env, 0, CollectionBrowse);
        d.show();
        // The window is moved and grown by 40 by 30 pixels over its opening size before Close, and
        // the next dialog reopens with that geometry.
        d.setGeometry(QRect(70, 80, d.width() + 40, d.height() + 30));
        placed = d.geometry();
        d.CloseButton()->click();
    }
    DlgTreePrompts again(env, 0, CollectionBrowse);
    again.show();
    // Fitted to the screen it opens on (the test screen may be smaller than the window), never below its minimum.
    const QSize expected
        = placed.size().boundedTo(again.screen()->availableGeometry().size()).expandedTo(again.minimumSize());
    EXPECT_EQ(again.geometry().size(), expected);
    // The editor follows the width share of the anchors.
    if (expected.width() > again.minimumWidth())
        EXPECT_GT(again.Editor()->width(), dlgunits::Rect(&again, 260, 13, 249, 187).width() - 8);
}
