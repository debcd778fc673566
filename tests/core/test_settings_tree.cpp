// The settings store in memory: positions, typed access, defaults, getters and the page width.
#include "core/settings_tree.h"
#include "default_store_fixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

// A position reads as a section sN, then optionally a group gN, then optionally a pair pN that
// must be followed by the step leaf, and last an optional field. A level left out parses as -1 and
// a missing field as SettingsField::None, so a bare section such as s7 is a valid position.
TEST(SettingsPositions, ParseTheDottedNotation)
{
    struct Case {
        const char* text;
        int section, group, pair;
        SettingsField field;
    } good[] = {
        {"s6.text1", 6, -1, -1, SettingsField::Text1},
        {"s0.g0.text2", 0, 0, -1, SettingsField::Text2},
        {"s3.g1.p1.leaf.text2", 3, 1, 1, SettingsField::Text2},
        {"s5.g1.p6.leaf.int1", 5, 1, 6, SettingsField::Int1},
        {"s1.g0.p11.leaf.long6", 1, 0, 11, SettingsField::Long6},
        {"s1.g0.p1.leaf", 1, 0, 1, SettingsField::None},
        {"s7", 7, -1, -1, SettingsField::None},
    };
    for (const Case& c : good) {
        const auto p = ParseSettingsPosition(c.text);
        ASSERT_TRUE(p.has_value()) << c.text;
        EXPECT_EQ(p->section, c.section) << c.text;
        EXPECT_EQ(p->group, c.group) << c.text;
        EXPECT_EQ(p->pair, c.pair) << c.text;
        EXPECT_EQ(p->field, c.field) << c.text;
    }
    // Each bad text breaks one rule: the empty string, section 8 past s0–s7, a negative or missing
    // section, a pair without leaf or without its group, the field int5, two fields, an empty
    // step, a trailing dot, a non-numeric or overflowing group index, and a step other than leaf
    // after the pair.
    for (const char* bad :
         {"", "s8.text1", "s-1.int1", "g0.text1", "s1.g0.p1.text1", "s1.p1.leaf.int1", "s1.g0.p1.leaf.int5",
          "s1.text1.int1", "s1..int1", "s1.int1.", "s1.gx.int1", "s1.g99999999999.int1", "s1.g0.p1.sub.int1"})
        EXPECT_FALSE(ParseSettingsPosition(bad).has_value()) << bad;
}

TEST_F(DefaultStore, MatchesTheDefaultsTable)
{
    struct IntCase {
        const char* position;
        std::int64_t value;
    } ints[] = {
        {"s0.word1", 0},
        {"s0.g0.word1", 0},
        {"s3.int2", 1},
        {"s3.int1", 0},
        {"s3.g1.p1.leaf.word1", 1},
        {"s3.g1.p3.leaf.word1", 1},
        {"s3.g1.p4.leaf.word2", 1},
        {"s3.g1.p2.leaf.word1", 0},
        {"s4.int1", 300},
        {"s5.int2", 1},
        {"s5.long1", 0},
        {"s5.g1.p0.leaf.word1", 1},
        {"s5.g1.p1.leaf.word1", 1},
        {"s5.g1.p5.leaf.word1", 1},
        {"s5.g1.p6.leaf.int1", 1},
        {"s5.g1.p6.leaf.word1", 0},
        {"s6.word1", 5},
        {"s6.int1", 10},
        {"s6.long3", 1699995600},
        {"s6.long4", 1700081999},
        {"s7.long1", 0},
        // Page groups: kinds 1, 3, 6 portrait, kinds 2, 4, 5 landscape; all margins 10.
        {"s2.g0.long1", 210},
        {"s2.g0.long2", 297},
        {"s3.g0.long1", 297},
        {"s3.g0.long2", 210},
        {"s4.g0.long1", 210},
        {"s5.g0.long1", 297},
        {"s6.g0.long1", 297},
        {"s7.g0.long2", 297},
        {"s2.g0.int1", 10},
        {"s2.g0.int2", 10},
        {"s2.g0.int3", 10},
        {"s2.g0.int4", 10},
    };
    // The fallback -999 is not a value anywhere in the table, so a position that fails to resolve
    // shows up as a mismatch instead of passing as a stored 0.
    for (const IntCase& c : ints)
        EXPECT_EQ(store->Int(c.position, -999), c.value) << c.position;
    EXPECT_EQ(store->Text("s0.text1"), "Quillora/0.9.1");
    EXPECT_EQ(store->Text("s6.text1"), "0.0");
    EXPECT_EQ(store->Text("s6.text2"), "50");
    EXPECT_EQ(store->Text("s7.g0.p0.leaf.text1"), "test");

    const int groups[] = {2, 4, 1, 2, 1, 2, 1, 1};
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(store->GroupCount(s), groups[s]) << s;
    EXPECT_EQ(store->PairCount(0, 0), 0);
    EXPECT_EQ(store->PairCount(1, 0), 12);
    EXPECT_EQ(store->PairCount(1, 1), 6);
    EXPECT_EQ(store->PairCount(1, 2), 6);
    EXPECT_EQ(store->PairCount(1, 3), 8);
    EXPECT_EQ(store->PairCount(3, 1), 5);
    EXPECT_EQ(store->PairCount(5, 1), 8);
    EXPECT_EQ(store->PairCount(7, 0), 1);
    // Section 1 has groups 0 to 3, so group 4 is absent and reports -1, unlike an existing group
    // with no pairs, which reports 0.
    EXPECT_EQ(store->PairCount(1, 4), -1);
}

// Resetting to defaults keeps section-level fields the defaults do not list and rebuilds the
// groups with their pairs, so values written into a group node or a leaf are lost.
TEST_F(DefaultStore, DefaultsKeepUnlistedSectionFieldsAndReplaceGroups)
{
    store->SetText("s1.text1", "carried");
    store->SetInt("s4.int2", 77);
    store->SetText("s0.g0.text1", "old@mail");
    store->SetInt("s1.g0.p1.leaf.int3", 640);
    // Three days after the fixture's kNow, so the period derived from the reset time moves as
    // well: 1699995600 plus 259200 gives 1700254800.
    ResetSettingsToDefaults(*store, kNow + 86400 * 3);

    EXPECT_EQ(store->Text("s1.text1"), "carried");
    EXPECT_EQ(store->Int("s4.int2"), 77);
    EXPECT_EQ(store->Text("s0.g0.text1"), "");
    EXPECT_EQ(store->Int("s1.g0.p1.leaf.int3"), 0);
    // The custom period is the day the defaults were built.
    EXPECT_EQ(store->Int("s6.long3"), 1699995600 + 86400 * 3);
}

TEST_F(DefaultStore, TypedAccessWidensAndCutsByFieldType)
{
    // A word field keeps 16 bits: 0x1FFFF loses its top bit and reads 0xFFFF, that is 65535, while
    // SetInt still reports success.
    EXPECT_TRUE(store->SetInt("s0.word1", 0x1FFFF));
    EXPECT_EQ(store->Int("s0.word1"), 0xFFFF);
    // An int field is signed 32 bits: -2 survives, and 0x100000005 keeps only its low 32 bits, 5.
    EXPECT_TRUE(store->SetInt("s4.int1", -2));
    EXPECT_EQ(store->Int("s4.int1"), -2);
    EXPECT_TRUE(store->SetInt("s4.int3", 0x100000005LL));
    EXPECT_EQ(store->Int("s4.int3"), 5);
    EXPECT_TRUE(store->SetInt("s7.long1", INT64_MIN));
    EXPECT_EQ(store->Int("s7.long1"), INT64_MIN);
    EXPECT_TRUE(store->SetText("s3.g1.p1.leaf.text2", "ответ"));
    EXPECT_EQ(store->Text("s3.g1.p1.leaf.text2"), "ответ");

    // A text field read as a number, a number set as text, a whole-node position: fallbacks and refusals.
    EXPECT_EQ(store->Int("s6.text1", 42), 42);
    EXPECT_FALSE(store->SetText("s6.int1", "10"));
    // A position without a field names a whole node; the single-field setters and getters refuse
    // it, and such a node is reached through Node and UpdateNode instead.
    EXPECT_FALSE(store->SetInt("s1.g0.p1.leaf", 3));
    EXPECT_EQ(store->Text("s1.g0.p1.leaf", "fb"), "fb");
}

// Each position is one step past the default shape: section 0 has groups 0 and 1, s1.g0 has pairs
// 0 to 11, s3.g1 has pairs 0 to 4 and s7.g0 has only pair 0. The last text does not parse at all.
TEST_F(DefaultStore, MissingPositionsReadAsFallbackAndAreNotWritten)
{
    for (const char* position :
         {"s0.g2.text1", "s1.g0.p12.leaf.int1", "s3.g1.p5.leaf.text1", "s7.g0.p1.leaf.word1", "not a position"}) {
        EXPECT_EQ(store->Int(position, -7), -7) << position;
        EXPECT_EQ(store->Text(position, "fb"), "fb") << position;
        EXPECT_FALSE(store->SetInt(position, 1)) << position;
        EXPECT_FALSE(store->SetText(position, "x")) << position;
        EXPECT_FALSE(store->Has(position)) << position;
        EXPECT_FALSE(store->Node(position).has_value()) << position;
        EXPECT_FALSE(store->UpdateNode(position, [](SettingsNode& n) { n.int1 = 1; })) << position;
    }
    // The shape did not change.
    EXPECT_EQ(store->GroupCount(0), 2);
    EXPECT_EQ(store->PairCount(1, 0), 12);
    EXPECT_EQ(store->PairCount(7, 0), 1);
}

TEST_F(DefaultStore, WholeNodesAreReadAndChangedAtOnce)
{
    // UpdateNode hands the stored node to the callback so several fields change in one call, and
    // it returns true when the position resolves.
    EXPECT_TRUE(store->UpdateNode("s1.g1.p2.leaf", [](SettingsNode& n) {
        n.int1 = 10;
        n.int2 = 20;
        n.int3 = 300;
        n.int4 = 400;
    }));
    const auto node = store->Node("s1.g1.p2.leaf");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->int1, 10);
    EXPECT_EQ(node->int4, 400);
    EXPECT_EQ(store->Int("s1.g1.p2.leaf.int3"), 300);
}

TEST_F(DefaultStore, ChangesSurviveSaveAndLoad)
{
    store->SetText("s0.g0.text1", "user@example.ru");
    store->SetInt("s1.g0.word1", 1);
    store->SetText("s1.g0.p1.leaf.text1", "openai/gpt;x/y");
    // 1750000000123 needs more than 32 bits, so this checks that a long field keeps all 64 bits
    // through the file.
    store->SetInt("s5.long1", 1750000000123LL);
    ASSERT_TRUE(SaveSettingsTree(*store));

    auto loaded = LoadSettingsTree(store->fileName);
    EXPECT_FALSE(loaded->error);
    EXPECT_EQ(GetAccountEmail(loaded.get()), "user@example.ru");
    EXPECT_EQ(GetChatMode(loaded.get()), 1);
    EXPECT_EQ(GetChosenModels(loaded.get()), "openai/gpt;x/y");
    EXPECT_EQ(loaded->Int("s5.long1"), 1750000000123LL);
}

TEST_F(DefaultStore, NamedGettersReadTheirPositions)
{
    store->SetText("s0.g0.text1", "mail");
    store->SetText("s1.g0.text2", "/a.png;/b.pdf");
    store->SetText("s3.g1.p1.leaf.text1", "query words");
    store->SetText("s3.g1.p1.leaf.text2", "answer words");
    store->SetText("s3.g1.p3.leaf.text1", "model name");
    store->SetText("s5.g1.p0.leaf.text1", "search");
    store->SetText("s6.text1", "123.45");
    EXPECT_EQ(GetAccountEmail(store.get()), "mail");
    EXPECT_EQ(GetQueryAttachments(store.get()), "/a.png;/b.pdf");
    EXPECT_EQ(GetQueryFilterText(store.get()), "query words");
    EXPECT_EQ(GetAnswerFilterText(store.get()), "answer words");
    EXPECT_EQ(GetModelFilterText(store.get()), "model name");
    EXPECT_EQ(GetModelSearchText(store.get()), "search");
    EXPECT_EQ(GetLastBalance(store.get()), "123.45");
    // An empty stored balance comes back as empty text, not as the 0.0 the getter gives for a null
    // store.
    store->SetText("s6.text1", "");
    EXPECT_EQ(GetLastBalance(store.get()), "");
}

// The getters take a pointer and give their fallback when it is null: empty text, mode 0, and for
// the balance 0.0, the same text the defaults store there.
TEST(SettingsGetters, AbsentStoreGivesFallbacks)
{
    EXPECT_EQ(GetAccountEmail(nullptr), "");
    EXPECT_EQ(GetAccountPassword(nullptr), "");
    EXPECT_EQ(GetChatMode(nullptr), 0);
    EXPECT_EQ(GetChosenModels(nullptr), "");
    EXPECT_EQ(GetQueryAttachments(nullptr), "");
    EXPECT_EQ(GetQueryFilterText(nullptr), "");
    EXPECT_EQ(GetModelSearchText(nullptr), "");
    EXPECT_EQ(GetLastBalance(nullptr), "0.0");
}

TEST(SettingsGetters, RequireTheWholeShapeOfTheirSection)
{
    // A store shaped like the defaults but one group or pair short where each getter looks.
    SettingsTree store;
    // Section 1 gets three of the four groups the chat getters require. The group 0 values are set
    // anyway, so a getter that read despite the short shape would return them.
    store.sections[1].groups.resize(3);
    store.sections[1].groups[0].node.word1 = 1;
    store.sections[1].groups[0].node.text2 = "files";
    store.sections[1].groups[0].pairs.resize(12);
    store.sections[1].groups[0].pairs[1].Leaf.node.text1 = "models";
    store.sections[3].groups.resize(2);
    store.sections[3].groups[1].pairs.resize(4);
    store.sections[3].groups[1].pairs[1].Leaf.node.text1 = "q";
    store.sections[5].groups.resize(2);
    store.sections[5].groups[1].pairs.resize(7);
    store.sections[5].groups[1].pairs[0].Leaf.node.text1 = "s";

    EXPECT_EQ(GetChatMode(&store), 0); // needs 4 groups in section 1
    EXPECT_EQ(GetChosenModels(&store), ""); // likewise
    EXPECT_EQ(GetQueryAttachments(&store), "files"); // one group is enough
    EXPECT_EQ(GetQueryFilterText(&store), ""); // needs 5 pairs
    EXPECT_EQ(GetModelSearchText(&store), ""); // needs 8 pairs

    store.sections[1].groups.resize(4);
    store.sections[3].groups[1].pairs.resize(5);
    store.sections[5].groups[1].pairs.resize(8);
    EXPECT_EQ(GetChatMode(&store), 1);
    EXPECT_EQ(GetChosenModels(&store), "models");
    EXPECT_EQ(GetQueryFilterText(&store), "q");
    EXPECT_EQ(GetModelSearchText(&store), "s");

    // The chosen models sit in pair 1, but the getter requires all 12 pairs of s1.g0; with 11 it
    // falls back to empty.
    store.sections[1].groups[0].pairs.resize(11);
    EXPECT_EQ(GetChosenModels(&store), "");
}

// The result is the page width minus the left margin int3, the right margin int4 and the amount,
// followed by mm; and padded with spaces to six characters. The default page gives 210 - 10 - 10 -
// 12 = 178, shown as 178mm;.
TEST_F(DefaultStore, PageWidthCss)
{
    EXPECT_EQ(PageWidthCss(store.get(), 1, 12), "178mm;");
    EXPECT_EQ(PageWidthCss(store.get(), 1, 30), "160mm;");
    // Without a store, and for a tree without pages, the results shown equal 172 minus the amount:
    // 172 - 12 = 160 and 172 - 30 = 142.
    EXPECT_EQ(PageWidthCss(nullptr, 1, 12), "160mm;");

    // Kind 3 reads section 4's page; every other kind section 2's.
    store->UpdateNode("s4.g0", [](SettingsNode& n) {
        n.long1 = 300;
        n.int3 = 20;
        n.int4 = 25;
    });
    // Kind 3 takes the section 4 page set just above, 300 - 20 - 25 - 12 = 243, while kind 5 still
    // reads the default 178 from section 2.
    EXPECT_EQ(PageWidthCss(store.get(), 3, 12), "243mm;");
    EXPECT_EQ(PageWidthCss(store.get(), 5, 12), "178mm;");

    // Each case pairs a section 2 width and margins with an amount and the expected text. 210 - 20
    // - 185 = 5 and 210 - 20 - 160 = 30 are space-padded, negative results keep their sign, and a
    // width of 2^32 + 210 reads as 210.
    struct Case {
        std::int64_t width;
        int left, right, amount;
        const char* css;
    } cases[] = {
        {210, 10, 10, 190, "616mm;"}, // exactly zero
        {210, 10, 10, 185, "5mm;  "}, // padded to six characters
        {210, 10, 10, 160, "30mm; "},   {210, 100, 100, 30, "-20mm;"},
        {210, 100, 100, 100, "-90mm;"}, {0x100000000LL + 210, 10, 10, 12, "178mm;"}, // the width is used as 32 bits
        {1000, 0, 0, 12, "988mm;"},
    };
    for (const Case& c : cases) {
        store->UpdateNode("s2.g0", [&](SettingsNode& n) {
            n.long1 = c.width;
            n.int3 = c.left;
            n.int4 = c.right;
        });
        EXPECT_EQ(PageWidthCss(store.get(), 1, c.amount), c.css) << c.width << " " << c.amount;
    }

    SettingsTree noPages;
    EXPECT_EQ(PageWidthCss(&noPages, 1, 12), "160mm;");
    EXPECT_EQ(PageWidthCss(&noPages, 3, 30), "142mm;");
}

TEST_F(DefaultStore, FreeEmptiesTheStore)
{
    // FreeSettingsTree drops the groups and the file name. A section-level field then reads as
    // empty text rather than as the fallback, so the section itself stays addressable.
    FreeSettingsTree(*store);
    for (int s = 0; s < 8; ++s)
        EXPECT_EQ(store->GroupCount(s), 0);
    EXPECT_EQ(store->Text("s0.text1", "fb"), "");
    EXPECT_TRUE(store->fileName.isEmpty());
    EXPECT_FALSE(SaveSettingsTree(*store));
}

// A reader thread loops over Node while the main thread makes 20000 UpdateNode calls. A node
// counts as torn when its four ints differ or when text1 is not int1 written in decimal.
TEST_F(DefaultStore, NodeUpdatesAreNeverSeenHalfDone)
{
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // Consistent from the start, so that a read before the first update is not taken for a torn one.
    store->UpdateNode("s1.g3.p0.leaf", [](SettingsNode& n) {
        n.int1 = n.int2 = n.int3 = n.int4 = 0;
        n.text1 = QStringLiteral("0");
    });
    std::thread reader([&] {
        while (!stop.load()) {
            const auto node = store->Node("s1.g3.p0.leaf");
            if (node
                && (node->int1 != node->int2 || node->int1 != node->int3 || node->int1 != node->int4
                    || node->text1 != QString::number(node->int1)))
                ++torn;
        }
    });
    for (int i = 1; i <= 20000; ++i) {
        // The callback writes the fields one by one, with the text between the ints, so a read
        // taken in the middle of the callback would see mismatched values. The test passes only if
        // Node never sees an update in progress.
        store->UpdateNode("s1.g3.p0.leaf", [i](SettingsNode& n) {
            n.int1 = i;
            n.text1 = QString::number(i);
            n.int2 = i;
            n.int3 = i;
            n.int4 = i;
        });
    }
    // Stop is set only after the last update, and join waits for the reader, so the torn count is
    // final before it is checked.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(store->Int("s1.g3.p0.leaf.int4"), 20000);
}

} // namespace
