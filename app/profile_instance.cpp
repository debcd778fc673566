#include "app/profile_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownReply[] = "shown\n";
// Between two tries of a start that finds the profile held and no answer yet.
constexpr int kRetryPauseMs = 100;

QString CleanFolder(const QString& folder)
{
    return folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the regular file at native for the lock without following a link and without ever blocking (a FIFO
// swapped in after the look is opened non-blocking and refused by its fstat). An unwritable file is opened for
// reading: the kernel's lock needs no write access. -1 with errno set otherwise.
int OpenLockFile(const QByteArray& native)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | kFlags, 0600);
    if (fd < 0 && errno == EACCES)
        fd = ::open(native.constData(), O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES && ::chmod(native.constData(), S_IRUSR | S_IWUSR) == 0)
        fd = ::open(native.constData(), O_RDWR | kFlags); // a file of the user's that nobody may read
    return fd;
}

// What the file says about its holder, in the layout other lock files use: process id, program, host.
void WriteOwner(int fd)
{
    const QByteArray text = QByteArray::number(static_cast<qint64>(::getpid())) + "\nquillora\n"
                            + QHostInfo::localHostName().toUtf8() + '\n';
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t written = ::pwrite(fd, text.constData(), static_cast<size_t>(text.size()), 0);
}

} // namespace

// Answers later starts from a thread of its own, so that a start that comes while this program is still
// starting (its UI thread busy) is answered at once; the window is raised on the UI thread when it can be.
class ProfileListener : public QThread {
public:
    explicit ProfileListener(ProfileInstance* owner)
        : owner_(owner)
    {
    }

    bool Start(const QString& name)
    {
        start();
        bool listening = false;
        server_ = new QLocalServer;
        server_->moveToThread(this);
        QMetaObject::invokeMethod(
            server_,
            [this, name, &listening] {
                server_->setSocketOptions(QLocalServer::UserAccessOption);
                QObject::connect(server_, &QLocalServer::newConnection, server_, [this] { Accept(); });
                // A socket left by a program that ended without closing it: the lock says no program owns it now.
                QLocalServer::removeServer(name);
                listening = server_->listen(name);
            },
            Qt::BlockingQueuedConnection);
        return listening;
    }

    void Stop()
    {
        if (server_)
            QMetaObject::invokeMethod(
                server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        server_ = nullptr;
        quit();
        wait();
    }

private:
    void Accept()
    {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine() == kShowRequest) {
                    QMetaObject::invokeMethod(
                        owner_, [owner = owner_] { owner->Raise(); }, Qt::QueuedConnection);
                    socket->write(kShownReply);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    }

    ProfileInstance* owner_;
    QLocalServer* server_ = nullptr;
};

ProfileInstance::ProfileInstance(const QString& profileFolder, QObject* parent)
    : QObject(parent)
    , folder_(CleanFolder(profileFolder))
{
}

ProfileInstance::~ProfileInstance()
{
    if (listener_) {
        listener_->Stop();
        delete listener_;
    }
    if (fd_ >= 0) {
        // Removed while still held, and only when it is still this program's file: a later start that opened it
        // meanwhile finds the path gone after taking the lock and starts over on a new file.
        const QByteArray native = QFile::encodeName(LockFilePath());
        struct stat own {
        }, now{};
        if (::fstat(fd_, &own) == 0 && ::lstat(native.constData(), &now) == 0 && SameFile(own, now))
            ::unlink(native.constData());
        ::close(fd_);
    }
}

QString ProfileInstance::LockFilePath() const { return folder_ + QStringLiteral("/quillora.lock"); }

QString ProfileInstance::ServerName(const QString& profileFolder)
{
    const QByteArray hash
        = QCryptographicHash::hash(CleanFolder(profileFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
    return QStringLiteral("quillora-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

ProfileInstance::LockResult ProfileInstance::TryLock()
{
    const QByteArray native = QFile::encodeName(LockFilePath());
    // A file that is replaced between the open and the lock (its holder ending) is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat st { };
        if (::lstat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return LockResult::NotRegular;
        const int fd = OpenLockFile(native);
        if (fd < 0)
            return errno == ELOOP || errno == EISDIR || errno == ENXIO ? LockResult::NotRegular : LockResult::Failed;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return LockResult::NotRegular;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? LockResult::Held : LockResult::Failed;
        }
        struct stat now { };
        if (::lstat(native.constData(), &now) != 0 || !SameFile(st, now)) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        WriteOwner(fd_);
        return LockResult::Taken;
    }
    return LockResult::Failed;
}

ProfileInstance::Claim ProfileInstance::Take(int answerWaitMs)
{
    if (folder_.isEmpty())
        return Claim::Owner; // no profile folder at all: there is nothing to share
    if (fd_ >= 0)
        return Claim::Owner;
    QDir().mkpath(folder_);
    const QDeadlineTimer deadline(answerWaitMs);
    for (;;) {
        last_ = TryLock();
        if (last_ == LockResult::Taken)
            return Claim::Owner;
        if (last_ != LockResult::Held)
            return Claim::Busy;
        // The holder may still be starting: its socket comes a moment after its lock.
        if (AskOwnerToShow(deadline))
            return Claim::Forwarded;
        if (deadline.hasExpired())
            return Claim::Busy;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(kRetryPauseMs, deadline.remainingTime())));
    }
}

bool ProfileInstance::AskOwnerToShow(const QDeadlineTimer& deadline) const
{
    QLocalSocket socket;
    socket.connectToServer(ServerName(folder_));
    // No socket yet: the attempt fails at once and the caller tries again.
    if (!socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
    }
    return socket.readLine() == kShownReply;
}

bool ProfileInstance::Listen(std::function<void()> raise)
{
    if (raise)
        raise_ = std::move(raise);
    if (listener_)
        return listening_;
    listener_ = new ProfileListener(this);
    listening_ = listener_->Start(ServerName(folder_));
    return listening_;
}

void ProfileInstance::Raise()
{
    if (raise_)
        raise_();
}

QString ProfileInstance::BusyMessage() const
{
    const QString lockFile = QDir::toNativeSeparators(LockFilePath());
    switch (last_) {
    case LockResult::Held:
        return QStringLiteral("Программа уже запущена с этим профилем:\n%1\n\nЕё окно вывести на передний план не "
                              "удалось. Закройте её, прежде чем запускать программу снова.")
            .arg(QDir::toNativeSeparators(folder_));
    case LockResult::NotRegular:
        return QStringLiteral("На месте файла блокировки профиля находится не обычный файл (папка, ссылка, канал или "
                              "устройство):\n%1\n\nПрограмма не запущена. Удалите или переименуйте его и запустите "
                              "программу снова.")
            .arg(lockFile);
    case LockResult::Taken:
    case LockResult::Failed: break;
    }
    return QStringLiteral("Не удалось создать файл блокировки профиля:\n%1\n\nПрограмма не запущена, чтобы "
                          "не повредить данные.")
        .arg(lockFile);
}
