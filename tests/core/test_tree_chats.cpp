#include "core/damaged_file.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"

#include "test_tree_bytes.h"
#include "support/write_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// One node record of chats.dat, encoded by the format's rules.
struct Rec {
    std::uint8_t kind = 0;
    std::uint8_t flag = 0;
    std::int32_t id = 0;
    std::string name, files, text3;
    std::vector<Rec> children;
    std::int32_t number = 0;
    std::optional<std::uint32_t> count; // child count written instead of children.size()

    void Encode(Bytes& b, int version) const
    {
        b.u8(kind).u8(flag).i32(id).str(name);
        if (version == 2)
            b.str(files).str(text3);
        b.u32(count ? *count : std::uint32_t(children.size()));
        for (const Rec& c : children)
            c.Encode(b, version);
        b.i32(number);
    }
};

QByteArray ChatsFile(const Rec& root, std::uint32_t counter, int version = 2)
{
    Bytes b;
    b.raw(version == 2 ? "TCHTBIN2" : "TCHTBIN1").u32(std::uint32_t(version)).u32(counter);
    root.Encode(b, version);
    return b;
}

// root(1) > folder "Работа"(2) > chat "Чат"(3) > model "openai/gpt-4o"(4) > query "Вопрос"(5, row 77)
Rec SampleRoot(std::int32_t rootNumber)
{
    Rec query{3, 0, 5, "Вопрос", "", "", {}, 77};
    Rec model{2, 1, 4, "openai/gpt-4o", "", "t3", {query}, 0};
    Rec chat{1, 1, 3, "Чат", "/home/u/a.png;/home/u/b.pdf", "", {model}, 12};
    Rec folder{0, 0, 2, "Работа", "", "", {chat}, 0};
    return Rec{0, 1, 1, "root", "", "", {folder}, rootNumber};
}

std::vector<std::int32_t> ChildIds(const TreeChats::NodePtr& node)
{
    std::vector<std::int32_t> ids;
    for (const auto& c : node->children)
        ids.push_back(c->id);
    return ids;
}

class TreeChatsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char* name = "chats.dat") const { return dir.filePath(QString::fromLatin1(name)); }

    QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A tree with two folders, a chat with two models and a query.
    //   root(1): A(2) [ Chat(4) [ M1(5) [ Q(7) ], M2(6) ] ], B(3)
    static void Build(TreeChats& t)
    {
        ASSERT_EQ(t.AddFolder(1, "A", "", ""), 2);
        ASSERT_EQ(t.AddFolder(1, "B", "", ""), 3);
        ASSERT_EQ(t.AddChat(2, "Chat", "", ""), 4);
        ASSERT_EQ(t.AddModelNode(4, "m1", 1, "", ""), 5);
        ASSERT_EQ(t.AddModelNode(4, "m2", 0, "", ""), 6);
        ASSERT_EQ(t.AddQueryNode(5, "q", 42, "", ""), 7);
    }
};

} // namespace

TEST_F(TreeChatsTest, FreshTreeWritesTheDocumentedBytes)
{
    TreeChats t;
    const QByteArray expected
        = Bytes().raw("TCHTBIN2").u32(2).u32(2).u8(0).u8(1).i32(1).str("root").str("").str("").u32(0).i32(2);
    EXPECT_EQ(t.Serialize(), expected);
    EXPECT_EQ(t.nextId, 2u);
    EXPECT_EQ(t.root->number, 2);
}

TEST_F(TreeChatsTest, Version2FileRoundTripsByteForByte)
{
    const QByteArray file = ChatsFile(SampleRoot(6), 6);
    TreeChats t;
    ASSERT_TRUE(t.Deserialize(file));
    EXPECT_EQ(t.nextId, 6u);

    const auto chat = t.FindById(3);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->kind, NodeKind::Chat);
    EXPECT_EQ(chat->name, QString::fromUtf8("Чат"));
    EXPECT_EQ(chat->files, "/home/u/a.png;/home/u/b.pdf");
    EXPECT_EQ(chat->number, 12);
    EXPECT_EQ(chat->expanded, 1);
    EXPECT_EQ(chat->parent.lock(), t.FindById(2));
    const auto query = t.FindById(5);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->kind, NodeKind::Query);
    EXPECT_EQ(query->number, 77);
    EXPECT_EQ(query->parent.lock()->text3, "t3");
    EXPECT_EQ(t.GetFiles(3), chat->files);

    EXPECT_EQ(t.Serialize(), file);
}

TEST_F(TreeChatsTest, Version1FileLoadsWithEmptyTextsAndIsWrittenAsVersion2)
{
    Rec root = SampleRoot(6);
    TreeChats t;
    ASSERT_TRUE(t.Deserialize(ChatsFile(root, 6, 1)));
    EXPECT_TRUE(t.FindById(3)->files.isEmpty());
    EXPECT_TRUE(t.FindById(4)->text3.isEmpty());
    EXPECT_EQ(t.FindById(5)->number, 77);

    // The same tree with the version-2 texts emptied, in version 2.
    root.children[0].children[0].files.clear();
    root.children[0].children[0].children[0].text3.clear();
    EXPECT_EQ(t.Serialize(), ChatsFile(root, 6, 2));
}

TEST_F(TreeChatsTest, ModelAndFolderNumbersOutsideTheirRangeAreNormalisedOnLoad)
{
    struct Case {
        std::int32_t model, folder;
        std::int32_t modelAfter, folderAfter;
    };
    // A model is excluded (1) or not (0); any other value reads as excluded. A folder below the root has none.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {7, 5, 1, 0}, {-1, -9, 1, 0}, {INT32_MIN, INT32_MAX, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Rec root = SampleRoot(6);
        root.children[0].number = c.folder;
        root.children[0].children[0].children[0].number = c.model;
        TreeChats t;
        ASSERT_TRUE(t.Deserialize(ChatsFile(root, 6)));
        EXPECT_EQ(t.FindById(4)->number, c.modelAfter);
        EXPECT_EQ(t.FindById(2)->number, c.folderAfter);
        EXPECT_EQ(t.FindById(3)->number, 12); // a chat's instruction id is kept
        EXPECT_EQ(t.FindById(5)->number, 77); // a query's row id is kept
        root.children[0].number = c.folderAfter;
        root.children[0].children[0].children[0].number = c.modelAfter;
        EXPECT_EQ(t.Serialize(), ChatsFile(root, 6)); // written back normalised
    }
}

TEST_F(TreeChatsTest, CounterIsTheLargestOfStoredCounterRootNumberAndLargestIdPlusOne)
{
    struct Case {
        std::uint32_t stored;
        std::int32_t rootNumber;
        std::uint32_t expected;
    };
    // The sample's largest id is 5. Either copy of the counter may be the damaged one: one at or below an id is
    // raised, one outside 1..INT32_MAX (a flipped high bit) is not taken.
    const Case cases[]
        = {{20, 0, 20},         {3, 30, 30},          {6, 6, 6},         {3, 0, 6}, {5, 5, 6},          {6, 2, 6},
           {0x80000000u, 0, 6}, {0xFFFFFFFFu, -1, 6}, {3, INT32_MIN, 6}, {0, 0, 6}, {0x80000007u, 9, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TreeChats t;
        ASSERT_TRUE(t.Deserialize(ChatsFile(SampleRoot(c.rootNumber), c.stored)));
        EXPECT_EQ(t.nextId, c.expected);
        EXPECT_EQ(t.root->number, std::int32_t(c.expected));
        EXPECT_EQ(t.AddFolder(1, "new", "", ""), std::int32_t(c.expected));
    }

    Rec root{0, 1, 1, "root", "", "", {Rec{0, 0, 9, "f"}}, 0};
    TreeChats t;
    ASSERT_TRUE(t.Deserialize(ChatsFile(root, 10)));
    EXPECT_EQ(t.AddFolder(1, "new", "", ""), 10);
    EXPECT_EQ(t.root->number, 11);
}

TEST_F(TreeChatsTest, QueryRecordWithAChildCountLoadsWithoutChildren)
{
    Rec root = SampleRoot(6);
    root.children[0].children[0].children[0].children[0].count = 3; // the query
    TreeChats t;
    ASSERT_TRUE(t.Deserialize(ChatsFile(root, 6)));
    EXPECT_TRUE(t.FindById(5)->children.empty());
    EXPECT_EQ(t.FindById(5)->number, 77);
    EXPECT_EQ(t.Serialize(), ChatsFile(SampleRoot(6), 6));
}

TEST_F(TreeChatsTest, BadFilesAreRejectedAndLeaveTheTreeAsItWas)
{
    const QByteArray good = ChatsFile(SampleRoot(6), 6);
    auto swapHeader = [&](const char* magic, std::uint32_t version) {
        QByteArray b = good;
        b.replace(0, 12, Bytes().raw(magic).u32(version).data());
        return b;
    };
    Rec chatRoot = SampleRoot(6);
    chatRoot.kind = 1;
    Rec hugeCount = SampleRoot(6);
    hugeCount.children[0].count = 0xFFFFFFFFu;
    QByteArray hugeString = Bytes().raw("TCHTBIN2").u32(2).u32(2).u8(0).u8(1).i32(1).u32(0x7FFFFFFF).raw("root");
    // Folders nested far deeper than any tree the program writes.
    Bytes deep;
    deep.raw("TCHTBIN2").u32(2).u32(2);
    const int levels = kMaxTreeDepth + 10;
    for (int i = 0; i < levels; ++i)
        deep.u8(0).u8(0).i32(i + 1).str("").str("").str("").u32(1);
    deep.u8(0).u8(0).i32(levels + 1).str("").str("").str("").u32(0).i32(0);
    for (int i = 0; i < levels; ++i)
        deep.i32(0);

    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"v1 magic with version 2", swapHeader("TCHTBIN1", 2)},
        {"v2 magic with version 1", swapHeader("TCHTBIN2", 1)},
        {"other magic", swapHeader("TREEBIN1", 1)},
        {"version 3", swapHeader("TCHTBIN2", 3)},
        {"root is a chat", ChatsFile(chatRoot, 6)},
        {"child count beyond the data", ChatsFile(hugeCount, 6)},
        {"string length beyond the data", hugeString},
        {"nesting too deep", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TreeChats t;
        Build(t);
        const QByteArray before = t.Serialize();
        EXPECT_FALSE(t.Deserialize(c.bytes));
        EXPECT_EQ(t.Serialize(), before);
    }
}

TEST_F(TreeChatsTest, EveryTruncationOfAValidFileFails)
{
    const QByteArray good = ChatsFile(SampleRoot(6), 6);
    for (qsizetype n = 0; n < good.size(); ++n) {
        TreeChats t;
        ASSERT_FALSE(t.Deserialize(good.left(n))) << "length " << n;
        EXPECT_EQ(t.root->children.size(), 0u);
        EXPECT_EQ(t.nextId, 2u);
    }
}

TEST_F(TreeChatsTest, AddOperationsCheckTheParentKind)
{
    TreeChats t;
    Build(t);
    // Each refused add leaves the counter alone.
    EXPECT_EQ(t.AddFolder(4, "x", "", ""), 0); // into a chat
    EXPECT_EQ(t.AddFolder(99, "x", "", ""), 0); // missing parent
    EXPECT_EQ(t.AddChat(5, "x", "", ""), 0); // into a model
    EXPECT_EQ(t.AddModelNode(2, "x", 0, "", ""), 0); // under a folder
    EXPECT_EQ(t.AddQueryNode(4, "x", 1, "", ""), 0); // under a chat
    EXPECT_EQ(t.InsertChatAfter(2, "x", "", ""), 0); // sibling is a folder
    EXPECT_EQ(t.InsertFolderAfter(5, "x", "", ""), 0); // sibling's parent is a chat
    EXPECT_EQ(t.InsertFolderAfter(1, "x", "", ""), 0); // the root has no parent
    EXPECT_EQ(t.nextId, 8u);
    EXPECT_EQ(t.root->number, 8);

    // A folder after a chat lands right after it; a chat after a chat too.
    const std::int32_t f = t.InsertFolderAfter(4, "after chat", "F", "T");
    EXPECT_EQ(f, 8);
    const std::int32_t c = t.InsertChatAfter(4, "chat 2", "", "");
    EXPECT_EQ(c, 9);
    EXPECT_EQ(ChildIds(t.FindById(2)), (std::vector<std::int32_t>{4, 9, 8}));
    EXPECT_EQ(t.FindById(8)->files, "F");
    EXPECT_EQ(t.FindById(8)->text3, "T");
    EXPECT_EQ(t.FindById(8)->parent.lock()->id, 2);
    EXPECT_EQ(t.root->number, 10);

    EXPECT_EQ(t.FindById(5)->expanded, 1);
    EXPECT_EQ(t.FindById(7)->number, 42);
    EXPECT_EQ(t.FindById(7)->kind, NodeKind::Query);
    EXPECT_EQ(AddQueryNode(t, 6, "q2", 43, "", ""), 10);
    EXPECT_EQ(AddModelNode(t, 9, "m", 0, "", ""), 11);
}

TEST_F(TreeChatsTest, AddChildNodeTakesItsIdFromTheCounter)
{
    TreeChats t;
    Build(t);
    // Removing the newest node makes MaxId + 1 an id that was already handed out.
    ASSERT_TRUE(t.RemoveById(7));
    ASSERT_EQ(TreeChats::MaxId(t.root), 6u);
    const std::int32_t id = t.AddChildNode(NodeKind::Query, 5, "q");
    EXPECT_EQ(id, 8);
    EXPECT_EQ(t.AddChildNode(NodeKind::Folder, 1, "f"), 9);
    EXPECT_EQ(t.root->number, 10);

    EXPECT_EQ(t.AddChildNode(NodeKind::Folder, 8, "x"), 0); // under a query
    EXPECT_EQ(t.AddChildNode(NodeKind::Folder, 4, "x"), 0); // a folder in a chat
    EXPECT_EQ(t.AddChildNode(NodeKind::Chat, 404, "x"), 0);
    EXPECT_EQ(t.nextId, 10u);
}

TEST_F(TreeChatsTest, FindByIdVisitsLaterSiblingsFirst)
{
    // Two children share id 5 (no file loads so; made in memory): the later sibling is found.
    TreeChats t;
    t.nextId = 5;
    t.AddFolder(1, "first", "", "");
    t.nextId = 5;
    t.AddFolder(1, "second", "", "");
    EXPECT_EQ(t.FindById(5)->name, "second");
    EXPECT_EQ(t.FindById(1), t.root);
    EXPECT_FALSE(t.FindById(6));
}

TEST_F(TreeChatsTest, IndexedLookUpsAgreeWithTheWalkThroughEveryChange)
{
    // The same changes on a tree with an id index and on one without: after each, every id (and ids never
    // given) finds a node with the same name under the same parent, or none in both.
    TreeChats indexed;
    TreeChats walked;
    Build(indexed);
    Build(walked);
    indexed.IndexIds();
    ASSERT_TRUE(indexed.IdsIndexed());
    ASSERT_FALSE(walked.IdsIndexed());
    const auto same = [&](const char* step) {
        for (std::int32_t id = 0; id <= static_cast<std::int32_t>(walked.nextId) + 1; ++id) {
            const TreeChats::NodePtr a = indexed.FindById(id);
            const TreeChats::NodePtr b = walked.FindById(id);
            ASSERT_EQ(a == nullptr, b == nullptr) << step << ", id " << id;
            if (!a)
                continue;
            EXPECT_EQ(a->name, b->name) << step << ", id " << id;
            const TreeChats::NodePtr pa = a->parent.lock();
            const TreeChats::NodePtr pb = b->parent.lock();
            EXPECT_EQ(pa ? pa->id : 0, pb ? pb->id : 0) << step << ", id " << id;
        }
    };
    struct Step {
        const char* what;
        std::function<bool(TreeChats&)> change;
    };
    const std::vector<Step> steps = {
        {"a folder added", [](TreeChats& t) { return t.AddFolder(3, "C", "", "") != 0; }},
        {"a chat inserted after another", [](TreeChats& t) { return t.InsertChatAfter(4, "Chat 2", "", "") != 0; }},
        {"a chat moved into a folder", [](TreeChats& t) { return t.MoveInto(4, 3); }},
        {"a folder moved after a folder", [](TreeChats& t) { return t.MoveAfter(2, 3); }},
        {"a model removed with its query", [](TreeChats& t) { return t.RemoveFromParent(5); }},
        {"a chat removed from below the root", [](TreeChats& t) { return TreeChats::RemoveById(t.root, 4); }},
        {"a node added after removals", [](TreeChats& t) { return t.AddChat(2, "Chat 3", "", "") != 0; }},
        {"a renamed node",
         [](TreeChats& t) {
             t.FindById(2)->name = QStringLiteral("A renamed");
             return true;
         }},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(step.change(indexed)) << step.what;
        ASSERT_TRUE(step.change(walked)) << step.what;
        EXPECT_TRUE(indexed.IdsIndexed()) << step.what;
        same(step.what);
    }
    // A removed node still held elsewhere is not found; a moved one is, under its new parent.
    const TreeChats::NodePtr held = indexed.FindById(3);
    ASSERT_TRUE(held);
    ASSERT_TRUE(indexed.RemoveFromParent(3));
    EXPECT_FALSE(indexed.FindById(3));
    const std::int32_t d = indexed.AddFolder(1, "D", "", "");
    ASSERT_TRUE(indexed.MoveInto(2, d));
    ASSERT_TRUE(indexed.FindById(2));
    EXPECT_EQ(indexed.FindById(2)->parent.lock(), indexed.FindById(d));

    // Other bytes loaded: the index was the old root's, so the walk answers until the tree is indexed anew.
    TreeChats other;
    ASSERT_EQ(other.AddFolder(1, "X", "", ""), 2);
    ASSERT_TRUE(indexed.Deserialize(other.Serialize()));
    EXPECT_FALSE(indexed.IdsIndexed());
    ASSERT_TRUE(indexed.FindById(2));
    EXPECT_EQ(indexed.FindById(2)->name, "X");
    EXPECT_FALSE(indexed.FindById(4));
    indexed.IndexIds();
    EXPECT_EQ(indexed.FindById(2)->name, "X");
    EXPECT_FALSE(indexed.FindById(4));
}

TEST_F(TreeChatsTest, MovesFollowTheKindAndSubtreeRules)
{
    TreeChats t;
    Build(t);
    ASSERT_EQ(t.AddFolder(2, "A1", "", ""), 8);
    const QByteArray before = t.Serialize();

    const struct {
        const char* what;
        bool into;
        std::int32_t id, other;
    } refused[] = {
        {"chat into its own model", true, 4, 5},
        {"folder into a folder below it", true, 2, 8},
        {"folder into itself", true, 2, 2},
        {"model into a folder", true, 5, 3},
        {"root into a folder", true, 1, 3},
        {"missing node", true, 99, 3},
        {"folder after one of its own children", false, 2, 4},
        {"folder after itself", false, 2, 2},
        {"model after a folder", false, 5, 3},
        {"after the root", false, 3, 1},
        {"root after a folder", false, 1, 3},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.into ? t.MoveInto(c.id, c.other) : t.MoveAfter(c.id, c.other));
        EXPECT_EQ(t.Serialize(), before);
    }

    // Into: to the front of the target.
    EXPECT_TRUE(t.MoveInto(3, 2));
    EXPECT_EQ(ChildIds(t.FindById(2)), (std::vector<std::int32_t>{3, 4, 8}));
    EXPECT_EQ(t.FindById(3)->parent.lock()->id, 2);
    EXPECT_EQ(ChildIds(t.root), (std::vector<std::int32_t>{2}));

    // After, within the same parent: lands right after the sibling.
    EXPECT_TRUE(t.MoveAfter(3, 8));
    EXPECT_EQ(ChildIds(t.FindById(2)), (std::vector<std::int32_t>{4, 8, 3}));
    EXPECT_TRUE(t.MoveAfter(8, 3));
    EXPECT_EQ(ChildIds(t.FindById(2)), (std::vector<std::int32_t>{4, 3, 8}));

    // After, into another parent: a query after a query of another model.
    ASSERT_EQ(t.AddQueryNode(6, "q2", 1, "", ""), 9);
    EXPECT_TRUE(t.MoveAfter(7, 9));
    EXPECT_EQ(ChildIds(t.FindById(6)), (std::vector<std::int32_t>{9, 7}));
    EXPECT_TRUE(t.FindById(5)->children.empty());
    EXPECT_EQ(t.FindById(7)->parent.lock()->id, 6);
}

TEST_F(TreeChatsTest, IsInSubtreeOfComparesAncestorsOnly)
{
    TreeChats t;
    Build(t);
    EXPECT_TRUE(TreeChats::IsInSubtreeOf(t.FindById(2), t.FindById(7)));
    EXPECT_TRUE(TreeChats::IsInSubtreeOf(t.root, t.FindById(4)));
    EXPECT_FALSE(TreeChats::IsInSubtreeOf(t.FindById(4), t.FindById(4)));
    EXPECT_FALSE(TreeChats::IsInSubtreeOf(t.FindById(7), t.FindById(2)));
    EXPECT_FALSE(TreeChats::IsInSubtreeOf(t.FindById(3), t.FindById(7)));
    EXPECT_FALSE(TreeChats::IsInSubtreeOf(nullptr, t.FindById(7)));
    EXPECT_FALSE(TreeChats::IsInSubtreeOf(t.root, t.root));
}

TEST_F(TreeChatsTest, RemoveAndFieldSetters)
{
    TreeChats t;
    Build(t);
    EXPECT_FALSE(t.RemoveById(1));
    EXPECT_FALSE(t.RemoveById(nullptr, 4));
    EXPECT_FALSE(t.RemoveFromParent(1));
    EXPECT_FALSE(t.RemoveFromParent(404));
    EXPECT_TRUE(t.RemoveById(t.FindById(2), 5)); // model with its query
    EXPECT_FALSE(t.FindById(5));
    EXPECT_FALSE(t.FindById(7));
    EXPECT_TRUE(t.RemoveFromParent(4));
    EXPECT_TRUE(t.FindById(2)->children.empty());
    EXPECT_EQ(t.nextId, 8u); // ids are never handed out twice

    EXPECT_TRUE(t.SetFiles(2, "a;b"));
    EXPECT_EQ(t.GetFiles(2), "a;b");
    EXPECT_FALSE(t.SetFiles(404, "x"));
    EXPECT_EQ(t.GetFiles(404), "");

    TreeChats q;
    Build(q);
    EXPECT_FALSE(q.SetExpanded(7, 1)); // a query
    EXPECT_FALSE(q.SetExpanded(404, 1));
    EXPECT_TRUE(q.SetExpanded(6, 1));
    EXPECT_EQ(q.FindById(6)->expanded, 1);
    EXPECT_EQ(TreeChats::MaxId(q.FindById(4)), 7u);
    EXPECT_EQ(TreeChats::MaxId(nullptr), 0u);
}

TEST_F(TreeChatsTest, NestingIsCappedSoThatSavedTreesLoadAgain)
{
    TreeChats t;
    std::int32_t parent = 1;
    // The root is level 0; folders fill levels 1 .. kMaxTreeDepth - 1.
    for (int level = 1; level < kMaxTreeDepth; ++level) {
        parent = t.AddFolder(parent, "f", "", "");
        ASSERT_NE(parent, 0) << level;
    }
    EXPECT_EQ(t.AddFolder(parent, "too deep", "", ""), 0);
    // Moving a two-level subtree just under the deepest folder would go past the cap as well.
    const std::int32_t a = t.AddFolder(1, "a", "", "");
    ASSERT_NE(t.AddFolder(a, "b", "", ""), 0);
    EXPECT_FALSE(t.MoveInto(a, parent - 1));
    EXPECT_TRUE(t.MoveInto(a, parent - 2));

    ASSERT_TRUE(t.Save(Path()));
    TreeChats back;
    ASSERT_TRUE(back.Load(Path()));
    EXPECT_EQ(back.Serialize(), t.Serialize());
}

TEST_F(TreeChatsTest, SaveAndLoadThroughAFile)
{
    TreeChats t;
    EXPECT_FALSE(t.Load(Path("missing.dat")));
    Build(t);
    ASSERT_TRUE(t.Save(Path()));
    EXPECT_EQ(ReadFile(Path()), t.Serialize());
    TreeChats back;
    ASSERT_TRUE(back.Load(Path()));
    EXPECT_EQ(back.Serialize(), t.Serialize());

    EXPECT_FALSE(t.Save(dir.filePath("no/such/folder/chats.dat")));
}

TEST_F(TreeChatsTest, TreeWhoseLoadFailedNeverWritesOverTheDamagedBytes)
{
    const QByteArray corrupt = ChatsFile(SampleRoot(6), 6).left(30);
    WriteFile(Path(), corrupt);
    TreeChats t;
    EXPECT_FALSE(t.Load(Path()));
    // The damaged file is kept aside before anything can take its place.
    ASSERT_EQ(DamagedCopiesOf(Path()).size(), 1);
    EXPECT_EQ(ReadFile(DamagedCopiesOf(Path())[0]), corrupt);
    EXPECT_FALSE(QFileInfo::exists(Path()));

    // The same damage put back, as when the copy could not be made: the file is left alone.
    WriteFile(Path(), corrupt);
    EXPECT_EQ(t.AddFolder(1, "new", "", ""), 2);
    EXPECT_FALSE(t.Save(Path()));
    EXPECT_EQ(ReadFile(Path()), corrupt);

    // A change starts a new file once the damaged one is kept aside.
    EXPECT_EQ(ChangeTreeFile<TreeChats>(Path(), [](TreeChats& tree) { return tree.AddFolder(1, "x", "", "") != 0; }),
              TreeChange::Saved);
    EXPECT_EQ(DamagedCopiesOf(Path()).size(), 2);
    TreeChats fresh;
    ASSERT_TRUE(fresh.Load(Path()));
    ASSERT_EQ(fresh.root->children.size(), 1u);
    EXPECT_EQ(fresh.root->children[0]->name, "x");
}

TEST_F(TreeChatsTest, LoadIfChangedReadsOnlyNewBytesAndChecksUnchangedOnesWithoutTheLock)
{
    TreeChats t;
    Build(t);
    ASSERT_TRUE(t.Save(Path()));
    TreeChats shown;
    QByteArray digest;
    ASSERT_EQ(shown.LoadIfChanged(Path(), digest), TreeChats::LoadChange::Loaded);
    EXPECT_EQ(shown.Serialize(), t.Serialize());
    const QByteArray first = digest;
    EXPECT_FALSE(first.isEmpty());

    // The same bytes while another thread holds the file's lock (a reader parsing it): told at once.
    std::promise<void> held;
    std::promise<void> release;
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        const TreeFileLock lock(Path());
        holding = true;
        held.set_value();
        release.get_future().wait_for(std::chrono::seconds(20)); // a check that waited for the lock ends here
        holding = false;
    });
    held.get_future().wait();
    TreeChats other;
    EXPECT_EQ(other.LoadIfChanged(Path(), digest), TreeChats::LoadChange::Unchanged);
    EXPECT_TRUE(holding.load());
    release.set_value();
    holder.join();
    EXPECT_EQ(digest, first);
    EXPECT_TRUE(other.root->children.empty()); // nothing was parsed into it

    // A change: the new bytes are loaded and their digest given back.
    ASSERT_EQ(ChangeTreeFile<TreeChats>(Path(), [](TreeChats& tree) { return tree.AddFolder(1, "C", "", "") != 0; }),
              TreeChange::Saved);
    ASSERT_EQ(shown.LoadIfChanged(Path(), digest), TreeChats::LoadChange::Loaded);
    EXPECT_NE(digest, first);
    EXPECT_EQ(ChildIds(shown.root), (std::vector<std::int32_t>{2, 3, 8}));
    EXPECT_EQ(shown.LoadIfChanged(Path(), digest), TreeChats::LoadChange::Unchanged);

    // A file gone: a failure, the tree and the digest stay.
    const QByteArray last = digest;
    ASSERT_TRUE(QFile::remove(Path()));
    EXPECT_EQ(shown.LoadIfChanged(Path(), digest), TreeChats::LoadChange::Failed);
    EXPECT_EQ(digest, last);
    EXPECT_EQ(ChildIds(shown.root), (std::vector<std::int32_t>{2, 3, 8}));
}

TEST_F(TreeChatsTest, ChangeTreeFileAppliesTheChangeToTheCurrentFile)
{
    // No file yet: the change starts from a fresh tree.
    std::int32_t first = 0;
    EXPECT_EQ(ChangeTreeFile<TreeChats>(Path(), [&](TreeChats& t) { return (first = t.AddChat(1, "a", "", "")) != 0; }),
              TreeChange::Saved);
    EXPECT_EQ(first, 2);

    // A window's stale copy does not take part: the second change sees the first.
    TreeChats shown;
    std::int32_t second = 0;
    EXPECT_EQ(ChangeTreeFile<TreeChats>(
                  Path(), [&](TreeChats& t) { return (second = t.AddChat(1, "b", "", "")) != 0; }, &shown),
              TreeChange::Saved);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(ChildIds(shown.root), (std::vector<std::int32_t>{2, 3}));

    const QByteArray saved = ReadFile(Path());
    EXPECT_EQ(ChangeTreeFile<TreeChats>(Path(), [](TreeChats& t) { return t.AddModelNode(1, "m", 0, "", "") != 0; }),
              TreeChange::NotChanged);
    EXPECT_EQ(ReadFile(Path()), saved);

    EXPECT_EQ(ChangeTreeFile<TreeChats>(dir.filePath("none/chats.dat"), [](TreeChats&) { return true; }),
              TreeChange::SaveFailed);
}

TEST_F(TreeChatsTest, ConcurrentChangesLoseNoNode)
{
    const QString path = Path();
    constexpr int kPerThread = 40;
    auto worker = [&](const QString& prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            const auto r = ChangeTreeFile<TreeChats>(
                path, [&](TreeChats& t) { return t.AddChat(1, prefix + QString::number(i), "", "") != 0; });
            ASSERT_EQ(r, TreeChange::Saved);
        }
    };
    std::thread a(worker, QStringLiteral("a"));
    std::thread b(worker, QStringLiteral("b"));
    a.join();
    b.join();

    TreeChats t;
    ASSERT_TRUE(t.Load(path));
    ASSERT_EQ(t.root->children.size(), std::size_t(2 * kPerThread));
    std::set<std::int32_t> ids;
    std::set<QString> names;
    for (const auto& c : t.root->children) {
        ids.insert(c->id);
        names.insert(c->name);
    }
    EXPECT_EQ(ids.size(), std::size_t(2 * kPerThread));
    EXPECT_EQ(names.size(), std::size_t(2 * kPerThread));
    EXPECT_EQ(t.nextId, std::uint32_t(2 + 2 * kPerThread));
}

// What a process of the test below names its chat k after n rounds: it renames chat i/2 in round i.
static QString FinalChatName(const QString& prefix, int k, int rounds)
{
    const int last = 2 * k + 1 < rounds ? 2 * k + 1 : (2 * k < rounds ? 2 * k : -1);
    return prefix + QString::number(k) + (last < 0 ? QString() : QStringLiteral("-r") + QString::number(last));
}

TEST_F(TreeChatsTest, TwoProcessesChangingTheFileLoseNothing)
{
    const QString path = Path();
    constexpr int kRounds = 150;
    int barrier[2];
    ASSERT_EQ(::pipe(barrier), 0);
    std::vector<pid_t> children;
    for (const char* prefix : {"a", "b"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(barrier[1]);
            char go = 0;
            (void)!::read(barrier[0], &go, 1); // both start together, when the parent closes its end
            std::vector<std::int32_t> ids;
            for (int i = 0; i < kRounds; ++i) {
                const QString name = QString::fromLatin1(prefix) + QString::number(i);
                std::int32_t added = 0;
                if (ChangeTreeFile<TreeChats>(path,
                                              [&](TreeChats& t) {
                                                  added = t.AddChat(1, name, "", "");
                                                  return added != 0;
                                              })
                    != TreeChange::Saved)
                    ::_exit(2);
                ids.push_back(added);
                const std::int32_t renamed = ids[static_cast<std::size_t>(i / 2)];
                const QString newName
                    = QString::fromLatin1(prefix) + QString::number(i / 2) + QStringLiteral("-r") + QString::number(i);
                if (ChangeTreeFile<TreeChats>(path,
                                              [&](TreeChats& t) {
                                                  const TreeChats::NodePtr node = t.FindById(renamed);
                                                  if (!node)
                                                      return false;
                                                  node->name = newName;
                                                  return true;
                                              })
                    != TreeChange::Saved)
                    ::_exit(3);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(barrier[0]);
    ::close(barrier[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    TreeChats t;
    ASSERT_TRUE(t.Load(path));
    std::set<QString> names;
    std::set<std::int32_t> ids;
    for (const auto& c : t.root->children) {
        names.insert(c->name);
        ids.insert(c->id);
    }
    std::set<QString> expected;
    for (const char* prefix : {"a", "b"}) {
        for (int k = 0; k < kRounds; ++k)
            expected.insert(FinalChatName(QString::fromLatin1(prefix), k, kRounds));
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ids.size(), std::size_t(2 * kRounds));
}
