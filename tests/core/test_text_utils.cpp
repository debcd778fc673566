/*
 * Checks the text helpers against fixed tables: UTF-8/UTF-16 conversion, HTML escaping, escaped
 * and length-capped quoting, substring replacement, CSS line-height rewriting, Base64 to and from
 * files, whole-file reading, random ids, rouble formatting, amount normalisation and local-day
 * ranges. Most tests are tables of input and expected output, run in a loop that prints the input
 * when a case fails. The date tests read the process time zone through LocalText and LocalTime.
 * One of them switches TZ and switches it back.
 */
#include "core/text_utils.h"
#include "support/local_time.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <set>

namespace {

// Turns a u"" literal into a QString, so expected strings are written directly as UTF-16 code
// units.
QString U(const char16_t* s) { return QString::fromUtf16(s); }

// Formats a Unix time in the process's local zone, in the same text form that DayBoundaryText
// returns, so range ends can be compared as strings. The result depends on the current TZ.
std::string LocalText(std::int64_t t)
{
    const std::time_t tt = t;
    std::tm tm{};
    // The reentrant localtime_r uses the zone loaded by the last tzset, which is why the DST test
    // calls tzset before using this helper.
    localtime_r(&tt, &tm);
    // 32 bytes holds the 19 characters of "YYYY-MM-DD HH:MM:SS" plus the terminator for any
    // four-digit year.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

} // namespace

TEST(TextCodecs, RoundTripAndMalformedInput)
{
    const QString mixed = U(u"Привет, мир € 😀");
    // The mix covers Cyrillic, a BMP symbol and an emoji that needs a surrogate pair, so all UTF-8
    // lengths from one to four bytes are round-tripped.
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(mixed)), mixed);
    EXPECT_EQ(Utf16ToUtf8(QString()), "");
    EXPECT_TRUE(Utf8ToUtf16("").isEmpty());

    // Lone surrogates, high or low, become U+FFFD (EF BF BD) instead of vanishing or throwing.
    QString lone;
    lone.append(QChar(u'a'));
    lone.append(QChar(char16_t(0xD800)));
    lone.append(QChar(u'b'));
    lone.append(QChar(char16_t(0xDC00)));
    // The expected text is split into two literals because "\xBDb" would be read as a single hex
    // escape that swallows the 'b'.
    EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD"
                                 "b\xEF\xBF\xBD");

    // Malformed UTF-8: a stray continuation byte and a truncated sequence.
    const QString decoded = Utf8ToUtf16(std::string("x\x80y\xE2\x82", 5));
    EXPECT_TRUE(decoded.startsWith(u'x'));
    EXPECT_TRUE(decoded.contains(QChar(0xFFFD)));
    EXPECT_TRUE(decoded.contains(u'y'));
}

TEST(HtmlEscape, Table)
{
    // Per the table, a tab becomes four &nbsp; and CR LF becomes a space followed by <br>. Each
    // other C0 control becomes one space, and non-ASCII letters pass through unchanged.
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {U(u"a\tb\r\nc<d>"), U(u"a&nbsp;&nbsp;&nbsp;&nbsp;b <br>c&lt;d&gt;")},
        {U(u"\"x\" & 'y'"), U(u"&quot;x&quot; &amp; &apos;y&apos;")},
        {U(u"\x01\x1f"), U(u"  ")},
        {U(u"<script>alert(1)</script>"), U(u"&lt;script&gt;alert(1)&lt;/script&gt;")},
        {U(u"Ünïcödé ok"), U(u"Ünïcödé ok")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in.toStdString();
}

TEST(QuoteOutside, ShortEscapedPrefix)
{
    // U+1F600 takes two UTF-16 units, so the limit cases show the cap counts units and never keeps
    // half of a pair.
    const QString emoji = QStringLiteral("\U0001F600");
    struct Case {
        QString in;
        int limit;
        QString out;
    } cases[] = {
        {QStringLiteral("<a href=\"x\">y</a>"), 80, QStringLiteral("<a href=\"x\">y</a>")},
        {QStringLiteral("a\u202Eb\u2066c\u200Fd"), 80, QStringLiteral("a\\u202Eb\\u2066c\\u200Fd")},
        {QStringLiteral("1\n2\r3\t4\x7f\u0085\u2028\uFEFF"), 80,
         QStringLiteral("1\\u000A2\\u000D3\\u00094\\u007F\\u0085\\u2028\\uFEFF")},
        {QString(100, u'x'), 80, QString(80, u'x') + u'\u2026'},
        {QString(80, u'x'), 80, QString(80, u'x')},
        {QStringLiteral("ab") + emoji + u'c', 3, QStringLiteral("ab\u2026")}, // the pair is not split
        {QStringLiteral("ab") + emoji + u'c', 4, QStringLiteral("ab") + emoji + u'\u2026'},
        {QStringLiteral("Ünïcödé, кириллица"), 80, QStringLiteral("Ünïcödé, кириллица")},
        {QString(), 80, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteOutside(c.in, c.limit), c.out) << c.in.left(20).toStdString();
}

TEST(ReplaceSubstr, ReplacesLeftToRightWithoutRescanning)
{
    // Each match is replaced once and the scan resumes after the inserted text. So "aaa" with a→aa
    // gives six a's, and aa→b consumes the first two a's and leaves "ba".
    EXPECT_EQ(replace_substr(U(u"aaa"), u"a", u"aa"), U(u"aaaaaa"));
    EXPECT_EQ(replace_substr(U(u"aaa"), u"aa", u"b"), U(u"ba"));
    EXPECT_EQ(replace_substr(U(u"x{{n}}y{{n}}"), u"{{n}}", u""), U(u"xy"));
    EXPECT_EQ(replace_substr(QString(), u"a", u"b"), QString());
    // An empty needle is refused even on an empty string, so the check happens before any
    // scanning.
    EXPECT_THROW(replace_substr(QString(), u"", u"b"), std::invalid_argument);
    EXPECT_THROW(replace_substr(U(u"abc"), u"", u"b"), std::invalid_argument);
}

TEST(NormalizeLineHeight, Table)
{
    // A line-height value that ends in ';' becomes 1.2em whatever its unit. A value closed by '}'
    // with no ';', or "line-height:" with nothing after it, is left as it is.
    EXPECT_EQ(NormalizeLineHeight(U(u"p{line-height:2;color:red}")), U(u"p{line-height:1.2em;color:red}"));
    EXPECT_EQ(NormalizeLineHeight(U(u"a{line-height:2;}b{line-height: 30px;}")),
              U(u"a{line-height:1.2em;}b{line-height:1.2em;}"));
    EXPECT_EQ(NormalizeLineHeight(U(u"p{line-height:2}")), U(u"p{line-height:2}"));
    EXPECT_EQ(NormalizeLineHeight(U(u"line-height:")), U(u"line-height:"));
}

TEST(Base64, EncodersAndDecoder)
{
    EXPECT_EQ(Base64Encode(U(u"abc")), U(u"YWJj"));
    // Only the low byte of each UTF-16 unit is encoded: 'Я' is U+042F, which yields the single
    // byte 0x2F.
    EXPECT_EQ(Base64Encode(U(u"Я")), QString::fromLatin1(QByteArray("\x2F").toBase64())); // low byte only
    EXPECT_EQ(BytesToBase64({}), "");
    // Three bytes fill exactly one four-character group, so there is no '=' padding.
    EXPECT_EQ(BytesToBase64({0x00, 0xFF, 0x10}), "AP8Q");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    // Base64ToFile and FileToBase64 take UTF-8 std::string paths, while ReadWholeFile takes a
    // QString.
    const std::string p8 = Utf16ToUtf8(path);
    ASSERT_TRUE(Base64ToFile("AP8Q", p8));
    EXPECT_EQ(ReadWholeFile(path), (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
    EXPECT_EQ(FileToBase64(p8), "AP8Q");
}

TEST(Base64, InvalidTextLeavesTheFileAlone)
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("new.bin"));
    // The cases cover a bad character, a length that is not a multiple of four, '=' in the middle
    // of the text, and text that is all symbols. None of them may create the file, so the text is
    // validated before anything is opened.
    for (const char* bad : {"not base64!", "YWJ", "YW=j", "@@@@"}) {
        EXPECT_FALSE(Base64ToFile(bad, Utf16ToUtf8(fresh))) << bad;
        EXPECT_FALSE(QFile::exists(fresh)) << bad;
    }

    const QString existing = dir.filePath(QStringLiteral("old.bin"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    // The rejected text must leave the existing seven bytes in place, so the file is not truncated
    // before decoding succeeds.
    EXPECT_FALSE(Base64ToFile("%%%%", Utf16ToUtf8(existing)));
    EXPECT_EQ(ReadWholeFile(existing).size(), 7u);

    // An empty text still creates an empty file.
    EXPECT_TRUE(Base64ToFile("", Utf16ToUtf8(existing)));
    EXPECT_TRUE(ReadWholeFile(existing).empty());
    // Line breaks between groups are accepted.
    EXPECT_TRUE(Base64ToFile("YWJj\r\nZGVm", Utf16ToUtf8(existing)));
    // "YWJj" and "ZGVm" decode to three bytes each, and the CR LF between them is skipped.
    EXPECT_EQ(ReadWholeFile(existing).size(), 6u);
}

TEST(ReadWholeFile, ReadsLargeFilesWholeAndReportsMissingOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    // The size is several megabytes and not a round number, and the i*31 pattern makes
    // neighbouring blocks differ. A read that stopped early, dropped a short tail or reordered
    // blocks would fail the comparison.
    std::vector<std::uint8_t> data(3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 31);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
    }
    EXPECT_EQ(ReadWholeFile(path), data);
    // A missing file throws rather than returning an empty vector, which could not be told apart
    // from an empty file.
    EXPECT_THROW(ReadWholeFile(dir.filePath(QStringLiteral("missing"))), std::runtime_error);
    EXPECT_THROW(FileToBase64(Utf16ToUtf8(dir.filePath(QStringLiteral("missing")))), std::runtime_error);
}

TEST(RandomId16, AlphabetAndUniqueness)
{
    std::set<std::string> seen;
    // There are 36^16 possible ids, so a repeat among 200 points to a faulty generator rather than
    // chance.
    for (int i = 0; i < 200; ++i) {
        const std::string id = RandomId16();
        ASSERT_EQ(id.size(), 16u);
        for (char c : id)
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Money, FormatRoublesTable)
{
    struct Case {
        // FormatRoubles also rewrites its argument. Thousands are grouped with spaces and the
        // point becomes a comma, and inputs with no fractional digits gain ",0000". Kopecks are
        // truncated, not rounded: 0.999 gives 99 and -1234.567 gives 56.
        QString in, result, rewritten;
    } cases[] = {
        {QString(), U(u"0 руб. 00 коп."), QString()},
        {U(u"1234.5"), U(u"1 234 руб. 50 коп."), U(u"1 234,5")},
        {U(u"12."), U(u"12 руб. 00 коп."), U(u"12,0000")},
        {U(u"-1234.567"), U(u"-1 234 руб. 56 коп."), U(u"-1 234,567")},
        {U(u"1234567"), U(u"1 234 567 руб. 00 коп."), U(u"1 234 567,0000")},
        {U(u"-123456"), U(u"-123 456 руб. 00 коп."), U(u"-123 456,0000")},
        {U(u"-123.4"), U(u"-123 руб. 40 коп."), U(u"-123,4")},
        {U(u"0.999"), U(u"0 руб. 99 коп."), U(u"0,999")},
    };
    // Each case is copied so that the in-place rewrite can be compared with the expected rewritten
    // text.
    for (auto c : cases) {
        QString amount = c.in;
        EXPECT_EQ(FormatRoubles(amount), c.result) << c.in.toStdString();
        EXPECT_EQ(amount, c.rewritten) << c.in.toStdString();
    }
}

TEST(Money, NormalizeAmountTable)
{
    // Spaces are dropped and the last comma or point is taken as the decimal separator, so
    // 1.234,56 and 1,234.56 both give 1234.56. The sign is dropped, a third decimal is truncated,
    // and text that cannot be parsed gives 0.00.
    struct Case {
        QString in, out;
    } cases[] = {
        {QString(), U(u"0.00")},   {U(u"1 234,5"), U(u"1234.50")},  {U(u"1.234,56"), U(u"1234.56")},
        {U(u",5"), U(u"0.50")},    {U(u"12,"), U(u"12.00")},        {U(u"abc"), U(u"0.00")},
        {U(u"-7"), U(u"7.00")},    {U(u"1,234.56"), U(u"1234.56")}, {U(u"10.129"), U(u"10.12")},
        {U(u"١٢,٥"), U(u"12.50")}, // non-Latin decimal digits come out as ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeAmount(c.in), c.out) << c.in.toStdString();
}

TEST(Dates, BoundariesAndRangesWithFixedNow)
{
    // The time is built from local calendar fields, so these expectations hold in any time zone.
    const std::int64_t may17 = LocalTime(2024, 5, 17, 13, 45, 10);
    EXPECT_EQ(DayBoundaryText(may17, false), "2024-05-17 00:00:00");
    EXPECT_EQ(DayBoundaryText(may17, true), "2024-05-17 23:59:59");

    const std::int64_t march10 = LocalTime(2025, 3, 10, 9, 0, 0);
    // Every range ends at 23:59:59 of the given day and starts at local midnight. Thirty days back
    // from 10 March 2025 crosses a 28-day February and lands on 8 February. Modes 1 and 5 both
    // start at the first of the month, and mode 2 starts at the first of the year.
    struct Case {
        const char* name;
        DateRange range;
        const char* start;
    } cases[] = {
        {"today", TodayRange(march10), "2025-03-10 00:00:00"},
        {"last 0 days", LastDaysRange(0, march10), "2025-03-10 00:00:00"},
        {"last 7 days", LastDaysRange(7, march10), "2025-03-03 00:00:00"},
        {"last 30 days", LastDaysRange(30, march10), "2025-02-08 00:00:00"},
        {"last 365 days", LastDaysRange(365, march10), "2024-03-10 00:00:00"},
        {"month", PeriodToDateRange(1, march10), "2025-03-01 00:00:00"},
        {"other mode", PeriodToDateRange(5, march10), "2025-03-01 00:00:00"},
        {"year", PeriodToDateRange(2, march10), "2025-01-01 00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalText(c.range.first), c.start) << c.name;
        EXPECT_EQ(LocalText(c.range.second), "2025-03-10 23:59:59") << c.name;
    }
}

TEST(Dates, RangesAcrossDaylightSavingChange)
{
    // Berlin moved clocks forward on 2025-03-30; the start must still be local midnight.
    const char* old = std::getenv("TZ");
    // The TZ value is copied because the pointer that getenv returns may not stay valid after
    // setenv.
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    // tzset makes localtime_r and LocalTime use the Berlin zone.
    tzset();
    const std::int64_t april2 = LocalTime(2025, 4, 2, 12, 0, 0);
    // Midnight on 2 April minus 7×86400 seconds is 23:00 on 25 March, because the span loses an
    // hour. The expected start of 26 March shows it is computed in calendar days.
    EXPECT_EQ(LocalText(LastDaysRange(7, april2).first), "2025-03-26 00:00:00");
    EXPECT_EQ(LocalText(TodayRange(april2).second), "2025-04-02 23:59:59");
    setenv("TZ", saved.c_str(), 1);
    tzset();
}
