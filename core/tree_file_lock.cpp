#include "core/tree_file_lock.h"

#include "core/app_folders.h"
#include "core/damaged_file.h"
#include "core/notifier.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct TreeFileLock::Entry {
    std::recursive_mutex mutex;
    QString lockPath;
    int depth = 0; // changed only by the thread holding mutex
    int fd = -1;
};

namespace {

TreeFileLock::Entry& EntryOf(const QString& path)
{
    static std::mutex guard;
    // Entries are never removed: the program knows three tree files, tests a few more.
    static std::map<QString, std::unique_ptr<TreeFileLock::Entry>> entries;
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::lock_guard<std::mutex> lock(guard);
    auto& slot = entries[key];
    if (!slot) {
        slot = std::make_unique<TreeFileLock::Entry>();
        slot->lockPath = TreeLockFilePath(key);
    }
    return *slot;
}

} // namespace

QString TreeLockFilePath(const QString& path) { return path + QStringLiteral(".lock"); }

TreeFileLock::TreeFileLock(const QString& path)
    : entry_(&EntryOf(path))
{
    entry_->mutex.lock();
    if (entry_->depth++ > 0)
        return;
    const QByteArray native = QFile::encodeName(entry_->lockPath);
    entry_->fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (entry_->fd < 0)
        return;
    struct stat info { };
    if (::fstat(entry_->fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(entry_->fd); // not a lock file of ours: a FIFO or device is never waited on
        entry_->fd = -1;
        return;
    }
    while (::flock(entry_->fd, LOCK_EX) != 0 && errno == EINTR) { }
}

TreeFileLock::~TreeFileLock()
{
    if (--entry_->depth == 0 && entry_->fd >= 0) {
        ::close(entry_->fd); // lets the flock go
        entry_->fd = -1;
    }
    entry_->mutex.unlock();
}

bool WriteFileAtomically(const QString& path, const QByteArray& data)
{
    // A file the user made read-only stays as it is (the rename would replace it regardless of its mode).
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) == 0 && ::access(native.constData(), W_OK) != 0)
        return false;
    // Only a regular file is replaced; a link to one is written through (the link stays), anything else is
    // left alone.
    struct stat st { };
    QString target = path;
    if (::lstat(native.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (::stat(native.constData(), &st) == 0) {
                if (!S_ISREG(st.st_mode))
                    return false;
                target = QFileInfo(path).canonicalFilePath();
                if (target.isEmpty())
                    return false;
            }
        } else if (!S_ISREG(st.st_mode)) {
            return false;
        }
    }
    // The trees hold the user's chats and prompts: owner-only, whatever the umask.
    return WritePrivateFileAtomically(target, data);
}

bool LoadTreeFile(const QString& path, qint64 maxBytes, bool& loadFailed,
                  const std::function<bool(const QByteArray&)>& parse)
{
    const TreeFileLock lock(path);
    QByteArray bytes;
    switch (ReadRegularFile(path, maxBytes, bytes)) {
    case FileRead::Ok: break;
    case FileRead::Missing:
        if (QFileInfo::exists(path))
            loadFailed = true;
        return false;
    case FileRead::NotRegular:
        // A FIFO or a device is neither read nor set aside; nothing is written over it.
        ReportNotRegularFile(path);
        loadFailed = true;
        return false;
    case FileRead::TooLarge:
    case FileRead::Failed: loadFailed = true; return false;
    }
    if (!parse(bytes)) {
        SetAsideDamagedFile(path, DamagedCopy::Move);
        loadFailed = true;
        return false;
    }
    loadFailed = false;
    return true;
}

bool SaveTreeFileBytes(const QString& path, bool& loadFailed, const std::function<QByteArray()>& serialize)
{
    const TreeFileLock lock(path);
    if (loadFailed && QFileInfo::exists(path))
        return false;
    const QByteArray bytes = serialize();
    if (bytes.isEmpty() || !WriteFileAtomically(path, bytes))
        return false;
    // The file is this tree's own from now on (a damaged one was kept aside).
    loadFailed = false;
    return true;
}

bool TellTreeChangeNotSaved(TreeChange result, const QString& path)
{
    const QString file = QDir::toNativeSeparators(path);
    switch (result) {
    case TreeChange::Saved:
    case TreeChange::NotChanged: return false;
    case TreeChange::LoadFailed:
        NotifyUser(QStringLiteral("Не удалось прочитать файл %1. Изменение не сохранено; файл оставлен без изменений.")
                       .arg(file));
        return true;
    case TreeChange::SaveFailed:
        NotifyUser(QStringLiteral("Не удалось записать файл %1 (нет места на диске или нет прав на запись). Изменение "
                                  "не сохранено; прежний файл цел.")
                       .arg(file));
        return true;
    }
    return false;
}
