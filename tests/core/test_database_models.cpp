/*
 * Exercises the models-table accessors against a fresh database, where each ModelsTest starts with
 * the rebuild's table holding one row, id 10, whose columns other than id, model and included are
 * NULL. Reads and writes by id, lookup by model id, the included flags and the name map built by
 * LoadModelNames are checked both for their values and for what reaches the captured notifier. A
 * missing row is not a failure but reads as "[deleted]", while a missing table, an unopened
 * Database and a lock held by a second connection return false with a message. The last test
 * reloads the name map while four threads read it.
 */
#include "test_database_fixture.h"

#include "core/model_names.h"
#include "core/models_table.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Every column here gets a distinct, non-round value, so a round trip that swapped, dropped or
// narrowed a column would show as a mismatch.
ModelRow SampleModel()
{
    ModelRow m;
    m.model = "anthropic/claude-sonnet-4";
    // 1750000000123 lies far above the 32-bit int range, so reading this column or created through
    // a 32-bit int would fail the comparison.
    m.last_modified = 1750000000123LL;
    m.included = 1;
    m.name = "Claude Sonnet 4";
    m.prename = "Anthropic";
    m.provider_short = "anthropic";
    m.provider = "Anthropic PBC";
    m.created = 1747900000456LL;
    m.description_origin = "origin";
    // Cyrillic text with guillemets checks that multi-byte UTF-8 comes back byte for byte.
    m.description_ru = "Модель для «сложных» задач";
    m.context = 200000;
    m.max_output = 64000;
    m.input_price = 0.000285;
    m.output_price = 0.001425;
    m.search_price = 0.5;
    m.cache_read_price = 0.25;
    m.cache_write_price = 0.125;
    m.input_audio_price = 0.0625;
    m.input_audio_cache_price = 0.03125;
    m.input_modalities = "text;image;file";
    m.output_modalities = "text";
    m.series = "Claude";
    m.category = "chat";
    m.supported_parameters = "reasoning;temperature;top_p";
    m.tokens = 16348;
    m.temperature = 0.7;
    m.top_p = 0.9;
    m.frequency_penalty = 0.1;
    m.model_author = "anthropic";
    m.comment = "мой комментарий";
    m.level_reasoning = 4;
    return m;
}

// Values a read must either overwrite or leave alone; tests compare against a fresh Sentinel() to
// tell which happened.
ModelRow Sentinel()
{
    ModelRow m;
    m.model = "kept";
    m.tokens = 1234;
    m.temperature = 0.33;
    return m;
}

// A row of the table as the catalogue stores it.
ModelRow Row(std::int64_t id, std::string model, int included)
{
    ModelRow row;
    row.id = id;
    row.model = std::move(model);
    row.included = included;
    return row;
}

} // namespace

// The table must exist before SetUp inserts row 10, so CreateModelsTable runs first.
class ModelsTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        CreateModelsTable();
        // Every column but these is NULL, as in a row another program added.
        RunSql(db_.handle(), "INSERT INTO models (id, model, included) VALUES (10, 'x/y', 0);");
    }
};

TEST_F(ModelsTest, UpdateThenReadRoundTripsAllColumns)
{
    const ModelRow in = SampleModel();
    ASSERT_TRUE(updateModelRecord(db_, 10, in));
    ModelRow out;
    ASSERT_TRUE(getModelRecord(db_, 10, out));
    EXPECT_EQ(out, in);
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// tokens and temperature are expected back at their defaults, so a read of an existing row
// overwrites every field, NULL columns included, instead of keeping the caller's values.
TEST_F(ModelsTest, NullColumnsReadAsEmptyAndZero)
{
    ModelRow out = Sentinel();
    ASSERT_TRUE(getModelRecord(db_, 10, out));
    ModelRow expected;
    expected.model = "x/y";
    expected.level_reasoning = 0; // NULL in the table
    EXPECT_EQ(out, expected);
}

// Id 11 does not exist: the call still returns true and changes only name, and getModelInfo
// likewise leaves prename, context and price as the caller set them.
TEST_F(ModelsTest, MissingRowIsNamedDeletedAndKeepsTheCallersValues)
{
    ModelRow out = Sentinel();
    EXPECT_TRUE(getModelRecord(db_, 11, out));
    ModelRow expected = Sentinel();
    expected.name = "[deleted]";
    EXPECT_EQ(out, expected);

    std::string name, prename = "keep";
    int context = 7;
    double price = 1.5;
    EXPECT_TRUE(getModelInfo(db_, "no/such", name, prename, context, price));
    EXPECT_EQ(name, "[deleted]");
    EXPECT_EQ(prename, "keep");
    EXPECT_EQ(context, 7);
    EXPECT_EQ(price, 1.5);

    // Writing to a row that does not exist changes nothing and is not an error.
    EXPECT_TRUE(updateModelRecord(db_, 11, SampleModel()));
    // One row means the update to id 11 inserted nothing beside SetUp's row.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM models"), 1);
    EXPECT_TRUE(notes_.messages().isEmpty());
}

TEST_F(ModelsTest, ModelInfoByModelId)
{
    ASSERT_TRUE(updateModelRecord(db_, 10, SampleModel()));
    std::string name, prename;
    int context = 0;
    double price = 0;
    ASSERT_TRUE(getModelInfo(db_, "anthropic/claude-sonnet-4", name, prename, context, price));
    EXPECT_EQ(name, "Claude Sonnet 4");
    EXPECT_EQ(prename, "Anthropic");
    EXPECT_EQ(context, 200000);
    // The price returned is output_price (0.001425), not input_price (0.000285).
    EXPECT_DOUBLE_EQ(price, 0.001425);
    // The id is a value, not SQL.
    EXPECT_TRUE(getModelInfo(db_, "x' OR '1'='1", name, prename, context, price));
    EXPECT_EQ(name, "[deleted]");
}

TEST_F(ModelsTest, IncludedMarks)
{
    // Row 11 starts included and row 10 not, so each updateModelRecordCheck call has to change a
    // value; the final SUM of 2 counts both rows.
    ASSERT_TRUE(InsertModels(db_.handle(), {Row(11, "a/b", 1)}));
    EXPECT_TRUE(updateModelRecordCheck(db_, 10, true));
    EXPECT_TRUE(updateModelRecordCheck(db_, 11, false));
    EXPECT_EQ(Count("SELECT included FROM models WHERE id = 10"), 1);
    EXPECT_EQ(Count("SELECT included FROM models WHERE id = 11"), 0);
    EXPECT_TRUE(setAllModelsIncluded(db_, false));
    EXPECT_EQ(Count("SELECT SUM(included) FROM models"), 0);
    EXPECT_TRUE(setAllModelsIncluded(db_, true));
    EXPECT_EQ(Count("SELECT SUM(included) FROM models"), 2);
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// Before the catalogue has created `models`, every accessor fails on prepare with its own prefix.
TEST_F(DatabaseTest, ModelsAccessorsBeforeTheTableExists)
{
    std::string name, prename;
    int context = 0;
    double price = 0;
    ModelRow row;
    struct Case {
        const char* expected;
        std::function<bool()> call;
    };
    // Each prefix is the accessor's own, some with "()" and some without, followed by SQLite's
    // error text from the failed prepare.
    const std::vector<Case> cases = {
        {"getModelRecord(): no such table: models", [&] { return getModelRecord(db_, 1, row); }},
        {"updateModelRecord: no such table: models", [&] { return updateModelRecord(db_, 1, row); }},
        {"getModelInfo(): no such table: models",
         [&] { return getModelInfo(db_, "a", name, prename, context, price); }},
        {"updateModelRecordCheck: no such table: models", [&] { return updateModelRecordCheck(db_, 1, true); }},
        {"setAllModelsIncluded: no such table: models", [&] { return setAllModelsIncluded(db_, true); }},
    };
    for (const Case& c : cases) {
        // Cleared per case so each call's messages are compared alone.
        notes_.clear();
        EXPECT_FALSE(c.call()) << c.expected;
        EXPECT_EQ(LibraryParts(notes_.messages()), QStringList{QString::fromUtf8(c.expected)});
    }
}

TEST(ModelsClosed, AccessorsWithoutAConnection)
{
    CapturedNotifier notes;
    // Never opened, so both accessors fail before touching SQL, and row keeps its Sentinel values.
    Database db;
    ModelRow row = Sentinel();
    EXPECT_FALSE(getModelRecord(db, 1, row));
    EXPECT_EQ(row, Sentinel());
    std::string name, prename;
    int context = 0;
    double price = 0;
    EXPECT_FALSE(getModelInfo(db, "a", name, prename, context, price));
    EXPECT_EQ(LibraryParts(notes.messages()),
              (QStringList{"getModelRecord: база данных не открыта", "getModelInfo: база данных не открыта"}));
}

TEST_F(ModelsTest, LockedDatabaseIsAnErrorNotADeletedModel)
{
    // A second connection on the same file takes an exclusive lock, so db_'s read fails with
    // "database is locked"; the test checks this is reported as a failure rather than read as a
    // deleted model.
    Database other;
    ASSERT_TRUE(other.Open(path_));
    ASSERT_EQ(sqlite3_exec(other.handle(), "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    ModelRow row = Sentinel();
    EXPECT_FALSE(getModelRecord(db_, 10, row));
    EXPECT_EQ(row, Sentinel());
    EXPECT_EQ(LibraryParts(notes_.messages()), QStringList{"getModelRecord(): database is locked"});
    // Releases the lock before the fixture tears the database down.
    sqlite3_exec(other.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
}

TEST_F(ModelsTest, ModelNamesFromTheTable)
{
    // Row 14 repeats 'a/one' and the map ends with its names; an empty prename yields the bare
    // name, and NULL name and prename yield an empty display name.
    RunSql(db_.handle(), "INSERT INTO models (id, model, included, name, prename) VALUES "
                         "(11, 'a/one', 1, 'One', 'Alpha'), "
                         "(12, 'b/two', 1, 'Two', ''), "
                         "(13, 'c/null', 1, NULL, NULL), "
                         "(14, 'a/one', 1, 'One again', 'Alpha2');");
    // A NULL model cannot be stored under the rebuild's schema; an older table may still hold one.
    RunSql(db_.handle(), "CREATE TABLE models_old AS SELECT * FROM models; DROP TABLE models; "
                         "ALTER TABLE models_old RENAME TO models;");
    // CREATE TABLE AS copies no constraints, so this NULL model can be stored; LoadModelNames
    // skips it, which leaves 4 entries.
    RunSql(db_.handle(), "INSERT INTO models (id, model, included, name, prename) VALUES (15, NULL, 1, 'Ghost', 'G');");

    ModelNameMap map;
    LoadModelNames(map, db_);
    const auto table = map.Snapshot();
    ASSERT_EQ(table->size(), 4u); // x/y, a/one, b/two, c/null
    EXPECT_EQ(ModelDisplayName(map, "a/one"), "Alpha2: One again");
    EXPECT_EQ(ModelDisplayName(map, "b/two"), "Two");
    EXPECT_EQ(ModelDisplayName(map, "c/null"), "");
    ModelNamePair names;
    ASSERT_TRUE(map.Find("c/null", names));
    EXPECT_EQ(names.name, "");
    EXPECT_EQ(names.prename, "");
    // An unknown model reads as an empty string and, as the next line checks, is not added to the
    // map.
    EXPECT_EQ(ModelDisplayName(map, "no/such"), "");
    EXPECT_EQ(map.Snapshot()->size(), 4u) << "a lookup adds nothing";
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// The map is filled first so that the load without a table visibly empties it, with no message
// sent.
TEST_F(DatabaseTest, ModelNamesWithoutTheTableEmptyTheMapSilently)
{
    ModelNameMap map;
    map.Replace({{"old/model", {"Old", ""}}});
    LoadModelNames(map, db_);
    EXPECT_TRUE(map.Snapshot()->empty());
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// Pages read names on several threads while a catalogue worker reloads the map: a reader sees either the old
// or the new table whole, never a half-filled one.
TEST_F(ModelsTest, ReadersSeeWholeTablesDuringReloads)
{
    // The 50 rows plus SetUp's x/y make the 51 entries every reader expects.
    std::vector<ModelRow> rows;
    for (int i = 0; i < 50; ++i) {
        rows.push_back(Row(100 + i, "m/" + std::to_string(i), 1));
        rows.back().name = "N";
        rows.back().prename = "P";
    }
    ASSERT_TRUE(InsertModels(db_.handle(), rows));
    ModelNameMap map;
    LoadModelNames(map, db_);
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The snapshot is held while its size is checked, so a reload cannot change it
                // underneath.
                const auto table = map.Snapshot();
                if (table->size() != 51)
                    ++faults;
                if (ModelDisplayName(map, "m/7") != "P: N")
                    ++faults;
            }
        });
    }
    // Each reload replaces the table while the readers run; a reader seeing any size but 51, or a
    // wrong name for m/7, counts a fault.
    for (int i = 0; i < 100; ++i)
        LoadModelNames(map, db_);
    // Stopping and joining every reader before the check makes the fault count final.
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(faults.load(), 0);
}
