#pragma once
// The resident memory of the web engine's render processes, read from /proc: the processes are the
// QtWebEngineProcess descendants of this process started as renderers (also those of a helper process this one
// started), and a sampler thread keeps each one's highest resident size while a case runs, and the highest total of
// those under each ancestor at one moment.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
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

// The parent of every process.
inline std::map<qint64, qint64> ProcessParents()
{
    std::map<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number)
            parents[pid] = ParentOf(pid);
    }
    return parents;
}

// Whether ancestor is one of the process's ancestors (within a few generations) in the given parents.
inline bool DescendsFrom(qint64 pid, qint64 ancestor, const std::map<qint64, qint64>& parents)
{
    qint64 up = pid;
    for (int depth = 0; depth < 8 && up > 1; ++depth) {
        const auto found = parents.find(up);
        up = found == parents.end() ? 0 : found->second;
        if (up == ancestor)
            return true;
    }
    return false;
}

// A render process: a QtWebEngineProcess started as a renderer, or forked by a zygote (whose arguments it keeps).
inline bool IsRenderProcess(qint64 pid, const std::map<qint64, qint64>& parents)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QByteArray args = cmdline.readAll();
    if (!args.contains("QtWebEngineProcess"))
        return false;
    if (args.contains("--type=renderer"))
        return true;
    const auto parent = parents.find(pid);
    if (parent == parents.end())
        return false;
    QFile parentLine(QStringLiteral("/proc/%1/cmdline").arg(parent->second));
    return parentLine.open(QIODevice::ReadOnly) && parentLine.readAll().contains("--type=zygote");
}

// The web engine's render processes among the descendants of this process.
inline std::vector<qint64> RenderProcesses()
{
    const std::map<qint64, qint64> parents = ProcessParents();
    const qint64 self = getpid();
    std::vector<qint64> found;
    for (const auto& entry : parents) {
        if (DescendsFrom(entry.first, self, parents) && IsRenderProcess(entry.first, parents))
            found.push_back(entry.first);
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
            sumPeaks_.clear();
            parents_.clear();
            renderers_.clear();
        }
        stop_ = false;
        thread_ = std::thread([this, everyMs] {
            pthread_setname_np(pthread_self(), "bench-sampler"); // left out of the CPU time a bench measures
            const qint64 self = getpid();
            while (!stop_.load()) {
                // Every descendant: the render processes, and a helper process with those under it.
                const std::map<qint64, qint64> parents = ProcessParents();
                std::map<qint64, double> sums; // of the render processes under each ancestor, at this sample
                for (const auto& [pid, parent] : parents) {
                    if (!DescendsFrom(pid, self, parents))
                        continue;
                    const double mb = RssMb(pid);
                    const bool render = IsRenderProcess(pid, parents);
                    if (render) {
                        for (qint64 up = parent; up > 1 && up != self;) {
                            sums[up] += mb;
                            const auto next = parents.find(up);
                            up = next == parents.end() ? 0 : next->second;
                        }
                    }
                    const std::lock_guard<std::mutex> lock(mutex_);
                    peaks_[pid] = std::max(peaks_[pid], mb);
                    parents_[pid] = parent;
                    if (render)
                        renderers_[pid] = true;
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    for (const auto& [ancestor, mb] : sums)
                        sumPeaks_[ancestor] = std::max(sumPeaks_[ancestor], mb);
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

    // The render process under ancestor (a helper process) that reached the highest resident size, and that size;
    // {0, 0} when none was seen.
    std::pair<qint64, double> HighestRendererUnder(qint64 ancestor) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::pair<qint64, double> highest{0, 0};
        for (const auto& entry : renderers_) {
            const double mb = peaks_.at(entry.first);
            if (DescendsFrom(entry.first, ancestor, parents_) && mb > highest.second)
                highest = {entry.first, mb};
        }
        return highest;
    }

    // The highest total resident size of the render processes under ancestor at one moment (a helper that runs
    // several pages at once holds them all); 0 when none was seen.
    double PeakRenderTotalUnder(qint64 ancestor) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = sumPeaks_.find(ancestor);
        return found == sumPeaks_.end() ? 0 : found->second;
    }

    RenderMemorySampler() = default;
    RenderMemorySampler(const RenderMemorySampler&) = delete;
    RenderMemorySampler& operator=(const RenderMemorySampler&) = delete;

private:
    mutable std::mutex mutex_;
    std::map<qint64, double> peaks_;
    std::map<qint64, double> sumPeaks_; // ancestor -> highest total of its render processes at one sample
    std::map<qint64, qint64> parents_; // of the processes sampled, as last seen
    std::map<qint64, bool> renderers_; // the render processes among them
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace bench
