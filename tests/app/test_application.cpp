#include "app_fixture.h"

#include "core/chats_file.h"
#include "core/damaged_file.h"
#include "core/database.h"
#include "core/model_names.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "render/page_wrappers.h"
#include "support/read_file.h"
#include "support/seed_db.h"
#include "support/write_file.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QMainWindow>
#include <QStatusBar>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

TEST_F(AppFixture, FirstStartBuildsFoldersSeedsAndAssetsAndOpensTheJournal)
{
    WriteFile(SeedDir() + QStringLiteral("/queries.dat"), "seed-queries");
    WriteFile(SeedDir() + QStringLiteral("/help.html"), "<html>help</html>");
    WriteFile(WebAssetsDir() + QStringLiteral("/hl/highlight.min.js"), "hljs");
    WriteFile(WebAssetsDir() + QStringLiteral("/math/es5/tex-chtml.js"), "mathjax");
    WriteFile(WebAssetsDir() + QStringLiteral("/.web-assets-stamp"), "stamp");

    app = std::make_unique<CVantorelApp>(Options());
    // The defaults are written while the object is made, before any window exists.
    EXPECT_TRUE(QFileInfo(AppDir() + QStringLiteral("sets/params.dat")).isFile());
    ASSERT_TRUE(app->InitInstance());

    for (const char* folder : {"data", "sets", "temp", "assets"})
        EXPECT_TRUE(QFileInfo(AppDir() + QLatin1String(folder)).isDir()) << folder;
    EXPECT_TRUE(QFileInfo(AppDir() + QStringLiteral("data/quillora.db")).isFile());
    EXPECT_TRUE(app->Context().db.isOpen());
    QFile seeded(AppDir() + QStringLiteral("data/queries.dat"));
    ASSERT_TRUE(seeded.open(QIODevice::ReadOnly));
    EXPECT_EQ(seeded.readAll(), QByteArray("seed-queries"));
    EXPECT_TRUE(QFileInfo(AppDir() + QStringLiteral("assets/hl/highlight.min.js")).isFile());
    EXPECT_TRUE(QFileInfo(AppDir() + QStringLiteral("assets/math/es5/tex-chtml.js")).isFile());
    EXPECT_FALSE(QFileInfo(AppDir() + QStringLiteral("assets/.web-assets-stamp")).exists());

    EXPECT_EQ(app->Context().clientId.size(), 16u);
    EXPECT_EQ(app->Context().languageNames.at("sh"), "Command Prompt");
    const auto docs = app->Documents();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0]->Kind(), kDocJournal);
    EXPECT_EQ(docs[0]->Id(), -1);
    EXPECT_EQ(docs[0]->Title(), QStringLiteral("Журнал"));
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(u'\n').toStdString();
}

TEST_F(AppFixture, ASecondStartReadsWhatTheFirstWroteAndKeepsTheUsersFiles)
{
    WriteFile(SeedDir() + QStringLiteral("/queries.dat"), "seed-queries");
    std::string firstId;
    {
        CVantorelApp& first = Start();
        firstId = first.Context().clientId;
        ASSERT_TRUE(first.Context().settings->SetText(pos::kLastBalance, QStringLiteral("123.45")));
        WriteFile(AppDir() + QStringLiteral("temp/page.html"), "x");
        app.reset();
    }
    // The temp folder is emptied at exit; the settings reach params.dat.
    EXPECT_FALSE(QFileInfo::exists(AppDir() + QStringLiteral("temp/page.html")));
    WriteFile(AppDir() + QStringLiteral("data/queries.dat"), "users-own");

    CVantorelApp& second = Start();
    EXPECT_EQ(second.Context().settings->Text(pos::kLastBalance), QStringLiteral("123.45"));
    EXPECT_NE(second.Context().clientId, firstId);
    QFile kept(AppDir() + QStringLiteral("data/queries.dat"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("users-own"));
}

TEST_F(AppFixture, ADatabaseThatCannotOpenStillGivesTheJournalWindow)
{
    // A folder where the database file should be.
    QDir().mkpath(AppDir() + QStringLiteral("data/quillora.db"));
    CVantorelApp& a = Start();
    EXPECT_FALSE(a.Context().db.isOpen());
    EXPECT_EQ(a.Documents().size(), 1u);
    ASSERT_TRUE(WaitFor([&] { return !notes.messages().isEmpty(); }));
    EXPECT_TRUE(notes.messages().front().startsWith(QStringLiteral("Не удалось открыть файл базы данных ")));
    EXPECT_TRUE(notes.messages().front().contains(QStringLiteral("папка")));
}

TEST_F(AppFixture, WebViewFlagStartsAtOneEveryRunUnlessTheLightViewIsAskedFor)
{
    AppOptions options = Options();
    options.forceLightView = false;
    options.createMainWindow = false;
    options.openJournal = false;
    app = std::make_unique<CVantorelApp>(options);
    EXPECT_EQ(app->Context().useWebView2.load(), 0);
    ASSERT_TRUE(app->InitInstance());
    EXPECT_EQ(app->Context().useWebView2.load(), 1);
    app.reset();

    qputenv("QUILLORA_LIGHT_VIEW", "1");
    app = std::make_unique<CVantorelApp>(options);
    ASSERT_TRUE(app->InitInstance());
    qunsetenv("QUILLORA_LIGHT_VIEW");
    EXPECT_EQ(app->Context().useWebView2.load(), 0);
}

// The start puts the built icon font into the pages it makes, so their first layout needs no request for it; a
// file far larger than the font stays behind its address, and so does a font the start did not find.
TEST_F(AppFixture, TheStartPutsTheIconFontIntoThePages)
{
    const QByteArray font("\x00\x01\x00\x00 the icon font's bytes", 29);
    struct Case {
        const char* name;
        QByteArray file; // empty: no font among the web assets
        bool inPage;
    } cases[] = {
        {"the built font", font, true},
        {"a font far larger", QByteArray(300 * 1024, 'x'), false},
        {"no font", QByteArray(), false},
    };
    AppOptions options = Options();
    options.createMainWindow = false;
    options.openJournal = false;
    for (const Case& c : cases) {
        QFile::remove(WebAssetsDir() + QStringLiteral("/fonts/quillora-icons.ttf"));
        if (!c.file.isEmpty())
            WriteFile(WebAssetsDir() + QStringLiteral("/fonts/quillora-icons.ttf"), c.file);
        app = std::make_unique<CVantorelApp>(options);
        ASSERT_TRUE(app->InitInstance()) << c.name;
        const QString page = SheetPageHtml(QStringLiteral("<p>x</p>"), PageSetup{}, true);
        const QString inPage = QStringLiteral("src: url(data:font/ttf;base64,") + QString::fromLatin1(c.file.toBase64())
                               + QStringLiteral(") format('truetype')");
        EXPECT_EQ(page.contains(inPage), c.inPage) << c.name;
        EXPECT_EQ(page.contains(QStringLiteral("url('https://appassets/fonts/quillora-icons.ttf')")), !c.inPage)
            << c.name;
        app.reset();
    }
}

TEST(WebAssets, CopyMissingFilesKeepsExistingOnes)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src"));
    const QString target = dir.filePath(QStringLiteral("dst"));
    QDir().mkpath(source + QStringLiteral("/hl/styles"));
    QDir().mkpath(target + QStringLiteral("/hl"));
    auto write = [](const QString& path, const QByteArray& data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    write(source + QStringLiteral("/hl/highlight.min.js"), "new");
    write(source + QStringLiteral("/hl/styles/docco.min.css"), "css");
    write(target + QStringLiteral("/hl/highlight.min.js"), "old");

    EXPECT_EQ(CopyMissingFiles(source, target), 1);
    QFile kept(target + QStringLiteral("/hl/highlight.min.js"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/hl/styles/docco.min.css")).isFile());
    EXPECT_EQ(CopyMissingFiles(source, target), 0);
    EXPECT_EQ(CopyMissingFiles(dir.filePath(QStringLiteral("missing")), target), 0);
}

TEST(WebAssets, AssetsFolderLinksToTheBuiltAssetsAndKeepsTheUsersFiles)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("web-assets"));
    const QString moved = dir.filePath(QStringLiteral("old-web-assets"));
    const QString target = dir.filePath(QStringLiteral("assets"));
    auto write = [](const QString& path, const QByteArray& data) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    write(source + QStringLiteral("/hl/highlight.min.js"), "hl");
    write(source + QStringLiteral("/math/es5/tex-chtml.js"), "math");
    write(source + QStringLiteral("/img/models/a.png"), "logo");
    write(source + QStringLiteral("/styles/default.min.css"), "new css");
    write(source + QStringLiteral("/.web-assets-stamp"), "stamp");
    write(moved + QStringLiteral("/math/es5/tex-chtml.js"), "old math");
    write(target + QStringLiteral("/img/help/h.png"), "help"); // the user's own, beside the logos
    write(target + QStringLiteral("/styles/default.min.css"), "user css");
    ASSERT_TRUE(QFile::link(moved + QStringLiteral("/math"), target + QStringLiteral("/math")));

    EXPECT_TRUE(LinkWebAssets(source, target));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/hl")).isSymLink());
    EXPECT_EQ(ReadFile(target + QStringLiteral("/hl/highlight.min.js")), "hl");
    EXPECT_EQ(ReadFile(target + QStringLiteral("/math/es5/tex-chtml.js")), "math"); // the link follows the move
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/img")).isSymLink());
    EXPECT_EQ(ReadFile(target + QStringLiteral("/img/models/a.png")), "logo");
    EXPECT_EQ(ReadFile(target + QStringLiteral("/img/help/h.png")), "help");
    EXPECT_EQ(ReadFile(target + QStringLiteral("/styles/default.min.css")), "user css");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/.web-assets-stamp")));
    EXPECT_TRUE(QFileInfo::exists(moved + QStringLiteral("/math/es5/tex-chtml.js"))); // a link goes, not its files

    // A later start finds everything in place.
    EXPECT_TRUE(LinkWebAssets(source, target));
    EXPECT_EQ(ReadFile(target + QStringLiteral("/math/es5/tex-chtml.js")), "math");
    EXPECT_FALSE(LinkWebAssets(dir.filePath(QStringLiteral("missing")), target));

    // Folders the program writes into are its own even where the profile has none yet, or an earlier link:
    // a help picture or an attachment never lands among the built assets.
    const QString fresh = dir.filePath(QStringLiteral("fresh"));
    write(source + QStringLiteral("/files/readme.txt"), "x");
    QDir().mkpath(fresh);
    ASSERT_TRUE(QFile::link(source + QStringLiteral("/files"), fresh + QStringLiteral("/files")));
    EXPECT_TRUE(LinkWebAssets(source, fresh));
    for (const char* own : {"/img", "/files"}) {
        const QFileInfo folder(fresh + QLatin1String(own));
        EXPECT_TRUE(folder.isDir() && !folder.isSymLink()) << own;
    }
    EXPECT_EQ(ReadFile(fresh + QStringLiteral("/img/models/a.png")), "logo");
    write(fresh + QStringLiteral("/img/help/new.png"), "help");
    EXPECT_FALSE(QFileInfo::exists(source + QStringLiteral("/img/help/new.png")));
}

namespace {

// Writes data at path; a time stamp given is set on it (a later build, or the user's later edit).
void WriteAsset(const QString& path, const QByteArray& data, const QDateTime& modified = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
    // Written out first: bytes still buffered would be written at close and stamp the file with that moment.
    ASSERT_TRUE(f.flush());
    if (modified.isValid()) {
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

QStringList PartFilesIn(const QString& folder)
{
    QStringList parts;
    QDirIterator it(folder, {QStringLiteral("*.part"), QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        parts << it.next();
    return parts;
}

const MakeAssetLink kNoLinks = [](const QString&, const QString&) { return false; };

} // namespace

// On a file system without links the profile holds copies of the built assets: an updated program renews the
// copies it made (its page script and styles), and never a file the user put there or changed.
TEST(WebAssets, CopiesWithoutLinksFollowTheBuiltAssetsAndKeepTheUsersFiles)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("web-assets"));
    const QString target = dir.filePath(QStringLiteral("assets"));
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    struct Asset {
        const char* path;
        const char* built; // first build
        const char* rebuilt; // the updated program's
        const char* usersOwn; // what the user put in its place before the update, if anything
        const char* afterUpdate; // what the profile holds after the updated program starts
    };
    const Asset assets[] = {
        {"/quillora/page.js", "page v1", "page v2", nullptr, "page v2"},
        {"/highlight.min.js", "hl v1", "hl v2 longer", nullptr, "hl v2 longer"},
        {"/hl/styles/docco.css", "docco", "docco", nullptr, "docco"},
        {"/hl/styles/dark.css", "dark v1", "dark v2", nullptr, "dark v2"},
        {"/quillora/page.css", "css v1", "css v2", "my own css", "my own css"},
        {"/styles/default.css", "same", "same v2", "mine", "mine"},
        // Edited in place to the same size: only its bytes tell it from the program's copy.
        {"/math/es5/tex.js", "math v1", "math v2", "math V1", "math V1"},
    };
    for (const Asset& a : assets)
        WriteAsset(source + QLatin1String(a.path), a.built);

    EXPECT_FALSE(LinkWebAssets(source, target, kNoLinks));
    for (const Asset& a : assets) {
        EXPECT_FALSE(QFileInfo(target + QLatin1String(a.path)).isSymLink()) << a.path;
        EXPECT_EQ(ReadFile(target + QLatin1String(a.path)), a.built) << a.path;
    }
    for (const Asset& a : assets) {
        if (a.usersOwn)
            WriteAsset(target + QLatin1String(a.path), a.usersOwn, later.addSecs(-60));
    }
    // A start before the update changes nothing.
    LinkWebAssets(source, target, kNoLinks);
    EXPECT_EQ(ReadFile(target + QStringLiteral("/quillora/page.js")), "page v1");

    for (const Asset& a : assets)
        WriteAsset(source + QLatin1String(a.path), a.rebuilt, later);
    LinkWebAssets(source, target, kNoLinks);
    for (const Asset& a : assets)
        EXPECT_EQ(ReadFile(target + QLatin1String(a.path)), a.afterUpdate) << a.path;
    EXPECT_EQ(PartFilesIn(target), QStringList());
}

// A stop between putting a copy in place and writing down what was copied loses the record: a copy equal to the
// built file is known as the program's again and follows the next update; a half copy never takes a file's place.
TEST(WebAssets, ACopyWhoseRecordWasLostIsRenewedWhenItStillMatches)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("web-assets"));
    const QString target = dir.filePath(QStringLiteral("assets"));
    WriteAsset(source + QStringLiteral("/quillora/page.js"), "page v1");
    WriteAsset(source + QStringLiteral("/quillora/page.css"), "css v1");
    LinkWebAssets(source, target, kNoLinks);
    const QString record = target + QStringLiteral("/.web-assets-copies");
    ASSERT_TRUE(QFileInfo(record).isFile());
    ASSERT_TRUE(QFile::remove(record));
    WriteAsset(target + QStringLiteral("/quillora/page.css"), "the user's css");
    WriteAsset(target + QStringLiteral("/quillora/page.js.part"), "half a copy");
    WriteAsset(target + QStringLiteral("/.web-assets-copies.tmp-Ab12Cd"), "half a record");

    LinkWebAssets(source, target, kNoLinks);
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    WriteAsset(source + QStringLiteral("/quillora/page.js"), "page v2", later);
    WriteAsset(source + QStringLiteral("/quillora/page.css"), "css v2", later);
    LinkWebAssets(source, target, kNoLinks);
    EXPECT_EQ(ReadFile(target + QStringLiteral("/quillora/page.js")), "page v2");
    EXPECT_EQ(ReadFile(target + QStringLiteral("/quillora/page.css")), "the user's css");
    EXPECT_EQ(PartFilesIn(target), QStringList());
}

namespace {

// The peak resident memory of this process (VmHWM), in kB; reset by ResetPeakMemory.
long PeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A sound database of about `megabytes`, one big row per MB.
void MakeLargeDatabase(const QString& path, int megabytes)
{
    Database db;
    ASSERT_TRUE(openOrCreateDatabase(db, path));
    ASSERT_EQ(ExecSql(db.handle(), "CREATE TABLE IF NOT EXISTS ballast (b BLOB); BEGIN;"), SQLITE_OK);
    for (int i = 0; i < megabytes; ++i)
        ASSERT_EQ(ExecSql(db.handle(), "INSERT INTO ballast VALUES (randomblob(1048576));"), SQLITE_OK);
    ASSERT_EQ(ExecSql(db.handle(), "COMMIT;"), SQLITE_OK);
}

} // namespace

TEST_F(AppFixture, AStartWithADatabaseManyTimesTheMemoryBudgetReadsNoWholeFile)
{
    constexpr int kDatabaseMb = 384;
    constexpr long kBudgetKb = 64 * 1024; // what the start may add to this process's peak
    QDir().mkpath(AppDir() + QStringLiteral("data"));
    const QString path = AppDir() + QStringLiteral("data/quillora.db");
    MakeLargeDatabase(path, kDatabaseMb);
    ASSERT_GT(QFileInfo(path).size(), qint64(kDatabaseMb) * 1024 * 1024);
    if (!ResetPeakMemory())
        GTEST_SKIP() << "the peak memory of a process cannot be reset here";
    const long before = PeakKb();
    ASSERT_GT(before, 0);

    CVantorelApp& a = Start();
    ASSERT_TRUE(a.MainWindow());
    EXPECT_TRUE(a.Context().db.isOpen());
    EXPECT_LT(PeakKb() - before, kBudgetKb) << "peak grew by " << (PeakKb() - before) << " kB";
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(u'\n').toStdString();
}

// The full check runs after the window is up, off the UI thread; a damage it finds is handled in the same
// session: the file is moved aside, a new one takes its place with every row the old one still reads (their ids
// kept, new ids above them), the catalogue comes back to the program, and answers are stored again.
TEST_F(AppFixture, DamageFoundAfterTheWindowIsUpGivesANewDatabaseInTheSameSession)
{
    QDir().mkpath(AppDir() + QStringLiteral("data"));
    QDir().mkpath(AppDir() + QStringLiteral("sets"));
    const QString path = AppDir() + QStringLiteral("data/quillora.db");
    {
        Database db;
        ASSERT_TRUE(openOrCreateDatabase(db, path));
        SeedModels(db.handle(), {NamedModel("vendor/kept", "Сохранённая")});
        ASSERT_EQ(ExecSql(db.handle(), "BEGIN;"), SQLITE_OK);
        for (int i = 0; i < 200; ++i) {
            QueryRecord r;
            r.response = std::string(600, 'a');
            ASSERT_GT(insertRecord(db, r), 0);
        }
        ASSERT_EQ(ExecSql(db.handle(), "COMMIT;"), SQLITE_OK);
    }
    {
        // params.dat remembers the catalogue's export.
        SettingsTree settings(AppDir() + QStringLiteral("sets/params.dat"));
        ResetSettingsToDefaults(settings);
        settings.SetInt(pos::kCatalogueExportedAt, 1741338000);
        ASSERT_TRUE(SaveSettingsTree(settings));
    }
    QByteArray bytes;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    const qsizetype at = (bytes.size() / 4096 / 2) * 4096;
    for (qsizetype i = 0; i < 4096; ++i)
        bytes[at + i] = static_cast<char>(0x55);
    WriteFile(path, bytes);

    CVantorelApp& a = Start();
    // Nothing read the whole file before the window.
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(u'\n').toStdString();
    ASSERT_TRUE(WaitFor([this] { return !notes.messages().filter(QStringLiteral("повреждён")).isEmpty(); }, 60000));
    EXPECT_EQ(notes.messages().filter(QStringLiteral("повреждён")).size(), 1);
    const QStringList copies = DamagedCopiesOf(path);
    ASSERT_EQ(copies.size(), 1);
    const QString told = notes.messages().filter(QStringLiteral("повреждён")).first();
    EXPECT_TRUE(told.contains(copies[0]));
    // Of the 200 answers, those on the overwritten page are lost and every other one kept.
    const std::int64_t kept = CountQueries(a.Context().db);
    EXPECT_GT(kept, 150);
    EXPECT_LT(kept, 200);
    EXPECT_TRUE(told.contains(QStringLiteral("сохранено ответов: %1.").arg(kept))) << told.toStdString();
    ASSERT_TRUE(a.Context().db.isOpen());
    QueryRecord r;
    r.query = "after";
    EXPECT_GT(insertRecord(a.Context().db, r), 200);
    // The new file gets the index of the chats.dat ids the rows name, as a start gives it.
    EXPECT_TRUE(WaitFor([&a] {
        DbLock lock = a.Context().db.Lock();
        SqliteStatement st(a.Context().db.handle(), "SELECT 1 FROM sqlite_master WHERE name = 'queries_node_ids';");
        return st.ok() && st.Step() == SQLITE_ROW;
    }));
    // The catalogue's names are the program's again, and its next download is stored whatever export it is.
    ASSERT_TRUE(WaitFor([&a] { return a.Context().Settings()->Int(pos::kCatalogueExportedAt) == 0; }));
    EXPECT_EQ(ModelDisplayName(a.Context().modelNames, "vendor/kept"), QStringLiteral("Сохранённая"));
}

// A file found damaged as the program starts is salvaged off the UI thread: the window is up at once with a sign
// that the history is being restored, the program's statements do not wait for the salvage meanwhile, and the
// history comes back once it is done.
TEST_F(AppFixture, SalvageAtTheStartRunsBehindTheWindowWhichSaysSoMeanwhile)
{
    QDir().mkpath(AppDir() + QStringLiteral("data"));
    const QString path = AppDir() + QStringLiteral("data/quillora.db");
    {
        Database db;
        ASSERT_TRUE(openOrCreateDatabase(db, path));
        ASSERT_EQ(ExecSql(db.handle(), "BEGIN;"), SQLITE_OK);
        for (int i = 0; i < 100; ++i) {
            QueryRecord r;
            r.response = std::string(600, 'a');
            ASSERT_GT(insertRecord(db, r), 0);
        }
        ASSERT_EQ(ExecSql(db.handle(), "COMMIT;"), SQLITE_OK);
        SeedModels(db.handle(), {NamedModel("vendor/kept", "Сохранённая")}); // the last pages: cut below
    }
    QByteArray bytes = ReadFile(path);
    bytes.chop(4096);
    WriteFile(path, bytes);
    // The salvage waits at its start until the window has been looked at.
    std::atomic<bool> release{false};
    std::atomic<bool> begun{false};
    SetSalvageHook([&](SalvageStep step, std::int64_t) {
        if (step != SalvageStep::Begun)
            return;
        begun = true;
        for (int i = 0; i < 30000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    struct Unhook {
        ~Unhook() { SetSalvageHook({}); }
    } unhook;

    CVantorelApp& a = Start();
    ASSERT_TRUE(WaitFor([&] { return begun.load(); }, 30000));
    ASSERT_NE(a.MainWindow(), nullptr);
    EXPECT_TRUE(a.MainWindow()->statusBar()->currentMessage().contains(u"Восстанавливается история"));
    // Answers are stored meanwhile, into the file in place, and come along into the salvaged one.
    QueryRecord meanwhile;
    meanwhile.query = "meanwhile";
    const std::int64_t id = insertRecord(a.Context().db, meanwhile);
    EXPECT_GT(id, 100);
    EXPECT_TRUE(notes.messages().filter(QStringLiteral("повреждён")).isEmpty());

    release = true;
    ASSERT_TRUE(
        WaitFor([this] { return !notes.messages().filter(QStringLiteral("сохранено ответов")).isEmpty(); }, 60000));
    EXPECT_EQ(CountQueries(a.Context().db), 101);
    QueryRecord read;
    EXPECT_EQ(FindRecordById(a.Context().db, id, read), RecordLookup::Found);
    EXPECT_EQ(read.query, "meanwhile");
    EXPECT_TRUE(WaitFor([&a] { return a.MainWindow()->statusBar()->currentMessage().isEmpty(); }));
}

// Settings reach params.dat soon after a change, while the program runs: a program stopped in any way keeps them.
TEST_F(AppFixture, AChangedSettingReachesParamsDatWithoutAnExit)
{
    CVantorelApp& a = Start();
    const QString params = AppDir() + QStringLiteral("sets/params.dat");
    ASSERT_TRUE(a.Context().settings->SetText(pos::kAccountEmail, QStringLiteral("user@example.org")));
    ASSERT_TRUE(a.Context().settings->SetInt(pos::kAccountConfirmed, 1));
    const auto stored = [&params] {
        auto store = LoadSettingsTree(params, nullptr);
        return store->Text(pos::kAccountEmail) == QStringLiteral("user@example.org")
               && store->Int(pos::kAccountConfirmed) == 1;
    };
    EXPECT_TRUE(WaitFor(stored, 10000));
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(u'\n').toStdString();
}

// A disk that is full when the settings are saved at exit: told once, in Russian; the old file stays.
TEST_F(AppFixture, SettingsThatCannotBeSavedAtExitAreToldOnce)
{
    CVantorelApp& a = Start();
    const QString params = AppDir() + QStringLiteral("sets/params.dat");
    QFile before(params);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    full.rlim_cur = 16; // no save of params.dat fits
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    ASSERT_TRUE(a.Context().settings->SetText(pos::kLastBalance, QStringLiteral("777.00")));
    a.ExitInstance();
    app.reset();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    const QStringList told = notes.messages().filter(QStringLiteral("Не удалось сохранить настройки"));
    ASSERT_EQ(told.size(), 1) << notes.messages().join(u'\n').toStdString();
    EXPECT_TRUE(told[0].contains(params));
    QFile after(params);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
}

// A long history not in memory (as after a reboot) is read into memory as the program starts, before the journal
// reads its rows: here the long texts are of a column the journal never reads, so only the start's read brings
// them in, well before the background check of the file (which reads it all) begins.
TEST_F(AppFixture, TheStartReadsALongHistoryIntoMemoryAhead)
{
    const QString path = AppDir() + QStringLiteral("data/quillora.db");
    QDir().mkpath(AppDir() + QStringLiteral("data"));
    {
        Database db;
        ASSERT_TRUE(openOrCreateDatabase(db, path));
        ASSERT_EQ(ExecSql(db.handle(), "BEGIN;"), SQLITE_OK);
        for (std::int64_t i = 0; i < kReadAheadFileBytes / (1 << 20) + 8; ++i) {
            QueryRecord r;
            r.created = 1700000000 + i;
            r.query = "q";
            r.response_edited = std::string(1 << 20, static_cast<char>('a' + i % 26));
            ASSERT_GT(insertRecord(db, r), 0);
        }
        ASSERT_EQ(ExecSql(db.handle(), "COMMIT;"), SQLITE_OK);
        ASSERT_TRUE(EnsureJournalIndex(db));
    }
    const auto resident = [&] {
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        const off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : 0;
        void* map = size > 0 ? ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        if (fd >= 0)
            ::close(fd);
        if (map == MAP_FAILED)
            return 0.0;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> pages((std::size_t(size) + page - 1) / page);
        std::size_t in = 0;
        if (::mincore(map, std::size_t(size), pages.data()) == 0) {
            for (const unsigned char p : pages)
                in += p & 1;
        }
        ::munmap(map, std::size_t(size));
        return double(in) / double(pages.size());
    };
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (resident() > 0.05)
        GTEST_SKIP() << "the system keeps the file in memory";

    Start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return resident() > 0.99; }, CVantorelApp::kDatabaseCheckDelayMs / 2))
        << resident();
}

namespace {

const char* const kNodeIdIndex
    = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'queries_node_ids';";

std::int64_t CountIn(Database& db, const char* sql)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), sql);
    return st.ok() && st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
}

// A history stored by an older run: its rows name chats.dat ids up to `largest`, and it has no index of them.
void WriteOlderHistory(const QString& path, int rows, int largest)
{
    QDir().mkpath(QFileInfo(path).path());
    Database db;
    ASSERT_TRUE(openOrCreateDatabase(db, path));
    ASSERT_EQ(ExecSql(db.handle(), "BEGIN;"), SQLITE_OK);
    for (int i = 0; i < rows; ++i) {
        QueryRecord r;
        r.idnode = i % 7;
        r.idchat = i == rows / 2 ? largest : 3;
        r.name = "вопрос";
        ASSERT_GT(insertRecord(db, r), 0);
    }
    ASSERT_EQ(ExecSql(db.handle(), "COMMIT;"), SQLITE_OK);
    ASSERT_EQ(CountIn(db, kNodeIdIndex), 0);
}

// Rows of `queries` read one by one by the connection's statements while it is watched.
class RowsRead {
public:
    explicit RowsRead(Database& db)
        : db_(db)
    {
        DbLock lock = db_.Lock();
        sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_PROFILE, &RowsRead::Profiled, this);
    }
    ~RowsRead()
    {
        DbLock lock = db_.Lock();
        sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr);
    }
    RowsRead(const RowsRead&) = delete;
    RowsRead& operator=(const RowsRead&) = delete;
    int Steps() const { return steps_; }

private:
    static int Profiled(unsigned, void* self, void* statement, void*)
    {
        auto* st = static_cast<sqlite3_stmt*>(statement);
        const char* sql = sqlite3_sql(st);
        if (sql && std::string_view(sql).find("FROM queries") != std::string_view::npos)
            static_cast<RowsRead*>(self)->steps_ += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
        return 0;
    }
    Database& db_;
    std::atomic<int> steps_{0};
};

} // namespace

// A history of an older run gets the index of the chats.dat ids its rows name as the program starts, on a worker,
// before any change of chats.dat: the first change looks the largest id up in it and reads no row.
TEST_F(AppFixture, TheStartIndexesTheIdsAnOlderHistoryNamesOffTheUiThread)
{
    const QString path = AppDir() + QStringLiteral("data/quillora.db");
    WriteOlderHistory(path, 3000, 900);
    std::mutex mutex;
    std::vector<std::thread::id> makers;
    SetNodeIdIndexHook([&] {
        const std::lock_guard<std::mutex> lock(mutex);
        makers.push_back(std::this_thread::get_id());
    });
    struct Unhook {
        ~Unhook() { SetNodeIdIndexHook({}); }
    } unhook;

    CVantorelApp& a = Start(); // the journal's first page makes its own index meanwhile
    AppContext& ctx = a.Context();
    ASSERT_TRUE(WaitFor([&] { return CountIn(ctx.db, kNodeIdIndex) == 1; })) << "not made without a change";
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(makers.empty());
        for (const std::thread::id maker : makers) // a making that gave way is made again
            EXPECT_NE(maker, std::this_thread::get_id()) << "made on the UI thread";
    }
    const RowsRead read(ctx.db);
    std::int32_t folder = 0;
    ASSERT_EQ(ChangeChatsFile(ctx.ChatsFile(), &ctx.db,
                              [&](TreeChats& tree) {
                                  folder = tree.AddFolder(1, QStringLiteral("Новая папка"), {}, {});
                                  return folder != 0;
                              }),
              TreeChange::Saved);
    EXPECT_EQ(read.Steps(), 0) << "the change read every row";
    EXPECT_GT(folder, 900) << "the new folder took an id a row names";
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(u'\n').toStdString();
}

// Another process writes the history as the program starts: the index waits for it, and is made once it is done.
TEST_F(AppFixture, TheStartIndexesAHistoryAnotherProcessWritesOnceItIsFree)
{
    const QString path = AppDir() + QStringLiteral("data/quillora.db");
    WriteOlderHistory(path, 50, 60);
    Database other;
    ASSERT_TRUE(other.Open(path));
    ASSERT_EQ(ExecSql(other.handle(), "BEGIN IMMEDIATE; INSERT INTO queries (idnode, idchat) VALUES (70, 71);"),
              SQLITE_OK);
    CVantorelApp& a = Start(false);
    AppContext& ctx = a.Context();
    EXPECT_EQ(MaxStoredNodeId(ctx.db), 60);
    EXPECT_EQ(CountIn(ctx.db, kNodeIdIndex), 0);
    ASSERT_EQ(ExecSql(other.handle(), "COMMIT;"), SQLITE_OK);
    EXPECT_TRUE(WaitFor([&] { return CountIn(ctx.db, kNodeIdIndex) == 1; }));
    EXPECT_EQ(MaxStoredNodeId(ctx.db), 71);
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(u'\n').toStdString();
}

// The program exits while it makes the index: the making ends with the exit, nothing made and no lock left.
TEST_F(AppFixture, AnExitDuringTheIndexOfIdsLeavesTheHistoryAsItWas)
{
    const QString path = AppDir() + QStringLiteral("data/quillora.db");
    WriteOlderHistory(path, 50, 60);
    AppOptions options = Options();
    options.openJournal = false;
    app = std::make_unique<CVantorelApp>(options);
    const std::atomic<bool>* exiting = &app->Context().exiting;
    std::atomic<bool> inside{false};
    SetNodeIdIndexHook([&] {
        inside = true;
        for (int waited = 0; waited < 3000 && !*exiting; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    struct Unhook {
        ~Unhook() { SetNodeIdIndexHook({}); }
    } unhook;
    ASSERT_TRUE(app->InitInstance());
    ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
    app->ExitInstance();
    app.reset();

    Database after(0);
    ASSERT_TRUE(after.Open(path));
    EXPECT_EQ(CountIn(after, kNodeIdIndex), 0);
    EXPECT_EQ(ExecSql(after.handle(), "BEGIN IMMEDIATE; COMMIT;"), SQLITE_OK) << "a lock was left";
    EXPECT_EQ(MaxStoredNodeId(after), 60);
}
