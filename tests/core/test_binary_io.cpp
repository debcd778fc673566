/*
 * Exercises BinaryWriter and BinaryReader as a pair. The writer appends fixed-width little-endian
 * integers, doubles, and count-prefixed byte and UTF-16 strings to a buffer, and a reader built
 * over those bytes must read them back in the same order. The reader's failures are also checked:
 * short input, counts beyond the data or a caller's limit, a wrong magic, and nesting past its
 * cap. Each failure must record its error kind, and the first failure must block every later read.
 */
#include "core/binary_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace std::string_literals;

namespace {

// Copies by explicit size so that embedded zero bytes, such as the six leading zeros of the
// double, take part in the comparison.
std::string Bytes(const QByteArray& a) { return std::string(a.constData(), size_t(a.size())); }

} // namespace

TEST(BinaryIo, IntegersAreLittleEndianAndRoundTrip)
{
    BinaryWriter w;
    w.WriteU8(0xAB);
    w.WriteU16(0x1234);
    w.WriteU32(0xDEADBEEF);
    w.WriteU64(0x0102030405060708ULL);
    w.WriteI32(-2);
    w.WriteI64(-3);
    w.WriteI16(-4);
    w.WriteF64(-1.5);
    ASSERT_TRUE(w.ok());
    // Every value is stored lowest byte first: 0x1234 becomes 34 12, and -2 in 32-bit two's
    // complement becomes FE FF FF FF. The IEEE 754 double -1.5 is 0xBFF8000000000000, so its bytes
    // appear reversed. The s suffix keeps the zero bytes, where a plain char pointer would end the
    // string.
    const std::string expected = "\xAB"s
                                 "\x34\x12"s
                                 "\xEF\xBE\xAD\xDE"s
                                 "\x08\x07\x06\x05\x04\x03\x02\x01"s
                                 "\xFE\xFF\xFF\xFF"s
                                 "\xFD\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s
                                 "\xFC\xFF"s
                                 "\x00\x00\x00\x00\x00\x00\xF8\xBF"s;
    EXPECT_EQ(Bytes(w.Data()), expected);

    BinaryReader r(w.Data());
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::int16_t i16 = 0;
    double f = 0;
    // The && chain stops at the first failed read, so one expectation covers all eight reads in
    // the order they were written.
    EXPECT_TRUE(r.ReadU8(u8) && r.ReadU16(u16) && r.ReadU32(u32) && r.ReadU64(u64) && r.ReadI32(i32) && r.ReadI64(i64)
                && r.ReadI16(i16) && r.ReadF64(f));
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(u64, 0x0102030405060708ULL);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(i64, -3);
    EXPECT_EQ(i16, -4);
    EXPECT_EQ(f, -1.5);
    // AtEnd shows the reads consumed exactly the bytes written, with none left over.
    EXPECT_TRUE(r.AtEnd());
    EXPECT_TRUE(r.ok());
}

TEST(BinaryIo, StringsRoundTripWithTheirCounts)
{
    const QString text = QString::fromUtf8("Привет \xF0\x9F\x98\x80"); // surrogate pair included
    BinaryWriter w;
    w.WriteSizedBytes("abc");
    w.WriteUtf16(text);
    w.WriteUtf16(QString());
    ASSERT_TRUE(w.ok());
    const std::string bytes = Bytes(w.Data());
    EXPECT_EQ(bytes.substr(0, 7), "\x03\x00\x00\x00"
                                  "abc"s);
    // The first 4-byte count plus "abc" fill bytes 0 to 6, so the next count starts at 7. That
    // count is in UTF-16 units: six letters, a space and two surrogates give 9.
    EXPECT_EQ(bytes.substr(7, 4), "\x09\x00\x00\x00"s); // 9 UTF-16 units
    EXPECT_EQ(bytes.substr(11, 2), "\x1F\x04"s); // U+041F, low byte first

    BinaryReader r(w.Data());
    std::string narrow;
    // The target starts out non-empty, so the test proves that a zero count clears it rather than
    // leaving it alone.
    QString wide, empty = "x";
    EXPECT_TRUE(r.ReadSizedBytes(narrow));
    EXPECT_TRUE(r.ReadUtf16(wide));
    EXPECT_TRUE(r.ReadUtf16(empty));
    EXPECT_EQ(narrow, "abc");
    EXPECT_EQ(wide, text);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(r.AtEnd());
}

TEST(BinaryIo, ShortInputFailsAndTheFailureSticks)
{
    const std::string data = "\x01\x02\x03"s;
    BinaryReader r(data);
    std::uint32_t v = 7;
    EXPECT_FALSE(r.ReadU32(v));
    // A failed read zeroes its output instead of keeping the old 7.
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(r.error(), BinaryReader::Error::Truncated);
    std::uint8_t b = 9;
    // Enough bytes remain for a byte, but the reader has already failed.
    EXPECT_FALSE(r.ReadU8(b));
    EXPECT_EQ(b, 0);
    // The failed four-byte read consumed none of the three bytes.
    EXPECT_EQ(r.Position(), 0u);
}

TEST(BinaryIo, LengthsBeyondTheDataOrTheLimitFailWithoutAllocating)
{
    struct Case {
        const char* what;
        std::string data;
        bool utf16;
        std::uint32_t limit;
        BinaryReader::Error error;
    };
    // No case can be satisfied. A count of 0xFFFFFFFF must fail as Truncated, just like a count
    // one past the data. For UTF-16 the count is in two-byte units, so a count of 1 with one byte
    // is short. With a limit of 2, a count of 3 gives TooLarge even where the data would hold it.
    const Case cases[] = {
        {"byte count of 4 GiB",
         "\xFF\xFF\xFF\xFF"
         "ab"s,
         false, BinaryReader::kNoLimit, BinaryReader::Error::Truncated},
        {"byte count one past the data",
         "\x03\x00\x00\x00"
         "ab"s,
         false, BinaryReader::kNoLimit, BinaryReader::Error::Truncated},
        {"unit count of 4 G",
         "\xFF\xFF\xFF\xFF"
         "abcd"s,
         true, BinaryReader::kNoLimit, BinaryReader::Error::Truncated},
        {"odd byte left for a unit",
         "\x01\x00\x00\x00"
         "a"s,
         true, BinaryReader::kNoLimit, BinaryReader::Error::Truncated},
        {"unit count above the caller's limit",
         "\x03\x00\x00\x00"
         "abcdef"s,
         true, 2, BinaryReader::Error::TooLarge},
        {"byte count above the caller's limit",
         "\x03\x00\x00\x00"
         "abc"s,
         false, 2, BinaryReader::Error::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BinaryReader r(c.data);
        bool good;
        if (c.utf16) {
            QString s;
            good = r.ReadUtf16(s, c.limit);
            // A failed string read leaves its output empty.
            EXPECT_TRUE(s.isEmpty());
        } else {
            std::string s;
            good = r.ReadSizedBytes(s, c.limit);
            EXPECT_TRUE(s.empty());
        }
        EXPECT_FALSE(good);
        EXPECT_EQ(r.error(), c.error);
    }

    // A limit is inclusive.
    const std::string exact = "\x02\x00\x00\x00"
                              "abcd"s;
    BinaryReader r(exact);
    QString s;
    // A count of 2 equals the limit of 2, and four bytes hold two units, so the read succeeds.
    EXPECT_TRUE(r.ReadUtf16(s, 2));
}

TEST(BinaryIo, CountsAreCheckedAgainstTheRemainingBytes)
{
    // Count 3 of records of at least 2 bytes needs 6 bytes; 5 remain.
    const std::string five = "\x03\x00\x00\x00"
                             "12345"s;
    BinaryReader tooFew(five);
    std::uint32_t n = 0;
    // Three records of at least 2 bytes need 6 bytes but only 5 remain; ReadCount reports this as
    // TooLarge, not Truncated.
    EXPECT_FALSE(tooFew.ReadCount(n, 2));
    EXPECT_EQ(tooFew.error(), BinaryReader::Error::TooLarge);

    const std::string six = "\x03\x00\x00\x00"
                            "123456"s;
    BinaryReader enough(six);
    EXPECT_TRUE(enough.ReadCount(n, 2));
    EXPECT_EQ(n, 3u);

    BinaryReader limited(six);
    // The third argument caps the count itself: 3 exceeds 2 even though three 1-byte records fit
    // in 6 bytes.
    EXPECT_FALSE(limited.ReadCount(n, 1, 2));

    // A huge count of zero-size records passes the size test but not an explicit limit.
    BinaryReader r(six);
    EXPECT_TRUE(r.CheckCount(1'000'000'000ULL, 0));
    EXPECT_FALSE(r.CheckCount(1'000'000'000ULL, 0, 1000));
}

TEST(BinaryIo, MagicMismatchIsABadValue)
{
    const std::string data = "TREEBIN1rest";
    BinaryReader good(data);
    EXPECT_TRUE(good.ExpectBytes("TREEBIN1"));
    // A matched magic consumes its 8 bytes and leaves "rest".
    EXPECT_EQ(good.Remaining(), 4u);
    BinaryReader bad(data);
    EXPECT_FALSE(bad.ExpectBytes("TCHTBIN2"));
    EXPECT_EQ(bad.error(), BinaryReader::Error::BadValue);
    // Four bytes against an eight-byte magic is reported as Truncated rather than BadValue.
    BinaryReader shortData(std::string_view("TREE"));
    EXPECT_FALSE(shortData.ExpectBytes("TREEBIN1"));
    EXPECT_EQ(shortData.error(), BinaryReader::Error::Truncated);
}

TEST(BinaryIo, NestingIsCapped)
{
    const std::string data;
    // The second constructor argument is the depth cap.
    BinaryReader r(data, 3);
    {
        BinaryReader::NestingGuard a(r), b(r), c(r);
        EXPECT_TRUE(a && b && c);
        EXPECT_EQ(r.Depth(), 3);
        BinaryReader::NestingGuard d(r);
        // The fourth guard would exceed the cap of 3, so it converts to false and records TooDeep.
        EXPECT_FALSE(d);
        EXPECT_EQ(r.error(), BinaryReader::Error::TooDeep);
    }
    // Destroying all four guards, the refused one included, returns the depth to 0.
    EXPECT_EQ(r.Depth(), 0);
}
