#pragma once
// What the files of quillora.db's access share among themselves (core/database.cpp, core/database_index.cpp,
// core/query_list.cpp, core/database_open.cpp, core/database_salvage.cpp); not for other callers.

#include <sqlite3.h>

// The declaration of `queries`, as the open runs it (core/database.cpp).
const char* QueriesTableSql();

namespace database_parts {

// The larger of a row's two chats.dat ids, as the ids index holds it: only a statement that names it word for word
// is given that index (the history's statements keep the plans of their own index).
inline constexpr char kRowNodeId[] = "MAX(IFNULL(idnode, 0), IFNULL(idchat, 0))";

// A plan is made from the schema the connection last read: an index another connection made since (the journal's,
// made on a connection of its own) is seen once a statement that reads the file has run.
void SeeNewIndexes(sqlite3* db);

// Reads the pages of the connection's file that are not in memory, once, in the file's order (see query_list.cpp).
void ReadFileAhead(sqlite3* db);

} // namespace database_parts
