// Named settings positions and the typed views of the model table, query table and balance page.
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "default_store_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>

namespace {

using ViewStore = DefaultStore;

// Stored files rely on these addresses: a name may never point anywhere else, and each one exists in the
// store the program makes at first start.
TEST_F(ViewStore, EveryNameKeepsItsStoredAddress)
{
    // The check compares the characters of each name with its stored text, so renaming a constant
    // is harmless but changing its text fails here.
    const struct {
        const char* name;
        const char* stored;
    } cases[] = {
        {pos::kExportFormat, "s0.word1"},
        {pos::kAccountEmail, "s0.g0.text1"},
        {pos::kAccountPassword, "s0.g0.text2"},
        {pos::kAccountConfirmed, "s0.g0.word1"},
        {pos::kChatMode, "s1.g0.word1"},
        {pos::kQueryInstructionId, "s1.g0.int1"},
        {pos::kQueryAttachments, "s1.g0.text2"},
        {pos::kChosenModels, "s1.g0.p1.leaf.text1"},
        {pos::kModelChoiceSearchText, "s1.g1.p3.leaf.text1"},
        {pos::kLastQueryText, "s2.text1"},
        {pos::kLastTemplateId, "s2.int1"},
        {pos::kQueryChatId, "s2.int2"},
        {pos::kLastPromptId, "s2.int3"},
        {pos::kQuerySortKey, "s3.int1"},
        {pos::kQuerySortDescending, "s3.int2"},
        {pos::kQuerySecondKey, "s3.int3"},
        {pos::kQuerySecondDescending, "s3.int4"},
        {pos::kQueryGrouping, "s3.long2"},
        {pos::kQueryPeriodStartOn, "s3.g1.p0.leaf.int1"},
        {pos::kQueryPeriodStart, "s3.g1.p0.leaf.long1"},
        {pos::kQueryPeriodEndOn, "s3.g1.p0.leaf.int2"},
        {pos::kQueryPeriodEnd, "s3.g1.p0.leaf.long2"},
        {pos::kQueryTextFilterOn, "s3.g1.p1.leaf.int1"},
        {pos::kQueryTextFilter, "s3.g1.p1.leaf.text1"},
        {pos::kAnswerTextFilterOn, "s3.g1.p1.leaf.int2"},
        {pos::kAnswerTextFilter, "s3.g1.p1.leaf.text2"},
        {pos::kQueryModelFilterOn, "s3.g1.p3.leaf.int1"},
        {pos::kQueryModelFilter, "s3.g1.p3.leaf.text1"},
        {pos::kQueryColumnQuery, "s3.g1.p1.leaf.word1"},
        {pos::kQueryColumnTokens, "s3.g1.p2.leaf.word1"},
        {pos::kQueryColumnModel, "s3.g1.p3.leaf.word1"},
        {pos::kQueryColumnChat, "s3.g1.p4.leaf.word1"},
        {pos::kQueryColumnLink, "s3.g1.p4.leaf.word2"},
        {pos::kCatalogueTreeWidth, "s4.int1"},
        {pos::kCatalogueSelectedNode, "s4.int3"},
        {pos::kCatalogueExportedAt, "s5.long1"},
        {pos::kModelSortKey, "s5.int1"},
        {pos::kModelSortDescending, "s5.int2"},
        {pos::kModelSecondKey, "s5.int3"},
        {pos::kModelSecondDescending, "s5.int4"},
        {pos::kModelGrouping, "s5.long2"},
        {pos::kModelColumnLogo, "s5.g1.p0.leaf.word1"},
        {pos::kModelColumnDescription, "s5.g1.p1.leaf.word1"},
        {pos::kModelColumnDate, "s5.g1.p2.leaf.word1"},
        {pos::kModelColumnContext, "s5.g1.p3.leaf.word1"},
        {pos::kModelColumnMaxOutput, "s5.g1.p4.leaf.word1"},
        {pos::kModelColumnCost, "s5.g1.p5.leaf.word1"},
        {pos::kModelColumnInputPrice, "s5.g1.p6.leaf.word1"},
        {pos::kModelColumnOutputPrice, "s5.g1.p6.leaf.word2"},
        {pos::kModelSearchOn, "s5.g1.p0.leaf.int1"},
        {pos::kModelSearchText, "s5.g1.p0.leaf.text1"},
        {pos::kModelDateLowerOn, "s5.g1.p2.leaf.int1"},
        {pos::kModelDateLower, "s5.g1.p2.leaf.long1"},
        {pos::kModelDateUpperOn, "s5.g1.p2.leaf.int2"},
        {pos::kModelDateUpper, "s5.g1.p2.leaf.long2"},
        {pos::kModelContextLowerOn, "s5.g1.p3.leaf.int1"},
        {pos::kModelContextLower, "s5.g1.p3.leaf.int3"},
        {pos::kModelContextUpperOn, "s5.g1.p3.leaf.int2"},
        {pos::kModelContextUpper, "s5.g1.p3.leaf.int4"},
        {pos::kModelPriceLowerOn, "s5.g1.p5.leaf.int1"},
        {pos::kModelPriceLower, "s5.g1.p5.leaf.int3"},
        {pos::kModelPriceUpperOn, "s5.g1.p5.leaf.int2"},
        {pos::kModelPriceUpper, "s5.g1.p5.leaf.int4"},
        {pos::kLastBalance, "s6.text1"},
        {pos::kLastTopUpAmount, "s6.text2"},
        {pos::kBalancePeriod, "s6.word1"},
        {pos::kBalanceRowLimit, "s6.int1"},
        {pos::kBalancePeriodStart, "s6.long3"},
        {pos::kBalancePeriodEnd, "s6.long4"},
        {pos::kHelpDownloadedAt, "s7.long1"},
    };
    for (const auto& c : cases) {
        // std::string compares contents; comparing the two char pointers would compare addresses.
        EXPECT_EQ(std::string(c.name), c.stored);
        EXPECT_TRUE(store->Has(c.name)) << c.stored;
    }

    // These are the dialog rectangle slots in order, each a whole leaf node in section 1 rather
    // than a single field.
    const char* const rects[] = {"s1.g0.p1.leaf", "s1.g1.p0.leaf", "s1.g3.p1.leaf", "s1.g1.p2.leaf",
                                 "s1.g1.p1.leaf", "s1.g1.p3.leaf", "s1.g3.p0.leaf"};
    for (std::size_t slot = 0; slot < pos::kDialogRects.size(); ++slot) {
        // slot + 1 labels a failure with the slot counted from 1.
        EXPECT_EQ(std::string(pos::kDialogRects[slot]), rects[slot]) << slot + 1;
        EXPECT_TRUE(store->Has(pos::kDialogRects[slot])) << slot + 1;
    }

    // PageSetup maps kind k to group 0 of section k + 1, and with a field it appends that field's
    // stored name; kind 6 with the right margin gives s7.g0.int4.
    EXPECT_EQ(pos::PageSetup(1), "s2.g0");
    EXPECT_EQ(pos::PageSetup(6, pos::kPageRight), "s7.g0.int4");
    const struct {
        const char* field;
        const char* stored;
    } page[] = {{pos::kPageWidth, "long1"}, {pos::kPageHeight, "long2"}, {pos::kPageTop, "int1"},
                {pos::kPageBottom, "int2"}, {pos::kPageLeft, "int3"},    {pos::kPageRight, "int4"}};
    // Kinds 1 to 6 cover sections 2 to 7, and each gets the same six fields: width long1, height
    // long2, and top, bottom, left and right in int1 to int4. PageWidthCss reads the margins as
    // int3 and int4.
    for (int kind = 1; kind <= 6; ++kind) {
        for (const auto& f : page) {
            const std::string position = pos::PageSetup(kind, f.field);
            EXPECT_EQ(position, "s" + std::to_string(kind + 1) + ".g0." + f.stored);
            EXPECT_TRUE(store->Has(position)) << position;
        }
    }
}

// Each of the three writers stores only its own part of the model table: sort, columns or filter.
// Calling them one after another lets the reads in between show which fields each one touched.
TEST_F(ViewStore, ModelTableWritersTouchOnlyTheirOwnFields)
{
    // Read gives the stored defaults, with showLogo and showPrice on and showDate off. hasGroup is
    // set because s5.g1 exists.
    const ModelTableSettings defaults = ModelTableSettings::Read(store.get());
    ASSERT_TRUE(defaults.hasGroup);
    EXPECT_TRUE(defaults.showLogo);
    EXPECT_TRUE(defaults.showPrice);
    EXPECT_FALSE(defaults.showDate);

    // This object is default-constructed, so any member not set below is written with the
    // constructor's value; after WriteColumns that shows as showLogo and showPrice reading false.
    ModelTableSettings changed;
    changed.sortKey = 3;
    changed.sortDirection = 1;
    changed.secondKey = 5;
    changed.secondDirection = 1;
    changed.grouping = 2;
    changed.showDate = true;
    changed.showInput = true;
    changed.searchOn = 1;
    changed.searchText = QStringLiteral("гемма");
    changed.dateLowerOn = 1;
    changed.dateLower = 1600000000;
    changed.dateUpper = 1700000000;
    changed.contextUpperOn = 1;
    changed.contextUpper = 128000;
    changed.priceLower = 4000000000u; // above the signed range: kept bit for bit
    changed.priceUpperOn = 1;

    // After WriteSort, only the sort and grouping values differ; showLogo and the search text
    // still read as before.
    changed.WriteSort(*store);
    ModelTableSettings read = ModelTableSettings::Read(store.get());
    EXPECT_EQ(read.sortKey, 3);
    EXPECT_EQ(read.sortDirection, 1);
    EXPECT_EQ(read.secondKey, 5);
    EXPECT_EQ(read.secondDirection, 1);
    EXPECT_EQ(read.grouping, 2);
    EXPECT_EQ(read.showLogo, defaults.showLogo);
    EXPECT_EQ(read.searchText, defaults.searchText);

    // WriteColumns stores showDate as 1 in its word field and leaves the filter fields as they
    // were.
    changed.WriteColumns(*store);
    read = ModelTableSettings::Read(store.get());
    EXPECT_FALSE(read.showLogo);
    EXPECT_TRUE(read.showDate);
    EXPECT_TRUE(read.showInput);
    EXPECT_FALSE(read.showPrice);
    EXPECT_EQ(read.searchOn, defaults.searchOn);
    EXPECT_EQ(store->Int(pos::kModelColumnDate), 1);

    // dateUpper was set without its on-flag. The value and its switch are separate fields, so the
    // value is stored while dateUpperOn stays 0.
    changed.WriteFilter(*store);
    read = ModelTableSettings::Read(store.get());
    EXPECT_EQ(read.searchOn, 1);
    EXPECT_EQ(read.searchText, QStringLiteral("гемма"));
    EXPECT_EQ(read.dateLowerOn, 1);
    EXPECT_EQ(read.dateLower, 1600000000);
    EXPECT_EQ(read.dateUpperOn, 0);
    EXPECT_EQ(read.dateUpper, 1700000000);
    EXPECT_EQ(read.contextUpperOn, 1);
    EXPECT_EQ(read.contextUpper, 128000u);
    EXPECT_EQ(read.priceLower, 4000000000u);
    EXPECT_EQ(read.priceUpperOn, 1);
    // The filter writer leaves the columns alone.
    EXPECT_TRUE(read.showDate);
    EXPECT_EQ(store->Int(pos::kModelSearchOn), 1);
}

// Section 5 is cut to one group and s3.g1 to four pairs, so the table groups are gone. The writers
// then store only the section-level sort and do not recreate what is missing.
TEST_F(ViewStore, TablesWithoutTheirGroupKeepSortOnlyAndReadTheirDefaults)
{
    store->sections[5].groups.resize(1);
    store->sections[3].groups[1].pairs.resize(4);

    ModelTableSettings models;
    models.sortKey = 4;
    models.showDate = true;
    models.searchOn = 1;
    models.WriteSort(*store);
    models.WriteColumns(*store);
    models.WriteFilter(*store);
    const ModelTableSettings readModels = ModelTableSettings::Read(store.get());
    // Without its group, Read reports hasGroup false and uses its fallbacks: date and logo columns
    // off and search off, not the stored defaults.
    EXPECT_FALSE(readModels.hasGroup);
    EXPECT_EQ(readModels.sortKey, 4);
    EXPECT_FALSE(readModels.showDate);
    EXPECT_FALSE(readModels.showLogo);
    EXPECT_EQ(readModels.searchOn, 0);
    EXPECT_EQ(store->GroupCount(5), 1);

    // This pair still exists in s3.g1. The query writers require all five pairs, so they must
    // leave even this one as it was.
    const SettingsNode pairBefore = *store->Node("s3.g1.p1.leaf");
    QueryTableSettings queries;
    queries.sortKey = 1;
    queries.queryFilterOn = 1;
    queries.queryFilter = QStringLiteral("x");
    queries.showQuery = false;
    queries.WriteSort(*store);
    queries.WriteColumns(*store);
    queries.WriteFilter(*store);
    EXPECT_EQ(*store->Node("s3.g1.p1.leaf"), pairBefore);
    const QueryTableSettings readQueries = QueryTableSettings::Read(store.get());
    EXPECT_FALSE(readQueries.hasGroup);
    EXPECT_EQ(readQueries.sortKey, 1);
    EXPECT_EQ(readQueries.queryFilterOn, 0);
    EXPECT_TRUE(readQueries.queryFilter.isEmpty());
    // Without the group, the query table's fallbacks show the link column and hide the model
    // column, while the stored defaults have both on.
    EXPECT_TRUE(readQueries.showLink);
    EXPECT_FALSE(readQueries.showModel);
}

TEST_F(ViewStore, QueryTableRoundTripsAndStartsFromTheDefaults)
{
    const QueryTableSettings defaults = QueryTableSettings::Read(store.get());
    ASSERT_TRUE(defaults.hasGroup);
    EXPECT_TRUE(defaults.showQuery);
    EXPECT_TRUE(defaults.showModel);
    EXPECT_TRUE(defaults.showLink);
    EXPECT_FALSE(defaults.showTokens);

    // Starting from the values read means every field not changed below is written back as it was.
    QueryTableSettings changed = defaults;
    changed.sortKey = 1;
    changed.sortDescending = 0;
    changed.secondKey = 2;
    changed.secondDescending = 1;
    changed.grouping = 3;
    changed.periodStartOn = 1;
    changed.periodStart = 1690000000;
    changed.periodEndOn = 1;
    changed.periodEnd = 1695000000;
    changed.answerFilterOn = 1;
    changed.answerFilter = QStringLiteral("ответ");
    changed.modelFilter = QStringLiteral("gpt");
    changed.showTokens = true;
    changed.showLink = false;
    changed.WriteSort(*store);
    changed.WriteColumns(*store);
    changed.WriteFilter(*store);

    const QueryTableSettings read = QueryTableSettings::Read(store.get());
    EXPECT_EQ(read.sortKey, 1);
    EXPECT_EQ(read.sortDescending, 0);
    EXPECT_EQ(read.secondKey, 2);
    EXPECT_EQ(read.secondDescending, 1);
    EXPECT_EQ(read.grouping, 3);
    EXPECT_EQ(read.periodStart, 1690000000);
    EXPECT_EQ(read.periodEnd, 1695000000);
    EXPECT_EQ(read.periodStartOn, 1);
    EXPECT_EQ(read.answerFilterOn, 1);
    EXPECT_EQ(read.answerFilter, QStringLiteral("ответ"));
    // modelFilter was changed but its on-flag was not, so the text is stored while the filter
    // stays off.
    EXPECT_EQ(read.modelFilterOn, 0);
    EXPECT_EQ(read.modelFilter, QStringLiteral("gpt"));
    EXPECT_TRUE(read.showTokens);
    EXPECT_FALSE(read.showLink);
    EXPECT_EQ(store->Int(pos::kQueryColumnLink), 0);

    // Read with no store gives the fallbacks: descending sort, link column on, no group.
    const QueryTableSettings none = QueryTableSettings::Read(nullptr);
    EXPECT_EQ(none.sortDescending, 1);
    EXPECT_TRUE(none.showLink);
    EXPECT_FALSE(none.hasGroup);
}

TEST_F(ViewStore, BalanceViewRoundTripsAndCutsThePeriodToItsField)
{
    // Without a store the view falls back to 10 rows and period 1, while the default store holds
    // period 5.
    const BalanceViewSettings none = BalanceViewSettings::Read(nullptr);
    EXPECT_EQ(none.rowLimit, 10);
    EXPECT_EQ(none.period, 1);
    EXPECT_EQ(none.periodStart, 0);

    // The last balance shares section 6 with the view's fields, and Write must leave it as it was.
    const QString balance = store->Text(pos::kLastBalance);
    BalanceViewSettings changed;
    changed.rowLimit = 200;
    changed.period = 8;
    changed.periodStart = 1690000000;
    changed.periodEnd = 1690086399;
    changed.Write(*store);
    BalanceViewSettings read = BalanceViewSettings::Read(store.get());
    EXPECT_EQ(read.rowLimit, 200);
    EXPECT_EQ(read.period, 8);
    EXPECT_EQ(read.periodStart, 1690000000);
    EXPECT_EQ(read.periodEnd, 1690086399);
    EXPECT_EQ(store->Text(pos::kLastBalance), balance);

    // A list with nothing chosen stores -1, which the 16-bit field keeps as 65535.
    changed.period = -1;
    // period goes into the 16-bit word field s6.word1, which keeps the low 16 bits as SetInt does
    // for word fields, and Read returns that stored value as it is.
    changed.Write(*store);
    read = BalanceViewSettings::Read(store.get());
    EXPECT_EQ(read.period, 65535);
}

} // namespace
