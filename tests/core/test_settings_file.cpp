// params.dat: the byte layout, the defaults as written, and damaged files.
#include "core/damaged_file.h"
#include "core/settings_file.h"
#include "core/settings_tree.h"

#include "support/captured_notifier.h"
#include "test_settings_bytes.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <QDir>
#include <QFile>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// 2023-11-15 01:13:20 in Moscow; that local day runs from 1699995600 to 1700081999.
constexpr std::int64_t kNow = 1700000000;
// The defaults stamp section 6 with these two bounds, so handing ResetSettingsToDefaults the fixed
// kNow rather than the clock keeps the expected image the same on every run.
constexpr std::int64_t kDayStart = 1699995600;
constexpr std::int64_t kDayEnd = 1700081999;

// The byte image ResetSettingsToDefaults must write for kNow, built by hand from the layout: a
// header, then eight sections s0 to s7, each a node, an i32 group count and that many groups.
QByteArray ExpectedDefaults()
{
    SettingsBytes b;
    using N = SettingsBytes::NodeValues;
    // The header is Str("ADF0.1"), a u32 count of 6 and six UTF-16 units, so 4 + 6 * 2 = 16 bytes
    // come before the body.
    b.Header();
    // s0: signature text, account group and an empty group.
    b.Node({.text1 = "Quillora/0.9.1"}).I32(2).EmptySection().EmptySection();
    // s1: groups with 12, 6, 6 and 8 empty pairs.
    b.EmptyNode().I32(4);
    // Each of s1's four groups is an empty node, its pair count and that many empty pairs, 12 + 6
    // + 6 + 8 = 32 pairs in all.
    for (int pairs : {12, 6, 6, 8}) {
        b.EmptyNode().I32(pairs);
        for (int i = 0; i < pairs; ++i)
            b.EmptyPair();
    }
    b.EmptyNode().I32(1).PageGroup(210, 297); // s2
    // The count 2 covers this page group and the group on the next line; that empty node is the
    // second group's node, not a new section.
    b.Node({.int2 = 1}).I32(2).PageGroup(297, 210); // s3
    b.EmptyNode().I32(5);
    // The five pairs of s3's second group, which the load test later counts through PairCount(3,
    // 1).
    b.EmptyPair().EmptyPair({.word1 = 1}).EmptyPair().EmptyPair({.word1 = 1}).EmptyPair({.word2 = 1});
    // s4's node carries int1 = 300, which the load tests read back as "s4.int1".
    b.Node({.int1 = 300}).I32(1).PageGroup(210, 297); // s4
    // As in s3, the count 2 covers this page group and the group of eight pairs built on the next
    // three lines.
    b.Node({.int2 = 1}).I32(2).PageGroup(297, 210); // s5
    b.EmptyNode().I32(8);
    b.EmptyPair({.word1 = 1}).EmptyPair({.word1 = 1}).EmptyPair().EmptyPair().EmptyPair();
    b.EmptyPair({.word1 = 1}).EmptyPair({.int1 = 1}).EmptyPair();
    // s6's node holds text2 "50", read back as "s6.text2", and the day bounds around kNow in long3
    // and long4.
    b.Node({.text1 = "0.0", .text2 = "50", .word1 = 5, .int1 = 10, .long3 = kDayStart, .long4 = kDayEnd})
        .I32(1)
        .PageGroup(297, 210); // s6
    // s7 has one group, built by hand on the next line because PageGroup always writes a pair
    // count of zero and this group has one pair.
    b.EmptyNode().I32(1); // s7
    b.Node(N{.int1 = 10, .int2 = 10, .int3 = 10, .int4 = 10, .long1 = 210, .long2 = 297}).I32(1);
    b.EmptyPair({.text1 = "test"});
    return b.data;
}

// Every kind of record and value: nested Sub groups, Leaf nodes, extreme numbers, surrogates.
QByteArray RichFixture()
{
    // Every section but the first is minimal, so the fixture's weight sits in section 0's node and
    // its nested group.
    SettingsBytes b;
    b.Header();
    // text2 is one emoji as a surrogate pair (2 units), then " and a lone " (12 units), then an
    // unpaired high surrogate: 15 UTF-16 units, which Str writes as a count of 15 and which the
    // test checks at index 14.
    b.Node({.text1 = "Подпись",
            .text2 = QString::fromUtf16(u"\U0001F600 and a lone \xD800"),
            .word1 = 0xFFFF,
            .word2 = 1,
            .int1 = -1,
            .int2 = INT32_MIN,
            .int3 = INT32_MAX,
            .int4 = 7,
            .long1 = INT64_MIN,
            .long2 = INT64_MAX,
            .long3 = -5,
            .long4 = 4,
            .long5 = 5,
            .long6 = 6});
    // Section 0's group count; one group follows.
    b.I32(1); // s0: one group
    b.Node({.text1 = "a@b.c"}).I32(2); //   with two pairs
    // A pair starts with its Leaf: a node, a u16 node count, then that many nodes.
    b.Node({.text1 = "leaf0"}).U16(2); //   p0: Leaf with two nodes
    b.Node({.text2 = "n0"}).Node({.int4 = 44});
    // The pair's Sub is laid out like a section: a node, an i32 group count, then the groups.
    b.Node({.text1 = "sub"}).I32(1); //   p0.Sub: one group
    b.Node({.long6 = 66}).I32(1); //     with one pair
    b.EmptyPair({.text1 = "deep"});
    b.EmptyPair({.text2 = "p1"}); //   p1
    // Sections 1 to 7 carry int1 = s, so reading sections[7].node.int1 as 7 shows the parser
    // reached the last section.
    for (int s = 1; s < 8; ++s)
        b.Node({.int1 = s}).I32(0);
    return b.data;
}

// Parsing and serializing must agree on every field, including extremes and surrogates, for the
// bytes to come back identical.
TEST(SettingsFormat, RichFixtureRoundTripsByteForByte)
{
    const QByteArray bytes = RichFixture();
    SettingsTree store;
    ASSERT_EQ(ParseSettingsBytes(bytes, store), SettingsReadStatus::Ok);
    EXPECT_FALSE(store.error);

    const SettingsNode& s0 = store.sections[0].node;
    EXPECT_EQ(s0.text1, "Подпись");
    EXPECT_EQ(s0.text2.size(), 15);
    EXPECT_EQ(s0.text2.at(14).unicode(), 0xD800);
    EXPECT_EQ(s0.word1, 0xFFFF);
    EXPECT_EQ(s0.int2, INT32_MIN);
    EXPECT_EQ(s0.long1, INT64_MIN);
    EXPECT_EQ(s0.long2, INT64_MAX);
    ASSERT_EQ(store.sections[0].groups.size(), 1u);
    const SettingsGroup& g0 = store.sections[0].groups[0];
    EXPECT_EQ(g0.node.text1, "a@b.c");
    ASSERT_EQ(g0.pairs.size(), 2u);
    ASSERT_EQ(g0.pairs[0].Leaf.nodes.size(), 2u);
    EXPECT_EQ(g0.pairs[0].Leaf.nodes[1].int4, 44);
    ASSERT_EQ(g0.pairs[0].Sub.groups.size(), 1u);
    EXPECT_EQ(g0.pairs[0].Sub.groups[0].node.long6, 66);
    EXPECT_EQ(g0.pairs[0].Sub.groups[0].pairs.at(0).Leaf.node.text1, "deep");
    EXPECT_EQ(g0.pairs[1].Leaf.node.text2, "p1");
    EXPECT_EQ(store.sections[7].node.int1, 7);

    // Equality of the whole image also proves nothing is dropped or reordered between parse and
    // write.
    EXPECT_EQ(SerializeSettings(store), bytes);
}

// The defaults must come out byte for byte as ExpectedDefaults lays them down, and in a file only
// its owner can read or write.
TEST(SettingsFormat, DefaultsAreWrittenExactlyAsTheFormatLaysThemOut)
{
    QTemporaryDir dir;
    SettingsTree store(dir.filePath("params.dat"));
    ResetSettingsToDefaults(store, kNow);
    EXPECT_EQ(ReadBytes(store.fileName), ExpectedDefaults());

    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(store.fileName).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The parser stops after section 7 with Ok; the serialized store equals the fixture without the
// tail, so the extra bytes are neither read nor kept.
TEST(SettingsFormat, BytesAfterTheLastSectionAreNeverRead)
{
    QByteArray bytes = RichFixture();
    bytes.append("trailing garbage");
    SettingsTree store;
    EXPECT_EQ(ParseSettingsBytes(bytes, store), SettingsReadStatus::Ok);
    EXPECT_FALSE(store.error);
    EXPECT_EQ(SerializeSettings(store), RichFixture());
}

// 65535 is the largest count a u16 Leaf count can hold.
TEST(SettingsFormat, LeafOfAllSixtyFiveThousandNodesRoundTrips)
{
    SettingsBytes b;
    // Section 0 with one group holding one pair, whose Leaf node is followed by the largest u16
    // count.
    b.Header().EmptyNode().I32(1).EmptyNode().I32(1).EmptyNode().U16(65535);
    for (int i = 0; i < 65535; ++i)
        b.Node({.int1 = i});
    // This empty section is the pair's Sub; the loop after it supplies sections 1 to 7.
    b.EmptySection();
    for (int s = 1; s < 8; ++s)
        b.EmptySection();
    SettingsTree store;
    ASSERT_EQ(ParseSettingsBytes(b.data, store), SettingsReadStatus::Ok);
    const auto& nodes = store.sections[0].groups[0].pairs[0].Leaf.nodes;
    ASSERT_EQ(nodes.size(), 65535u);
    EXPECT_EQ(nodes.back().int1, 65534);
    EXPECT_EQ(SerializeSettings(store), b.data);
}

// Every strict prefix of a good file, from empty up to one byte short, must be refused.
TEST(SettingsFormat, EveryTruncationOfAGoodFileIsAnError)
{
    const QByteArray whole = ExpectedDefaults();
    for (qsizetype n = 0; n < whole.size(); ++n) {
        SettingsTree store;
        const SettingsReadStatus status = ParseSettingsBytes(whole.left(n), store);
        // Below 16 bytes the 4-byte count and 12 bytes of "ADF0.1" are incomplete, so it is the
        // header that fails; from 16 bytes on, the header is whole and the body runs out.
        const SettingsReadStatus expected = n < 16 ? SettingsReadStatus::BadHeader : SettingsReadStatus::BadBody;
        ASSERT_EQ(status, expected) << "length " << n;
        // store.error is set only for a body failure, never for a header one.
        ASSERT_EQ(store.error, expected == SettingsReadStatus::BadBody) << "length " << n;
    }
}

// Each of these headers must be refused even though eight well-formed empty sections follow.
TEST(SettingsFormat, WrongHeadersAreRefusedBeforeTheBody)
{
    // A later version, another case, one extra character, one missing, empty, and six NUL units of
    // the right length.
    const QString headers[] = {"ADF0.2", "adf0.1", "ADF0.1x", "ADF0.", "", QString(6, QChar(0))};
    for (const QString& header : headers) {
        SettingsBytes b;
        b.Str(header);
        for (int s = 0; s < 8; ++s)
            b.EmptySection();
        SettingsTree store;
        EXPECT_EQ(ParseSettingsBytes(b.data, store), SettingsReadStatus::BadHeader) << header.toStdString();
        // A refused header leaves the store's error flag clear.
        EXPECT_FALSE(store.error);
    }
    // A header count above the string limit.
    SettingsTree store;
    // A header count this large must be refused from the count alone, with no string data
    // following it.
    EXPECT_EQ(ParseSettingsBytes(SettingsBytes().U32(0xFFFFFFFF).data, store), SettingsReadStatus::BadHeader);
}

// A body whose first section is given by the caller, followed by seven empty sections.
QByteArray WithFirstSection(const SettingsBytes& first)
{
    // The caller's bytes become section 0 and seven empty sections follow, so any failure comes
    // from section 0 alone.
    SettingsBytes b;
    b.Header();
    b.data.append(first.data);
    for (int s = 1; s < 8; ++s)
        b.EmptySection();
    return b.data;
}

// Each case declares more than the data holds; parsing must fail on the missing bytes instead of
// first reserving room from the count.
TEST(SettingsFormat, HostileCountsFailWithoutHugeAllocations)
{
    struct Case {
        const char* what;
        SettingsBytes first;
    };
    Case cases[] = {
        {"negative group count", SettingsBytes().EmptyNode().I32(-1)},
        {"huge group count", SettingsBytes().EmptyNode().I32(INT32_MAX)},
        {"negative pair count", SettingsBytes().EmptyNode().I32(1).EmptyNode().I32(-5)},
        {"huge pair count", SettingsBytes().EmptyNode().I32(1).EmptyNode().I32(50000000)},
        {"leaf count without its nodes", SettingsBytes().EmptyNode().I32(1).EmptyNode().I32(1).EmptyNode().U16(65535)},
        {"string above the limit", SettingsBytes().U32(104857601)},
        {"string at the limit without its data", SettingsBytes().U32(104857600)},
        {"string count beyond the file", SettingsBytes().U32(0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        SettingsTree store;
        EXPECT_EQ(ParseSettingsBytes(WithFirstSection(c.first), store), SettingsReadStatus::BadBody) << c.what;
        EXPECT_TRUE(store.error) << c.what;
        // A capacity of at most one shows the group vector grew only with groups actually read,
        // not from the declared count.
        EXPECT_LE(store.sections[0].groups.capacity(), 1u) << c.what;
    }
}

// Each level wraps the next inside a pair's Sub, so the parser recurses once per level and must
// stop at a fixed depth.
TEST(SettingsFormat, NestingOfSubSectionsIsCapped)
{
    // Pairs whose Sub holds one group with one pair, and so on, depth levels down.
    auto nested = [](int depth) {
        SettingsBytes b;
        b.EmptyNode().I32(1); // section 0 with one group
        for (int level = 0; level < depth; ++level)
            b.EmptyNode().I32(1).EmptyNode().U16(0).EmptyNode().I32(1); // group, pair, Sub with one group
        // The innermost group ends the chain with no pairs.
        b.EmptyNode().I32(0); // the innermost group has no pairs
        return WithFirstSection(b);
    };
    SettingsTree shallow;
    // Exactly the cap is accepted and 1000 levels are refused, so the limit lies between the two.
    EXPECT_EQ(ParseSettingsBytes(nested(kSettingsMaxDepth), shallow), SettingsReadStatus::Ok);
    SettingsTree deep;
    EXPECT_EQ(ParseSettingsBytes(nested(1000), deep), SettingsReadStatus::BadBody);
}

TEST(SettingsFormat, WhatWasReadBeforeAnErrorStays)
{
    SettingsBytes first;
    // Section 0's node "kept", a count of 2, group 0 with zero pairs, then group 1's node with no
    // pair count after it.
    first.Node({.text1 = "kept"}).I32(2).Node({.text1 = "group 0"}).I32(0).EmptyNode(); // group 1 lacks its count
    SettingsTree store;
    // Cutting at the 16-byte header plus the caller's bytes drops the seven empty sections and
    // ends the data right after group 1's node.
    EXPECT_EQ(ParseSettingsBytes(WithFirstSection(first).left(first.data.size() + 16), store),
              SettingsReadStatus::BadBody);
    // The node and group read before the failure stay in the store.
    EXPECT_EQ(store.sections[0].node.text1, "kept");
    ASSERT_GE(store.sections[0].groups.size(), 1u);
    EXPECT_EQ(store.sections[0].groups[0].node.text1, "group 0");
}

// Each test gets a fresh folder for params.dat and collects the messages shown to the user so it
// can check them.
class SettingsLoadTest : public ::testing::Test {
protected:
    QString Path() const { return dir.filePath("params.dat"); }
    QTemporaryDir dir;
    CapturedNotifier notifier;
};

// A missing file is not an error: loading gives an empty store, and opening fills in defaults and
// writes them without a message or a set-aside copy.
TEST_F(SettingsLoadTest, MissingFileGivesAnEmptyStoreSilentlyAndThenDefaults)
{
    auto loaded = LoadSettingsTree(Path());
    EXPECT_FALSE(loaded->error);
    EXPECT_EQ(loaded->GroupCount(1), 0);

    auto store = OpenSettingsStore(Path());
    EXPECT_FALSE(store->error);
    // Four groups in section 1 is the defaults' shape.
    EXPECT_EQ(store->GroupCount(1), 4);
    EXPECT_EQ(store->Text("s6.text2"), "50");
    EXPECT_TRUE(QFileInfo(Path()).isFile());
    EXPECT_TRUE(DamagedCopiesOf(Path()).isEmpty());
    EXPECT_TRUE(notifier.messages().isEmpty());
}

TEST_F(SettingsLoadTest, DamagedBodyIsReportedKeptAsideAndReplacedByDefaults)
{
    // An empty node is 76 bytes and an empty pair 158, so this cut lands among the pairs of s1's
    // second group, well past the header.
    const QByteArray damaged = ExpectedDefaults().left(3000);
    SettingsBytes{damaged}.WriteTo(Path());

    auto store = OpenSettingsStore(Path());

    EXPECT_TRUE(store->error);
    ASSERT_EQ(notifier.messages().size(), 1);
    // The message starts with the read-error text and the path, followed by a newline.
    EXPECT_TRUE(notifier.messages()[0].startsWith("Ошибка чтения данных из " + Path() + "\n"));
    ASSERT_EQ(DamagedCopiesOf(Path()).size(), 1);
    // The set-aside copy holds exactly the damaged bytes.
    EXPECT_EQ(ReadBytes(DamagedCopiesOf(Path())[0]), damaged);
    // The defaults went over the partly read store and were saved.
    EXPECT_EQ(store->PairCount(3, 1), 5);
    EXPECT_EQ(store->Int("s4.int1"), 300);
    // Reading the file again without error shows the defaults were saved over the damaged file.
    auto reread = LoadSettingsTree(Path());
    EXPECT_FALSE(reread->error);
    EXPECT_EQ(reread->Int("s4.int1"), 300);
}

// The header "ADF0.1 " differs by one trailing space, so the body is never read.
TEST_F(SettingsLoadTest, WrongHeaderIsKeptAsideAndReported)
{
    SettingsBytes b;
    b.Str("ADF0.1 ");
    for (int s = 0; s < 8; ++s)
        b.EmptySection();
    b.WriteTo(Path());

    auto store = OpenSettingsStore(Path());

    // A header failure does not set the error flag, yet the file is still reported, set aside and
    // replaced by defaults.
    EXPECT_FALSE(store->error);
    ASSERT_EQ(notifier.messages().size(), 1);
    EXPECT_TRUE(notifier.messages()[0].startsWith("Ошибка чтения данных из " + Path()));
    ASSERT_EQ(DamagedCopiesOf(Path()).size(), 1);
    EXPECT_EQ(ReadBytes(DamagedCopiesOf(Path())[0]), b.data);
    EXPECT_EQ(store->GroupCount(1), 4);
}

// A valid header with eight empty sections parses Ok, and each getter falls back to an empty or
// zero answer when its field is absent.
TEST_F(SettingsLoadTest, HeaderAndEmptySectionsLoadAndGettersFallBack)
{
    SettingsBytes b;
    b.Header();
    for (int s = 0; s < 8; ++s)
        b.EmptySection();
    b.WriteTo(Path());

    auto store = OpenSettingsStore(Path());
    EXPECT_FALSE(store->error);
    EXPECT_TRUE(notifier.messages().isEmpty());
    EXPECT_EQ(GetAccountEmail(store.get()), "");
    EXPECT_EQ(GetChatMode(store.get()), 0);
    EXPECT_EQ(GetChosenModels(store.get()), "");
    EXPECT_EQ(GetLastBalance(store.get()), "");
    EXPECT_EQ(PageWidthCss(store.get(), 1, 12), "160mm;");
    // The shape of the file stays: no defaults, and the same bytes at the next save.
    EXPECT_EQ(store->GroupCount(1), 0);
    ASSERT_TRUE(SaveSettingsTree(*store));
    EXPECT_EQ(ReadBytes(Path()), b.data);
}

// A save into a folder that does not exist returns false and shows no message.
TEST_F(SettingsLoadTest, SaveIntoAMissingFolderFailsQuietly)
{
    SettingsTree store(dir.filePath("absent/params.dat"));
    EXPECT_FALSE(SaveSettingsTree(store));
    EXPECT_TRUE(notifier.messages().isEmpty());
}

// A folder at the file's path is neither moved aside nor replaced; the run still gets defaults in
// memory, with s0's two groups.
TEST_F(SettingsLoadTest, FolderInThePlaceOfTheFileIsLeftAloneAndTheRunHasDefaultsInMemory)
{
    ASSERT_TRUE(QDir().mkpath(Path()));
    auto store = OpenSettingsStore(Path());
    EXPECT_TRUE(QFileInfo(Path()).isDir());
    EXPECT_TRUE(DamagedCopiesOf(Path()).isEmpty());
    EXPECT_EQ(store->GroupCount(0), 2);
}

} // namespace

namespace {

// Files in the folder other than the one named.
QStringList Beside(const QString& folder, const QString& name)
{
    // Hidden and System widen the listing so dot-named files and broken links count too.
    QStringList others = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    others.removeAll(name);
    return others;
}

} // namespace

// Saves go through a symbolic link to a file in another folder, and the child doing them is killed
// partway 300 times.
TEST(SettingsThroughALink, KillsWhileSavingLeaveNothingBesideTheTargetWhichKeepsItsOwnerAndMode)
{
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        {"the user's own file", ::geteuid(), 0644},
        {"another owner's file", ::geteuid() == 0 ? uid_t(12345) : ::geteuid(), 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir profile;
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("settings-kept-here.dat");
        const QString link = profile.filePath("params.dat");
        SettingsTree store(profile.filePath("defaults.dat"));
        ResetSettingsToDefaults(store, kNow);
        // The defaults are written straight to the target first so it exists before the owner,
        // mode and link are set.
        ASSERT_TRUE(SettingsFile(target).Write(store));
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), c.owner, ::getegid()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0);
        ASSERT_TRUE(QFile::link(target, link));

        int mostLeft = 0;
        // Each round forks a child that saves through the link again and again until the parent
        // kills it.
        for (int kill = 0; kill < 300; ++kill) {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(ready[0]);
                for (int save = 0;; ++save) {
                    if (!SettingsFile(link).Write(store))
                        ::_exit(3);
                    // One byte only after the first whole save, so the kill always lands during a
                    // later save.
                    if (save == 0 && ::write(ready[1], "s", 1) != 1)
                        ::_exit(4);
                }
            }
            ::close(ready[1]);
            char byte = 0;
            // The parent closed its write end, so read returns the byte or an end of file if the
            // child exits first.
            const bool saved = ::read(ready[0], &byte, 1) == 1; // killed while it saves again
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            ::close(ready[0]);
            // Without the byte the child ended on its own, with exit code 3 on a failed save or 4
            // on a failed pipe write.
            ASSERT_TRUE(saved) << "the child ended with " << status;
            // Leftovers are counted in the target's folder, because that is where a save through
            // the link writes its temporary file.
            mostLeft = std::max(mostLeft, static_cast<int>(Beside(elsewhere.path(), "settings-kept-here.dat").size()));
        }
        // The start clears what a kill in the instant before the rename left; nothing ever piles up meanwhile.
        EXPECT_LE(mostLeft, 1);
        // After the kills, whatever the last one left is cleared here.
        SettingsFile(link).RemoveLeftoversBesideTarget();
        EXPECT_TRUE(Beside(elsewhere.path(), "settings-kept-here.dat").isEmpty());
        // The link must still be a link: saving replaced the target, not the link.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        // Owner and permission bits must survive every replacement of the target.
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        SettingsTree reread(link);
        // After all the kills, the target still reads back whole through the link.
        EXPECT_EQ(SettingsFile(link).Read(reread), 1);
    }
}
