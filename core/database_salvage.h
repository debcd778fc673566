#pragma once
// What a damaged quillora.db still holds, brought into the new database that takes its place: every table of the
// old file, every row that still reads, with its id, so that the journal, the chats and the catalogue keep what
// they had and every stored link (chats.dat's query nodes, a chat's rows) names the same row as before.

#include <sqlite3.h>

#include <QString>

#include <cstdint>

struct SalvageResult {
    std::int64_t answers = 0; // rows of `queries` copied
    std::int64_t rows = 0; // rows of every table copied
    bool opened = false; // the old file could be read at all
};

// Copies into fresh (the new database's connection, its lock held by the caller) every table of the file at
// oldPath, read only, table by table and row by row: a table fresh lacks is made as the old file declares it,
// columns both have are copied, and a row or a run of rows that reads damaged is passed over. Then each
// AUTOINCREMENT counter of fresh is moved past every id the old file's counters and rows held, and the one of
// `queries` past idFloor too, so no new row ever takes an id something may still name. One transaction: a kill
// half-way leaves the new file empty and the old one whole beside it.
SalvageResult SalvageDatabase(sqlite3* fresh, const QString& oldPath, std::int64_t idFloor);

// Moves the `queries` counter of db past idFloor when it is below it (a new table, or one that never held a
// row). False when it cannot be written.
bool RaiseQueriesCounter(sqlite3* db, std::int64_t idFloor);
