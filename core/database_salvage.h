#pragma once
// What a damaged quillora.db still holds, brought back into the file in its place: every row of the program's own
// tables that still reads, with its id, so that the journal, the chats and the catalogue keep what they had and
// every stored link (chats.dat's query nodes, a chat's rows) names the same row as before.
//
// Threads: the copy is read and the new file filled on the calling thread (a worker's, or the start's) on
// connections of its own, with no lock held; only the last step, which adds what was stored meanwhile and puts the
// new file in place, holds the application connection's lock (Database::Lock), short.
//
// A salvage is whole or not at all: the rows go into a side file (the database's name + ".restoring") that takes the
// database's place only once complete. Until then a note beside the database (name + ".salvage") names the kept
// copy, so that a start after a kill, a full disk or any failure does the salvage again from that copy.

#include "core/db_connection.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

// A salvage the start found due: the kept copy of the damaged file, and what was wrong with it (in words).
struct DueSalvage {
    QString copy;
    QString finding;
    bool due() const { return !copy.isEmpty(); }
};

// The note of a salvage due for the database at path: written before the damaged file leaves its place, removed
// once the salvaged file took it. False when it cannot be written.
bool NoteDueSalvage(const QString& path, const DueSalvage& salvage);
// The salvage due for the database at path; none when there is no note or its copy is gone.
DueSalvage FindDueSalvage(const QString& path);

struct SalvageResult {
    enum class End {
        Done, // the salvaged file is in place
        Failed, // nothing changed; the note stays, for the next start
        Stopped, // *stop was set: nothing changed; the note stays
    };
    End end = End::Failed;
    std::int64_t answers = 0; // rows of `queries` the copy gave
    std::int64_t rows = 0; // rows of every table the copy gave
    bool opened = false; // the copy could be read at all
    QString failure; // why it failed, in words, when it did
};

// Builds the side file from the program's own declarations and copies into it, column by column, every row of the
// copy's tables of the program's that still reads (other tables, views and triggers of the copy are left there:
// nothing of the copy's text is run); then, under db's lock, the rows stored in the database at path since (the
// connection's file) with their ids unless the copy's row holds it; moves every AUTOINCREMENT counter past every id
// the copy, the file in place and idFloor (for `queries`) hold; and puts the side file in place of path and opens db
// on it. The note is removed once that is done. A failure or a stop leaves db on the file it had.
SalvageResult SalvageDatabase(Database& db, const QString& path, const DueSalvage& salvage, std::int64_t idFloor,
                              const std::atomic<bool>* stop = nullptr);

// The largest `queries` id the copy holds, as far as it reads (its counter and its last row); 0 when none reads.
std::int64_t LargestAnswerIdOf(const QString& copy);

// Moves the `queries` counter of db past idFloor when it is below it (a new table, or one that never held a
// row). False when it cannot be written.
bool RaiseQueriesCounter(sqlite3* db, std::int64_t idFloor);

// For tests: called at each step of a salvage (rows: how many the copy gave so far).
enum class SalvageStep {
    Begun, // the side file is made, nothing copied yet
    Row, // after each row of the copy
    Copied, // every row of the copy is in, the side file not yet committed
    Committed, // the side file is whole, not yet in place
    InPlace, // the side file took the database's place, the note is not yet removed
};
void SetSalvageHook(std::function<void(SalvageStep, std::int64_t rows)> hook);
