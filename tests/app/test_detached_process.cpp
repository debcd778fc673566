#include "platform/detached_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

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
