/*
 * Tests QueryBuffers, which keeps a context's query texts in a chats-table row as a buffer plus a
 * put-aside saved text and a completed text. It also tests the checks that run on a query's text.
 * Each test gets a fresh database file in a temporary folder with the table already created, and
 * Row reloads the stored row to see what a call wrote. A closed database is checked to change
 * nothing.
 */
#include "compose/query_buffers.h"

#include "core/chat_record.h"
#include "core/database.h"

#include "support/captured_notifier.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class QueryBuffersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(openOrCreateDatabase(db, dir.filePath(QStringLiteral("quillora.db"))));
        ASSERT_TRUE(CreateChatsTable(db));
    }
    ChatRecord Row(std::int64_t context)
    {
        ChatRecord r;
        EXPECT_TRUE(r.Load(db, context));
        return r;
    }
    CapturedNotifier notifier;
    QTemporaryDir dir;
    Database db;
    // Declared after db, so db is constructed first. The callback names a new row "Чат N" for a
    // nonzero id and gives an empty name for 0.
    QueryBuffers buffers{db, [](std::int64_t id) { return id ? QStringLiteral("Чат %1").arg(id) : QString(); }};
};

} // namespace

TEST_F(QueryBuffersTest, ConfirmedTextsMoveByLength)
{
    // A confirmed text longer than five characters goes into all three fields.
    ASSERT_TRUE(buffers.Save(0, QStringLiteral("длинный запрос"), true));
    ChatRecord r = Row(0);
    EXPECT_EQ(r.query_buffer, QStringLiteral("длинный запрос"));
    EXPECT_EQ(r.query_saved, QStringLiteral("длинный запрос"));
    EXPECT_EQ(r.query_completed, QStringLiteral("длинный запрос"));

    // Five characters or fewer change only the buffer.
    ASSERT_TRUE(buffers.Save(0, QStringLiteral("12345"), true));
    r = Row(0);
    EXPECT_EQ(r.query_buffer, QStringLiteral("12345"));
    EXPECT_EQ(r.query_saved, QStringLiteral("длинный запрос"));
    // Cancel keeps the put-aside texts too.
    ASSERT_TRUE(buffers.Save(0, QStringLiteral("черновик текста"), false));
    // An unconfirmed save leaves the completed text alone but still replaces the buffer that Load
    // returns.
    EXPECT_EQ(Row(0).query_completed, QStringLiteral("длинный запрос"));
    EXPECT_EQ(buffers.Load(0), QStringLiteral("черновик текста"));
}

TEST_F(QueryBuffersTest, ClearAndRestoreAlternate)
{
    ASSERT_TRUE(buffers.Save(0, QStringLiteral("первый запрос"), true));
    // Clear puts the editor's text aside as the saved text and returns an empty text for the
    // editor.
    const auto cleared = buffers.Clear(0, QStringLiteral("второй текст"));
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->isEmpty());
    EXPECT_EQ(Row(0).query_saved, QStringLiteral("второй текст"));

    // An empty editor differs from both: the saved text comes back first.
    EXPECT_EQ(buffers.Restore(0, QString()), QStringLiteral("второй текст"));
    // Each restore returns whichever put-aside text the editor does not hold, so repeated calls
    // alternate between the two, and the buffer follows the last one returned.
    EXPECT_EQ(buffers.Restore(0, QStringLiteral("второй текст")), QStringLiteral("первый запрос"));
    EXPECT_EQ(buffers.Restore(0, QStringLiteral("первый запрос")), QStringLiteral("второй текст"));
    EXPECT_EQ(Row(0).query_buffer, QStringLiteral("второй текст"));
    // The user's own long text is never replaced.
    EXPECT_FALSE(buffers.Restore(0, QStringLiteral("мой новый текст")));
}

TEST_F(QueryBuffersTest, TemplateAndContextsAreSeparate)
{
    // The arguments are the context, the editor's current text and the template. The template
    // becomes the buffer and is returned, while the long current text is put aside.
    const auto inserted = buffers.InsertTemplate(7, QStringLiteral("старый текст"), QStringLiteral("[*тема*]"));
    ASSERT_TRUE(inserted);
    EXPECT_EQ(*inserted, QStringLiteral("[*тема*]"));
    ChatRecord chat = Row(7);
    EXPECT_EQ(chat.chat, QStringLiteral("Чат 7")); // a missing row is created under the chat's name
    EXPECT_EQ(chat.query_saved, QStringLiteral("старый текст"));
    EXPECT_EQ(buffers.Load(7), QStringLiteral("[*тема*]"));
    EXPECT_EQ(buffers.Load(0), QString());
    ASSERT_TRUE(buffers.InsertTemplate(7, QStringLiteral("abc"), QStringLiteral("x")));
    EXPECT_EQ(Row(7).query_saved, QStringLiteral("старый текст")); // a short text is not put aside
}

TEST_F(QueryBuffersTest, WithoutADatabaseNothingChanges)
{
    Database closed;
    // A Database that was never opened: Load gives an empty text and every other call reports
    // failure.
    QueryBuffers none(closed, {});
    EXPECT_EQ(none.Load(0), QString());
    EXPECT_FALSE(none.Store(0, QStringLiteral("x")));
    EXPECT_FALSE(none.Clear(0, QStringLiteral("текст")));
    EXPECT_FALSE(none.Restore(0, QString()));
    EXPECT_FALSE(none.InsertTemplate(0, QString(), QStringLiteral("t")));
}

// A lone opening "[ *" or closing "*\n]" counts as a marker left in the text, while brackets or
// stars on their own do not.
TEST(QueryChecks, MarkersLeftAndBareContinueRequests)
{
    struct Marker {
        const char* text;
        bool left;
    } markers[] = {
        {"[ *", true},  {"a *\n]", true},         {"[*x*]", true}, {"[ ]", false},
        {"* *", false}, {"обычный текст", false}, {"", false},     {"a*b", false},
    };
    for (const auto& m : markers)
        EXPECT_EQ(HasTemplateMarkerLeft(QString::fromUtf8(m.text)), m.left) << m.text;

    // A bare request is the single imperative word, in any case, with surrounding blanks and
    // trailing punctuation allowed. Extra words, leading punctuation or the noun form make it not
    // bare.
    struct Continue {
        const char* text;
        bool bare;
    } continues[] = {
        {"  продолжите!!  ", true},        {"Продолжи", true},     {"ПРОДОЛЖАЙТЕ.", true}, {"продолжить ?", true},
        {"продолжите, пожалуйста", false}, {"...продолжи", false}, {"продолжение", false}, {"", false},
    };
    for (const auto& c : continues)
        EXPECT_EQ(IsBareContinueRequest(QString::fromUtf8(c.text)), c.bare) << c.text;
}
