// A salvage of a damaged quillora.db is whole or not at all: whatever stops it (a kill at any step, a full disk), the
// history is never a slice of the old file, the next start salvages again from the kept copy and says where it is,
// and new ids stay above every id the copy holds. The new file holds only what the program itself declares: the
// damaged file's own text (a second statement in a table's declaration, a trigger, a view) is never run.

#include "test_database_fixture.h"

#include "core/chat_record.h"
#include "core/damaged_file.h"
#include "support/fault_vfs.h"
#include "support/read_file.h"
#include "support/seed_db.h"
#include "support/write_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

constexpr int kKilled = 77;
constexpr int kFinished = 78;
constexpr qsizetype kPage = 4096;
constexpr std::int64_t kHighId = 9000; // an id above the table's counter

class SalvageWholeTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        for (int i = 0; i < 60; ++i) {
            QueryRecord r;
            r.created = 1765000000 + i;
            r.model_code = "vendor/model";
            r.response = std::string(1500, static_cast<char>('a' + i % 26));
            r.response_id = "gen-" + std::to_string(i);
            ASSERT_GT(insertRecord(db_, r), 0);
        }
        RunSql(db_.handle(),
               "UPDATE queries SET id = " + std::to_string(kHighId) + " WHERE id = (SELECT MAX(id) FROM queries);");
        SeedModels(db_.handle(), {NamedModel("vendor/model", "Модель")});
        ASSERT_TRUE(CreateChatsTable(db_));
        ChatRecord chat;
        chat.idchat = 7;
        chat.chat = QStringLiteral("Чат");
        chat.query_buffer = QString(6000, u'q'); // the last pages: cut, they take the chat's state alone
        ASSERT_TRUE(chat.Save(db_));
        db_.Close();
    }

    // The file cut by its last page: found at the next open.
    QByteArray Damage()
    {
        const QByteArray whole = ReadFile(path_);
        const QByteArray damaged = whole.left(whole.size() - kPage);
        Reset(damaged);
        return damaged;
    }

    void Reset(const QByteArray& bytes)
    {
        db_.Close();
        const QDir dir(dir_.path());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
        WriteFile(path_, bytes);
        notes_.clear();
    }

    std::map<std::int64_t, std::string> Answers()
    {
        std::map<std::int64_t, std::string> rows;
        SqliteStatement st(db_.handle(), "SELECT id, response FROM queries;");
        while (st.ok() && st.Step() == SQLITE_ROW)
            rows[st.ColumnInt64(0)] = st.ColumnUtf8(1);
        return rows;
    }

    // Files of the salvage's own left in the folder.
    QStringList Leftovers() const
    {
        return QDir(dir_.path()).entryList({"*.restoring*", "*.salvage", "*-journal"}, QDir::Files | QDir::Hidden);
    }

    // What a salvage that nothing stopped keeps of the damaged file.
    std::map<std::int64_t, std::string> Reference(const QByteArray& damaged)
    {
        Reset(damaged);
        EXPECT_TRUE(openOrCreateDatabase(db_, path_));
        std::map<std::int64_t, std::string> kept = Answers();
        EXPECT_EQ(kept.size(), 60u);
        EXPECT_EQ(kept.rbegin()->first, kHighId);
        return kept;
    }

    // A finished salvage: the rows kept, told once with the copy's place, nothing of the salvage's left, new ids
    // above every old one.
    void ExpectWhole(const std::map<std::int64_t, std::string>& kept, const QByteArray& damaged,
                     std::int64_t storedMeanwhile = 0)
    {
        ASSERT_TRUE(db_.isOpen());
        std::map<std::int64_t, std::string> now = Answers();
        if (storedMeanwhile > 0) {
            EXPECT_EQ(now.erase(storedMeanwhile), 1u);
            EXPECT_GT(storedMeanwhile, kHighId);
        }
        EXPECT_EQ(now, kept);
        const QStringList copies = DamagedCopiesOf(path_);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(ReadFile(copies[0]), damaged);
        const QStringList told = notes_.messages().filter(u"сохранено ответов");
        ASSERT_EQ(told.size(), 1) << notes_.messages().join(" | ").toStdString();
        EXPECT_TRUE(told[0].contains(QStringLiteral("сохранено ответов: %1.").arg(kept.size())));
        EXPECT_TRUE(told[0].contains(copies[0])) << told[0].toStdString();
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
        QueryRecord next;
        next.created = 1800000000;
        EXPECT_GT(insertRecord(db_, next), std::max(kHighId, storedMeanwhile));
    }
};

TEST_F(SalvageWholeTest, KillAtAnyStepLeavesTheNextStartToSalvageWholeAndSayWhereTheCopyIs)
{
    const QByteArray damaged = Damage();
    const std::map<std::int64_t, std::string> kept = Reference(damaged);
    struct Case {
        const char* name;
        SalvageStep step;
        std::int64_t atRow;
    };
    const Case cases[] = {
        {"at its start", SalvageStep::Begun, 0},
        {"half-way through the rows", SalvageStep::Row, 30},
        {"with every row in, before the commit", SalvageStep::Copied, 0},
        {"committed, not yet in place", SalvageStep::Committed, 0},
        {"in place, its note not yet removed", SalvageStep::InPlace, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(damaged);
        EXPECT_EXIT(
            {
                SetSalvageHook([&c](SalvageStep step, std::int64_t rows) {
                    if (step == c.step && (step != SalvageStep::Row || rows == c.atRow))
                        ::_exit(kKilled);
                });
                Database db{0};
                openOrCreateDatabase(db, path_);
                ::_exit(kFinished);
            },
            ::testing::ExitedWithCode(kKilled), "");
        ASSERT_TRUE(openOrCreateDatabase(db_, path_));
        ExpectWhole(kept, damaged);
    }
}

TEST_F(SalvageWholeTest, ExitHalfWayStopsItSilentlyAndTheNextStartSalvagesWhole)
{
    const QByteArray damaged = Damage();
    const std::map<std::int64_t, std::string> kept = Reference(damaged);
    Reset(damaged);
    DueSalvage due; // handed to the caller, as the program's start runs it off the UI thread
    ASSERT_TRUE(openOrCreateDatabase(db_, path_, DatabaseOpening{QString(), nullptr, &due}));
    ASSERT_TRUE(due.due());
    std::atomic<bool> exiting{false};
    SetSalvageHook([&](SalvageStep step, std::int64_t rows) {
        if (step == SalvageStep::Row && rows == 10)
            exiting = true;
    });
    EXPECT_FALSE(FinishSalvage(db_, path_, due, {}, &exiting));
    SetSalvageHook({});
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join(" | ").toStdString();
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(Leftovers(), QStringList{QFileInfo(path_).fileName() + ".salvage"});
    db_.Close();

    ASSERT_TRUE(openOrCreateDatabase(db_, path_));
    ExpectWhole(kept, damaged);
}

TEST_F(SalvageWholeTest, FullDiskKeepsNoSliceTellsWhyAndTheNextStartSalvagesWhole)
{
    const QByteArray damaged = Damage();
    const std::map<std::int64_t, std::string> kept = Reference(damaged);
    Reset(damaged);
    FaultVfs::Install();
    FaultVfs::g_fullFor = ".restoring";
    FaultVfs::g_full = true;
    EXPECT_TRUE(openOrCreateDatabase(db_, path_));
    FaultVfs::g_full = false;
    ASSERT_EQ(notes_.messages().size(), 1) << notes_.messages().join(" | ").toStdString();
    const QString told = notes_.messages()[0];
    EXPECT_TRUE(told.contains(u"на диске не осталось места")) << told.toStdString();
    EXPECT_TRUE(told.contains(u"при следующем запуске")) << told.toStdString();
    EXPECT_TRUE(told.contains(DamagedCopiesOf(path_).value(0))) << told.toStdString();
    // No slice of the old history, and answers are stored meanwhile, above every id the copy holds.
    EXPECT_TRUE(Answers().empty());
    QueryRecord meanwhile;
    meanwhile.created = 1790000000;
    meanwhile.response = "сохранён, пока места не было";
    const std::int64_t id = insertRecord(db_, meanwhile);
    EXPECT_GT(id, kHighId);
    db_.Close();

    notes_.clear();
    ASSERT_TRUE(openOrCreateDatabase(db_, path_));
    ExpectWhole(kept, damaged, id);
}

TEST_F(SalvageWholeTest, DamagedFilesOwnTextIsNeverRunAndOnlyTheProgramsObjectsAreMade)
{
    // The old file's declaration of `queries` carries a second statement; the file also holds a trigger, a view and a
    // table of no one's, each of which would delete or hide every new answer.
    ASSERT_TRUE(db_.Open(path_));
    RunSql(db_.handle(), "PRAGMA writable_schema = ON;");
    RunSql(db_.handle(), "UPDATE sqlite_master SET sql = sql || '; CREATE TRIGGER wipe AFTER INSERT ON queries BEGIN "
                         "DELETE FROM queries; END' WHERE name = 'queries';");
    RunSql(db_.handle(), "PRAGMA writable_schema = OFF;");
    db_.Close();
    ASSERT_TRUE(db_.Open(path_));
    RunSql(db_.handle(), "CREATE TRIGGER wipe2 AFTER INSERT ON queries BEGIN DELETE FROM queries; END;");
    RunSql(db_.handle(), "CREATE VIEW hidden AS SELECT * FROM queries WHERE 0;");
    RunSql(db_.handle(), "CREATE TABLE extra (x TEXT); INSERT INTO extra VALUES ('x');");
    db_.Close();
    const QByteArray damaged = Damage();

    ASSERT_TRUE(openOrCreateDatabase(db_, path_));
    const std::size_t old = Answers().size();
    EXPECT_EQ(old, 60u); // the old rows are kept all the same
    QueryRecord next;
    next.created = 1800000000;
    next.response = "новый ответ";
    const std::int64_t id = insertRecord(db_, next);
    QueryRecord read;
    EXPECT_EQ(FindRecordById(db_, id, read), RecordLookup::Found);
    EXPECT_EQ(Answers().size(), old + 1);

    const std::set<std::string> allowed{"queries", "sqlite_sequence", "models", "chats", "sqlite_autoindex_chats_1"};
    SqliteStatement st(db_.handle(), "SELECT type, name, sql FROM sqlite_master;");
    int objects = 0;
    while (st.ok() && st.Step() == SQLITE_ROW) {
        ++objects;
        EXPECT_TRUE(allowed.count(st.ColumnUtf8(1))) << st.ColumnUtf8(0) << " " << st.ColumnUtf8(1);
        EXPECT_EQ(st.ColumnUtf8(2).find("TRIGGER"), std::string::npos) << st.ColumnUtf8(2);
    }
    EXPECT_GE(objects, 4);
}

TEST_F(SalvageWholeTest, FileMovedAsideDuringAnIndexMakingIsNeverWrittenAgain)
{
    ASSERT_TRUE(openOrCreateDatabase(db_, path_));
    const QByteArray before = ReadFile(path_);
    // The making waits, inside its write transaction, until the move has begun.
    std::atomic<bool> inside{false};
    SetNodeIdIndexHook([&] {
        inside = true;
        for (int i = 0; i < 10000 && !IndexMakingsPaused(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread making([this] { MakeNodeIdIndex(db_); });
    while (!inside)
        std::this_thread::yield();
    ASSERT_TRUE(ReplaceDamagedDatabase(db_, path_, QStringLiteral("проверка")));
    making.join();
    SetNodeIdIndexHook({});

    const QStringList copies = DamagedCopiesOf(path_);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(ReadFile(copies[0]), before);
    EXPECT_FALSE(QFileInfo::exists(copies[0] + "-journal"));
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(copies[0]).constData(), &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    const SqliteHandle copy(raw);
    SqliteStatement st(raw, "SELECT COUNT(*) FROM queries;");
    ASSERT_EQ(st.Step(), SQLITE_ROW);
    EXPECT_EQ(st.ColumnInt64(0), 60);
    EXPECT_EQ(Answers().size(), 60u);
}

} // namespace
