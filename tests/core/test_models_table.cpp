// The model lists read from `models`: the editor's entries and the choice dialog's rows.
#include "test_database_fixture.h"

#include "core/models_table.h"

#include <algorithm>
#include <vector>

namespace {

// Builds an included row with every field set, where the id feeds two of them: id 7 gives provider
// "prov-7" and tokens 1007, and the first test checks both back.
ModelRow Catalogued(std::int64_t id, const std::string& model, const std::string& prename, const std::string& name)
{
    ModelRow row;
    row.id = id;
    row.model = model;
    row.included = 1;
    row.prename = prename;
    row.name = name;
    row.provider = "prov-" + std::to_string(id);
    row.input_modalities = "text,image";
    row.tokens = 1000 + id;
    row.temperature = 0.25;
    row.top_p = 0.5;
    row.output_price = 0.002;
    row.level_reasoning = 4;
    return row;
}

// Stores three models: 7 has reasoning among its parameters and a price, 9 is free and lacks
// reasoning, and 11 is free but switched off after the rebuild.
class ModelListsTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        ModelRow thinking = Catalogued(7, "a/thinking", "A", "Thinker");
        thinking.supported_parameters = "max_tokens,reasoning,temperature";
        ModelRow plain = Catalogued(9, "b/plain", "", "Plain");
        plain.supported_parameters = "max_tokens";
        plain.output_price = 0;
        ModelRow excluded = Catalogued(11, "c/off", "C", "Off");
        // Giving the excluded model a zero price too means the free-only list shows that exclusion
        // still filters among free models.
        excluded.output_price = 0;
        // The rebuild writes through its own handle on the same file, apart from the fixture's
        // db_.
        SqliteHandle own = OpenMainDatabase(path_);
        ASSERT_TRUE(own);
        ASSERT_TRUE(RebuildModelsTable(own.get(), {thinking, plain, excluded}));
        // The rebuild includes every new model; the user's choice is a separate write.
        ASSERT_TRUE(updateModelRecordCheck(db_, 11, false));
    }
};

TEST_F(ModelListsTest, EntriesAreCompletedFromTheirRowsInTheOrderAsked)
{
    // One expected entry per asked code; a reasoning value of -1 stands for no level.
    struct Expected {
        const char* model;
        std::int64_t id;
        const char* name;
        const char* prename;
        std::int32_t reasoning;
        std::int32_t tokens;
        double outputPrice;
    };
    // The codes are passed in this order, so the entries must match position for position, with
    // the repeated code and the unknown code kept in place.
    const Expected cases[] = {
        {"b/plain", 9, "Plain", "", -1, 1009, 0}, // no reasoning parameter: no level
        {"a/thinking", 7, "Thinker", "A", 4, 1007, 0.002}, // reasoning: the stored level
        {"no/such", 0, "", "", -1, 0, 0}, // unknown: only the code
        {"a/thinking", 7, "Thinker", "A", 4, 1007, 0.002}, // asked twice: filled twice
        {"c/off", 11, "Off", "C", -1, 1011, 0}, // excluded models are still described
    };
    QStringList ids;
    for (const Expected& c : cases)
        ids << QString::fromUtf8(c.model);
    // Three stale entries go in and five must come out, so the load rebuilds the vector instead of
    // appending to it or keeping old size.
    std::vector<ModelEntry> entries(3); // what was there before is replaced
    ASSERT_TRUE(LoadModelEntries(&db_, ids, entries));
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Expected& c = cases[i];
        const ModelEntry& e = entries[i];
        SCOPED_TRACE(c.model);
        EXPECT_EQ(e.model, QString::fromUtf8(c.model));
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(e.name, QString::fromUtf8(c.name));
        EXPECT_EQ(e.prename, QString::fromUtf8(c.prename));
        EXPECT_EQ(e.reasoningLevel, c.reasoning);
        EXPECT_EQ(e.tokens, c.tokens);
        EXPECT_DOUBLE_EQ(e.outputPrice, c.outputPrice);
        // An unknown code has id 0 and no row, so the stored-only fields are checked just for
        // known models.
        if (c.id != 0) {
            EXPECT_EQ(e.provider, QStringLiteral("prov-") + QString::number(c.id));
            EXPECT_EQ(e.inputModalities, QStringLiteral("text,image"));
            EXPECT_FLOAT_EQ(e.temperature, 0.25f);
            EXPECT_FLOAT_EQ(e.top_p, 0.5f);
        }
    }
    // A load that succeeds adds no note.
    EXPECT_TRUE(notes_.messages().isEmpty());
}

TEST_F(ModelListsTest, EntriesWithoutAReadableTableKeepOnlyTheirCodes)
{
    // With the table gone the load fails, but each asked code still comes back as an entry with id
    // 0.
    RunSql(db_.handle(), "DROP TABLE models;");
    std::vector<ModelEntry> entries;
    EXPECT_FALSE(LoadModelEntries(&db_, {QStringLiteral("a/thinking")}, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].model, QStringLiteral("a/thinking"));
    EXPECT_EQ(entries[0].id, 0);

    // A null database takes the same fallback, and the one-entry result again shows the earlier
    // contents were dropped.
    EXPECT_FALSE(LoadModelEntries(nullptr, {QStringLiteral("x/y")}, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].model, QStringLiteral("x/y"));
}

TEST_F(ModelListsTest, ChoicesAreTheIncludedModelsOrTheFreeAmongThem)
{
    // The ids are sorted because the order of the choices is not under test here.
    auto ids = [this](bool freeOnly) {
        std::vector<ModelChoiceRow> rows;
        EXPECT_TRUE(LoadModelChoices(db_, freeOnly, rows));
        std::vector<std::int64_t> out;
        for (const ModelChoiceRow& row : rows)
            out.push_back(row.id);
        std::sort(out.begin(), out.end());
        return out;
    };
    // Model 11 is left out of both lists because it is excluded, even though it is free.
    EXPECT_EQ(ids(false), (std::vector<std::int64_t>{7, 9}));
    EXPECT_EQ(ids(true), (std::vector<std::int64_t>{9}));

    RunSql(db_.handle(), "DROP TABLE models;");
    // A stale row is put in first to show that a failed load clears the list and adds exactly one
    // SQL error note.
    std::vector<ModelChoiceRow> rows{ModelChoiceRow{}};
    EXPECT_FALSE(LoadModelChoices(db_, false, rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(notes_.messages(), QStringList{QStringLiteral("Ошибка SQL: no such table: models")});
}

// Each condition is built as SQL text, with the user's text placed in a literal where every single
// quote is doubled.
TEST(ModelsStatements, UserTextsAreLiteralsWithQuotesDoubled)
{
    ModelsFilter filter;
    filter.search = QStringLiteral("it's");
    filter.contextFrom = 1000;
    // The search is matched on both name and prename, and joined to the context bound with AND.
    EXPECT_EQ(ModelsFilterCondition(filter), "(name LIKE '%it''s%' OR prename LIKE '%it''s%') AND context >= 1000");
    EXPECT_EQ(ModelsSeriesCondition("O'Neil"), "series='O''Neil'");
    EXPECT_EQ(ModelsCategoryCondition("a'b"), "category LIKE '%a''b%'");
    EXPECT_EQ(ModelsOutsideCategoriesCondition({"x", "y'"}), "(category NOT LIKE '%x%' AND category NOT LIKE '%y''%')");
    // An unknown data type gives an empty condition.
    EXPECT_EQ(ModelsDataTypeCondition("no-such-type"), "");
}

TEST(ModelsStatements, PageStatementJoinsGroupAndFilter)
{
    const std::string columns = "SELECT id, model, name, prename, description_ru, created, context, max_output, "
                                "input_price, output_price, included, input_modalities, output_modalities FROM models ";
    // With no group and no filter there is no WHERE; when both are present the group comes first,
    // joined with AND.
    EXPECT_EQ(ModelsPageStatement("", "", "ORDER BY created ASC"), columns + "ORDER BY created ASC;");
    EXPECT_EQ(ModelsPageStatement("", "context >= 1", "ORDER BY name DESC"),
              columns + "WHERE context >= 1 ORDER BY name DESC;");
    EXPECT_EQ(ModelsPageStatement("series='GPT'", "context >= 1", "ORDER BY name DESC"),
              columns + "WHERE series='GPT' AND context >= 1 ORDER BY name DESC;");
    // When both keys name the same column only the first one is written. Otherwise the second key
    // follows as a tie-breaker, and true gives DESC.
    EXPECT_EQ(ModelsOrderClause({3, true}, ModelsSortKey{3, false}), "ORDER BY name DESC");
    EXPECT_EQ(ModelsOrderClause({9, false}, ModelsSortKey{5, true}), "ORDER BY created ASC, output_price DESC");
}

} // namespace
