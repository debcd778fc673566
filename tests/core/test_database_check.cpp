// quillora.db at start-up: the header is looked at when the file is opened (a file that is no database or is
// shorter than its header says never reaches the library), the whole file is checked later on a connection of
// its own, and a damaged file is moved aside with its bytes kept, a new one started at once so that answers are
// stored again, and the user told once in Russian.

#include "test_database_fixture.h"

#include "core/damaged_file.h"
#include "support/read_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

constexpr qsizetype kPage = 4096;

class DatabaseCheckTest : public DatabaseTest {
protected:
    // Enough rows for the table to span many pages; the connection is closed after.
    void Fill()
    {
        RunSql(db_.handle(), "BEGIN;");
        for (int i = 0; i < 200; ++i) {
            QueryRecord r;
            r.created = 1700000000 + i;
            r.response = std::string(600, static_cast<char>('a' + i % 26));
            ASSERT_GT(insertRecord(db_, r), 0);
        }
        RunSql(db_.handle(), "COMMIT;");
        db_.Close();
    }

    QStringList Told() const { return notes_.messages().filter(u"повреждён"); }

    // One start: the open, then the full check as the program runs it after its window is up.
    void StartOnce()
    {
        openOrCreateDatabase(db_, path_);
        DatabaseCheck check;
        const QString finding = check.Run(path_);
        EXPECT_TRUE(check.Completed());
        if (!finding.isEmpty())
            ReplaceDamagedDatabase(db_, path_, finding);
    }
};

struct DamageCase {
    const char* name;
    std::function<QByteArray(const QByteArray&)> damage;
    bool seenAtOpen; // from the header alone, before the library reads a page
    const char16_t* says; // the damage in words: which part of the file
};

TEST_F(DatabaseCheckTest, DamagedFileIsMovedAsideANewOneStoresAnswersAndTheNextStartSaysNothing)
{
    Fill();
    const QByteArray whole = ReadFile(path_);
    ASSERT_EQ(whole.size() % kPage, 0);
    ASSERT_GT(whole.size(), 10 * kPage);
    const std::vector<DamageCase> cases = {
        {"page overwritten in the middle",
         [](QByteArray b) {
             const qsizetype at = (b.size() / kPage / 2) * kPage;
             for (qsizetype i = 0; i < kPage; ++i)
                 b[at + i] = static_cast<char>(0x55);
             return b;
         },
         false, u"данные ответов: повреждена страница"},
        {"cut at a page boundary", [](const QByteArray& b) { return b.left(b.size() - 3 * kPage); }, true,
         u"файл короче, чем указано в его заголовке"},
        {"cut inside the last page", [](const QByteArray& b) { return b.left(b.size() - 100); }, true,
         u"файл короче, чем указано в его заголовке"},
        {"cut by one byte", [](const QByteArray& b) { return b.left(b.size() - 1); }, true,
         u"файл короче, чем указано в его заголовке"},
        {"no database at all", [](const QByteArray&) { return QByteArray(8192, 'x'); }, true,
         u"файл не является базой данных"},
        {"shorter than a header", [](const QByteArray& b) { return b.left(60); }, true, u"файл короче заголовка"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        db_.Close();
        for (const QString& old : DamagedCopiesOf(path_))
            QFile::remove(old);
        const QByteArray damaged = c.damage(whole);
        WriteBytes(path_, damaged);
        notes_.clear();

        openOrCreateDatabase(db_, path_);
        EXPECT_EQ(Told().size(), c.seenAtOpen ? 1 : 0) << notes_.messages().join(" | ").toStdString();
        DatabaseCheck check;
        const QString finding = check.Run(path_);
        EXPECT_TRUE(check.Completed());
        EXPECT_EQ(finding.isEmpty(), c.seenAtOpen) << finding.toStdString();
        if (!finding.isEmpty()) {
            EXPECT_TRUE(ReplaceDamagedDatabase(db_, path_, finding));
        }

        ASSERT_EQ(Told().size(), 1) << notes_.messages().join(" | ").toStdString();
        ASSERT_EQ(notes_.messages().size(), 1) << notes_.messages().join(" | ").toStdString();
        const QString message = Told()[0];
        EXPECT_TRUE(message.startsWith("Файл базы данных " + path_ + " повреждён (")) << message.toStdString();
        // Said in words, none of the library's own.
        const QString words = message.section(u'(', 1).section(u')', 0, 0);
        EXPECT_TRUE(words.startsWith(QString::fromUtf16(c.says))) << words.toStdString();
        EXPECT_FALSE(
            QString(words).remove(QStringLiteral("SQLite")).contains(QRegularExpression(QStringLiteral("[A-Za-z*]"))))
            << words.toStdString();
        const QStringList copies = DamagedCopiesOf(path_);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(message.contains(copies[0]));
        EXPECT_TRUE(message.contains(u"ответы снова сохраняются"));
        EXPECT_EQ(ReadFile(copies[0]), damaged);
        // The same session stores an answer again, in a new file that holds what the old one still read.
        ASSERT_TRUE(db_.isOpen());
        const std::int64_t kept = Count("SELECT COUNT(*) FROM queries;");
        EXPECT_LE(kept, 200);
        EXPECT_TRUE(message.contains(kept > 0 ? QStringLiteral("сохранено ответов: %1.").arg(kept)
                                              : QStringLiteral("Прочитать из повреждённого файла не удалось ничего.")))
            << message.toStdString();
        QueryRecord r;
        r.created = 1800000000;
        EXPECT_GT(insertRecord(db_, r), kept > 0 ? 200 : 0); // above every id the old file held
        EXPECT_EQ(Count("SELECT COUNT(*) FROM queries;"), kept + 1);
        db_.Close();

        notes_.clear();
        StartOnce();
        EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join(" | ").toStdString();
        EXPECT_EQ(Count("SELECT COUNT(*) FROM queries;"), kept + 1);
        EXPECT_EQ(DamagedCopiesOf(path_).size(), 1);
    }
}

TEST_F(DatabaseCheckTest, JournalThatHoldsNoCommitSavesNoCutFileAndNoJournalStaysBesideTheCopy)
{
    Fill();
    QByteArray bytes = ReadFile(path_);
    bytes.chop(kPage);
    WriteBytes(path_, bytes);
    WriteBytes(path_ + "-journal", QByteArray(4096, 'j')); // no journal's header: nothing to play back
    openOrCreateDatabase(db_, path_);
    const QStringList copies = DamagedCopiesOf(path_);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(ReadFile(copies[0]), bytes);
    EXPECT_FALSE(QFileInfo::exists(path_ + "-journal"));
    EXPECT_FALSE(QFileInfo::exists(copies[0] + "-journal"));
    EXPECT_TRUE(db_.isOpen());
    EXPECT_GT(Count("SELECT COUNT(*) FROM queries;"), 0); // what the cut file still reads
    // The copy reads read-only, as far as it goes: nothing beside it asks for a write.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(copies[0]).constData(), &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    const SqliteHandle copy(raw);
    ExecSql(raw, "PRAGMA writable_schema = ON;");
    SqliteStatement st(raw, "SELECT id FROM queries ORDER BY id LIMIT 1;");
    EXPECT_EQ(st.Step(), SQLITE_ROW);
}

TEST_F(DatabaseCheckTest, SpecialFilesInItsPlaceAreRefusedInRussianAndLeftAlone)
{
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        const char16_t* says;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0644) == 0; },
         u"не является обычным файлом"},
        {"folder", [](const QString& p) { return QDir().mkdir(p); }, u"папка"},
        {"dangling link", [](const QString& p) { return QFile::link(p + "-nowhere/x.db", p); },
         u"Не удалось открыть файл базы данных"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db_.Close();
        QFile::remove(path_);
        QDir(path_).removeRecursively();
        notes_.clear();
        ASSERT_TRUE(c.make(path_));
        EXPECT_FALSE(openOrCreateDatabase(db_, path_));
        EXPECT_FALSE(db_.isOpen());
        ASSERT_EQ(notes_.messages().size(), 1);
        EXPECT_TRUE(notes_.messages()[0].contains(QString::fromUtf16(c.says))) << notes_.messages()[0].toStdString();
        // No library text without a Russian sentence around it.
        EXPECT_FALSE(notes_.messages()[0].startsWith("openOrCreateDatabase"));
        EXPECT_TRUE(DamagedCopiesOf(path_).isEmpty());
        EXPECT_TRUE(QFileInfo(path_).isSymLink() || QFileInfo::exists(path_));
    }
}

TEST_F(DatabaseCheckTest, SoundFileOpensSilentlyAndItsCheckFindsNothing)
{
    Fill();
    const QByteArray before = ReadFile(path_);
    ASSERT_TRUE(openOrCreateDatabase(db_, path_));
    DatabaseCheck check;
    EXPECT_TRUE(check.Run(path_).isEmpty());
    EXPECT_TRUE(check.Completed());
    EXPECT_TRUE(notes_.messages().isEmpty());
    EXPECT_TRUE(DamagedCopiesOf(path_).isEmpty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM queries;"), 200);
    EXPECT_EQ(ReadFile(path_), before);
}

// Bytes a thread of this process has read so far, -1 when the kernel does not say.
qint64 BytesReadBy(pid_t thread)
{
    QFile io(QStringLiteral("/proc/self/task/%1/io").arg(thread));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

TEST_F(DatabaseCheckTest, CheckStoppedWhileItReadsFindsNothingAndSaysItDidNotFinish)
{
    // A file that takes the check a while to read, damaged in its middle: a check that ran on would find it.
    RunSql(db_.handle(), "BEGIN;");
    for (int i = 0; i < 20000; ++i) {
        QueryRecord r;
        r.created = 1700000000 + i;
        r.response = std::string(3000, static_cast<char>('a' + i % 26));
        ASSERT_GT(insertRecord(db_, r), 0);
    }
    RunSql(db_.handle(), "COMMIT;");
    db_.Close();
    QByteArray bytes = ReadFile(path_);
    const qsizetype at = (bytes.size() / kPage / 2) * kPage;
    for (qsizetype i = 0; i < kPage; ++i)
        bytes[at + i] = static_cast<char>(0x55);
    WriteBytes(path_, bytes);

    DatabaseCheck check;
    QString finding = QStringLiteral("not run");
    std::atomic<pid_t> reader{0};
    std::atomic<bool> ended{false};
    std::thread running([&] {
        reader = gettid();
        finding = check.Run(path_);
        ended = true;
    });
    // Stopped as the program's exit stops it: once the check has read a part of the file, whatever the machine's
    // speed, and long before the end.
    while (!ended && (reader == 0 || BytesReadBy(reader) < 2 * 1024 * 1024))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_FALSE(ended) << "the check ended before it could be stopped";
    check.Stop();
    running.join();
    EXPECT_TRUE(finding.isEmpty()) << finding.toStdString();
    EXPECT_FALSE(check.Completed());
    EXPECT_TRUE(check.Stopped());

    // The same file checked to its end is found damaged: what kept the finding back was the stop.
    DatabaseCheck whole;
    EXPECT_FALSE(whole.Run(path_).isEmpty());
    EXPECT_TRUE(whole.Completed());
    // And a check stopped before it starts reads nothing.
    DatabaseCheck early;
    early.Stop();
    EXPECT_TRUE(early.Run(path_).isEmpty());
    EXPECT_FALSE(early.Completed());
}

// A file the program keeps using (the examples database) is copied once while it stays damaged; restored in place
// (same inode) it reads sound and is forgotten, so a new damage is copied and told again.
TEST_F(DatabaseCheckTest, FileRestoredInPlaceAndDamagedAgainIsReportedAgain)
{
    Fill();
    const QByteArray sound = ReadFile(path_);
    QByteArray damaged = sound;
    const qsizetype at = (damaged.size() / kPage / 2) * kPage;
    for (qsizetype i = 0; i < kPage; ++i)
        damaged[at + i] = static_cast<char>(0x55);
    auto checkOnce = [this](QString& message) {
        SqliteHandle db;
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path_).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        db.reset(raw);
        const QString finding = DatabaseDamage(raw, path_);
        message.clear();
        if (!finding.isEmpty())
            KeepDamagedDatabase(path_, finding, message);
        return finding;
    };
    QString message;
    WriteBytes(path_, damaged); // in place: same inode
    ASSERT_FALSE(checkOnce(message).isEmpty());
    EXPECT_FALSE(message.isEmpty());
    ASSERT_FALSE(checkOnce(message).isEmpty());
    EXPECT_TRUE(message.isEmpty()); // the same damage, told before
    WriteBytes(path_, sound);
    EXPECT_TRUE(checkOnce(message).isEmpty());
    WriteBytes(path_, damaged);
    ASSERT_FALSE(checkOnce(message).isEmpty());
    EXPECT_FALSE(message.isEmpty()) << "a new damage of the restored file is told";
    EXPECT_EQ(DamagedCopiesOf(path_).size(), 2);
}

} // namespace
