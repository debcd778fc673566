#include "platform/detached_process.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace {

// The file's text once the program has written it whole (it renames it into place), or empty after a minute.
QString TextOnceWritten(const QString& path)
{
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(path) && waited.elapsed() < 60000)
        QThread::msleep(20);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int ThreadCount()
{
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Children of this process that have ended and are not reaped.
int Zombies()
{
    int zombies = 0;
    const QString me = QString::number(getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (name) state ppid ...: the name may hold spaces, so read after its closing parenthesis.
        const QString text = QString::fromUtf8(stat.readAll());
        const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 1 && fields[0] == QStringLiteral("Z") && fields[1] == me)
            ++zombies;
    }
    return zombies;
}

} // namespace

TEST(DetachedProgram, AFileNameReachesTheProgramAsOneArgumentAndNothingInItRuns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString out = dir.filePath(QStringLiteral("out"));
    // A file name as a hostile answer could make it: spaces, quotes, a command substitution, a separator.
    const QString name
        = dir.filePath(QStringLiteral("отчёт 'a' \"b\" $(touch %1); touch %1 `touch %1`.pdf").arg(marker));
    ASSERT_TRUE(
        StartDetachedProgram(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                    QStringLiteral("printf '%s|%s' \"$#\" \"$1\" > \"$2.new\"; mv "
                                                                   "\"$2.new\" \"$2\""),
                                                    QStringLiteral("sh"), name, out}));
    EXPECT_EQ(TextOnceWritten(out), QStringLiteral("2|") + name);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(DetachedProgram, AProgramThatIsNotThereIsNotStarted)
{
    EXPECT_FALSE(StartDetachedProgram(QStringLiteral("quillora-no-such-program"), {}));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(StartDetachedProgram(dir.filePath(QStringLiteral("missing")), {}));
    QFile notRunnable(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(notRunnable.open(QIODevice::WriteOnly));
    notRunnable.close();
    EXPECT_FALSE(StartDetachedProgram(notRunnable.fileName(), {}));
}

TEST(DetachedProgram, AnEndedProgramIsReapedWithNoThreadLeftWaitingForIt)
{
    ASSERT_TRUE(WaitFor([] { return Zombies() == 0; })); // what earlier tests left
    // Ends at once: the one that must not stay a zombie.
    const int threads = ThreadCount();
    ASSERT_TRUE(StartDetachedProgram(QStringLiteral("true"), {}));
    // Runs on: nothing of ours may wait for it.
    ASSERT_TRUE(StartDetachedProgram(QStringLiteral("sleep"), {QStringLiteral("30")}));
    EXPECT_EQ(ThreadCount(), threads);
    // Until the event loop runs, the ended one waits to be reaped...
    QElapsedTimer waited;
    waited.start();
    while (Zombies() == 0 && waited.elapsed() < 60000)
        QThread::msleep(20);
    EXPECT_EQ(Zombies(), 1);
    // ...and the loop reaps it.
    EXPECT_TRUE(WaitFor([] { return Zombies() == 0; }));
    EXPECT_EQ(ThreadCount(), threads);
}
