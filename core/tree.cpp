/*
 * Reads and writes the TREEBIN1 form of a tree of folders and items, and adds new folders and
 * items to it. A file holds the tag, version 1 and the id counter, then the root's record; each
 * folder's record is followed by its children's records in order. Deserialize builds a whole new
 * tree and swaps it in only after every check passes, then links parents. Load and WriteTreeBin1
 * pass the bytes through the shared file helpers. Each add method finds its parent by id, checks
 * that it is a folder, and goes through Attach, which hands out nextId and moves the counter on.
 */
#include "core/tree.h"

#include "core/binary_io.h"
#include "core/tree_file_lock.h"

#include <algorithm>
#include <limits>

using tree_ops::IndexIn;

namespace {

constexpr char kMagic[] = "TREEBIN1";
// Files over 1 << 30 bytes (1 GiB) are not read; LoadTreeFile receives this cap.
constexpr qint64 kMaxFileBytes = qint64(1) << 30;
// Smallest node record: item flag, flag, id, name count, text count, child count, value.
constexpr std::size_t kMinRecord = 1 + 1 + 4 + 4 + 4 + 4 + 4;

using Node = Tree::Node;
using NodePtr = Tree::NodePtr;

NodePtr MakeNode(std::uint8_t itemFlag, const QString& name, const QString& text)
{
    auto node = std::make_shared<Node>();
    node->itemFlag = itemFlag;
    node->name = name;
    node->text = text;
    return node;
}

} // namespace

// The post-increment gives the root the old value and leaves nextId on the first free id.
Tree::Tree()
{
    nextId = 1;
    root = MakeNode(0, QStringLiteral("root"), QString());
    root->id = nextId++;
    root->expanded = 1;
}

// Reads one record and, for a folder, all its children recursively. Any short read, bad count or
// too deep a nesting returns null, and the caller then drops the whole partial tree.
NodePtr Tree::ReadNode(BinaryReader& in)
{
    BinaryReader::NestingGuard nest(in);
    if (!nest)
        return nullptr;
    auto node = std::make_shared<Node>();
    std::uint8_t flag = 0;
    if (!in.ReadU8(node->itemFlag) || !in.ReadU8(flag) || !in.ReadI32(node->id) || !ReadUtf8String(in, node->name)
        || !ReadUtf8String(in, node->text))
        return nullptr;
    // One byte plays two roles, chosen by the itemFlag already read: the expanded state for a
    // folder, itemByte for an item.
    if (node->IsFolder())
        node->expanded = flag;
    else
        node->itemByte = flag;

    // Items carry a child count too (the writer puts 0); it is read only to keep the layout and is
    // otherwise ignored.
    std::uint32_t count = 0;
    if (!in.ReadU32(count))
        return nullptr;
    if (node->IsFolder()) {
        // The count is checked with kMinRecord (1+1+4+4+4+4+4 = 22 bytes), the smallest a child
        // record can be, before anything is reserved.
        if (!in.CheckCount(count, kMinRecord))
            return nullptr;
        node->children.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            NodePtr child = ReadNode(in);
            if (!child)
                return nullptr;
            node->children.push_back(std::move(child));
        }
    }
    if (!in.ReadI32(node->value))
        return nullptr;
    return node;
}

// Writes the field order ReadNode expects: the two flag bytes, id, name, text, child count and
// children, then value last.
void WriteTreeNode(BinaryWriter& out, const Tree::Node& node)
{
    out.WriteU8(node.itemFlag);
    out.WriteU8(node.IsFolder() ? node.expanded : node.itemByte);
    out.WriteI32(node.id);
    WriteUtf8String(out, node.name);
    WriteUtf8String(out, node.text);
    if (node.IsFolder()) {
        out.WriteU32(static_cast<std::uint32_t>(node.children.size()));
        for (const NodePtr& child : node.children)
            WriteTreeNode(out, *child);
    } else {
        out.WriteU32(0);
    }
    out.WriteI32(node.value);
}

QByteArray Tree::Serialize() const
{
    BinaryWriter out;
    out.WriteBytes(kMagic);
    out.WriteU32(1);
    out.WriteU32(static_cast<std::uint32_t>(nextId));
    WriteTreeNode(out, *root);
    // A writer error yields an empty array rather than partial bytes.
    return out.ok() ? out.TakeData() : QByteArray();
}

bool Tree::Deserialize(const QByteArray& bytes)
{
    BinaryReader in(bytes, kMaxTreeDepth);
    std::uint32_t version = 0, stored = 0;
    // Only version 1 is accepted; stored is the header's copy of the id counter.
    if (!in.ExpectBytes(kMagic) || !in.ReadU32(version) || version != 1 || !in.ReadU32(stored))
        return false;
    NodePtr newRoot = ReadNode(in);
    // Bytes after the root's record mean a damaged length or count (see TreeChats::Deserialize).
    if (!newRoot || !in.ok() || !in.AtEnd() || !newRoot->IsFolder() || !KeepsNodeRules(newRoot))
        return false;
    // A counter at kTreeCounterLimit or above would leave no id for a new node, so such a file is
    // refused.
    const std::uint32_t counter = LoadedCounter(newRoot, {stored});
    if (counter >= kTreeCounterLimit)
        return false;
    // Parent links are not stored in the file; they are rebuilt only once the tree is accepted,
    // just before it replaces the old root.
    LinkParents(newRoot);
    root = std::move(newRoot);
    nextId = static_cast<std::int32_t>(counter);
    return true;
}

bool Tree::Load(const QString& path)
{
    // loadFailed_ goes by reference so LoadTreeFile can set or clear it; a false from the lambda
    // leaves the tree unchanged.
    return LoadTreeFile(path, kMaxFileBytes, loadFailed_,
                        [this](const QByteArray& bytes) { return Deserialize(bytes); });
}

bool WriteTreeBin1(const Tree& tree, const QString& path)
{
    return SaveTreeFileBytes(path, tree.loadFailed_, [&tree] { return tree.Serialize(); });
}

bool SaveTreeFile(Tree& tree, const QString& path) { return WriteTreeBin1(tree, path); }

std::int32_t Tree::Attach(const NodePtr& parent, NodePtr node, std::ptrdiff_t position)
{
    // A counter outside 1..INT32_MAX would hand out 0 ("nothing added") or wrap onto ids in use.
    if (nextId < 1 || static_cast<std::uint32_t>(nextId) >= kTreeCounterLimit || !HasRoomBelow(parent))
        return 0;
    return Place(parent, std::move(node), position, nextId++);
}

std::int32_t Tree::AddFolder(std::int32_t parentId, const QString& name)
{
    const NodePtr parent = FindById(parentId);
    if (!parent || !parent->IsFolder())
        return 0;
    return Attach(parent, MakeNode(0, name, QString()), -1);
}

std::int32_t Tree::InsertFolderAfter(std::int32_t siblingId, const QString& name)
{
    const NodePtr sibling = FindById(siblingId);
    const NodePtr parent = sibling ? sibling->parent.lock() : nullptr;
    if (!parent || !parent->IsFolder())
        return 0;
    // The new folder goes right after the sibling, whatever the sibling's kind; only the parent
    // must be a folder.
    return Attach(parent, MakeNode(0, name, QString()), IndexIn(parent, sibling.get()) + 1);
}

std::int32_t Tree::AddItem(std::int32_t folderId, const QString& name, const QString& text)
{
    const NodePtr parent = FindById(folderId);
    if (!parent || !parent->IsFolder())
        return 0;
    return Attach(parent, MakeNode(1, name, text), -1);
}

std::int32_t Tree::InsertItemAfter(std::int32_t siblingId, const QString& name, const QString& text)
{
    const NodePtr sibling = FindById(siblingId);
    // Unlike InsertFolderAfter, the sibling must be an item whose itemFlag is exactly 1.
    if (!sibling || sibling->itemFlag != 1)
        return 0;
    const NodePtr parent = sibling->parent.lock();
    if (!parent || !parent->IsFolder())
        return 0;
    return Attach(parent, MakeNode(1, name, text), IndexIn(parent, sibling.get()) + 1);
}
