#pragma once
// Files of the profile that cannot be read are never written over or deleted without a copy: the damaged bytes
// are kept beside the file under a dated name, a few such copies at most, and the user is told once.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// How many dated copies of one file are kept: the oldest (the state the user had when the file was first found
// damaged) and the newest others.
inline constexpr int kDamagedCopiesKept = 5;

enum class DamagedCopy {
    Move, // the damaged file leaves its place (the program then starts that file afresh)
    Copy, // the damaged file stays where it is (the program goes on using it)
};

// Keeps the file at path as path + ".bad-YYYYMMDD-HHMMSS" (local time of now, -2, -3 ... when that name is
// taken) and drops copies beyond kDamagedCopiesKept, never the oldest. The copy holds the file's bytes and is
// readable by the owner alone; a link is never kept as a link, and neither a link's target nor a file that is
// not a regular one (a FIFO, a device, a socket, a
// folder) is touched, whether moved or copied. Returns the copy's path, or an empty text when nothing could
// be kept (the file is then left where it is).
// A file that stays in place (Copy) is remembered beside its copies: while the same file is found damaged again,
// its first copy is returned and no new one made; *alreadyKept then says so, and the user was told before.
QString KeepDamagedCopy(const QString& path, DamagedCopy how, std::int64_t now, bool* alreadyKept = nullptr);
QString KeepDamagedCopy(const QString& path, DamagedCopy how, bool* alreadyKept = nullptr);
// Moves the damaged file to a dated copy as KeepDamagedCopy does; beforeMove is given the copy's name first, and
// nothing is moved when it returns false (so that a note naming the copy is written before the file leaves).
QString MoveDamagedFile(const QString& path, const std::function<bool(const QString& copy)>& beforeMove);

// Forgets that the file now at path (same device, inode and birth time) was kept and reported: a file that reads
// sound again (restored in place) is copied and reported afresh when it is found damaged later.
void ForgetKeptCopy(const QString& path);

// The dated copies of path, oldest first.
QStringList DamagedCopiesOf(const QString& path);

// The message shown when a data file is found damaged: which file, and where its copy is (or that none could be
// kept).
QString DamagedFileMessage(const QString& path, const QString& copy);
// The part of that message which tells where the copy is.
QString DamagedCopyNote(const QString& copy);

// Removes the temporary files that an interrupted atomic save of one of the profile's files leaves behind
// (name + ".tmp-" + six letters or digits, and name + ".part" of a seed copy; the same after name + ".reported")
// from folder. Returns how many were
// removed, whatever their age: only the program that holds the profile's lock calls it, so no other one can be
// writing them.
int RemoveStaleTempFiles(const QString& folder, const QStringList& names);

enum class FileRead {
    Ok,
    Missing, // nothing at the path (a link to nothing included)
    NotRegular, // a FIFO, a device, a folder or a link to one: never read
    TooLarge,
    Failed,
};

// Reads the whole file when it is a regular file (a link is followed to one only). Whether it is one is known
// before anything could block on it, and at most the size it had when opened is read.
FileRead ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& out);
// The SHA-1 of the file ReadRegularFile would read, read a piece at a time (no buffer of the file's size); empty
// unless Ok.
FileRead HashRegularFile(const QString& path, qint64 maxBytes, QByteArray& sha1);

// Tells the user, once per run for each path, that the file is not a regular file and is left alone.
void ReportNotRegularFile(const QString& path);
// True, after ReportNotRegularFile, when a FIFO, a device or a socket (a link followed) is at path.
bool RefuseSpecialFile(const QString& path);

// KeepDamagedCopy and then the message to the user. When no copy could be kept the file stays in place and is
// found damaged again at every load: the user is told about it once per run.
QString SetAsideDamagedFile(const QString& path, DamagedCopy how);
