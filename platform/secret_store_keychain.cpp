/*
 * Keeps secrets in the desktop secret service through QtKeychain, with the file store fallback_ as
 * a second place. Each keychain call runs a job to its end in a local event loop with a time-out.
 * A failure or time-out clears usable_, and from then on every keychain call of this object
 * returns Unavailable at once, leaving only the fallback. Read tries the keychain first and falls
 * back on a missing entry or an unusable service. Write removes the file copy once the keychain
 * holds the secret, and Remove clears both places. Without QUILLORA_HAVE_KEYCHAIN the fallback is
 * the whole store.
 */
#include "platform/secret_store_keychain.h"

#include "core/app_folders.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#ifdef QUILLORA_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace {

#ifdef QUILLORA_HAVE_KEYCHAIN
// finished stays false on a time-out, and error starts as OtherError, so a job that never reported
// counts as failed.
struct JobResult {
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Runs a job to its end in a local event loop. The job deletes itself when it finishes, also after a time-out
// has already given up on it; the shared result outlives this call for that case.
template <typename Job, typename Setup>
std::shared_ptr<JobResult> RunJob(const QString& service, int timeoutMs, Setup setup)
{
    auto result = std::make_shared<JobResult>();
    // Without an application object no event loop can run, so the unfinished result comes back and
    // counts as a failure.
    if (!QCoreApplication::instance())
        return result;
    auto* job = new Job(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // the owner-only file is our fallback, not a plain settings file
    setup(*job);
    QEventLoop loop;
    QPointer<QEventLoop> loopRef(&loop);
    // The handler holds the result by shared pointer and the loop only by QPointer. After a
    // time-out this function has returned and the loop is gone, yet the job may still finish.
    QObject::connect(job, &QKeychain::Job::finished, job, [result, loopRef](QKeychain::Job* finished) {
        result->finished = true;
        result->error = finished->error();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
            result->text = read->textData();
        if (loopRef)
            loopRef->quit();
    });
    // The timer belongs to the loop, so it goes away with the loop and cannot quit a later one.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // A job that finished inside start() needs no loop.
    if (!result->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}
#endif

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, QString fallbackPath, int timeoutMs)
    : service_(std::move(service))
    , fallback_(std::move(fallbackPath))
    , timeoutMs_(timeoutMs)
{
#ifndef QUILLORA_HAVE_KEYCHAIN
    usable_ = false;
#endif
}

#ifdef QUILLORA_HAVE_KEYCHAIN
template <typename Job, typename Setup>
KeychainSecretStore::Outcome KeychainSecretStore::RunKeychainJob(Setup setup, bool missingIsAnswer, QString* text)
{
    if (!usable_)
        return Outcome::Unavailable;
    const auto r = RunJob<Job>(service_, timeoutMs_, setup);
    if (r->finished && r->error == QKeychain::NoError) {
        if (text)
            *text = r->text;
        return Outcome::Ok;
    }
    // EntryNotFound is an answer for read and delete; for a write it counts as a failure.
    if (missingIsAnswer && r->finished && r->error == QKeychain::EntryNotFound)
        return Outcome::NotFound;
    // Any other error, or a time-out, turns the keychain off for the rest of this object's life.
    usable_ = false;
    return Outcome::Unavailable;
}
#endif

KeychainSecretStore::Outcome KeychainSecretStore::KeychainRead(const QString& key, QString& value)
{
#ifdef QUILLORA_HAVE_KEYCHAIN
    return RunKeychainJob<QKeychain::ReadPasswordJob>([&](auto& job) { job.setKey(key); }, true, &value);
#else
    Q_UNUSED(key);
    Q_UNUSED(value);
    return Outcome::Unavailable;
#endif
}

KeychainSecretStore::Outcome KeychainSecretStore::KeychainWrite(const QString& key, const QString& value)
{
#ifdef QUILLORA_HAVE_KEYCHAIN
    return RunKeychainJob<QKeychain::WritePasswordJob>(
        [&](auto& job) {
            job.setKey(key);
            job.setTextData(value);
        },
        false, nullptr);
#else
    Q_UNUSED(key);
    Q_UNUSED(value);
    return Outcome::Unavailable;
#endif
}

KeychainSecretStore::Outcome KeychainSecretStore::KeychainDelete(const QString& key)
{
#ifdef QUILLORA_HAVE_KEYCHAIN
    return RunKeychainJob<QKeychain::DeletePasswordJob>([&](auto& job) { job.setKey(key); }, true, nullptr);
#else
    Q_UNUSED(key);
    return Outcome::Unavailable;
#endif
}

SecretStore::ReadResult KeychainSecretStore::Read(const QString& key, QString& value)
{
    switch (KeychainRead(key, value)) {
    case Outcome::Ok: return ReadResult::Found;
    case Outcome::NotFound:
    case Outcome::Unavailable:
        // A copy written while no secret service ran.
        return fallback_.Read(key, value);
    }
    return ReadResult::Failed;
}

bool KeychainSecretStore::Write(const QString& key, const QString& value)
{
    if (KeychainWrite(key, value) == Outcome::Ok) {
        fallback_.Remove(key); // no stale copy outside the secret service
        return true;
    }
    // When the keychain write fails, the secret goes to the fallback file.
    return fallback_.Write(key, value);
}

bool KeychainSecretStore::Remove(const QString& key)
{
    // The keychain's outcome is ignored; the return value is the fallback's removal alone.
    KeychainDelete(key);
    return fallback_.Remove(key);
}

std::unique_ptr<SecretStore> MakeDesktopSecretStore(const AppFolders& folders)
{
    return std::make_unique<KeychainSecretStore>(QStringLiteral("Quillora"), folders.SetsPath + kSecretFileName);
}
