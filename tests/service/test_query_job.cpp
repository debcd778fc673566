// The whole road of a query against the fake service: sent, classified, stored, filed in chats.dat and rendered;
// stored queries shown again; failures that store nothing; two jobs at once on one context.

#include "core/settings_positions.h"
#include "support/captured_notifier.h"
#include "support/fake_service.h"

#include "core/app_folders.h"
#include "core/catalogue_ops.h"
#include "core/chat_tree_ops.h"
#include "core/damaged_file.h"
#include "core/database.h"
#include "core/model_names.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "service/answer.h"
#include "service/query_job.h"
#include "service/service_session.h"
#include "service/stored_query.h"
#include "support/read_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <sys/resource.h>

using nlohmann::json;

namespace {

// Every query in these tests posts to this path on the fake service, and the tests count and read
// the recorded requests by this same key.
constexpr char kRouter[] = "/api/v1/router";
// This is the default model code for each Document. CompletionJson echoes it back, so the stored
// model_code and the model node's name are compared against it.
constexpr char kModel[] = "openai/gpt-test";

// Builds a completion body with one choice whose message starts as assistant role and content. The
// extra keys are merged over it, so callers add reasoning or images this way. The finish argument
// goes into both the top-level and the choice finish_reason. The fixed created and usage numbers
// are the ones the first test expects to find stored.
json CompletionJson(const std::string& id, const std::string& content, json extraMessage = json::object(),
                    const std::string& finish = "stop")
{
    json message{{"role", "assistant"}, {"content", content}};
    // update adds each key of extraMessage and overwrites any key already there. For example,
    // {"reasoning": ...} adds a field, while a "content" key would replace the answer text.
    message.update(extraMessage);
    return json{{"id", id},
                {"created", 1765500000},
                {"finish_reason", finish},
                {"model", kModel},
                {"choices", json::array({json{{"index", 0}, {"message", message}, {"finish_reason", finish}}})},
                {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 22}, {"total_tokens", 33}, {"cost", 0}}}};
}

// Wraps a completion in the success envelope the service is expected to send: success true, a
// request_id, and the completion under data. The failure cases below build envelopes that break
// this shape on purpose.
FakeReply Success(const json& completion)
{
    return FakeReply::Json(json{{"success", true}, {"request_id", "req-1"}, {"data", completion}}.dump());
}

// Each test gets its own temporary directory with three folders, a fresh database, default
// settings with chat mode on, and a chats.dat holding one folder with one chat. It also gets a
// session pointed at the fake service and a QueryContext wiring all of these together. Members are
// destroyed in reverse order of declaration, so the context goes first and the directory goes
// last.
class QueryJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp skips the test body, so no test runs without its folders.
        ASSERT_TRUE(dir_.isValid());
        folders_ = AppFolders(dir_.filePath("data"), dir_.filePath("docs"), dir_.filePath("pics"));
        // The job writes the database, the settings file and returned files into these folders, so
        // they must exist before the first Run.
        ASSERT_TRUE(QDir().mkpath(folders_.DataPath));
        ASSERT_TRUE(QDir().mkpath(folders_.SetsPath));
        ASSERT_TRUE(QDir().mkpath(folders_.AssetsPath));
        ASSERT_TRUE(openOrCreateDatabase(db_, folders_.DataPath + "quillora.db"));

        settings_ = std::make_unique<SettingsTree>(folders_.SetsPath + "params.dat");
        // Defaults are reset first and chat mode is then forced on, so queries are filed under the
        // chat unless a test turns it off.
        ResetSettingsToDefaults(*settings_, 1765500000);
        SetChatMode(true);

        TreeChats tree;
        // The folder is added under node 1 and the chat under the folder. The check that follows
        // makes sure the chat got an id above 1.
        const std::int32_t folder = tree.AddFolder(1, "Работа", {}, {});
        chatId_ = tree.AddChat(folder, "Чат о тестах", {}, {});
        ASSERT_GT(chatId_, 1);
        // The tree is saved before any Run, so the job's own load finds the chat that every
        // Document names.
        ASSERT_TRUE(tree.Save(ChatsFile()));

        session_ = std::make_unique<ServiceSession>(fake_.BaseUrl());
        // The session must be recreated against the fake's URL before any request can reach it.
        ASSERT_TRUE(session_->Recreate());

        ctx_.settings = settings_.get();
        ctx_.database = &db_;
        ctx_.session = session_.get();
        ctx_.folders = &folders_;
        ctx_.modelNames = &names_;
        ctx_.clientId = "abcdefghijklmnop";
    }

    // The setting is written and then read back through GetChatMode, so a failure to store it
    // shows up here rather than later as a filing difference. A fatal assertion inside this helper
    // returns only from the helper, not from the test.
    void SetChatMode(bool on)
    {
        ASSERT_TRUE(settings_->SetInt(pos::kChatMode, on ? 1 : 0));
        ASSERT_EQ(GetChatMode(settings_.get()), on ? 1 : 0);
    }

    QString ChatsFile() const { return folders_.DataPath + "chats.dat"; }
    // Images that come back with an answer are written into this folder, and the image tests read
    // them from here.
    QString FilesFolder() const { return folders_.AssetsPath + "/files"; }

    // Builds a new request for chatId_ with a fixed model name, prename, token limit and sampling
    // values. Tests change the text, model, attachments, chatId or sendId afterwards.
    QueryJobDocument Document(const QString& text, const QString& model = QString::fromLatin1(kModel)) const
    {
        QueryJobDocument doc;
        doc.request.chatId = chatId_;
        doc.request.text = text;
        doc.request.model = model;
        doc.request.modelName = "GPT Test";
        doc.request.modelPrename = "OpenAI";
        doc.request.maxTokens = 1000;
        doc.request.temperature = 0.7;
        doc.request.topP = 1.0;
        return doc;
    }

    // Wraps the document in a QueryJob and runs it on the shared context. As these tests use it,
    // id 0 sends a new query, a positive id reopens a stored row, and a negative id gives an empty
    // page. Mode 1 asks for the print layout.
    QueryJobResult Run(QueryJobDocument& doc, std::int64_t id = 0, std::uint8_t mode = 0)
    {
        QueryJob job(id, &doc, mode);
        return RunQueryJob(ctx_, job);
    }

    // Returns -1 when the statement cannot be prepared or gives no row, for example after the
    // queries table is dropped, so a broken table is not mistaken for an empty one.
    std::int64_t RowCount()
    {
        SqliteStatement st(db_.handle(), "SELECT COUNT(*) FROM queries;");
        return st.ok() && st.Step() == SQLITE_ROW ? st.ColumnInt64(0) : -1;
    }

    // EXPECT is used rather than ASSERT because gtest's fatal assertions need a void function. A
    // failed load is recorded, and the caller goes on with an empty tree.
    TreeChats LoadChats()
    {
        TreeChats tree;
        EXPECT_TRUE(tree.Load(ChatsFile()));
        return tree;
    }

    // Collects only the direct children of the test chat whose kind is Model, in their stored
    // order.
    std::vector<TreeChats::NodePtr> ModelNodes(const TreeChats& tree)
    {
        std::vector<TreeChats::NodePtr> out;
        for (const auto& child : tree.FindById(chatId_)->children)
            if (child->kind == NodeKind::Model)
                out.push_back(child);
        return out;
    }

    // Declared first so it is destroyed last, after the database, settings and session have
    // released their files.
    QTemporaryDir dir_;
    AppFolders folders_{QString(), QString(), QString()};
    Database db_{0};
    std::unique_ptr<SettingsTree> settings_;
    // Declared before session_, so the session is destroyed while the fake service still exists.
    FakeService fake_;
    std::unique_ptr<ServiceSession> session_;
    ModelNameMap names_;
    QueryContext ctx_;
    std::int32_t chatId_ = 0;
    // Collects the messages the code under test reports. Tests check that it stays empty or holds
    // specific texts.
    CapturedNotifier notes_;
};

TEST_F(QueryJobTest, NewQueryInAChatIsSentStoredFiledAndRendered)
{
    fake_.SetReply("POST", kRouter,
                   Success(CompletionJson("gen-42", "## Ответ\n\nВсё **хорошо**.", {{"reasoning", "Думаю *так*"}})));
    QueryJobDocument doc = Document("Как дела?");

    const QueryJobResult result = Run(doc);

    // Exactly one request is expected, and the returned record id is copied into the document as
    // well.
    ASSERT_EQ(fake_.RequestsTo(kRouter).size(), 1u);
    ASSERT_GT(result.recordId, 0);
    EXPECT_EQ(doc.recordId, result.recordId);
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join("|").toStdString();

    // The wire body carries the hidden prompt block; the stored request does not.
    const json wire = json::parse(fake_.LastRequest(kRouter)->body);
    EXPECT_EQ(wire["payload"]["model"], kModel);
    EXPECT_NE(wire.dump().find("# OPTIONAL PROMPT"), std::string::npos);

    QueryRecord row;
    ASSERT_TRUE(getRecordById(db_, result.recordId, row));
    // Neither marker of the hidden block may reach the stored request, yet what remains must still
    // parse as JSON.
    EXPECT_EQ(row.query.find("# OPTIONAL PROMPT"), std::string::npos);
    EXPECT_EQ(row.query.find("#END#OPTION#"), std::string::npos);
    EXPECT_TRUE(json::accept(row.query));
    // The values checked here come straight from CompletionJson, such as gen-42, created, 11 and
    // 22 tokens, and stop, and from the fields Document fills in.
    EXPECT_EQ(row.response_id, "gen-42");
    EXPECT_EQ(row.created, 1765500000);
    EXPECT_EQ(row.prompt_tokens, 11);
    EXPECT_EQ(row.completion_tokens, 22);
    EXPECT_EQ(row.finish_reason, "stop");
    EXPECT_EQ(row.model_code, kModel);
    EXPECT_EQ(row.model_name, "GPT Test");
    EXPECT_EQ(row.model_prename, "OpenAI");
    EXPECT_EQ(row.name, "Как дела?");
    EXPECT_EQ(row.query_edited, "Как дела?");
    EXPECT_EQ(row.response_edited, "## Ответ\n\nВсё **хорошо**.");
    EXPECT_EQ(json::parse(row.response)["id"], "gen-42");
    // The response is stored pretty-printed with an indent of 2: parsing the stored text and
    // dumping it again with indent 2 gives the same string.
    EXPECT_EQ(row.response, json::parse(row.response).dump(2));
    EXPECT_EQ(row.idchat, chatId_);
    EXPECT_EQ(row.inc_query, 1);
    EXPECT_EQ(row.inc_response, 1);
    EXPECT_EQ(row.show_reasoning, 1);
    EXPECT_EQ(row.price, 0);
    // Adding the numeric fields together and joining the string fields checks that all of them are
    // zero or empty in one comparison.
    EXPECT_EQ(row.privacy + row.idnode_privacy + row.idchat_privacy, 0);
    EXPECT_EQ(row.category + row.subcategory + row.keywords + row.response_message, "");

    // Filed: a model node named by the model code, a query node under it pointing at the row.
    TreeChats tree = LoadChats();
    const auto models = ModelNodes(tree);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->name, QString::fromLatin1(kModel));
    ASSERT_EQ(models[0]->children.size(), 1u);
    const auto& query = models[0]->children[0];
    EXPECT_EQ(query->kind, NodeKind::Query);
    EXPECT_EQ(query->name, QStringLiteral("Как дела?"));
    EXPECT_EQ(query->number, result.recordId);
    // The row and the tree point at each other: the node's number is the record id, and the row's
    // idnode is the node's id.
    EXPECT_EQ(row.idnode, query->id);

    // Rendered: the query block with its reasoning, then the answer.
    const qsizetype question = result.html.indexOf(u"Как дела?");
    const qsizetype reasoning = result.html.indexOf(u"<em>так</em>");
    // The four positions must rise in order: question, reasoning (its markdown rendered as em),
    // the first "<br><br>", then the answer (its bold rendered as strong).
    const qsizetype separator = result.html.indexOf(u"<br><br>");
    const qsizetype answer = result.html.indexOf(u"<strong>хорошо</strong>");
    ASSERT_GE(question, 0);
    ASSERT_GT(reasoning, question);
    ASSERT_GT(separator, reasoning);
    ASSERT_GT(answer, separator);
    EXPECT_TRUE(result.html.contains(u"reasoningstyle"));
}

// An answer with one image writes one file. Reopening the row by its id must then give the same
// page without a new request and without a new file.
TEST_F(QueryJobTest, StoredQueryRendersAgainWithoutARequest)
{
    const json images = json::array(
        {json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + std::string("aW1n")}}}}});
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-1", "text", {{"images", images}})));
    QueryJobDocument doc = Document("Нарисуй");
    const QueryJobResult first = Run(doc);
    ASSERT_GT(first.recordId, 0);
    // The total request count is taken after the first run, so any request made by the reopen
    // shows up as a difference.
    const std::size_t requests = fake_.RequestCount();
    const QStringList filesAfterFirst = QDir(FilesFolder()).entryList(QDir::Files);
    ASSERT_EQ(filesAfterFirst.size(), 1);

    // The reopened document starts empty; running it with the stored id fills its request fields
    // from the row, as checked below.
    QueryJobDocument reopened;
    const QueryJobResult again = Run(reopened, first.recordId);

    EXPECT_EQ(fake_.RequestCount(), requests);
    EXPECT_EQ(again.recordId, first.recordId);
    EXPECT_EQ(again.html, first.html);
    EXPECT_EQ(QDir(FilesFolder()).entryList(QDir::Files), filesAfterFirst);
    // The stored query's texts go back to the document.
    EXPECT_EQ(reopened.request.text, QStringLiteral("Нарисуй"));
    EXPECT_EQ(reopened.request.model, QString::fromLatin1(kModel));
    EXPECT_EQ(reopened.request.modelName, QStringLiteral("GPT Test"));
    EXPECT_EQ(reopened.request.modelPrename, QStringLiteral("OpenAI"));
    // One row only: reopening does not insert a copy.
    EXPECT_EQ(RowCount(), 1);
}

// Mode 1 on a stored row gives a page that starts with the model header and "<br><br>", followed
// by the answer. Unlike reopening in mode 0, it leaves request.text empty.
TEST_F(QueryJobTest, PrintLayoutOfAStoredQueryIsTheModelHeaderAndTheAnswer)
{
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-1", "Печать")));
    QueryJobDocument doc = Document("q");
    const std::int64_t id = Run(doc).recordId;
    ASSERT_GT(id, 0);

    QueryJobDocument printed;
    const QueryJobResult result = Run(printed, id, 1);
    EXPECT_TRUE(result.html.startsWith(ModelHeaderHtml(kModel, "OpenAI", "GPT Test") + "<br><br>"));
    EXPECT_TRUE(result.html.contains(u"Печать"));
    EXPECT_TRUE(printed.request.text.isEmpty());
}

// Two images with different MIME types, reasoning, and a length finish. The image bytes must be
// written to files, the image blocks must follow the text, and the page must end with the
// length-limit notice.
TEST_F(QueryJobTest, AnswerWithReasoningImagesAndLengthLimit)
{
    // The PNG image is six known bytes sent as base64, so the written file can be compared byte
    // for byte.
    const std::string png = QByteArray("\x89PNG\r\n", 6).toBase64().toStdString();
    const json images = json::array({
        json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + png}}}},
        json{{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64,anBn"}}}},
    });
    json completion = CompletionJson("gen-7", "Вот картинки", {{"reasoning", "Рисую"}, {"images", images}}, "length");
    completion["finish_reason"] = "length";
    fake_.SetReply("POST", kRouter, Success(completion));
    QueryJobDocument doc = Document("Нарисуй два");

    const QueryJobResult result = Run(doc);
    ASSERT_GT(result.recordId, 0);

    // File names come from ReturnedImageFileName with the base64 data and an extension. The
    // image/jpeg entry is expected under the "jpg" extension.
    const std::string pngName = ReturnedImageFileName(png, "png");
    const std::string jpgName = ReturnedImageFileName("anBn", "jpg");
    EXPECT_EQ(ReadFile(FilesFolder() + "/" + QString::fromStdString(pngName)), QByteArray("\x89PNG\r\n", 6));
    EXPECT_EQ(ReadFile(FilesFolder() + "/" + QString::fromStdString(jpgName)), QByteArray("jpg"));

    // The blocks are expected together, in the order the images were returned, right after a "<br
    // />" that follows the answer text.
    const QString blocks = Utf8ToUtf16(ReturnedImageBlockHtml(pngName)) + Utf8ToUtf16(ReturnedImageBlockHtml(jpgName));
    const qsizetype text = result.html.indexOf(u"Вот картинки");
    const qsizetype imagesAt = result.html.indexOf(QStringLiteral("<br />") + blocks);
    ASSERT_GE(text, 0);
    ASSERT_GT(imagesAt, text);
    EXPECT_TRUE(result.html.endsWith(LengthLimitNoticeHtml()));
    EXPECT_TRUE(result.html.contains(u"Рисую"));
}

// One failing reply and the status whose label must appear on its error page.
struct FailureCase {
    const char* name;
    FakeReply reply;
    AnswerStatus status;
};

// Each case clears the previous script and sets its own reply. The error page must carry the
// generic failure text and the status label. It must also carry the first 348 UTF-16 units of the
// 400-unit question, but not 349. Nothing may be stored, and chats.dat must stay byte-identical.
TEST_F(QueryJobTest, EachFailureGivesItsErrorPageAndStoresNothing)
{
    const FailureCase cases[] = {
        {"empty 502", FakeReply::Text("", 502), AnswerStatus::HttpError},
        {"html 404", FakeReply::Html("<html>not here</html>", 404), AnswerStatus::HttpError},
        {"not json", FakeReply::Text("hello"), AnswerStatus::JsonParseError},
        {"failure envelope",
         FakeReply::Json(
             R"({"success":false,"request_id":"r","error":{"code":"INSUFFICIENT_BALANCE","message":"no money"}})", 402),
         AnswerStatus::ServerError},
        {"legacy", FakeReply::Json(R"({"error":"old style"})", 500), AnswerStatus::LegacyError},
        {"success without data", FakeReply::Json(R"({"success":true,"request_id":"r"})"),
         AnswerStatus::InvalidSuccessContract},
        {"bad completion", FakeReply::Json(R"({"choices":"no"})"), AnswerStatus::InvalidResponseSchema},
        {"NUL byte and garbage after a good answer",
         FakeReply::Json(Success(CompletionJson("gen-1", "hi")).body + std::string(1, '\0') + "garbage"),
         AnswerStatus::JsonParseError},
        {"gzip bomb of 1 GiB",
         FakeReply::Bytes(FakeService::GzipOfZeros(1024), "application/json")
             .WithEncodedBody(FakeReply::Encoding::Gzip),
         AnswerStatus::HttpError},
    };
    // chats.dat is read once before the loop; every case must leave it exactly as it was.
    const QByteArray chatsBefore = ReadFile(ChatsFile());
    const QString longText = QString(400, u'ж');
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.ClearScripts();
        fake_.SetReply("POST", kRouter, c.reply);
        QueryJobDocument doc = Document(longText);
        const QueryJobResult result = Run(doc);

        EXPECT_TRUE(result.html.contains(u"Не удалось выполнить запрос к модели ИИ"));
        EXPECT_TRUE(result.html.contains(AnswerStatusLabel(c.status)));
        // 348 is the ErrorPageFragment limit tested at the end of the file; a 400-character
        // question is cut to exactly that length.
        EXPECT_TRUE(result.html.contains(QString(348, u'ж')));
        EXPECT_FALSE(result.html.contains(QString(349, u'ж')));
        EXPECT_EQ(result.recordId, 0);
        EXPECT_EQ(doc.recordId, 0);
        EXPECT_EQ(RowCount(), 0);
        EXPECT_EQ(ReadFile(ChatsFile()), chatsBefore);
    }
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// Stopping the fake makes the request fail below HTTP, which gives the TransportError page with
// nothing stored and chats.dat untouched.
TEST_F(QueryJobTest, TransportFailureGivesItsErrorPage)
{
    fake_.Stop();
    const QByteArray chatsBefore = ReadFile(ChatsFile());
    QueryJobDocument doc = Document("q");
    const QueryJobResult result = Run(doc);
    EXPECT_TRUE(result.html.contains(AnswerStatusLabel(AnswerStatus::TransportError)));
    EXPECT_EQ(result.recordId, 0);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(ReadFile(ChatsFile()), chatsBefore);
}

// With the database closed, the job returns an empty page before sending anything and reports the
// single note checked below.
TEST_F(QueryJobTest, WithoutADatabaseNothingIsSent)
{
    db_.Close();
    QueryJobDocument doc = Document("q");
    const QueryJobResult result = Run(doc);
    EXPECT_EQ(result.html, QString());
    EXPECT_EQ(fake_.RequestsTo(kRouter).size(), 0u);
    EXPECT_EQ(notes_.messages(), QStringList{"cdb == nullptr"});
}

// A missing attachment stops the job before the request: the page says nothing was sent, and no
// row is stored.
TEST_F(QueryJobTest, UnreadableAttachmentSendsNothing)
{
    QueryJobDocument doc = Document("q");
    doc.request.attachments = dir_.filePath("missing.png");
    const QueryJobResult result = Run(doc);
    EXPECT_TRUE(result.html.contains(u"Запрос не отправлен"));
    EXPECT_EQ(fake_.RequestsTo(kRouter).size(), 0u);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(result.recordId, 0);
}

// Two queries to the same model share one model node and get one query node each, in run order.
// The second text, 81 units long, is titled with its first 75 units plus "...".
TEST_F(QueryJobTest, ExistingModelNodeGetsOnlyANewQueryNode)
{
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-1", "a")));
    QueryJobDocument first = Document("first");
    QueryJobDocument second = Document(QString(81, u'x'));
    const std::int64_t id1 = Run(first).recordId;
    const std::int64_t id2 = Run(second).recordId;
    ASSERT_GT(id1, 0);
    ASSERT_GT(id2, id1);

    TreeChats tree = LoadChats();
    const auto models = ModelNodes(tree);
    ASSERT_EQ(models.size(), 1u);
    ASSERT_EQ(models[0]->children.size(), 2u);
    EXPECT_EQ(models[0]->children[0]->number, id1);
    EXPECT_EQ(models[0]->children[1]->number, id2);
    EXPECT_EQ(models[0]->children[1]->name, QString(75, u'x') + "...");
}

// With chat mode off, the row gets idchat and idnode 0 and no model node is added. The request
// carries only two messages, so no earlier exchange is sent.
TEST_F(QueryJobTest, OutsideChatModeTheRowIsKeptOutsideAnyChat)
{
    SetChatMode(false);
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-1", "a")));
    QueryJobDocument doc = Document("single");
    const QueryJobResult result = Run(doc);
    ASSERT_GT(result.recordId, 0);

    QueryRecord row;
    ASSERT_TRUE(getRecordById(db_, result.recordId, row));
    EXPECT_EQ(row.idchat, 0);
    EXPECT_EQ(row.idnode, 0);
    TreeChats tree = LoadChats();
    EXPECT_TRUE(ModelNodes(tree).empty());
    // No history is asked for either.
    const json wire = json::parse(fake_.LastRequest(kRouter)->body);
    EXPECT_EQ(wire["payload"]["messages"].size(), 2u);
}

// chats.dat is overwritten with bytes that cannot be loaded as a tree. The answer is still stored
// and shown. The damaged file is set aside as exactly one copy, and exactly one note names that
// copy.
TEST_F(QueryJobTest, UnreadableChatsFileIsKeptAsACopyAndTheQueryIsKept)
{
    const QByteArray garbage("TCHTBIN2 this is not a tree");
    {
        QFile f(ChatsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage);
    }
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-1", "kept")));
    QueryJobDocument doc = Document("q");
    const QueryJobResult result = Run(doc);

    ASSERT_GT(result.recordId, 0);
    EXPECT_TRUE(result.html.contains(u"kept"));
    // DamagedCopiesOf finds the set-aside copy, whose bytes must equal what was written.
    const QStringList copies = DamagedCopiesOf(ChatsFile());
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(ReadFile(copies[0]), garbage);
    ASSERT_EQ(notes_.messages().size(), 1);
    EXPECT_TRUE(notes_.messages()[0].contains(copies[0]));
    QueryRecord row;
    ASSERT_TRUE(getRecordById(db_, result.recordId, row));
    EXPECT_EQ(row.idnode, 0); // the chat is not in the new file
    EXPECT_EQ(row.idchat, chatId_);
}

// Writes past the given size fail (EFBIG) instead of ending the process, for the lifetime of the object: a disk
// that is full for files of that size.
class FileSizeLimit {
public:
    // Saves the current limits, ignores SIGXFSZ so an oversized write fails instead of killing the
    // process, and lowers only the soft limit. The limit applies to the whole process, so every
    // thread's writes are bound by it, including the fake service's.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The saved limit is put back before the old signal handler, so no write can exceed a limit
    // while the signal is still being ignored.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

// The answer is padded with 40000 characters, and file growth is capped at the database file's
// current size. Inserting the row then has to fail while the answer is still shown with a "not
// stored" notice. chats.dat must stay unchanged, because nothing is filed without a row.
TEST_F(QueryJobTest, AnswerThatCannotBeStoredIsShownWithANotice)
{
    const std::string content = "Полный ответ " + std::string(40000, 'z');
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-full", content)));
    const QByteArray chatsBefore = ReadFile(ChatsFile());
    QueryJobDocument doc = Document("q");
    QueryJobResult result;
    {
        const FileSizeLimit full(static_cast<rlim_t>(QFileInfo(folders_.DataPath + "quillora.db").size()));
        result = Run(doc);
    }

    EXPECT_EQ(result.recordId, 0);
    EXPECT_EQ(doc.recordId, 0);
    EXPECT_TRUE(result.html.contains(u"Полный ответ"));
    EXPECT_TRUE(result.html.contains(u"Ответ не сохранён в базе данных"));
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(ReadFile(ChatsFile()), chatsBefore);
    ASSERT_FALSE(notes_.messages().isEmpty());
    // The first note starts with the insert function's prefix and the last is the generic
    // add-record error; the test does not pin down any notes in between.
    EXPECT_TRUE(notes_.messages()[0].startsWith(u"insertRecord2: "));
    EXPECT_EQ(notes_.messages().back(), QStringLiteral("Ошибка добавления записи."));
}

// The chat's text3 is padded so that chats.dat is large, and growth is capped at half its size.
// Rows can still be inserted, but the tree cannot be saved. Both cases run on the same fixture, so
// the second case starts with the first case's rows already stored.
TEST_F(QueryJobTest, AnswersThatCannotBeFiledNameNoMissingNodeAndASendIsToldOnce)
{
    // chats.dat larger than the file system lets the program write: the rows are stored, the file cannot be saved.
    {
        TreeChats tree = LoadChats();
        tree.FindById(chatId_)->text3 = QString(300000, u'ж');
        ASSERT_TRUE(tree.Save(ChatsFile()));
    }
    const QByteArray chatsBefore = ReadFile(ChatsFile());
    struct Case {
        const char* name;
        std::uint64_t firstSend;
        std::uint64_t secondSend;
        int boxes;
    };
    // One id used for both documents makes a single send to two models. The second case takes two
    // fresh ids, which are expected to differ, and so expects two message boxes.
    const std::uint64_t send = NewSendId();
    const Case cases[] = {
        {"one send to two models", send, send, 1},
        {"two sends", NewSendId(), NewSendId(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notes_.clear();
        fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-a", "первый ответ")));
        QueryJobDocument first = Document("первый");
        QueryJobDocument other = Document("первый", QStringLiteral("vendor/other-model"));
        first.request.sendId = c.firstSend;
        other.request.sendId = c.secondSend;
        std::vector<QueryJobResult> results;
        {
            // Half of the current file size is below what saving the padded tree needs.
            const FileSizeLimit full(static_cast<rlim_t>(chatsBefore.size() / 2));
            results.push_back(Run(first));
            results.push_back(Run(other));
        }
        // The failed saves must not have truncated or partly written chats.dat.
        EXPECT_EQ(ReadFile(ChatsFile()), chatsBefore);
        ASSERT_EQ(notes_.messages().size(), c.boxes) << notes_.messages().join(" | ").toStdString();
        for (const QString& message : notes_.messages())
            EXPECT_TRUE(message.startsWith(u"Ответ сохранён, но не добавлен в чат")) << message.toStdString();
        // Each answer is shown and kept, outside any chat: no row names a node chats.dat lacks.
        const TreeChats tree = LoadChats();
        for (const QueryJobResult& result : results) {
            ASSERT_GT(result.recordId, 0);
            EXPECT_TRUE(result.html.contains(u"первый ответ"));
            QueryRecord row;
            ASSERT_TRUE(getRecordById(db_, result.recordId, row));
            // A row may point at no node, but any node or chat it does name must exist in the file
            // as it now stands.
            EXPECT_TRUE(row.idnode == 0 || tree.FindById(row.idnode) != nullptr) << row.idnode;
            EXPECT_TRUE(row.idchat == 0 || tree.FindById(row.idchat) != nullptr) << row.idchat;
        }
    }

    // Writable again: the next query is filed under a node chats.dat holds.
    notes_.clear();
    // The limit is gone now, so nothing left over from the failed saves may stop this query from
    // being filed and shown without a note.
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-b", "второй ответ")));
    QueryJobDocument second = Document("второй");
    const QueryJobResult secondResult = Run(second);
    ASSERT_GT(secondResult.recordId, 0);
    EXPECT_TRUE(notes_.messages().isEmpty());
    QueryRecord filed;
    ASSERT_TRUE(getRecordById(db_, secondResult.recordId, filed));
    const TreeChats tree = LoadChats();
    const TreeChats::NodePtr node = tree.FindById(filed.idnode);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->number, secondResult.recordId);
    EXPECT_EQ(filed.idchat, chatId_);
}

// With the queries table dropped, the insert fails. The answer is still shown, the record id stays
// 0, chats.dat is untouched, and the last note is the generic add-record error.
TEST_F(QueryJobTest, FailedInsertLeavesChatsFileAlone)
{
    ASSERT_EQ(sqlite3_exec(db_.handle(), "DROP TABLE queries;", nullptr, nullptr, nullptr), SQLITE_OK);
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-1", "lost")));
    const QByteArray chatsBefore = ReadFile(ChatsFile());
    QueryJobDocument doc = Document("q");
    const QueryJobResult result = Run(doc);

    EXPECT_TRUE(result.html.contains(u"lost"));
    EXPECT_EQ(result.recordId, 0);
    EXPECT_EQ(doc.recordId, 0);
    EXPECT_EQ(ReadFile(ChatsFile()), chatsBefore);
    ASSERT_FALSE(notes_.messages().isEmpty());
    EXPECT_EQ(notes_.messages().back(), QStringLiteral("Ошибка добавления записи."));
}

// The database has no rows, so id 99 is absent. A negative id and a job without a document both
// give an empty page. None of the three sends a request or leaves a note.
TEST_F(QueryJobTest, MissingRowsAndNegativeIds)
{
    QueryJobDocument doc;
    // A row that is gone is said on the page in one sentence, without a message box.
    const QString page = Run(doc, 99).html;
    EXPECT_TRUE(page.contains(QStringLiteral("Этот запрос не найден в базе данных"))) << page.toStdString();
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join(" | ").toStdString();

    EXPECT_EQ(Run(doc, -1).html, QString());
    QueryJob noDocument(0, nullptr, 0);
    EXPECT_EQ(RunQueryJob(ctx_, noDocument).html, QString());
    EXPECT_TRUE(notes_.messages().isEmpty());
    EXPECT_EQ(fake_.RequestCount(), 0u);
}

// Each reply is held back 200 ms, so the two requests overlap. The answer is built from the model
// in the request body, so each page can be checked against its own model. Both jobs share ctx_,
// and with it the database, the session and chats.dat.
TEST_F(QueryJobTest, TwoJobsAtOnceOnOneContextKeepTheirOwnRowsAndNodes)
{
    fake_.SetHandler("POST", kRouter, [](const RecordedRequest& request) {
        const std::string model = json::parse(request.body)["payload"]["model"].get<std::string>();
        // Both requests are in flight together before either answer arrives.
        return Success(CompletionJson("gen-" + model, "answer of " + model)).WithDelay(std::chrono::milliseconds(200));
    });
    QueryJobDocument docA = Document("question A", "vendor/model-a");
    QueryJobDocument docB = Document("question B", "vendor/model-b");
    QueryJobResult resultA;
    QueryJobResult resultB;
    // The lambdas capture by reference. Each result is written by one thread only and read after
    // both joins.
    std::thread a([&] { resultA = Run(docA); });
    std::thread b([&] { resultB = Run(docB); });
    a.join();
    b.join();

    ASSERT_GT(resultA.recordId, 0);
    ASSERT_GT(resultB.recordId, 0);
    EXPECT_NE(resultA.recordId, resultB.recordId);
    EXPECT_EQ(docA.recordId, resultA.recordId);
    EXPECT_EQ(docB.recordId, resultB.recordId);
    EXPECT_TRUE(resultA.html.contains(u"answer of vendor/model-a"));
    EXPECT_FALSE(resultA.html.contains(u"model-b"));
    EXPECT_TRUE(resultB.html.contains(u"answer of vendor/model-b"));
    EXPECT_FALSE(resultB.html.contains(u"model-a"));

    QueryRecord rowA;
    QueryRecord rowB;
    ASSERT_TRUE(getRecordById(db_, resultA.recordId, rowA));
    ASSERT_TRUE(getRecordById(db_, resultB.recordId, rowB));
    EXPECT_EQ(rowA.response_id, "gen-vendor/model-a");
    EXPECT_EQ(rowB.response_id, "gen-vendor/model-b");

    // Both filed: neither job's save lost the other's nodes.
    TreeChats tree = LoadChats();
    const auto models = ModelNodes(tree);
    ASSERT_EQ(models.size(), 2u);
    for (const auto& model : models) {
        ASSERT_EQ(model->children.size(), 1u);
        const auto& query = model->children[0];
        if (model->name == u"vendor/model-a") {
            EXPECT_EQ(query->number, resultA.recordId);
            EXPECT_EQ(query->id, rowA.idnode);
        } else {
            EXPECT_EQ(model->name, QStringLiteral("vendor/model-b"));
            EXPECT_EQ(query->number, resultB.recordId);
            EXPECT_EQ(query->id, rowB.idnode);
        }
    }
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// The messages the service received with the last query.
json SentMessages(const FakeService& fake)
{
    // Returns a null json when no request was recorded; nlohmann's size() of null is 0, so a size
    // check then fails cleanly.
    const auto request = fake.LastRequest(kRouter);
    return request ? json::parse(request->body)["payload"]["messages"] : json();
}

// Two queries build a history, so the second sends four messages. chats.dat is then damaged and
// replaced through ChangeCatalogue. The new chat's id must be above every idchat and idnode the
// stored rows hold, so that its first query sends only the system message and the question.
TEST_F(QueryJobTest, AfterADamagedChatsFileIsSetAsideANewChatsFirstQueryCarriesNoHistory)
{
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-old", "старый ответ")));
    QueryJobDocument old = Document("старый вопрос");
    ASSERT_GT(Run(old).recordId, 0);
    QueryJobDocument again = Document("ещё вопрос");
    ASSERT_GT(Run(again).recordId, 0);
    ASSERT_EQ(SentMessages(fake_).size(), 4u); // system, the stored exchange, the question

    // chats.dat damaged: the chat tree dialog's next change sets it aside and starts a new file, where the user
    // makes a folder and a chat in it, as the lost file had them.
    {
        QFile f(ChatsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("TCHTBIN2 damaged");
    }
    TreeChats window;
    std::int32_t newChat = 0;
    // ChangeCatalogue must report Saved, and exactly one damaged copy must exist afterwards.
    ASSERT_EQ(ChangeCatalogue(
                  ChatsFile(), &db_,
                  [&](TreeChats& tree) {
                      const std::int32_t folder = AddChatTreeNode(tree, std::nullopt, 1, QStringLiteral("Работа")).id;
                      newChat = AddChatTreeNode(tree, folder, 0, QStringLiteral("Новый чат")).id;
                      return newChat != 0;
                  },
                  window),
              TreeChange::Saved);
    EXPECT_EQ(DamagedCopiesOf(ChatsFile()).size(), 1);
    // Above every id the stored rows name.
    SqliteStatement named(db_.handle(), "SELECT MAX(idchat), MAX(idnode) FROM queries;");
    ASSERT_EQ(named.Step(), SQLITE_ROW);
    EXPECT_GT(newChat, named.ColumnInt(0));
    EXPECT_GT(newChat, named.ColumnInt(1));

    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-new", "новый ответ")));
    QueryJobDocument first = Document("первый вопрос нового чата");
    first.request.chatId = newChat;
    ASSERT_GT(Run(first).recordId, 0);
    const json messages = SentMessages(fake_);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["role"], "system");
    EXPECT_EQ(messages[1]["content"], "первый вопрос нового чата");
    // None of the old exchange's text may appear anywhere in the request body.
    EXPECT_EQ(fake_.LastRequest(kRouter)->body.find("старый"), std::string::npos);
}

// A tree built with nextId set to the old chat's id hands the same id to a different chat. Its
// first query must still send only two messages, so rows stored under that id are not taken as its
// history.
TEST_F(QueryJobTest, RowsOfAChatIdThatANewFileGaveToAnotherChatAreNeverItsHistory)
{
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-old", "старый ответ")));
    QueryJobDocument old = Document("старый вопрос");
    ASSERT_GT(Run(old).recordId, 0);
    // A chats.dat written without the stored rows in view (a lost file and a tool, say): its chat has the old id.
    TreeChats fresh;
    fresh.nextId = static_cast<std::uint32_t>(chatId_);
    ASSERT_EQ(fresh.AddChat(1, QStringLiteral("Другой чат"), {}, {}), chatId_);
    ASSERT_TRUE(fresh.Save(ChatsFile()));

    QueryJobDocument first = Document("вопрос другого чата");
    ASSERT_GT(Run(first).recordId, 0);
    const json messages = SentMessages(fake_);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]["content"], "вопрос другого чата");
}

// Another connection creates a table and holds an exclusive transaction, so the fixture's database
// cannot make its own tables. Opening still succeeds with no notes. While the lock is held, the
// answer is shown but not stored. Once the lock is released, the next answer is stored. RowCount 1
// shows the held answer was never stored afterwards.
TEST_F(QueryJobTest, DatabaseLockedAtStartIsKeptAndTheFirstAnswerAfterItIsFreedIsStored)
{
    // A new profile's file, held by another connection with the table not made yet.
    db_.Close();
    const QString path = dir_.filePath("locked.db");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    ASSERT_EQ(ExecSql(other, "CREATE TABLE other (x); BEGIN EXCLUSIVE; INSERT INTO other VALUES (1);"), SQLITE_OK);

    ASSERT_TRUE(openOrCreateDatabase(db_, path));
    EXPECT_TRUE(db_.isOpen());
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join("|").toStdString();

    // Still held: the answer is shown, not stored.
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-held", "пока не сохранён")));
    QueryJobDocument held = Document("q1");
    const QueryJobResult heldResult = Run(held);
    EXPECT_EQ(heldResult.recordId, 0);
    EXPECT_TRUE(heldResult.html.contains(u"Ответ не сохранён в базе данных"));

    ASSERT_EQ(ExecSql(other, "COMMIT;"), SQLITE_OK);
    ASSERT_EQ(sqlite3_close(other), SQLITE_OK);
    notes_.clear();
    fake_.SetReply("POST", kRouter, Success(CompletionJson("gen-kept", "сохранён")));
    QueryJobDocument freed = Document("q2");
    const QueryJobResult result = Run(freed);
    ASSERT_GT(result.recordId, 0);
    EXPECT_TRUE(notes_.messages().isEmpty()) << notes_.messages().join("|").toStdString();
    QueryRecord row;
    ASSERT_TRUE(getRecordById(db_, result.recordId, row));
    EXPECT_EQ(row.response_id, "gen-kept");
    EXPECT_EQ(RowCount(), 1);
}

// CutUtf16 keeps at most n units and drops a surrogate pair that would be split. For example, 74
// units plus a pair would need 76, so the pair goes, while 73 plus 2 makes 75 and fits.
// QueryNodeTitle keeps up to 80 units whole and otherwise cuts to 75 plus "...". ErrorPageFragment
// cuts at 348.
TEST(QueryJobText, CutsKeepSurrogatePairsWhole)
{
    const QString face = QString::fromUtf8("😀"); // two UTF-16 units
    EXPECT_EQ(CutUtf16(QString(74, u'a') + face + "tail", 75), QString(74, u'a'));
    EXPECT_EQ(CutUtf16(QString(73, u'a') + face + "tail", 75), QString(73, u'a') + face);
    EXPECT_EQ(CutUtf16("short", 75), QStringLiteral("short"));

    EXPECT_EQ(QueryNodeTitle(QString(80, u'a')), QString(80, u'a'));
    EXPECT_EQ(QueryNodeTitle(QString(81, u'a')), QString(75, u'a') + "...");
    EXPECT_EQ(QueryNodeTitle(QString(74, u'a') + face + QString(10, u'b')), QString(74, u'a') + "...");
    EXPECT_EQ(ErrorPageFragment(QString(347, u'a') + face), QString(347, u'a'));
    EXPECT_EQ(ErrorPageFragment(QString(400, u'a')).size(), 348);
}

// The block from the start marker through the end marker is cut, leaving the prompt text before
// it. If either marker is missing, or the end marker comes before the start, the text is returned
// unchanged.
TEST(QueryJobText, HiddenPromptBlockIsCutFromTheStoredRequest)
{
    const std::string stored
        = R"({"messages":[{"content":"Мой промпт\n\n# OPTIONAL PROMPT : rules\n\n#END#OPTION#","role":"system"}]})";
    EXPECT_EQ(CutHiddenPromptBlock(stored), R"({"messages":[{"content":"Мой промпт\n\n","role":"system"}]})");
    // Without the end marker, or without the start, nothing changes.
    EXPECT_EQ(CutHiddenPromptBlock("x # OPTIONAL PROMPT y"), "x # OPTIONAL PROMPT y");
    EXPECT_EQ(CutHiddenPromptBlock("x #END#OPTION# y # OPTIONAL PROMPT"), "x #END#OPTION# y # OPTIONAL PROMPT");
    EXPECT_EQ(CutHiddenPromptBlock("short"), "short");
}

} // namespace
