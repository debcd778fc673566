#pragma once
// The indexes of `queries` the program makes on a file that lacks them (core/database_index.cpp), off the UI thread.

#include "core/db_connection.h"

#include <atomic>
#include <functional>

enum class IndexMaking {
    Made, // there now, or already
    GaveWay, // the file was held, or stop was set: nothing changed, to be tried again later
    Failed, // the file cannot take it (read-only, damaged, no table): read without it
};
// Makes the index of the chats.dat ids the rows name when it is missing (a file of an older run: a read of every
// row, once). On a connection of its own, so that no statement on db's connections waits for its lock meanwhile (a
// look-up reads the rows instead). Begins only while no other connection writes the file; gives way, rolled back,
// as soon as one of the program's own statements (the making of the journal's index among them) waits for the file
// or *stop is set; waits for readers at the commit, up to db's busy time-out (the background check gives way to
// it). Silent. Off the UI thread.
IndexMaking MakeNodeIdIndex(Database& db, const std::atomic<bool>* stop = nullptr);
// While one lives, no index is made: a making under way gives way (rolled back) and has closed its connection by the
// time the constructor returns, and none begins. Taken before the database file leaves its place (a damaged file
// moved aside, a salvaged one put in): a making's connection would write into the file it had, or leave its
// journal beside the new one.
class IndexMakingPause {
public:
    IndexMakingPause();
    ~IndexMakingPause();
    IndexMakingPause(const IndexMakingPause&) = delete;
    IndexMakingPause& operator=(const IndexMakingPause&) = delete;
};
// Whether an IndexMakingPause is held.
bool IndexMakingsPaused();
// For tests: called on the thread that makes the index, inside its write transaction, before the index is made.
void SetNodeIdIndexHook(std::function<void()> hook);
// The same for the journal's index (EnsureJournalIndex).
void SetJournalIndexHook(std::function<void()> hook);

// The journal's index (`created`, `idchat`, `model_name` and the token counts, a few dozen bytes a row): the
// journal's counts, token sums and groups, and its rows in date order, are read from it alone, not from the rows,
// which a long history spreads over a file of a gigabyte. Made when missing (a new file, or a file of an older
// run: that once, the whole table is read) as MakeNodeIdIndex makes its own, on a connection of its own, so that
// no statement on db's connections waits for it; a making of the ids index gives way to it. A file that cannot
// take it (read-only, damaged, held by another process, an older table), a making that gave way (a write of the
// program's, *stop) or a connection inside a transaction: false, silently, and the journal reads the rows; the
// next call tries again. True when the index is there. Off the UI thread.
bool EnsureJournalIndex(Database& db, const std::atomic<bool>* stop = nullptr);
