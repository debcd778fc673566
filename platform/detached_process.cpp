#include "platform/detached_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// The new process's id, or -1 when it could not be started.
pid_t Spawn(const QString& program, const QStringList& arguments)
{
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return -1;
    std::vector<QByteArray> owned;
    owned.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    owned.push_back(QFile::encodeName(path));
    for (const QString& argument : arguments)
        owned.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& bytes : owned)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return -1;
    // The program gets the signals as a fresh process would, whatever this one blocks or ignores.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv.front(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

// Looks now and then, on the application's thread, whether a child has ended, and reaps it. A viewer may stay open
// for as long as the program runs; no thread waits for it, and at exit what is left goes with the application.
class ChildReaper : public QObject {
public:
    ChildReaper(pid_t pid, QObject* owner)
        : QObject(owner)
        , pid_(pid)
    {
        timer_.setInterval(200);
        connect(&timer_, &QTimer::timeout, this, &ChildReaper::Look);
        timer_.start();
    }

private:
    void Look()
    {
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            timer_.setInterval(std::min(timer_.interval() * 2, 5000));
            return;
        }
        timer_.stop();
        deleteLater();
    }

    pid_t pid_;
    QTimer timer_;
};

void ReapLater(pid_t pid)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return; // no event loop to look from: the child is reaped when this process ends
    QMetaObject::invokeMethod(
        app, [pid, app] { new ChildReaper(pid, app); }, Qt::QueuedConnection);
}

// Looks at the child from the context's thread until it ends or the watch is over; the child is reaped either here
// or, when the watch ends first (or its context goes), by a ChildReaper.
class ProgramWatch : public QObject {
public:
    ProgramWatch(pid_t pid, QObject* context, int watchMs, std::function<void(int)> finished)
        : QObject(context)
        , pid_(pid)
        , watchMs_(watchMs)
        , finished_(std::move(finished))
    {
        clock_.start();
        auto* timer = new QTimer(this);
        timer->setInterval(50);
        connect(timer, &QTimer::timeout, this, [this, timer] { Look(timer); });
        timer->start();
    }
    ~ProgramWatch() override
    {
        if (!reaped_)
            ReapLater(pid_);
    }

private:
    void Look(QTimer* timer)
    {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == 0 && clock_.elapsed() < watchMs_)
            return;
        timer->stop();
        deleteLater();
        if (done != pid_)
            return; // still running: the destructor hands it on
        reaped_ = true;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (finished_)
            finished_(code);
    }

    pid_t pid_;
    int watchMs_;
    std::function<void(int)> finished_;
    QElapsedTimer clock_;
    bool reaped_ = false;
};

} // namespace

bool StartDetachedProgram(const QString& program, const QStringList& arguments)
{
    const pid_t pid = Spawn(program, arguments);
    if (pid < 0)
        return false;
    ReapLater(pid);
    return true;
}

bool StartWatchedProgram(const QString& program, const QStringList& arguments, QObject* context, int watchMs,
                         std::function<void(int exitCode)> finished)
{
    const pid_t pid = Spawn(program, arguments);
    if (pid < 0)
        return false;
    if (!context) {
        ReapLater(pid);
        return true;
    }
    new ProgramWatch(pid, context, watchMs, std::move(finished));
    return true;
}
