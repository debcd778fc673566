#pragma once
// Operations of the chat dialogs and the request editor on a caller's copy of the chat catalogue: the names of
// a chat's models, removing a model from a chat, and adding a folder or chat at the place a tree selection
// gives.

#include "core/tree_chats.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// The names of the node's children in order, empty names left out (for a chat: all its models, excluded or
// not). Empty when there is no such node.
QStringList ListChildNames(const TreeChats& tree, std::int32_t nodeId);

// The non-empty names of the node's children whose number is 0 (for a chat: its models that are not excluded).
// Empty when there is no such node.
QStringList ListActiveModelNames(const TreeChats& tree, std::int32_t chatId);

// The models a chat offers to the model chooser: its active model names, each once, in child order.
QStringList ChatModelChoice(const TreeChats& tree, std::int32_t chatId);

// Makes the chat's models follow the chooser's result. A model left out goes, or, when it holds queries, stays
// marked excluded (number 1) so that its answers keep their place in the chat; a chosen model that was excluded
// is taken back (number 0); a chosen model the chat does not have is added at the end, once. False (nothing
// changed) when chatId is not a chat.
bool ApplyChatModelChoice(TreeChats& tree, std::int32_t chatId, const QStringList& chosen);

// Removes the chat's first model node named exactly modelName. A model that holds queries goes (with them) only
// when ask, given the question, answers yes. False only when the chat is missing or the user declined.
bool RemoveChatModel(TreeChats& tree, std::int32_t chatId, const QString& modelName,
                     const std::function<bool(const QString&)>& ask);

// Where the item of a node added by AddChatTreeNode goes in a tree showing folders and chats.
enum class AddedItemPlace {
    None, // nothing was added
    AfterSelected, // right after the selected item
    FirstChildOfSelected, // the selected folder's first item (the model keeps it last)
    LastTopLevel, // the last item at the top
};

struct AddedNode {
    std::int32_t id = 0;
    AddedItemPlace place = AddedItemPlace::None;
};

// Adds a chat (element type 0), a folder after the selection (1) or a folder inside the selected folder (2),
// named as given, with no attachments and no third text. selectedId is the selected item's node id, nothing
// when no item is selected. A selected id 0, a selected node the tree does not have, or a place the catalogue
// refuses adds nothing.
AddedNode AddChatTreeNode(TreeChats& tree, std::optional<std::int32_t> selectedId, int elementType,
                          const QString& name);
