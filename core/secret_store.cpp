/*
 * Holds the process-wide secret store pointer and two SecretStore implementations: a mutex-guarded
 * in-memory hash, and a file store keeping string pairs in one JSON object. Each file-store call
 * takes its mutex, loads the whole file, changes the map and writes it back whole, so nothing is
 * cached between calls. A file over 1 MiB or not a JSON object counts as broken: reads then fail
 * and writes refuse to replace it.
 */
#include "core/secret_store.h"

#include "core/app_folders.h"
#include "core/damaged_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

namespace {
// Atomic so the store can be set and fetched from different threads without a lock; the pointer
// does not own the store.
std::atomic<SecretStore*> g_store{nullptr};
} // namespace

void SetSecretStore(SecretStore* store) { g_store.store(store); }

SecretStore* CurrentSecretStore() { return g_store.load(); }

SecretStore::ReadResult MemorySecretStore::Read(const QString& key, QString& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return ReadResult::NotFound;
    value = it.value();
    return ReadResult::Found;
}

bool MemorySecretStore::Write(const QString& key, const QString& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_.insert(key, value);
    return true;
}

bool MemorySecretStore::Remove(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_.remove(key);
    return true;
}

// False when the file could not be read at all; true with broken set when it exists but is
// unusable; true with values untouched when missing, so Read then answers NotFound.
bool FileSecretStore::Load(QHash<QString, QString>& values, bool& broken) const
{
    broken = false;
    QByteArray bytes;
    // A FIFO or a device at the path would hold the start up: it is refused before anything opens it.
    switch (ReadRegularFile(path_, 1 << 20, bytes)) {
    case FileRead::Ok: break;
    case FileRead::Missing: return true;
    case FileRead::TooLarge: broken = true; return true;
    case FileRead::NotRegular: ReportNotRegularFile(path_); return false;
    case FileRead::Failed: return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) {
        broken = true;
        return true;
    }
    const QJsonObject object = doc.object();
    // Non-string members are dropped here, so the next Store leaves them out of the file.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            values.insert(it.key(), it.value().toString());
    }
    return true;
}

bool FileSecretStore::Store(const QHash<QString, QString>& values) const
{
    // Removing the last secret deletes the file rather than writing an empty object; an already
    // absent file counts as success.
    if (values.isEmpty())
        return !QFile::exists(path_) || QFile::remove(path_);
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), it.value());
    return WritePrivateFileAtomically(path_, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

SecretStore::ReadResult FileSecretStore::Read(const QString& key, QString& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QHash<QString, QString> values;
    bool broken = false;
    if (!Load(values, broken) || broken)
        return ReadResult::Failed;
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        return ReadResult::NotFound;
    value = it.value();
    return ReadResult::Found;
}

bool FileSecretStore::Write(const QString& key, const QString& value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QHash<QString, QString> values;
    bool broken = false;
    // A file that cannot be read is not overwritten: it may hold other secrets.
    if (!Load(values, broken) || broken)
        return false;
    values.insert(key, value);
    return Store(values);
}

bool FileSecretStore::Remove(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    QHash<QString, QString> values;
    bool broken = false;
    if (!Load(values, broken) || broken)
        return false;
    // An absent key leaves the file unrewritten.
    if (!values.contains(key))
        return true;
    values.remove(key);
    return Store(values);
}
