// quillora.db is checked when it is opened: a damaged file is reported and copied aside before anything writes to
// it; a sound one opens without a word.

#include "test_database_fixture.h"

#include "core/damaged_file.h"
#include "support/read_file.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

class DatabaseCheckTest : public DatabaseTest {
protected:
    // Enough rows for the table to span many pages.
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
};

TEST_F(DatabaseCheckTest, PageOverwrittenIsReportedAndCopiedAsideBeforeAnyWrite)
{
    Fill();
    QByteArray bytes = ReadFile(path_);
    const qsizetype page = 4096;
    ASSERT_GT(bytes.size(), 10 * page);
    const qsizetype at = (bytes.size() / page / 2) * page;
    for (qsizetype i = 0; i < page; ++i)
        bytes[at + i] = static_cast<char>(0x55);
    {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    EXPECT_TRUE(openOrCreateDatabase(db_, path_));

    ASSERT_EQ(notes_.messages().size(), 1) << notes_.messages().join(" | ").toStdString();
    const QString message = notes_.messages()[0];
    EXPECT_TRUE(message.startsWith("Файл базы данных " + path_ + " повреждён: ")) << message.toStdString();
    const QStringList copies = DamagedCopiesOf(path_);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(message.contains(copies[0]));
    EXPECT_EQ(ReadFile(copies[0]), bytes);
    // The program goes on with what can be read.
    EXPECT_TRUE(db_.isOpen());
}

TEST_F(DatabaseCheckTest, FileThatIsNoDatabaseIsReportedAndCopied)
{
    db_.Close();
    const QByteArray junk(8192, 'x');
    {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(junk);
    }
    EXPECT_FALSE(openOrCreateDatabase(db_, path_)); // the table cannot be made in it
    ASSERT_GE(notes_.messages().size(), 1);
    EXPECT_TRUE(notes_.messages()[0].startsWith("Файл базы данных " + path_ + " повреждён: "));
    ASSERT_EQ(DamagedCopiesOf(path_).size(), 1);
    EXPECT_EQ(ReadFile(DamagedCopiesOf(path_)[0]), junk);
}

TEST_F(DatabaseCheckTest, FileCutInsideItsLastPageIsReportedOnceOverLaterStarts)
{
    Fill();
    const QByteArray whole = ReadFile(path_);
    const qsizetype page = 4096;
    ASSERT_EQ(whole.size() % page, 0);
    for (const qsizetype cut : {qsizetype(1), qsizetype(100), page - 1}) {
        SCOPED_TRACE(cut);
        const QByteArray bytes = whole.left(whole.size() - cut);
        for (const QString& old : DamagedCopiesOf(path_))
            QFile::remove(old);
        QFile::remove(path_ + ".reported");
        ASSERT_TRUE(QFile::remove(path_));
        {
            QFile f(path_);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        notes_.clear();

        // Start after start, the program writes on with what can be read: the first copy stays, told once.
        for (int start = 0; start < kDamagedCopiesKept + 1; ++start) {
            db_.Close();
            ASSERT_TRUE(openOrCreateDatabase(db_, path_));
            QueryRecord r;
            r.created = 1800000000 + start;
            insertRecord(db_, r); // may fail on what the cut took away
        }
        db_.Close();
        const QStringList told = notes_.messages().filter("Файл базы данных " + path_ + " повреждён: ");
        ASSERT_EQ(told.size(), 1) << notes_.messages().join(" | ").toStdString();
        EXPECT_TRUE(notes_.messages()[0].startsWith("Файл базы данных " + path_ + " повреждён: "));
        const QStringList copies = DamagedCopiesOf(path_);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(told[0].contains(copies[0]));
        if (cut == 1) // beyond what the quick check sees
            EXPECT_TRUE(told[0].contains("короче")) << told[0].toStdString();
        EXPECT_EQ(ReadFile(copies[0]), bytes);
    }
}

TEST_F(DatabaseCheckTest, CutFileIsReportedEvenWhenTheQuickCheckCannotRun)
{
    Fill();
    QByteArray bytes = ReadFile(path_);
    bytes[47] = 9; // a schema format no library reads: the quick check fails without calling it damage
    bytes.chop(10);
    {
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    openOrCreateDatabase(db_, path_);
    ASSERT_GE(notes_.messages().size(), 1);
    EXPECT_TRUE(notes_.messages()[0].startsWith("Файл базы данных " + path_ + " повреждён: файл короче"))
        << notes_.messages()[0].toStdString();
    ASSERT_EQ(DamagedCopiesOf(path_).size(), 1);
    EXPECT_EQ(ReadFile(DamagedCopiesOf(path_)[0]), bytes);
}

TEST_F(DatabaseCheckTest, FifoInItsPlaceIsRefusedAtOnceAndLeftAlone)
{
    db_.Close();
    ASSERT_TRUE(QFile::remove(path_));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path_).constData(), 0644), 0);
    EXPECT_FALSE(openOrCreateDatabase(db_, path_));
    EXPECT_FALSE(db_.isOpen());
    ASSERT_EQ(notes_.messages().size(), 1);
    EXPECT_TRUE(notes_.messages()[0].contains("не является обычным файлом"));
    EXPECT_TRUE(DamagedCopiesOf(path_).isEmpty());
    EXPECT_TRUE(QFileInfo(path_).isFile() == false && QFileInfo::exists(path_));
}

TEST_F(DatabaseCheckTest, SoundFileOpensSilentlyWithoutACopy)
{
    Fill();
    const QByteArray before = ReadFile(path_);
    ASSERT_TRUE(openOrCreateDatabase(db_, path_));
    EXPECT_TRUE(notes_.messages().isEmpty());
    EXPECT_TRUE(DamagedCopiesOf(path_).isEmpty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM queries;"), 200);
    EXPECT_EQ(ReadFile(path_), before);
}

} // namespace
