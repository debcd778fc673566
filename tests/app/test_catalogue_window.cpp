// The chat catalogue window on a temporary profile: the tree filled from chats.dat, its commands, drag and
// drop, the pane width, and every change made through the file so that answers filed meanwhile survive.
#include "app/catalogue_window.h"

#include "app/left_tree_ctrl.h"
#include "app/main_frame.h"
#include "core/settings_positions.h"
#include "dialogs/dlg_page_setup.h"
#include "app/app_commands.h"
#include "app_fixture.h"
#include "compose/dlg_query.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"
#include "support/read_file.h"
#include "support/router_reply.h"
#include "support/file_size_limit.h"
#include "support/included_models.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QResizeEvent>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidgetItemIterator>
#include <QAction>
#include <QMenu>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The program's commands with the request editor scripted.
class EditorCommands : public AppCommands {
public:
    using AppCommands::AppCommands;
    // A test sets this to run the request editor in the program's place: it fills in or accepts
    // the dialog and returns the result code. Left empty, the program's own editor runs.
    std::function<int(DlgQuery&)> runEditor;
    int RunRequestEditor(DlgQuery& dialog) override
    {
        return runEditor ? runEditor(dialog) : AppCommands::RunRequestEditor(dialog);
    }
};

// Each test starts the program on a temporary profile through AppFixture, usually writes the
// catalogue built by StartWithCatalogue, and opens the window. It then checks the tree against
// chats.dat read back anew, so the window's copy and the file are judged apart.
class CatalogueWindowTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The program's commands are made through this factory. Ownership passes to the returned
        // pointer, while commands keeps a plain pointer so a test can set runEditor; that pointer
        // is valid only while the started program holds the object.
        makeCommands = [this](CVantorelApp& a) {
            auto made = std::make_unique<EditorCommands>(a);
            commands = made.get();
            return made;
        };
    }

    // root > "Работа"(expanded) > "Двигатели"(expanded) > "maker/alpha"(expanded) > "Вопрос"(stored answer)
    //                                                    > "gone/model" > "Старый вопрос"
    //                           > "Архив"(collapsed) > "Старый"
    //      > "Пустая"
    CVantorelApp& StartWithCatalogue()
    {
        // The included models, the database rows and chats.dat are all written before the window
        // opens, so its first fill reads every one of them.
        CVantorelApp& a = Start(false);
        AppContext& ctx = a.Context();
        // Only maker/alpha is an included model. So its node is labelled by maker and name, while
        // gone/model's node is shown as deleted.
        EXPECT_TRUE(CreateIncludedModels(ctx.db.handle(), {{"maker/alpha", "Alpha", "Maker"}}));
        QueryRecord record;
        record.model_code = "maker/alpha";
        record.model_name = "Alpha";
        record.query = "Как устроен двигатель?";
        // The stored reply is in the service's JSON form. Its markdown content is what the page
        // renders, so the bold word later shows up as a strong element.
        record.response = R"({"choices": [{"index": 0, "message": {"role": "assistant", "content": )"
                          R"("Сохранённый **ответ**"}}], "finish_reason": "stop", "id": "gen-stored-1"})";
        record.response_id = "gen-stored-1";
        record.finish_reason = "stop";
        storedRow = insertRecord(ctx.db, record);
        EXPECT_GT(storedRow, 0);
        // A second row with the same question and another reply id; it is filed under the deleted
        // model's node.
        record.response_id = "gen-stored-2";
        oldRow = insertRecord(ctx.db, record);

        TreeChats chats;
        // Node 1 is the tree's root, so top-level folders take it as their parent.
        work = chats.AddFolder(1, QStringLiteral("Работа"), {}, {});
        chats.SetExpanded(work, 1);
        chat = chats.AddChat(work, QStringLiteral("Двигатели"), {}, {});
        chats.SetExpanded(chat, 1);
        alpha = chats.AddModelNode(chat, QStringLiteral("maker/alpha"), 1, {}, {});
        // A query node's number holds its database row, narrowed to 32 bits.
        query = chats.AddQueryNode(alpha, QStringLiteral("Вопрос"), static_cast<std::int32_t>(storedRow), {}, {});
        gone = chats.AddModelNode(chat, QStringLiteral("gone/model"), 0, {}, {});
        oldQuery = chats.AddQueryNode(gone, QStringLiteral("Старый вопрос"), static_cast<std::int32_t>(oldRow), {}, {});
        archive = chats.AddFolder(work, QStringLiteral("Архив"), {}, {});
        oldChat = chats.AddChat(archive, QStringLiteral("Старый"), {}, {});
        empty = chats.AddFolder(1, QStringLiteral("Пустая"), {}, {});
        EXPECT_TRUE(chats.Save(ctx.ChatsFile()));
        // Each row records its chat and node. This is what lets the window clear a row's chat link
        // when the chat or the query node goes.
        updateQueryRec4Idchat(ctx.db, storedRow, chat, query);
        updateQueryRec4Idchat(ctx.db, oldRow, chat, oldQuery);
        return a;
    }

    // The main frame is on screen first, as in the program.
    CChildFrameTreeQuery* OpenWithoutWaiting()
    {
        // The frame is sized and shown so the tree's items get on-screen rectangles, which menus
        // and drops below are placed by.
        QMainWindow* frame = app->MainWindow();
        frame->resize(1200, 800);
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame));
        app->OpenCatalogue();
        // The window is looked up among the main frame's children; the callers fail on null rather
        // than wait for it.
        return frame->findChild<CChildFrameTreeQuery*>();
    }

    // And the tree filled from the file.
    CChildFrameTreeQuery* Open()
    {
        CChildFrameTreeQuery* window = OpenWithoutWaiting();
        // ReadingFile stays true while chats.dat is read away from the window's thread; WaitFor
        // polls until it turns false.
        EXPECT_TRUE(window && WaitFor([window] { return !window->LeftView()->ReadingFile(); }));
        return window;
    }

    // The tree's changes have reached chats.dat.
    static void Written(CChildFrameTreeQuery* window)
    {
        // WritingFile is true while changes made in the window are still on their way to
        // chats.dat.
        EXPECT_TRUE(WaitFor([window] { return !window->LeftView()->WritingFile(); }));
    }

    TreeChats FileTree()
    {
        // This reads the file itself, apart from the window's model, so the two can be compared.
        TreeChats tree;
        EXPECT_TRUE(tree.Load(app->Context().ChatsFile()));
        return tree;
    }

    QByteArray FileBytes() { return ReadFile(app->Context().ChatsFile()); }

    std::int64_t LinkedChat(std::int64_t row)
    {
        // idchat is the chat a row is filed under; the tests expect it to become 0 once that chat
        // or query is gone.
        QueryRecord record;
        EXPECT_TRUE(getRecordById(app->Context().db, row, record));
        return record.idchat;
    }

public:
    EditorCommands* commands = nullptr;
    // Database rows and chats.dat node ids, zero until StartWithCatalogue sets them. They are
    // public so the tests' member-pointer case tables can name them.
    std::int64_t storedRow = 0, oldRow = 0;
    std::int32_t work = 0, chat = 0, alpha = 0, query = 0, gone = 0, oldQuery = 0, archive = 0, oldChat = 0, empty = 0;
};

TEST_F(CatalogueWindowTest, FillLabelsModelsKeepsCollapsedFoldersAndSelectsTheRememberedNode)
{
    CVantorelApp& a = StartWithCatalogue();
    // Stored before the window opens, so the first fill selects this node and shows its page.
    a.Context().Settings()->SetInt(pos::kCatalogueSelectedNode, chat);
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    EXPECT_EQ(tree->FindItem(alpha)->text(0), QStringLiteral("Maker: Alpha"));
    EXPECT_EQ(tree->FindItem(gone)->text(0), QStringLiteral("[deleted]"));
    EXPECT_TRUE(tree->FindItem(work)->isExpanded());
    EXPECT_FALSE(tree->FindItem(archive)->isExpanded());
    // A collapsed folder shows the closed-folder picture.
    EXPECT_EQ(ChatTreeBase::PictureOf(tree->FindItem(archive)), ChatTreeBase::PictureFolderClosed);
    EXPECT_EQ(tree->SelectedNodeId(), chat);
    EXPECT_TRUE(window->PageView()->ShownPage().contains(QStringLiteral("Двигатели")));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Каталог"));

    // Selecting a folder shows its name as text and remembers the node.
    tree->SelectNode(archive);
    // Selecting a folder rebuilds the page at once, with no worker in between.
    EXPECT_TRUE(window->PageView()->ShownPage().contains(QStringLiteral("Архив")));
    // The selection is stored as soon as it changes, not only when the window closes.
    EXPECT_EQ(a.Context().Settings()->Int(pos::kCatalogueSelectedNode), archive);
    // The catalogue is opened once.
    a.OpenCatalogue();
    // Opening the catalogue again brings the same window forward instead of making a second one.
    EXPECT_EQ(a.MainWindow()->findChildren<CChildFrameTreeQuery*>().size(), 1);
}

TEST_F(CatalogueWindowTest, AQueryNodeShowsItsStoredAnswerWithoutTheService)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    window->LeftView()->Tree()->SelectNode(query);
    // The answer is rendered off the window's thread, so the page is polled until it appears.
    EXPECT_TRUE(WaitFor([&] {
        return window->PageView()->ShownPage().contains(QStringLiteral("<strong>ответ</strong>"));
    })) << window->PageView()->ShownPage().toStdString();
    EXPECT_EQ(window->LeftView()->SelectedQueryId(), storedRow);
    // The stored reply is shown without sending any request.
    EXPECT_TRUE(fake.Requests().empty());
    window->LeftView()->Tree()->SelectNode(chat);
    // Any node other than a query reports -1.
    EXPECT_EQ(window->LeftView()->SelectedQueryId(), -1);

    // Rendered on a worker, the answer of a node left at once never covers the page of the next one.
    window->LeftView()->Tree()->SelectNode(query);
    // Selecting the query and then at once the chat starts a render whose result would arrive
    // after the chat's page is already shown.
    window->LeftView()->Tree()->SelectNode(chat);
    const QString chatPage = window->PageView()->ShownPage();
    // Once no worker runs, a short wait lets a queued result reach the window before the page is
    // compared.
    ASSERT_TRUE(WaitFor([&] { return app->Workers().Running() == 0; }));
    QTest::qWait(20);
    EXPECT_EQ(window->PageView()->ShownPage(), chatPage);
}

TEST_F(CatalogueWindowTest, AnOpeningWithNothingSelectedShowsAHintNotABlankPane)
{
    // No chats.dat at all, then a catalogue with nothing remembered as selected.
    Start(false);
    // No catalogue was written, so the window opens on a missing chats.dat and fills no items.
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->LeftView()->Tree()->topLevelItemCount(), 0);
    const QString hint = window->PageView()->ShownPage();
    EXPECT_TRUE(hint.contains(QStringLiteral("Каталог чатов пуст."))) << hint.toStdString();
    // It names what the single request's editor and the chat dialog show.
    EXPECT_TRUE(hint.contains(QStringLiteral("справа от надписи «[одиночный запрос]»"))) << hint.toStdString();
    EXPECT_TRUE(hint.contains(QStringLiteral("нажмите «Новый»")));
    EXPECT_TRUE(hint.contains(QStringLiteral("нажмите «Выбрать»")));
    EXPECT_FALSE(hint.contains(QStringLiteral("строки «Чат»")));
}

TEST_F(CatalogueWindowTest, ContextMenusFollowTheNodeKind)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    using Entries = std::vector<std::pair<int, QString>>;
    // Each entry is a command id with its label; null stands for the empty area below the items.
    // The same id can carry different labels: the query command reads differently on the empty
    // area than on nodes.
    EXPECT_EQ(tree->MenuEntries(nullptr), (Entries{{41012, "Новая папка"}, {41004, "Выполнить запрос"}}));
    EXPECT_EQ(tree->MenuEntries(tree->FindItem(work)),
              (Entries{{41012, "Новая папка"}, {41013, "Переименовать папку"}, {41014, "Удалить папку"}}));
    EXPECT_EQ(tree->MenuEntries(tree->FindItem(chat)),
              (Entries{{41004, "Новый запрос"}, {41020, "Переименовать чат"}, {41021, "Удалить чат"}}));
    // A model offers no rename, matching its item not being editable.
    EXPECT_EQ(tree->MenuEntries(tree->FindItem(alpha)),
              (Entries{{41004, "Новый запрос"}, {41023, "Исключить модель"}}));
    EXPECT_EQ(tree->MenuEntries(tree->FindItem(query)),
              (Entries{{41004, "Новый запрос"}, {41025, "Переименовать запрос"}, {41026, "Исключить запрос"}}));
}

// The keyboard opens the menu of the node it is on, under the node's label: by Shift+F10 and by the menu key; with
// no node selected the tree's own menu comes, and other keys open none.
TEST_F(CatalogueWindowTest, ShiftF10AndTheMenuKeyOpenTheSelectedNodesMenu)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    QStringList shown;
    QPoint shownAt;
    // This hook replaces showing the menu, so no menu loop runs. It records the labels and the
    // global point the menu would appear at.
    tree->showMenu = [&](QMenu& menu, const QPoint& globalPos) {
        for (QAction* action : menu.actions())
            shown << action->text();
        shownAt = globalPos;
    };
    struct Case {
        const char* what;
        // A member pointer is read through this when the case runs; null stands for an empty
        // selection.
        std::int32_t CatalogueWindowTest::*selected; // null: nothing selected
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QStringList menu; // empty: no menu
    };
    const Case cases[] = {
        {"Shift+F10 on a chat",
         &CatalogueWindowTest::chat,
         Qt::Key_F10,
         Qt::ShiftModifier,
         {"Новый запрос", "Переименовать чат", "Удалить чат"}},
        {"menu key on a folder",
         &CatalogueWindowTest::work,
         Qt::Key_Menu,
         Qt::NoModifier,
         {"Новая папка", "Переименовать папку", "Удалить папку"}},
        {"Shift+F10 with nothing selected",
         nullptr,
         Qt::Key_F10,
         Qt::ShiftModifier,
         {"Новая папка", "Выполнить запрос"}},
        {"F10 alone on a chat", &CatalogueWindowTest::chat, Qt::Key_F10, Qt::NoModifier, {}},
        {"Ctrl+Shift+F10 on a chat",
         &CatalogueWindowTest::chat,
         Qt::Key_F10,
         Qt::ShiftModifier | Qt::ControlModifier,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        if (c.selected) {
            tree->SelectItem(tree->FindItem(this->*c.selected));
        } else {
            // Both the selection and the current item are cleared, so the key has no node whose
            // menu it could open.
            tree->clearSelection();
            tree->setCurrentItem(nullptr);
        }
        // Only Shift alone with F10, or the menu key, is expected to open a menu: plain F10 and
        // Ctrl+Shift+F10 open none.
        QTest::keyClick(tree, c.key, c.modifiers);
        // A menu is shown at once or never: the key's handling is over when keyClick returns.
        EXPECT_EQ(shown, c.menu);
        if (c.selected && !c.menu.isEmpty()) {
            // The menu is expected at the label's lower edge, which QRect::contains leaves out, so
            // the rectangle is grown by two pixels downward.
            const QRect label = tree->visualItemRect(tree->FindItem(this->*c.selected));
            EXPECT_TRUE(label.adjusted(0, 0, 0, 2).contains(tree->viewport()->mapFromGlobal(shownAt)))
                << "the menu is not at the node";
        }
    }
}

TEST_F(CatalogueWindowTest, NewFolderBySelectionAndShiftMatchesTheFile)
{
    struct Case {
        const char* what;
        std::int32_t CatalogueWindowTest::*selected; // null: nothing selected
        bool shift;
        bool added;
        // The node the new folder is expected to follow; null means the selected node itself.
        std::int32_t CatalogueWindowTest::*after = nullptr; // null: the selected node
    };
    const Case cases[] = {
        {"nothing selected", nullptr, false, true},
        {"folder", &CatalogueWindowTest::archive, false, true},
        {"folder, shift", &CatalogueWindowTest::archive, true, true},
        {"chat", &CatalogueWindowTest::oldChat, false, true},
        {"chat, shift", &CatalogueWindowTest::oldChat, true, false},
        // No folder goes inside a chat: from the empty area's menu it goes after the chat.
        {"model", &CatalogueWindowTest::alpha, false, true, &CatalogueWindowTest::chat},
        {"model, shift", &CatalogueWindowTest::gone, true, true, &CatalogueWindowTest::chat},
        {"query", &CatalogueWindowTest::oldQuery, false, true, &CatalogueWindowTest::chat},
    };
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    // The cases run in turn on one window, so each later case also sees the folders made by the
    // earlier ones.
    for (const Case& c : cases) {
        if (c.selected) {
            tree->SelectNode(this->*c.selected);
        } else {
            tree->setCurrentItem(nullptr);
            tree->clearSelection();
        }
        const bool shift = c.shift;
        // The tree asks this hook for the modifiers instead of the keyboard, so Shift can be set
        // without any key event.
        tree->keyboardModifiers = [shift] { return shift ? Qt::ShiftModifier : Qt::NoModifier; };
        const QByteArray before = FileBytes();
        const int items = tree->topLevelItemCount();
        tree->RunCommand(ID_TREE_NEW_FOLDER);
        // A new folder opens an in-place editor, and the test later fails if none was made. Escape
        // closes it and keeps the default name.
        auto* editor = tree->viewport()->findChild<QLineEdit*>();
        if (editor && editor->isVisible()) {
            QTest::keyClick(editor, Qt::Key_Escape); // the new label stays "Новая папка"
        }
        Written(window);
        TreeChats file = FileTree();
        // Whether or not a folder was made, the window's model and the file must agree once the
        // write is done.
        EXPECT_EQ(file.Serialize(), window->LeftView()->Model().Serialize()) << c.what;
        if (!c.added) {
            // Shift on a chat makes nothing, and the file is not rewritten at all.
            EXPECT_EQ(FileBytes(), before) << c.what;
            continue;
        }
        QTreeWidgetItem* item = tree->SelectedItem();
        ASSERT_NE(item, nullptr) << c.what;
        const auto node = file.FindById(ChatTreeBase::NodeId(item));
        ASSERT_NE(node, nullptr) << c.what;
        EXPECT_EQ(node->kind, NodeKind::Folder) << c.what;
        EXPECT_EQ(item->text(0), QStringLiteral("Новая папка")) << c.what;
        EXPECT_TRUE(editor != nullptr) << c.what << ": no in-place edit";
        const auto parent = node->parent.lock();
        // With nothing selected, the folder is appended at the top level as the last top-level
        // item.
        if (!c.selected) {
            EXPECT_EQ(parent->id, 1) << c.what;
            EXPECT_EQ(tree->topLevelItemCount(), items + 1) << c.what;
            EXPECT_EQ(tree->topLevelItem(items), item) << c.what;
        } else if (c.shift && !c.after) {
            // Shift on a folder puts the new folder inside it: last among the stored children, yet
            // first among the shown items.
            EXPECT_EQ(parent->id, this->*c.selected) << c.what;
            EXPECT_EQ(parent->children.back()->id, node->id) << c.what; // stored last,
            EXPECT_EQ(tree->FindItem(parent->id)->child(0), item) << c.what; // shown first
        } else {
            // Otherwise the folder goes right after the sibling under the same parent. For
            // example, with alpha selected the sibling is the chat, so the folder lands inside
            // "Работа" just after "Двигатели".
            const QTreeWidgetItem* sibling = tree->FindItem(this->*(c.after ? c.after : c.selected));
            // A top-level sibling has no parent item; its node's parent is the root, id 1.
            EXPECT_EQ(parent->id, sibling->parent() ? ChatTreeBase::NodeId(sibling->parent()) : 1) << c.what;
            EXPECT_EQ(item->parent(), sibling->parent()) << c.what;
            EXPECT_EQ(tree->IndexInParent(item), tree->IndexInParent(const_cast<QTreeWidgetItem*>(sibling)) + 1)
                << c.what;
        }
    }
}

TEST_F(CatalogueWindowTest, DeletingAChatUnlinksItsAnswersAndNoChangesNothing)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    tree->SelectNode(chat);
    QString asked;
    // Answering no must leave the file, the row's link and the item exactly as they were.
    tree->ask = [&asked](QWidget*, const QString& text) {
        asked = text;
        return false;
    };
    const QByteArray before = FileBytes();
    tree->RunCommand(ID_TREE_DELETE_CHAT);
    EXPECT_EQ(asked, QStringLiteral("Удалить этот чат?"));
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(LinkedChat(storedRow), chat);
    EXPECT_NE(tree->FindItem(chat), nullptr);

    // This time the question is answered yes.
    tree->ask = [](QWidget*, const QString&) { return true; };
    tree->RunCommand(ID_TREE_DELETE_CHAT);
    Written(window);
    EXPECT_EQ(tree->FindItem(chat), nullptr);
    EXPECT_EQ(tree->FindItem(query), nullptr);
    EXPECT_FALSE(FileTree().FindById(chat));
    // Deleting the chat clears the chat link of every row filed under it, including the row under
    // the deleted model's node.
    EXPECT_EQ(LinkedChat(storedRow), 0);
    EXPECT_EQ(LinkedChat(oldRow), 0);
    // The deleted chat's selection moves to another item rather than leaving none.
    EXPECT_NE(tree->SelectedItem(), nullptr); // another item is selected
}

TEST_F(CatalogueWindowTest, DeleteQuestionsFollowKindAndChildren)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    // The question depends on the kind and on whether the node has children. work holds chats and
    // gets the long question, the empty folder the short one. oldChat has no children, so it is
    // asked more briefly than the chat with models was in the test above.
    const std::pair<std::int32_t, QString> cases[] = {
        {work, "Удалить эту папку со всем содержимым?"},
        {empty, "Удалить папку?"},
        {oldChat, "Удалить чат?"},
        {alpha, "Исключить эту модель из чата и запросы к ней?"},
        {query, "Исключить этот запрос из чата?"},
    };
    for (const auto& [id, question] : cases)
        EXPECT_EQ(tree->DeleteQuestion(tree->FindItem(id)), question) << id;
}

TEST_F(CatalogueWindowTest, RenameToEmptyIsAcceptedAndModelsAreNotEditable)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    // The chat is renamed through the in-place editor, which is cleared and committed with Return.
    tree->SelectNode(chat);
    tree->RunCommand(ID_TREE_RENAME_CHAT);
    auto* editor = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->clear();
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the editor commits after the key event
    Written(window);
    // An empty name is kept as it is, both in the item and in the file.
    EXPECT_EQ(tree->FindItem(chat)->text(0), QString());
    EXPECT_EQ(FileTree().FindById(chat)->name, QString());

    QTreeWidgetItem* model = tree->FindItem(alpha);
    EXPECT_FALSE(model->flags() & Qt::ItemIsEditable);
    tree->SelectNode(alpha);
    // Asking to rename a model opens no visible editor.
    tree->BeginRename(model);
    QTest::qWait(10);
    const auto editors = tree->viewport()->findChildren<QLineEdit*>();
    for (QLineEdit* open : editors)
        EXPECT_FALSE(open->isVisible());
    // Even a label edit that reaches the tree directly leaves the model node's stored code
    // unchanged.
    tree->OnEndLabelEdit(model, QStringLiteral("Maker: Alpha"));
    Written(window);
    EXPECT_EQ(FileTree().FindById(alpha)->name, QStringLiteral("maker/alpha"));
}

TEST_F(CatalogueWindowTest, AnEditorClosedWithoutAChangeLeavesTheFileAndThePageAlone)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    tree->SelectNode(query);
    const QByteArray before = FileBytes();
    // The modification time is kept so that a rewrite with identical bytes would still show.
    const QDateTime written = QFileInfo(app->Context().ChatsFile()).lastModified();
    // What print shows meanwhile: the layout stays until its dialog is done.
    const QString layout = QStringLiteral("<html><body>print layout</body></html>");
    // The page is replaced directly, as a print layout would be, while the query stays selected.
    window->PageView()->ShowPage(layout);
    // The answer rendered for the selection comes after the layout and leaves it alone.
    ASSERT_TRUE(WaitFor([&] { return app->Workers().Running() == 0; }));
    QTest::qWait(20); // a rewrite would show a later time
    EXPECT_EQ(window->PageView()->ShownPage(), layout);

    // The same name as before counts as no change: nothing is written and the page is not rebuilt.
    tree->OnEndLabelEdit(tree->FindItem(query), QStringLiteral("Вопрос"));
    EXPECT_EQ(window->PageView()->ShownPage(), layout);
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(QFileInfo(app->Context().ChatsFile()).lastModified(), written);

    // A real change is saved and shown.
    window->PageView()->ShowPage(QStringLiteral("<p>the answer</p>")); // the print is done
    // A different name is written, and the selected query's page is rendered again over the
    // earlier one.
    tree->OnEndLabelEdit(tree->FindItem(query), QStringLiteral("Вопрос о двигателе"));
    Written(window);
    EXPECT_EQ(FileTree().FindById(query)->name, QStringLiteral("Вопрос о двигателе"));
    EXPECT_TRUE(
        WaitFor([&] { return window->PageView()->ShownPage().contains(QStringLiteral("<strong>ответ</strong>")); }));
}

// A row names an id beyond chats.dat's counter: the window's opening moves its counter past it, so that a folder
// made at once takes an id above it, in the window as in the file; so too on a history that lacks the index of
// those ids (one the program could not make it in: every row is read), which the window does not make either.
TEST_F(CatalogueWindowTest, OpeningMovesTheCounterPastTheIdsRowsNameAndANewFolderGoesAboveThem)
{
    StartWithCatalogue();
    AppContext& ctx = app->Context();
    // Counts the indexes on the queries table whose definition mentions idnode; returns -1 if the
    // statement fails.
    const auto indexes = [&ctx] {
        SqliteStatement st(ctx.db.handle(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                                            "'queries' AND sql LIKE '%idnode%';");
        return st.ok() && st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
    };
    // The index is made after the program starts, not necessarily before Start returns, so it is
    // polled for.
    ASSERT_TRUE(WaitFor([&] { return indexes() == 1; })) << "the start makes it";
    ASSERT_EQ(ExecSql(ctx.db.handle(), "DROP INDEX IF EXISTS queries_node_ids;"), SQLITE_OK);
    ASSERT_EQ(indexes(), 0);
    // Filed under a chat the file lost (a save that failed).
    const std::int32_t named = static_cast<std::int32_t>(FileTree().nextId) + 40;
    const std::int64_t lost = insertRecord(ctx.db, QueryRecord{});
    // Files a blank row under ids the file never handed out.
    ASSERT_TRUE(updateQueryRec4Idchat(ctx.db, lost, named - 1, named));

    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(indexes(), 0) << "made on the window's opening";
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    tree->SelectNode(archive);
    // With no modifier, the new folder goes after the archive rather than into it.
    tree->keyboardModifiers = [] { return Qt::NoModifier; };
    tree->RunCommand(ID_TREE_NEW_FOLDER);
    if (auto* editor = tree->viewport()->findChild<QLineEdit*>(); editor && editor->isVisible())
        QTest::keyClick(editor, Qt::Key_Escape);
    const std::int32_t made = ChatTreeBase::NodeId(tree->SelectedItem());
    EXPECT_GT(made, named);
    Written(window);
    // The id the tree showed before the write is the one it keeps after it, so the window and the
    // file numbered the folder alike.
    EXPECT_EQ(ChatTreeBase::NodeId(tree->SelectedItem()), made) << "the window was out of step with the file";
    EXPECT_EQ(FileTree().Serialize(), window->LeftView()->Model().Serialize());
}

TEST_F(CatalogueWindowTest, AnAnswerFiledWhileTheWindowIsOpenSurvivesARename)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    std::int32_t filed = 0;
    // Another writer adds a query node to chats.dat while the window is open; the window's own
    // copy does not have it.
    ASSERT_EQ(ChangeTreeFile<TreeChats>(app->Context().ChatsFile(),
                                        [&](TreeChats& tree) {
                                            filed = tree.AddQueryNode(alpha, QStringLiteral("Новый"), 99, {}, {});
                                            return filed != 0;
                                        }),
              TreeChange::Saved);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    tree->SelectNode(archive);
    // The rename has to be merged into the file as it now stands, not written from the window's
    // older copy; otherwise the filed node would be lost.
    tree->OnEndLabelEdit(tree->FindItem(archive), QStringLiteral("Старьё"));
    Written(window);
    TreeChats file = FileTree();
    EXPECT_TRUE(file.FindById(filed));
    EXPECT_EQ(file.FindById(archive)->name, QStringLiteral("Старьё"));
    EXPECT_EQ(tree->FindItem(archive)->text(0), QStringLiteral("Старьё"));
}

TEST_F(CatalogueWindowTest, PaneWidthIsRestoredAndStoredOnResize)
{
    CVantorelApp& a = StartWithCatalogue();
    SettingsTree* settings = a.Context().Settings();
    // The width stored before any resize is 300.
    EXPECT_EQ(settings->Int(pos::kCatalogueTreeWidth), 300);
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    QTest::qWait(20);
    EXPECT_EQ(window->Splitter()->sizes().value(0), 300);
    // Moving the splitter stores the tree pane's new width at once.
    window->Splitter()->setSizes({420, window->Splitter()->width() - 420});
    EXPECT_EQ(settings->Int(pos::kCatalogueTreeWidth), 420);
    // A resize to zero width, as when the pane is hidden, leaves the stored width as it was.
    QResizeEvent none(QSize(0, 500), window->LeftView()->size());
    QApplication::sendEvent(window->LeftView(), &none);
    EXPECT_EQ(settings->Int(pos::kCatalogueTreeWidth), 420);
}

// Drag events as the platform delivers them to the tree's viewport.
bool SendDrop(LeftTreeCtrl* tree, QMimeData* data, QTreeWidgetItem* over, Qt::KeyboardModifiers keys)
{
    // The centre of the item's rectangle drops onto the item rather than between two items. A
    // hidden item has an empty rectangle, so callers first expand or scroll to the target.
    const QPointF pos = tree->visualItemRect(over).center();
    QDragEnterEvent enter(pos.toPoint(), Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, keys);
    QApplication::sendEvent(tree->viewport(), &enter);
    QDragMoveEvent move(pos.toPoint(), Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, keys);
    QApplication::sendEvent(tree->viewport(), &move);
    // A refused move means the drop is never sent, as when a drag passes over a target that does
    // not accept its data.
    if (!move.isAccepted())
        return false;
    QDropEvent drop(pos, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, keys);
    QApplication::sendEvent(tree->viewport(), &drop);
    return drop.isAccepted();
}

// Holds chats.dat's lock on a thread of its own, as a query job filing an answer or another copy of the program
// does, until released or ten seconds have passed.
class ChatsFileHolder {
public:
    // The lock is taken on the holder's own thread, and the constructor waits until it is held. So
    // the test only goes on once chats.dat is locked.
    explicit ChatsFileHolder(const QString& path)
        : thread_([this, path] {
            const TreeFileLock lock(path);
            std::unique_lock<std::mutex> guard(mutex_);
            held_ = true;
            changed_.notify_all();
            // The thread sleeps until Release or ten seconds pass, so a failed test cannot leave
            // the lock held indefinitely.
            changed_.wait_for(guard, std::chrono::seconds(10), [this] { return released_; });
            held_ = false;
        })
    {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [this] { return held_; });
    }
    ~ChatsFileHolder() { Release(); }

    // Still held: whatever waited for the lock has not had it.
    bool Holding()
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        return held_;
    }
    // Sets the flag, wakes the thread and joins it. A second call, as from the destructor after an
    // explicit Release, finds the thread already joined.
    void Release()
    {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        // After the join, the lock's destructor has run and the file is free.
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    // Declared last, so the mutex, the condition and the flags are constructed before the thread
    // starts using them.
    std::thread thread_;
};

// What the tree shows against the file's tree: every node an item under its parent's item, folders, chats and
// queries labelled by their names, and no other item. Empty when they agree.
std::string TreeAgainstFile(LeftTreeCtrl* tree, const TreeChats& file)
{
    std::string out;
    int nodes = 0;
    // Walks the file's tree depth-first with an explicit stack, counting every node below the
    // root.
    std::vector<TreeChats::NodePtr> stack(file.root->children.begin(), file.root->children.end());
    while (!stack.empty()) {
        const TreeChats::NodePtr node = stack.back();
        stack.pop_back();
        ++nodes;
        stack.insert(stack.end(), node->children.begin(), node->children.end());
        QTreeWidgetItem* item = tree->FindItem(node->id);
        const TreeChats::NodePtr parent = node->parent.lock();
        // Top-level items have no parent item, and the parent check counts that as id 0. Model
        // items show the maker and name rather than the stored code, so their labels are not
        // compared.
        if (!item) {
            out += " no item for " + node->name.toStdString();
        } else if (ChatTreeBase::NodeId(item->parent()) != (parent == file.root ? 0 : parent->id)) {
            out += " " + node->name.toStdString() + " under another item";
        } else if (node->kind != NodeKind::Model && item->text(0) != node->name) {
            out += " item " + item->text(0).toStdString() + " for " + node->name.toStdString();
        }
    }
    int items = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        ++items;
    // Every node was found; equal counts then mean no extra item is shown.
    if (items != nodes)
        out += " " + std::to_string(items) + " items for " + std::to_string(nodes) + " nodes";
    return out;
}

// chats.dat cannot be written (a full disk; a file the user may not write): each change made in the window is
// told once, and afterwards the tree and the page show what the file holds.
TEST_F(CatalogueWindowTest, AChangeTheFileDoesNotTakeIsToldOnceAndTheWindowShowsTheFile)
{
    struct Case {
        const char* what;
        // Each act makes one change in the window while chats.dat cannot be written.
        std::function<void(CatalogueWindowTest&, LeftTreeCtrl*)> act;
    };
    const Case cases[] = {
        {"rename",
         [](CatalogueWindowTest& t, LeftTreeCtrl* tree) {
             tree->SelectNode(t.chat);
             tree->RunCommand(ID_TREE_RENAME_CHAT);
             auto* editor = tree->viewport()->findChild<QLineEdit*>();
             ASSERT_NE(editor, nullptr);
             editor->setText(QStringLiteral("Моторы"));
             QTest::keyClick(editor, Qt::Key_Return);
             QCoreApplication::processEvents(); // the editor commits after the key event
         }},
        {"new folder",
         [](CatalogueWindowTest& t, LeftTreeCtrl* tree) {
             tree->SelectNode(t.oldChat);
             tree->RunCommand(ID_TREE_NEW_FOLDER);
         }},
        {"delete",
         [](CatalogueWindowTest& t, LeftTreeCtrl* tree) {
             tree->SelectNode(t.oldChat);
             tree->ask = [](QWidget*, const QString&) { return true; };
             tree->RunCommand(ID_TREE_DELETE_CHAT);
         }},
        {"drag",
         [](CatalogueWindowTest& t, LeftTreeCtrl* tree) {
             // The data a drag of that node would carry; the test owns it and frees it after the
             // drop.
             std::unique_ptr<QMimeData> data(tree->MakeDragData(t.oldChat));
             ASSERT_TRUE(SendDrop(tree, data.get(), tree->FindItem(t.empty), Qt::NoModifier));
         }},
    };
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    tree->FindItem(archive)->setExpanded(true); // the chats the cases touch are on screen
    // The expansion above is written first, so the bytes each case starts from already hold it.
    Written(window);
    const QString path = app->Context().ChatsFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = FileBytes();
        notes.clear();
        {
            // The limit lasts only for this block, and the write must finish inside it for the
            // change to fail.
            const FileSizeLimit full(16); // no tree file fits
            ASSERT_TRUE(full.ok());
            c.act(*this, tree);
            Written(window);
        }
        // Only messages naming chats.dat count, and each change must bring exactly one.
        const QStringList told = notes.messages().filter(path);
        ASSERT_EQ(told.size(), 1) << notes.messages().join(u'\n').toStdString();
        EXPECT_TRUE(told[0].startsWith(QStringLiteral("Не удалось записать файл"))) << told[0].toStdString();
        EXPECT_TRUE(told[0].contains(QStringLiteral("Изменение не сохранено")));
        // The file keeps its bytes, and the window's model is set back to what the file holds.
        EXPECT_EQ(FileBytes(), before);
        TreeChats file = FileTree();
        EXPECT_EQ(window->LeftView()->Model().Serialize(), file.Serialize());
        EXPECT_EQ(TreeAgainstFile(tree, file), "");
        // The page is the selected node's as the file has it, or the hint when nothing is selected.
        QCoreApplication::processEvents();
        const QString page = window->PageView()->ShownPage();
        QTreeWidgetItem* selected = tree->SelectedItem();
        if (selected)
            EXPECT_TRUE(page.contains(selected->text(0))) << page.toStdString();
        else
            EXPECT_TRUE(page.contains(QStringLiteral("Выберите слева"))) << page.toStdString();
        // Neither the failed rename nor a failed new folder shows on the page.
        EXPECT_FALSE(page.contains(QStringLiteral("Моторы")));
        EXPECT_FALSE(page.contains(QStringLiteral("Новая папка")));
    }
    // Once the file can be written again, the next change is kept and nothing more is said.
    notes.clear();
    // The limit is gone, so this rename can be written.
    tree->SelectNode(oldChat);
    tree->OnEndLabelEdit(tree->FindItem(oldChat), QStringLiteral("Новое имя"));
    Written(window);
    EXPECT_EQ(FileTree().FindById(oldChat)->name, QStringLiteral("Новое имя"));
    EXPECT_TRUE(notes.messages().filter(path).isEmpty());
}

// A catalogue of thousands of chats takes long to read and write: the window never reads or writes chats.dat on
// its own thread. Opened while another holder keeps the file locked, it comes up and fills once the file is free;
// its edits return at once and reach the file, in order, once it is free again.
TEST_F(CatalogueWindowTest, TheWindowOpensAndEditsWhileChatsDatIsLockedElsewhere)
{
    StartWithCatalogue();
    const QString path = app->Context().ChatsFile();
    // The lock is held before the window opens.
    auto holder = std::make_unique<ChatsFileHolder>(path);
    CChildFrameTreeQuery* window = OpenWithoutWaiting();
    ASSERT_NE(window, nullptr);
    // The window finished opening while the lock was still held, so the opening did not wait for
    // the file.
    EXPECT_TRUE(holder->Holding()) << "the window waited for the file to open";
    EXPECT_TRUE(window->LeftView()->ReadingFile());
    holder->Release();
    ASSERT_TRUE(WaitFor([window] { return !window->LeftView()->ReadingFile(); }));
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    ASSERT_NE(tree->FindItem(chat), nullptr);

    const QByteArray before = FileBytes();
    // A new holder blocks the edits that follow.
    holder = std::make_unique<ChatsFileHolder>(path);
    tree->FindItem(archive)->setExpanded(true);
    tree->OnEndLabelEdit(tree->FindItem(chat), QStringLiteral("Моторы"));
    std::unique_ptr<QMimeData> data(tree->MakeDragData(oldChat));
    ASSERT_TRUE(SendDrop(tree, data.get(), tree->FindItem(empty), Qt::NoModifier));
    tree->ask = [](QWidget*, const QString&) { return true; };
    tree->SelectNode(query);
    tree->RunCommand(ID_TREE_EXCLUDE_QUERY);
    // All three edits returned while the lock was still held.
    EXPECT_TRUE(holder->Holding()) << "an edit waited for the file";
    // The tree shows every change at once; the file has none of them yet.
    EXPECT_TRUE(window->LeftView()->WritingFile());
    EXPECT_EQ(tree->FindItem(chat)->text(0), QStringLiteral("Моторы"));
    EXPECT_EQ(tree->FindItem(oldChat)->parent(), tree->FindItem(empty));
    EXPECT_EQ(tree->FindItem(query), nullptr);
    EXPECT_EQ(FileBytes(), before);

    holder->Release();
    Written(window);
    TreeChats file = FileTree();
    // The expansion made while the file was locked reaches the file as well, together with the
    // edits after it.
    EXPECT_EQ(file.FindById(archive)->expanded, 1);
    EXPECT_EQ(file.FindById(chat)->name, QStringLiteral("Моторы"));
    EXPECT_EQ(file.FindById(oldChat)->parent.lock()->id, empty);
    EXPECT_EQ(file.FindById(query), nullptr);
    // Excluding the query unlinks its row, while the other row, under the deleted model, keeps its
    // chat.
    EXPECT_EQ(LinkedChat(storedRow), 0);
    EXPECT_EQ(LinkedChat(oldRow), chat);
    EXPECT_EQ(file.Serialize(), window->LeftView()->Model().Serialize());
}

TEST_F(CatalogueWindowTest, AFolderDroppedWithShiftBecomesTheFirstChild)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    tree->FindItem(archive)->setExpanded(true);
    std::unique_ptr<QMimeData> data(tree->MakeDragData(archive));
    // Shift puts the dropped folder first inside the target.
    ASSERT_TRUE(SendDrop(tree, data.get(), tree->FindItem(empty), Qt::ShiftModifier));
    Written(window);

    TreeChats file = FileTree();
    EXPECT_EQ(file.FindById(empty)->children.front()->id, archive);
    EXPECT_EQ(file.Serialize(), window->LeftView()->Model().Serialize());
    QTreeWidgetItem* moved = tree->FindItem(archive);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->parent(), tree->FindItem(empty));
    EXPECT_EQ(tree->IndexInParent(moved), 0);
    // The moved folder keeps its expansion and its chat, even though its items are made anew.
    EXPECT_TRUE(moved->isExpanded());
    ASSERT_EQ(moved->childCount(), 1);
    EXPECT_EQ(ChatTreeBase::NodeId(moved->child(0)), oldChat);
    EXPECT_EQ(tree->SelectedNodeId(), archive);
    // No drop highlight is left behind after the drop.
    EXPECT_EQ(tree->DropHighlight(), nullptr);

    // Without Shift a folder goes after the target folder.
    std::unique_ptr<QMimeData> again(tree->MakeDragData(archive));
    // Without Shift, dropped onto work, archive becomes the second of the three top-level nodes,
    // between "Работа" and "Пустая".
    ASSERT_TRUE(SendDrop(tree, again.get(), tree->FindItem(work), Qt::NoModifier));
    Written(window);
    const auto root = FileTree().root;
    ASSERT_EQ(root->children.size(), 3u);
    EXPECT_EQ(root->children[1]->id, archive);
    EXPECT_EQ(tree->IndexInParent(tree->FindItem(archive)), 1);
    EXPECT_EQ(tree->FindItem(archive)->parent(), nullptr);
}

// Models are never renamed in place and only folders and chats are dragged, whichever way an item came to be.
TEST_F(CatalogueWindowTest, ItemFlagsFollowTheKindAfterAFillADropAndANewFolder)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    struct Expect {
        std::int32_t CatalogueWindowTest::*node;
        bool editable;
        bool dragged;
    };
    // Folders and chats can be dragged and can take drops. A query can be renamed but not dragged,
    // and a model can be neither.
    const Expect expects[] = {
        {&CatalogueWindowTest::work, true, true},    {&CatalogueWindowTest::chat, true, true},
        {&CatalogueWindowTest::alpha, false, false}, {&CatalogueWindowTest::query, true, false},
        {&CatalogueWindowTest::archive, true, true}, {&CatalogueWindowTest::oldChat, true, true},
    };
    const auto check = [&](const char* when) {
        for (const Expect& e : expects) {
            QTreeWidgetItem* item = tree->FindItem(this->*e.node);
            ASSERT_NE(item, nullptr) << when << " " << this->*e.node;
            EXPECT_EQ(bool(item->flags() & Qt::ItemIsEditable), e.editable) << when << " " << this->*e.node;
            EXPECT_EQ(bool(item->flags() & Qt::ItemIsDragEnabled), e.dragged) << when << " " << this->*e.node;
            EXPECT_EQ(bool(item->flags() & Qt::ItemIsDropEnabled), e.dragged) << when << " " << this->*e.node;
        }
    };
    check("filled");
    std::unique_ptr<QMimeData> data(tree->MakeDragData(archive));
    ASSERT_TRUE(SendDrop(tree, data.get(), tree->FindItem(empty), Qt::ShiftModifier));
    check("dropped"); // the archive folder and its chat are items made anew

    tree->SelectNode(empty);
    tree->keyboardModifiers = [] { return Qt::NoModifier; };
    tree->RunCommand(ID_TREE_NEW_FOLDER);
    // Escape is pressed only if an editor was opened.
    if (auto* editor = tree->viewport()->findChild<QLineEdit*>())
        QTest::keyClick(editor, Qt::Key_Escape);
    QTreeWidgetItem* added = tree->SelectedItem();
    ASSERT_NE(added, nullptr);
    EXPECT_NE(ChatTreeBase::NodeId(added), empty);
    EXPECT_TRUE(added->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(added->flags() & Qt::ItemIsDragEnabled);
}

TEST_F(CatalogueWindowTest, DragsWithoutThisTreesTokenMoveNothing)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    const QByteArray before = FileBytes();

    QMimeData files;
    // A drag of files carries no token of this tree.
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    EXPECT_FALSE(SendDrop(tree, &files, tree->FindItem(empty), Qt::ShiftModifier));

    // A second tree with no file makes drag data of its own. This tree refuses it even though it
    // names an id this tree holds.
    LeftTreeCtrl other(QString(), nullptr, nullptr);
    std::unique_ptr<QMimeData> foreign(other.MakeDragData(archive));
    EXPECT_FALSE(SendDrop(tree, foreign.get(), tree->FindItem(empty), Qt::ShiftModifier));

    // This tree's own drag, but onto a model or into the dragged folder's own subtree.
    std::unique_ptr<QMimeData> own(tree->MakeDragData(oldChat));
    // A chat cannot be dropped onto a model.
    EXPECT_FALSE(SendDrop(tree, own.get(), tree->FindItem(alpha), Qt::NoModifier));
    std::unique_ptr<QMimeData> folder(tree->MakeDragData(work));
    // work contains archive, so dropping work onto archive is refused.
    EXPECT_FALSE(SendDrop(tree, folder.get(), tree->FindItem(archive), Qt::ShiftModifier));

    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(tree->FindItem(archive)->parent(), tree->FindItem(work));
}

TEST_F(CatalogueWindowTest, ReloadKeepsSelectionAndExpansionAndShowsNewAnswers)
{
    CVantorelApp& a = StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    tree->SelectNode(oldChat);
    // A change made only in the window: the chat is collapsed.
    tree->FindItem(chat)->setExpanded(false);
    const QString page = window->PageView()->ShownPage();
    std::int32_t filed = 0;
    // A query node is filed from outside the window.
    ChangeTreeFile<TreeChats>(a.Context().ChatsFile(), [&](TreeChats& t) {
        filed = t.AddQueryNode(alpha, QStringLiteral("Новый"), 99, {}, {});
        return filed != 0;
    });
    window->PageView()->ShowPage(QStringLiteral("marker")); // a rebuilt page would replace it
    // The catalogue is read again without closing the window.
    a.ReloadCatalogueTrees();
    ASSERT_TRUE(WaitFor([&] { return !window->LeftView()->ReadingFile(); }));
    EXPECT_NE(tree->FindItem(filed), nullptr);
    // The reloaded model keeps its index by id, and the filed node is in it.
    EXPECT_TRUE(window->LeftView()->Model().IdsIndexed());
    EXPECT_NE(window->LeftView()->Model().FindById(filed), nullptr);
    EXPECT_EQ(tree->SelectedNodeId(), oldChat);
    EXPECT_FALSE(tree->FindItem(chat)->isExpanded());
    EXPECT_TRUE(tree->FindItem(archive)->isExpanded()); // opened to show the selection
    // The selection is the same node, so the page is not rebuilt and the marker stays.
    EXPECT_EQ(window->PageView()->ShownPage(), QStringLiteral("marker"));
    EXPECT_NE(page, QStringLiteral("marker"));
}

TEST_F(CatalogueWindowTest, ANewQueryFromASelectedChatIsFiledThereAndAppearsInTheTree)
{
    // The service answers this request with a completion; the requests it receives are recorded
    // for the checks below.
    fake.SetReply("POST", "/api/v1/router", RouterCompletion("gen-catalogue", "Новый **ответ**"));
    CVantorelApp& a = StartWithCatalogue();
    a.Context().Settings()->SetInt(pos::kChatMode, 0); // the catalogue's selection turns chat mode on
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    // Only the chat's current model is asked: the other one was excluded.
    ChangeTreeFile<TreeChats>(a.Context().ChatsFile(), [&](TreeChats& t) {
        t.FindById(gone)->number = 1;
        return true;
    });
    // Reloaded so the window sees the changed model node before the query is run.
    a.ReloadCatalogueTrees();
    ASSERT_TRUE(WaitFor([&] { return !window->LeftView()->ReadingFile(); }));
    tree->SelectNode(query); // a query node: its chat is the new query's chat
    std::int32_t editorChat = -1;
    // Instead of running the dialog, this records its chat id, enters the question and accepts it.
    commands->runEditor = [&editorChat](DlgQuery& dialog) {
        editorChat = dialog.ChatId();
        dialog.Editor()->setPlainText(QStringLiteral("Ещё один вопрос о двигателе"));
        dialog.accept();
        return dialog.result();
    };
    // The command below is meant for this window, so it has to be the active catalogue window.
    ASSERT_EQ(ActiveCatalogueWindow(a.Host()), window);
    tree->RunCommand(ID_TREE_RUN_QUERY);
    EXPECT_EQ(editorChat, chat);
    // A document with a positive id means its row has been filed, after the single request was
    // sent.
    ASSERT_TRUE(WaitFor(
        [&] { return fake.Requests().size() == 1 && !a.Documents().empty() && a.Documents().back()->Id() > 0; }));
    const std::int64_t row = a.Documents().back()->Id();
    EXPECT_EQ(LinkedChat(row), chat);
    std::int32_t node = 0;
    TreeChats file = FileTree();
    // The new node is looked for under each model of the chat, by its row number.
    for (const auto& model : file.FindById(chat)->children)
        for (const auto& child : model->children)
            if (child->number == row)
                node = child->id;
    ASSERT_NE(node, 0);
    // The tree shows the new node once it learns of the file's change.
    ASSERT_TRUE(WaitFor([&] { return tree->FindItem(node) != nullptr; }));
}

// A catalogue of many chats: every look-up of a fill or a reload must be a probe, never a walk of the tree.
TEST_F(CatalogueWindowTest, FillAndReloadReadEachItemABoundedNumberOfTimes)
{
    CVantorelApp& a = StartWithCatalogue();
    // After the loop, the tree holds 9 + 20 × (1 + 10 × (2 + 10)) = 2429 items below the root.
    int items = 9; // the fixture's nodes below the root
    ChangeTreeFile<TreeChats>(a.Context().ChatsFile(), [&](TreeChats& t) {
        for (int f = 0; f < 20; ++f) {
            const std::int32_t folder = t.AddFolder(1, QStringLiteral("Папка %1").arg(f), {}, {});
            t.SetExpanded(folder, 1);
            ++items;
            for (int c = 0; c < 10; ++c) {
                const std::int32_t chatId = t.AddChat(folder, QStringLiteral("Чат %1").arg(c), {}, {});
                t.SetExpanded(chatId, 1);
                const std::int32_t model = t.AddModelNode(chatId, QStringLiteral("maker/alpha"), 1, {}, {});
                items += 2;
                for (int q = 0; q < 10; ++q, ++items)
                    t.AddQueryNode(model, QStringLiteral("Вопрос %1").arg(q), 0, {}, {});
            }
        }
        return true;
    });
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    const auto visits = [tree] { return static_cast<long long>(tree->ItemVisits()); };
    // One fill when the window opens (a walk per look-up would read the tree hundreds of times over).
    EXPECT_GE(visits(), items);
    // One fill reads each item at least once and at most twice.
    EXPECT_LE(visits(), 2LL * items);

    // A changed file, reported three times while the first read is under way: one refill.
    std::int32_t filed = 0;
    ChangeTreeFile<TreeChats>(a.Context().ChatsFile(), [&](TreeChats& t) {
        filed = t.AddQueryNode(alpha, QStringLiteral("Новый"), 0, {}, {});
        return filed != 0;
    });
    ++items;
    const long long before = visits();
    // Three reloads during the first read lead to only one more fill, bounded like the first.
    for (int i = 0; i < 3; ++i)
        a.ReloadCatalogueTrees();
    ASSERT_TRUE(WaitFor([&] { return !window->LeftView()->ReadingFile(); }));
    EXPECT_NE(tree->FindItem(filed), nullptr);
    EXPECT_GE(visits() - before, items);
    EXPECT_LE(visits() - before, 2LL * items);

    // Items added and removed outside a fill: the next look-up reads the tree once, the ones after it once each.
    delete tree->FindItem(filed);
    // The three look-ups after a deletion outside a fill may read the tree once, plus one read
    // each, hence the bound of items plus three.
    const long long afterDelete = visits();
    EXPECT_EQ(tree->FindItem(filed), nullptr);
    EXPECT_NE(tree->FindItem(query), nullptr);
    EXPECT_EQ(tree->FindItem(oldChat)->text(0), QStringLiteral("Старый"));
    EXPECT_LE(visits() - afterDelete, items + 3LL);
}

// A drop and a delete in a catalogue of many chats keep the item index as they go: the look-ups after them read
// the moved or removed items alone, never the whole tree, and find the moved items where they now stand.
TEST_F(CatalogueWindowTest, DropAndDeleteKeepTheItemIndexWithoutReadingTheWholeTree)
{
    CVantorelApp& a = StartWithCatalogue();
    int items = 9; // the fixture's nodes below the root
    std::vector<std::int32_t> folders;
    std::vector<std::vector<std::int32_t>> chats; // of each folder
    std::map<std::int32_t, std::vector<std::int32_t>> queries; // of each chat
    ChangeTreeFile<TreeChats>(a.Context().ChatsFile(), [&](TreeChats& t) {
        for (int f = 0; f < 20; ++f) {
            folders.push_back(t.AddFolder(1, QStringLiteral("Папка %1").arg(f), {}, {}));
            t.SetExpanded(folders.back(), 1);
            chats.emplace_back();
            ++items;
            for (int c = 0; c < 10; ++c) {
                const std::int32_t chatId = t.AddChat(folders.back(), QStringLiteral("Чат %1").arg(c), {}, {});
                chats.back().push_back(chatId);
                const std::int32_t model = t.AddModelNode(chatId, QStringLiteral("maker/alpha"), 1, {}, {});
                items += 2;
                for (int q = 0; q < 10; ++q, ++items)
                    queries[chatId].push_back(t.AddQueryNode(model, QStringLiteral("Вопрос %1").arg(q), 0, {}, {}));
            }
        }
        return true;
    });
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    const auto visits = [tree] { return static_cast<long long>(tree->ItemVisits()); };
    constexpr long long kFewReads = 100; // the moved or removed chat's dozen items, a few times over
    // The window's model answers look-ups by id from its index, not by walking every node.
    TreeChats& model = window->LeftView()->Model();
    EXPECT_TRUE(model.IdsIndexed());

    // A chat dropped onto another folder: it and its queries are found under that folder's item.
    const std::int32_t moved = chats[3][5];
    QTreeWidgetItem* target = tree->FindItem(folders[7]);
    ASSERT_NE(target, nullptr);
    // Scrolled into view so the target has an on-screen rectangle for the drop.
    tree->scrollToItem(target);
    long long before = visits();
    std::unique_ptr<QMimeData> data(tree->MakeDragData(moved));
    ASSERT_TRUE(SendDrop(tree, data.get(), target, Qt::NoModifier));
    QTreeWidgetItem* movedItem = tree->FindItem(moved);
    ASSERT_NE(movedItem, nullptr);
    EXPECT_EQ(movedItem->parent(), tree->FindItem(folders[7]));
    // Without Shift, a chat dropped onto a folder becomes its first child, whereas a folder
    // dropped that way goes after the target.
    EXPECT_EQ(tree->FindItem(folders[7])->child(0), movedItem);
    for (const std::int32_t query : queries[moved]) {
        QTreeWidgetItem* item = tree->FindItem(query);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->parent()->parent(), movedItem);
    }
    // The moved chat's neighbour stays under its old folder.
    EXPECT_EQ(tree->FindItem(chats[3][4])->parent(), tree->FindItem(folders[3]));
    EXPECT_LE(visits() - before, kFewReads);

    // A chat deleted: neither it nor its queries are found, its neighbours are.
    const std::int32_t doomed = chats[9][2];
    tree->ask = [](QWidget*, const QString&) { return true; };
    tree->SelectNode(doomed);
    before = visits();
    tree->RunCommand(ID_TREE_DELETE_CHAT);
    EXPECT_EQ(tree->FindItem(doomed), nullptr);
    for (const std::int32_t query : queries[doomed])
        EXPECT_EQ(tree->FindItem(query), nullptr);
    EXPECT_EQ(tree->FindItem(chats[9][3])->parent(), tree->FindItem(folders[9]));
    EXPECT_NE(tree->FindItem(queries[chats[9][1]].back()), nullptr);
    EXPECT_LE(visits() - before, kFewReads);
    // The window's write is awaited before the file is read.
    ASSERT_TRUE(WaitFor([&] { return !window->LeftView()->WritingFile(); }));
    const TreeChats file = FileTree();
    EXPECT_EQ(file.FindById(doomed), nullptr);
    EXPECT_EQ(file.FindById(moved)->parent.lock()->id, folders[7]);
    EXPECT_TRUE(model.IdsIndexed());
    EXPECT_EQ(model.FindById(doomed), nullptr);
    EXPECT_EQ(model.FindById(queries[doomed].front()), nullptr);
    ASSERT_NE(model.FindById(moved), nullptr);
    EXPECT_EQ(model.FindById(moved)->parent.lock()->id, folders[7]);
}

TEST_F(CatalogueWindowTest, OpeningDocumentsLeavesTheTreeAloneUntilTheFileChanges)
{
    CVantorelApp& a = StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    CLeftView* left = window->LeftView();
    LeftTreeCtrl* tree = left->Tree();
    // Custom data on the chat's item: a refill makes new items, so losing this data shows that a
    // refill happened.
    tree->FindItem(chat)->setData(0, Qt::UserRole + 40, QStringLiteral("не заполнялось")); // a refill drops it
    const auto untouched = [&] {
        QTreeWidgetItem* item = tree->FindItem(chat);
        return item && item->data(0, Qt::UserRole + 40).toString() == QStringLiteral("не заполнялось");
    };
    // Settled means no file read and no worker running.
    const auto settled = [&] { return !left->ReadingFile() && a.Workers().Running() == 0; };

    // A new document, an opened query and reopening the catalogue all leave the tree alone while
    // chats.dat is unchanged.
    a.OnFileNew();
    ASSERT_TRUE(WaitFor(settled));
    a.OpenDocument(kDocQuery, storedRow, nullptr);
    ASSERT_TRUE(WaitFor(settled));
    a.OpenCatalogue(); // the open window comes back to the front
    ASSERT_TRUE(WaitFor(settled));
    EXPECT_TRUE(untouched());

    std::int32_t filed = 0;
    ChangeTreeFile<TreeChats>(a.Context().ChatsFile(), [&](TreeChats& t) {
        filed = t.AddQueryNode(alpha, QStringLiteral("Новый"), 0, {}, {});
        return filed != 0;
    });
    // Once the file has changed, opening a document is enough for the tree to refill and show the
    // new node.
    a.OpenDocument(kDocQuery, oldRow, nullptr);
    ASSERT_TRUE(WaitFor([&] { return tree->FindItem(filed) != nullptr; }));
    EXPECT_FALSE(untouched());
}

} // namespace

namespace {

TEST_F(CatalogueWindowTest, GoToChatSelectsTheRememberedNodeOrTheChat)
{
    CVantorelApp& a = StartWithCatalogue();
    SettingsTree* settings = a.Context().Settings();
    settings->SetInt(pos::kCatalogueSelectedNode, query); // what the query card remembers
    Open();
    a.OpenDocument(kDocJournal, -1, nullptr); // the catalogue is behind another window
    // The remembered node lies inside this chat, so that node is selected rather than the chat.
    a.Commands().GoToChat(chat);
    CChildFrameTreeQuery* window = ActiveCatalogueWindow(a.Host());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->LeftView()->Tree()->SelectedNodeId(), query);
    settings->SetInt(pos::kCatalogueSelectedNode, 999); // a node that is gone: the chat is selected
    a.Commands().GoToChat(oldChat);
    EXPECT_EQ(window->LeftView()->Tree()->SelectedNodeId(), oldChat);
    EXPECT_EQ(a.MainWindow()->findChildren<CChildFrameTreeQuery*>().size(), 1);
}

} // namespace

namespace {

TEST_F(CatalogueWindowTest, CollapsingStoresTheFlagForTheNextOpening)
{
    StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    LeftTreeCtrl* tree = window->LeftView()->Tree();
    // Collapsing and expanding are both written to the file.
    tree->collapseItem(tree->FindItem(chat));
    tree->expandItem(tree->FindItem(archive));
    Written(window);
    TreeChats file = FileTree();
    EXPECT_EQ(file.FindById(chat)->expanded, 0);
    EXPECT_EQ(file.FindById(archive)->expanded, 1);
    EXPECT_EQ(ChatTreeBase::PictureOf(tree->FindItem(archive)), ChatTreeBase::PictureFolderOpen);
    // A refill from the file gives back the same expansion.
    window->LeftView()->OnInitialUpdate();
    ASSERT_TRUE(WaitFor([window] { return !window->LeftView()->ReadingFile(); }));
    EXPECT_FALSE(tree->FindItem(chat)->isExpanded());
    EXPECT_TRUE(tree->FindItem(archive)->isExpanded());
}

TEST_F(CatalogueWindowTest, PageSetupFromTheTreeRebuildsTheSelectedQueryOrAnEmptySheet)
{
    CVantorelApp& a = StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    CLeftView* left = window->LeftView();
    // Page setup is accepted without the dialog being shown.
    left->runPageSetup = [](DlgPageSetup&) { return int(QDialog::Accepted); };
    left->Tree()->SelectNode(work);
    window->PageView()->ShowPage(QStringLiteral("marker"));
    left->Tree()->setFocus();
    // With a folder selected, the accepted command replaces the marker with an empty sheet that
    // does not show the folder's name.
    window->OnFrameCommand(228);
    const QString empty = window->PageView()->ShownPage();
    EXPECT_NE(empty, QStringLiteral("marker"));
    EXPECT_FALSE(empty.contains(QStringLiteral("Работа")));
    left->Tree()->SelectNode(query);
    ASSERT_TRUE(
        WaitFor([&] { return window->PageView()->ShownPage().contains(QStringLiteral("<strong>ответ</strong>")); }));
    window->PageView()->ShowPage(QStringLiteral("marker"));
    // With the query selected, the command renders its answer again over the marker.
    window->OnFrameCommand(228);
    EXPECT_TRUE(
        WaitFor([&] { return window->PageView()->ShownPage().contains(QStringLiteral("<strong>ответ</strong>")); }));
    // A rejected page setup leaves the page as it was.
    left->runPageSetup = [](DlgPageSetup&) { return int(QDialog::Rejected); };
    window->PageView()->ShowPage(QStringLiteral("marker"));
    window->OnFrameCommand(228);
    EXPECT_EQ(window->PageView()->ShownPage(), QStringLiteral("marker"));
    // Every answer shown came from the stored reply; none was requested.
    EXPECT_TRUE(fake.Requests().empty());
    (void)a;
}

TEST_F(CatalogueWindowTest, NextPaneMovesBetweenTreeAndPage)
{
    CVantorelApp& a = StartWithCatalogue();
    CChildFrameTreeQuery* window = Open();
    ASSERT_NE(window, nullptr);
    auto* frame = qobject_cast<CMainFrame*>(a.MainWindow());
    ASSERT_NE(frame, nullptr);
    // Focus starts in the tree, which is awaited because focus changes can arrive later.
    window->LeftView()->Tree()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return window->LeftView()->Tree()->hasFocus(); }));
    frame->RunCommand(57680); // F6
    // The first command moves focus to the page, and the second moves it back to the tree.
    EXPECT_TRUE(window->PageView()->isAncestorOf(QApplication::focusWidget()));
    frame->RunCommand(57680);
    EXPECT_TRUE(window->LeftView()->isAncestorOf(QApplication::focusWidget()));
}

} // namespace

// The tree on its own, without a window or an application: selecting a node only signals which page it wants.
TEST(LeftTreeOnItsOwn, SelectingANodeSignalsItsPage)
{
    // The tree is filled from a model of its own, with no window and no program.
    TreeChats chats;
    const std::int32_t folder = chats.AddFolder(1, QStringLiteral("Папка"), {}, {});
    const std::int32_t chat = chats.AddChat(folder, QStringLiteral("Чат"), {}, {});
    const std::int32_t model = chats.AddModelNode(chat, QStringLiteral("maker/alpha"), 1, {}, {});
    const std::int32_t query = chats.AddQueryNode(model, QStringLiteral("Вопрос"), 77, {}, {});
    // No file and no parents, so only the tree's signals are observed.
    LeftTreeCtrl tree(QString(), nullptr, nullptr);
    QStringList seen;
    QObject::connect(&tree, &LeftTreeCtrl::folderSelected,
                     [&](std::int32_t id) { seen << QStringLiteral("folder %1").arg(id); });
    QObject::connect(&tree, &LeftTreeCtrl::chatSelected,
                     [&](std::int32_t id) { seen << QStringLiteral("chat %1").arg(id); });
    QObject::connect(&tree, &LeftTreeCtrl::modelSelected, [&](std::int32_t id, std::int32_t inChat) {
        seen << QStringLiteral("model %1 in %2").arg(id).arg(inChat);
    });
    QObject::connect(&tree, &LeftTreeCtrl::querySelected,
                     [&](std::int64_t row) { seen << QStringLiteral("query %1").arg(row); });
    tree.Fill(&chats, folder);
    // The query's signal carries its row number, 77, not its node id, and a model's signal carries
    // its chat as well.
    const struct {
        std::int32_t node;
        QString page;
    } cases[] = {
        {chat, QStringLiteral("chat %1").arg(chat)},
        {model, QStringLiteral("model %1 in %2").arg(model).arg(chat)},
        {query, QStringLiteral("query 77")},
        {folder, QStringLiteral("folder %1").arg(folder)},
    };
    for (const auto& c : cases) {
        seen.clear();
        QTreeWidgetItem* item = tree.FindItem(c.node);
        ASSERT_NE(item, nullptr) << c.node;
        // Each case makes a different item current and expects exactly one signal for it.
        tree.setCurrentItem(item);
        EXPECT_EQ(seen, QStringList{c.page}) << c.node;
    }
}
