#pragma once
// One running program per profile. The first start takes a lock file in the profile folder (QLockFile: a lock
// left by a program that is no longer running is taken over) before any other file of the profile is read, and
// listens on a local socket named after the profile's path; a later start asks it to bring its window to the
// front and ends, or says that the program is already running when no answer comes.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

class ProfileInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Owner, // the lock is this program's: start
        Forwarded, // the running program was asked to show its window: end
        Busy, // the profile is in use (or its lock cannot be made) and no running program answered: end
    };

    // profileFolder: the folder that holds every file of the profile (AppFolders::AppPath).
    explicit ProfileInstance(const QString& profileFolder, QObject* parent = nullptr);
    ~ProfileInstance() override;

    // Takes the profile's lock or asks its holder to show its window; touches no other file of the profile.
    Claim Take();
    // After Owner: a later start on the profile calls raise. False when the socket cannot be made (later starts
    // then show the message).
    bool Listen(std::function<void()> raise);

    // What a later start says when the running program does not answer.
    QString BusyMessage() const;

    QString LockFilePath() const;
    // The local socket's name: the user and a hash of the profile's path, so that two profiles never share one.
    static QString ServerName(const QString& profileFolder);

private:
    bool AskOwnerToShow() const;

    QString folder_;
    QLockFile lock_;
    QLocalServer* server_ = nullptr;
    std::function<void()> raise_;
};
