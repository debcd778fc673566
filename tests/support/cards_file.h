#pragma once
// The cards table as another connection than the program's sees it.

#include <sqlite3.h>

// The number of rows of the cards table, or -1 when it cannot be read.
inline int CountCards(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM cards;", -1, &stmt, nullptr);
    const int n = stmt && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
}
