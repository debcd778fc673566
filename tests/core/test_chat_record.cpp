/*
 * Checks ChatRecord's storage in the chats table. Creating the table can be repeated and seeds one
 * row for idchat 0. LoadOrCreate inserts a chat once and loads it afterwards, and Save updates the
 * row it finds by idchat. On a missing table or a closed database, calls return false quietly.
 */
#include "test_database_fixture.h"

#include "core/chat_record.h"

TEST_F(DatabaseTest, CreateChatsTableMakesOneRowForQueriesOutsideChats)
{
    ASSERT_TRUE(CreateChatsTable(db_));
    // A second call must succeed without adding a second seed row, as the count of one below
    // shows.
    ASSERT_TRUE(CreateChatsTable(db_));
    EXPECT_TRUE(TableExists(db_, "chats"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM chats"), 1);
    ChatRecord r;
    // The seed row belongs to idchat 0, and every field but id must equal a default ChatRecord.
    ASSERT_TRUE(r.Load(db_, 0));
    EXPECT_GT(r.id, 0);
    ChatRecord expected;
    expected.id = r.id;
    EXPECT_EQ(r, expected);
}

TEST_F(DatabaseTest, LoadOrCreateInsertsANewChatOnceAndThenLoadsIt)
{
    ASSERT_TRUE(CreateChatsTable(db_));
    ChatRecord r;
    r.query_buffer = "stale";
    // The stale buffer must be cleared, because a newly created chat carries only its idchat and
    // name.
    ASSERT_TRUE(r.LoadOrCreate(db_, 77, QStringLiteral("Мой чат")));
    EXPECT_GT(r.id, 0);
    EXPECT_EQ(r.idchat, 77);
    EXPECT_EQ(r.chat, QStringLiteral("Мой чат"));
    EXPECT_TRUE(r.query_buffer.isEmpty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM chats WHERE idchat = 77 AND query_saved = '' AND idprompt = 0"), 1);

    r.query_buffer = QStringLiteral("черновик 🙂");
    r.query_saved = "saved";
    r.query_completed = "done";
    // This value lies above the 32-bit range, so the test shows that idprompt round-trips as a
    // 64-bit number.
    r.idprompt = 5000000000LL;
    r.reserve2 = "r2";
    ASSERT_TRUE(r.Save(db_));

    ChatRecord again;
    // The chat exists now, so the new name is ignored and every saved field comes back.
    ASSERT_TRUE(again.LoadOrCreate(db_, 77, QStringLiteral("другое имя")));
    EXPECT_EQ(again, r);
}

TEST_F(DatabaseTest, SaveOfAKnownChatUpdatesItsRowInPlace)
{
    ASSERT_TRUE(CreateChatsTable(db_));
    ChatRecord first;
    ASSERT_TRUE(first.LoadOrCreate(db_, 3, "a"));
    ChatRecord second; // knows only the idchat, not the row id
    second.idchat = 3;
    second.chat = "b";
    second.query_buffer = "text";
    // With id 0, Save finds the row by idchat, updates it and takes over its id rather than
    // inserting a new row.
    ASSERT_TRUE(second.Save(db_));
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM chats WHERE idchat = 3"), 1);
    ChatRecord loaded;
    ASSERT_TRUE(loaded.Load(db_, 3));
    EXPECT_EQ(loaded, second);
}

TEST_F(DatabaseTest, LoadOfAMissingChatLeavesTheRecord)
{
    ASSERT_TRUE(CreateChatsTable(db_));
    ChatRecord r;
    r.chat = "kept";
    r.id = 9;
    const ChatRecord before = r;
    EXPECT_FALSE(r.Load(db_, 12345));
    EXPECT_EQ(r, before);
}

TEST_F(DatabaseTest, ChatsFailSilently)
{
    ChatRecord r;
    // No table yet.
    EXPECT_FALSE(r.Load(db_, 0));
    EXPECT_FALSE(r.LoadOrCreate(db_, 1, "x"));
    r.idchat = 1;
    EXPECT_FALSE(r.Save(db_));
    Database closed;
    EXPECT_FALSE(CreateChatsTable(closed));
    EXPECT_FALSE(r.LoadOrCreate(closed, 1, "x"));
    EXPECT_FALSE(r.Save(closed));
    // Failures show only in the return values, and nothing reaches the notifier.
    EXPECT_TRUE(notes_.messages().isEmpty());
}

TEST_F(DatabaseTest, BoundTextsAreStoredAsGiven)
{
    ASSERT_TRUE(CreateChatsTable(db_));
    ChatRecord r;
    ASSERT_TRUE(r.LoadOrCreate(db_, 8, "x'); DROP TABLE chats; --"));
    ChatRecord back;
    ASSERT_TRUE(back.Load(db_, 8));
    EXPECT_EQ(back.chat, "x'); DROP TABLE chats; --");
    EXPECT_TRUE(TableExists(db_, "chats"));
}
