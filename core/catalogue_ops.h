#pragma once
// Changes of the chat catalogue made by the windows that show it. Every change goes through ChangeCatalogue:
// chats.dat is loaded under its lock, changed and saved, and the saved tree becomes the window's copy, so a
// window never writes its own (possibly stale) copy over nodes that query workers filed meanwhile.

#include "core/chats_file.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Database;

// What a drop of one catalogue node onto another does.
enum class CatalogueDropOp {
    None, // refused
    MoveInto, // the dragged node becomes the target's first child
    MoveAfter, // the dragged node goes right after the target, in the target's parent
};

struct CatalogueDropPlan {
    CatalogueDropOp op = CatalogueDropOp::None;
    std::int32_t nodeId = 0;
    std::int32_t targetId = 0;
    bool Accepted() const { return op != CatalogueDropOp::None; }
};

// Decides a drop without changing the tree. Refused: an id of 0 or a node not in the tree, the same node,
// a target inside the dragged node's subtree, the root on either side, and any node that is not a folder
// or a chat. Chats go into folders and after chats; folders go after chats, and after folders or (with
// shift) into them.
CatalogueDropPlan PlanCatalogueDrop(const TreeChats& tree, std::int32_t draggedId, std::int32_t targetId, bool shift);
// Plans the drop on this tree and carries it out; false when it is refused here or by the tree's own rules.
bool ApplyCatalogueDrop(TreeChats& tree, std::int32_t draggedId, std::int32_t targetId, bool shift);

// "Новая папка" at the selected node: appended to it with shift (it must be a folder), else right after it;
// with no selection (0), appended to the root. The new id, or 0 when the tree refused.
std::int32_t AddFolderAtSelection(TreeChats& tree, std::int32_t selectedId, bool shift, const QString& name);
// The node a new folder is placed by while selectedId is selected: a chat's model or query gives way to that
// chat, since no folder goes inside a chat; any other node stands for itself.
std::int32_t NewFolderAnchor(const TreeChats& tree, std::int32_t selectedId);

// The queries rows of the query nodes in node's subtree, node included, in tree order.
std::vector<std::int64_t> StoredQueriesUnder(const TreeChats::NodePtr& node);
// Sets chat and node of each row to 0; the number of rows changed.
int UnlinkStoredQueries(Database& db, const std::vector<std::int64_t>& rows);

// Applies change to the current chats.dat at path under its lock and saves it (ChangeChatsFile: new ids stay
// above those db's rows name). On Saved the saved tree becomes window; otherwise window takes the file's current
// content when it can be read, and stays as it was when it cannot. A change that could not be kept is told to the
// user (TellTreeChangeNotSaved) unless tell is false (a caller that says it in its own words).
TreeChange ChangeCatalogue(const QString& path, Database* db, const std::function<bool(TreeChats&)>& change,
                           TreeChats& window, bool tell = true);

// What a change of chats.dat made for a window tells it, beside the result.
struct CatalogueFileChange {
    TreeChange result = TreeChange::LoadFailed;
    QByteArray before; // SHA-1 of the bytes the change was made on; empty when there was no readable file
    QByteArray after; // SHA-1 of the file's bytes afterwards; empty when they cannot be read
    std::shared_ptr<TreeChats> tree; // the file's tree afterwards (saved or left); null when it cannot be read
};

// ChangeChatsFile under one hold of the file's lock, with the digests of the bytes before and after: a window
// that made the same change to its own copy first knows, from before, whether its copy and the file are still
// the same tree. For a worker: it reads and writes the whole file.
CatalogueFileChange ChangeCatalogueFile(const QString& path, Database* db,
                                        const std::function<bool(TreeChats&)>& change);

// What a writer that changes chats.dat again and again keeps between its changes: the file's tree as it last left
// it, its digest, and the file's identity then (device, inode, size, times: every writer replaces the file, so a
// change by anyone else changes it). Used by one thread at a time.
struct CatalogueFileCache {
    std::unique_ptr<TreeChats> tree;
    QByteArray digest;
    std::vector<std::int64_t> identity;
};

// ChangeCatalogueFile for changes made one after another under one hold of the file's lock and written once: one
// outcome per change, in order (Saved or NotChanged each, or the failure of the whole), all sharing the file's tree
// afterwards. The first change's before is the file's digest, a later one's the digest written (the states between
// are never on disk). The file is read only when the cache does not hold its current tree.
std::vector<CatalogueFileChange> ChangeCatalogueFileAtOnce(const QString& path, Database* db,
                                                           const std::vector<std::function<bool(TreeChats&)>>& changes,
                                                           CatalogueFileCache& cache);

// Removes the node (never the root) from chats.dat and unlinks the stored queries of every query node that
// went with it. True when the node was removed and the file saved.
bool RemoveCatalogueNode(const QString& path, Database* db, std::int32_t id, TreeChats& window);
