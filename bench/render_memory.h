#pragma once
// The resident memory of the web engine's render processes, read from /proc: the processes are the
// QtWebEngineProcess descendants of this process started as renderers, and a sampler thread keeps each one's
// highest resident size while a case runs.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

// Resident size of the process in MB; 0 when it cannot be read.
inline double RssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// The parent of the process, from /proc/<pid>/stat (its fourth field, after the name in brackets); 0 if unknown.
inline qint64 ParentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    if (end < 0)
        return 0;
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// The web engine's render processes among the descendants of this process.
inline std::vector<qint64> RenderProcesses()
{
    std::map<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number)
            parents[pid] = ParentOf(pid);
    }
    const qint64 self = getpid();
    std::vector<qint64> found;
    for (const auto& [pid, parent] : parents) {
        qint64 up = parent;
        int depth = 1;
        for (; up > 1 && up != self && depth < 8; ++depth)
            up = parents.count(up) ? parents[up] : 0;
        if (up != self)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // A renderer is forked by a zygote, a child of this process, and keeps the zygote's arguments.
        const QByteArray args = cmdline.readAll();
        if (args.contains("QtWebEngineProcess") && (args.contains("--type=renderer") || depth > 1))
            found.push_back(pid);
    }
    return found;
}

// Samples every render process every few milliseconds between Start and Stop; Peak tells the highest resident
// size one of them reached meanwhile.
class RenderMemorySampler {
public:
    ~RenderMemorySampler() { Stop(); }

    void Start(int everyMs = 50)
    {
        Stop();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            peaks_.clear();
        }
        stop_ = false;
        thread_ = std::thread([this, everyMs] {
            while (!stop_.load()) {
                for (const qint64 pid : RenderProcesses()) {
                    const double mb = RssMb(pid);
                    const std::lock_guard<std::mutex> lock(mutex_);
                    peaks_[pid] = std::max(peaks_[pid], mb);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            }
        });
    }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // The highest resident size of the process while sampled, in MB; 0 when it was never seen.
    double Peak(qint64 pid) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = peaks_.find(pid);
        return found == peaks_.end() ? 0 : found->second;
    }

    RenderMemorySampler() = default;
    RenderMemorySampler(const RenderMemorySampler&) = delete;
    RenderMemorySampler& operator=(const RenderMemorySampler&) = delete;

private:
    mutable std::mutex mutex_;
    std::map<qint64, double> peaks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace bench
