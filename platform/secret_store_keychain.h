#pragma once
// The desktop secret service (QtKeychain: Secret Service or KWallet) as the program's secret store. Where no
// secret service answers, secrets go to a file readable by the user alone.

#include "core/secret_store.h"

#include <QString>

#include <atomic>
#include <memory>

class AppFolders;

class KeychainSecretStore : public SecretStore {
public:
    // service: the name the entries are filed under; fallbackPath: the owner-only file used without a service.
    KeychainSecretStore(QString service, QString fallbackPath, int timeoutMs = 15000);

    ReadResult Read(const QString& key, QString& value) override;
    bool Write(const QString& key, const QString& value) override;
    bool Remove(const QString& key) override;

    // False once the secret service failed to answer; from then on only the file is used.
    bool KeychainUsable() const { return usable_.load(); }

private:
    enum class Outcome {
        Ok,
        NotFound,
        Unavailable
    };
    Outcome KeychainRead(const QString& key, QString& value);
    Outcome KeychainWrite(const QString& key, const QString& value);
    Outcome KeychainDelete(const QString& key);
    // Runs one keychain job while the keychain is usable. A missing entry is NotFound when the job may meet
    // one; any other failure, or no answer in time, makes the keychain unusable from then on.
    template <typename Job, typename Setup> Outcome RunKeychainJob(Setup setup, bool missingIsAnswer, QString* text);

    QString service_;
    FileSecretStore fallback_;
    int timeoutMs_;
    std::atomic<bool> usable_{true};
};

// The store the application installs with SetSecretStore: entries under "Quillora", the fallback file in the
// sets folder.
std::unique_ptr<SecretStore> MakeDesktopSecretStore(const AppFolders& folders);
