// quillora.db's statements on single rows of `queries`: the table's declaration, the insert, the look-ups, the
// re-link and the delete, and a chat's earlier turns.
//
// Threads: any thread (the UI thread, the query jobs' workers). Each function holds the connection's lock
// (Database::Lock, recursive) across its statement, and a message for the user is shown after it is let go
// (PendingDbMessage). The index making is in core/database_index.cpp, the journal's list reads in
// core/query_list.cpp, the open and the salvage in core/database_open.cpp and core/database_salvage.cpp.

#include "core/database.h"

#include "core/database_parts.h"
#include "core/notifier.h"
#include "core/text_utils.h"

#include <utility>

using database_parts::kRowNodeId;

namespace {

using PendingMessage = PendingDbMessage;

// The one declaration of `queries`: its column order, created to finish_reason, is the order
// kInsertQuery binds and kSelectQuery reads, so a new column must be added to all three texts and
// to both functions. IF NOT EXISTS lets FinishPendingSetup run it again on a file where the table
// already exists.
constexpr const char* kCreateQueries = "CREATE TABLE IF NOT EXISTS queries ("
                                       "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                       "created INTEGER, "
                                       "idnode INTEGER, "
                                       "idchat INTEGER, "
                                       "privacy INTEGER, "
                                       "idnode_privacy INTEGER, "
                                       "idchat_privacy INTEGER, "
                                       "prompt_tokens INTEGER, "
                                       "completion_tokens INTEGER, "
                                       "price INTEGER, "
                                       "model_code TEXT, "
                                       "model_name TEXT, "
                                       "model_prename TEXT, "
                                       "query TEXT, "
                                       "response TEXT, "
                                       "response_id TEXT, "
                                       "name TEXT, "
                                       "inc_query INTEGER, "
                                       "query_edited TEXT, "
                                       "tokens_query_edited INTEGER, "
                                       "inc_response INTEGER, "
                                       "response_edited TEXT, "
                                       "tokens_response_edited INTEGER, "
                                       "category TEXT, "
                                       "subcategory TEXT, "
                                       "keywords TEXT, "
                                       "response_message TEXT, "
                                       "show_reasoning INTEGER, "
                                       "finish_reason TEXT);";

// Twenty-eight placeholders, one per column except id, which AUTOINCREMENT fills; insertRecord
// binds them by position, so placeholder 13 is query and 28 is finish_reason.
constexpr const char* kInsertQuery
    = "INSERT INTO queries (created, idnode, idchat, privacy, idnode_privacy, idchat_privacy, prompt_tokens, "
      "completion_tokens, price, model_code, model_name, model_prename, query, response, response_id, name, "
      "inc_query, query_edited, tokens_query_edited, inc_response, response_edited, tokens_response_edited, "
      "category, subcategory, keywords, response_message, show_reasoning, finish_reason) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// The same 28 columns in the same order, so FindRecordById reads column 0 as created and 27 as
// finish_reason; id is the primary key, so at most one row comes back.
constexpr const char* kSelectQuery
    = "SELECT created, idnode, idchat, privacy, idnode_privacy, idchat_privacy, prompt_tokens, completion_tokens, "
      "price, model_code, model_name, model_prename, query, response, response_id, name, inc_query, query_edited, "
      "tokens_query_edited, inc_response, response_edited, tokens_response_edited, category, subcategory, keywords, "
      "response_message, show_reasoning, finish_reason FROM queries WHERE id = ?;";

} // namespace

// Hands out the text FinishPendingSetup runs, so a table created elsewhere has the columns these
// statements expect.
const char* QueriesTableSql() { return kCreateQueries; }

namespace {

// Before a write: the table the open could not create while another process held the file. False while the
// file is still held (the write would only wait out the busy time-out again).
bool FinishPendingSetup(Database& db)
{
    // Nothing was left over from the open, so the write goes ahead.
    if (!db.setupPending)
        return true;
    // Only SQLITE_OK clears the flag. Any other failure that IsLockedCode does not count as a held
    // file still returns true, so the write is tried and its own statement reports what went
    // wrong.
    const int rc = ExecSql(db.handle(), kCreateQueries);
    if (rc == SQLITE_OK)
        db.setupPending = false;
    return !IsLockedCode(rc);
}

} // namespace

std::int64_t MaxStoredNodeId(Database& db)
{
    DbLock lock = db.Lock();
    // SQL MAX of kRowNodeId over all rows, so one step gives the answer.
    SqliteStatement st(db.handle(),
                       std::string("SELECT MAX(") + kRowNodeId + ") FROM queries;"); // no rows: null, read as 0
    // A statement that cannot be prepared, or a step that yields no row, gives 0, the same as an
    // empty table.
    if (!st.ok() || st.Step() != SQLITE_ROW)
        return 0;
    return st.ColumnInt64(0);
}

bool TableExists(Database& db, const std::string& tableName)
{
    DbLock lock = db.Lock();
    // The name is bound rather than spliced into the text, so a name holding an apostrophe needs
    // no escaping. Only entries of type 'table' match, and `=` compares names case by case, so
    // "Queries" does not find `queries`.
    SqliteStatement st(db.handle(), "SELECT name FROM sqlite_master WHERE type='table' AND name=?;");
    if (!st.ok() || st.BindText(1, tableName) != SQLITE_OK)
        return false;
    return st.Step() == SQLITE_ROW;
}

std::int64_t insertRecord(Database& db, const QueryRecord& r)
{
    // Declared before the lock, so it is destroyed after the lock: the message is shown only once
    // the connection is let go.
    PendingMessage message;
    DbLock lock = db.Lock();
    // A write must not run before the pending table exists; 0 is the failure value because
    // AUTOINCREMENT ids start at 1.
    if (!FinishPendingSetup(db)) {
        message.Set("insertRecord: ", db.handle());
        return 0;
    }
    SqliteStatement st(db.handle(), kInsertQuery);
    if (!st.ok()) {
        message.Set("insertRecord: ", db.handle());
        return 0;
    }
    // The positions follow kInsertQuery's column list; the int fields go in as 64-bit values.
    st.BindInt64(1, r.created);
    st.BindInt64(2, r.idnode);
    st.BindInt64(3, r.idchat);
    st.BindInt(4, r.privacy);
    st.BindInt64(5, r.idnode_privacy);
    st.BindInt64(6, r.idchat_privacy);
    st.BindInt(7, r.prompt_tokens);
    st.BindInt(8, r.completion_tokens);
    st.BindInt64(9, r.price);
    st.BindText(10, r.model_code);
    st.BindText(11, r.model_name);
    st.BindText(12, r.model_prename);
    st.BindText(13, r.query);
    st.BindText(14, r.response);
    st.BindText(15, r.response_id);
    st.BindText(16, r.name);
    st.BindInt(17, r.inc_query);
    st.BindText(18, r.query_edited);
    st.BindInt(19, r.tokens_query_edited);
    st.BindInt(20, r.inc_response);
    st.BindText(21, r.response_edited);
    st.BindInt(22, r.tokens_response_edited);
    st.BindText(23, r.category);
    st.BindText(24, r.subcategory);
    st.BindText(25, r.keywords);
    st.BindText(26, r.response_message);
    st.BindInt(27, r.show_reasoning);
    st.BindText(28, r.finish_reason);
    // The "insertRecord2: " prefix tells a failed step apart from a failed prepare, which uses
    // "insertRecord: ".
    if (st.Step() != SQLITE_DONE) {
        message.Set("insertRecord2: ", db.handle());
        return 0;
    }
    // Read under the same lock as the insert: another thread's insert cannot slip in between.
    return db.LastInsertId();
}

bool getRecordById(Database& db, std::int64_t id, QueryRecord& r)
{
    // Passing the message makes both Missing and Failed report to the user; NotPrepared sets no
    // message, so it returns false silently. Taking the lock here too is harmless because it is
    // recursive.
    PendingMessage message;
    DbLock lock = db.Lock();
    return FindRecordById(db, id, r, &message) == RecordLookup::Found;
}

RecordLookup FindRecordById(Database& db, std::int64_t id, QueryRecord& r, PendingDbMessage* failure)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), kSelectQuery);
    if (!st.ok())
        return RecordLookup::NotPrepared;
    st.BindInt64(1, id);
    const int rc = st.Step();
    // This runs for SQLITE_DONE as well, so a missing row is reported whenever a failure holder is
    // given.
    if (rc != SQLITE_ROW && failure)
        failure->Set("getRecordById: ", db.handle()); // while the statement's error is still the connection's
    if (rc == SQLITE_DONE)
        return RecordLookup::Missing;
    if (rc != SQLITE_ROW)
        return RecordLookup::Failed;
    // Fields are assigned only after a row arrived, so Missing and Failed leave the record as it
    // was. idnode, idchat and the privacy ids are read as 64-bit values and narrowed to the
    // struct's int.
    r.created = st.ColumnInt64(0);
    r.idnode = static_cast<int>(st.ColumnInt64(1));
    r.idchat = static_cast<int>(st.ColumnInt64(2));
    r.privacy = st.ColumnInt(3);
    r.idnode_privacy = static_cast<int>(st.ColumnInt64(4));
    r.idchat_privacy = static_cast<int>(st.ColumnInt64(5));
    r.prompt_tokens = st.ColumnInt(6);
    r.completion_tokens = st.ColumnInt(7);
    r.price = st.ColumnInt64(8);
    r.model_code = st.ColumnUtf8(9);
    r.model_name = st.ColumnUtf8(10);
    r.model_prename = st.ColumnUtf8(11);
    r.query = st.ColumnUtf8(12);
    r.response = st.ColumnUtf8(13);
    r.response_id = st.ColumnUtf8(14);
    r.name = st.ColumnUtf8(15);
    r.inc_query = st.ColumnInt(16);
    r.query_edited = st.ColumnUtf8(17);
    r.tokens_query_edited = st.ColumnInt(18);
    r.inc_response = st.ColumnInt(19);
    r.response_edited = st.ColumnUtf8(20);
    r.tokens_response_edited = st.ColumnInt(21);
    r.category = st.ColumnUtf8(22);
    r.subcategory = st.ColumnUtf8(23);
    r.keywords = st.ColumnUtf8(24);
    r.response_message = st.ColumnUtf8(25);
    r.show_reasoning = st.ColumnInt(26);
    r.finish_reason = st.ColumnUtf8(27);
    return RecordLookup::Found;
}

bool updateQueryRec4Idchat(Database& db, std::int64_t id, int idchat, int idnode)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    // The same guard as insertRecord: no update runs against a table the open could not create.
    if (!FinishPendingSetup(db)) {
        message.Set("updateQueryRec4Idchat: ", db.handle());
        return false;
    }
    SqliteStatement st(db.handle(), "UPDATE queries SET idchat = ?, idnode = ? WHERE id = ?;");
    if (!st.ok()) {
        message.Set("updateQueryRec4Idchat: ", db.handle());
        return false;
    }
    st.BindInt64(1, idchat);
    st.BindInt64(2, idnode);
    st.BindInt64(3, id);
    // Changes() is read under the same lock as the step, so it counts this update's rows. An id
    // that matches no row gives false with no message.
    return st.Step() == SQLITE_DONE && db.Changes() > 0;
}

std::int64_t getIdQueryByIdAnswer(Database& db, const std::string& answerId)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    // A closed connection gives -1 without a message; the read needs no pending setup, so
    // FinishPendingSetup is not called.
    if (!db.isOpen())
        return -1;
    SqliteStatement st(db.handle(), "SELECT id FROM queries WHERE response_id = ?;");
    if (!st.ok()) {
        message.Set("getIdQueryByIdAnswer: ", db.handle());
        return -1;
    }
    if (st.BindText(1, answerId) != SQLITE_OK) {
        message.Set("getIdQueryByIdAnswer2: ", db.handle());
        return -1;
    }
    // With no ORDER BY, when several rows share the response_id, the first one SQLite steps to is
    // returned.
    const int rc = st.Step();
    if (rc == SQLITE_ROW)
        return st.ColumnInt64(0);
    if (rc != SQLITE_DONE)
        message.Set("getIdQueryByIdAnswer3: ", db.handle());
    // SQLITE_DONE (no row) reaches here silently; only a failed step sets a message.
    return -1;
}

bool deleteQueryRecord(Database& db, std::int64_t id)
{
    PendingMessage message;
    DbLock lock = db.Lock();
    if (!FinishPendingSetup(db)) {
        message.Set("deleteQueryRecord: ", db.handle());
        return false;
    }
    SqliteStatement st(db.handle(), "DELETE FROM queries WHERE id = ?;");
    if (!st.ok()) {
        message.Set("deleteQueryRecord: ", db.handle());
        return false;
    }
    st.BindInt64(1, id);
    // SQLITE_DONE also comes back when no row had that id, so true does not mean a row was
    // deleted.
    return st.Step() == SQLITE_DONE;
}

// Silent on every failure: it holds no PendingMessage. Rows are appended to what turns already
// holds; the vector is never cleared.
bool ReadChatTurns(Database& db, std::int64_t chatId, const std::string& modelCode, std::vector<ChatTurnRow>& turns)
{
    DbLock lock = db.Lock();
    SqliteStatement st(
        db.handle(),
        "SELECT query, response, prompt_tokens, completion_tokens, idnode, id FROM queries WHERE idchat = ? "
        "AND model_code = ? ORDER BY created ASC;");
    // Any failure in preparing or binding returns false before any row is read, so turns is then
    // unchanged.
    if (!st.ok() || st.BindInt64(1, chatId) != SQLITE_OK || st.BindText(2, modelCode) != SQLITE_OK)
        return false;
    // The loop stops at the first code other than SQLITE_ROW. Rows already appended stay in turns
    // when it breaks off, so false means the list may be partial. Rows with equal created values
    // come in an order SQLite chooses.
    int rc = SQLITE_ROW;
    while ((rc = st.Step()) == SQLITE_ROW)
        turns.push_back({st.ColumnUtf8(0), st.ColumnUtf8(1), st.ColumnInt(2), st.ColumnInt(3), st.ColumnInt64(4),
                         st.ColumnInt64(5)});
    return rc == SQLITE_DONE;
}
