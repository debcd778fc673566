#pragma once
// Opening quillora.db at the start, and what becomes of a file found damaged: it leaves its place for a new one,
// which then takes back what the damaged one still holds (core/database_salvage.h).
//
// Threads: the open runs on the UI thread before any window, under the connection's lock, and reads no more of the
// file than its header (a commit cut short is played back by the library first). The salvage it finds due is left
// to the caller to run off the UI thread (DatabaseOpening::salvage) or done at once. ReplaceDamagedDatabase runs on
// the background check's worker: the index makings are paused and the connection's lock held while the file moves.

#include "core/database_salvage.h"
#include "core/db_connection.h"

#include <QString>

#include <atomic>

// What an open needs besides the file: chats.dat, whose query nodes name rows (a new table's ids start above them);
// replaced, when given, is set once a damaged file's salvage put a new file in its place. salvage, when given, gets
// a salvage found due instead of it being done before the open returns: FinishSalvage then does it.
struct DatabaseOpening {
    QString chatsFile;
    bool* replaced = nullptr;
    DueSalvage* salvage = nullptr;
};

// Opens the file at `path` (created with mode 0600 when missing) and creates `queries` when missing. Only the
// file's header is checked here (no read of the whole file): a file that is no database, is shorter than its
// header says, or that the library finds damaged is moved aside and a new one started, which takes every row the
// old one still reads, with its id (SalvageDatabase); a salvage cut short at an earlier run is done again. The
// user is told where the old file is and how many answers were kept. Open and create failures are told in
// Russian; the handle is null after either.
bool openOrCreateDatabase(Database& db, const QString& path, const DatabaseOpening& opening = {});
// After the full check found the file damaged: closes the connection, moves the file aside, starts a new one,
// and (unless opening.salvage takes it) brings into it what the old one still reads, and tells the user. Nothing new
// is stored while the file moves. False when the file could not be moved or the new one cannot be opened.
bool ReplaceDamagedDatabase(Database& db, const QString& path, const QString& finding,
                            const DatabaseOpening& opening = {});
// Does a salvage found due, tells the user how it went, and sets *opening.replaced when the salvaged file took
// the database's place. Stopped by *stop (a salvage stopped is done again at the next start). Whether it was done.
bool FinishSalvage(Database& db, const QString& path, const DueSalvage& salvage, const DatabaseOpening& opening,
                   const std::atomic<bool>* stop = nullptr);
