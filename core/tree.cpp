#include "core/tree.h"

#include "core/binary_io.h"
#include "core/damaged_file.h"
#include "core/tree_file_lock.h"
#include "core/tree_node_ops.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

using namespace tree_ops;

namespace {

constexpr char kMagic[] = "TREEBIN1";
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

}  // namespace

Tree::Tree()
{
    nextId = 1;
    root = MakeNode(0, QStringLiteral("root"), QString());
    root->id = nextId++;
    root->expanded = 1;
}

NodePtr Tree::ReadNode(BinaryReader& in)
{
    BinaryReader::NestingGuard nest(in);
    if (!nest)
        return nullptr;
    auto node = std::make_shared<Node>();
    std::uint8_t flag = 0;
    if (!in.ReadU8(node->itemFlag) || !in.ReadU8(flag) || !in.ReadI32(node->id)
        || !ReadUtf8String(in, node->name) || !ReadUtf8String(in, node->text))
        return nullptr;
    if (node->IsFolder())
        node->expanded = flag;
    else
        node->itemByte = flag;

    std::uint32_t count = 0;
    if (!in.ReadU32(count))
        return nullptr;
    if (node->IsFolder()) {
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

void Tree::LinkParents(const NodePtr& node)
{
    for (const NodePtr& child : node->children) {
        child->parent = node;
        LinkParents(child);
    }
}

std::uint32_t Tree::MaxId(const NodePtr& start)
{
    if (!start)
        return 0;
    std::uint32_t best = static_cast<std::uint32_t>(start->id);
    if (start->IsFolder())
        for (const NodePtr& child : start->children)
            best = std::max(best, MaxId(child));
    return best;
}

QByteArray Tree::Serialize() const
{
    BinaryWriter out;
    out.WriteBytes(kMagic);
    out.WriteU32(1);
    out.WriteU32(static_cast<std::uint32_t>(nextId));
    WriteTreeNode(out, *root);
    return out.ok() ? out.TakeData() : QByteArray();
}

bool Tree::Deserialize(const QByteArray& bytes)
{
    BinaryReader in(bytes, kMaxTreeDepth);
    std::uint32_t version = 0, stored = 0;
    if (!in.ExpectBytes(kMagic) || !in.ReadU32(version) || version != 1 || !in.ReadU32(stored))
        return false;
    NodePtr newRoot = ReadNode(in);
    // Bytes after the root's record mean a damaged length or count (see TreeChats::Deserialize).
    if (!newRoot || !in.ok() || !in.AtEnd() || !newRoot->IsFolder())
        return false;
    LinkParents(newRoot);
    const std::uint32_t counter = std::max(stored, MaxId(newRoot) + 1);
    root = std::move(newRoot);
    nextId = static_cast<std::int32_t>(counter);
    return true;
}

bool Tree::Load(const QString& path)
{
    std::lock_guard<std::recursive_mutex> lock(TreeFileMutex(path));
    QByteArray bytes;
    if (!ReadFileBounded(path, kMaxFileBytes, bytes)) {
        if (QFileInfo::exists(path))
            loadFailed_ = true;
        return false;
    }
    if (!Deserialize(bytes)) {
        // Kept for the user and out of the way: the next change starts the file afresh instead of failing.
        SetAsideDamagedFile(path, DamagedCopy::Move);
        loadFailed_ = true;
        return false;
    }
    loadFailed_ = false;
    return true;
}

bool WriteTreeBin1(const Tree& tree, const QString& path)
{
    std::lock_guard<std::recursive_mutex> lock(TreeFileMutex(path));
    if (tree.loadFailed_ && QFileInfo::exists(path))
        return false;
    const QByteArray bytes = tree.Serialize();
    if (bytes.isEmpty() || !WriteFileAtomically(path, bytes))
        return false;
    // The file is this tree's own from now on (the damaged one was kept aside).
    tree.loadFailed_ = false;
    return true;
}

bool SaveTreeFile(Tree& tree, const QString& path) { return WriteTreeBin1(tree, path); }

NodePtr Tree::FindById(std::int32_t id) const
{
    if (!root)
        return nullptr;
    std::vector<NodePtr> stack{root};
    while (!stack.empty()) {
        NodePtr node = std::move(stack.back());
        stack.pop_back();
        if (node->id == id)
            return node;
        if (node->IsFolder())
            stack.insert(stack.end(), node->children.begin(), node->children.end());
    }
    return nullptr;
}

std::int32_t Tree::Attach(const NodePtr& parent, NodePtr node, std::ptrdiff_t position)
{
    // A counter outside 1..INT32_MAX would hand out 0 ("nothing added") or wrap onto ids in use.
    if (nextId < 1 || nextId == std::numeric_limits<std::int32_t>::max())
        return 0;
    if (LevelOf(parent) + 1 >= kMaxTreeDepth)
        return 0;
    node->id = nextId++;
    node->parent = parent;
    auto& list = parent->children;
    if (position < 0 || static_cast<std::size_t>(position) > list.size())
        list.push_back(node);
    else
        list.insert(list.begin() + position, node);
    return node->id;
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
    if (!sibling || sibling->itemFlag != 1)
        return 0;
    const NodePtr parent = sibling->parent.lock();
    if (!parent || !parent->IsFolder())
        return 0;
    return Attach(parent, MakeNode(1, name, text), IndexIn(parent, sibling.get()) + 1);
}

bool Tree::SetExpanded(std::int32_t id, std::uint8_t flag)
{
    const NodePtr node = FindById(id);
    if (!node || !node->IsFolder())
        return false;
    node->expanded = flag;
    return true;
}

bool Tree::RemoveFromParent(std::int32_t id)
{
    if (!root || id == root->id)
        return false;
    const NodePtr node = FindById(id);
    const NodePtr parent = node ? node->parent.lock() : nullptr;
    if (!parent)
        return false;
    return RemoveChildrenWithId(parent, id);
}

bool Tree::IsInSubtree(const NodePtr& node, const NodePtr& other)
{
    if (!node || !other)
        return false;
    return HasAncestorWithId(other, node->id);
}

bool Tree::MoveInto(std::int32_t id, std::int32_t targetId)
{
    const NodePtr node = FindById(id);
    const NodePtr target = FindById(targetId);
    if (!node || !target || !target->IsFolder() || node == target || node->id == target->id)
        return false;
    if (IsInSubtree(node, target) || node->parent.expired())
        return false;
    if (LevelOf(target) + HeightOf(*node) >= kMaxTreeDepth)
        return false;
    Detach(node);
    node->parent = target;
    target->children.insert(target->children.begin(), node);
    return true;
}

bool Tree::MoveAfter(std::int32_t id, std::int32_t siblingId)
{
    const NodePtr node = FindById(id);
    const NodePtr sibling = FindById(siblingId);
    if (!node || !sibling || node == sibling || node->parent.expired())
        return false;
    const NodePtr newParent = sibling->parent.lock();
    if (!newParent || newParent == node || newParent->id == node->id || IsInSubtree(node, newParent))
        return false;
    if (LevelOf(newParent) + HeightOf(*node) >= kMaxTreeDepth)
        return false;
    Detach(node);
    node->parent = newParent;
    const std::ptrdiff_t at = IndexIn(newParent, sibling.get());
    newParent->children.insert(newParent->children.begin() + (at + 1), node);
    return true;
}
