// A commit cut short (a kill, a crash, a power cut) is no damage: the library plays its journal back at the next
// open, and the start finds every row that was committed, tells nothing and moves nothing aside. The cut is real: a
// child process runs the program's own storing through a file layer that ends it at one write of the commit.

#include "test_database_fixture.h"

#include "core/damaged_file.h"
#include "support/fault_vfs.h"
#include "support/read_file.h"
#include "support/write_file.h"

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <vector>

namespace {

constexpr int kKilled = 77;
constexpr int kFinished = 78;
constexpr int kRows = 30;

std::uint32_t BigEndian(const QByteArray& bytes, int at, int count)
{
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i)
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Whether the file is shorter than its header says, with a journal beside it: the state a cut commit leaves.
bool CutWithJournal(const QString& path)
{
    const QByteArray bytes = ReadFile(path);
    if (bytes.size() < 100 || QFileInfo(path + "-journal").size() <= 0)
        return false;
    const qint64 pageSize = BigEndian(bytes, 16, 2);
    return bytes.size() < pageSize * BigEndian(bytes, 28, 4);
}

QueryRecord LongAnswer(int i)
{
    QueryRecord r;
    r.created = 1765000000 + i;
    r.model_code = "vendor/model";
    r.query = "вопрос " + std::to_string(i);
    r.response = std::string(20000, static_cast<char>('a' + i % 26)); // several new pages at once
    r.response_id = "gen-" + std::to_string(i);
    return r;
}

class CutCommitTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        for (int i = 0; i < kRows; ++i) {
            QueryRecord r = LongAnswer(i);
            r.response.resize(3000);
            const std::int64_t id = insertRecord(db_, r);
            ASSERT_GT(id, 0);
            stored_.emplace_back(id, r);
        }
        db_.Close();
        base_ = ReadFile(path_);
        FaultVfs::Install();
    }

    void Restore()
    {
        db_.Close();
        QFile::remove(path_ + "-journal");
        WriteFile(path_, base_);
    }

    // The writes the step makes on a file as the base.
    long WritesOf(const std::function<void(Database&)>& step)
    {
        Restore();
        Database db{0};
        EXPECT_TRUE(openOrCreateDatabase(db, path_));
        FaultVfs::KillAtWrite(0, 0);
        step(db);
        const long writes = FaultVfs::g_writes;
        db.Close();
        return writes;
    }

    QByteArray base_;
    std::vector<std::pair<std::int64_t, QueryRecord>> stored_;
};

struct CutCase {
    const char* name;
    std::function<void(Database&)> step;
};

TEST_F(CutCommitTest, KillAtAnyWriteOfACommitCostsThatCommitAloneAndTellsNothing)
{
    const CutCase cases[] = {
        {"an answer's commit", [](Database& db) { insertRecord(db, LongAnswer(kRows)); }},
        {"the index making's commit", [](Database& db) { MakeNodeIdIndex(db); }},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long writes = WritesOf(c.step);
        ASSERT_GT(writes, 2);
        int cutWithJournal = 0;
        for (long at = 1; at <= writes; ++at) {
            SCOPED_TRACE(at);
            Restore();
            EXPECT_EXIT(
                {
                    Database db{0};
                    openOrCreateDatabase(db, path_);
                    FaultVfs::KillAtWrite(at, kKilled);
                    c.step(db);
                    ::_exit(kFinished);
                },
                ::testing::ExitedWithCode(kKilled), "");
            cutWithJournal += CutWithJournal(path_) ? 1 : 0;

            // The next start: the open, then the full check once the window is up.
            notes_.clear();
            ASSERT_TRUE(openOrCreateDatabase(db_, path_));
            // Played back, not merely passed over: what may stay is a journal whose header was never completed.
            EXPECT_FALSE(ReadFile(path_ + "-journal").startsWith(QByteArray("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8)));
            DatabaseCheck check;
            EXPECT_EQ(check.Run(path_), QString());
            EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join(" | ").toStdString();
            EXPECT_TRUE(DamagedCopiesOf(path_).isEmpty());
            EXPECT_EQ(Count("SELECT COUNT(*) FROM queries;"), kRows);
            for (const auto& [id, record] : stored_) {
                QueryRecord now;
                ASSERT_EQ(FindRecordById(db_, id, now), RecordLookup::Found) << id;
                EXPECT_EQ(now, record);
            }
            EXPECT_GT(insertRecord(db_, LongAnswer(kRows + 1)), stored_.back().first);
        }
        // The cut the start once took for damage was among them.
        EXPECT_GT(cutWithJournal, 0);
    }
}

} // namespace
