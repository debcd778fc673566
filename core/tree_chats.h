#pragma once
// The chat catalogue: folders, chats, the models used in each chat and the queries sent to each model, kept in
// chats.dat. Every user builds its own TreeChats, loads the file and works on its copy; changes of the file go
// through ChangeTreeFile (core/tree_file_lock.h) so that concurrent writers do not lose each other's nodes.

#include "core/tree_node_ops.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BinaryReader;
class BinaryWriter;

enum class NodeKind : std::uint8_t {
    Folder = 0,
    Chat = 1,
    Model = 2,
    Query = 3,
};

// A node of the chat catalogue.
struct ChatTreeNode {
    std::int32_t id = 0;
    NodeKind kind = NodeKind::Folder; // 0..3 in a loaded tree
    QString name; // folder or chat name; model id for a Model; caption for a Query
    QString files; // ';'-separated attachment paths
    QString text3;
    std::uint8_t expanded = 0; // Folder, Chat, Model
    std::uint8_t leafFlag = 0; // Query and any other kind
    // root: copy of the id counter; Chat: instruction (prompt) id; Model: 1 when excluded from the chat;
    // Query: row id in table queries; Folder: 0.
    std::int32_t number = 0;
    std::weak_ptr<ChatTreeNode> parent;
    std::vector<std::shared_ptr<ChatTreeNode>> children; // Folder, Chat and Model only

    // Folder, Chat and Model hold children and carry the expanded flag.
    bool HasChildren() const { return static_cast<std::uint8_t>(kind) <= 2; }
    // Folders hold folders and chats, chats hold models, models hold queries.
    bool Accepts(const ChatTreeNode& child) const;
};

class TreeChats : public NodeTree<ChatTreeNode> {
public:
    // Root folder "root" with id 1, expanded; counter 2, mirrored in the root's number.
    TreeChats();
    // Copies would share nodes; a tree is moved or loaded afresh instead.
    TreeChats(const TreeChats&) = delete;
    TreeChats& operator=(const TreeChats&) = delete;
    TreeChats(TreeChats&&) = default;
    TreeChats& operator=(TreeChats&&) = default;

    std::uint32_t nextId = 0; // the id the next new node gets

    // A tree of its own with the same nodes and counter (a copy shares no node with this one).
    TreeChats Clone() const;

    // Replaces the tree with the file's content; false leaves the tree as it was.
    bool Load(const QString& path);
    enum class LoadChange {
        Loaded,
        Unchanged,
        Failed
    };
    // Load, unless the file's bytes have the digest given (SHA-1; empty: none), which leaves the tree as it
    // was; digest gets the digest of the bytes read. Failed leaves the tree and the digest as they were.
    LoadChange LoadIfChanged(const QString& path, QByteArray& digest);
    // Writes the whole tree atomically (temporary file + rename) under the file's lock. Refused (false) when
    // this object's last load of an existing file failed and the file still exists: a tree that could not be
    // read is never written over it.
    bool Save(const QString& path);
    // The bytes Save writes ("TCHTBIN2").
    QByteArray Serialize();
    // Parses chats.dat bytes ("TCHTBIN1" or "TCHTBIN2"); false leaves the tree as it was. Refused as well: a
    // tree that breaks its rules (the root a Folder with id 1; ids at least 1, used once and below the counter,
    // the larger of the header's and the root's copy; kinds 0..3, each under a parent that accepts it), and one
    // whose counter leaves no id for a new node (kTreeCounterLimit).
    bool Deserialize(const QByteArray& bytes);

    QString GetFiles(std::int32_t id) const;
    bool SetFiles(std::int32_t id, const QString& files);

    // Each returns the new node's id, or 0 when nothing was added.
    std::int32_t AddFolder(std::int32_t parentId, const QString& name, const QString& files, const QString& text3);
    std::int32_t InsertFolderAfter(std::int32_t siblingId, const QString& name, const QString& files,
                                   const QString& text3);
    std::int32_t AddChat(std::int32_t folderId, const QString& name, const QString& files, const QString& text3);
    std::int32_t InsertChatAfter(std::int32_t chatId, const QString& name, const QString& files, const QString& text3);
    std::int32_t AddModelNode(std::int32_t chatId, const QString& name, std::uint8_t expanded, const QString& files,
                              const QString& text3);
    std::int32_t AddQueryNode(std::int32_t modelId, const QString& name, std::int32_t queryRowId, const QString& files,
                              const QString& text3);
    // A node of the given kind with name, number 0, flags 0, appended to a Folder, Chat or Model whose kind
    // may hold it. Its id comes from the counter like every other new node.
    std::int32_t AddChildNode(NodeKind kind, std::int32_t parentId, const QString& name);

    // Removes the first node with the id found below start (children in order, each child's subtree before
    // the next child); start itself is never removed.
    static bool RemoveById(const NodePtr& start, std::int32_t id);
    bool RemoveById(std::int32_t id) { return RemoveById(root, id); }
    // A string record of the file format (u32 byte count, UTF-8 bytes).
    static bool ReadString(BinaryReader& in, QString& out);
    // The largest row id of `queries` that a query node names; 0 when none does.
    std::int64_t MaxQueryRowId() const;

private:
    static NodePtr ReadNode(BinaryReader& in, std::uint32_t version);
    static void WriteNode(BinaryWriter& out, const Node& node);

    std::int32_t TakeId();
    bool CanTakeId() const;
    std::int32_t Attach(const NodePtr& parent, NodePtr node, std::ptrdiff_t position);

    // Set when Load of an existing file failed; cleared by a successful load or save.
    bool loadFailed_ = false;
};

// Free forms used by the query job and the chat dialogs.
std::int32_t AddModelNode(TreeChats& tree, std::int32_t chatId, const QString& name, std::uint8_t expanded,
                          const QString& files, const QString& text3);
std::int32_t AddQueryNode(TreeChats& tree, std::int32_t modelId, const QString& name, std::int32_t queryRowId,
                          const QString& files, const QString& text3);

// String records of the tree files: u32 byte count, then UTF-8 bytes with no terminator. Bytes that are not
// valid UTF-8 are read with replacement characters.
void WriteUtf8String(BinaryWriter& out, const QString& text);
bool ReadUtf8String(BinaryReader& in, QString& out);

// What ChangeTreeFile uses to write a TreeChats.
bool SaveTreeFile(TreeChats& tree, const QString& path);
