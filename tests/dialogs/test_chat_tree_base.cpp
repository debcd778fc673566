/*
 * Tests ChatTreeBase, a tree widget that shows a TreeChats node tree and labels model nodes from
 * the models table of a database. The fixture builds an expanded folder holding an expanded chat.
 * That chat has three model nodes: one found in the catalogue, one with an empty vendor, and one
 * absent from it. A query sits under the first model, and a collapsed folder inside holds a chat.
 * The tests fill views from this tree and check labels, pictures, expanded flags, selection, item
 * copying and how often a fill queries the database. The drag tests, which need no fixture, check
 * that drag data names a node only for the tree that made it.
 */
#include "dialogs/chat_tree_base.h"

#include "test_dlg_fixture.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <sqlite3.h>

#include <vector>

namespace {

// Shows folders and chats only, as the chat tree dialog does.
class FoldersAndChats : public ChatTreeBase {
protected:
    // Accepts a node only when it is a folder or a chat; per AShownSubsetLeavesTheRestOut, a
    // refused node's whole subtree stays out of the widget.
    bool ShowsNode(const TreeChats::Node& node) const override
    {
        return node.kind == NodeKind::Folder || node.kind == NodeKind::Chat;
    }
};

// Builds on ModelDialogTest, which supplies db together with AddModel and Favourite; every test
// gets a fresh tree and fresh node ids.
class ChatTreeBaseTest : public ModelDialogTest {
protected:
    void SetUp() override
    {
        ModelDialogTest::SetUp();
        // Record 1 has both a vendor and a name, so its item reads "vendor: name"; record 2 has an
        // empty vendor and is labelled by its name alone.
        AddModel(1, Favourite("openai/gpt-4o", "OpenAI", "GPT-4o"));
        AddModel(2, Favourite("plain/model", "", "Plain"));
        const std::int32_t root = tree.root->id;
        open = tree.AddFolder(root, "Открытая", "", "");
        // The stored expanded flag is what a fill turns into isExpanded; closed never gets one, so
        // it fills collapsed with the closed-folder picture.
        tree.SetExpanded(open, 1);
        chat = tree.AddChat(open, "<b>Чат</b>", "", "");
        tree.SetExpanded(chat, 1);
        // Only this model node gets a child (the query below), so it is the one model whose
        // expanded flag can be seen to survive a copy.
        known = tree.AddModelNode(chat, "openai/gpt-4o", 1, "", "");
        plain = tree.AddModelNode(chat, "plain/model", 0, "", "");
        // This code has no record in the models table, so a filled table labels it "[deleted]"; an
        // empty or missing table labels it by its code.
        gone = tree.AddModelNode(chat, "old/removed", 0, "", "");
        query = tree.AddQueryNode(known, "Вопрос", 7, "", "");
        closed = tree.AddFolder(open, "Закрытая", "", "");
        inner = tree.AddChat(closed, "Внутри", "", "");
    }

    TreeChats tree;
    // Node ids from SetUp, kept so each test can find items by id; they stay zero until SetUp
    // runs.
    std::int32_t open = 0, chat = 0, known = 0, plain = 0, gone = 0, query = 0, closed = 0, inner = 0;
};

TEST_F(ChatTreeBaseTest, FillLabelsPicturesAndExpandedFlags)
{
    ChatTreeBase view;
    view.SetDatabase(&db);
    QSignalSpy current(&view, &QTreeWidget::currentItemChanged);
    QSignalSpy expanded(&view, &QTreeWidget::itemExpanded);
    QSignalSpy inserted(view.model(), &QAbstractItemModel::rowsInserted);
    // The second argument names the node whose item Fill returns; inner lies under a collapsed
    // folder and is still found.
    QTreeWidgetItem* match = view.Fill(tree, inner);
    EXPECT_EQ(current.count(), 0);
    EXPECT_EQ(expanded.count(), 0);
    // One rowsInserted for the whole tree, together with zero currentItemChanged and itemExpanded
    // signals, shows that the fill builds the items off the widget and hands them over in one go.
    EXPECT_EQ(inserted.count(), 1); // the items reach the widget at once, not one by one
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(ChatTreeBase::NodeId(match), inner);
    EXPECT_EQ(view.SelectedItem(), nullptr); // a fill selects nothing by itself

    struct Expect {
        std::int32_t id;
        QString label;
        int picture;
        bool expanded;
    };
    // The chat's markup comes back as literal label text, so labels are not read as rich text. The
    // chat keeps the chat picture while expanded; only the expanded folder shows the open-folder
    // picture.
    const Expect expects[] = {
        {open, "Открытая", ChatTreeBase::PictureFolderOpen, true},
        {chat, "<b>Чат</b>", ChatTreeBase::PictureChat, true},
        {known, "OpenAI: GPT-4o", ChatTreeBase::PictureModel, true},
        {plain, "Plain", ChatTreeBase::PictureModel, false},
        {gone, "[deleted]", ChatTreeBase::PictureModel, false},
        {query, "Вопрос", ChatTreeBase::PictureQuery, false},
        {closed, "Закрытая", ChatTreeBase::PictureFolderClosed, false},
        {inner, "Внутри", ChatTreeBase::PictureChat, false},
    };
    for (const Expect& e : expects) {
        QTreeWidgetItem* item = view.FindItem(e.id);
        ASSERT_NE(item, nullptr) << e.id;
        EXPECT_EQ(item->text(0), e.label) << e.id;
        EXPECT_EQ(ChatTreeBase::PictureOf(item), e.picture) << e.id;
        EXPECT_EQ(item->isExpanded(), e.expanded) << e.id;
    }
    // The root node gets no item of its own: its one child folder is the only top-level item.
    EXPECT_EQ(view.topLevelItemCount(), 1);
    EXPECT_EQ(view.FindItem(closed)->parent(), view.FindItem(open));
    // A second fill replaces the items.
    view.Fill(tree, 0);
    // Still one top-level item after the refill, so the old items were dropped rather than added
    // to.
    EXPECT_EQ(view.topLevelItemCount(), 1);
}

// Each pass builds a new view so no label can carry over. The DROP pass runs on a table the DELETE
// pass already emptied.
TEST_F(ChatTreeBaseTest, BeforeTheCatalogueExistsAModelIsLabelledByItsCode)
{
    // An empty table (the models window made it before its first download) or none at all.
    for (const char* sql : {"DELETE FROM models", "DROP TABLE models"}) {
        SCOPED_TRACE(sql);
        // db.handle() is the raw sqlite3 connection; the statement is run outside the code under
        // test to reshape its input.
        ASSERT_EQ(sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
        ChatTreeBase view;
        view.SetDatabase(&db);
        view.Fill(tree, 0);
        const std::pair<std::int32_t, QString> labels[] = {{known, "openai/gpt-4o"}, {gone, "old/removed"}};
        for (const auto& [id, label] : labels) {
            QTreeWidgetItem* item = view.FindItem(id);
            ASSERT_NE(item, nullptr) << id;
            EXPECT_EQ(item->text(0), label) << id;
        }
    }
}

// Statements run on the database while the counter lives.
class StatementCount {
public:
    explicit StatementCount(sqlite3* handle)
        : handle_(handle)
    {
        // SQLITE_TRACE_STMT calls Note as each statement starts running; this is passed as the
        // context pointer, so a counter must not be moved or copied while the trace is installed.
        sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &StatementCount::Note, this);
    }
    // A zero mask clears the trace, so the connection never calls back into a destroyed counter.
    ~StatementCount() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
    int Count() const { return count_; }

private:
    // The trace's statement and SQL arguments are ignored; only the number of calls matters.
    static int Note(unsigned, void* self, void*, void*)
    {
        ++static_cast<StatementCount*>(self)->count_;
        return 0;
    }
    sqlite3* handle_;
    int count_ = 0;
};

// Equal statement counts for one and for forty unknown model items show that a fill looks labels
// up without one query per item. This holds both when the lookup misses and when the table is
// empty.
TEST_F(ChatTreeBaseTest, AFillReadsTheModelsTableAsOftenForManyModelItemsAsForOne)
{
    // The models of a chat not in the table: a filled table labels them "[deleted]", an empty one by their code.
    struct Case {
        const char* what;
        const char* sql;
        QString label;
    };
    // A null sql runs nothing. The filled-table case must come first, because the DELETE of the
    // second case is never undone.
    const Case cases[] = {{"filled table", nullptr, QStringLiteral("[deleted]")},
                          {"empty table", "DELETE FROM models", QStringLiteral("old/removed")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sql)
            ASSERT_EQ(sqlite3_exec(db.handle(), c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
        std::vector<int> statements;
        // For each case, statements receives two counts: first for a chat with one model node,
        // then for one with forty.
        for (int models : {1, 40}) {
            TreeChats many;
            const std::int32_t chatId = many.AddChat(many.root->id, "Чат", "", "");
            std::vector<std::int32_t> ids;
            for (int m = 0; m < models; ++m)
                ids.push_back(many.AddModelNode(chatId, "old/removed", 0, "", ""));
            ChatTreeBase view;
            view.SetDatabase(&db);
            // Created after SetDatabase, so only the statements run by Fill are counted.
            const StatementCount count(db.handle());
            view.Fill(many, 0);
            statements.push_back(count.Count());
            for (std::int32_t id : ids)
                ASSERT_EQ(view.FindItem(id)->text(0), c.label) << id;
        }
        // A nonzero first count keeps the equality below from passing trivially as zero equals
        // zero.
        EXPECT_GT(statements.front(), 0);
        EXPECT_EQ(statements.back(), statements.front());
    }
}

TEST_F(ChatTreeBaseTest, AShownSubsetLeavesTheRestOut)
{
    // No database is set, which this test shows is enough for folders and chats, since none of
    // them needs a model label.
    FoldersAndChats view;
    // Fill returns null when the requested node is one the view leaves out.
    EXPECT_EQ(view.Fill(tree, known), nullptr);
    EXPECT_NE(view.FindItem(chat), nullptr);
    EXPECT_EQ(view.FindItem(known), nullptr);
    EXPECT_EQ(view.FindItem(query), nullptr);
    EXPECT_EQ(view.FindItem(chat)->childCount(), 0);
}

TEST_F(ChatTreeBaseTest, SelectingANodeRunsTheSelectionSignals)
{
    ChatTreeBase view;
    view.Fill(tree, 0);
    QSignalSpy current(&view, &QTreeWidget::currentItemChanged);
    // Selecting an item inside a collapsed folder succeeds and emits currentItemChanged exactly
    // once.
    ASSERT_TRUE(view.SelectNode(inner)); // inside a collapsed folder
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(view.SelectedNodeId(), inner);
    // Both an unknown id and zero return false and leave the earlier selection in place.
    EXPECT_FALSE(view.SelectNode(999));
    EXPECT_FALSE(view.SelectNode(0));
    EXPECT_EQ(view.SelectedNodeId(), inner);
}

TEST_F(ChatTreeBaseTest, UserExpandingAFolderSwitchesItsPicture)
{
    ChatTreeBase view;
    view.Fill(tree, 0);
    QTreeWidgetItem* item = view.FindItem(closed);
    // Expanding or collapsing a folder item directly swaps its picture, with no new fill needed.
    item->setExpanded(true);
    EXPECT_EQ(ChatTreeBase::PictureOf(item), ChatTreeBase::PictureFolderOpen);
    item->setExpanded(false);
    EXPECT_EQ(ChatTreeBase::PictureOf(item), ChatTreeBase::PictureFolderClosed);
    QTreeWidgetItem* chatItem = view.FindItem(chat);
    // Collapsing a chat keeps the chat picture: the swap applies only to folders.
    chatItem->setExpanded(false);
    EXPECT_EQ(ChatTreeBase::PictureOf(chatItem), ChatTreeBase::PictureChat);
}

TEST_F(ChatTreeBaseTest, CopiedItemKeepsChildrenPicturesAndExpandedState)
{
    ChatTreeBase view;
    view.Fill(tree, 0);
    QTreeWidgetItem* source = view.FindItem(chat);
    // A null parent and index 0 put the copy first among the top-level items, ahead of the source.
    QTreeWidgetItem* copy = view.CopyItemTree(source, nullptr, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(view.topLevelItem(0), copy);
    // Once the source is deleted, FindItem returns the copy, so the copy carries the chat's node
    // id.
    delete source;
    EXPECT_EQ(view.FindItem(chat), copy);
    EXPECT_EQ(copy->text(0), "<b>Чат</b>");
    EXPECT_TRUE(copy->isExpanded());
    // The three model children come over in their original order; child(0) is the model that had
    // the query below it.
    ASSERT_EQ(copy->childCount(), 3);
    QTreeWidgetItem* model = copy->child(0);
    EXPECT_EQ(ChatTreeBase::NodeId(model), known);
    EXPECT_TRUE(model->isExpanded());
    EXPECT_EQ(ChatTreeBase::PictureOf(model), ChatTreeBase::PictureModel);
    ASSERT_EQ(model->childCount(), 1);
    EXPECT_EQ(ChatTreeBase::PictureOf(model->child(0)), ChatTreeBase::PictureQuery);
    EXPECT_FALSE(copy->child(1)->isExpanded());
}

// Drag data made by one tree yields its node id only in that same tree; another tree, plain file
// or text data, and a null pointer all give nullopt. The forged cases show the payload is the
// tree's token, a space and the id, and that both parts must match.
TEST(ChatTreeBaseDrag, OnlyThisTreesDataNamesANode)
{
    ChatTreeBase one;
    ChatTreeBase other;
    std::unique_ptr<QMimeData> own(one.MakeDragData(42));
    EXPECT_EQ(one.DraggedNodeId(own.get()), 42);
    EXPECT_EQ(other.DraggedNodeId(own.get()), std::nullopt);

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
    files.setText("42");
    EXPECT_EQ(one.DraggedNodeId(&files), std::nullopt);

    QMimeData forged;
    forged.setData(ChatTreeBase::kDragMime, "not-the-token 42");
    EXPECT_EQ(one.DraggedNodeId(&forged), std::nullopt);
    forged.setData(ChatTreeBase::kDragMime, one.DragToken() + " x");
    EXPECT_EQ(one.DraggedNodeId(&forged), std::nullopt);
    EXPECT_EQ(one.DraggedNodeId(nullptr), std::nullopt);
}

} // namespace
