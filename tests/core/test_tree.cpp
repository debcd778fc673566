/*
 * Checks Tree, the loader and writer of TREEBIN1 files: exact header and record bytes,
 * byte-for-byte round trips, tolerant loading of odd item records, repair of the id counter, and
 * rejection of bad or truncated input with the tree left unchanged. It also covers the add,
 * insert, remove, expand and move rules, writing through WriteTreeBin1 and ChangeTreeFile, and
 * keeping a damaged file aside. Expected bytes come from Rec and Bytes, which encode the format by
 * hand. Build gives a fixed tree whose ids follow from the counter.
 */
#include "core/damaged_file.h"
#include "core/tree.h"
#include "core/tree_file_lock.h"

#include "test_tree_bytes.h"
#include "support/read_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

namespace {

// One node record of queries.dat / prompts.dat, encoded by the format's rules.
struct Rec {
    // 0 marks a folder and any other value an item. A file whose root is an item is rejected.
    std::uint8_t item = 0;
    // Holds a folder's expanded state or an item's itemFlag.
    std::uint8_t flag = 0;
    std::int32_t id = 0;
    std::string name, text;
    std::vector<Rec> children;
    std::int32_t value = 0;
    std::optional<std::uint32_t> count; // child count written instead of children.size()

    void Encode(Bytes& b) const
    {
        // The value comes after all children, so a reader must parse the whole subtree before it
        // reaches the value of the enclosing node.
        b.u8(item).u8(flag).i32(id).str(name).str(text).u32(count ? *count : std::uint32_t(children.size()));
        for (const Rec& c : children)
            c.Encode(b);
        b.i32(value);
    }
};

QByteArray TreeFile(const Rec& root, std::uint32_t counter, std::uint32_t version = 1)
{
    Bytes b;
    // The header is an 8-byte magic, a u32 version and a u32 id counter, all little-endian,
    // followed by the root record.
    b.raw("TREEBIN1").u32(version).u32(counter);
    root.Encode(b);
    return b;
}

// root(1) > folder "Письма"(2, expanded) > items "Ответ"(3) and "Отказ"(4, item byte 1, value 9)
Rec SampleRoot()
{
    Rec a{1, 0, 3, "Ответ", "Здравствуйте, {имя}!\nСпасибо."};
    Rec b{1, 1, 4, "Отказ", "К сожалению…", {}, 9};
    Rec folder{0, 1, 2, "Письма", "", {a, b}};
    return Rec{0, 1, 1, "root", "", {folder}};
}

std::vector<std::int32_t> ChildIds(const Tree::NodePtr& node)
{
    std::vector<std::int32_t> ids;
    for (const auto& c : node->children)
        ids.push_back(c->id);
    return ids;
}

//   root(1): F(2) [ I(4), G(5) [ J(6) ] ], H(3)
void Build(Tree& t)
{
    // A fresh tree's counter is 2, so the ids are F 2, H 3, I 4, G 5 and J 6. An ASSERT failure
    // here only returns from Build.
    ASSERT_EQ(t.AddFolder(1, "F"), 2);
    ASSERT_EQ(t.AddFolder(1, "H"), 3);
    ASSERT_EQ(t.AddItem(2, "I", "text I"), 4);
    ASSERT_EQ(t.AddFolder(2, "G"), 5);
    ASSERT_EQ(t.AddItem(5, "J", "text J"), 6);
}

} // namespace

TEST(Tree, FreshTreeWritesTheDocumentedBytes)
{
    Tree t;
    const QByteArray expected
        = Bytes().raw("TREEBIN1").u32(1).u32(2).u8(0).u8(1).i32(1).str("root").u32(0).u32(0).i32(0);
    EXPECT_EQ(t.Serialize(), expected);
}

TEST(Tree, FileRoundTripsByteForByte)
{
    const QByteArray file = TreeFile(SampleRoot(), 5);
    Tree t;
    ASSERT_TRUE(t.Deserialize(file));
    // The stored counter of 5 is kept because it is above the largest id, 4.
    EXPECT_EQ(t.nextId, 5);
    const auto folder = t.FindById(2);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->IsFolder());
    EXPECT_EQ(folder->expanded, 1);
    EXPECT_EQ(ChildIds(folder), (std::vector<std::int32_t>{3, 4}));
    const auto item = t.FindById(3);
    EXPECT_EQ(item->text, QString::fromUtf8("Здравствуйте, {имя}!\nСпасибо."));
    EXPECT_EQ(item->parent.lock(), folder);
    EXPECT_EQ(t.FindById(4)->itemByte, 1);
    EXPECT_EQ(t.FindById(4)->value, 9);
    // Identical bytes show that itemByte, flag and value are all kept exactly as read.
    EXPECT_EQ(t.Serialize(), file);
}

TEST(Tree, OddItemRecordsLoadAsItems)
{
    Rec root = SampleRoot();
    root.children[0].children[0].item = 2;
    // No child records follow this count, so the loader must read the value straight after an
    // item's count. Otherwise the next bytes would be misread.
    root.children[0].children[1].count = 4; // an item claiming children
    Tree t;
    ASSERT_TRUE(t.Deserialize(TreeFile(root, 5)));
    EXPECT_TRUE(t.FindById(3)->IsItem());
    EXPECT_TRUE(t.FindById(4)->children.empty());
    EXPECT_FALSE(t.SetExpanded(3, 1));

    root.children[0].children[1].count.reset();
    // On writing, item byte 2 is kept and the item's child count becomes 0.
    EXPECT_EQ(t.Serialize(), TreeFile(root, 5));
}

TEST(Tree, CounterGoesAboveEveryIdAndAnImpossibleOneIsRecomputed)
{
    Rec root{0, 1, 1, "root", "", {Rec{1, 0, 7, "i", "t"}}};
    struct Case {
        std::uint32_t stored;
        std::int32_t expected;
    };
    // At or below an id the counter is raised; outside 1..INT32_MAX it is recomputed from the ids.
    const Case cases[] = {{3, 8}, {7, 8}, {8, 8}, {12, 12}, {0, 8}, {0x80000000u, 8}, {0xFFFFFFFFu, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Tree t;
        ASSERT_TRUE(t.Deserialize(TreeFile(root, c.stored)));
        EXPECT_EQ(t.nextId, c.expected);
        EXPECT_EQ(t.AddItem(1, "n", ""), c.expected);
        EXPECT_EQ(t.root->value, 0); // the root's value carries no counter
    }
}

TEST(Tree, BadFilesAreRejectedAndLeaveTheTreeAsItWas)
{
    Rec itemRoot = SampleRoot();
    itemRoot.item = 1;
    Rec hugeCount = SampleRoot();
    // This child count cannot be backed by the bytes that remain, so the file is rejected.
    hugeCount.children[0].count = 0x10000000u;
    QByteArray wrongMagic = TreeFile(SampleRoot(), 5);
    wrongMagic[0] = 'X';
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"version 2", TreeFile(SampleRoot(), 5, 2)},
        {"wrong magic", wrongMagic},
        {"chat catalogue file", Bytes().raw("TCHTBIN2").u32(1).u32(2).data()},
        {"root is an item", TreeFile(itemRoot, 5)},
        {"child count beyond the data", TreeFile(hugeCount, 5)},
    };
    // Each case starts from a built tree, and identical bytes after a failed Deserialize show that
    // nothing was applied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        Build(t);
        const QByteArray before = t.Serialize();
        EXPECT_FALSE(t.Deserialize(c.bytes));
        EXPECT_EQ(t.Serialize(), before);
    }

    const QByteArray good = TreeFile(SampleRoot(), 5);
    // Every prefix fails, from empty, through the header alone, to one byte short, and none of
    // them leaves a child attached to the root.
    for (qsizetype n = 0; n < good.size(); ++n) {
        Tree t;
        ASSERT_FALSE(t.Deserialize(good.left(n))) << "length " << n;
        EXPECT_TRUE(t.root->children.empty());
    }
}

TEST(Tree, AddOperations)
{
    Tree t;
    Build(t);
    // Each refused add returns 0 and uses no id, so nextId is still 7.
    EXPECT_EQ(t.AddFolder(4, "x"), 0); // into an item
    EXPECT_EQ(t.AddItem(404, "x", ""), 0); // missing folder
    EXPECT_EQ(t.InsertItemAfter(2, "x", ""), 0); // sibling is a folder
    EXPECT_EQ(t.InsertFolderAfter(1, "x"), 0); // the root has no parent
    EXPECT_EQ(t.nextId, 7);

    // Both inserts go right after I(4), so the second lands before the first and F's children
    // become 4, 8, 7, 5.
    EXPECT_EQ(t.InsertFolderAfter(4, "after item"), 7);
    EXPECT_EQ(t.InsertItemAfter(4, "item after item", "T"), 8);
    EXPECT_EQ(ChildIds(t.FindById(2)), (std::vector<std::int32_t>{4, 8, 7, 5}));
    const auto folder = t.FindById(7);
    EXPECT_TRUE(folder->IsFolder());
    EXPECT_EQ(folder->expanded, 0);
    EXPECT_TRUE(folder->text.isEmpty());
    const auto item = t.FindById(8);
    EXPECT_EQ(item->itemFlag, 1);
    EXPECT_EQ(item->text, "T");
    EXPECT_EQ(item->parent.lock()->id, 2);

    // An item with item flag 2 is an item, but new items go only after items with flag 1.
    t.FindById(8)->itemFlag = 2;
    EXPECT_EQ(t.InsertItemAfter(8, "x", ""), 0);
}

TEST(Tree, RemoveAndExpand)
{
    Tree t;
    Build(t);
    EXPECT_FALSE(t.RemoveFromParent(1));
    EXPECT_FALSE(t.RemoveFromParent(404));
    // Removing folder G also removes J(6), its only child.
    EXPECT_TRUE(t.RemoveFromParent(5));
    EXPECT_FALSE(t.FindById(6));
    EXPECT_EQ(ChildIds(t.FindById(2)), (std::vector<std::int32_t>{4}));
    EXPECT_EQ(t.AddItem(2, "next", ""), 7); // removed ids are not handed out again

    EXPECT_TRUE(t.SetExpanded(2, 1));
    EXPECT_EQ(t.FindById(2)->expanded, 1);
    // Items cannot be expanded.
    EXPECT_FALSE(t.SetExpanded(4, 1));
    EXPECT_FALSE(t.SetExpanded(404, 1));
}

TEST(Tree, Moves)
{
    Tree t;
    Build(t);
    const QByteArray before = t.Serialize();
    const struct {
        const char* what;
        bool into;
        std::int32_t id, other;
    } refused[] = {
        {"into an item", true, 3, 4},       {"folder into its own sub-folder", true, 2, 5},
        {"folder into itself", true, 2, 2}, {"root into a folder", true, 1, 3},
        {"missing target", true, 3, 404},   {"folder after an item inside it", false, 2, 6},
        {"after itself", false, 4, 4},      {"after the root", false, 3, 1},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.into ? t.MoveInto(c.id, c.other) : t.MoveAfter(c.id, c.other));
        EXPECT_EQ(t.Serialize(), before);
    }

    // MoveInto places the node at the front of the target's children.
    EXPECT_TRUE(t.MoveInto(3, 5));
    EXPECT_EQ(ChildIds(t.FindById(5)), (std::vector<std::int32_t>{3, 6}));
    EXPECT_TRUE(t.MoveAfter(4, 6));
    EXPECT_EQ(ChildIds(t.FindById(5)), (std::vector<std::int32_t>{3, 6, 4}));
    EXPECT_EQ(ChildIds(t.FindById(2)), (std::vector<std::int32_t>{5}));
    EXPECT_TRUE(t.MoveAfter(3, 4));
    EXPECT_EQ(ChildIds(t.FindById(5)), (std::vector<std::int32_t>{6, 4, 3}));
    EXPECT_EQ(t.FindById(4)->parent.lock()->id, 5);

    // The first argument is the ancestor. Only proper descendants count, so a node is not in its
    // own subtree and a null ancestor gives false.
    EXPECT_TRUE(Tree::IsInSubtreeOf(t.FindById(2), t.FindById(3)));
    EXPECT_FALSE(Tree::IsInSubtreeOf(t.FindById(3), t.FindById(3)));
    EXPECT_FALSE(Tree::IsInSubtreeOf(nullptr, t.FindById(3)));
}

TEST(Tree, FilesAreWrittenWholeAndNeverOverADamagedFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prompts.dat");
    Tree t;
    Build(t);
    // The file holds exactly the bytes that Serialize returns.
    ASSERT_TRUE(WriteTreeBin1(t, path));
    EXPECT_EQ(ReadFile(path), t.Serialize());
    Tree back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.Serialize(), t.Serialize());

    std::int32_t id = 0;
    Tree shown;
    // The lambda runs on the tree loaded from the file, so the new id is 7 from the stored
    // counter. The saved result is copied into shown.
    EXPECT_EQ(ChangeTreeFile<Tree>(
                  path, [&](Tree& tree) { return (id = tree.AddItem(3, "p", "prompt")) != 0; }, &shown),
              TreeChange::Saved);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(shown.FindById(7)->text, "prompt");

    // Twenty bytes cover the header and only part of the root record, so loading must fail.
    const QByteArray corrupt = ReadFile(path).left(20);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(corrupt);
    }
    Tree failed;
    EXPECT_FALSE(failed.Load(path));
    // The failed load keeps one copy of the damaged bytes, unchanged.
    ASSERT_EQ(DamagedCopiesOf(path).size(), 1);
    EXPECT_EQ(ReadFile(DamagedCopiesOf(path)[0]), corrupt);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(corrupt);
    }
    // A tree whose load failed never writes over a file that is there.
    EXPECT_FALSE(WriteTreeBin1(failed, path));
    EXPECT_EQ(ReadFile(path), corrupt);
}
