// One running program per profile: a later start of the program on a profile in use asks the running one to
// show its window and ends, or says that the program is already running; either way it touches no file of the
// profile. A lock left by a program that is gone is taken over.

#include "app/profile_instance.h"
#include "core/app_folders.h"
#include "support/program_start.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <vector>

#include <sys/stat.h>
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
    void StartProgram(QProcess& program) const { StartProgramAtHome(program, root.path()); }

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

// The lock file as a power cut, a kill or a stray command can leave it: the program starts, or says why not and
// ends; it never hangs and never touches what is in the lock's place.
TEST(ProfileLockFiles, EveryLeftoverStartsOrIsRefusedWithAMessageAndNothingHangs)
{
    struct Case {
        const char* name;
        std::function<void(const QString& lock)> make;
        bool starts;
        const char16_t* says; // for a refused start
    };
    const auto write = [](const QByteArray& bytes, QFile::Permissions mode) {
        return [bytes, mode](const QString& lock) {
            QFile f(lock);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            f.setPermissions(mode);
        };
    };
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner;
    const std::vector<Case> cases = {
        {"empty", write({}, rw), true, nullptr},
        {"garbage", write(QByteArray("\x00\xff\x13 not a lock\n", 16), rw), true, nullptr},
        {"unwritable", write("4242\nquillora\nhost\n", QFile::ReadOwner), true, nullptr},
        {"unreadable", write("4242\nquillora\nhost\n", {}), true, nullptr},
        {"owner stopped",
         [](const QString& lock) {
             const pid_t child = ::fork();
             ASSERT_GE(child, 0);
             if (child == 0) {
                 // Takes the profile and ends without letting it go, as a killed program does.
                 QLockFile held(lock);
                 ::_exit(held.tryLock(0) ? 0 : 1);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(child, &status, 0), child);
         },
         true, nullptr},
        {"directory", [](const QString& lock) { ASSERT_TRUE(QDir().mkpath(lock)); }, false, u"не обычный файл"},
        {"dangling link", [](const QString& lock) { ASSERT_TRUE(QFile::link(lock + ".gone", lock)); }, false,
         u"не обычный файл"},
        {"link to /dev/null", [](const QString& lock) { ASSERT_TRUE(QFile::link("/dev/null", lock)); }, false,
         u"не обычный файл"},
        {"fifo", [](const QString& lock) { ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0); }, false,
         u"не обычный файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString profile = root.filePath("share/Kelvatri/Quillora");
        ASSERT_TRUE(QDir().mkpath(profile));
        const QString lock = profile + "/quillora.lock";
        c.make(lock);
        const QFileInfo before(lock);

        QProcess program;
        QProcessEnvironment lightView;
        lightView.insert("QUILLORA_LIGHT_VIEW", "1");
        StartProgramAtHome(program, root.path(), lightView);
        ASSERT_TRUE(program.waitForStarted());
        QByteArray said;
        const QByteArray pid = QByteArray::number(program.processId());
        const auto owns = [&lock, &pid] {
            QFile f(lock);
            return QFileInfo(lock).isFile() && !QFileInfo(lock).isSymLink() && f.open(QIODevice::ReadOnly)
                   && f.readLine().trimmed() == pid;
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                said += program.readAllStandardError();
                // A refused start says why (the same text is in the box it then shows) and ends once it is read.
                return program.state() == QProcess::NotRunning || owns()
                       || (!c.starts && QString::fromLocal8Bit(said).contains(QString::fromUtf16(c.says)));
            },
            kProgramEndMs))
            << "no start and no answer";
        if (c.starts) {
            EXPECT_TRUE(owns()) << said.toStdString();
            program.terminate();
            EXPECT_TRUE(program.waitForFinished(kProgramEndMs));
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_FALSE(QFileInfo::exists(lock)) << "the lock goes with the program";
        } else {
            said += program.readAllStandardError();
            EXPECT_FALSE(owns());
            program.kill(); // the box waits for the user
            program.waitForFinished(kProgramEndMs);
            const QString text = QString::fromLocal8Bit(said);
            EXPECT_TRUE(text.contains(QString::fromUtf16(c.says))) << said.toStdString();
            EXPECT_TRUE(text.contains(QDir::toNativeSeparators(lock))) << said.toStdString();
            // Left as it was.
            const QFileInfo after(lock);
            EXPECT_EQ(after.isSymLink(), before.isSymLink());
            EXPECT_EQ(after.isDir(), before.isDir());
            EXPECT_EQ(after.exists(), before.exists());
        }
    }
}

// A double click: the second start comes while the first is still starting. It finds the first's socket and
// ends, and exactly one program runs.
TEST_F(ProfileInstanceTest, TwoStartsAtOnceLeaveOneProgramRunning)
{
    QFile::remove(Profile() + "sets/params.dat");
    QProcess first;
    QProcess second;
    StartProgram(first);
    StartProgram(second);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning || second.state() == QProcess::NotRunning; },
                        kProgramEndMs));
    QProcess& ended = first.state() == QProcess::NotRunning ? first : second;
    QProcess& running = &ended == &first ? second : first;
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.exitCode(), 0) << ended.readAllStandardError().toStdString();
    EXPECT_EQ(running.state(), QProcess::Running);
    running.terminate();
    EXPECT_TRUE(running.waitForFinished(kProgramEndMs));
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
