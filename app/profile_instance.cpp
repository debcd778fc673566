#include "app/profile_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownReply[] = "shown\n";
// How long a later start waits for the running program; a program busy on its UI thread may take a while.
constexpr int kAnswerWaitMs = 5000;

QString CleanFolder(const QString& folder)
{
    return folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

} // namespace

ProfileInstance::ProfileInstance(const QString& profileFolder, QObject* parent)
    : QObject(parent)
    , folder_(CleanFolder(profileFolder))
    , lock_(folder_ + QStringLiteral("/quillora.lock"))
{
    // Only a program that is no longer running loses its lock: however long one runs, its lock stays.
    lock_.setStaleLockTime(0);
}

ProfileInstance::~ProfileInstance() = default;

QString ProfileInstance::LockFilePath() const { return folder_ + QStringLiteral("/quillora.lock"); }

QString ProfileInstance::ServerName(const QString& profileFolder)
{
    const QByteArray hash
        = QCryptographicHash::hash(CleanFolder(profileFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
    return QStringLiteral("quillora-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

ProfileInstance::Claim ProfileInstance::Take()
{
    if (folder_.isEmpty())
        return Claim::Owner; // no profile folder at all: there is nothing to share
    QDir().mkpath(folder_);
    if (lock_.tryLock(0))
        return Claim::Owner;
    return AskOwnerToShow() ? Claim::Forwarded : Claim::Busy;
}

bool ProfileInstance::AskOwnerToShow() const
{
    QLocalSocket socket;
    socket.connectToServer(ServerName(folder_));
    if (!socket.waitForConnected(kAnswerWaitMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(kAnswerWaitMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerWaitMs))
            return false;
    }
    return socket.readLine() == kShownReply;
}

bool ProfileInstance::Listen(std::function<void()> raise)
{
    raise_ = std::move(raise);
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = server_->nextPendingConnection()) {
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    if (!socket->canReadLine())
                        return;
                    if (socket->readLine() == kShowRequest && raise_) {
                        raise_();
                        socket->write(kShownReply);
                    }
                    socket->disconnectFromServer();
                });
            }
        });
    }
    if (server_->isListening())
        return true;
    // A socket left by a program that ended without closing it: the lock says no program owns it now.
    QLocalServer::removeServer(ServerName(folder_));
    return server_->listen(ServerName(folder_));
}

QString ProfileInstance::BusyMessage() const
{
    if (lock_.error() == QLockFile::LockFailedError)
        return QStringLiteral("Программа уже запущена с этим профилем:\n%1\n\nЕё окно вывести на передний план не "
                              "удалось. Закройте её, прежде чем запускать программу снова.")
            .arg(QDir::toNativeSeparators(folder_));
    return QStringLiteral("Не удалось создать файл блокировки профиля:\n%1\n\nПрограмма не запущена, чтобы "
                          "не повредить данные.")
        .arg(QDir::toNativeSeparators(LockFilePath()));
}
