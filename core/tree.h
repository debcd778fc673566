#pragma once
// Query templates (queries.dat) and system prompts (prompts.dat): trees of folders and items in the TREEBIN1
// format. Each user builds its own Tree and loads the file; changes of the file go through ChangeTreeFile
// (core/tree_file_lock.h).

#include "core/tree_chats.h"
#include "core/tree_node_ops.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class BinaryReader;
class BinaryWriter;

// A node of a collection: a folder, or an item with its text.
struct CollectionNode {
    std::int32_t id = 0;
    std::uint8_t itemFlag = 0; // 0 folder; any other value is an item
    QString name;
    QString text; // template or prompt text; empty for folders
    std::uint8_t expanded = 0; // folders
    std::uint8_t itemByte = 0; // items
    std::int32_t value = 0;
    std::weak_ptr<CollectionNode> parent;
    std::vector<std::shared_ptr<CollectionNode>> children; // folders only

    bool IsFolder() const { return itemFlag == 0; }
    bool IsItem() const { return itemFlag != 0; }
    bool HasChildren() const { return IsFolder(); }
    bool Accepts(const CollectionNode&) const { return IsFolder(); }
};

class Tree : public NodeTree<CollectionNode> {
public:
    // Root folder "root" with id 1, expanded; counter 2.
    Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    Tree(Tree&&) = default;
    Tree& operator=(Tree&&) = default;

    std::int32_t nextId = 0; // the id the next new node gets

    // Replaces the tree with the file's content; false leaves the tree as it was.
    bool Load(const QString& path);
    // The bytes WriteTreeBin1 writes.
    QByteArray Serialize() const;
    // Parses TREEBIN1 bytes; false leaves the tree as it was. Refused as well: a tree that breaks its rules
    // (an id below 1, used twice or not below the stored counter; the root an item), or whose counter leaves no
    // id for a new node (kTreeCounterLimit).
    bool Deserialize(const QByteArray& bytes);

    // Each returns the new node's id, or 0 when nothing was added.
    std::int32_t AddFolder(std::int32_t parentId, const QString& name);
    std::int32_t InsertFolderAfter(std::int32_t siblingId, const QString& name);
    std::int32_t AddItem(std::int32_t folderId, const QString& name, const QString& text);
    std::int32_t InsertItemAfter(std::int32_t siblingId, const QString& name, const QString& text);

private:
    friend bool WriteTreeBin1(const Tree& tree, const QString& path);

    static NodePtr ReadNode(BinaryReader& in);

    std::int32_t Attach(const NodePtr& parent, NodePtr node, std::ptrdiff_t position);

    // Set when Load of an existing file failed; cleared by a successful load or write.
    mutable bool loadFailed_ = false;
};

void WriteTreeNode(BinaryWriter& out, const Tree::Node& node);

// Writes the whole tree atomically under the file's lock. Refused (false) when this tree's last load of an
// existing file failed and the file still exists.
bool WriteTreeBin1(const Tree& tree, const QString& path);

// What ChangeTreeFile uses to write a Tree.
bool SaveTreeFile(Tree& tree, const QString& path);
