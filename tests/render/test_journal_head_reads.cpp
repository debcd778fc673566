// The journal's head on a long history: its counts, groups and first screen come from a small part of the file,
// also for a file of an older run, which gets the journal's index once and still reads alike.
#include "render/queries_page.h"

#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "support/captured_notifier.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kRows = 1500;

// A file as an older run left it: rows whose answers spread each over a few pages, no journal index.
void FillOlderFile(const QString& path, std::int64_t now)
{
    Database db(0);
    ASSERT_TRUE(openOrCreateDatabase(db, path));
    static const char* const models[] = {"gpt", "claude", "", "a.b"};
    ASSERT_EQ(ExecSql(db.handle(), "BEGIN;"), SQLITE_OK);
    for (int i = 0; i < kRows; ++i) {
        QueryRecord r;
        r.created = now - std::int64_t(i) * 7 * 3600; // every date group
        r.idchat = i % 3 ? 0 : 5;
        r.name = i % 4 ? std::string() : "name " + std::to_string(i);
        r.query = std::string(700, 'q') + std::to_string(i);
        r.query_edited = r.query;
        r.response = std::string(3000, 'r');
        r.response_edited = r.response;
        r.model_name = models[i % 4];
        r.prompt_tokens = i % 17;
        r.completion_tokens = i % 29;
        ASSERT_GT(insertRecord(db, r), 0);
    }
    ASSERT_EQ(ExecSql(db.handle(), "COMMIT;"), SQLITE_OK);
}

// Pages a connection has read from its file since it was opened with an empty cache.
int PagesRead(const Database& db)
{
    int now = 0;
    int highest = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &highest, 0);
    return now;
}

std::int64_t PagesOfFile(const QString& path) { return QFile(path).size() / 4096; }

struct HeadRead {
    QString html;
    int pagesRead = 0;
};

// The head as the journal's first page builds it.
QString Head(Database& db, SettingsTree& settings, const QString& chatsFile, std::int64_t now)
{
    QueriesPage page(&db, &settings, chatsFile, true);
    page.SetRowsAsData(true);
    page.SetRowsToCome(true);
    return page.Build(now);
}

// The same, on a connection opened afresh (a later start).
HeadRead ReadHead(const QString& path, SettingsTree& settings, const QString& chatsFile, std::int64_t now)
{
    HeadRead out;
    Database db(0);
    EXPECT_TRUE(openOrCreateDatabase(db, path));
    out.html = Head(db, settings, chatsFile, now);
    out.pagesRead = PagesRead(db);
    return out;
}

std::int64_t JournalIndexes(Database& db)
{
    DbLock lock = db.Lock();
    SqliteStatement st(db.handle(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'queries_journal';");
    return st.ok() && st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
}

// Whether `done` came true within a generous while (it is waited for, not timed).
bool Eventually(const std::function<bool()>& done)
{
    for (int i = 0; i < 30000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A file of an older run, its settings and the messages the program gives.
class JournalHeadReads : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_NO_FATAL_FAILURE(FillOlderFile(path_, kNow));
        ResetSettingsToDefaults(settings_, kNow);
    }

    static constexpr std::int64_t kNow = 1773574200;
    QTemporaryDir dir_;
    const QString path_ = dir_.filePath(QStringLiteral("quillora.db"));
    const QString chatsFile_ = dir_.filePath(QStringLiteral("chats.dat"));
    SettingsTree settings_{dir_.filePath(QStringLiteral("params.dat"))};
    CapturedNotifier notes_;
};

} // namespace

TEST_F(JournalHeadReads, AnOlderFileGetsTheIndexOnceAndItsHeadThenReadsAFewPagesAlike)
{
    const std::int64_t pages = PagesOfFile(path_);
    ASSERT_GT(pages, 2 * kRows); // each row's answer takes pages of its own

    for (const bool filtered : {false, true}) {
        settings_.SetInt(pos::kQueryModelFilterOn, filtered ? 1 : 0);
        settings_.SetText(pos::kQueryModelFilter, QStringLiteral("a"));
        for (int grouping = 0; grouping <= 3; ++grouping) {
            SCOPED_TRACE(testing::Message() << "grouping " << grouping << (filtered ? ", filtered" : ""));
            settings_.SetInt(pos::kQueryGrouping, grouping);
            // A file without the index is read row by row: the fixture holds what the index is for.
            Database older(0);
            ASSERT_TRUE(openOrCreateDatabase(older, path_));
            ASSERT_EQ(ExecSql(older.handle(), "DROP INDEX IF EXISTS queries_journal;"), SQLITE_OK);
            older.Close();
            const HeadRead without = ReadHead(path_, settings_, chatsFile_, kNow);
            EXPECT_GT(without.pagesRead, kRows / 2);

            // The journal's first build makes the index; every later head reads it, not the rows.
            Database first(0);
            ASSERT_TRUE(openOrCreateDatabase(first, path_));
            EXPECT_TRUE(EnsureJournalIndex(first));
            first.Close();
            const HeadRead with = ReadHead(path_, settings_, chatsFile_, kNow);
            EXPECT_LT(with.pagesRead, pages / 20) << "of " << pages;
            EXPECT_EQ(with.html, without.html);
        }
    }
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// A file another program holds for writing keeps its journal: read without the index, and nothing said.
TEST_F(JournalHeadReads, AFileHeldByAnotherWriterIsReadWithoutTheIndexSilently)
{
    Database other(0);
    ASSERT_TRUE(openOrCreateDatabase(other, path_));
    ASSERT_EQ(ExecSql(other.handle(), "BEGIN IMMEDIATE;"), SQLITE_OK);
    Database db(0);
    ASSERT_TRUE(openOrCreateDatabase(db, path_));
    EXPECT_FALSE(EnsureJournalIndex(db));
    EXPECT_TRUE(Head(db, settings_, chatsFile_, kNow)
                    .contains(QStringLiteral("Всего запросов: </div><div class='stat-value'>1500<")));
    EXPECT_TRUE(notes_.messages().isEmpty());
    ExecSql(other.handle(), "ROLLBACK;");
}

// The journal's build makes the index of an older file on its worker while the UI thread stores an answer: the
// connection's statements go on meanwhile, the write ends the making (rolled back) and lands, the head counts it
// from the rows, and the next build makes the index and reads alike.
TEST_F(JournalHeadReads, AWriteDuringTheIndexsMakingLandsAndTheHeadCountsItWithoutTheIndex)
{
    settings_.SetInt(pos::kQueryGrouping, 1);
    Database db(20000);
    ASSERT_TRUE(openOrCreateDatabase(db, path_));
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> letGo = release.get_future().share();
    SetJournalIndexHook([&] {
        inside.set_value();
        letGo.wait();
    });
    struct Unhook {
        ~Unhook() { SetJournalIndexHook({}); }
    } unhook;
    std::future<bool> made = std::async(std::launch::async, [&] { return EnsureJournalIndex(db); });
    ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    std::future<std::int64_t> count = std::async(std::launch::async, [&] { return CountQueries(db); });
    const bool counted = count.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const std::uint64_t waits = WaitsForFile();
    std::future<std::int64_t> write = std::async(std::launch::async, [&] {
        QueryRecord r;
        r.created = kNow - 60;
        r.model_name = "gpt";
        r.prompt_tokens = 1000;
        return insertRecord(db, r);
    });
    const bool writeWaitsForTheFile = Eventually([&] { return WaitsForFile() != waits; });
    release.set_value();
    EXPECT_TRUE(counted) << "the connection waited for the making";
    EXPECT_EQ(count.get(), kRows);
    EXPECT_TRUE(writeWaitsForTheFile);
    EXPECT_GT(write.get(), 0);
    EXPECT_FALSE(made.get());
    SetJournalIndexHook({});
    EXPECT_EQ(JournalIndexes(db), 0);

    const QString without = Head(db.Reader(), settings_, chatsFile_, kNow);
    EXPECT_TRUE(without.contains(QStringLiteral("Всего запросов: </div><div class='stat-value'>1501<")));
    EXPECT_TRUE(EnsureJournalIndex(db));
    EXPECT_EQ(JournalIndexes(db), 1);
    const int before = PagesRead(db.Reader());
    EXPECT_EQ(Head(db.Reader(), settings_, chatsFile_, kNow), without);
    EXPECT_LT(PagesRead(db.Reader()) - before, PagesOfFile(path_) / 20) << "the reader read the rows";
    EXPECT_TRUE(notes_.messages().isEmpty());
}
