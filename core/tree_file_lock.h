#pragma once
// Tree files (chats.dat, queries.dat, prompts.dat) are written by windows on the UI thread and by query jobs
// on worker threads. Every change goes through ChangeTreeFile: under a process-wide lock for the file, the
// current file is loaded into a fresh tree, the change is applied and the tree is written atomically, so no
// writer can put back a stale copy and no reader ever sees a half-written file. The lock also holds off other
// processes (another copy of the program, tools) through a lock file beside the tree file.

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <functional>
#include <utility>

// Holds the lock of one tree file for its lifetime: a recursive mutex per file (keyed by the absolute, cleaned
// path) inside the process, and an exclusive flock on path + ".lock" between processes, taken by the outermost
// holder. Recursive, so that a save made while the lock is held (inside ChangeTreeFile) takes it again without
// deadlock. Where the lock file cannot be made (a read-only or missing folder) only the in-process lock is held:
// nothing can be written there anyway.
class TreeFileLock {
public:
    explicit TreeFileLock(const QString& path);
    ~TreeFileLock();
    TreeFileLock(const TreeFileLock&) = delete;
    TreeFileLock& operator=(const TreeFileLock&) = delete;

    struct Entry;

private:
    Entry* entry_;
};

// The lock file beside a tree file.
QString TreeLockFilePath(const QString& path);

// Writes to a temporary file beside the path and renames it over the path, mode 0600; the old file stays intact
// when anything fails. A link to a regular file is written through; a path that is a FIFO, a device or a link to
// one is refused.
bool WriteFileAtomically(const QString& path, const QByteArray& data);

// What both tree classes do to read their file, under the file's lock: the bytes (at most maxBytes) go to parse.
// A file that exists but cannot be read, or whose bytes parse refuses, sets loadFailed; a file that is not a
// regular one (a FIFO, a device) is refused at once and reported, and never read; a damaged file is moved
// aside first, kept for the user and out of the way, so that the next change starts the file afresh. A read
// that succeeds clears loadFailed; a missing file leaves it as it was.
bool LoadTreeFile(const QString& path, qint64 maxBytes, bool& loadFailed,
                  const std::function<bool(const QByteArray&)>& parse);

// And to write it: the bytes of serialize, atomically, under the file's lock. Refused (false) while loadFailed
// and the file still exists: a tree that could not be read is never written over it. A write clears loadFailed.
bool SaveTreeFileBytes(const QString& path, bool& loadFailed, const std::function<QByteArray()>& serialize);

enum class TreeChange {
    Saved, // the change was applied and the file written
    NotChanged, // the change reported that it changed nothing; the file was left alone
    LoadFailed, // the file exists but could not be read; it was left alone
    SaveFailed, // the write failed; the old file is intact
};

// Tells the user that a change of the tree file at path was not kept (LoadFailed, SaveFailed: the file is left as
// it was); nothing for Saved and NotChanged. Returns whether it told.
bool TellTreeChangeNotSaved(TreeChange result, const QString& path);

// Applies change to the current content of the file at path and saves the result. change gets the freshly
// loaded tree (a fresh tree when the file does not exist yet) and returns true when it changed something.
// On Saved, the saved tree is moved into *result when result is given, so a window can show it.
// TreeT needs a default constructor, bool Load(const QString&) and a SaveTreeFile(TreeT&, const QString&)
// found by argument-dependent lookup.
template <typename TreeT, typename Change>
TreeChange ChangeTreeFile(const QString& path, Change&& change, TreeT* result = nullptr)
{
    const TreeFileLock lock(path);
    TreeT tree;
    // A damaged file is set aside by the load (a copy kept, the user told); the change then starts a new file.
    // One that is still there could not be kept, and is never written over.
    if (QFileInfo::exists(path) && !tree.Load(path) && QFileInfo::exists(path))
        return TreeChange::LoadFailed;
    if (!std::invoke(std::forward<Change>(change), tree))
        return TreeChange::NotChanged;
    if (!SaveTreeFile(tree, path))
        return TreeChange::SaveFailed;
    if (result)
        *result = std::move(tree);
    return TreeChange::Saved;
}
