// The assembled request through the real client to the fake service, and its reply back through the
// classification: what the query job does on its new-query road, without the storing.
#include "service/answer.h"
#include "service/chat_request.h"
#include "service/service_session.h"

#include "core/database.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using nlohmann::json;

namespace {

// Each test gets a fresh temporary directory holding the database and `chats.dat`, plus a fake
// service and a session aimed at the fake's base URL.
class RouterRoundTrip : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in `SetUp` makes gtest skip the test body, so no test runs against a
        // missing directory, database or session.
        ASSERT_TRUE(dir_.isValid());
        // The database starts empty in every test. The chat test depends on this when it expects
        // its first inserted row to get id 1.
        ASSERT_TRUE(openOrCreateDatabase(db_, dir_.filePath(QStringLiteral("quillora.db"))));
        // `PostRouter` is only called after `Recreate` has succeeded here.
        ASSERT_TRUE(session_.Recreate());
        // Points the request builder at `db_` and at `chats.dat` in the same temporary directory;
        // the chat test writes that file before building.
        sources_
            = ChatRequestSourcesFrom(nullptr, &db_, dir_.filePath(QStringLiteral("chats.dat")), "abcdefghij012345");
        // These account fields reappear as the envelope's `auth` object, with the email as
        // `user_id`.
        sources_.accountEmail = QStringLiteral("reader@example.ru");
        sources_.accountPassword = QStringLiteral("секрет");
        // With chat mode on, the chat test expects the stored earlier exchange to come back as
        // history messages.
        sources_.chatMode = true;
        request_.text = QStringLiteral("Опиши картинку");
        request_.model = QStringLiteral("vendor/vision:free");
        request_.systemPrompt = QStringLiteral("Отвечай как искусствовед.");
        request_.reasoningLevel = 3;
        request_.maxTokens = 1000;
        request_.temperature = 0.3;
        request_.topP = 0.9;
    }

    // Writes bytes into the temporary directory and returns the full path. A failed open is only a
    // non-fatal expectation, so the test goes on and fails later on the missing content.
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir_.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    QTemporaryDir dir_;
    Database db_;
    FakeService fake_;
    // `fake_` is declared before `session_`, so it is constructed first and `BaseUrl()` is ready
    // when the session is built.
    ServiceSession session_{fake_.BaseUrl()};
    ChatRequestSources sources_;
    QueryRequest request_;
};

TEST_F(RouterRoundTrip, ServiceReceivesTheWireBodyAndTheAnswerIsClassified)
{
    // Chat 12 holds the earlier query in chats.dat.
    TreeChats tree;
    // With `nextId` set to 12, `AddChat` hands out id 12, which the assertion pins.
    tree.nextId = 12;
    ASSERT_EQ(tree.AddChat(1, QStringLiteral("чат"), {}, {}), 12);
    const std::int32_t modelNode = AddModelNode(tree, 12, QStringLiteral("vendor/vision:free"), 0, {}, {});
    QueryRecord earlier;
    // The query node's id ties the database row to its place in the tree.
    earlier.idnode = AddQueryNode(tree, modelNode, QStringLiteral("Прошлый вопрос"), 1, {}, {});
    ASSERT_TRUE(tree.Save(dir_.filePath(QStringLiteral("chats.dat"))));
    earlier.idchat = 12;
    earlier.model_code = "vendor/vision:free";
    earlier.created = 10;
    // The builder takes history from these stored JSON texts: messages 1 and 2 of the wire body
    // come from the user content here and the reply content below.
    earlier.query = R"({"messages":[{"content":"Прошлый вопрос","role":"user"}]})";
    earlier.response = R"({"choices":[{"message":{"content":"Прошлый ответ"}}],"id":"gen-0"})";
    ASSERT_EQ(insertRecord(db_, earlier), 1); // the row the node files
    // The length 10 is needed because the bytes contain NULs, and `QByteArray` built from a bare
    // `char` pointer would stop at the first NUL. The two paths are joined with `';'`, and the
    // image and audio parts are expected in that same order.
    request_.attachments = WriteFile(QStringLiteral("picture.webp"), QByteArray("RIFF\0\0WEBP", 10)) + u';'
                           + WriteFile(QStringLiteral("voice.wav"), "RIFFwave");

    std::string wire, stored;
    QString error;
    // On success `wire` holds the whole envelope and `stored` only its payload; on failure the
    // error text is streamed into the assertion message.
    ASSERT_TRUE(BuildChatRequest(request_, 12, 0, sources_, wire, stored, &error)) << error.toStdString();

    // The reply is gzip-encoded, so `content` can only reach the classification if the client
    // decodes it.
    fake_.SetReply(
        "POST", "/api/v1/router",
        FakeReply::Json(R"({"success":true,"request_id":"rq-1","data":{"id":"gen-1","created":1700000001,)"
                        R"("choices":[{"message":{"content":"Это натюрморт."}}],"finish_reason":"stop",)"
                        R"("usage":{"prompt_tokens":120,"completion_tokens":8,"total_tokens":128,"cost":0}}})")
            .WithEncoding(FakeReply::Encoding::Gzip));
    const HttpResult result = session_.PostRouter(wire);
    const auto received = fake_.LastRequest("/api/v1/router");
    ASSERT_TRUE(received);
    // Shows that `PostRouter` sends the built body byte for byte.
    EXPECT_EQ(received->body, wire);

    const json envelope = json::parse(received->body);
    EXPECT_EQ(envelope.at("auth"), json({{"password", "секрет"}, {"user_id", "reader@example.ru"}}));
    EXPECT_EQ(envelope.at("price"), 0);
    const json& messages = envelope.at("payload").at("messages");
    // Four messages: the last one is the current query, split into three content parts.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages.at(1), json({{"content", "Прошлый вопрос"}, {"role", "user"}}));
    EXPECT_EQ(messages.at(2), json({{"content", "Прошлый ответ"}, {"role", "assistant"}}));
    const json& parts = messages.at(3).at("content");
    ASSERT_EQ(parts.size(), 3u);
    // The data URL carries the base64 of the exact file bytes, so the attachment travels
    // unchanged.
    EXPECT_EQ(parts.at(1).at("image_url").at("url"),
              "data:image/webp;base64," + QByteArray("RIFF\0\0WEBP", 10).toBase64().toStdString());
    EXPECT_EQ(parts.at(2).at("input_audio").at("format"), "wav");
    // What is kept equals the payload alone, so the `auth` object with the password is not part of
    // it.
    EXPECT_EQ(json::parse(stored), envelope.at("payload"));

    // `request_id` comes from the outer envelope, while content and token counts come from its
    // `data` object.
    const RouterAnswer answer = ClassifyAnswer(result);
    ASSERT_EQ(answer.status, AnswerStatus::Ok);
    EXPECT_EQ(answer.completion->request_id, "rq-1");
    EXPECT_EQ(answer.completion->content, "Это натюрморт.");
    EXPECT_EQ(answer.completion->prompt_tokens, 120);
    // An `Ok` answer produces no error page at all.
    EXPECT_TRUE(BuildErrorPage(answer, request_.model, request_.text, QString()).isEmpty());
}

TEST_F(RouterRoundTrip, RefusedAnswerBecomesErrorPage)
{
    std::string wire, stored;
    // No chat is given here, and the error pointer is left out.
    ASSERT_TRUE(BuildChatRequest(request_, 0, 1, sources_, wire, stored));
    // The `details` field is itself a JSON string; the upstream code and message shown on the page
    // are parsed out of it.
    fake_.SetReply("POST", "/api/v1/router",
                   FakeReply::Json(R"({"success":false,"error":{"code":"UPSTREAM_ERROR","message":"provider said no",)"
                                   R"("details":"{\"upstream_http_code\":429,\"upstream_message\":\"Too many\"}"}})",
                                   502));
    const RouterAnswer answer = ClassifyAnswer(session_.PostRouter(wire));
    ASSERT_EQ(answer.status, AnswerStatus::ServerError);
    const QString page = BuildErrorPage(answer, request_.model, request_.text.left(348), QStringLiteral("Vision"));
    // The page capitalises the first letter of the service message: "provider said no" becomes
    // "Provider said no".
    EXPECT_TRUE(page.contains(QStringLiteral("<td>Provider said no</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>429</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>Too many</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<li>Выберите другую модель")));
}

TEST_F(RouterRoundTrip, ClosedPortIsTransportErrorWithConnectionHint)
{
    // With the fake stopped the connection is refused, so no HTTP status exists.
    fake_.Stop();
    const RouterAnswer answer = ClassifyAnswer(session_.PostRouter("{}"));
    ASSERT_EQ(answer.status, AnswerStatus::TransportError);
    EXPECT_EQ(answer.error->http_status, 0);
    EXPECT_FALSE(answer.error->message.empty());
    const QString page = BuildErrorPage(answer, QString(), QString(), QString());
    EXPECT_TRUE(page.contains(QStringLiteral("доступность Интернет-соединения")));
    // A transport error page has no HTTP status row, only the hint to check the connection.
    EXPECT_FALSE(page.contains(QStringLiteral("HTTP статус")));
}

} // namespace
