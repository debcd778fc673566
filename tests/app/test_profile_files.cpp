// The files of the profile as a start leaves them: owner-only modes whatever the umask, no password outside the
// secret store, no temporary file of an interrupted save.

#include "app_fixture.h"
#include "core/settings_positions.h"
#include "support/no_session_bus.h"

#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"
#include "support/read_file.h"

#include <QDateTime>
#include <QDirIterator>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

mode_t ModeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ProfileFiles : public AppFixture {
protected:
    QString Params() const { return AppDir() + "sets/params.dat"; }

    QStringList FilesUnder(const QString& folder) const
    {
        QStringList out;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }
};

TEST_F(ProfileFiles, FirstStartUnderUmask000LeavesOwnerOnlyFilesAndFolders)
{
    const mode_t saved = ::umask(0);
    WriteFile(SeedDir() + "/chats.dat", QByteArray());
    WriteFile(SeedDir() + "/help.html", "<html>help</html>");
    WriteFile(WebAssetsDir() + "/hl/highlight.min.js", "hljs");
    ::chmod(QFile::encodeName(SeedDir() + "/help.html").constData(), 0666);
    ::chmod(QFile::encodeName(WebAssetsDir() + "/hl/highlight.min.js").constData(), 0666);

    Start();
    // A tree file written by the running program.
    ASSERT_EQ(ChangeTreeFile<TreeChats>(AppDir() + "data/queries-test.dat",
                                        [](TreeChats& t) { return t.AddFolder(1, "x", {}, {}) != 0; }),
              TreeChange::Saved);
    app.reset();
    ::umask(saved);

    const QString base = DataRoot() + "/Kelvatri";
    const QStringList entries = QStringList{base} + FilesUnder(base);
    ASSERT_GT(entries.size(), 8);
    int files = 0;
    const QString webAssets = QFileInfo(WebAssetsDir()).canonicalFilePath() + u'/';
    int links = 0;
    for (const QString& path : entries) {
        const QFileInfo info(path);
        if (info.isSymLink()) {
            // The scripts stay where they are built; the profile only links to them.
            ++links;
            EXPECT_TRUE(info.canonicalFilePath().startsWith(webAssets)) << path.toStdString();
        } else if (info.isDir()) {
            EXPECT_EQ(ModeOf(path), 0700u) << path.toStdString();
        } else {
            ++files;
            EXPECT_EQ(ModeOf(path), 0600u) << path.toStdString();
        }
    }
    EXPECT_GE(files, 5); // params.dat, quillora.db, the seeded files, the tree file
    EXPECT_GE(links, 1); // hl/
    EXPECT_EQ(ModeOf(DataRoot()), 0700u);
}

TEST_F(ProfileFiles, PasswordOfParamsDatMovesToTheOwnerOnlyStoreAndNoOtherFileHoldsIt)
{
    const NoSessionBus noBus;
    const QString password = QStringLiteral("Пароль-s3cret+/=");
    {
        const AppFolders folders = *Options().folders;
        SettingsTree store(Params());
        ResetSettingsToDefaults(store, 1700000000);
        store.SetText(pos::kAccountEmail, "me@mail.ru");
        store.SetText(pos::kAccountPassword, password);
        ASSERT_TRUE(SaveSettingsTree(store));
        // What an interrupted save left behind.
        WriteFile(Params() + ".tmp-AbC123", ReadFile(Params()));
    }
    ASSERT_TRUE(
        ReadFile(Params()).contains(QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2)));

    AppOptions options = Options();
    options.secrets = nullptr; // the program's own: the desktop service, else the owner-only file
    app = std::make_unique<CVantorelApp>(options);
    ASSERT_TRUE(app->InitInstance());
    EXPECT_EQ(GetAccountPassword(app->Context().Settings()), password);
    app.reset();

    const QList<QByteArray> encodings
        = {password.toUtf8(), QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2),
           password.toUtf8().toBase64(), password.toLatin1()};
    const QString secrets = AppDir() + "sets/secrets.json";
    ASSERT_TRUE(QFileInfo::exists(secrets));
    EXPECT_EQ(ModeOf(secrets), 0600u);
    for (const QString& path : FilesUnder(root.path())) {
        if (path == secrets || QFileInfo(path).isDir())
            continue;
        const QByteArray bytes = ReadFile(path);
        for (const QByteArray& form : encodings)
            EXPECT_FALSE(bytes.contains(form)) << path.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(Params() + ".tmp-AbC123"));

    // The next start reads it back from the store.
    app = std::make_unique<CVantorelApp>(options);
    EXPECT_EQ(GetAccountPassword(app->Context().Settings()), password);
    EXPECT_EQ(GetAccountEmail(app->Context().Settings()), "me@mail.ru");
}

TEST_F(ProfileFiles, SettingsSaveKilledMidwayLeavesATemporaryFileThatTheNextStartRemoves)
{
    Start(false);
    app.reset();
    const QDir sets(AppDir() + "sets");
    const QStringList pattern{"params.dat.tmp-*"};

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Saves a large store again and again until it is killed.
        SettingsTree store(Params());
        ResetSettingsToDefaults(store, 1700000000);
        store.SetText(pos::kLastQueryText, QString(20'000'000, u'x'));
        for (;;)
            SaveSettingsTree(store);
    }
    // The child is stopped while a temporary file is there, and only then killed: a save cut off midway.
    bool caught = false;
    for (int i = 0; i < 40000 && !caught; ++i) {
        if (sets.entryList(pattern, QDir::Files).isEmpty()) {
            QThread::usleep(250);
            continue;
        }
        ::kill(child, SIGSTOP);
        int stopped = 0;
        ::waitpid(child, &stopped, WUNTRACED);
        caught = !sets.entryList(pattern, QDir::Files).isEmpty();
        if (!caught)
            ::kill(child, SIGCONT);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(caught);

    Start(false);
    EXPECT_TRUE(sets.entryList(pattern, QDir::Files).isEmpty());
    // The settings file itself is whole: the old or the new one.
    EXPECT_FALSE(app->Context().Settings()->error);
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(" | ").toStdString();
}

} // namespace
