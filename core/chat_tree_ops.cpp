/*
 * Reads and edits a caller's TreeChats: listing a node's child names, removing a model from a
 * chat, making a chat's models follow a chooser's picks, and adding a chat or folder relative to a
 * selected node. A model's number marks exclusion, 0 for active and 1 for excluded.
 * ApplyChatModelChoice calls RemoveChatModel with an asker that always says no, so models holding
 * queries are only marked. AddChatTreeNode returns where the new node went along with its id.
 */
#include "core/chat_tree_ops.h"

namespace {

using NodePtr = TreeChats::NodePtr;

// Null children and empty names are skipped, but duplicate names are kept. activeOnly keeps only
// children whose number is 0.
QStringList ChildNames(const TreeChats& tree, std::int32_t nodeId, bool activeOnly)
{
    QStringList names;
    const NodePtr node = tree.FindById(nodeId);
    if (!node)
        return names;
    for (const NodePtr& child : node->children) {
        if (child && !child->name.isEmpty() && (!activeOnly || child->number == 0))
            names.append(child->name);
    }
    return names;
}

} // namespace

QStringList ListChildNames(const TreeChats& tree, std::int32_t nodeId) { return ChildNames(tree, nodeId, false); }

QStringList ListActiveModelNames(const TreeChats& tree, std::int32_t chatId) { return ChildNames(tree, chatId, true); }

bool RemoveChatModel(TreeChats& tree, std::int32_t chatId, const QString& modelName,
                     const std::function<bool(const QString&)>& ask)
{
    const NodePtr chat = tree.FindById(chatId);
    if (!chat || chat->kind != NodeKind::Chat)
        return false;
    NodePtr model;
    for (const NodePtr& child : chat->children) {
        if (child && child->kind == NodeKind::Model && child->name == modelName) {
            model = child;
            break;
        }
    }
    // When the chat has no model of that name, or the match has id 0, nothing is removed, yet the
    // call counts as done.
    if (!model || model->id == 0)
        return true;
    // Only a model with children needs consent; a missing ask counts as no.
    if (!model->children.empty()) {
        const QString question = QStringLiteral("С моделью ") + modelName
                                 + QStringLiteral(", которую вы исключаете из этого чата, связаны ее ответы на ваши "
                                                  "запросы в чате. \n\nУдалить модель ")
                                 + modelName + QStringLiteral(" вместе с ответами для этого диалога?");
        if (!ask || !ask(question))
            return false;
    }
    tree.RemoveFromParent(model->id);
    return true;
}

QStringList ChatModelChoice(const TreeChats& tree, std::int32_t chatId)
{
    QStringList names;
    // Drops repeated names while keeping the first position. For example, active models A, B, A
    // give A, B.
    for (const QString& name : ListActiveModelNames(tree, chatId)) {
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

bool ApplyChatModelChoice(TreeChats& tree, std::int32_t chatId, const QStringList& chosen)
{
    const NodePtr chat = tree.FindById(chatId);
    if (!chat || chat->kind != NodeKind::Chat)
        return false;
    const QStringList present = ListChildNames(tree, chatId);
    for (const QString& name : present) {
        if (chosen.contains(name))
            continue;
        // The asker always declines, so a model with queries is never removed here: it stays and
        // gets number 1. A model without children is removed.
        if (!RemoveChatModel(tree, chatId, name, [](const QString&) { return false; })) {
            for (const NodePtr& child : chat->children) {
                if (child && child->kind == NodeKind::Model && child->name == name)
                    child->number = 1;
            }
        }
    }
    // Takes back chosen models that an earlier choice had excluded.
    for (const NodePtr& child : chat->children) {
        if (child && child->kind == NodeKind::Model && child->number == 1 && chosen.contains(child->name))
            child->number = 0;
    }
    // have starts from every present name, excluded ones included, so a chosen model the chat
    // already has is never added again. Appending each added name stops a name repeated in chosen
    // from being added twice.
    QStringList have = present;
    for (const QString& id : chosen) {
        if (!have.contains(id)) {
            tree.AddModelNode(chatId, id, 0, QString(), QString());
            have.append(id);
        }
    }
    return true;
}

AddedNode AddChatTreeNode(TreeChats& tree, std::optional<std::int32_t> selectedId, int elementType, const QString& name)
{
    AddedNode added;
    const QString none;
    // With no selection, type 0 adds a chat and type 1 adds a folder at the root. Type 2 leaves id
    // 0, so nothing is added.
    if (!selectedId) {
        if (elementType == 0)
            added.id = tree.AddChat(tree.root->id, name, none, none);
        else if (elementType == 1)
            added.id = tree.AddFolder(tree.root->id, name, none, none);
        added.place = AddedItemPlace::LastTopLevel;
    } else {
        // A selected id of 0 is treated as no node, so nothing is added, rather than anything
        // going at the root.
        const NodePtr selected = *selectedId != 0 ? tree.FindById(*selectedId) : nullptr;
        if (!selected)
            return {};
        const bool folder = selected->kind == NodeKind::Folder;
        const bool chat = selected->kind == NodeKind::Chat;
        // Cases: chat selected with type 0 goes after it; folder with type 0 goes inside; type 1
        // goes after any selected node; folder with type 2 goes inside. Other pairs, such as type
        // 0 on a model or type 2 on a chat, leave id 0.
        if (elementType == 0 && chat) {
            added.id = tree.InsertChatAfter(selected->id, name, none, none);
            added.place = AddedItemPlace::AfterSelected;
        } else if (elementType == 0 && folder) {
            added.id = tree.AddChat(selected->id, name, none, none);
            added.place = AddedItemPlace::FirstChildOfSelected;
        } else if (elementType == 1) {
            added.id = tree.InsertFolderAfter(selected->id, name, none, none);
            added.place = AddedItemPlace::AfterSelected;
        } else if (elementType == 2 && folder) {
            added.id = tree.AddFolder(selected->id, name, none, none);
            added.place = AddedItemPlace::FirstChildOfSelected;
        }
    }
    // Both a refusal by the tree (id 0) and an unmatched case come back as an empty result with
    // place None.
    if (added.id == 0)
        return {};
    return added;
}
