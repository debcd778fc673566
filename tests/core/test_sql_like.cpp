// LIKE on the program's connections: case ignored for every letter, the wildcards and ESCAPE as SQLite's own.
#include "core/sql_like.h"

#include "core/database.h"
#include "test_database_fixture.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace {

class SqlLikeTest : public DatabaseTest {
protected:
    // The value of the expression as the connection gives it: 1, 0, or -2 for NULL.
    int Value(const std::string& expression)
    {
        SqliteStatement st(db_.handle(), "SELECT " + expression + ";");
        EXPECT_TRUE(st.ok()) << expression;
        if (!st.ok() || st.Step() != SQLITE_ROW)
            return -1;
        return st.ColumnIsNull(0) ? -2 : static_cast<int>(st.ColumnInt64(0));
    }
};

TEST_F(SqlLikeTest, CaseIsIgnoredForEveryLetterAndTheWildcardsKeepTheirMeaning)
{
    const struct {
        const char* expression;
        int value;
    } cases[] = {
        {"'Привет, мир' LIKE '%привет%'", 1},
        {"'привет' LIKE 'ПРИВЕТ'", 1},
        {"'ЁЛКА' LIKE 'ёлка'", 1},
        {"'елка' LIKE 'ёлка'", 0}, // е is not ё
        {"'Straße' LIKE 'STRASSE'", 0}, // one letter stays one letter
        {"'Hello' LIKE 'h_llo'", 1},
        {"'Пока' LIKE 'п_ка'", 1},
        {"'😀x' LIKE '_X'", 1}, // one character, however many bytes or units
        {"'abc' LIKE 'a%%%c'", 1},
        {"'abc' LIKE 'a%d'", 0},
        {"'' LIKE '%'", 1},
        {"'a' LIKE ''", 0},
        {"'50%' LIKE '50!%' ESCAPE '!'", 1},
        {"'501' LIKE '50!%' ESCAPE '!'", 0},
        {"'a_b' LIKE 'A!_B' ESCAPE '!'", 1},
        {"'axb' LIKE 'A!_B' ESCAPE '!'", 0},
        {"'Ё%' LIKE 'ё#%' ESCAPE '#'", 1},
        {"NULL LIKE 'a'", -2},
        {"'a' LIKE NULL", -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Value(c.expression), c.value) << c.expression;
    // A table's rows, with the pattern kept for the statement.
    RunSql(db_.handle(), "CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('Привет'),('ПРИВЕТ'),('пока'),(NULL);");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM t WHERE x LIKE '%ивет';"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM t WHERE x NOT LIKE 'п%';"), 0);
    // An escape of more than one character is refused as by SQLite.
    SqliteStatement bad(db_.handle(), "SELECT 'a' LIKE 'a' ESCAPE 'ab';");
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(bad.Step(), SQLITE_ERROR);
}

// A row's text is read straight from its bytes; whatever they hold (ASCII, Cyrillic, a byte-order mark, bytes
// that are not UTF-8), it matches as the text they decode to does.
TEST_F(SqlLikeTest, EveryTextMatchesAsTheTextItsBytesDecodeTo)
{
    const std::string texts[] = {"Hello", "ПРИВЕТ мир", "ЁЖик",
                                 "\xEF\xBB\xBF"
                                 "abc",
                                 "a\xFF"
                                 "b",
                                 "\xC0\xAF"
                                 "x",
                                 "\xED\xA0\x80"
                                 "y",
                                 "\xF0\x9F\x98\x80"
                                 "X",
                                 "z\xE2\x82",
                                 "\xE2\x84\xAA"
                                 "elvin", // the Kelvin sign folds to k
                                 "\xC7\x85"
                                 "ungla", // a title-case letter
                                 // What the search for "%literal%" meets: near misses before the match, the
                                 // literal cut by the text's end, bytes that are not UTF-8 beside and inside a
                                 // candidate, a NUL among the bytes, a letter whose folding differs in length.
                                 "aaaAB abab", "ac a-b ПРИВЕД приве т", "xxab", "за ПРИВЕ",
                                 "\xD0\x9F\xFF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 привет",
                                 "\xE2"
                                 "ab",
                                 "\xE2\x84"
                                 "kab",
                                 std::string("a\0ab", 4),
                                 "\xC8\xBA"
                                 "b", // Ⱥ (2 bytes) folds to ⱥ (3 bytes)
                                 ""};
    const std::string patterns[] = {"%",
                                    "_",
                                    "h%",
                                    "%ивет%",
                                    "ёж%",
                                    "%x",
                                    "a_b",
                                    "__",
                                    "___",
                                    "%k%",
                                    "k%",
                                    "\xEF\xBB\xBF"
                                    "%",
                                    "%Z",
                                    "\xC7\x86"
                                    "%",
                                    "_ungla",
                                    "%ab%",
                                    "%AB%",
                                    "%K%",
                                    "%\xE2\x84\xAA%", // the Kelvin sign
                                    "%привет%",
                                    "%ПРИВЕ%",
                                    "%\xE2\xB1\xA5b%", // ⱥb
                                    "%ab%%",
                                    "%a!b%"};
    const auto hex = [](const std::string& bytes) {
        return "CAST(x'" + QByteArray::fromStdString(bytes).toHex().toStdString() + "' AS TEXT)";
    };
    for (const std::string& text : texts) {
        for (const std::string& pattern : patterns) {
            SCOPED_TRACE(text + " LIKE " + pattern);
            const bool expected = LikeMatches(QString::fromStdString(pattern), QString::fromStdString(text));
            EXPECT_EQ(Value(hex(text) + " LIKE " + hex(pattern)), expected ? 1 : 0);
            const bool escaped = LikeMatches(QString::fromStdString(pattern), QString::fromStdString(text), U'Ж');
            EXPECT_EQ(Value(hex(text) + " LIKE " + hex(pattern) + " ESCAPE 'Ж'"), escaped ? 1 : 0);
        }
    }
}

TEST(LikeMatches, AnEscapeWithNothingAfterItMatchesNothing)
{
    EXPECT_FALSE(LikeMatches(u"ab!", u"ab!", U'!'));
    EXPECT_TRUE(LikeMatches(u"ab!!", u"AB!", U'!'));
}

} // namespace
