#pragma once
// Where secrets (the account password) are kept instead of params.dat. The platform layer installs the desktop
// secret service; core code only sees this interface.

#include <QHash>
#include <QString>

#include <mutex>

class SecretStore {
public:
    enum class ReadResult {
        Found,
        NotFound,
        Failed
    };

    virtual ~SecretStore() = default;
    virtual ReadResult Read(const QString& key, QString& value) = 0;
    // False when the secret could not be stored; the caller then keeps it where it was.
    virtual bool Write(const QString& key, const QString& value) = 0;
    // True when no copy of the key remains (also when there was none).
    virtual bool Remove(const QString& key) = 0;
};

// The key of the service account's password.
inline const QString kAccountPasswordKey = QStringLiteral("account-password");

// The process-wide store (not owned); nullptr (the default) means none, and secrets stay where they were.
void SetSecretStore(SecretStore* store);
SecretStore* CurrentSecretStore();

// Keeps secrets in memory only; for tests and as a stand-in.
class MemorySecretStore : public SecretStore {
public:
    ReadResult Read(const QString& key, QString& value) override;
    bool Write(const QString& key, const QString& value) override;
    bool Remove(const QString& key) override;

private:
    std::mutex mutex_;
    QHash<QString, QString> values_;
};

// Keeps secrets in one JSON file readable and writable by its owner only (mode 0600), rewritten atomically.
// Used where no desktop secret service answers.
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(QString path)
        : path_(std::move(path))
    {
    }
    const QString& Path() const { return path_; }

    ReadResult Read(const QString& key, QString& value) override;
    bool Write(const QString& key, const QString& value) override;
    bool Remove(const QString& key) override;

private:
    bool Load(QHash<QString, QString>& values, bool& broken) const;
    bool Store(const QHash<QString, QString>& values) const;

    std::mutex mutex_;
    QString path_;
};

// The fallback file's name inside the sets folder.
inline const QString kSecretFileName = QStringLiteral("secrets.json");
