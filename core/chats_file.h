#pragma once
// Changes of chats.dat that may make nodes, and what a chat holds in the file. A stored row of quillora.db may
// name a chats.dat id that the file no longer has (a save that failed, a damaged file set aside): every road
// that changes chats.dat moves the counter past the ids the rows name first, so no new node takes such an id
// and no old row is ever read as a new chat's.

#include "core/tree_chats.h"
#include "core/tree_file_lock.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class Database;

// Moves the counter of tree past every id that a stored row names (idchat, idnode); db may be null or closed.
void SkipIdsOfStoredRows(TreeChats& tree, Database* db);

// ChangeTreeFile for chats.dat, with the counter moved past the ids of db's rows before change runs.
TreeChange ChangeChatsFile(const QString& path, Database* db, const std::function<bool(TreeChats&)>& change,
                           TreeChats* result = nullptr);

// The query nodes under the chat's model nodes in the file: node id to the row id it files; nullopt when the file
// cannot be read or chatId is not a chat there.
std::optional<QHash<std::int32_t, std::int64_t>> QueryNodesOfChat(const QString& path, std::int32_t chatId);
