#pragma once
// Accessors of quillora.db: the file itself and the `queries` table (single rows and the journal's reads).
//
// Errors that the user must see go through NotifyUser as the accessor's prefix followed by SQLite's error text;
// the accessor then returns false, 0 or -1. Each accessor holds the connection's lock for its statement.

#include "core/database_index.h"
#include "core/database_open.h"
#include "core/db_connection.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One row of `queries`, columns `created` to `finish_reason` in table order; texts are UTF-8.
struct QueryRecord {
    std::int64_t created = 0;
    int idnode = 0;
    int idchat = 0;
    int privacy = 0;
    int idnode_privacy = 0;
    int idchat_privacy = 0;
    int prompt_tokens = 0;
    int completion_tokens = 0;
    std::int64_t price = 0;
    std::string model_code;
    std::string model_name;
    std::string model_prename;
    std::string query;
    std::string response;
    std::string response_id;
    std::string name;
    int inc_query = 0;
    std::string query_edited;
    int tokens_query_edited = 0;
    int inc_response = 0;
    std::string response_edited;
    int tokens_response_edited = 0;
    std::string category;
    std::string subcategory;
    std::string keywords;
    std::string response_message;
    int show_reasoning = 0;
    std::string finish_reason;

    bool operator==(const QueryRecord&) const = default;
};

// Whether a table of that name exists; silent, false on any failure.
bool TableExists(Database& db, const std::string& tableName);

// The new row id, or 0 after "insertRecord: " / "insertRecord2: ".
std::int64_t insertRecord(Database& db, const QueryRecord& record);
// Fills `record` and returns true; "getRecordById: " when there is no such row (record untouched).
bool getRecordById(Database& db, std::int64_t id, QueryRecord& record);
enum class RecordLookup {
    Found, // record filled
    Missing, // no row has that id (record untouched)
    Failed, // the statement failed (a damaged or missing table; record untouched)
    NotPrepared, // no connection or no table
};
// The same, without a message unless failure is given (for a page that says what happened in its own words).
RecordLookup FindRecordById(Database& db, std::int64_t id, QueryRecord& record, PendingDbMessage* failure = nullptr);
// True when a row changed; "updateQueryRec4Idchat: " when the statement cannot be prepared.
bool updateQueryRec4Idchat(Database& db, std::int64_t id, int idchat, int idnode);
// The row id whose response_id is `answerId`; -1 when none (silent) or after a message.
std::int64_t getIdQueryByIdAnswer(Database& db, const std::string& answerId);
// The largest chats.dat id that a row names (idnode or idchat); 0 when none or on any failure, silently. Looked up
// in the index MakeNodeIdIndex makes; while there is none (a file of an older run, until it is made) every row is
// read.
std::int64_t MaxStoredNodeId(Database& db);

// "DELETE FROM queries WHERE id = ?;"; "deleteQueryRecord: " when it cannot be prepared; whether the step ended.
bool deleteQueryRecord(Database& db, std::int64_t id);

// The journal's reads of `queries`. Conditions and orders are SQL built by the functions below; texts from the
// user go in as literals with their apostrophes doubled.

// The text as the body of a single-quoted SQL literal: UTF-8, apostrophes doubled, NUL characters dropped
// (they would end the statement text early). LIKE wildcards are left alone on purpose.
std::string SqlLiteralBody(const QString& text);

// The journal's filter; an empty text or an unset bound adds no condition.
struct QueriesFilter {
    QString query; // part of query_edited
    QString answer; // part of response_edited
    std::optional<std::int64_t> createdFrom;
    std::optional<std::int64_t> createdTo; // inclusive
    QString modelName; // part of model_name
};
// Up to five conditions joined by " AND "; empty when no filter is on.
std::string QueriesFilterCondition(const QueriesFilter& filter);

enum class QueriesSortColumn {
    Created,
    Chat
};
struct QueriesSortKey {
    QueriesSortColumn column = QueriesSortColumn::Created;
    bool descending = true;
};
// "ORDER BY created DESC" and the like; the second key is left out when absent or the same column.
std::string QueriesOrderClause(QueriesSortKey primary, std::optional<QueriesSortKey> secondary);

// One row of the journal's table, valid only inside the callback that receives it.
struct QueryListRow {
    std::int64_t id = 0;
    std::int64_t created = 0;
    bool createdNull = false;
    std::string_view name;
    std::string_view query;
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
    std::string_view modelName;
    std::string_view modelPrename;
    std::int64_t chatId = 0;
    bool chatNull = false;
};

// Every row passing the condition (may be empty), in the given order. False when the statement cannot run or
// breaks off: the rows already given are then not the whole answer.
bool ForEachQueryListRow(Database& db, const std::string& condition, const std::string& order,
                         const std::function<void(const QueryListRow&)>& each);
// The same for the first `limit` rows only (the order's first; all when limit is negative).
bool ForEachQueryListRow(Database& db, const std::string& condition, const std::string& order, std::int64_t limit,
                         const std::function<void(const QueryListRow&)>& each);
// Every row, or 0 on failure.
std::int64_t CountQueries(Database& db);

// One group of the rows passing a condition: the value of the group expression (as text, and as a number), how
// many rows it has and their token sums. Valid only inside the callback that receives it.
struct QueryGroupRow {
    std::string_view key;
    std::int64_t index = 0;
    std::int64_t count = 0;
    std::int64_t promptTokens = 0;
    std::int64_t completionTokens = 0;
};
// Each group of `groupBy` (an SQL expression over the columns) among the rows passing the condition, counted by
// SQL without reading the rows' texts. False when the statement cannot run or breaks off.
bool ForEachQueryGroup(Database& db, const std::string& condition, const std::string& groupBy,
                       const std::function<void(const QueryGroupRow&)>& each);

// A database file of at least this many bytes is read ahead as the program starts (ReadDatabaseAhead).
inline constexpr std::int64_t kReadAheadFileBytes = std::int64_t(32) << 20;

// Reads the database's file into memory on two workers handed to start (false when it refuses one), the first
// half from the file's start and the second from its end, toward the middle, each piece only when not in memory
// already; stop ends them between pieces. A long history not in memory (after a reboot) is then read while the
// window and the web engine start, and the journal's rows, which run through the file from one end or the other,
// come after the reads rather than wait for the whole file (db.ReadsAhead counts the reads running). Nothing for a
// file shorter than kReadAheadFileBytes or a connection not open.
void ReadDatabaseAhead(Database& db, const std::function<bool(std::function<void()>)>& start,
                       const std::atomic<bool>* stop);

// A read transaction: the journal's counts and rows agree. Ends with COMMIT only what its own BEGIN started; a
// connection already inside a transaction is left alone. Hold the connection's lock around it.
class QueriesReadTransaction {
public:
    explicit QueriesReadTransaction(Database* db);
    ~QueriesReadTransaction();
    QueriesReadTransaction(const QueriesReadTransaction&) = delete;
    QueriesReadTransaction& operator=(const QueriesReadTransaction&) = delete;

private:
    Database* db_;
    bool begun_ = false;
};

// The earlier turns of a chat with one model, oldest first: query, answer and their token counts.
struct ChatTurnRow {
    std::string query;
    std::string response;
    int promptTokens = 0;
    int completionTokens = 0;
    std::int64_t nodeId = 0; // idnode
    std::int64_t rowId = 0; // id
};
// False when the statement cannot be prepared or breaks off.
bool ReadChatTurns(Database& db, std::int64_t chatId, const std::string& modelCode, std::vector<ChatTurnRow>& turns);
