#include "app/startup_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include <unistd.h>

namespace {

// Parent pid from /proc/<pid>/stat; the command name may hold spaces, so fields are counted after its ')'.
pid_t ParentPid(const QString& pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 1 ? static_cast<pid_t>(fields[1].toLong()) : -1;
}

long PeakKb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

} // namespace

bool StartupProbeEnabled()
{
    static const bool enabled = qEnvironmentVariable("QUILLORA_STARTUP_PROBE") == QLatin1String("1");
    return enabled;
}

long ProcessTreePeakKb(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(name.toLong(&number));
        if (number)
            children[ParentPid(name)].push_back(pid);
    }
    long total = 0;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        total += PeakKb(pid);
        for (pid_t child : children[pid])
            pending.push_back(child);
    }
    return total;
}

void StartupProbeLoaded()
{
    static bool reported = false;
    if (!StartupProbeEnabled() || reported)
        return;
    reported = true;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::printf("startup-probe %lld %ld\n", static_cast<long long>(now.count()), ProcessTreePeakKb(getpid()));
    std::fflush(stdout);
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
