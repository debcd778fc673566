#include "core/tree_file_lock.h"

#include "core/app_folders.h"
#include "core/damaged_file.h"

#include <QDir>
#include <QFile>

#include <map>

#include <unistd.h>
#include <memory>

std::recursive_mutex& TreeFileMutex(const QString& path)
{
    static std::mutex guard;
    // Entries are never removed: the program knows three tree files, tests a few more.
    static std::map<QString, std::unique_ptr<std::recursive_mutex>> locks;
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::lock_guard<std::mutex> lock(guard);
    auto& slot = locks[key];
    if (!slot)
        slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

bool ReadFileBounded(const QString& path, qint64 maxBytes, QByteArray& out)
{
    out.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < 0 || size > maxBytes)
        return false;
    out = file.readAll();
    if (file.error() != QFileDevice::NoError || out.size() != size) {
        out.clear();
        return false;
    }
    return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data)
{
    // A file the user made read-only stays as it is (the rename would replace it regardless of its mode).
    const QByteArray native = QFile::encodeName(path);
    if (::access(native.constData(), F_OK) == 0 && ::access(native.constData(), W_OK) != 0)
        return false;
    // The trees hold the user's chats and prompts: owner-only, whatever the umask.
    return WritePrivateFileAtomically(path, data);
}

bool LoadTreeFile(const QString& path, qint64 maxBytes, bool& loadFailed,
                  const std::function<bool(const QByteArray&)>& parse)
{
    std::lock_guard<std::recursive_mutex> lock(TreeFileMutex(path));
    QByteArray bytes;
    if (!ReadFileBounded(path, maxBytes, bytes)) {
        if (QFileInfo::exists(path))
            loadFailed = true;
        return false;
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
    std::lock_guard<std::recursive_mutex> lock(TreeFileMutex(path));
    if (loadFailed && QFileInfo::exists(path))
        return false;
    const QByteArray bytes = serialize();
    if (bytes.isEmpty() || !WriteFileAtomically(path, bytes))
        return false;
    // The file is this tree's own from now on (a damaged one was kept aside).
    loadFailed = false;
    return true;
}
