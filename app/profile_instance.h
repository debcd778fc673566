#pragma once
// One running program per profile. The first start takes a lock file in the profile folder before any other file
// of the profile is read, and listens on a local socket named after the profile's path; a later start asks it to
// bring its window to the front and ends, or says that the program is already running when no answer comes.
//
// The lock is the kernel's (flock) on quillora.lock: it ends with the process that holds it, however that process
// ends, so a file left by a power cut or a kill (empty, garbage, unreadable) never locks the user out. A lock path
// that is not a regular file (a folder, a link, a FIFO, a device) is never opened in a way that could block: the
// start is refused with a message that names it.

#include <QObject>
#include <QString>

#include <functional>

class QDeadlineTimer;
class ProfileListener;

class ProfileInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Owner, // the lock is this program's: start
        Forwarded, // the running program was asked to show its window: end
        Busy, // the profile is in use, its lock cannot be made or is not a regular file: end (BusyMessage says why)
    };

    // profileFolder: the folder that holds every file of the profile (AppFolders::AppPath).
    explicit ProfileInstance(const QString& profileFolder, QObject* parent = nullptr);
    // Lets the lock go (the lock file is removed while it is still held).
    ~ProfileInstance() override;

    // Takes the profile's lock or asks its holder to show its window; touches no other file of the profile. While
    // the holder is still starting (no socket yet, or no answer), it is asked again for up to answerWaitMs.
    Claim Take(int answerWaitMs = kDefaultAnswerWaitMs);
    // After Owner: a later start on the profile calls raise (set it later with SetRaise). False when the socket
    // cannot be made (later starts then show the message).
    bool Listen(std::function<void()> raise = {});
    void SetRaise(std::function<void()> raise) { raise_ = std::move(raise); }

    // What a later start says when the running program does not answer.
    QString BusyMessage() const;

    QString LockFilePath() const;
    // The local socket's name: the user and a hash of the profile's path, so that two profiles never share one.
    static QString ServerName(const QString& profileFolder);

    static constexpr int kDefaultAnswerWaitMs = 5000;

private:
    enum class LockResult {
        Taken,
        Held,
        NotRegular,
        Failed
    };
    LockResult TryLock();
    bool AskOwnerToShow(const QDeadlineTimer& deadline) const;
    void Raise();
    friend class ProfileListener;

    QString folder_;
    int fd_ = -1;
    LockResult last_ = LockResult::Failed;
    ProfileListener* listener_ = nullptr;
    bool listening_ = false;
    std::function<void()> raise_;
};
