/*
 * Reads and writes rows of the chats table, keyed by idchat. One SELECT fills a ChatRecord and one
 * upsert stores it, while a table of member pointers maps the ten text fields after idprompt onto
 * matching SELECT columns and INSERT parameters, keeping both in step. LoadRow tells a missing row
 * apart from a failed read, so LoadOrCreate creates a row only when the table truly has none. Save
 * reads the row back to take its id. CreateChatsTable builds the table, then makes the idchat-0
 * row through the same load-or-create path.
 */
#include "core/chat_record.h"

#include <iterator>

namespace {

// idchat is UNIQUE, which is the conflict target the upsert relies on; every text column defaults
// to the empty string.
constexpr const char* kCreateChats = "CREATE TABLE IF NOT EXISTS chats ("
                                     "id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
                                     "idchat INTEGER UNIQUE NOT NULL, "
                                     "chat TEXT NOT NULL DEFAULT '', "
                                     "idprompt INTEGER NOT NULL DEFAULT 0, "
                                     "prompt TEXT NOT NULL DEFAULT '', "
                                     "models TEXT NOT NULL DEFAULT '', "
                                     "models_before TEXT NOT NULL DEFAULT '', "
                                     "attachment TEXT NOT NULL DEFAULT '', "
                                     "attachment_excluded TEXT NOT NULL DEFAULT '', "
                                     "query_completed TEXT NOT NULL DEFAULT '', "
                                     "query_saved TEXT NOT NULL DEFAULT '', "
                                     "query_buffer TEXT NOT NULL DEFAULT '', "
                                     "reserve1 TEXT NOT NULL DEFAULT '', "
                                     "reserve2 TEXT NOT NULL DEFAULT '');";

} // namespace

const char* ChatsTableSql() { return kCreateChats; }

namespace {

// The column order fixes the indexes LoadRow reads: 0 id, 1 idchat, 2 chat, 3 idprompt, then 4 to
// 13 for the texts of kTrailingTexts.
constexpr const char* kSelectChat
    = "SELECT id, idchat, chat, idprompt, prompt, models, models_before, attachment, attachment_excluded, "
      "query_completed, query_saved, query_buffer, reserve1, reserve2 FROM chats WHERE idchat = ?;";

// The text columns after idprompt, in the order both statements name them: column 4 on of the SELECT and
// parameter 4 on of the INSERT.
constexpr int kFirstTrailingText = 4;
// Ten entries cover SELECT columns 4 to 13 and INSERT parameters 4 to 13. A new text column must
// go in the same place here, in both statements and in the table.
constexpr QString ChatRecord::*kTrailingTexts[] = {
    &ChatRecord::prompt,
    &ChatRecord::models,
    &ChatRecord::models_before,
    &ChatRecord::attachment,
    &ChatRecord::attachment_excluded,
    &ChatRecord::query_completed,
    &ChatRecord::query_saved,
    &ChatRecord::query_buffer,
    &ChatRecord::reserve1,
    &ChatRecord::reserve2,
};

// Binds 13 parameters: idchat, chat, idprompt and the ten texts. id is never bound, so a new row
// gets an AUTOINCREMENT id and an updated row keeps its own; Save reads it back for that reason.
constexpr const char* kUpsertChat
    = "INSERT INTO chats (idchat, chat, idprompt, prompt, models, models_before, attachment, attachment_excluded, "
      "query_completed, query_saved, query_buffer, reserve1, reserve2) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(idchat) DO UPDATE SET "
      "chat = excluded.chat, "
      "idprompt = excluded.idprompt, "
      "prompt = excluded.prompt, "
      "models = excluded.models, "
      "models_before = excluded.models_before, "
      "attachment = excluded.attachment, "
      "attachment_excluded = excluded.attachment_excluded, "
      "query_completed = excluded.query_completed, "
      "query_saved = excluded.query_saved, "
      "query_buffer = excluded.query_buffer, "
      "reserve1 = excluded.reserve1, "
      "reserve2 = excluded.reserve2;";

// Missing (the first step gives SQLITE_DONE) is kept apart from Failed, so a caller creates a row
// only when none exists.
enum class LoadResult {
    Found,
    Missing,
    Failed
};

// Fills r only on Found; on Missing or Failed, r is left exactly as it was.
LoadResult LoadRow(Database& db, std::int64_t idchat, ChatRecord& r)
{
    DbLock lock = db.Lock();
    if (!db.isOpen())
        return LoadResult::Failed;
    SqliteStatement st(db.handle(), kSelectChat);
    if (!st.ok())
        return LoadResult::Failed;
    st.BindInt64(1, idchat);
    // Only the first step is taken; idchat is unique, so there is at most one row.
    const int rc = st.Step();
    if (rc == SQLITE_DONE)
        return LoadResult::Missing;
    if (rc != SQLITE_ROW)
        return LoadResult::Failed;
    r.id = st.ColumnInt64(0);
    r.idchat = st.ColumnInt64(1);
    r.chat = st.ColumnText(2);
    r.idprompt = st.ColumnInt64(3);
    for (std::size_t i = 0; i < std::size(kTrailingTexts); ++i)
        r.*kTrailingTexts[i] = st.ColumnText(kFirstTrailingText + static_cast<int>(i));
    return LoadResult::Found;
}

// Loads the row of idchat, or saves a fresh one when there is none; a failed read saves nothing.
bool LoadOrCreateRow(Database& db, ChatRecord& r, std::int64_t idchat, const QString& chatName)
{
    DbLock lock = db.Lock();
    // The lock is held across both the read and the save, so no other holder of it can store the
    // row between them.
    switch (LoadRow(db, idchat, r)) {
    case LoadResult::Found: return true;
    case LoadResult::Failed: return false;
    case LoadResult::Missing: break;
    }
    // Resets every field so nothing left over from an earlier record is saved. For example, idchat
    // 5 with a name gives a row with idprompt 0 and empty texts.
    r = ChatRecord();
    r.idchat = idchat;
    r.chat = chatName;
    return r.Save(db);
}

} // namespace

bool ChatRecord::Load(Database& db, std::int64_t idchatToLoad)
{
    return LoadRow(db, idchatToLoad, *this) == LoadResult::Found;
}

bool ChatRecord::LoadOrCreate(Database& db, std::int64_t idchatToLoad, const QString& chatName)
{
    return LoadOrCreateRow(db, *this, idchatToLoad, chatName);
}

bool ChatRecord::Save(Database& db)
{
    DbLock lock = db.Lock();
    if (!db.isOpen())
        return false;
    {
        // The statement ends with this scope, before LoadRow prepares its own.
        SqliteStatement st(db.handle(), kUpsertChat);
        if (!st.ok())
            return false;
        st.BindInt64(1, idchat);
        st.BindString(2, chat);
        st.BindInt64(3, idprompt);
        for (std::size_t i = 0; i < std::size(kTrailingTexts); ++i)
            st.BindString(kFirstTrailingText + static_cast<int>(i), this->*kTrailingTexts[i]);
        // Any result other than SQLITE_DONE returns false with id left unchanged.
        if (st.Step() != SQLITE_DONE)
            return false;
    }
    // The id is read back because the upsert may have updated an existing row; if this read fails,
    // Save still returns true and id stays as it was.
    ChatRecord stored;
    if (LoadRow(db, idchat, stored) == LoadResult::Found)
        id = stored.id;
    return true;
}

bool CreateChatsTable(Database& db)
{
    DbLock lock = db.Lock();
    if (!db.isOpen())
        return false;
    if (ExecSql(db.handle(), kCreateChats) != SQLITE_OK)
        return false;
    // The row of idchat 0 is created with an empty name. If it already exists, it is left as it
    // is.
    ChatRecord outside;
    return LoadOrCreateRow(db, outside, 0, QString());
}
