// One running program per profile: a later start of the program on a profile in use asks the running one to
// show its window and ends, or says that the program is already running; either way it touches no file of the
// profile. A lock left by a program that is gone is taken over.

#include "app/profile_instance.h"
#include "core/app_folders.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kProgramEndMs = 120000; // a guard against a hang, not a measure

class ProfileInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The folders the running program has made.
        const AppFolders folders(DataHome(), root.filePath("Documents"), root.filePath("Pictures"));
        ASSERT_EQ(folders.AppPath, Profile());
        QFile params(folders.SetsPath + "params.dat");
        ASSERT_TRUE(params.open(QIODevice::WriteOnly));
        params.write("settings of the running program");
    }

    QString DataHome() const { return root.filePath("share"); }
    QString Profile() const { return DataHome() + "/Kelvatri/Quillora/"; }

    // The program, started on the temporary home.
    void StartProgram(QProcess& program) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root.path());
        env.insert("XDG_DATA_HOME", DataHome());
        env.insert("XDG_CONFIG_HOME", root.filePath(".config"));
        env.insert("XDG_CACHE_HOME", root.filePath(".cache"));
        env.insert("QUILLORA_SERVICE_URL", "http://127.0.0.1:9");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUILLORA_TEST_PROGRAM), {});
    }

    // Every file and folder of the profile (the data folder, Documents and Pictures) with its bytes and time of
    // change.
    std::map<QString, std::pair<QByteArray, QDateTime>> Snapshot() const
    {
        std::map<QString, std::pair<QByteArray, QDateTime>> out;
        for (const QString& top : {DataHome(), root.filePath("Documents"), root.filePath("Pictures")}) {
            QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile file(path);
                const QByteArray bytes
                    = it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                out[path] = {bytes, it.fileInfo().lastModified()};
            }
        }
        return out;
    }

    // The paths whose bytes or time differ, or that only one of the two has.
    static QStringList Changed(const std::map<QString, std::pair<QByteArray, QDateTime>>& before,
                               const std::map<QString, std::pair<QByteArray, QDateTime>>& after)
    {
        QStringList out;
        for (const auto& [path, entry] : after) {
            const auto it = before.find(path);
            if (it == before.end() || it->second != entry)
                out.append(path);
        }
        for (const auto& [path, entry] : before) {
            if (!after.count(path))
                out.append(path);
        }
        return out;
    }

    QTemporaryDir root;
};

TEST_F(ProfileInstanceTest, SecondStartShowsTheRunningWindowAndEnds)
{
    ProfileInstance running(Profile());
    ASSERT_EQ(running.Take(), ProfileInstance::Claim::Owner);
    int raised = 0;
    ASSERT_TRUE(running.Listen([&raised] { ++raised; }));
    const auto before = Snapshot();

    QProcess second;
    StartProgram(second);
    ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, kProgramEndMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(Changed(before, Snapshot()).isEmpty()) << Changed(before, Snapshot()).join(u' ').toStdString();
}

TEST_F(ProfileInstanceTest, SecondStartWithoutAnAnswerSaysSoAndTouchesNothing)
{
    // Held by a program that does not answer on the socket.
    QLockFile held(Profile() + "quillora.lock");
    held.setStaleLockTime(0);
    ASSERT_TRUE(held.tryLock(0));
    const auto before = Snapshot();

    QProcess second;
    StartProgram(second);
    QByteArray said;
    ASSERT_TRUE(WaitFor(
        [&] {
            said += second.readAllStandardError();
            return QString::fromLocal8Bit(said).contains(u"уже запущена") || second.state() == QProcess::NotRunning;
        },
        kProgramEndMs));
    // The same text is in the message box the program shows then.
    EXPECT_TRUE(QString::fromLocal8Bit(said).contains(u"Программа уже запущена с этим профилем")) << said.toStdString();
    second.kill();
    second.waitForFinished();
    EXPECT_TRUE(Changed(before, Snapshot()).isEmpty()) << Changed(before, Snapshot()).join(u' ').toStdString();
}

TEST_F(ProfileInstanceTest, LockOfAProgramThatIsGoneIsTakenOverAndAStartThatFindsItHeldIsRefused)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Takes the profile and ends without letting it go, as a killed program does.
        QLockFile lock(Profile() + "quillora.lock");
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(Profile() + "quillora.lock"));

    ProfileInstance next(Profile());
    ASSERT_EQ(next.Take(), ProfileInstance::Claim::Owner);
    // Its lock stays however old it gets: a start now is refused (no window to show here).
    ProfileInstance later(Profile());
    EXPECT_EQ(later.Take(), ProfileInstance::Claim::Busy);
    EXPECT_TRUE(later.BusyMessage().contains(QDir::toNativeSeparators(QDir::cleanPath(Profile()))));
}

} // namespace
