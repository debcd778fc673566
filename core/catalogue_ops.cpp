/*
 * Turns catalogue actions into changes of the chats tree and its file. Drops and new folders are
 * first resolved to tree operations; node removal also collects the query rows under the node so
 * their database records can be unlinked after the save. File changes run under TreeFileLock
 * through ChangeChatsFile, and on failure the window's tree is reloaded from the file.
 * ChangeCatalogueFileAtOnce applies several changes under one lock with at most one save. It
 * reuses a cached tree while the file's stat identity is unchanged.
 */
#include "core/catalogue_ops.h"

#include "core/damaged_file.h"
#include "core/database.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool IsFolderOrChat(const TreeChats::Node& node)
{
    return node.kind == NodeKind::Folder || node.kind == NodeKind::Chat;
}

} // namespace

// Returns op None unless both ids are nonzero, distinct, found, not the root, folders or chats,
// and not a pair IsInSubtreeOf(dragged, target) accepts.
CatalogueDropPlan PlanCatalogueDrop(const TreeChats& tree, std::int32_t draggedId, std::int32_t targetId, bool shift)
{
    CatalogueDropPlan plan;
    if (draggedId == 0 || targetId == 0 || draggedId == targetId)
        return plan;
    const TreeChats::NodePtr dragged = tree.FindById(draggedId);
    const TreeChats::NodePtr target = tree.FindById(targetId);
    if (!dragged || !target || dragged == target)
        return plan;
    if (dragged->parent.expired() || target->parent.expired())
        return plan; // the root is neither moved nor a sibling
    if (TreeChats::IsInSubtreeOf(dragged, target))
        return plan;
    if (!IsFolderOrChat(*dragged) || !IsFolderOrChat(*target))
        return plan;
    plan.nodeId = draggedId;
    plan.targetId = targetId;
    // Example: a chat dropped on a folder moves into it; a folder dropped on a folder moves after
    // it, or into it with shift; anything dropped on a chat moves after it.
    const bool intoFolder = target->kind == NodeKind::Folder && (dragged->kind == NodeKind::Chat || shift);
    plan.op = intoFolder ? CatalogueDropOp::MoveInto : CatalogueDropOp::MoveAfter;
    return plan;
}

bool ApplyCatalogueDrop(TreeChats& tree, std::int32_t draggedId, std::int32_t targetId, bool shift)
{
    // Going through the plan keeps Apply's rules identical to what PlanCatalogueDrop reports; None
    // returns false without touching the tree.
    const CatalogueDropPlan plan = PlanCatalogueDrop(tree, draggedId, targetId, shift);
    switch (plan.op) {
    case CatalogueDropOp::MoveInto: return tree.MoveInto(plan.nodeId, plan.targetId);
    case CatalogueDropOp::MoveAfter: return tree.MoveAfter(plan.nodeId, plan.targetId);
    case CatalogueDropOp::None: break;
    }
    return false;
}

std::int32_t AddFolderAtSelection(TreeChats& tree, std::int32_t selectedId, bool shift, const QString& name)
{
    // With no selection the folder goes under the root (0 when there is no root); shift makes it a
    // child of the selection; otherwise it is inserted after the selection as a sibling.
    if (selectedId == 0)
        return tree.root ? tree.AddFolder(tree.root->id, name, QString(), QString()) : 0;
    if (shift)
        return tree.AddFolder(selectedId, name, QString(), QString());
    return tree.InsertFolderAfter(selectedId, name, QString(), QString());
}

std::int32_t NewFolderAnchor(const TreeChats& tree, std::int32_t selectedId)
{
    TreeChats::NodePtr node = selectedId != 0 ? tree.FindById(selectedId) : nullptr;
    // A folder, a chat, an unknown id or no selection anchors at the selection itself; any other
    // node walks up to its nearest Chat ancestor and falls back to the selection when there is
    // none.
    if (!node || node->kind == NodeKind::Folder || node->kind == NodeKind::Chat)
        return selectedId;
    while (node && node->kind != NodeKind::Chat)
        node = node->parent.lock();
    return node ? node->id : selectedId;
}

std::vector<std::int64_t> StoredQueriesUnder(const TreeChats::NodePtr& node)
{
    std::vector<std::int64_t> rows;
    if (!node)
        return rows;
    // Iterative, so a deep tree cannot exhaust the stack.
    std::vector<const TreeChats::Node*> stack{node.get()};
    while (!stack.empty()) {
        const TreeChats::Node* current = stack.back();
        stack.pop_back();
        // A query's own children are not visited; its number is taken as the database row.
        if (current->kind == NodeKind::Query) {
            rows.push_back(current->number);
            continue;
        }
        if (!current->HasChildren())
            continue;
        // Children are pushed in reverse so they pop in order, which keeps the rows in tree order.
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it)
            stack.push_back(it->get());
    }
    return rows;
}

int UnlinkStoredQueries(Database& db, const std::vector<std::int64_t>& rows)
{
    int changed = 0;
    for (const std::int64_t row : rows) {
        // Rows <= 0 are skipped, and the count covers only the calls that returned true.
        if (row > 0 && updateQueryRec4Idchat(db, row, 0, 0))
            ++changed;
    }
    return changed;
}

TreeChange ChangeCatalogue(const QString& path, Database* db, const std::function<bool(TreeChats&)>& change,
                           TreeChats& window, bool tell)
{
    TreeChats saved;
    // On success the window takes the tree exactly as saved.
    const TreeChange result = ChangeChatsFile(path, db, change, &saved);
    if (result == TreeChange::Saved) {
        window = std::move(saved);
        return result;
    }
    if (tell)
        TellTreeChangeNotSaved(result, path);
    // After a failure the window is loaded from the file under the lock; if that load fails, the
    // window keeps its old tree.
    const TreeFileLock lock(path);
    TreeChats current;
    if (current.Load(path))
        window = std::move(current);
    return result;
}

CatalogueFileChange ChangeCatalogueFile(const QString& path, Database* db,
                                        const std::function<bool(TreeChats&)>& change)
{
    // Hashing is capped at 1 GiB.
    constexpr qint64 kMaxBytes = qint64(1) << 30;
    CatalogueFileChange out;
    // One lock covers the before-hash, the change and the after-hash, so both digests describe the
    // file around this change alone.
    const TreeFileLock lock(path);
    QByteArray digest;
    if (HashRegularFile(path, kMaxBytes, digest) == FileRead::Ok)
        out.before = digest;
    auto saved = std::make_shared<TreeChats>();
    out.result = ChangeChatsFile(path, db, change, saved.get());
    if (out.result == TreeChange::Saved) {
        out.tree = std::move(saved);
    } else if (QFileInfo::exists(path)) {
        auto current = std::make_shared<TreeChats>();
        if (current->Load(path))
            out.tree = std::move(current);
    } else {
        out.tree = std::make_shared<TreeChats>(); // no file: the root alone
    }
    // Cleared so that a failed second hash leaves after empty instead of repeating the before
    // digest.
    digest.clear();
    if (out.tree && HashRegularFile(path, kMaxBytes, digest) == FileRead::Ok)
        out.after = digest;
    return out;
}

namespace {

// The identity of the file at path; empty when there is none.
std::vector<std::int64_t> FileIdentity(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Device, inode, size, and modification and change times to the nanosecond, so a rewrite in
    // place normally gives a different identity.
    return {static_cast<std::int64_t>(st.st_dev),          static_cast<std::int64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),         static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
            static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

// The file's current tree into the cache: kept when the file is the one the cache last saw. False when the file
// exists and cannot be read.
bool TakeCurrentTree(const QString& path, CatalogueFileCache& cache)
{
    const std::vector<std::int64_t> identity = FileIdentity(path);
    if (cache.tree && !identity.empty() && identity == cache.identity)
        return true;
    cache.tree = std::make_unique<TreeChats>();
    cache.digest.clear();
    cache.identity.clear();
    if (!QFileInfo::exists(path))
        return true; // no file: the root alone
    // A damaged file is set aside by the load; the changes then start a new file.
    if (cache.tree->LoadIfChanged(path, cache.digest) == TreeChats::LoadChange::Failed) {
        cache.tree = std::make_unique<TreeChats>();
        cache.digest.clear();
        if (QFileInfo::exists(path)) {
            cache.tree.reset();
            return false;
        }
        return true;
    }
    cache.identity = FileIdentity(path);
    return true;
}

} // namespace

std::vector<CatalogueFileChange> ChangeCatalogueFileAtOnce(const QString& path, Database* db,
                                                           const std::vector<std::function<bool(TreeChats&)>>& changes,
                                                           CatalogueFileCache& cache)
{
    std::vector<CatalogueFileChange> outs(changes.size());
    const TreeFileLock lock(path);
    // The lock is held from the read through the save, so no other change can come between them.
    if (!TakeCurrentTree(path, cache)) {
        // Left alone: the file's tree is not known.
        for (CatalogueFileChange& out : outs)
            out.result = TreeChange::LoadFailed;
        return outs;
    }
    const QByteArray before = cache.digest;
    std::vector<bool> changed(changes.size(), false);
    bool any = false;
    // Every change runs on the same tree in order, with SkipIdsOfStoredRows called before each.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SkipIdsOfStoredRows(*cache.tree, db);
        changed[i] = changes[i](*cache.tree);
        any = any || changed[i];
    }
    bool saved = !any;
    if (any) {
        QByteArray bytes;
        bool loadFailed = false;
        // Capturing the serialized bytes lets the cache digest hash exactly what was handed to the
        // save.
        saved = SaveTreeFileBytes(path, loadFailed, [&] { return bytes = cache.tree->Serialize(); });
        if (saved) {
            cache.digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
            cache.identity = FileIdentity(path);
        } else {
            // The tree holds changes the file does not: it is read again.
            cache.tree.reset();
            // If this read fails too, cache.tree stays null and every result has neither tree nor
            // after digest.
            TakeCurrentTree(path, cache);
        }
    }
    const std::shared_ptr<TreeChats> after
        = cache.tree ? std::make_shared<TreeChats>(cache.tree->Clone()) : std::shared_ptr<TreeChats>();
    bool first = true;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        CatalogueFileChange& out = outs[i];
        out.result = !changed[i] ? TreeChange::NotChanged : saved ? TreeChange::Saved : TreeChange::SaveFailed;
        // Only the first result gets the digest from before the batch; after a save the others get
        // the saved digest, so the results chain one after another.
        out.before = first || !saved ? before : cache.digest;
        first = false;
        out.after = after ? cache.digest : QByteArray();
        out.tree = after;
    }
    return outs;
}

bool RemoveCatalogueNode(const QString& path, Database* db, std::int32_t id, TreeChats& window)
{
    std::vector<std::int64_t> rows;
    const TreeChange result = ChangeCatalogue(
        path, db,
        [&rows, id](TreeChats& tree) {
            const TreeChats::NodePtr node = tree.FindById(id);
            if (!node || node->parent.expired())
                return false;
            rows = StoredQueriesUnder(node); // from the file's tree: also what a worker filed just now
            return TreeChats::RemoveById(tree.root, id);
        },
        window);
    // The database is touched only once the file change is saved, so a failed save leaves the
    // query rows linked.
    if (result != TreeChange::Saved)
        return false;
    if (db)
        UnlinkStoredQueries(*db, rows);
    return true;
}
