/*
 * Wraps ChangeTreeFile for chats.dat so that each change first lifts the tree's id counter above
 * the ids that database rows already name. It also reads, without locking, the query nodes of one
 * chat from the file.
 */
#include "core/chats_file.h"

#include "core/database.h"

#include <QFileInfo>

#include <limits>

void SkipIdsOfStoredRows(TreeChats& tree, Database* db)
{
    if (!db || !db->isOpen())
        return;
    const std::int64_t named = MaxStoredNodeId(*db);
    // Only while an id is left to hand out after them (a new node could not be made otherwise).
    if (named >= static_cast<std::int64_t>(tree.nextId) && named + 1 < static_cast<std::int64_t>(kTreeCounterLimit))
        tree.nextId = static_cast<std::uint32_t>(named + 1);
}

TreeChange ChangeChatsFile(const QString& path, Database* db, const std::function<bool(TreeChats&)>& change,
                           TreeChats* result)
{
    return ChangeTreeFile<TreeChats>(
        path,
        [&](TreeChats& tree) {
            // This runs on the tree just loaded, before change can make any node.
            SkipIdsOfStoredRows(tree, db);
            return change(tree);
        },
        result);
}

std::optional<QHash<std::int32_t, std::int64_t>> QueryNodesOfChat(const QString& path, std::int32_t chatId)
{
    // A chatId of 1 or lower gives nullopt without reading the file.
    if (chatId <= 1 || !QFileInfo::exists(path))
        return std::nullopt;
    TreeChats tree;
    if (!tree.Load(path))
        return std::nullopt;
    const TreeChats::NodePtr chat = tree.FindById(chatId);
    if (!chat || chat->kind != NodeKind::Chat)
        return std::nullopt;
    QHash<std::int32_t, std::int64_t> nodes;
    // Only query nodes directly under the chat's model nodes are taken, each with its number as
    // the value.
    for (const TreeChats::NodePtr& model : chat->children) {
        if (!model || model->kind != NodeKind::Model)
            continue;
        for (const TreeChats::NodePtr& query : model->children) {
            if (query && query->kind == NodeKind::Query)
                nodes.insert(query->id, query->number);
        }
    }
    return nodes;
}
