/*
 * Tests the SQLite store of query records through its free functions (open-or-create, insert,
 * read, link, look-up, delete), its two optional indexes and its locking, against real files in
 * temporary folders. Most tests use the fixture's `db_` on `path_` and read notices from `notes_`
 * or from a local `CapturedNotifier`, so a test that expects silence ends by checking that no
 * message was captured. Lock contention is staged with second `Database` connections that hold
 * `BEGIN EXCLUSIVE`, `BEGIN IMMEDIATE` or an open read. An index making is paused at a known point
 * through a hook that `HeldIndexMaking` installs. Waits run on `std::async` or `std::thread`
 * workers, and each is bounded by a timeout so that a hang shows up as a failed expectation.
 */
#include "test_database_fixture.h"

#include <QElapsedTimer>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Fills every column with a nonzero or distinctive value, so a round trip that drops or swaps a
// column fails the equality check. `category` and `response_message` stay empty to cover empty
// text. `answerId` goes into both `response` and `response_id`, which is the column
// `getIdQueryByIdAnswer` searches.
QueryRecord SampleQuery(const std::string& answerId)
{
    QueryRecord r;
    r.created = 1735689600123LL; // above 32 bits
    r.idnode = 17;
    r.idchat = 5;
    r.privacy = 2;
    r.idnode_privacy = 3;
    r.idchat_privacy = 4;
    r.prompt_tokens = 120;
    r.completion_tokens = 345;
    // Also past the 32-bit range, so `price` must be read and written as a 64-bit integer.
    r.price = 5000000000LL;
    r.model_code = "openai/gpt-4o";
    r.model_name = "GPT-4o";
    r.model_prename = "OpenAI";
    r.query = "{\n  \"messages\": []\n}";
    r.response = "{\n  \"id\": \"" + answerId + "\"\n}";
    r.response_id = answerId;
    // Cyrillic and a four-byte emoji check that the text survives as UTF-8 both ways.
    r.name = "Почему небо голубое? 🌍";
    r.inc_query = 1;
    r.query_edited = r.name;
    r.tokens_query_edited = 6;
    r.inc_response = 1;
    r.response_edited = "Рассеяние Рэлея";
    r.tokens_response_edited = 7;
    r.category = "";
    r.subcategory = "sub";
    r.keywords = "k1;k2";
    r.response_message = "";
    r.show_reasoning = 1;
    r.finish_reason = "stop";
    return r;
}

// Values unlike both a default record and `SampleQuery`, so a failing read that writes anything
// into its output is caught by comparing against a fresh `Sentinel()`.
QueryRecord Sentinel()
{
    QueryRecord r;
    r.created = 99;
    r.name = "untouched";
    return r;
}

} // namespace

TEST(DatabaseOpen, CreatesFileForTheUserAloneWithOnlyTheQueriesTable)
{
    CapturedNotifier notes;
    QTemporaryDir dir;
    const QString path = dir.filePath("quillora.db");
    Database db;
    ASSERT_TRUE(openOrCreateDatabase(db, path));
    EXPECT_TRUE(db.isOpen());
    struct stat st { };
    ASSERT_EQ(::stat(path.toUtf8().constData(), &st), 0);
    // Masking with 0777 keeps only the permission bits, so the check is owner read and write with
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(TableExists(db, "queries"));
    // Only `queries` is created, and the other tables this file mentions are not.
    EXPECT_FALSE(TableExists(db, "models"));
    EXPECT_FALSE(TableExists(db, "chats"));
    EXPECT_TRUE(notes.messages().isEmpty());
}

TEST(DatabaseOpen, KeepsRowsOfAnExistingFile)
{
    CapturedNotifier notes;
    QTemporaryDir dir;
    const QString path = dir.filePath("quillora.db");
    std::int64_t id = 0;
    {
        Database db;
        ASSERT_TRUE(openOrCreateDatabase(db, path));
        id = insertRecord(db, SampleQuery("a1"));
        ASSERT_GT(id, 0);
    }
    Database db;
    ASSERT_TRUE(openOrCreateDatabase(db, path));
    QueryRecord r;
    ASSERT_TRUE(getRecordById(db, id, r));
    EXPECT_EQ(r, SampleQuery("a1"));
}

TEST(DatabaseOpen, FailureIsToldInRussianWithTheLibrarysWordsAfterAndLeavesNoConnection)
{
    CapturedNotifier notes;
    QTemporaryDir dir;
    Database db;
    // The parent folders do not exist, so SQLite cannot create the file.
    const QString path = dir.filePath("no/such/folder/quillora.db");
    EXPECT_FALSE(openOrCreateDatabase(db, path));
    EXPECT_FALSE(db.isOpen());
    ASSERT_EQ(notes.messages().size(), 1);
    // The single notice starts with the Russian sentence and the path, and the library's own
    // English text follows it.
    EXPECT_TRUE(notes.messages().first().startsWith("Не удалось открыть файл базы данных " + path))
        << notes.messages().first().toStdString();
    EXPECT_TRUE(notes.messages().first().contains("unable to open database file"));

    // A file that is no database is moved aside and a new one takes its place.
    notes.clear();
    const QString garbage = dir.filePath("garbage.db");
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' have no SQLite header, so the open finds the file damaged rather than
    // missing.
    f.write(QByteArray(4096, 'x'));
    f.close();
    EXPECT_TRUE(openOrCreateDatabase(db, garbage));
    EXPECT_TRUE(db.isOpen());
    ASSERT_EQ(notes.messages().size(), 1);
    // The open still succeeds, and the one notice names the damaged path followed by an opening
    // parenthesis.
    EXPECT_TRUE(notes.messages()[0].startsWith("Файл базы данных " + garbage + " повреждён ("));
}

TEST(DatabaseOpen, FileLockedAtOpenKeepsItsConnectionAndEachWriteTriesAgain)
{
    CapturedNotifier notes;
    QTemporaryDir dir;
    const QString path = dir.filePath("quillora.db");
    {
        Database first;
        ASSERT_TRUE(openOrCreateDatabase(first, path));
    }
    Database holder;
    // `Open` alone connects to the file, without the checks or notices of `openOrCreateDatabase`.
    ASSERT_TRUE(holder.Open(path));
    // An exclusive transaction blocks every other connection, readers included.
    ASSERT_EQ(sqlite3_exec(holder.handle(), "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    // Built with 0, the argument later tests pass as their patience in milliseconds, so this
    // connection does not wait for the lock.
    Database db(0);
    // The lock does not make the open fail. The connection is kept and reports nothing yet.
    EXPECT_TRUE(openOrCreateDatabase(db, path));
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(notes.messages().isEmpty());

    QueryRecord row;
    row.query = "q";
    EXPECT_EQ(insertRecord(db, row), 0);
    ASSERT_EQ(notes.messages().size(), 1);
    // A write that finds the lock gives one notice: the step's prefix and the library's text, a
    // blank line, then a Russian sentence.
    EXPECT_EQ(notes.messages()[0], "insertRecord: database is locked\n\nБаза данных занята другой программой.");

    sqlite3_exec(holder.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
    notes.clear();
    // After the holder rolls back, the same connection writes without being reopened.
    EXPECT_GT(insertRecord(db, row), 0);
    EXPECT_TRUE(notes.messages().isEmpty());
}

TEST_F(DatabaseTest, TableExistsTakesTheNameAsAValue)
{
    EXPECT_TRUE(TableExists(db_, "queries"));
    // A string that would match every row if pasted into the SQL finds nothing, so the name is
    // compared as a value.
    EXPECT_FALSE(TableExists(db_, "x' OR '1'='1"));
    EXPECT_FALSE(TableExists(db_, ""));
    Database closed;
    // A never-opened `Database` gives false without a notice.
    EXPECT_FALSE(TableExists(closed, "queries"));
    EXPECT_TRUE(notes_.messages().isEmpty());
}

TEST_F(DatabaseTest, QueryRowRoundTripsEveryColumn)
{
    const QueryRecord in = SampleQuery("gen-1");
    const std::int64_t id = insertRecord(db_, in);
    ASSERT_GT(id, 0);
    QueryRecord out;
    ASSERT_TRUE(getRecordById(db_, id, out));
    EXPECT_EQ(out, in);
    // The texts are stored as UTF-8 text, not blobs.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM queries WHERE typeof(name) = 'text' AND name = '" + in.name + "'"), 1);
    EXPECT_TRUE(notes_.messages().isEmpty());
}

TEST_F(DatabaseTest, NullColumnsReadBackAsEmptyAndZero)
{
    // Only `id` is given, so every other column of row 7 is NULL.
    RunSql(db_.handle(), "INSERT INTO queries (id) VALUES (7);");
    // Prefilled with sample data so the test proves that every field is overwritten, not just left
    // at its default.
    QueryRecord out = SampleQuery("x");
    ASSERT_TRUE(getRecordById(db_, 7, out));
    EXPECT_EQ(out, QueryRecord());
}

TEST_F(DatabaseTest, RowIdsGrowAndAreNeverReused)
{
    const std::int64_t a = insertRecord(db_, SampleQuery("a"));
    const std::int64_t b = insertRecord(db_, SampleQuery("b"));
    ASSERT_GT(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_TRUE(deleteQueryRecord(db_, b));
    const std::int64_t c = insertRecord(db_, SampleQuery("c"));
    // After deleting the largest id `b`, a plain rowid table would hand out `b` again (max + 1).
    // Getting `b + 1` shows that ids are never reused.
    EXPECT_EQ(c, b + 1);
}

TEST_F(DatabaseTest, DeletedRowIsReportedAndOutputsStayUntouched)
{
    const std::int64_t id = insertRecord(db_, SampleQuery("a"));
    ASSERT_TRUE(deleteQueryRecord(db_, id));
    QueryRecord out = Sentinel();
    EXPECT_FALSE(getRecordById(db_, id, out));
    EXPECT_EQ(out, Sentinel());
    // A missing row is not silent. It gives one notice whose library part is SQLite's text for a
    // step that returned no row.
    EXPECT_EQ(LibraryParts(notes_.messages()), QStringList{"getRecordById: no more rows available"});
}

TEST_F(DatabaseTest, LinkAndUnlinkAQueryToAChat)
{
    QueryRecord in = SampleQuery("a");
    in.idchat = 0;
    in.idnode = 0;
    const std::int64_t id = insertRecord(db_, in);
    // The third argument goes to `idchat` and the fourth to `idnode`.
    EXPECT_TRUE(updateQueryRec4Idchat(db_, id, 42, 43));
    QueryRecord out;
    ASSERT_TRUE(getRecordById(db_, id, out));
    EXPECT_EQ(out.idchat, 42);
    EXPECT_EQ(out.idnode, 43);
    EXPECT_TRUE(updateQueryRec4Idchat(db_, id, 0, 0));
    ASSERT_TRUE(getRecordById(db_, id, out));
    EXPECT_EQ(out.idchat, 0);
    EXPECT_EQ(out.idnode, 0);
    // Only the link moved.
    in.idchat = 0;
    in.idnode = 0;
    // The whole record is compared, so a change to any column besides the two link ids would fail
    // here.
    EXPECT_EQ(out, in);

    // An id with no row gives false and no notice, so changing zero rows counts as a failure.
    EXPECT_FALSE(updateQueryRec4Idchat(db_, id + 100, 1, 1));
    EXPECT_TRUE(notes_.messages().isEmpty());
}

TEST_F(DatabaseTest, QueryIdByAnswerId)
{
    const std::int64_t id = insertRecord(db_, SampleQuery("gen-abc"));
    insertRecord(db_, SampleQuery("gen-def"));
    EXPECT_EQ(getIdQueryByIdAnswer(db_, "gen-abc"), id);
    EXPECT_EQ(getIdQueryByIdAnswer(db_, "gen-zzz"), -1);
    // As with `TableExists`, the answer id is matched as a value, so this string finds no row.
    EXPECT_EQ(getIdQueryByIdAnswer(db_, "x' OR '1'='1"), -1);
    EXPECT_EQ(getIdQueryByIdAnswer(db_, ""), -1);
    Database closed;
    // A closed connection gives -1, the same as not found, and adds no notice.
    EXPECT_EQ(getIdQueryByIdAnswer(closed, "gen-abc"), -1);
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// Each accessor of `queries` against a database whose table is gone: its prefix and failure value.
TEST_F(DatabaseTest, QueriesAccessorsWithoutTheTable)
{
    // The table is dropped behind the accessors' backs, so every statement that names `queries`
    // fails when it is prepared.
    RunSql(db_.handle(), "DROP TABLE queries;");
    QueryRecord out = Sentinel();
    EXPECT_FALSE(getRecordById(db_, 1, out));
    EXPECT_EQ(out, Sentinel());
    // Unlike the four accessors below, `getRecordById` reports nothing when its prepare fails and
    // leaves its output untouched.
    EXPECT_TRUE(notes_.messages().isEmpty()) << "a failed prepare is silent here";

    // Each lambda returns true when its call gives that accessor's failure value: 0, false or -1.
    struct Case {
        const char* expected;
        std::function<bool()> call;
    };
    const std::vector<Case> cases = {
        {"insertRecord: no such table: queries", [&] { return insertRecord(db_, SampleQuery("a")) == 0; }},
        {"updateQueryRec4Idchat: no such table: queries", [&] { return !updateQueryRec4Idchat(db_, 1, 1, 1); }},
        {"getIdQueryByIdAnswer: no such table: queries", [&] { return getIdQueryByIdAnswer(db_, "a") == -1; }},
        {"deleteQueryRecord: no such table: queries", [&] { return !deleteQueryRecord(db_, 1); }},
    };
    // The notices are cleared before each call, so each case is checked against exactly the one
    // notice it produced.
    for (const Case& c : cases) {
        notes_.clear();
        EXPECT_TRUE(c.call()) << c.expected;
        EXPECT_EQ(LibraryParts(notes_.messages()), QStringList{QString::fromUtf8(c.expected)});
    }
}

TEST_F(DatabaseTest, WritesToALockedFileFailWithTheStepPrefix)
{
    const std::int64_t id = insertRecord(db_, SampleQuery("a"));
    Database other;
    ASSERT_TRUE(other.Open(path_));
    // The exclusive lock is taken after the first insert, so `id` exists for the reads below.
    ASSERT_EQ(sqlite3_exec(other.handle(), "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_EQ(insertRecord(db_, SampleQuery("b")), 0);
    // These failures come at the step rather than the prepare, and the expected prefixes are the
    // step's, unlike those of the missing-table test.
    EXPECT_EQ(LibraryParts(notes_.messages()), QStringList{"insertRecord2: database is locked"});
    notes_.clear();
    QueryRecord out = Sentinel();
    // A read fails under an exclusive lock too, and its output stays untouched.
    EXPECT_FALSE(getRecordById(db_, id, out));
    EXPECT_EQ(out, Sentinel());
    EXPECT_EQ(LibraryParts(notes_.messages()), QStringList{"getRecordById: database is locked"});
    notes_.clear();
    EXPECT_EQ(getIdQueryByIdAnswer(db_, "a"), -1);
    EXPECT_EQ(LibraryParts(notes_.messages()), QStringList{"getIdQueryByIdAnswer3: database is locked"});

    sqlite3_exec(other.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
    // Once the lock is released, the same connection finds the row again.
    EXPECT_EQ(getIdQueryByIdAnswer(db_, "a"), id);
}

TEST_F(DatabaseTest, ReadOnlyFileRefusesInserts)
{
    // Root ignores file permission bits, so the read-only file would still be writable.
    if (::geteuid() == 0)
        GTEST_SKIP() << "file modes do not bind root";
    // The fixture's connection is closed before `chmod` and reopened afterwards, so it opens the
    // file with its new mode.
    db_.Close();
    ASSERT_EQ(::chmod(path_.toUtf8().constData(), 0400), 0);
    // Opening a read-only file is not a failure. The refusal comes only at the first write.
    ASSERT_TRUE(openOrCreateDatabase(db_, path_));
    EXPECT_EQ(insertRecord(db_, SampleQuery("a")), 0);
    // The whole list of notices is compared, not only the library parts, so this failure gets no
    // Russian sentence after the text.
    EXPECT_EQ(notes_.messages(), QStringList{"insertRecord2: attempt to write a readonly database"});
}

// The full-scan steps of the reads of `queries` run on a connection while it is watched.
class ScanSteps {
public:
    // Registers `this` as the trace context, so the object must stay in place while tracing is on,
    // which is why copying is deleted.
    explicit ScanSteps(sqlite3* db)
        : db_(db)
    {
        // The profile event fires as each statement on the connection ends, which lets the counter
        // be read after the statement has run.
        sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &ScanSteps::Profiled, this);
    }
    // Removing the trace before destruction keeps SQLite from calling back into a freed object.
    ~ScanSteps() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    ScanSteps(const ScanSteps&) = delete;
    ScanSteps& operator=(const ScanSteps&) = delete;
    // Returns the steps counted since the last call and resets the count to zero, so tests call it
    // once before the statement they measure.
    int Take() { return std::exchange(steps_, 0); }

private:
    static int Profiled(unsigned, void* self, void* statement, void*)
    {
        auto* st = static_cast<sqlite3_stmt*>(statement);
        // `sqlite3_sql` can return null. An empty string then matches nothing below.
        const std::string sql = sqlite3_sql(st) ? sqlite3_sql(st) : "";
        // `rfind` from position 0 is a starts-with test. Only reads of `queries` are counted, so
        // the fixture's own statements do not add to the count.
        if (sql.rfind("SELECT", 0) == 0 && sql.find("FROM queries") != std::string::npos)
            static_cast<ScanSteps*>(self)->steps_ += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
        return 0;
    }
    sqlite3* db_;
    int steps_ = 0;
};

// Indexes of `queries` over its chats.dat ids.
const char* const kNodeIdIndexes
    = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'queries' AND sql LIKE '%idnode%';";

// The largest chats.dat id the rows name, of either column (nulls and an empty table count as 0): on a file of an
// older run every row is read, and the look-up makes nothing; once the index is made it is looked up, not scanned.
TEST_F(DatabaseTest, LargestStoredNodeIdOfEitherColumnIsLookedUpNotScanned)
{
    // Fifty filler rows of (0, 0) give a full scan some steps to count. They survive each case's
    // DELETE, which removes only rows whose `idnode` is NULL or nonzero.
    RunSql(db_.handle(), "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 50) "
                         "INSERT INTO queries (idnode, idchat) SELECT 0, 0 FROM n;");
    ASSERT_EQ(Count(kNodeIdIndexes), 0);
    ScanSteps scans(db_.handle());
    struct Case {
        const char* rows; // (idnode, idchat), ...
        std::int64_t largest;
    };
    // The filler rows hold zeros, so each expected value comes from the case's rows alone. For
    // example, (12, NULL) and (NULL, 4) give 12, and NULLs count as 0.
    const Case cases[] = {
        {"(NULL, NULL)", 0},
        {"(7, 3), (5, 9)", 9},
        {"(12, NULL), (NULL, 4)", 12},
        {"(2, 40), (39, 1)", 40},
    };
    // Each case replaces the previous case's rows and clears the counter before the look-up. It
    // then expects no full-scan steps once the index exists, and some while it does not.
    const auto lookUps = [&](bool indexed) {
        for (const Case& c : cases) {
            RunSql(db_.handle(), "DELETE FROM queries WHERE idnode IS NULL OR idnode != 0;");
            RunSql(db_.handle(), std::string("INSERT INTO queries (idnode, idchat) VALUES ") + c.rows + ";");
            scans.Take();
            EXPECT_EQ(MaxStoredNodeId(db_), c.largest) << c.rows;
            if (indexed)
                EXPECT_EQ(scans.Take(), 0) << c.rows;
            else
                EXPECT_GT(scans.Take(), 0) << c.rows;
        }
    };
    lookUps(false);
    // `MaxStoredNodeId` only reads. Making the index is left to `MakeNodeIdIndex`.
    EXPECT_EQ(Count(kNodeIdIndexes), 0) << "the look-up made the index";
    ASSERT_EQ(MakeNodeIdIndex(db_), IndexMaking::Made);
    EXPECT_EQ(MakeNodeIdIndex(db_), IndexMaking::Made);
    EXPECT_EQ(Count(kNodeIdIndexes), 1);
    lookUps(true);
    // Rows linked and unlinked by the program's own accessors.
    const std::int64_t id = insertRecord(db_, SampleQuery("a"));
    EXPECT_TRUE(updateQueryRec4Idchat(db_, id, 70, 71));
    EXPECT_EQ(MaxStoredNodeId(db_), 71);
    EXPECT_TRUE(updateQueryRec4Idchat(db_, id, 0, 0));
    // After the unlink, the largest id again comes from the last case's rows (2, 40) and (39, 1),
    // which are still stored, so the result is 40.
    EXPECT_EQ(MaxStoredNodeId(db_), 40);
    RunSql(db_.handle(), "DELETE FROM queries;");
    EXPECT_EQ(MaxStoredNodeId(db_), 0);
    Database closed;
    EXPECT_EQ(MaxStoredNodeId(closed), 0);
    // A closed connection gives 0 for the look-up and `Failed` for the making, with no notice.
    EXPECT_EQ(MakeNodeIdIndex(closed), IndexMaking::Failed);
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// While another connection writes the file, the making does not begin (nor wait for it): the look-up reads the
// rows meanwhile, and the index is made once the file is free.
TEST_F(DatabaseTest, TheNodeIdIndexIsNotMadeWhileAnotherWriterHoldsTheFile)
{
    RunSql(db_.handle(), "INSERT INTO queries (idnode, idchat) VALUES (30, 8);");
    constexpr int kPatienceMs = 20000;
    // The 20-second busy time-out is far longer than the test should take, so finishing under it
    // proves the making did not wait.
    Database patient(kPatienceMs);
    ASSERT_TRUE(openOrCreateDatabase(patient, path_));
    Database other;
    ASSERT_TRUE(other.Open(path_));
    // The other connection takes the write lock and holds an uncommitted row (90, 91).
    RunSql(other.handle(), "BEGIN IMMEDIATE; INSERT INTO queries (idnode, idchat) VALUES (90, 91);");

    QElapsedTimer waited;
    waited.start();
    // `GaveWay` means the making stepped aside without waiting for the write lock and without
    // reporting anything.
    EXPECT_EQ(MakeNodeIdIndex(patient), IndexMaking::GaveWay);
    EXPECT_LT(waited.elapsed(), kPatienceMs) << "waited out the busy time-out";
    EXPECT_EQ(MaxStoredNodeId(patient), 30); // the other writer's row is not in yet
    EXPECT_EQ(Count(kNodeIdIndexes), 0);

    RunSql(other.handle(), "COMMIT;");
    EXPECT_EQ(MakeNodeIdIndex(patient), IndexMaking::Made);
    // After the commit, (90, 91) is visible, so the largest id is 91.
    EXPECT_EQ(MaxStoredNodeId(patient), 91);
    EXPECT_EQ(Count(kNodeIdIndexes), 1);
    // The connection waits for the file as before.
    RunSql(other.handle(), "BEGIN IMMEDIATE; INSERT INTO queries (idnode, idchat) VALUES (1, 1);");
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RunSql(other.handle(), "COMMIT;");
    });
    EXPECT_GT(insertRecord(patient, SampleQuery("b")), 0);
    writer.join();
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join('\n').toStdString();
}

// A reader of another connection (the background check of the whole file) holds the file for a while: the index
// is committed once it has given way, not given up for another full read of the rows.
TEST_F(DatabaseTest, TheNodeIdIndexWaitsForAReaderToCommit)
{
    RunSql(db_.handle(), "INSERT INTO queries (idnode, idchat) VALUES (30, 8);");
    Database patient(20000);
    ASSERT_TRUE(openOrCreateDatabase(patient, path_));
    Database reader;
    ASSERT_TRUE(reader.Open(path_));
    RunSql(reader.handle(), "BEGIN;");
    {
        // The statement is finalized at the end of the scope, but the transaction begun above
        // stays open and keeps holding the file's shared lock.
        SqliteStatement read(reader.handle(), "SELECT COUNT(*) FROM queries;");
        ASSERT_TRUE(read.ok() && read.Step() == SQLITE_ROW);
    }
    std::thread done([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RunSql(reader.handle(), "COMMIT;");
    });
    // The making does not return `GaveWay` here. Its commit has to wait for the reader's read to
    // end, which comes 200 ms later on `done`.
    EXPECT_EQ(MakeNodeIdIndex(patient), IndexMaking::Made);
    done.join();
    EXPECT_EQ(Count(kNodeIdIndexes), 1);
    EXPECT_EQ(MaxStoredNodeId(patient), 30);
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join('\n').toStdString();
}

// Holds a making of the index inside its write transaction until let go (what it does then is up to `then`).
class HeldIndexMaking {
public:
    using SetHook = void (*)(std::function<void()>);
    // The installed hook, reached inside the making's write transaction, signals `inside_`, blocks
    // until `LetGo`, and then runs `then`. It captures `this`, so copying is deleted and the
    // object must outlive the making.
    explicit HeldIndexMaking(std::function<void()> then = {}, SetHook setHook = &SetNodeIdIndexHook)
        : setHook_(setHook)
    {
        setHook_([this, then = std::move(then)] {
            // A promise can be set only once, so only one making may reach the hook while an
            // instance is installed. A second `set_value` would throw `std::future_error`.
            inside_.set_value();
            letGo_.wait();
            if (then)
                then();
        });
    }
    // Clearing the hook on destruction means makings after the scope run unpaused.
    ~HeldIndexMaking() { setHook_({}); }
    HeldIndexMaking(const HeldIndexMaking&) = delete;
    HeldIndexMaking& operator=(const HeldIndexMaking&) = delete;

    // A 30-second bound turns a making that never reaches the hook into a failed assertion rather
    // than a hung test.
    bool Inside() { return insideSeen_.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }
    void LetGo() { release_.set_value(); }

private:
    SetHook setHook_;
    std::promise<void> inside_;
    // Initialized from `inside_`, so it must stay declared after `inside_`, because members are
    // initialized in declaration order.
    std::future<void> insideSeen_ = inside_.get_future();
    std::promise<void> release_;
    // Shared so that waiting does not consume the future.
    std::shared_future<void> letGo_ = release_.get_future().share();
};

// The making holds the file's write lock: a look-up meanwhile reads the rows without waiting for it, and a write of
// the program's, which waits for the file, ends the making (rolled back, to be made again later) instead of
// waiting out its whole read of the rows.
TEST_F(DatabaseTest, MakingTheNodeIdIndexGivesWayToTheProgramsOwnStatements)
{
    RunSql(db_.handle(), "INSERT INTO queries (idnode, idchat) VALUES (30, 8), (4, 12);");
    Database patient(20000);
    ASSERT_TRUE(openOrCreateDatabase(patient, path_));
    std::future<IndexMaking> making;
    {
        HeldIndexMaking held;
        // `making` is declared outside the scope so that its result is read after `held` has
        // removed the hook.
        making = std::async(std::launch::async, [&] { return MakeNodeIdIndex(patient); });
        ASSERT_TRUE(held.Inside());
        // The look-up runs while the making holds the write lock. It must finish within 30 s and
        // sees only the stored rows, where (30, 8) and (4, 12) give 30.
        std::future<std::int64_t> lookUp = std::async(std::launch::async, [&] { return MaxStoredNodeId(patient); });
        const bool lookedUp = lookUp.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        std::future<std::int64_t> write = std::async(std::launch::async, [&] {
            QueryRecord r;
            r.idchat = 55;
            return insertRecord(patient, r);
        });
        // A 200 ms timeout shows the write waiting for the file while the making is paused. It is
        // taken before `LetGo`, so it measures only the held time.
        const bool writeWaited = write.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
        held.LetGo();
        EXPECT_TRUE(lookedUp) << "the look-up waited for the making";
        EXPECT_EQ(lookUp.get(), 30);
        EXPECT_TRUE(writeWaited);
        EXPECT_GT(write.get(), 0);
    }
    // The waiting write made the making roll back and give way, so no index exists yet.
    EXPECT_EQ(making.get(), IndexMaking::GaveWay);
    EXPECT_EQ(Count(kNodeIdIndexes), 0);
    EXPECT_EQ(MakeNodeIdIndex(patient), IndexMaking::Made);
    // The row written meanwhile has `idchat` 55, the largest id once the index is made.
    EXPECT_EQ(MaxStoredNodeId(patient), 55);
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join('\n').toStdString();
}

// Set to stop (the program exits) during the making: it ends at once, nothing made, the file free for any writer.
TEST_F(DatabaseTest, AStopDuringTheNodeIdIndexLeavesTheFileAsItWas)
{
    RunSql(db_.handle(), "INSERT INTO queries (idnode, idchat) VALUES (30, 8);");
    std::atomic<bool> stop{false};
    {
        // The `then` action sets the stop flag after the hook is let go, so the making sees the
        // stop while still inside its transaction.
        HeldIndexMaking held([&] { stop = true; });
        std::future<IndexMaking> making = std::async(std::launch::async, [&] { return MakeNodeIdIndex(db_, &stop); });
        ASSERT_TRUE(held.Inside());
        held.LetGo();
        EXPECT_EQ(making.get(), IndexMaking::GaveWay);
    }
    EXPECT_EQ(Count(kNodeIdIndexes), 0);
    // A connection with no patience can take the write lock at once, which would fail if the
    // stopped making had left a lock behind.
    Database other(0);
    ASSERT_TRUE(other.Open(path_));
    EXPECT_EQ(ExecSql(other.handle(), "BEGIN IMMEDIATE; COMMIT;"), SQLITE_OK) << "a lock was left";
    // With the flag still set, a new making gives way before doing anything. Clearing it lets the
    // next call make the index.
    EXPECT_EQ(MakeNodeIdIndex(db_, &stop), IndexMaking::GaveWay);
    stop = false;
    EXPECT_EQ(MakeNodeIdIndex(db_, &stop), IndexMaking::Made);
}

const char* const kJournalIndex
    = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'queries_journal';";

// Whether `done` came true within a generous while (it is waited for, not timed).
bool Eventually(const std::function<bool()>& done)
{
    // Polls about every millisecond for at most 30000 rounds, roughly 30 s. The final call to
    // `done` decides the result, so a condition that turns true on the last round still counts.
    for (int i = 0; i < 30000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A file of an older run gets the journal's index on a journal build's worker: meanwhile the UI thread's
// statements on the connection, and the journal's reader, go on.
TEST_F(DatabaseTest, TheJournalIndexIsMadeWhileTheConnectionAndItsReaderGoOn)
{
    RunSql(db_.handle(), "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
                         "INSERT INTO queries (created, model_name) SELECT 1700000000 + x, 'm' FROM n;");
    Database db(20000);
    ASSERT_TRUE(openOrCreateDatabase(db, path_));
    // The reader is a separate `Database` with its own connection, not an alias of `db`.
    ASSERT_NE(&db.Reader(), &db);
    std::future<bool> making;
    {
        // The same holder, given the journal's hook setter, pauses `EnsureJournalIndex` instead of
        // the ids index.
        HeldIndexMaking held({}, &SetJournalIndexHook);
        making = std::async(std::launch::async, [&] { return EnsureJournalIndex(db); });
        ASSERT_TRUE(held.Inside());
        // Both counts run while the journal making is paused and must still return all 300 rows,
        // on the connection and on its reader.
        std::future<std::int64_t> count = std::async(std::launch::async, [&] { return CountQueries(db); });
        std::future<std::int64_t> read = std::async(std::launch::async, [&] { return CountQueries(db.Reader()); });
        const bool counted = count.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        const bool readerRead = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        held.LetGo();
        EXPECT_TRUE(counted) << "the connection waited for the making";
        EXPECT_TRUE(readerRead) << "the reader waited for the making";
        EXPECT_EQ(count.get(), 300);
        EXPECT_EQ(read.get(), 300);
    }
    EXPECT_TRUE(making.get());
    EXPECT_EQ(Count(kJournalIndex), 1);
    // With the index present, another call returns true.
    EXPECT_TRUE(EnsureJournalIndex(db));
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join('\n').toStdString();
}

// The start's making of the ids index holds the file as the journal's first build wants its own index: the
// journal's is not given up (its head would read every row) but made, the other given way to and made later.
TEST_F(DatabaseTest, AMakingOfTheIdsIndexGivesWayToTheJournalsIndex)
{
    RunSql(db_.handle(),
           "INSERT INTO queries (created, idnode, idchat) VALUES (1700000000, 30, 8), (1700000001, 4, 12);");
    Database patient(20000);
    ASSERT_TRUE(openOrCreateDatabase(patient, path_));
    std::future<IndexMaking> ids;
    std::future<bool> journal;
    {
        HeldIndexMaking held;
        ids = std::async(std::launch::async, [&] { return MakeNodeIdIndex(patient); });
        ASSERT_TRUE(held.Inside());
        // The counter's value is taken before the journal making starts, so any change afterwards
        // means that making waited for the file.
        const std::uint64_t waits = WaitsForFile();
        journal = std::async(std::launch::async, [&] { return EnsureJournalIndex(patient); });
        const bool waited = Eventually([&] { return WaitsForFile() != waits; });
        held.LetGo();
        EXPECT_TRUE(waited) << "the journal's making did not wait for the file";
    }
    // The ids making gave way to the journal making, which was made, so only the journal's index
    // exists.
    EXPECT_EQ(ids.get(), IndexMaking::GaveWay);
    EXPECT_TRUE(journal.get());
    EXPECT_EQ(Count(kJournalIndex), 1);
    EXPECT_EQ(Count(kNodeIdIndexes), 0);
    EXPECT_EQ(MakeNodeIdIndex(patient), IndexMaking::Made);
    // The ids index is made on a later call, and the stored rows (30, 8) and (4, 12) give 30.
    EXPECT_EQ(MaxStoredNodeId(patient), 30);
}

// A connection inside a transaction (its read would hold the making's commit back until its busy time-out), or a
// stop: no index, at once and silently; the next call makes it.
TEST_F(DatabaseTest, TheJournalIndexIsLeftForLaterInsideATransactionOrOnAStop)
{
    RunSql(db_.handle(), "INSERT INTO queries (created, model_name) VALUES (1700000000, 'm');");
    constexpr int kPatienceMs = 20000;
    Database patient(kPatienceMs);
    ASSERT_TRUE(openOrCreateDatabase(patient, path_));
    std::atomic<bool> stop{false};
    QElapsedTimer waited;
    waited.start();
    {
        // The connection's lock and an open read transaction are held while `EnsureJournalIndex`
        // runs on the same thread.
        DbLock lock = patient.Lock();
        const QueriesReadTransaction reading(&patient);
        EXPECT_EQ(CountQueries(patient), 1);
        // Inside the transaction it returns false at once rather than waiting out the 20-second
        // time-out.
        EXPECT_FALSE(EnsureJournalIndex(patient));
    }
    EXPECT_LT(waited.elapsed(), kPatienceMs) << "waited out the busy time-out";
    {
        // As in the ids test, the hook sets the stop flag after `LetGo`, so the paused making sees
        // the stop and returns false.
        HeldIndexMaking held([&] { stop = true; }, &SetJournalIndexHook);
        std::future<bool> making = std::async(std::launch::async, [&] { return EnsureJournalIndex(patient, &stop); });
        ASSERT_TRUE(held.Inside());
        held.LetGo();
        EXPECT_FALSE(making.get());
    }
    EXPECT_EQ(Count(kJournalIndex), 0);
    // The fixture's connection can take and release the write lock, so neither refusal left a lock
    // behind.
    EXPECT_EQ(ExecSql(db_.handle(), "BEGIN IMMEDIATE; COMMIT;"), SQLITE_OK) << "a lock was left";
    EXPECT_FALSE(EnsureJournalIndex(patient, &stop));
    stop = false;
    EXPECT_TRUE(EnsureJournalIndex(patient, &stop));
    EXPECT_EQ(Count(kJournalIndex), 1);
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join('\n').toStdString();
}

// A long read on the reader (the journal's page) holds the file's shared lock to its end, but not the connection's
// lock: a look-up on the connection goes on meanwhile, and a write, whose commit needs the read to end, waits for it
// however short its busy time-out (none here) rather than fail.
TEST_F(DatabaseTest, ALongReadOnTheReaderKeepsTheConnectionFreeAndAWriteWaitsForIt)
{
    RunSql(db_.handle(), "INSERT INTO queries (idnode, idchat) VALUES (30, 8);");
    // The ids index is made first, so the look-up below does not read the rows.
    ASSERT_EQ(MakeNodeIdIndex(db_), IndexMaking::Made);
    ASSERT_EQ(MaxStoredNodeId(db_), 30);
    Database& reader = db_.Reader();
    ASSERT_NE(&reader, &db_);
    std::promise<void> reading;
    std::promise<void> letGo;
    std::thread longRead([&] {
        DbLock lock = reader.Lock();
        const QueriesReadTransaction transaction(&reader);
        {
            // Stepped once, then finalized at the end of the scope, while the read transaction
            // stays open until `letGo` is set.
            SqliteStatement st(reader.handle(), "SELECT COUNT(*) FROM queries;");
            EXPECT_TRUE(st.ok() && st.Step() == SQLITE_ROW);
        }
        reading.set_value();
        letGo.get_future().wait();
    });
    reading.get_future().wait();
    // A look-up on the connection, not the reader, must finish within 30 s while the reader's read
    // is open.
    std::future<std::int64_t> lookUp = std::async(std::launch::async, [&] { return MaxStoredNodeId(db_); });
    const bool lookedUp = lookUp.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    std::future<std::int64_t> write = std::async(std::launch::async, [&] {
        QueryRecord r;
        r.idnode = 40;
        return insertRecord(db_, r);
    });
    // The write must still be unfinished after 300 ms. `letGo` is set only after that, so its
    // commit could not have got past the read.
    const bool wroteDuringTheRead = write.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
    letGo.set_value();
    longRead.join();
    EXPECT_TRUE(lookedUp) << "the look-up waited for the reader";
    EXPECT_EQ(lookUp.get(), 30);
    EXPECT_FALSE(wroteDuringTheRead);
    EXPECT_GT(write.get(), 0);
    // The reader sees the row with `idnode` 40 from the connection once that write has committed.
    EXPECT_EQ(MaxStoredNodeId(reader), 40) << "the reader sees what the connection wrote";
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join('\n').toStdString();
}

// The history's statements keep the plans of their own index: the one of the chats.dat ids is given only to the
// look-up that names its expression.
TEST_F(DatabaseTest, TheIndexOfChatsDatIdsChangesNoPlanOfTheHistory)
{
    ASSERT_TRUE(EnsureJournalIndex(db_));
    const std::vector<std::string> statements = {
        "SELECT id, created, name, idchat FROM queries WHERE idchat = 5 ORDER BY created DESC;",
        "SELECT id FROM queries WHERE idnode = 7 OR idchat = 7;",
        "SELECT id, created FROM queries ORDER BY created DESC, id DESC;",
        "SELECT COUNT(*), SUM(prompt_tokens) FROM queries WHERE idchat > 0 GROUP BY model_name;",
    };
    const auto plans = [&] {
        std::string all;
        for (const std::string& sql : statements) {
            // Column 3 of an `EXPLAIN QUERY PLAN` row is its detail text. The details of all four
            // statements are joined, one per line, so a change in any plan changes the string.
            SqliteStatement plan(db_.handle(), "EXPLAIN QUERY PLAN " + sql);
            EXPECT_TRUE(plan.ok()) << sql;
            while (plan.ok() && plan.Step() == SQLITE_ROW)
                all += std::string(plan.ColumnView(3)) + '\n';
        }
        return all;
    };
    const std::string before = plans();
    // `ASSERT_GE` allows more than one index mentioning `idnode`, as long as the ids index is
    // among them.
    ASSERT_EQ(MakeNodeIdIndex(db_), IndexMaking::Made);
    ASSERT_GE(Count(kNodeIdIndexes), 1);
    EXPECT_EQ(plans(), before);
}

// A second connection to the same file (the catalogue rebuild keeps one) holds a write transaction for a
// moment; the application's connection waits for it instead of failing.
TEST(DatabaseBusy, WaitsForAnotherConnectionsTransaction)
{
    CapturedNotifier notes;
    QTemporaryDir dir;
    const QString path = dir.filePath("quillora.db");
    Database db;
    ASSERT_TRUE(openOrCreateDatabase(db, path));
    Database rebuild;
    // A plain second connection, outside the application's connection lock.
    ASSERT_TRUE(rebuild.Open(path));

    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    // The writer takes the write lock and creates a table, then keeps the transaction open for 200
    // ms before committing.
    std::thread writer([&] {
        sqlite3_exec(rebuild.handle(), "BEGIN IMMEDIATE; CREATE TABLE models (id INTEGER PRIMARY KEY);", nullptr,
                     nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(m);
            holding = true;
        }
        cv.notify_one();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sqlite3_exec(rebuild.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The condition variable makes the insert start only after the writer has begun its
        // transaction, so the insert really meets the lock.
        cv.wait(lock, [&] { return holding; });
    }
    // The insert must wait out the 200 ms hold, so the default-built `Database` has to be patient
    // at least that long.
    EXPECT_GT(insertRecord(db, SampleQuery("a")), 0);
    writer.join();
    EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join('\n').toStdString();
    // The table created by the other connection is visible after its commit.
    EXPECT_TRUE(TableExists(db, "models"));
}

// Query jobs of several documents insert at once on the shared connection, while another worker runs
// transactions under the application lock: every job gets the id of its own row.
TEST_F(DatabaseTest, ConcurrentInsertsEachGetTheirOwnRow)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 40;
    std::vector<std::vector<std::int64_t>> ids(kThreads);
    std::atomic<int> mismatches{0};
    std::atomic<bool> stop{false};
    std::atomic<int> transactionFaults{0};

    // A worker that repeatedly takes the connection's lock and runs a two-insert transaction until
    // the jobs finish. A failed BEGIN is counted and ends the loop.
    std::thread transactions([&] {
        while (!stop.load()) {
            {
                DbLock lock = db_.Lock();
                if (sqlite3_exec(db_.handle(), "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
                    ++transactionFaults;
                    break;
                }
                const std::int64_t first = insertRecord(db_, SampleQuery("tx"));
                const std::int64_t second = insertRecord(db_, SampleQuery("tx"));
                // Consecutive ids show that no job's insert landed between the two while the lock
                // was held.
                if (first <= 0 || second != first + 1)
                    ++transactionFaults;
                if (sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
                    ++transactionFaults;
            }
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> jobs;
    for (int t = 0; t < kThreads; ++t) {
        jobs.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // A distinct answer id per job and iteration lets each job find its own row
                // through `getIdQueryByIdAnswer`.
                const std::string answer = "gen-" + std::to_string(t) + "-" + std::to_string(i);
                const std::int64_t id = insertRecord(db_, SampleQuery(answer));
                ids[t].push_back(id);
                QueryRecord back;
                // Each id must read back the job's own answer id, and the answer id must lead back
                // to the same row id. A mix-up between jobs counts as a mismatch.
                if (id <= 0 || !getRecordById(db_, id, back) || back.response_id != answer
                    || getIdQueryByIdAnswer(db_, answer) != id)
                    ++mismatches;
            }
        });
    }
    for (auto& j : jobs)
        j.join();
    // The stop is set only after every job has joined, so the transactions run alongside all of
    // the inserts.
    stop = true;
    transactions.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(transactionFaults.load(), 0);
    std::set<std::int64_t> unique;
    for (const auto& list : ids)
        unique.insert(list.begin(), list.end());
    // 8 jobs times 40 inserts gives 320 ids that must all differ, which fails if two jobs were
    // handed the same row's id.
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
    // The rows of the transaction worker use "tx" as their answer id, so only the jobs' 320 rows
    // match the pattern.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM queries WHERE response_id LIKE 'gen-%'"), kThreads * kPerThread);
    EXPECT_TRUE(notes_.messages().isEmpty());
}
