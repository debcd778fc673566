#pragma once
// The query editor's working state of one chat: one row of the `chats` table of quillora.db.
// None of these calls shows a message; each holds the connection's lock across all of its statements.

#include "core/db_connection.h"

#include <QString>

#include <cstdint>

class ChatRecord {
public:
    std::int64_t id = 0;
    std::int64_t idchat = 0; // the chat node id; 0 is the row of queries outside any chat
    QString chat;
    std::int64_t idprompt = 0;
    QString prompt;
    QString models;
    QString models_before;
    QString attachment;
    QString attachment_excluded;
    QString query_completed; // text of the last query sent from this chat
    QString query_saved; // text put aside by the editor
    QString query_buffer; // the editor's current text
    QString reserve1;
    QString reserve2;

    bool operator==(const ChatRecord&) const = default;

    // Reads the row of `idchatToLoad`; false (record unchanged) when there is none or on any failure.
    bool Load(Database& db, std::int64_t idchatToLoad);
    // Loads the row, or creates it with `chatName` and empty texts when there is none. A read that fails for
    // another reason creates nothing, so a busy database never blanks a stored row.
    bool LoadOrCreate(Database& db, std::int64_t idchatToLoad, const QString& chatName);
    // Inserts or updates the row of `idchat` and takes the row's id.
    bool Save(Database& db);
};

// Creates `chats` when missing and makes sure the row of idchat 0 exists.
bool CreateChatsTable(Database& db);
// The table's declaration, as CreateChatsTable runs it.
const char* ChatsTableSql();
