// Rebuild of the models table: the user's settings carried over, one transaction, nothing lost on failure.
#include "service/model_catalogue.h"

#include "core/models_table.h"

#include "support/captured_notifier.h"
#include "support/catalogue_fixtures.h"
#include "support/run_sql.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// After a failed parse the test is already marked failed, and an empty list is returned so the
// rebuild still runs.
std::vector<ModelRow> Parse(const std::vector<json>& records)
{
    QString error;
    auto catalogue = TryParseModelCatalogue(CatalogueJson(1, records), error);
    EXPECT_TRUE(catalogue) << error.toStdString();
    return catalogue ? catalogue->records : std::vector<ModelRow>{};
}

// The -1 values and the empty optional mark members not read. A NULL temperature stays nullopt, so
// it can be told from 0. The defaulted == compares every member.
struct UserColumns {
    int included = -1;
    std::int64_t tokens = -1;
    std::optional<double> temperature;
    double top_p = -1;
    double frequency_penalty = -1;
    std::string comment;
    int level_reasoning = -1;
    std::int64_t max_output = -1;
    bool operator==(const UserColumns&) const = default;
};

class ModelsRebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("quillora.db"));
        db_ = OpenMainDatabase(path_);
        ASSERT_TRUE(db_);
    }

    sqlite3* db() { return db_.get(); }

    // Returns nullopt both when the query cannot be prepared, as with no table or a table lacking
    // these columns, and when no row matches. With duplicates only the first row stepped to is
    // read.
    std::optional<UserColumns> Row(const std::string& model)
    {
        sqlite3_stmt* stmt = nullptr;
        const char* sql = "SELECT included, tokens, temperature, top_p, frequency_penalty, comment, level_reasoning, "
                          "max_output FROM models WHERE model = ?";
        if (sqlite3_prepare_v2(db(), sql, -1, &stmt, nullptr) != SQLITE_OK)
            return std::nullopt;
        sqlite3_bind_text(stmt, 1, model.c_str(), -1, SQLITE_TRANSIENT);
        std::optional<UserColumns> row;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            UserColumns c;
            c.included = sqlite3_column_int(stmt, 0);
            c.tokens = sqlite3_column_int64(stmt, 1);
            if (sqlite3_column_type(stmt, 2) != SQLITE_NULL)
                c.temperature = sqlite3_column_double(stmt, 2);
            c.top_p = sqlite3_column_double(stmt, 3);
            c.frequency_penalty = sqlite3_column_double(stmt, 4);
            const auto* text = sqlite3_column_text(stmt, 5);
            // A NULL comment reads as "<NULL>" so it cannot pass for an empty one.
            c.comment = text ? reinterpret_cast<const char*>(text) : "<NULL>";
            c.level_reasoning = sqlite3_column_int(stmt, 6);
            c.max_output = sqlite3_column_int64(stmt, 7);
            row = c;
        }
        sqlite3_finalize(stmt);
        return row;
    }

    // Each entry is "id model" in id order, so comparisons cover both row ids and the set of
    // models.
    std::vector<std::string> Models()
    {
        std::vector<std::string> models;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db(), "SELECT id, model FROM models ORDER BY id", -1, &stmt, nullptr) != SQLITE_OK)
            return models;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            models.push_back(std::to_string(sqlite3_column_int64(stmt, 0)) + " "
                             + reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        sqlite3_finalize(stmt);
        return models;
    }

    // The user unticks GPT-4o and tunes it through the model dialog.
    void TuneGpt4o()
    {
        RunSql(db(),
               "UPDATE models SET included = 0, tokens = 4000, temperature = 0.2, top_p = 0.8, "
               "frequency_penalty = 0.1, comment = 'для кода', level_reasoning = 5 WHERE model = 'openai/gpt-4o'");
    }

    // These are the columns TuneGpt4o writes, plus GPT-4o's max_output of 16384 from the sample
    // catalogue.
    const UserColumns tunedGpt4o{0, 4000, 0.2, 0.8, 0.1, "для кода", 5, 16384};

    QTemporaryDir dir_;
    QString path_;
    SqliteHandle db_;
};

TEST_F(ModelsRebuild, FreshDatabaseGetsEveryRecord)
{
    CapturedNotifier notifier;
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    EXPECT_TRUE(notifier.messages().isEmpty()) << notifier.messages().join('\n').toStdString();

    const std::vector<std::string> models = Models();
    ASSERT_EQ(models.size(), 8u);
    EXPECT_EQ(models.front(), "101 openai/gpt-4o"); // the catalogue's id is the row id
    // An untouched row gets the defaults: included 1, tokens 16348, temperature 0.5, top_p 0.95,
    // level_reasoning 3.
    EXPECT_EQ(Row("deepseek/deepseek-r1"), (UserColumns{1, 16348, 0.5, 0.95, 0, "", 3, 48000}));

    // description_origin is never written; empty texts are stored as '' rather than NULL.
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db(),
                                 "SELECT COUNT(*) FROM models WHERE description_origin IS NULL AND comment = '' "
                                 "AND cache_read_price = 0 AND typeof(category) = 'text'",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 8);
    sqlite3_finalize(stmt);
}

// GPT-4o keeps the user's tokens of 4000 although the new catalogue offers 12000, while max_output
// takes the new 32000. The count stays 8: one model is dropped and one is added.
TEST_F(ModelsRebuild, UserSettingsSurviveANewCatalogue)
{
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    TuneGpt4o();

    // The next catalogue changes GPT-4o's limits, drops Mistral Large and adds a new model.
    std::vector<json> next = SampleCatalogueRecords();
    next[0]["max_output"] = 32000;
    next[0]["tokens"] = 12000;
    next.pop_back();
    json added = CatalogueRecord(200, "newco/fresh");
    added["tokens"] = 2048;
    next.push_back(added);
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(next)));

    UserColumns expectGpt = tunedGpt4o;
    expectGpt.max_output = 32000; // catalogue columns follow the catalogue
    EXPECT_EQ(Row("openai/gpt-4o"), expectGpt);
    EXPECT_EQ(Row("newco/fresh"), (UserColumns{1, 2048, 0.5, 0.95, 0, "", 3, 16384}));
    EXPECT_FALSE(Row("mistralai/mistral-large"));
    EXPECT_EQ(Models().size(), 8u);
}

// A stored NULL temperature is carried over as 0.0, not replaced by the 0.5 default. A NULL
// comment becomes "".
TEST_F(ModelsRebuild, StoredNullTemperatureComesBackAsZero)
{
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    RunSql(db(), "UPDATE models SET temperature = NULL, comment = NULL WHERE model = 'google/gemini-2.0-flash'");
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    const auto row = Row("google/gemini-2.0-flash");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->temperature, 0.0);
    EXPECT_EQ(row->comment, "");
}

// The settings of the row with id 1 are carried over, not those of the row with id 999.
TEST_F(ModelsRebuild, FirstRowOfADuplicatedModelCounts)
{
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    RunSql(db(), "INSERT INTO models (id, model, included, comment) VALUES (1, 'acme/tiny-free', 0, 'first'), "
                 "(999, 'acme/tiny-free', 1, 'last')");
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    const auto row = Row("acme/tiny-free");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->included, 0);
    EXPECT_EQ(row->comment, "first");
}

// Records 1 and 3 share an id, so inserting provider3/model-3 fails. The returned error equals the
// one message shown. The old rows and the user's tuning remain. A nonzero autocommit proves the
// transaction was rolled back.
TEST_F(ModelsRebuild, FailedInsertLeavesTableAndSettingsAsTheyWere)
{
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    TuneGpt4o();
    const std::vector<std::string> before = Models();

    // Two records with one id: the second insert fails half way through the new table.
    std::vector<json> broken = GeneratedCatalogueRecords(5);
    broken[3]["id"] = broken[1]["id"];
    CapturedNotifier notifier;
    QString error;
    EXPECT_FALSE(RebuildModelsTable(db(), Parse(broken), &error));
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_TRUE(notifier.messages().front().startsWith(
        QStringLiteral("INSERT failed for model provider3/model-3: UNIQUE constraint failed")))
        << notifier.messages().front().toStdString();
    EXPECT_EQ(error, notifier.messages().front());

    EXPECT_EQ(Models(), before);
    EXPECT_EQ(Row("openai/gpt-4o"), tunedGpt4o);
    // No transaction is left open on the connection.
    EXPECT_NE(sqlite3_get_autocommit(db()), 0);
}

TEST_F(ModelsRebuild, LockedDatabaseLeavesTableAsItWas)
{
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    TuneGpt4o();

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // A zero busy timeout makes BEGIN fail at once against the other connection's exclusive lock
    // instead of waiting.
    sqlite3_busy_timeout(db(), 0);

    CapturedNotifier notifier;
    EXPECT_FALSE(RebuildModelsTable(db(), Parse(GeneratedCatalogueRecords(3))));
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_TRUE(notifier.messages().front().startsWith(QStringLiteral("BEGIN failed: database is locked")));

    // The lock is released before the checks so the reads are not blocked.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(Models().size(), 8u);
    EXPECT_EQ(Row("openai/gpt-4o"), tunedGpt4o);
}

// An empty catalogue leaves the table existing but empty. The final prepare succeeds only because
// the table is still there.
TEST_F(ModelsRebuild, EmptyCatalogueEmptiesTheTable)
{
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    ASSERT_TRUE(RebuildModelsTable(db(), {}));
    EXPECT_TRUE(Models().empty());
    // The table itself is there.
    EXPECT_FALSE(Row("openai/gpt-4o"));
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db(), "SELECT COUNT(*) FROM models", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_finalize(stmt);
}

// The old table lacks the user columns, so reading local data cannot be prepared. That is reported
// once, and each row takes the catalogue's values, included 1 among them.
TEST_F(ModelsRebuild, OldTableOfAnotherShapeIsReplacedWithCatalogueValues)
{
    RunSql(db(), "CREATE TABLE models (id INTEGER PRIMARY KEY, model TEXT, included INTEGER)");
    RunSql(db(), "INSERT INTO models VALUES (1, 'openai/gpt-4o', 0)");
    CapturedNotifier notifier;
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    ASSERT_EQ(notifier.messages().size(), 1); // once, not once per model
    EXPECT_TRUE(notifier.messages().front().startsWith(QStringLiteral("(GetLocalDataForModel) Prepare failed: ")));
    EXPECT_EQ(Row("openai/gpt-4o")->included, 1);
    EXPECT_EQ(Models().size(), 8u);
}

// The table created as the page does is reused. The existing comment survives, and included takes
// the page's default.
TEST_F(ModelsRebuild, PageCreatedTableIsTakenOver)
{
    RunSql(db(), ModelsTableSql(true));
    RunSql(db(), "INSERT INTO models (id, model, comment) VALUES (77, 'openai/gpt-4o', 'заметка')");
    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    const auto row = Row("openai/gpt-4o");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->included, 1); // the page's default
    EXPECT_EQ(row->comment, "заметка");
}

// Returns 1 and leaves the record untouched when there is no table or no such model. Returns 0
// after filling the user columns from the row.
TEST_F(ModelsRebuild, LocalDataOfOneModel)
{
    ModelRow record;
    record.tokens = 111;
    EXPECT_EQ(GetLocalDataForModel(db(), "openai/gpt-4o", record), 1); // no table yet
    EXPECT_EQ(record.tokens, 111);

    ASSERT_TRUE(RebuildModelsTable(db(), Parse(SampleCatalogueRecords())));
    TuneGpt4o();
    EXPECT_EQ(GetLocalDataForModel(db(), "no/such-model", record), 1);
    EXPECT_EQ(record.tokens, 111);
    EXPECT_EQ(GetLocalDataForModel(db(), "openai/gpt-4o", record), 0);
    EXPECT_EQ(record.tokens, 4000);
    EXPECT_EQ(record.comment, "для кода");
    EXPECT_EQ(record.level_reasoning, 5);
    EXPECT_DOUBLE_EQ(record.top_p, 0.8);
}

} // namespace
