// Rendering of a stored query: what the stored request and response give back, the files written for them, and
// the query and answer sections.

#include "support/captured_notifier.h"

#include "core/app_folders.h"
#include "core/text_utils.h"
#include "service/query_job.h"
#include "service/stored_query.h"
#include "support/read_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

using nlohmann::json;

namespace {

// Base64 text of raw bytes; used for data-URL payloads, for bare input_audio data, and to predict
// the names ReturnedImageFileName gives returned images.
std::string B64(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Builds "data:<mime>;base64,<payload>"; for example, DataUrl("image/png", "p") gives
// "data:image/png;base64,cA==".
std::string DataUrl(const std::string& mime, const QByteArray& bytes)
{
    return "data:" + mime + ";base64," + B64(bytes);
}

json TextPart(const std::string& text) { return json{{"type", "text"}, {"text", text}}; }

json ImagePart(const std::string& url) { return json{{"type", "image_url"}, {"image_url", {{"url", url}}}}; }

json UserMessage(json content) { return json{{"role", "user"}, {"content", std::move(content)}}; }

// Every request uses the same model and is pretty-printed with two-space indents, so the parser is
// fed formatted text rather than compact text.
std::string Request(json messages) { return json{{"model", "x/y"}, {"messages", std::move(messages)}}.dump(2); }

// Counts regular files only; a folder that was never created lists nothing and gives 0, which the
// tests that expect no written files depend on.
int FileCount(const QString& folder) { return static_cast<int>(QDir(folder).entryList(QDir::Files).size()); }

class StoredQueryTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary directory; files_ is only a path inside it that SetUp never
    // creates, so whatever exists there was made by the code under test.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        files_ = dir_.filePath("files");
    }

    // Joins a bare file name onto files_ the way image, video and audio attachments store their
    // names; documents store a full path instead and need no joining.
    QString PathOf(const std::string& name) const { return files_ + u'/' + QString::fromStdString(name); }

    // Removed with all its contents when the fixture is destroyed, which keeps file counts
    // independent between tests.
    QTemporaryDir dir_;
    QString files_;
    // Installs itself as the notifier for the whole test and records every message, so a test can
    // check that nothing was shown to the user.
    CapturedNotifier notes_;
};

// ---- stored request ----------------------------------------------------------------------------------------------

TEST_F(StoredQueryTest, LastUserMessageGivesTextAndAttachmentAndHistoryIsNotRead)
{
    // The explicit length keeps all ten bytes, including the non-ASCII first byte, so the file
    // comparison checks exact binary content.
    const QByteArray png("\x89PNG-bytes", 10);
    // Only the last user message counts: the older GIF in the history must not be written, which
    // the file count of 1 confirms.
    const std::string request = Request(json::array({
        json{{"role", "system"}, {"content", "prompt"}},
        UserMessage(json::array({TextPart("old question"), ImagePart(DataUrl("image/gif", "old"))})),
        json{{"role", "assistant"}, {"content", "old answer"}},
        UserMessage(json::array({TextPart("what is on it?"), ImagePart(DataUrl("image/png", png))})),
    }));

    // Writes each attachment's bytes into files_ and returns the parsed parts; attachment data is
    // the generated file name.
    const StoredRequestParts parts = ParseStoredRequestText(request, files_);

    EXPECT_EQ(parts.queryText, "what is on it?");
    ASSERT_EQ(parts.attachments.size(), 1u);
    EXPECT_EQ(parts.attachments[0].type, "image_url");
    // The detail is the extension taken from the MIME type: "image/png" gives "png".
    EXPECT_EQ(parts.attachments[0].detail, "png");
    EXPECT_EQ(ReadFile(PathOf(parts.attachments[0].data)), png);
    // writtenFiles holds full paths, while the attachment keeps only the bare name.
    EXPECT_EQ(parts.writtenFiles, QStringList{PathOf(parts.attachments[0].data)});
    EXPECT_EQ(FileCount(files_), 1);
}

// An empty text part in the last user message makes the parser take its text from the user message
// before it; the attachments of both messages are kept.
TEST_F(StoredQueryTest, MessageWithoutTextTakesTextFromTheUserMessageBefore)
{
    const std::string request = Request(json::array({
        UserMessage(json::array({TextPart("first"), ImagePart(DataUrl("image/jpeg", "a"))})),
        UserMessage(json::array({TextPart(""), ImagePart(DataUrl("image/png", "b"))})),
    }));

    const StoredRequestParts parts = ParseStoredRequestText(request, files_);

    // The expected order puts the last message's PNG first and the earlier JPEG second, so
    // attachments are gathered newest message first.
    EXPECT_EQ(parts.queryText, "first");
    ASSERT_EQ(parts.attachments.size(), 2u);
    EXPECT_EQ(parts.attachments[0].detail, "png");
    EXPECT_EQ(parts.attachments[1].detail, "jpg");
}

// A plain string as content is the whole query text; among several text parts only the first one
// is used.
TEST_F(StoredQueryTest, StringContentAndOnlyTheFirstTextPartCount)
{
    EXPECT_EQ(ParseStoredRequestText(Request(json::array({UserMessage("plain")})), files_).queryText, "plain");
    const std::string two = Request(json::array({UserMessage(json::array({TextPart("one"), TextPart("two")}))}));
    EXPECT_EQ(ParseStoredRequestText(two, files_).queryText, "one");
}

// Each case pairs a part with its expected type, detail and file suffix. Known MIME types map to
// their extension, an unknown image type falls back to png and an unknown video type to mp4, and
// audio takes its format unless it is missing, overlong or not a plain word, in which case it
// falls back to mp3.
TEST_F(StoredQueryTest, AttachmentKindsAndTheirExtensions)
{
    struct Case {
        json part;
        std::string type;
        std::string detail;
        std::string suffix;
    };
    const Case cases[] = {
        {ImagePart(DataUrl("image/jpeg", "j")), "image_url", "jpg", ".jpg"},
        {ImagePart(DataUrl("image/svg+xml", "s")), "image_url", "svg", ".svg"},
        {ImagePart(DataUrl("image/avif", "a")), "image_url", "png", ".png"},
        {json{{"type", "video_url"}, {"video_url", {{"url", DataUrl("video/quicktime", "v")}}}}, "video_url", "mov",
         ".mov"},
        {json{{"type", "video_url"}, {"video_url", {{"url", DataUrl("video/ogg", "v")}}}}, "video_url", "mp4", ".mp4"},
        {json{{"type", "input_audio"}, {"input_audio", {{"data", B64("w")}, {"format", "wav"}}}}, "input_audio", "wav",
         ".wav"},
        {json{{"type", "input_audio"}, {"input_audio", {{"data", B64("w")}}}}, "input_audio", "mp3", ".mp3"},
        {json{{"type", "input_audio"}, {"input_audio", {{"data", B64("w")}, {"format", "averylongfmt"}}}},
         "input_audio", "mp3", ".mp3"},
        // A format is part of a file name: nothing but a plain word is taken.
        {json{{"type", "input_audio"}, {"input_audio", {{"data", B64("w")}, {"format", "../x"}}}}, "input_audio", "mp3",
         ".mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part.dump());
        const StoredRequestParts parts
            = ParseStoredRequestText(Request(json::array({UserMessage(json::array({TextPart("q"), c.part}))})), files_);
        ASSERT_EQ(parts.attachments.size(), 1u);
        EXPECT_EQ(parts.attachments[0].type, c.type);
        EXPECT_EQ(parts.attachments[0].detail, c.detail);
        const std::string& name = parts.attachments[0].data;
        // The generated name is always 16 characters plus the suffix; for example, ".jpg" gives a
        // 20-character name.
        EXPECT_EQ(name.size(), 16 + c.suffix.size());
        EXPECT_TRUE(name.ends_with(c.suffix));
        EXPECT_TRUE(QFile::exists(PathOf(name)));
    }
}

// A document of any MIME type is saved with a .pdf suffix. Its detail is the original file name,
// or empty when there is none, and its data is a full path under files_ rather than a bare name.
TEST_F(StoredQueryTest, DocumentOfAnyMediaTypeIsKeptAsPdfWithItsFullPath)
{
    const json withName{
        {"type", "file"},
        {"file", {{"file_data", DataUrl("application/msword", "doc-bytes")}, {"filename", "Отчёт.doc"}}}};
    const json withoutName{{"type", "file"}, {"file", {{"file_data", DataUrl("application/pdf", "pdf")}}}};
    const StoredRequestParts parts = ParseStoredRequestText(
        Request(json::array({UserMessage(json::array({TextPart("q"), withName, withoutName}))})), files_);

    ASSERT_EQ(parts.attachments.size(), 2u);
    EXPECT_EQ(parts.attachments[0].type, "file");
    EXPECT_EQ(parts.attachments[0].detail, "Отчёт.doc");
    EXPECT_EQ(parts.attachments[1].detail, "");
    const QString path = QString::fromStdString(parts.attachments[0].data);
    EXPECT_TRUE(path.startsWith(files_ + u'/'));
    EXPECT_TRUE(path.endsWith(u".pdf"));
    EXPECT_EQ(ReadFile(path), QByteArray("doc-bytes"));
    // Both documents are written, including the one without a file name.
    EXPECT_EQ(parts.writtenFiles.size(), 2);
}

// Each part is malformed in exactly one way: a missing or wrongly keyed object, a value that is
// not an object, a non-string url, type or text, a file without file_data, or an unknown type.
TEST_F(StoredQueryTest, PartsThatCarryNothingAddNoAttachmentAndNoFile)
{
    const json parts[] = {
        json{{"type", "image_url"}},
        json{{"type", "image_url"}, {"image_url", {{"url", 5}}}},
        json{{"type", "image_url"}, {"video_url", {{"url", DataUrl("image/png", "p")}}}},
        json{{"type", "video_url"}, {"video_url", DataUrl("video/mp4", "v")}},
        json{{"type", "input_audio"}, {"input_audio", B64("w")}},
        json{{"type", "file"}, {"file", {{"filename", "a.pdf"}}}},
        json{{"type", "file"}, {"file_data", DataUrl("application/pdf", "pdf")}},
        json{{"type", 5}, {"image_url", {{"url", DataUrl("image/png", "p")}}}},
        json{{"type", "audio"}, {"input_audio", {{"data", B64("w")}}}},
        json{{"type", "text"}, {"text", 5}},
    };
    // The bad part comes before the text parts, so the expected query "q" shows that a skipped
    // part neither stops the text search nor takes the place of the first text.
    for (const json& part : parts) {
        SCOPED_TRACE(part.dump());
        const StoredRequestParts got = ParseStoredRequestText(
            Request(json::array({UserMessage(json::array({part, TextPart("q"), TextPart("later")}))})), files_);
        EXPECT_EQ(got.queryText, "q");
        EXPECT_TRUE(got.attachments.empty());
        EXPECT_TRUE(got.writtenFiles.isEmpty());
        EXPECT_EQ(FileCount(files_), 0);
    }
}

// Covers invalid JSON, a top-level array, messages that are not an array, and a request with no
// user message; all of them give empty parts.
TEST_F(StoredQueryTest, UnreadableRequestsGiveNothing)
{
    for (const std::string& text : {std::string("not json"), std::string("[1,2]"), std::string(R"({"messages":5})"),
                                    Request(json::array({json{{"role", "assistant"}, {"content", "a"}}}))}) {
        SCOPED_TRACE(text);
        const StoredRequestParts parts = ParseStoredRequestText(text, files_);
        EXPECT_EQ(parts.queryText, "");
        EXPECT_TRUE(parts.attachments.empty());
    }
    // Failing to read a request shows nothing to the user.
    EXPECT_TRUE(notes_.messages().isEmpty());
}

// ---- stored response ---------------------------------------------------------------------------------------------

json Completion(json message, const std::string& finish = "stop")
{
    // A completion with a single choice; the finish reason sits inside the choice unless a test
    // adds one at the top level.
    return json{{"id", "gen-1"},
                {"choices", json::array({json{{"message", std::move(message)}, {"finish_reason", finish}}})}};
}

TEST_F(StoredQueryTest, ResponseGivesContentReasoningAndFinishReason)
{
    ResponseRecord r
        = ParseStoredResponseText(Completion({{"content", "answer"}, {"reasoning", "think"}}).dump(2), files_);
    EXPECT_EQ(r.content, "answer");
    EXPECT_EQ(r.reasoning, "think");
    EXPECT_EQ(r.finishReason, "stop");
    EXPECT_EQ(r.imagesHtml, "");

    r = ParseStoredResponseText(Completion({{"content", "answer"}}).dump(), files_);
    // Missing reasoning yields the kNoReasoningContent marker, not an empty string, so later
    // rendering can tell it apart.
    EXPECT_EQ(r.reasoning, kNoReasoningContent);

    // A top-level finish_reason wins over the one inside the choice: "length" replaces "stop".
    json topLevel = Completion({{"content", "a"}}, "stop");
    topLevel["finish_reason"] = "length";
    EXPECT_EQ(ParseStoredResponseText(topLevel.dump(), files_).finishReason, "length");

    // Content given as parts shows its text parts, one line apart; other parts are left out.
    const json parts = json::array({json{{"type", "text"}, {"text", "first"}},
                                    json{{"type", "image_url"}, {"image_url", {{"url", "x"}}}},
                                    json{{"type", "text"}, {"text", "second"}}});
    EXPECT_EQ(ParseStoredResponseText(Completion({{"content", parts}}).dump(), files_).content, "first\nsecond");

    // Unparseable text leaves every field empty; reasoning is then empty too, not the no-reasoning
    // marker.
    r = ParseStoredResponseText("{broken", files_);
    EXPECT_EQ(r.content, "");
    EXPECT_EQ(r.reasoning, "");
    EXPECT_EQ(r.finishReason, "");
}

// Same shape as a request image part, used here for the images list of a response.
json ImageElement(const std::string& url) { return json{{"type", "image_url"}, {"image_url", {{"url", url}}}}; }

// Each data-URL image gets one file, named from its base64 payload and extension, and one block,
// in list order; a WebP image keeps its webp extension.
TEST_F(StoredQueryTest, ReturnedImagesGiveOneBlockAndOneFileEachInOrder)
{
    const json images
        = json::array({ImageElement(DataUrl("image/png", "one")), ImageElement(DataUrl("image/jpeg", "two")),
                       ImageElement(DataUrl("image/webp", "three"))});
    const ResponseRecord r = ParseStoredResponseText(Completion({{"content", "x"}, {"images", images}}).dump(), files_);

    const std::string names[] = {ReturnedImageFileName(B64("one"), "png"), ReturnedImageFileName(B64("two"), "jpg"),
                                 ReturnedImageFileName(B64("three"), "webp")};
    EXPECT_EQ(r.imagesHtml,
              ReturnedImageBlockHtml(names[0]) + ReturnedImageBlockHtml(names[1]) + ReturnedImageBlockHtml(names[2]));
    EXPECT_EQ(ReadFile(PathOf(names[0])), QByteArray("one"));
    EXPECT_EQ(ReadFile(PathOf(names[1])), QByteArray("two"));
    EXPECT_EQ(ReadFile(PathOf(names[2])), QByteArray("three"));
    EXPECT_EQ(FileCount(files_), 3);
}

// File names depend only on the payload and extension, so parsing the same answer again lands on
// the same name and the count stays at 1.
TEST_F(StoredQueryTest, ShowingAnAnswerAgainWritesNoNewImageFiles)
{
    const json images = json::array({ImageElement(DataUrl("image/png", "same"))});
    const std::string response = Completion({{"content", "x"}, {"images", images}}).dump();
    const ResponseRecord first = ParseStoredResponseText(response, files_);
    const ResponseRecord second = ParseStoredResponseText(response, files_);
    EXPECT_EQ(first.imagesHtml, second.imagesHtml);
    EXPECT_EQ(FileCount(files_), 1);
}

TEST_F(StoredQueryTest, ImageListsThatAreNotShown)
{
    // The first element decides whether any image is shown.
    const json noFirstUrl = json::array({json{{"image_url", {{"url", 5}}}}, ImageElement(DataUrl("image/png", "a"))});
    // The valid second image is not shown because the first element has no string url.
    EXPECT_EQ(ParseStoredResponseText(Completion({{"images", noFirstUrl}}).dump(), files_).imagesHtml, "");

    // An element without image_url ends the walk; one with a bad url is passed over.
    const json mixed = json::array({ImageElement(DataUrl("image/png", "a")), json{{"image_url", {{"url", 1}}}},
                                    ImageElement(DataUrl("image/png", "b")), json{{"other", 1}},
                                    ImageElement(DataUrl("image/png", "c"))});
    // Expected output: "a" is shown, the numeric url is skipped, "b" is shown, and the element
    // without image_url stops the walk, so "c" never appears.
    const ResponseRecord r = ParseStoredResponseText(Completion({{"images", mixed}}).dump(), files_);
    EXPECT_EQ(r.imagesHtml, ReturnedImageBlockHtml(ReturnedImageFileName(B64("a"), "png"))
                                + ReturnedImageBlockHtml(ReturnedImageFileName(B64("b"), "png")));
}

// A URL that is not a data URL still produces a block pointing under the app's files address, but
// nothing is written to disk.
TEST_F(StoredQueryTest, ImageByWebAddressKeepsItsBlockButWritesNoFile)
{
    const json images = json::array({ImageElement("https://example.org/cat.png")});
    const ResponseRecord r = ParseStoredResponseText(Completion({{"images", images}}).dump(), files_);
    EXPECT_NE(r.imagesHtml.find("https://appassets/files/"), std::string::npos);
    EXPECT_EQ(FileCount(files_), 0);
}

// ---- sections ----------------------------------------------------------------------------------------------------

class RenderTest : public StoredQueryTest {
protected:
    // The base SetUp runs first so dir_ is checked before folders are placed inside it; ctx_ keeps
    // a pointer to folders_, so both must live as long as the fixture.
    void SetUp() override
    {
        StoredQueryTest::SetUp();
        folders_ = AppFolders(dir_.filePath("root"), dir_.filePath("docs"), dir_.filePath("pics"));
        ctx_.folders = &folders_;
    }

    // Starts with empty paths; SetUp replaces it before any test runs.
    AppFolders folders_{QString(), QString(), QString()};
    QueryContext ctx_;
};

TEST_F(RenderTest, AnswerThenImagesThenLengthNotice)
{
    // No document is passed, so the answer renders without one; the third argument 0 is the mode
    // the screen-mode test below also uses.
    QueryJob job(1, nullptr, 0);
    job.response.content = "**bold** text";
    job.response.imagesHtml = "<div>IMG</div>";
    job.response.finishReason = "length";
    const QString html = RenderAnswer(ctx_, job);

    // The expected order is the rendered markdown, then the images after a <br />, then the length
    // notice, which must close the page.
    const qsizetype text = html.indexOf(u"<strong>bold</strong>");
    const qsizetype images = html.indexOf(u"<br /><div>IMG</div>");
    const qsizetype notice = html.indexOf(LengthLimitNoticeHtml());
    ASSERT_GE(text, 0);
    ASSERT_GT(images, text);
    ASSERT_GT(notice, images);
    EXPECT_TRUE(html.endsWith(LengthLimitNoticeHtml()));
    // The styles of the answer page.
    EXPECT_TRUE(html.contains(u"line-height: 1.7em;"));
    EXPECT_TRUE(html.contains(u"#003366"));
    EXPECT_TRUE(html.contains(u"border-left: 4px solid #0078D7;"));

    // Without images there is no <br /> separator, and with a "stop" finish the length notice and
    // its warning text are gone.
    job.response.imagesHtml.clear();
    job.response.finishReason = "stop";
    const QString plain = RenderAnswer(ctx_, job);
    EXPECT_FALSE(plain.contains(u"<br />"));
    EXPECT_FALSE(plain.contains(u"Внимание!"));
}

// Visible reasoning is wrapped in the reasoningstyle class, not the markdown container, and its
// markdown is still rendered.
TEST_F(RenderTest, ReasoningIsShownUnlessAbsentOrNamingTheProgram)
{
    QueryJobDocument doc;
    QueryJob job(1, &doc, 0);
    job.response.reasoning = "Step *one*";
    RenderReasoning(ctx_, job);
    EXPECT_NE(job.reasoningHtml.find("class=\"reasoningstyle\""), std::string::npos);
    EXPECT_EQ(job.reasoningHtml.find("mfc-md-container"), std::string::npos);
    EXPECT_NE(job.reasoningHtml.find("<em>one</em>"), std::string::npos);

    for (const char* hidden :
         {kNoReasoningContent, "про Квиллору", "about Quillora", "КвилЛора", "КВИЛЛОРА", "квиллора"}) {
        SCOPED_TRACE(hidden);
        job.response.reasoning = hidden;
        RenderReasoning(ctx_, job);
        EXPECT_EQ(job.reasoningHtml, "");
    }
    // The stems are case-sensitive.
    job.response.reasoning = "about quillora";
    RenderReasoning(ctx_, job);
    EXPECT_NE(job.reasoningHtml, "");
}

// In mode 0, rendering copies the query text and the model code, name and prename into the
// document's request, replacing the earlier text.
TEST_F(RenderTest, ScreenModeWritesTheQueryBackToTheDocument)
{
    QueryJobDocument doc;
    doc.request.text = "old";
    QueryJob job(1, &doc, 0);
    job.row.model_code = "openai/gpt-x";
    job.row.model_name = "GPT X";
    job.row.model_prename = "OpenAI";
    job.queryText = "Вопрос & <ответ>";
    job.response.reasoning = kNoReasoningContent;
    const QString html = RenderReasoning(ctx_, job);

    EXPECT_EQ(doc.request.text, QStringLiteral("Вопрос & <ответ>"));
    EXPECT_EQ(doc.request.model, QStringLiteral("openai/gpt-x"));
    EXPECT_EQ(doc.request.modelName, QStringLiteral("GPT X"));
    EXPECT_EQ(doc.request.modelPrename, QStringLiteral("OpenAI"));
    // The query shown on the page escapes &, < and >, while the document keeps the raw text.
    EXPECT_TRUE(html.contains(u"Вопрос &amp; &lt;ответ&gt;"));
    EXPECT_FALSE(html.contains(u"<ответ>"));
}

// In mode 1 the result is exactly the model header, with arguments in code, prename, name order;
// the query, the reasoning and the document are left untouched.
TEST_F(RenderTest, PrintModeIsOnlyTheModelHeaderAndLeavesTheDocumentAlone)
{
    QueryJobDocument doc;
    doc.request.text = "kept";
    QueryJob job(1, &doc, 1);
    job.row.model_code = "openai/gpt-x";
    job.row.model_name = "GPT X";
    job.row.model_prename = "OpenAI";
    job.queryText = "not shown";
    job.response.reasoning = "not shown either";
    EXPECT_EQ(RenderReasoning(ctx_, job), ModelHeaderHtml("openai/gpt-x", "OpenAI", "GPT X"));
    EXPECT_EQ(doc.request.text, QStringLiteral("kept"));
}

} // namespace
