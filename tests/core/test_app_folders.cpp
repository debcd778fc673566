/*
 * Tests how the program lays out and fills its folders. An AppFolders built from a data root, a
 * documents root and a pictures root derives every path and creates the profile folders under the
 * data root. SeedDataFolder copies only files that are missing, taking each from the first seed
 * folder that has it. ClearTempFolder empties the temp folder but keeps its subfolders. The
 * remaining tests cover IsRegularFile, Cyrillic transliteration, the user identifier and the
 * owner-only atomic file write. Each test gets a fresh temporary root, and the seed folders exist
 * only once a test creates them.
 */
#include "core/app_folders.h"
#include "support/write_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Returns the marker "<missing>" instead of an empty array, so a file that was never written
// cannot pass a comparison against empty expected content.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

bool IsDir(const QString& path) { return QFileInfo(path).isDir(); }

class AppFoldersTest : public ::testing::Test {
protected:
    // Only names the seed paths and does not create them, so seeding tests decide for themselves
    // which seed folders exist.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        dataRoot = root.filePath("share");
        seed = root.filePath("seed");
        seed2 = root.filePath("seed2");
    }
    // Every call uses the same three roots, so a second Make in one test finds the folders and
    // files left by the first.
    AppFolders Make() { return AppFolders(dataRoot, root.filePath("Documents"), root.filePath("Pictures")); }

    QTemporaryDir root;
    QString dataRoot;
    QString seed;
    QString seed2;
};

// Uses the real environment: the test fails outright when XDG_DATA_HOME is unset, and for
// documents and pictures it checks only the home prefix and the trailing folder name.
TEST_F(AppFoldersTest, DefaultRootsComeFromTheXdgEnvironment)
{
    const AppFolders folders;
    const QString xdgData = qEnvironmentVariable("XDG_DATA_HOME");
    ASSERT_FALSE(xdgData.isEmpty());
    EXPECT_EQ(folders.BasePath, xdgData + "/Kelvatri/");
    EXPECT_EQ(folders.AppPath, xdgData + "/Kelvatri/Quillora/");
    EXPECT_TRUE(IsDir(folders.DataPath));
    EXPECT_TRUE(folders.DocumentsPath.startsWith(QDir::homePath() + "/")) << folders.DocumentsPath.toStdString();
    EXPECT_TRUE(folders.DocumentsPath.endsWith("/Quillora/"));
    EXPECT_TRUE(folders.PicturesPath.startsWith(QDir::homePath() + "/")) << folders.PicturesPath.toStdString();
    EXPECT_TRUE(folders.PicturesPath.endsWith("/Quillora/"));
}

TEST_F(AppFoldersTest, FirstStartBuildsPathsAndCreatesTheProfileFolders)
{
    const AppFolders folders = Make();
    const QString app = dataRoot + "/Kelvatri/Quillora/";
    EXPECT_EQ(folders.BasePath, dataRoot + "/Kelvatri/");
    EXPECT_EQ(folders.AppPath, app);
    EXPECT_EQ(folders.DataPath, app + "data/");
    EXPECT_EQ(folders.SetsPath, app + "sets/");
    EXPECT_EQ(folders.TempPath, app + "temp/");
    // AssetsPath is the one path with no trailing slash, which is why the tests append
    // "/assets.db" and "/img/help" with a leading slash.
    EXPECT_EQ(folders.AssetsPath, app + "assets");
    EXPECT_EQ(folders.AssetsFolder(), folders.AssetsPath);
    EXPECT_EQ(folders.DocumentsPath, root.filePath("Documents") + "/Quillora/");
    EXPECT_EQ(folders.PicturesPath, root.filePath("Pictures") + "/Quillora/");

    // Seven folders must exist after construction, including "files" inside the assets folder.
    for (const QString& dir : {folders.BasePath, folders.AppPath, folders.DataPath, folders.SetsPath, folders.TempPath,
                               folders.AssetsPath, folders.AssetsPath + "/files"})
        EXPECT_TRUE(IsDir(dir)) << dir.toStdString();
    // The application folders under Documents and Pictures are named but not created.
    EXPECT_FALSE(QFileInfo::exists(folders.DocumentsPath));
    EXPECT_FALSE(QFileInfo::exists(folders.PicturesPath));
}

TEST_F(AppFoldersTest, ExistingFoldersAndTheirFilesAreKept)
{
    const AppFolders first = Make();
    WriteFile(first.DataPath + "chats.dat", "mine");
    const AppFolders second = Make();
    EXPECT_EQ(ReadFile(second.DataPath + "chats.dat"), "mine");
}

TEST_F(AppFoldersTest, MissingRootLeavesItsPathsEmpty)
{
    // An empty data root empties every path derived from it, and an empty documents root empties
    // DocumentsPath, while the pictures path is still built from its own root.
    const AppFolders folders(QString(), QString(), root.filePath("Pictures"));
    EXPECT_TRUE(folders.BasePath.isEmpty());
    EXPECT_TRUE(folders.DataPath.isEmpty());
    EXPECT_TRUE(folders.AssetsPath.isEmpty());
    EXPECT_TRUE(folders.DocumentsPath.isEmpty());
    EXPECT_FALSE(folders.PicturesPath.isEmpty());
}

TEST_F(AppFoldersTest, SeedingCopiesEveryMissingFileWithOwnerOnlyAccess)
{
    const AppFolders folders = Make();
    QDir().mkpath(seed);
    for (const QString& name : SeedFileNames())
        WriteFile(seed + "/" + name, "seed " + name.toUtf8());

    // Every file in the seed folder is missing from DataPath, so each one must be copied.
    SeedDataFolder(folders, {seed});

    for (const QString& name : SeedFileNames()) {
        EXPECT_EQ(ReadFile(folders.DataPath + name), "seed " + name.toUtf8()) << name.toStdString();
        // The check on ".part" names shows that seeding leaves no partly written copy beside the
        // real file.
        EXPECT_FALSE(QFileInfo::exists(folders.DataPath + name + ".part"));
    }
    // Masking st_mode with 0777 keeps only the permission bits, so a regular file with mode
    // 0100600 compares as 0600.
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(folders.DataPath + "quillora.db").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AppFoldersTest, SeedingNeverReplacesTheUsersFiles)
{
    const AppFolders folders = Make();
    QDir().mkpath(seed);
    for (const QString& name : SeedFileNames()) {
        WriteFile(seed + "/" + name, "newer seed");
        WriteFile(folders.DataPath + name, "user's " + name.toUtf8());
    }
    // Every target file already holds the user's content, so the newer seed copy must be ignored.
    SeedDataFolder(folders, {seed});
    for (const QString& name : SeedFileNames())
        EXPECT_EQ(ReadFile(folders.DataPath + name), "user's " + name.toUtf8());
}

TEST_F(AppFoldersTest, SeedingFillsOnlyTheGapsAndSkipsWhatTheSeedLacks)
{
    const AppFolders folders = Make();
    QDir().mkpath(seed);
    QDir().mkpath(seed2);
    // A deleted database comes back; help.html is in no seed folder at all; prompts.dat only in the second.
    for (const char* name : {"queries.dat", "chats.dat", "quillora.db"})
        WriteFile(seed + "/" + QString::fromLatin1(name), "first");
    WriteFile(seed2 + "/prompts.dat", "second");
    WriteFile(seed2 + "/quillora.db", "second");
    WriteFile(folders.DataPath + "queries.dat", "user");

    // Seed folders are searched in the order given: quillora.db exists in both and the first one's
    // copy wins, the missing folder in the middle is skipped, prompts.dat comes from the second,
    // and help.html is in none, so it stays absent.
    SeedDataFolder(folders, {seed, root.filePath("no-such-folder"), seed2});

    EXPECT_EQ(ReadFile(folders.DataPath + "queries.dat"), "user");
    EXPECT_EQ(ReadFile(folders.DataPath + "chats.dat"), "first");
    EXPECT_EQ(ReadFile(folders.DataPath + "quillora.db"), "first");
    EXPECT_EQ(ReadFile(folders.DataPath + "prompts.dat"), "second");
    EXPECT_FALSE(QFileInfo::exists(folders.DataPath + "help.html"));
}

TEST_F(AppFoldersTest, SeedingFillsTheAssetsFolderWithoutReplacingAnything)
{
    const AppFolders folders = Make();
    QDir().mkpath(seed + "/assets/img/help");
    QDir().mkpath(seed2 + "/assets/img/help");
    WriteFile(seed + "/assets/assets.db", "seed cards");
    WriteFile(seed + "/assets/img/help/a.svg", "first a");
    WriteFile(seed + "/assets/.stamp", "never");
    WriteFile(seed2 + "/assets/img/help/a.svg", "second a");
    WriteFile(seed2 + "/assets/img/help/b.svg", "second b");
    QDir().mkpath(folders.AssetsPath + "/img/help");
    WriteFile(folders.AssetsPath + "/img/help/b.svg", "user's b");

    // The assets tree is merged file by file across seeds: a.svg comes from the first seed, the
    // user's b.svg is kept, and .stamp is not copied.
    SeedDataFolder(folders, {seed, seed2});

    EXPECT_EQ(ReadFile(folders.AssetsPath + "/assets.db"), "seed cards");
    EXPECT_EQ(ReadFile(folders.AssetsPath + "/img/help/a.svg"), "first a");
    EXPECT_EQ(ReadFile(folders.AssetsPath + "/img/help/b.svg"), "user's b");
    EXPECT_FALSE(QFileInfo::exists(folders.AssetsPath + "/.stamp"));

    // The user's own cards survive the next start.
    WriteFile(folders.AssetsPath + "/assets.db", "user's cards");
    // A second seeding run must not replace assets.db once the user has changed it.
    SeedDataFolder(folders, {seed, seed2});
    EXPECT_EQ(ReadFile(folders.AssetsPath + "/assets.db"), "user's cards");
}

TEST_F(AppFoldersTest, SeedingWithoutASeedFolderDoesNothing)
{
    const AppFolders folders = Make();
    WriteFile(root.filePath("not-a-folder"), "x");
    // Neither an absent path nor a plain file counts as a seed folder, so DataPath stays empty.
    SeedDataFolder(folders, {root.filePath("absent"), root.filePath("not-a-folder")});
    EXPECT_TRUE(QDir(folders.DataPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(AppFoldersTest, ClearingTheTempFolderLeavesOnlySubFolders)
{
    const AppFolders folders = Make();
    WriteFile(folders.TempPath + "page.html", "x");
    WriteFile(folders.TempPath + ".hidden.pdf", "x");
    QDir().mkpath(folders.TempPath + "keep");
    WriteFile(folders.TempPath + "keep/inner.txt", "x");
    WriteFile(root.filePath("outside.txt"), "outside");
    // The link points outside the temp folder, so removing it must not remove its target.
    ASSERT_TRUE(QFile::link(root.filePath("outside.txt"), folders.TempPath + "link.txt"));

    ClearTempFolder(folders);

    // QDir::Hidden is included so that a leftover .hidden.pdf would appear in the list; only the
    // subfolder "keep" may remain.
    EXPECT_EQ(QDir(folders.TempPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"keep"});
    EXPECT_TRUE(QFileInfo::exists(folders.TempPath + "keep/inner.txt"));
    EXPECT_EQ(ReadFile(root.filePath("outside.txt")), "outside"); // only the link went
}

TEST_F(AppFoldersTest, ClearingAMissingTempFolderIsNoError)
{
    const AppFolders folders = Make();
    // After the temp folder is removed, clearing it must neither fail nor create it again.
    ASSERT_TRUE(QDir(folders.TempPath).removeRecursively());
    ClearTempFolder(folders);
    EXPECT_FALSE(QFileInfo::exists(folders.TempPath));
}

TEST_F(AppFoldersTest, IsRegularFileFollowsLinksAndTurnsErrorsIntoFalse)
{
    WriteFile(root.filePath("file"), "x");
    QDir().mkpath(root.filePath("dir"));
    ASSERT_TRUE(QFile::link(root.filePath("file"), root.filePath("link-to-file")));
    // A dangling link, a path that passes through a file and an empty path all yield false rather
    // than an error.
    ASSERT_TRUE(QFile::link(root.filePath("gone"), root.filePath("dangling")));
    ASSERT_TRUE(QFile::link(root.filePath("dir"), root.filePath("link-to-dir")));

    const struct {
        QString path;
        bool expected;
    } cases[] = {
        {root.filePath("file"), true},        {root.filePath("link-to-file"), true},
        {root.filePath("dir"), false},        {root.filePath("link-to-dir"), false},
        {root.filePath("missing"), false},    {root.filePath("dangling"), false},
        {root.filePath("file/below"), false}, {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRegularFile(c.path), c.expected) << c.path.toStdString();
}

TEST(Transliteration, EveryCyrillicLetterBecomesItsLatinLetter)
{
    const QString cyrillic = "ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁйцукенгшщзхъфывапролджэячсмитьбюё";
    const QString latin = "JCUKENGSZZHQFYVAPROLDZEACSMITQBUEjcukengszzhqfyvaproldzeacsmitqbue";
    // The string holds 33 capitals and 33 small letters; the size check keeps the two strings the
    // same length.
    ASSERT_EQ(cyrillic.size(), 66);
    EXPECT_EQ(TransliterateCyrillic(cyrillic), latin);
    EXPECT_EQ(TransliterateCyrillic("Тест"), "Test");
    // Digits, the underscore, the space, the hyphen and non-Cyrillic letters such as ü and Ω pass
    // through unchanged.
    EXPECT_EQ(TransliterateCyrillic("Пётр_2 ü-Ω"), "Petr_2 ü-Ω");
    EXPECT_EQ(TransliterateCyrillic(""), "");
    // Cyrillic letters outside the table (Ukrainian і, ї) stay.
    EXPECT_EQ(TransliterateCyrillic("Київ"), "Kiїv");
}

TEST(UserIdentifier, GenericNamesGetTheRunsRandomId)
{
    const std::string id = "0123456789abcdef";
    // Only the exact spellings admin, Admin, user and User get "-" plus the given id; all
    // capitals, plurals and other names do not.
    EXPECT_EQ(MakeUserIdentifier("admin", id), "admin-0123456789abcdef");
    EXPECT_EQ(MakeUserIdentifier("Admin", id), "Admin-0123456789abcdef");
    EXPECT_EQ(MakeUserIdentifier("user", id), "user-0123456789abcdef");
    EXPECT_EQ(MakeUserIdentifier("User", id), "User-0123456789abcdef");
    EXPECT_EQ(MakeUserIdentifier("admin", "zyxwvutsrqponmlk"), "admin-zyxwvutsrqponmlk");
    for (const char* name : {"ADMIN", "USER", "admins", "root", "Иван"})
        EXPECT_FALSE(MakeUserIdentifier(QString::fromUtf8(name), id).contains(u'-')) << name;
    // A Cyrillic name is transliterated and gets no suffix, and an empty name stays empty.
    EXPECT_EQ(MakeUserIdentifier("Иван", id), "Ivan");
    EXPECT_EQ(MakeUserIdentifier("", id), "");
}

TEST(UserIdentifier, ComesFromTheLoginName)
{
    const QString login = LoginName();
    ASSERT_FALSE(login.isEmpty());
    // The one-argument form must match the two-argument form applied to LoginName(), which this
    // test requires to be non-empty.
    EXPECT_EQ(MakeUserIdentifier("0123456789abcdef"), MakeUserIdentifier(login, "0123456789abcdef"));
}

TEST(PrivateFile, IsReplacedWholeWithOwnerOnlyAccess)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("params.dat");
    // The old content is longer than the new, so any leftover tail would show up in the read-back.
    WriteFile(path, "old content that is longer");
    // The read-other bit set here must be gone after the write, proving that the mode is set, not
    // just kept.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    ASSERT_TRUE(WritePrivateFileAtomically(path, "new"));

    EXPECT_EQ(ReadFile(path), "new");
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // With hidden files listed, only params.dat remains, so no temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"params.dat"});
    // The write fails when the parent folder does not exist.
    EXPECT_FALSE(WritePrivateFileAtomically(dir.filePath("missing/params.dat"), "x"));
}

} // namespace
