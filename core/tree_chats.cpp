/*
 * Keeps a tree of folders, chats, models and queries, reads and writes it as TCHTBIN1 or TCHTBIN2
 * bytes, and adds, finds and removes its nodes. Reading accepts both versions, while writing
 * always produces version 2, whose records add the files and text3 strings. The id counter lives
 * in nextId and is mirrored into the root's number by the constructor, TakeId, Serialize and
 * Deserialize, so a file carries it twice. New nodes go through Attach, which refuses when the
 * counter is out of range and otherwise places the node with the next id. ChatTreeNode::Accepts
 * sets which kind may sit below which.
 */
#include "core/tree_chats.h"

#include "core/binary_io.h"
#include "core/damaged_file.h"
#include "core/text_utils.h"
#include "core/tree_file_lock.h"

#include <QCryptographicHash>

#include <algorithm>
#include <limits>

using tree_ops::IndexIn;

namespace {

constexpr char kMagicV1[] = "TCHTBIN1";
constexpr char kMagicV2[] = "TCHTBIN2";
constexpr qint64 kMaxFileBytes = qint64(1) << 30;

// Smallest node records: kind, flag, id, name count, [files count, text3 count,] child count, number.
constexpr std::size_t kMinRecordV1 = 1 + 1 + 4 + 4 + 4 + 4;
// Version 2 records add two string counts, so the smallest record grows from 18 to 26 bytes.
constexpr std::size_t kMinRecordV2 = kMinRecordV1 + 4 + 4;

using Node = TreeChats::Node;
using NodePtr = TreeChats::NodePtr;

// Kinds whose underlying value is at most 2 hold children and keep expanded; the others keep
// leafFlag and have no children read or written.
bool HoldsChildren(NodeKind kind) { return static_cast<std::uint8_t>(kind) <= 2; }

// The kind a node's parent must have; false for kinds that are never moved or created below another node.
bool ParentKindFor(NodeKind kind, NodeKind& parentKind)
{
    // Any kind outside these four, such as a byte from a damaged file, gets no parent kind and so
    // is accepted under no node.
    switch (kind) {
    case NodeKind::Folder:
    case NodeKind::Chat: parentKind = NodeKind::Folder; return true;
    case NodeKind::Model: parentKind = NodeKind::Chat; return true;
    case NodeKind::Query: parentKind = NodeKind::Model; return true;
    }
    return false;
}

// A null on either side is refused rather than dereferenced.
bool FitsUnder(const NodePtr& node, const NodePtr& parent) { return node && parent && parent->Accepts(*node); }

// Numbers whose meaning allows only some values: a model is excluded from its chat (1) or not (0), any other
// value read as excluded; a folder below the root has none.
void NormaliseNumbers(Node& node)
{
    // For example, a model whose number is 7 becomes 1, and a folder's number becomes 0. The
    // recursion reaches every level, but the node passed in keeps its own number; for the root,
    // Deserialize then overwrites it with the counter.
    for (const NodePtr& child : node.children) {
        if (child->kind == NodeKind::Model && child->number != 0)
            child->number = 1;
        else if (child->kind == NodeKind::Folder)
            child->number = 0;
        NormaliseNumbers(*child);
    }
}

} // namespace

// A parent accepts a child only when its own kind is the one ParentKindFor names: a chat under a
// folder passes, while a query under a chat fails.
bool ChatTreeNode::Accepts(const ChatTreeNode& child) const
{
    NodeKind needed;
    return ParentKindFor(child.kind, needed) && kind == needed;
}

void WriteUtf8String(BinaryWriter& out, const QString& text) { out.WriteSizedBytes(Utf16ToUtf8(text)); }

// On a failed read the output is cleared, so the caller keeps no text from an earlier record.
bool ReadUtf8String(BinaryReader& in, QString& out)
{
    std::string bytes;
    if (!in.ReadSizedBytes(bytes)) {
        out.clear();
        return false;
    }
    out = Utf8ToUtf16(bytes);
    return true;
}

// root->number starts equal to nextId (2) once the root has taken id 1, the same mirror that
// TakeId keeps.
TreeChats::TreeChats()
{
    nextId = 1;
    root = std::make_shared<Node>();
    root->id = static_cast<std::int32_t>(nextId++);
    root->kind = NodeKind::Folder;
    root->name = QStringLiteral("root");
    root->expanded = 1;
    root->number = static_cast<std::int32_t>(nextId);
}

bool TreeChats::ReadString(BinaryReader& in, QString& out) { return ReadUtf8String(in, out); }

// Version 1 records stop after the name; files and text3 are read only for version 2 and otherwise
// stay empty.
NodePtr TreeChats::ReadNode(BinaryReader& in, std::uint32_t version)
{
    BinaryReader::NestingGuard nest(in);
    if (!nest)
        return nullptr;
    auto node = std::make_shared<Node>();
    std::uint8_t kind = 0, flag = 0;
    if (!in.ReadU8(kind) || !in.ReadU8(flag) || !in.ReadI32(node->id) || !ReadString(in, node->name))
        return nullptr;
    if (version >= 2 && (!ReadString(in, node->files) || !ReadString(in, node->text3)))
        return nullptr;
    // The raw byte becomes the kind; HoldsChildren then decides whether flag means expanded or
    // leafFlag, and whether children follow.
    node->kind = static_cast<NodeKind>(kind);
    if (HoldsChildren(node->kind))
        node->expanded = flag;
    else
        node->leafFlag = flag;

    std::uint32_t count = 0;
    if (!in.ReadU32(count))
        return nullptr;
    if (HoldsChildren(node->kind)) {
        // The minimum record size matches the version being read (18 or 26 bytes), so the count
        // check fits the layout of the child records.
        if (!in.CheckCount(count, version >= 2 ? kMinRecordV2 : kMinRecordV1))
            return nullptr;
        node->children.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            NodePtr child = ReadNode(in, version);
            if (!child)
                return nullptr;
            node->children.push_back(std::move(child));
        }
    }
    if (!in.ReadI32(node->number))
        return nullptr;
    return node;
}

// Always writes the version 2 layout, with files and text3, to match the header that Serialize
// writes; a leaf gets a child count of 0.
void TreeChats::WriteNode(BinaryWriter& out, const Node& node)
{
    const bool holds = HoldsChildren(node.kind);
    out.WriteU8(static_cast<std::uint8_t>(node.kind));
    out.WriteU8(holds ? node.expanded : node.leafFlag);
    out.WriteI32(node.id);
    WriteUtf8String(out, node.name);
    WriteUtf8String(out, node.files);
    WriteUtf8String(out, node.text3);
    if (holds) {
        out.WriteU32(static_cast<std::uint32_t>(node.children.size()));
        for (const NodePtr& child : node.children)
            WriteNode(out, *child);
    } else {
        out.WriteU32(0);
    }
    out.WriteI32(node.number);
}

QByteArray TreeChats::Serialize()
{
    BinaryWriter out;
    out.WriteBytes(kMagicV2);
    out.WriteU32(2);
    out.WriteU32(nextId);
    // The root's copy is set to the counter before writing, so the two copies in the file agree.
    root->number = static_cast<std::int32_t>(nextId);
    WriteNode(out, *root);
    return out.ok() ? out.TakeData() : QByteArray();
}

bool TreeChats::Deserialize(const QByteArray& bytes)
{
    BinaryReader in(bytes, kMaxTreeDepth);
    std::string magic;
    std::uint32_t version = 0, stored = 0;
    if (!in.ReadBytes(8, magic) || !in.ReadU32(version))
        return false;
    // Each tag pairs only with its own version, so TCHTBIN1 with version 2 is refused.
    if (!((magic == kMagicV1 && version == 1) || (magic == kMagicV2 && version == 2)))
        return false;
    if (!in.ReadU32(stored))
        return false;
    NodePtr newRoot = ReadNode(in, version);
    // Every byte belongs to the root's record: bytes left over mean a length or count was damaged and the
    // records read so far are not the file's tree.
    if (!newRoot || !in.ok() || !in.AtEnd() || newRoot->kind != NodeKind::Folder || newRoot->id != 1)
        return false;
    if (!KeepsNodeRules(newRoot))
        return false;
    // The counter is carried twice (header and root); either copy may be the one a damage lowered or raised.
    const std::uint32_t counter = LoadedCounter(newRoot, {stored, static_cast<std::uint32_t>(newRoot->number)});
    if (counter >= kTreeCounterLimit)
        return false;
    // Runs after LoadedCounter has read the root's number, and touches only nodes below the root.
    NormaliseNumbers(*newRoot);

    LinkParents(newRoot);
    // The root's copy is rewritten to the chosen counter, so the mirror holds again from here on.
    newRoot->number = static_cast<std::int32_t>(counter);
    root = std::move(newRoot);
    nextId = counter;
    return true;
}

namespace {

// A deep copy: each child is built with the new node as its parent, so the copy shares no node
// with the source. Null children are dropped.
TreeChats::NodePtr CloneNode(const ChatTreeNode& from, const TreeChats::NodePtr& parent)
{
    auto node = std::make_shared<ChatTreeNode>();
    node->id = from.id;
    node->kind = from.kind;
    node->name = from.name;
    node->files = from.files;
    node->text3 = from.text3;
    node->expanded = from.expanded;
    node->leafFlag = from.leafFlag;
    node->number = from.number;
    node->parent = parent;
    node->children.reserve(from.children.size());
    for (const TreeChats::NodePtr& child : from.children) {
        if (child)
            node->children.push_back(CloneNode(*child, node));
    }
    return node;
}

} // namespace

// loadFailed_ is copied too, so the copy's later Save gets the same load-failure state as the
// source.
TreeChats TreeChats::Clone() const
{
    TreeChats copy;
    copy.root = root ? CloneNode(*root, nullptr) : nullptr;
    copy.nextId = nextId;
    copy.loadFailed_ = loadFailed_;
    return copy;
}

bool TreeChats::Load(const QString& path)
{
    return LoadTreeFile(path, kMaxFileBytes, loadFailed_,
                        [this](const QByteArray& bytes) { return Deserialize(bytes); });
}

// digest holds the SHA-1 of the bytes last loaded, and an empty digest forces a full load. digest
// changes only when the load succeeds.
TreeChats::LoadChange TreeChats::LoadIfChanged(const QString& path, QByteArray& digest)
{
    // Every writer replaces the file whole, so a look without the file's lock sees one version or another:
    // bytes that match the known ones need no lock (a reader parsing the file meanwhile holds up nobody) and no
    // copy of the whole file.
    if (!digest.isEmpty()) {
        QByteArray now;
        // A read result other than Ok, or a different hash, falls through to the full load below.
        if (HashRegularFile(path, kMaxFileBytes, now) == FileRead::Ok && now == digest) {
            loadFailed_ = false;
            return LoadChange::Unchanged;
        }
    }
    QByteArray read;
    bool unchanged = false;
    const bool ok = LoadTreeFile(path, kMaxFileBytes, loadFailed_, [&](const QByteArray& bytes) {
        // The hash is taken of exactly the bytes being parsed; when it matches, Deserialize is
        // skipped and the tree stays as it is.
        read = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
        unchanged = !digest.isEmpty() && read == digest;
        return unchanged || Deserialize(bytes);
    });
    if (!ok)
        return LoadChange::Failed;
    // On failure digest keeps its old value, so the next call compares against the last good load.
    digest = read;
    return unchanged ? LoadChange::Unchanged : LoadChange::Loaded;
}

bool TreeChats::Save(const QString& path)
{
    return SaveTreeFileBytes(path, loadFailed_, [this] { return Serialize(); });
}

bool SaveTreeFile(TreeChats& tree, const QString& path) { return tree.Save(path); }

// An unknown id gives an empty string, the same as a node that has no files.
QString TreeChats::GetFiles(std::int32_t id) const
{
    const NodePtr node = FindById(id);
    return node ? node->files : QString();
}

bool TreeChats::SetFiles(std::int32_t id, const QString& files)
{
    const NodePtr node = FindById(id);
    if (!node)
        return false;
    node->files = files;
    return true;
}

bool TreeChats::CanTakeId() const
{
    // Ids are i32 and 0 means "nothing added": the id handed out stays below a counter that never passes
    // INT32_MAX.
    return nextId >= 1 && nextId < kTreeCounterLimit;
}

// Returns the counter before the increment, and root->number then follows the new counter. For
// example, with nextId 5 it returns 5 and leaves nextId and the root's number at 6.
std::int32_t TreeChats::TakeId()
{
    const auto id = static_cast<std::int32_t>(nextId++);
    root->number = static_cast<std::int32_t>(nextId);
    return id;
}

// Places node among parent's children at position (-1: last) with a new id; 0 when refused.
std::int32_t TreeChats::Attach(const NodePtr& parent, NodePtr node, std::ptrdiff_t position)
{
    if (!CanTakeId() || !HasRoomBelow(parent))
        return 0;
    return Place(parent, std::move(node), position, TakeId());
}

namespace {

NodePtr MakeNode(NodeKind kind, const QString& name, const QString& files, const QString& text3)
{
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->name = name;
    node->files = files;
    node->text3 = text3;
    return node;
}

} // namespace

std::int32_t TreeChats::AddFolder(std::int32_t parentId, const QString& name, const QString& files,
                                  const QString& text3)
{
    const NodePtr parent = FindById(parentId);
    if (!parent || parent->kind != NodeKind::Folder)
        return 0;
    return Attach(parent, MakeNode(NodeKind::Folder, name, files, text3), -1);
}

std::int32_t TreeChats::InsertFolderAfter(std::int32_t siblingId, const QString& name, const QString& files,
                                          const QString& text3)
{
    const NodePtr sibling = FindById(siblingId);
    const NodePtr parent = sibling ? sibling->parent.lock() : nullptr;
    if (!parent || parent->kind != NodeKind::Folder)
        return 0;
    return Attach(parent, MakeNode(NodeKind::Folder, name, files, text3), IndexIn(parent, sibling.get()) + 1);
}

std::int32_t TreeChats::AddChat(std::int32_t folderId, const QString& name, const QString& files, const QString& text3)
{
    const NodePtr parent = FindById(folderId);
    if (!parent || parent->kind != NodeKind::Folder)
        return 0;
    return Attach(parent, MakeNode(NodeKind::Chat, name, files, text3), -1);
}

std::int32_t TreeChats::InsertChatAfter(std::int32_t chatId, const QString& name, const QString& files,
                                        const QString& text3)
{
    const NodePtr sibling = FindById(chatId);
    if (!sibling || sibling->kind != NodeKind::Chat)
        return 0;
    const NodePtr parent = sibling->parent.lock();
    if (!parent || parent->kind != NodeKind::Folder)
        return 0;
    return Attach(parent, MakeNode(NodeKind::Chat, name, files, text3), IndexIn(parent, sibling.get()) + 1);
}

// The caller chooses the model's expanded byte; the other add methods leave it at its default.
std::int32_t TreeChats::AddModelNode(std::int32_t chatId, const QString& name, std::uint8_t expanded,
                                     const QString& files, const QString& text3)
{
    const NodePtr parent = FindById(chatId);
    if (!parent || parent->kind != NodeKind::Chat)
        return 0;
    NodePtr node = MakeNode(NodeKind::Model, name, files, text3);
    node->expanded = expanded;
    return Attach(parent, std::move(node), -1);
}

std::int32_t TreeChats::AddQueryNode(std::int32_t modelId, const QString& name, std::int32_t queryRowId,
                                     const QString& files, const QString& text3)
{
    const NodePtr parent = FindById(modelId);
    if (!parent || parent->kind != NodeKind::Model)
        return 0;
    NodePtr node = MakeNode(NodeKind::Query, name, files, text3);
    // A query keeps its row id in number, which MaxQueryRowId later scans.
    node->number = queryRowId;
    return Attach(parent, std::move(node), -1);
}

// The node is built first so that FitsUnder can test its kind against the parent's: a model under
// a chat passes, while a chat under a model fails.
std::int32_t TreeChats::AddChildNode(NodeKind kind, std::int32_t parentId, const QString& name)
{
    const NodePtr parent = FindById(parentId);
    NodePtr node = MakeNode(kind, name, QString(), QString());
    if (!parent || !HoldsChildren(parent->kind) || !FitsUnder(node, parent))
        return 0;
    return Attach(parent, std::move(node), -1);
}

std::int32_t AddModelNode(TreeChats& tree, std::int32_t chatId, const QString& name, std::uint8_t expanded,
                          const QString& files, const QString& text3)
{
    return tree.AddModelNode(chatId, name, expanded, files, text3);
}

std::int32_t AddQueryNode(TreeChats& tree, std::int32_t modelId, const QString& name, std::int32_t queryRowId,
                          const QString& files, const QString& text3)
{
    return tree.AddQueryNode(modelId, name, queryRowId, files, text3);
}

// Walks the tree with an explicit stack instead of recursion and widens each number to 64 bits. It
// returns 0 when the tree holds no query.
std::int64_t TreeChats::MaxQueryRowId() const
{
    std::int64_t best = 0;
    std::vector<NodePtr> stack{root};
    while (!stack.empty()) {
        const NodePtr node = std::move(stack.back());
        stack.pop_back();
        if (!node)
            continue;
        if (node->kind == NodeKind::Query)
            best = std::max<std::int64_t>(best, node->number);
        stack.insert(stack.end(), node->children.begin(), node->children.end());
    }
    return best;
}

// Searches depth-first, checking each child before its subtree, and removes only the first node
// with the id, together with its subtree. start itself is never matched, so the root cannot be
// removed this way. The removed node's parent link is cleared first.
bool TreeChats::RemoveById(const NodePtr& start, std::int32_t id)
{
    if (!start)
        return false;
    auto& list = start->children;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->id == id) {
            list[i]->parent.reset();
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
        if (RemoveById(list[i], id))
            return true;
    }
    return false;
}
