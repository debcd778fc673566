// The chat tree dialog offscreen, with the add and rename dialogs and the questions scripted: every change is
// in chats.dat at once, on top of whatever another writer put there meanwhile.
#include "compose/dlg_add_rename.h"
#include "compose/dlg_tree_chats.h"
#include "compose/tree_chats_ctrl.h"
#include "core/damaged_file.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"
#include "render/chat_info_page.h"
#include "support/read_file.h"
#include "support/scripted_collection_env.h"
#include "support/included_models.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <functional>
#include <set>
#include <thread>

namespace {

// "Работа{Отчёт},Личное,Открытая{}" from the items or the catalogue's folders and chats.
QString ItemOutline(const QTreeWidgetItem* parent)
{
    // Each child's picture decides how it prints, not its kind. A closed or open folder prints as
    // "name{...}" with its own children, even when it is empty ("Открытая{}"). Anything else
    // prints as its bare name. The parts follow the on-screen order of the children.
    QStringList parts;
    for (int i = 0; i < parent->childCount(); ++i) {
        const QTreeWidgetItem* item = parent->child(i);
        const int image = TreeChatsCtrl::PictureOf(item);
        const bool folder = image == TreeChatsCtrl::PictureFolderClosed || image == TreeChatsCtrl::PictureFolderOpen;
        parts << (folder ? item->text(0) + u'{' + ItemOutline(item) + u'}' : item->text(0));
    }
    return parts.join(u',');
}

// This uses the same format as ItemOutline, built from catalogue nodes in their stored order.
// Nodes that are neither folder nor chat (the model and query nodes under a chat) are skipped, so
// "Отчёт" prints without its model or question. Comparing both outlines shows where the screen
// order and the catalogue order differ.
QString ModelOutline(const TreeChats::NodePtr& node)
{
    QStringList parts;
    for (const auto& child : node->children) {
        if (child->kind == NodeKind::Folder)
            parts << child->name + u'{' + ModelOutline(child) + u'}';
        else if (child->kind == NodeKind::Chat)
            parts << child->name;
    }
    return parts.join(u',');
}

class ChatTreeDialogTest : public ScriptedCollectionEnv<ChatTreeEnv> {
protected:
    // SetUp builds a database with two catalogue models, a prompts file holding one prompt, one
    // stored answer and a chats file. The model is then loaded from that file, so each test starts
    // with the caller's copy equal to the file.
    void SetUp() override
    {
        SetUpEnv();
        env.useWebEngine = false;
        // The models are created before env.db is set, so every dialog sees both catalogue names.
        ASSERT_TRUE(openOrCreateDatabase(db, dir.path() + QStringLiteral("/quillora.db")));
        ASSERT_TRUE(CreateIncludedModels(db.handle(),
                                         {{"maker/alpha", "Alpha One", "Maker"}, {"maker/beta", "Beta Two", "Maker"}}));
        env.db = &db;

        Tree prompts;
        // The prompt's id is stored as the chat's number below. The preview must show the prompt's
        // text with its markup escaped.
        promptId = prompts.AddItem(1, QStringLiteral("Кратко"), QStringLiteral("Отвечай <b>кратко</b>."));
        ASSERT_TRUE(SaveTreeFile(prompts, env.dataPath + QStringLiteral("prompts.dat")));

        // The stored answer of the query node below (chat 3, node 5).
        QueryRecord record;
        // The record names chat 3 and node 5 before the tree exists. The asserts after saving
        // confirm the tree handed out exactly those ids, so the record and the query node point at
        // each other.
        record.idchat = 3;
        record.idnode = 5;
        recordId = insertRecord(db, record);
        ASSERT_GT(recordId, 0);

        // These empty strings fill the last two arguments of every Add call.
        const QString none;
        TreeChats t;
        work = t.AddFolder(1, QStringLiteral("Работа"), none, none);
        report = t.AddChat(work, QStringLiteral("Отчёт"), none, none);
        t.FindById(report)->number = promptId;
        alpha = t.AddModelNode(report, QStringLiteral("maker/alpha"), 0, none, none);
        query = t.AddQueryNode(alpha, QStringLiteral("Первый вопрос"), static_cast<int>(recordId), none, none);
        personal = t.AddChat(1, QStringLiteral("Личное"), none, none);
        t.AddModelNode(personal, QStringLiteral("maker/beta"), 0, none, none);
        open = t.AddFolder(1, QStringLiteral("Открытая"), none, none);
        // Only "Открытая" is expanded. "Работа" stays collapsed, which the first test checks
        // survives showing its chat.
        t.SetExpanded(open, 1);
        ASSERT_TRUE(t.Save(ChatsFile()));
        ASSERT_EQ(report, 3);
        ASSERT_EQ(query, 5);
        ASSERT_TRUE(model.Load(ChatsFile()));

        // The callback counts its calls and keeps the last unlinked flag. The tests expect one
        // call after a session with changes, however many there were, and none after a session
        // without changes.
        env.changed = [this](bool unlinked) {
            ++changes;
            unlinkedReported = unlinked;
        };
    }

    QString ChatsFile() const { return env.dataPath + QStringLiteral("chats.dat"); }

    // The file is read fresh on each call, so checks see what is on disk rather than the dialog's
    // tree. EXPECT_TRUE is used here because ASSERT cannot return from a function that returns a
    // value.
    TreeChats FileTree() const
    {
        TreeChats t;
        EXPECT_TRUE(t.Load(ChatsFile()));
        return t;
    }

    // These raw bytes let a test prove that nothing at all was written.
    QByteArray FileBytes() const { return ReadFile(ChatsFile()); }

    // Selection goes through ShowItem. The tests then read the preview, so this also drives the
    // preview for the chosen node.
    static void Select(DlgTreeChats& d, std::int32_t id) { d.TreeCtrl()->ShowItem(d.TreeCtrl()->FindItem(id)); }

    Database db;
    TreeChats model;
    std::int32_t promptId = 0, work = 0, report = 0, alpha = 0, query = 0, personal = 0, open = 0;
    std::int64_t recordId = 0;
    int changes = 0;
    bool unlinkedReported = false;
};

} // namespace

TEST_F(ChatTreeDialogTest, OpensOnTheCurrentChatInsideACollapsedFolderAndPreviewsIt)
{
    DlgTreeChats d(env, model, report);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Чаты"));
    // "Открытая" shows "{}" because it is a folder with no children.
    EXPECT_EQ(ItemOutline(d.TreeCtrl()->invisibleRootItem()), QStringLiteral("Работа{Отчёт},Личное,Открытая{}"));
    QTreeWidgetItem* item = d.TreeCtrl()->SelectedItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(TreeChatsCtrl::NodeId(item), report);
    EXPECT_EQ(d.PreviewFrame()->title(), QStringLiteral("Отчёт"));
    // The chat's model by its catalogue name and its system prompt, escaped.
    EXPECT_TRUE(d.PreviewHtml().contains(QStringLiteral("Maker: Alpha One")));
    EXPECT_FALSE(d.PreviewHtml().contains(QStringLiteral("Beta Two")));
    EXPECT_TRUE(d.PreviewHtml().contains(QStringLiteral("Отвечай &lt;b&gt;кратко&lt;/b&gt;.")));
    // Showing the chat opens its folder on screen, but the folder stays collapsed in the catalogue.
    EXPECT_TRUE(item->parent()->isExpanded());
    d.CloseButton()->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // The collapsed state is read from the file after closing. The folder was opened on screen
    // only, so the file still holds 0.
    EXPECT_EQ(FileTree().FindById(work)->expanded, 0);
    EXPECT_EQ(changes, 0);

    // The hidden buttons stay hidden.
    DlgTreeChats again(env, model, 0);
    for (const char* text : {"Инструкции", "Модели ИИ"}) {
        // The found flag makes the test fail if a button is missing, instead of passing without
        // checking it.
        bool found = false;
        for (QPushButton* b : again.findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text)) {
                found = true;
                EXPECT_TRUE(b->isHidden());
            }
        }
        EXPECT_TRUE(found) << text;
    }
    EXPECT_EQ(again.TreeCtrl()->SelectedItem(), nullptr);
    EXPECT_TRUE(again.PreviewFrame()->title().isEmpty());
}

TEST_F(ChatTreeDialogTest, ChoosingAChatOrAFolderSetsTheChatMode)
{
    {
        DlgTreeChats d(env, model, 0);
        Select(d, work);
        // A folder's preview is only the page header, with no model lines.
        EXPECT_TRUE(d.PreviewHtml().startsWith(PanelPageHeader()));
        EXPECT_FALSE(d.PreviewHtml().contains(QStringLiteral("Модел")));
        // The mode is set to 1 first, so the check proves that choosing a folder writes 0 rather
        // than leaving the old value.
        settings->SetInt(pos::kChatMode, 1);
        d.ChooseButton()->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.ChosenChatId(), 0);
        EXPECT_TRUE(d.ChosenChatName().isEmpty());
        EXPECT_EQ(settings->Int(pos::kChatMode), 0);
    }
    {
        DlgTreeChats d(env, model, 0);
        Select(d, personal);
        d.ChooseButton()->click();
        EXPECT_EQ(d.ChosenChatId(), personal);
        EXPECT_EQ(d.ChosenChatName(), QStringLiteral("Личное"));
        EXPECT_EQ(settings->Int(pos::kChatMode), 1);
    }
}

TEST_F(ChatTreeDialogTest, NewKeepsLeadingBlanksAndEditTrimsThem)
{
    DlgTreeChats d(env, model, 0);
    typedName = QStringLiteral("  Идеи");
    d.NewButton()->click();
    // With nothing selected, the add dialog offers no nested choice, and the new chat goes last at
    // the top level.
    EXPECT_EQ(addCaption, AddCaptionForKind(ElementKindChat));
    EXPECT_FALSE(nestedOffered);
    QTreeWidgetItem* item = d.TreeCtrl()->SelectedItem();
    ASSERT_NE(item, nullptr);
    const std::int32_t id = TreeChatsCtrl::NodeId(item);
    EXPECT_EQ(item->text(0), QStringLiteral("  Идеи"));
    // In the file at once, and the caller's copy is the file's tree.
    EXPECT_EQ(FileTree().FindById(id)->name, QStringLiteral("  Идеи"));
    EXPECT_EQ(model.FindById(id)->name, QStringLiteral("  Идеи"));
    EXPECT_EQ(ModelOutline(FileTree().root), QStringLiteral("Работа{Отчёт},Личное,Открытая{},  Идеи"));

    // Edit shows the stored name with its leading blanks, then saves the trimmed form to the item,
    // the preview title and the file.
    typedName = QStringLiteral("  Идеи  ");
    d.EditButton()->click();
    EXPECT_EQ(renameShown, QStringLiteral("  Идеи"));
    EXPECT_EQ(item->text(0), QStringLiteral("Идеи"));
    EXPECT_EQ(d.PreviewFrame()->title(), QStringLiteral("Идеи"));
    EXPECT_EQ(FileTree().FindById(id)->name, QStringLiteral("Идеи"));

    // Blank names change nothing.
    const QByteArray before = FileBytes();
    // Names made only of blanks are ignored by both New and Edit, without an error and without a
    // write.
    typedName = QStringLiteral("   ");
    d.NewButton()->click();
    d.EditButton()->click();
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(item->text(0), QStringLiteral("Идеи"));
    EXPECT_TRUE(errors.isEmpty());
    d.CloseButton()->click();
    // Two changes were made in this session, yet the callback ran once.
    EXPECT_EQ(changes, 1);
}

TEST_F(ChatTreeDialogTest, AddsAtTheSelectedPlace)
{
    {
        DlgTreeChats d(env, model, 0);
        // A chat after the selected chat, in its folder.
        Select(d, report);
        typedName = QStringLiteral("Сводка");
        d.NewButton()->click();
        EXPECT_FALSE(nestedOffered);
        // A chat and a folder inside the selected folder: first on screen, last in the catalogue.
        Select(d, work);
        typedName = QStringLiteral("Планы");
        d.NewButton()->click();
        EXPECT_TRUE(nestedOffered);
        Select(d, work);
        typedName = QStringLiteral("Архив");
        // Without a type set, New adds a chat. ElementTypeFolderNested puts a folder inside the
        // selected folder.
        typedType = ElementTypeFolderNested;
        d.NewButton()->click();
        // A folder after the selected chat.
        Select(d, personal);
        typedName = QStringLiteral("После");
        // ElementTypeFolderNext places the folder right after the selected chat "Личное".
        typedType = ElementTypeFolderNext;
        d.NewButton()->click();
        EXPECT_EQ(ItemOutline(d.TreeCtrl()->invisibleRootItem()),
                  QStringLiteral("Работа{Архив{},Планы,Отчёт,Сводка},Личное,После{},Открытая{}"));
        EXPECT_EQ(ModelOutline(FileTree().root),
                  QStringLiteral("Работа{Отчёт,Сводка,Планы,Архив{}},Личное,После{},Открытая{}"));
        // A cancelled add changes nothing and gives the selection back.
        accept = false;
        Select(d, personal);
        d.NewButton()->click();
        EXPECT_EQ(TreeChatsCtrl::NodeId(d.TreeCtrl()->SelectedItem()), personal);
        d.CloseButton()->click();
    }
    DlgTreeChats again(env, model, 0);
    EXPECT_EQ(ItemOutline(again.TreeCtrl()->invisibleRootItem()),
              QStringLiteral("Работа{Отчёт,Сводка,Планы,Архив{}},Личное,После{},Открытая{}"));
}

TEST_F(ChatTreeDialogTest, DeleteAsksAndUnlinksTheStoredQueriesOfTheSubtree)
{
    DlgTreeChats d(env, model, 0);
    const QByteArray before = FileBytes();
    // Even with nothing selected, Delete asks the chat question, then writes nothing.
    d.DeleteButton()->click();
    EXPECT_EQ(questions, QStringList{QStringLiteral("Удалить чат?")});
    EXPECT_EQ(FileBytes(), before);

    // No keeps the folder.
    Select(d, work);
    answer = false;
    d.DeleteButton()->click();
    // A folder gets its own question, and "No" keeps it selected.
    EXPECT_EQ(questions.last(), QStringLiteral("Удалить папку и все ее содержимое?"));
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(TreeChatsCtrl::NodeId(d.TreeCtrl()->SelectedItem()), work);

    answer = true;
    d.DeleteButton()->click();
    EXPECT_EQ(ModelOutline(FileTree().root), QStringLiteral("Личное,Открытая{}"));
    EXPECT_EQ(FileTree().FindById(query), nullptr);
    EXPECT_EQ(ItemOutline(d.TreeCtrl()->invisibleRootItem()), QStringLiteral("Личное,Открытая{}"));
    QueryRecord row;
    // Deleting the folder removed the query node under its chat, and the stored record's chat and
    // node ids are reset to 0. The callback reports this through its unlinked flag.
    ASSERT_TRUE(getRecordById(db, recordId, row));
    EXPECT_EQ(row.idchat, 0);
    EXPECT_EQ(row.idnode, 0);
    d.CloseButton()->click();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(unlinkedReported);
}

TEST_F(ChatTreeDialogTest, ANodeFiledMeanwhileSurvivesChangesAndClose)
{
    DlgTreeChats d(env, model, report);
    // A query job on its own thread files an answer while the dialog is open.
    std::int32_t filed = 0;
    // The worker is joined before the dialog acts, so its write is on disk before any change the
    // dialog makes.
    std::thread worker([&] {
        ChangeTreeFile<TreeChats>(ChatsFile(), [&](TreeChats& t) {
            filed = t.AddQueryNode(alpha, QStringLiteral("Второй вопрос"), 22, QString(), QString());
            // The lambda reports success only when AddQueryNode returned an id.
            return filed != 0;
        });
    });
    worker.join();
    ASSERT_NE(filed, 0);

    // Collapsing and expanding a folder and adding a chat are each written at once.
    QTreeWidgetItem* openItem = d.TreeCtrl()->FindItem(open);
    ASSERT_TRUE(openItem->isExpanded());
    // Collapsing on screen writes expanded 0 to the file at once, before the dialog closes.
    openItem->setExpanded(false);
    EXPECT_EQ(FileTree().FindById(open)->expanded, 0);
    typedName = QStringLiteral("Новый");
    Select(d, personal);
    d.NewButton()->click();
    d.CloseButton()->click();

    const TreeChats saved = FileTree();
    ASSERT_NE(saved.FindById(filed), nullptr);
    EXPECT_EQ(saved.FindById(filed)->number, 22);
    // The outline omits query nodes, so the filed node is checked by id and number above.
    EXPECT_EQ(ModelOutline(saved.root), QStringLiteral("Работа{Отчёт},Личное,Новый,Открытая{}"));
    // No id was handed out twice.
    std::set<std::int32_t> ids;
    // A std::function lets the lambda call itself. Every node, the root included, must carry a
    // distinct id, so the dialog's new chat cannot reuse the worker's id.
    std::function<void(const TreeChats::NodePtr&)> collect = [&](const TreeChats::NodePtr& n) {
        EXPECT_TRUE(ids.insert(n->id).second) << n->id;
        for (const auto& c : n->children)
            collect(c);
    };
    collect(saved.root);
    // The caller's copy holds the filed node too.
    EXPECT_NE(model.FindById(filed), nullptr);

    // The collapsed folder opens collapsed.
    DlgTreeChats again(env, model, 0);
    // The next dialog reads the collapsed state back from the file.
    EXPECT_FALSE(again.TreeCtrl()->FindItem(open)->isExpanded());
}

TEST_F(ChatTreeDialogTest, ADragOnlySelects)
{
    DlgTreeChats d(env, model, 0);
    const QByteArray before = FileBytes();
    // OnBeginDrag only selects "Личное" and previews it. The control takes no drops, and the file
    // keeps its bytes.
    d.TreeCtrl()->OnBeginDrag(d.TreeCtrl()->FindItem(personal));
    EXPECT_EQ(TreeChatsCtrl::NodeId(d.TreeCtrl()->SelectedItem()), personal);
    EXPECT_TRUE(d.PreviewHtml().contains(QStringLiteral("Beta Two")));
    EXPECT_FALSE(d.TreeCtrl()->acceptDrops());
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(ChatTreeDialogTest, AnUnreadableFileIsKeptAsideBeforeAnyChange)
{
    DlgTreeChats d(env, model, 0);
    // The file is damaged after the dialog has loaded a good copy, so only the next change meets
    // the bad bytes.
    QFile f(ChatsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("TCHTBIN2 broken");
    f.close();
    typedName = QStringLiteral("Новый");
    d.NewButton()->click();
    // The damaged bytes are kept as a dated copy (the user is told by the store); the file is never written over
    // without it.
    const QStringList copies = DamagedCopiesOf(ChatsFile());
    // Exactly one copy must exist, holding the bad bytes unchanged, and the file is then written
    // with new content.
    ASSERT_EQ(copies.size(), 1);
    QFile kept(copies[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("TCHTBIN2 broken"));
    EXPECT_NE(FileBytes(), QByteArray("TCHTBIN2 broken"));
}
