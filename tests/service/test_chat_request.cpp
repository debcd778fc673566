/*
 * Tests for building chat requests. BuildChatRequest turns a QueryRequest plus settings, database
 * and chats file into a compact wire envelope (auth, payload, price) and a two-space-indented
 * stored copy of the payload, and the fixture's Build checks that the two agree. The tests cover
 * how the system message is composed from prompt, hidden rules, an optional product block and an
 * end marker. They also cover the user-id fallback, reasoning levels, rounding of sampling values,
 * attachment parts, and chat history. History rows count only when they are both in the database
 * and filed as query nodes in chats.dat, which StoreRow does in that order.
 */
#include "service/chat_request.h"

#include "core/settings_positions.h"
#include "support/captured_notifier.h"
#include "core/database.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using nlohmann::json;

namespace {

// Expected pieces of every system message, converted to UTF-8 for comparison with the parsed JSON.
// kEnd is the marker that ends each system message.
const std::string kRules = Utf16ToUtf8(HiddenRulesBlock());
const std::string kDefault = Utf16ToUtf8(DefaultSystemPrompt());
const std::string kEnd = "\n\n#END#OPTION#";

// Settings are reset with a fixed time and given an account email and a password with a space and
// double quotes, so JSON escaping of auth is exercised. The request fields set here are the
// defaults that tests change one at a time.
class ChatRequestTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(openOrCreateDatabase(db_, dir_.filePath(QStringLiteral("quillora.db"))));
        store_ = std::make_unique<SettingsTree>(dir_.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*store_, 1700000000);
        ASSERT_TRUE(store_->SetText(pos::kAccountEmail, QStringLiteral("reader@example.ru")));
        ASSERT_TRUE(store_->SetText(pos::kAccountPassword, QStringLiteral("p@ss \"word\"")));
        request_.text = QStringLiteral("Привет, мир");
        request_.model = QStringLiteral("vendor/model-1");
        request_.systemPrompt = QStringLiteral("Ты — строгий редактор текста.");
        request_.maxTokens = 2048;
        request_.temperature = 0.7;
        request_.topP = 1.0;
    }

    // The file does not exist until FileQueryNode first saves it.
    QString ChatsFile() const { return dir_.filePath(QStringLiteral("chats.dat")); }

    // A fresh value on each call, so settings changed during a test are seen by the next Build.
    ChatRequestSources Sources() { return ChatRequestSourcesFrom(store_.get(), &db_, ChatsFile(), "abcdefghij012345"); }

    void SetChatMode(bool on) { ASSERT_TRUE(store_->SetInt(pos::kChatMode, on ? 1 : 0)); }

    // Builds and parses both texts; the stored text must be the wire payload indented by two.
    void Build(int chatId = 0, int paid = 0)
    {
        // Three checks tie the outputs together. The wire payload must equal the parsed stored
        // text. The stored text must equal an indent-2 dump with ensure_ascii off, so non-ASCII
        // stays UTF-8. The wire must equal a compact dump, whose object keys nlohmann::json emits
        // in sorted order.
        std::string wire, stored;
        QString error;
        ASSERT_TRUE(BuildChatRequest(request_, chatId, paid, Sources(), wire, stored, &error)) << error.toStdString();
        wireText_ = wire;
        storedText_ = stored;
        wire_ = json::parse(wire);
        payload_ = json::parse(stored);
        ASSERT_EQ(wire_.at("payload"), payload_);
        ASSERT_EQ(stored, payload_.dump(2, ' ', false));
        ASSERT_EQ(wire, wire_.dump());
    }

    // Creates any missing parent directories, writes the bytes and returns the full path. The file
    // is closed when f leaves scope.
    QString WriteFile(const QString& relative, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // The row id exists only after the insert, and the query node has to name it. The node id is
    // then written back onto the row with the chat id. Returns the row id.
    std::int64_t StoreRow(int chat, const std::string& model, std::int64_t created, const std::string& query,
                          const std::string& response, int promptTokens = 1, int completionTokens = 2)
    {
        QueryRecord r;
        r.idchat = chat;
        r.model_code = model;
        r.created = created;
        r.query = query;
        r.response = response;
        r.prompt_tokens = promptTokens;
        r.completion_tokens = completionTokens;
        const std::int64_t id = insertRecord(db_, r);
        EXPECT_TRUE(updateQueryRec4Idchat(db_, id, chat, FileQueryNode(chat, model, id)));
        return id;
    }

    // A query node of the row under the chat's model node in chats.dat, as the query job files one; the chat gets
    // the id given (it must not be taken yet). The node's id.
    std::int32_t FileQueryNode(std::int32_t chat, const std::string& model, std::int64_t rowId)
    {
        // Loads an existing chats.dat so earlier nodes are kept. To give the new chat exactly the
        // requested id, nextId is set to it before AddChat, which requires the id not to be below
        // nextId. The query node names the row id, cast to 32 bits.
        TreeChats tree;
        if (QFileInfo::exists(ChatsFile()))
            EXPECT_TRUE(tree.Load(ChatsFile()));
        if (!tree.FindById(chat)) {
            EXPECT_LE(tree.nextId, static_cast<std::uint32_t>(chat));
            tree.nextId = static_cast<std::uint32_t>(chat);
            EXPECT_EQ(tree.AddChat(1, QStringLiteral("чат"), {}, {}), chat);
        }
        const std::int32_t modelNode = AddModelNode(tree, chat, Utf8ToUtf16(model), 0, {}, {});
        const std::int32_t node
            = AddQueryNode(tree, modelNode, QStringLiteral("вопрос"), static_cast<std::int32_t>(rowId), {}, {});
        EXPECT_TRUE(tree.Save(ChatsFile()));
        return node;
    }

    QTemporaryDir dir_;
    Database db_;
    std::unique_ptr<SettingsTree> store_;
    QueryRequest request_;
    std::string wireText_, storedText_;
    json wire_, payload_;
};

// The stored request shape: a system message followed by the user text. The stored response shape:
// one choice whose assistant message holds the answer.
std::string StoredRequest(const std::string& userText)
{
    return json{{"messages", {{{"content", "sys"}, {"role", "system"}}, {{"content", userText}, {"role", "user"}}}}}
        .dump(2);
}

std::string StoredResponse(const std::string& answer)
{
    return json{{"id", "gen"}, {"choices", {{{"message", {{"content", answer}, {"role", "assistant"}}}}}}}.dump(2);
}

// Level 2 maps to effort "low", and paid 1 becomes "price":1. The system content is the prompt,
// the rules and the end marker. The user field repeats the email. top_p 1.0 is written as "1.0",
// not "1".
TEST_F(ChatRequestTest, WireBodyIsCompactSortedEnvelope)
{
    request_.reasoningLevel = 2;
    Build(0, 1);
    const std::string system = Utf16ToUtf8(request_.systemPrompt) + kRules + kEnd;
    const std::string expected
        = R"({"auth":{"password":"p@ss \"word\"","user_id":"reader@example.ru"},"payload":{"max_tokens":2048,)"
          R"("messages":[{"content":)"
          + json(system).dump(-1, ' ', false)
          + R"(,"role":"system"},{"content":"Привет, мир","role":"user"}],"model":"vendor/model-1",)"
            R"("reasoning":{"effort":"low","enabled":true},"stream":false,"temperature":0.7,"top_p":1.0,)"
            R"("user":"reader@example.ru"},"price":1})";
    EXPECT_EQ(wireText_, expected);
    EXPECT_EQ(storedText_.find("\\u"), std::string::npos); // non-ASCII stays UTF-8
    EXPECT_NE(storedText_.find("\n  \"max_tokens\": 2048,\n"), std::string::npos);
}

// Prompts under ten characters are replaced by the default: the empty one, the 9-character
// "123456789" and the 5-character "[нет]". The 10-character "1234567890" and the 11-character
// "Будь краток" are kept. Either head is followed by the rules and the end marker.
TEST_F(ChatRequestTest, SystemPromptLengthRuleAndHiddenBlock)
{
    struct Case {
        QString prompt;
        bool replaced;
    } cases[] = {
        {QString(), true},
        {QStringLiteral("123456789"), true},
        {QStringLiteral("1234567890"), false},
        {QStringLiteral("[нет]"), true},
        {QStringLiteral("Будь краток"), false},
    };
    for (const Case& c : cases) {
        request_.systemPrompt = c.prompt;
        Build();
        const json& system = payload_.at("messages").at(0);
        EXPECT_EQ(system.at("role"), "system");
        const std::string head = c.replaced ? kDefault : Utf16ToUtf8(c.prompt);
        EXPECT_EQ(system.at("content"), head + kRules + kEnd) << c.prompt.toStdString();
        EXPECT_NE(wireText_.find("# OPTIONAL PROMPT : "), std::string::npos);
    }
}

// The product block is added only when the query contains one of the matched forms. The Cyrillic
// stem matches in lower, upper and mixed case. The Latin form matches only capitalised, not lower
// or upper case. A misspelling with a single "л" does not match. When present, the block sits
// right before the end marker.
TEST_F(ChatRequestTest, ProductBlockFollowsCaseSensitiveStems)
{
    struct Case {
        const char* text;
        bool product;
    } cases[] = {
        {"Что умеет Квиллора?", true}, {"про квиллору", true},       {"КВИЛЛОРА", true},  {"КвилЛора", true},
        {"Is Quillora good?", true},   {"is quillora good?", false}, {"QUILLORA", false}, {"Квилора", false},
    };
    for (const Case& c : cases) {
        request_.text = QString::fromUtf8(c.text);
        Build();
        const std::string system = payload_.at("messages").at(0).at("content");
        const bool has = system.find("## КВИЛЛОРА : ") != std::string::npos;
        EXPECT_EQ(has, c.product) << c.text;
        EXPECT_TRUE(system.ends_with(kEnd));
        if (has) {
            EXPECT_TRUE(system.ends_with(Utf16ToUtf8(ProductBlock()) + kEnd));
        }
    }
}

// A set email is sent as the user. An empty email or the "[не задан]" text falls back to the
// sources' generated identifier with a fixed domain suffix. auth.user_id always equals
// payload.user.
TEST_F(ChatRequestTest, UserValueFallsBackToGeneratedIdentifier)
{
    const struct {
        QString email;
        bool own;
    } cases[] = {{QStringLiteral("me@mail.ru"), true}, {QString(), false}, {QStringLiteral("[не задан]"), false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(store_->SetText(pos::kAccountEmail, c.email));
        Build();
        const std::string user = payload_.at("user");
        EXPECT_EQ(wire_.at("auth").at("user_id"), user);
        if (c.own) {
            EXPECT_EQ(user, Utf16ToUtf8(c.email));
        } else {
            EXPECT_TRUE(user.ends_with("@zendorix")) << user;
            EXPECT_EQ(user, Utf16ToUtf8(Sources().userIdentifier) + "@zendorix");
        }
    }
}

// With no settings and no database, the password is empty, the user id comes from the identifier
// given here, and chat 5 gets no history: only the system and user messages.
TEST_F(ChatRequestTest, MissingSettingsGiveEmptyAccount)
{
    ChatRequestSources sources = ChatRequestSourcesFrom(nullptr, nullptr, ChatsFile(), "abcdefghij012345");
    sources.userIdentifier = QStringLiteral("tester");
    std::string wire, stored;
    ASSERT_TRUE(BuildChatRequest(request_, 5, 0, sources, wire, stored));
    const json envelope = json::parse(wire);
    EXPECT_EQ(envelope.at("auth").at("password"), "");
    EXPECT_EQ(envelope.at("auth").at("user_id"), "tester@zendorix");
    EXPECT_EQ(envelope.at("payload").at("messages").size(), 2u);
}

// Level -1 omits the key and 0 disables reasoning. Levels 1 to 5 name the effort. Level 7, outside
// that range, gives the same result as level 3.
TEST_F(ChatRequestTest, ReasoningLevels)
{
    const struct {
        int level;
        const char* expected; // nullptr: key absent
    } cases[] = {
        {-1, nullptr},
        {0, R"({"enabled":false})"},
        {1, R"({"effort":"minimal","enabled":true})"},
        {2, R"({"effort":"low","enabled":true})"},
        {3, R"({"effort":"medium","enabled":true})"},
        {4, R"({"effort":"high","enabled":true})"},
        {5, R"({"effort":"xhigh","enabled":true})"},
        {7, R"({"effort":"medium","enabled":true})"},
    };
    for (const auto& c : cases) {
        request_.reasoningLevel = c.level;
        Build();
        if (!c.expected) {
            EXPECT_FALSE(payload_.contains("reasoning")) << c.level;
        } else {
            EXPECT_EQ(payload_.at("reasoning").dump(), c.expected) << c.level;
        }
    }
}

// Values are rounded to hundredths, halves away from zero: 0.125 becomes 0.13 and -0.125 becomes
// -0.13, while 0.004 becomes 0.0. The float 0.7f, which is slightly below 0.7 as a double, still
// prints as 0.7. Whole values keep one decimal, as in "1.0".
TEST_F(ChatRequestTest, TemperatureAndTopPRoundToHundredths)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.555, "0.56"},   {0.7, "0.7"},   {static_cast<double>(0.7f), "0.7"},
        {1.0, "1.0"},      {0.0, "0.0"},   {0.125, "0.13"},
        {-0.125, "-0.13"}, {0.004, "0.0"},
    };
    for (const auto& c : cases) {
        request_.temperature = c.value;
        request_.topP = c.value;
        Build();
        EXPECT_NE(wireText_.find(std::string("\"temperature\":") + c.text + ","), std::string::npos) << c.value;
        EXPECT_NE(wireText_.find(std::string("\"top_p\":") + c.text + ","), std::string::npos) << c.value;
        EXPECT_TRUE(payload_.at("temperature").is_number_float());
    }
}

TEST_F(ChatRequestTest, EachAttachmentKindBecomesItsPart)
{
    // The kind follows the extension case-insensitively, as ".PNG" shows, and a file named only
    // ".mp3" is still audio. The .docx file is skipped. Parts keep the list order after the
    // leading text part. Image, video and PDF go as data URLs; audio goes as raw base64 with its
    // format. The PDF part carries the file's own name.
    const QByteArray png("\x89PNG\r\n", 6);
    const QByteArray mp3("ID3audio");
    const QByteArray mp4("....ftypmp4");
    const QByteArray pdf("%PDF-1.4");
    const QString image = WriteFile(QStringLiteral("a/photo.PNG"), png);
    const QString audio = WriteFile(QStringLiteral("a/song.mp3"), mp3);
    const QString dotAudio = WriteFile(QStringLiteral("b/.mp3"), mp3);
    const QString video = WriteFile(QStringLiteral("a/clip.mp4"), mp4);
    const QString doc = WriteFile(QStringLiteral("a/Отчёт.pdf"), pdf);
    const QString skipped = WriteFile(QStringLiteral("a/notes.docx"), "x");
    request_.attachments = QStringList{image, skipped, audio, dotAudio, video, doc}.join(u';');
    Build();

    const json& user = payload_.at("messages").back();
    EXPECT_EQ(user.at("role"), "user");
    const auto b64 = [](const QByteArray& bytes) { return bytes.toBase64().toStdString(); };
    const json expected = json::array({
        {{"text", "Привет, мир"}, {"type", "text"}},
        {{"image_url", {{"url", "data:image/png;base64," + b64(png)}}}, {"type", "image_url"}},
        {{"input_audio", {{"data", b64(mp3)}, {"format", "mp3"}}}, {"type", "input_audio"}},
        {{"input_audio", {{"data", b64(mp3)}, {"format", "mp3"}}}, {"type", "input_audio"}},
        {{"type", "video_url"}, {"video_url", {{"url", "data:video/mp4;base64," + b64(mp4)}}}},
        {{"file", {{"file_data", "data:application/pdf;base64," + b64(pdf)}, {"filename", "Отчёт.pdf"}}},
         {"type", "file"}},
    });
    EXPECT_EQ(user.at("content"), expected);
}

// Even when every attachment is skipped, and the list has a trailing empty entry, the user content
// stays a part array holding only the text part.
TEST_F(ChatRequestTest, OnlyUnknownAttachmentsStillSendPartArray)
{
    request_.attachments = WriteFile(QStringLiteral("notes.docx"), "x") + QStringLiteral(";");
    Build();
    EXPECT_EQ(payload_.at("messages").back().at("content"), json::parse(R"([{"text":"Привет, мир","type":"text"}])"));
}

// One unreadable path fails the whole build, even after a readable one. Both outputs are cleared
// from "old", and the error names the missing path.
TEST_F(ChatRequestTest, UnreadableAttachmentSendsNothing)
{
    const QString missing = dir_.filePath(QStringLiteral("gone/photo.png"));
    request_.attachments = WriteFile(QStringLiteral("ok.png"), "x") + u';' + missing;
    std::string wire = "old", stored = "old";
    QString error;
    EXPECT_FALSE(BuildChatRequest(request_, 0, 0, Sources(), wire, stored, &error));
    EXPECT_TRUE(wire.empty());
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(error.contains(missing));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось прочитать файл вложения")));
}

// Chat 7 gets two filed rows of the model, created at 200 and at 100. It also gets a filed row of
// another model, and chat 20 gets a filed row of the same model.
TEST_F(ChatRequestTest, ChatHistoryInChatModeOnly)
{
    const std::string model = "vendor/model-1";
    const std::int64_t second = StoreRow(7, model, 200, StoredRequest("второй вопрос"), StoredResponse("второй ответ"));
    StoreRow(7, model, 100, StoredRequest("первый вопрос"), StoredResponse("первый ответ"));
    StoreRow(7, "other/model", 150, StoredRequest("чужая модель"), StoredResponse("x"));
    StoreRow(20, model, 150, StoredRequest("чужой чат"), StoredResponse("x"));
    // Rows of chat 7 that chats.dat does not file under it (left over from a lost file, one naming a node id that
    // a new node took since): never history.
    QueryRecord filed;
    ASSERT_TRUE(getRecordById(db_, second, filed));
    // Node 0, 500 and 20 name no filed query of this row. filed.idnode is already filed for the
    // row of time 200, so a different row claiming it is still not history.
    for (const int node : {0, 500, 20, filed.idnode}) {
        QueryRecord orphan;
        orphan.idchat = 7;
        orphan.idnode = node;
        orphan.model_code = model;
        orphan.created = 120;
        orphan.query = StoredRequest("чужой вопрос");
        orphan.response = StoredResponse("чужой ответ");
        ASSERT_GT(insertRecord(db_, orphan), 0);
    }

    // Without chat mode, only the system and user messages are sent.
    SetChatMode(false);
    Build(7);
    EXPECT_EQ(payload_.at("messages").size(), 2u);

    SetChatMode(true);
    Build(7);
    const json& messages = payload_.at("messages");
    // In chat mode the history of chat 7 and this model comes between the system message and the
    // new query, in ascending created order (100, then 200). Other models, other chats and unfiled
    // rows are left out.
    ASSERT_EQ(messages.size(), 6u);
    const char* expected[][2] = {{"user", "первый вопрос"},
                                 {"assistant", "первый ответ"},
                                 {"user", "второй вопрос"},
                                 {"assistant", "второй ответ"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(messages.at(i + 1), json({{"content", expected[i][1]}, {"role", expected[i][0]}})) << i;
    }
    EXPECT_EQ(messages.at(5).at("content"), "Привет, мир");
}

TEST_F(ChatRequestTest, HistoryRowsSkipWhatCannotBeRead)
{
    // Row 1 yields nothing: its user content has only an image part and its answer content is not
    // a string, and neither case raises a notice. Row 2's answer is not JSON. Row 3's request is
    // broken.
    CapturedNotifier notifier;
    const std::string model = "m";
    // Only an image part: no user entry. A non-string answer content: no assistant entry.
    StoreRow(3, model, 1, R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"x"}}]}]})",
             R"({"choices":[{"message":{"content":[{"type":"text","text":"a"}]}}]})");
    StoreRow(3, model, 2, StoredRequest("q2"), "not json", 11, 22);
    StoreRow(3, model, 3, "{broken", StoredResponse("a3"), 33, 44);

    std::vector<ChatHistoryEntry> rows;
    ASSERT_TRUE(LoadChatHistoryRows(db_, ChatsFile(), 3, model, rows));
    // The user entry takes the row's prompt tokens (11) and the assistant entry its completion
    // tokens (44). Each unreadable JSON gives one notice, in row order.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].role, "user");
    EXPECT_EQ(rows[0].content, "q2");
    EXPECT_EQ(rows[0].tokens, 11);
    EXPECT_EQ(rows[1].role, "assistant");
    EXPECT_EQ(rows[1].content, "a3");
    EXPECT_EQ(rows[1].tokens, 44);

    const QStringList messages = notifier.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("JSON Parse Assistant Error: "))) << messages[0].toStdString();
    EXPECT_TRUE(messages[1].startsWith(QStringLiteral("JSON Parse Error: "))) << messages[1].toStdString();
}

TEST_F(ChatRequestTest, HistoryFailureSendsNoHistoryAndNoMessage)
{
    CapturedNotifier notifier;
    StoreRow(4, "vendor/model-1", 1, StoredRequest("q"), StoredResponse("a"));
    SetChatMode(true);
    // With the queries table gone, loading fails. The request is still built, with no history and
    // no notice.
    ASSERT_EQ(sqlite3_exec(db_.handle(), "DROP TABLE queries;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::vector<ChatHistoryEntry> rows{{"user", "stale", 1}};
    EXPECT_FALSE(LoadChatHistoryRows(db_, ChatsFile(), 4, "vendor/model-1", rows));
    Build(4);
    EXPECT_EQ(payload_.at("messages").size(), 2u);
    EXPECT_TRUE(notifier.messages().isEmpty());

    // A default-constructed Database is never opened, so loading fails.
    Database closed;
    EXPECT_FALSE(LoadChatHistoryRows(closed, ChatsFile(), 4, "m", rows));
}

TEST_F(ChatRequestTest, StoredRequestReadsBackAsUserText)
{
    // With attachments the user content is an array; the reader still finds the query text.
    request_.attachments = WriteFile(QStringLiteral("p.png"), "x");
    // With an attachment the stored user content is a part array. The reader takes the text part
    // from it.
    Build();
    EXPECT_EQ(UserTextOfStoredRequest(storedText_), std::optional<std::string>("Привет, мир"));
}

TEST(StoredReaders, UserText)
{
    CapturedNotifier notifier;
    const struct {
        const char* json;
        std::optional<std::string> text;
    } cases[] = {
        {R"({"messages":[{"role":"user","content":"a"},{"role":"user","content":"b"}]})", "b"},
        {R"({"messages":[{"role":"user","content":"a"},{"role":"user","content":[{"type":"image_url"}]}]})", "a"},
        {R"({"messages":[{"role":"user","content":"a"},{"role":"user"}]})", "a"},
        {R"({"messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"}]})", "a"},
        {R"({"messages":[{"role":"user","content":"a"},"junk",{"content":"c"}]})", "a"},
        {R"({"messages":[{"role":"user","content":5}]})", std::nullopt},
        {R"({"messages":{}})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    // The last user message with string content or a text part wins. A later user message with no
    // content, only an image, or no role is passed over, as are assistant and non-object entries.
    // A numeric content, non-array messages, or a non-object top level give nullopt. None of these
    // produce a notice.
    for (const auto& c : cases)
        EXPECT_EQ(UserTextOfStoredRequest(c.json), c.text) << c.json;
    EXPECT_TRUE(notifier.messages().isEmpty());
}

TEST(StoredReaders, AnswerTextAndFirstTextPart)
{
    const struct {
        const char* json;
        std::optional<std::string> text;
    } answers[] = {
        {R"({"choices":[{"message":{"content":"ok"}},{"message":{"content":"second"}}]})", "ok"},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":[{"message":"x"}]})", std::nullopt},
        {R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
        {R"({"choices":{}})", std::nullopt},
    };
    // Only the first choice counts, and its message content must be a string. Empty choices, a
    // non-object message, null content, or non-array choices give nullopt.
    for (const auto& c : answers)
        EXPECT_EQ(AnswerTextOfStoredResponse(c.json), c.text) << c.json;

    // FirstTextPart needs an array. It returns the first element typed "text" whose text is a
    // string, skipping an untyped part and a numeric text.
    EXPECT_EQ(FirstTextPart(json::parse(R"([{"text":"no type"},{"type":"text","text":1},{"type":"text","text":"t"}])")),
              std::optional<std::string>("t"));
    EXPECT_EQ(FirstTextPart(json::parse(R"({"type":"text","text":"t"})")), std::nullopt);
}

TEST(ContentPartRecord, ConstructorsAndJson)
{
    // One argument makes a text part. Two arguments leave detail empty. The third argument is the
    // detail, which ContentPartJson nests as the audio format.
    const ContentPart text("вопрос");
    EXPECT_EQ(text.type, "text");
    EXPECT_EQ(text.data, "вопрос");
    EXPECT_TRUE(text.detail.empty());
    const ContentPart image("image_url", "data:image/png;base64,AA==");
    EXPECT_TRUE(image.detail.empty());
    const ContentPart audio("input_audio", "AA==", "wav");
    EXPECT_EQ(audio.detail, "wav");
    EXPECT_EQ(ContentPartJson(audio),
              json::parse(R"({"input_audio":{"data":"AA==","format":"wav"},"type":"input_audio"})"));
    std::string moved = "x";
    EXPECT_EQ(JsonString(std::move(moved)), json("x"));
}

} // namespace
