#include "app/startup_probe.h"

#include "platform/web_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <chrono>
#include <cstdio>
#include <functional>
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

// The kB figure of a "Name:   123 kB" line of a /proc file.
long ProcField(const QString& file, const QByteArray& name)
{
    QFile status(file);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

long PeakKb(pid_t pid) { return ProcField(QStringLiteral("/proc/%1/status").arg(pid), "VmHWM:"); }

long PssKb(pid_t pid) { return ProcField(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:"); }

long SumOverTree(pid_t root, long (*measure)(pid_t))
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
        total += measure(pid);
        for (pid_t child : children[pid])
            pending.push_back(child);
    }
    return total;
}

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Quit() { QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection); }

// Asks the page a yes-or-no question every few milliseconds until it says yes, then runs then.
void WhenTrue(QPointer<QWebEnginePage> page, const QString& question, std::function<void()> then)
{
    if (!page) {
        Quit();
        return;
    }
    page->runJavaScript(question, QWebEngineScript::ApplicationWorld, [page, question, then](const QVariant& answer) {
        if (answer.toBool())
            then();
        else
            QTimer::singleShot(10, [page, question, then] { WhenTrue(page, question, then); });
    });
}

} // namespace

bool StartupProbeEnabled()
{
    static const bool enabled = qEnvironmentVariable("QUILLORA_STARTUP_PROBE") == QLatin1String("1");
    return enabled;
}

long ProcessTreePeakKb(pid_t root) { return SumOverTree(root, PeakKb); }

long ProcessTreePssKb(pid_t root) { return SumOverTree(root, PssKb); }

namespace {

constexpr int kSettleMs = 5000;

// Once every row is in: scrolls to the page's end and reports when that has been painted, then quits.
void ReportRowsAndScroll(const QPointer<QWebEnginePage>& page)
{
    // Every row is in the page, as rows or as data the rows script has taken: none is still to come.
    const QString rowsIn = QStringLiteral("quilloraProbe.rowsIn()");
    WhenTrue(page, rowsIn, [page] {
        std::printf("startup-probe-rows %lld %ld\n", NowNs(), ProcessTreePssKb(getpid()));
        std::fflush(stdout);
        if (!page) {
            Quit();
            return;
        }
        page->runJavaScript(QStringLiteral("quilloraProbe.scrollToEnd()"), QWebEngineScript::ApplicationWorld);
        WhenTrue(page, QStringLiteral("quilloraProbe.scrolled()"), [] {
            std::printf("startup-probe-scrolled %lld %ld\n", NowNs(), ProcessTreePssKb(getpid()));
            std::fflush(stdout);
            // What the tree keeps once the engine has let go of what bringing the rows in took (the scripts that
            // carried them, collected a few seconds later).
            QTimer::singleShot(kSettleMs, [] {
                std::printf("startup-probe-settled %lld %ld\n", NowNs(), ProcessTreePssKb(getpid()));
                std::fflush(stdout);
                Quit();
            });
        });
    });
}

} // namespace

void StartupProbePage(QWebEnginePage* page)
{
    if (StartupProbeEnabled())
        AddProgramScript(page, QStringLiteral("startup-probe.js"));
}

void StartupProbeLoaded(QWebEnginePage* loaded)
{
    static bool reported = false;
    if (!StartupProbeEnabled() || reported || !loaded)
        return;
    reported = true;
    const long long now = NowNs();
    std::printf("startup-probe %lld %ld %ld\n", now, ProcessTreePeakKb(getpid()), ProcessTreePssKb(getpid()));
    std::fflush(stdout);
    const QPointer<QWebEnginePage> page(loaded);
    // The page's first frame on screen: two animation frames after its load, the first has been presented.
    page->runJavaScript(QStringLiteral("quilloraProbe.paint()"), QWebEngineScript::ApplicationWorld);
    WhenTrue(page, QStringLiteral("quilloraProbe.painted()"), [page] {
        std::printf("startup-probe-painted %lld %ld %ld %ld\n", NowNs(), PeakKb(getpid()), ProcessTreePeakKb(getpid()),
                    ProcessTreePssKb(getpid()));
        std::fflush(stdout);
        ReportRowsAndScroll(page);
    });
}
