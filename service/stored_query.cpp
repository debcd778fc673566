/*
 * Turns one stored row's request and response JSON into the query text, its attachments, the
 * answer fields and the HTML of a query page. ParseStoredRequest and ParseStoredResponse fill the
 * job first, then RenderReasoning and RenderAnswer build HTML from what they stored. Request
 * parsing decodes inline attachments into the files folder and records every path in writtenFiles,
 * which is added to the job's and the document's temp lists. Returned images are named by a hash
 * of their payload, so showing the same answer again reuses its files.
 */
#include "service/stored_query.h"

#include "core/path_list.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "render/markdown.h"
#include "service/answer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <exception>

using nlohmann::json;

namespace {

// Gives a pointer into the parsed value, or null when the value is not an object or lacks the key;
// the pointer is valid only while that json lives.
const json* Member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Null when the member is absent or not a string, so callers read wrongly typed members without a
// type exception.
const std::string* StringMember(const json& object, const char* key)
{
    const json* value = Member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

const json* ObjectMember(const json& object, const char* key)
{
    const json* value = Member(object, key);
    return value && value->is_object() ? value : nullptr;
}

void EnsureFolder(const QString& folder)
{
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        QDir().mkpath(folder);
}

// An audio format becomes part of a file name and of a MIME type on the page: only a short plain word is taken.
bool IsPlainAudioFormat(const std::string& format)
{
    // Takes 1 to 10 characters; for example "mp3" passes, while "x-wav" fails on its '-' and ""
    // fails on length.
    if (format.empty() || format.size() > 10)
        return false;
    for (char c : format) {
        // Explicit ASCII ranges keep the check the same in every locale, which std::isalnum does
        // not promise.
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            return false;
    }
    return true;
}

// Writes the Base64 payload under a fresh name; a payload that does not decode leaves no file, and the page
// then shows the attachment as missing.
std::string WriteAttachment(const std::string& payload, const std::string& extension, const QString& filesFolder,
                            StoredRequestParts& parts)
{
    const std::string name = RandomId16() + "." + extension;
    const QString path = filesFolder + u'/' + Utf8ToUtf16(name);
    Base64ToFile(payload, Utf16ToUtf8(path));
    // The path is listed whether or not a file came out, so the cleanup list covers every name
    // handed out.
    parts.writtenFiles.append(path);
    return name;
}

// A picture or a video given as a data URL.
void ReadMediaPart(const json& part, const std::string& type, const QString& filesFolder, StoredRequestParts& parts)
{
    const json* holder = ObjectMember(part, type.c_str());
    const std::string* url = holder ? StringMember(*holder, "url") : nullptr;
    if (!url)
        return;
    // The URL is copied before splitting, so the parsed request is left as read.
    std::string payload = *url;
    const std::string subtype = SplitDataUrl(payload);
    // The caller passes only "image_url" or "video_url", so anything but an image is treated as a
    // video; for example, subtype "jpeg" gives "jpg".
    const std::string extension = type == "image_url" ? ImageExtensionFor(subtype) : VideoExtensionFor(subtype);
    const std::string name = WriteAttachment(payload, extension, filesFolder, parts);
    parts.attachments.push_back(QueryAttachment{extension, name, type});
}

void ReadAudioPart(const json& part, const QString& filesFolder, StoredRequestParts& parts)
{
    const json* audio = ObjectMember(part, "input_audio");
    if (!audio)
        return;
    const std::string* givenFormat = StringMember(*audio, "format");
    // A missing or non-plain format falls back to "mp3"; for example, "wav" is kept, while "../x"
    // becomes "mp3".
    const std::string format = givenFormat && IsPlainAudioFormat(*givenFormat) ? *givenFormat : "mp3";
    const std::string* data = StringMember(*audio, "data");
    // A part without string data still produces a listed attachment, written from an empty
    // payload.
    const std::string name = WriteAttachment(data ? *data : std::string(), format, filesFolder, parts);
    parts.attachments.push_back(QueryAttachment{format, name, "input_audio"});
}

void ReadFilePart(const json& part, const QString& filesFolder, StoredRequestParts& parts)
{
    const json* file = ObjectMember(part, "file");
    // Only a part with a "file_data" key is taken; a non-string "file_data" leaves the payload
    // empty and still writes a file.
    if (!file || !Member(*file, "file_data"))
        return;
    const std::string* fileName = StringMember(*file, "filename");
    std::string payload;
    if (const std::string* data = StringMember(*file, "file_data")) {
        payload = *data;
        // The subtype returned here is dropped, because the extension is always ".pdf".
        SplitDataUrl(payload);
    }
    // Whatever its media type, a document is kept as a PDF: that is what the page can open.
    const QString path = filesFolder + u'/' + Utf8ToUtf16(RandomId16()) + QStringLiteral(".pdf");
    const std::string utf8Path = Utf16ToUtf8(path);
    Base64ToFile(payload, utf8Path);
    parts.writtenFiles.append(path);
    // Unlike the other parts, this attachment carries the request's own file name and the full
    // UTF-8 path, not a bare name inside the folder.
    parts.attachments.push_back(QueryAttachment{fileName ? *fileName : std::string(), utf8Path, "file"});
}

void ReadContentParts(const json& content, const QString& filesFolder, StoredRequestParts& parts)
{
    // Parts that are not objects, or that have no string "type", are skipped, and any unknown type
    // is ignored.
    for (const json& part : content) {
        const std::string* type = StringMember(part, "type");
        if (!type)
            continue;
        if (*type == "text") {
            const std::string* text = StringMember(part, "text");
            // Only the first text part found counts; later text parts, and text in earlier
            // messages once one is found, are ignored.
            if (text && parts.queryText.empty())
                parts.queryText = *text;
        } else if (*type == "image_url" || *type == "video_url") {
            ReadMediaPart(part, *type, filesFolder, parts);
        } else if (*type == "input_audio") {
            ReadAudioPart(part, filesFolder, parts);
        } else if (*type == "file") {
            ReadFilePart(part, filesFolder, parts);
        }
    }
}

void AppendReturnedImages(const json& message, const QString& filesFolder, ResponseRecord& record)
{
    const json* images = Member(message, "images");
    // A missing, non-array or empty "images" member writes nothing and adds no HTML.
    if (!images || !images->is_array() || images->empty())
        return;
    // Only an answer whose first image has a string URL goes on, so answers without images never
    // create the folder.
    const json* firstHolder = ObjectMember(images->front(), "image_url");
    if (!firstHolder || !StringMember(*firstHolder, "url"))
        return;
    bool folderReady = false;
    for (const json& element : *images) {
        // A non-object element, or one without an "image_url" object, ends the whole list; a
        // missing URL skips only that element.
        if (!element.is_object())
            break;
        const json* holder = ObjectMember(element, "image_url");
        if (!holder)
            break;
        const std::string* url = StringMember(*holder, "url");
        if (!url)
            continue;
        std::string payload = *url;
        const std::string extension = ImageExtensionFor(SplitDataUrl(payload));
        // The name depends only on the decoded payload and the extension, so the exists check
        // below skips a picture already written.
        const std::string name = ReturnedImageFileName(payload, extension);
        const QString path = filesFolder + u'/' + Utf8ToUtf16(name);
        if (!QFileInfo::exists(path)) {
            // The folder is made lazily, at most once per call, and only when a file has to be
            // written.
            if (!folderReady) {
                EnsureFolder(filesFolder);
                folderReady = true;
            }
            Base64ToFile(payload, Utf16ToUtf8(path));
        }
        // The block is added even when the file already existed, so a re-shown answer still lists
        // every image.
        record.imagesHtml += ReturnedImageBlockHtml(name);
    }
}

} // namespace

std::string ImageExtensionFor(const std::string& subtype)
{
    // Matching is exact and case-sensitive; for example, "svg+xml" gives "svg", while "PNG" or an
    // unknown subtype falls back to "png".
    static const std::pair<const char*, const char*> table[] = {
        {"png", "png"},   {"jpeg", "jpg"},  {"webp", "webp"},   {"gif", "gif"},     {"bmp", "bmp"},
        {"webm", "webm"}, {"tiff", "tiff"}, {"svg+xml", "svg"}, {"x-icon", "icon"},
    };
    for (const auto& [from, to] : table) {
        if (subtype == from)
            return to;
    }
    return "png";
}

std::string VideoExtensionFor(const std::string& subtype)
{
    // "mpg" and "mpeg" both give "mpeg"; an unlisted subtype gives "mp4".
    static const std::pair<const char*, const char*> table[] = {
        {"mp4", "mp4"},      {"mpeg", "mpeg"}, {"mpg", "mpeg"},  {"quicktime", "mov"},  {"x-msvideo", "avi"},
        {"x-ms-wmv", "wmv"}, {"webm", "webm"}, {"x-flv", "flv"}, {"x-matroska", "mkv"},
    };
    for (const auto& [from, to] : table) {
        if (subtype == from)
            return to;
    }
    return "mp4";
}

std::string ReturnedImageFileName(const std::string& payload, const std::string& extension)
{
    static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(payload.data(), qsizetype(payload.size())),
                                                       QCryptographicHash::Sha256);
    std::string name;
    name.reserve(16 + 1 + extension.size());
    for (int i = 0; i < 16; ++i)
        name += kAlphabet[static_cast<unsigned char>(digest[i]) % 36];
    name += '.';
    name += extension;
    return name;
}

std::string ReturnedImageBlockHtml(const std::string& fileName)
{
    // The save button names its picture for the bridge, which hands the address on with the click.
    const std::string src = "https://appassets/files/" + fileName;
    // The same address is put in both the save button and the img, so the picture shown and the
    // one saved are the same file.
    return "<div class=\"img-container\">"
           "<div class=\"img-header\">"
           "<span class=\"language-label\" style=\"padding-bottom:8px;padding-left:12px;color:#8888d6;\">Image</span>"
           "<div class=\"img-controls\">"
           "<button class=\"win-icon\" onclick=\"openModal(this)\" >&#xE8A3;</button>"
           "<button class=\"win-icon\" data-src=\""
           + src
           + "\" onclick=\"downloadImg(this)\">&#xE896;</button>"
             "</div></div>"
             "<div class=\"img-wrapper\"><img src=\""
           + src
           + "\" id=\"target-img\"></div>"
             "</div>"
             "<div id=\"img-modal\" onclick=\"this.style.display='none'\"><img src=\"\" id=\"modal-content\"></div>";
}

QString LengthLimitNoticeHtml()
{
    return QStringLiteral(
               "<div style=\"padding:40px 30px 40px 30px;padding:14px;background:#fffbeb;border:1px solid #fde68a;"
               "border-radius:8px;font-family:'Segoe UI'; font-size:9.5pt;font-weight:200;line-height:1.8em;\">"
               "<span style=\"color:darkred;font-weight:700;\">Внимание! </span>Ответ был сгенерирован не полностью, "
               "так как достигнут лимит на максимальную длину ответа, указанный в настройках.<br>"
               "<b>Что можно сделать:</b><ul style=\"margin:6px 0 0 18px;padding:0;\">")
           + QStringLiteral("<li><b>Чтобы получить продолжение прямо сейчас:</b> запишите в запросе этого чата слово "
                            "«продолжи» (если запрос одиночный, свяжите его с чатом).</li>")
           + QStringLiteral("<li><b>Чтобы в будущем ответы были длиннее:</b> увеличьте значение параметра «Ограничить "
                            "ответ количеством токенов» в настройках этой модели.</li>")
           + QStringLiteral("</ul></div>");
}

bool NamesProduct(const QString& text)
{
    // The check is case-sensitive, so only the spellings listed match; any one contained anywhere
    // in the text makes the result true.
    static const QString stems[] = {
        QStringLiteral("КвилЛор"), QStringLiteral("Квиллор"), QStringLiteral("квиллор"),
        QStringLiteral("КВИЛЛОР"), QStringLiteral("Quillor"),
    };
    for (const QString& stem : stems) {
        if (text.contains(stem, Qt::CaseSensitive))
            return true;
    }
    return false;
}

StoredRequestParts ParseStoredRequestText(const std::string& requestJson, const QString& filesFolder)
{
    StoredRequestParts parts;
    // Parsing without exceptions turns malformed JSON into a discarded value, and an empty result
    // comes back.
    const json request = json::parse(requestJson, nullptr, false);
    if (request.is_discarded())
        return parts;
    const json* messages = Member(request, "messages");
    // Without a "messages" array nothing is written and the folder is not created.
    if (!messages || !messages->is_array())
        return parts;
    // The folder is made before any part is read, even when the request has no attachments.
    EnsureFolder(filesFolder);
    try {
        // The row's own message is the last user message; earlier ones are the chat history sent with it.
        for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
            const std::string* role = StringMember(*it, "role");
            const json* content = Member(*it, "content");
            if (!role || *role != "user" || !content)
                continue;
            if (content->is_string()) {
                // String content ends the search at once; it can only be reached while no text has
                // been found yet, so nothing gathered is overwritten.
                parts.queryText = content->get<std::string>();
                break;
            }
            if (content->is_array())
                ReadContentParts(*content, filesFolder, parts);
            // A message of attachments only takes its text from the user message before it.
            if (!parts.queryText.empty())
                break;
        }
    } catch (const std::exception&) {
        // What was gathered before stays.
    }
    return parts;
}

ResponseRecord ParseStoredResponseText(const std::string& responseJson, const QString& filesFolder)
{
    ResponseRecord record;
    const json response = json::parse(responseJson, nullptr, false);
    if (response.is_discarded())
        return record;
    try {
        const json* choice = nullptr;
        // Only the first choice is read; a missing or empty "choices" leaves no message and no
        // choice finish reason.
        if (const json* choices = Member(response, "choices"); choices && choices->is_array() && !choices->empty())
            choice = &choices->front();
        const json* message = choice ? ObjectMember(*choice, "message") : nullptr;
        // A content given as an array of parts shows its text parts.
        record.content = CompletionText(response);
        const std::string* reasoning = message ? StringMember(*message, "reasoning") : nullptr;
        // A missing reasoning becomes kNoReasoningContent, the value RenderReasoning checks for
        // before rendering reasoning.
        record.reasoning = reasoning ? *reasoning : std::string(kNoReasoningContent);
        if (message)
            AppendReturnedImages(*message, filesFolder, record);
        if (choice) {
            if (const std::string* reason = StringMember(*choice, "finish_reason"))
                record.finishReason = *reason;
        }
        // A top-level "finish_reason" overrides the one inside the choice when both are present.
        if (const std::string* reason = StringMember(response, "finish_reason"))
            record.finishReason = *reason;
    } catch (const std::exception&) {
        // What was gathered before stays.
    }
    return record;
}

void ParseStoredRequest(const QueryContext& ctx, QueryJob& job)
{
    StoredRequestParts parts = ParseStoredRequestText(job.row.query, ctx.FilesFolder());
    job.queryText = std::move(parts.queryText);
    job.attachments = std::move(parts.attachments);
    // The same paths go to the job and to the document, so the files are removed with whichever of
    // them cleans up.
    job.tempFiles += parts.writtenFiles;
    if (job.document)
        job.document->tempFiles += parts.writtenFiles;
}

void ParseStoredResponse(const QueryContext& ctx, QueryJob& job)
{
    job.response = ParseStoredResponseText(job.row.response, ctx.FilesFolder());
}

QString RenderReasoning(const QueryContext& ctx, QueryJob& job)
{
    // Any nonzero mode returns only the model header, leaving reasoningHtml and the document
    // untouched.
    if (job.mode != 0)
        return ModelHeaderHtml(job.row.model_code, job.row.model_prename, job.row.model_name);

    // Cleared first, so a job rendered again without usable reasoning does not keep the earlier
    // HTML.
    job.reasoningHtml.clear();
    const std::string& reasoning = job.response.reasoning;
    if (reasoning != kNoReasoningContent && !NamesProduct(Utf8ToUtf16(reasoning))) {
        CMyMarkdown markdown(ctx.languageNames ? *ctx.languageNames : StandardLanguageNames());
        // The container class is swapped so the reasoning takes its own style instead of the
        // answer's container style.
        job.reasoningHtml = Utf16ToUtf8(replace_substr(Utf8ToUtf16(markdown.Render(reasoning)),
                                                       u"class=\"mfc-md-container\"", u"class=\"reasoningstyle\""));
    }

    QueryBlockInput block
        = MakeQueryBlockInput(Utf8ToUtf16(job.queryText), Utf8ToUtf16(job.row.model_code),
                              Utf8ToUtf16(job.row.model_name), Utf8ToUtf16(job.row.model_prename), 1, ctx.settings);
    // The document's request takes the values after MakeQueryBlockInput, so it holds the same
    // texts the page shows.
    if (job.document) {
        QueryRequest& request = job.document->request;
        request.text = block.queryText;
        request.model = block.modelId;
        request.modelName = block.modelName;
        request.modelPrename = block.modelPrename;
    }
    return QueryBlockHtml(block, &job.attachments, job.reasoningHtml);
}

void SetAnswerStyles(CMyMarkdown& markdown)
{
    // Five element kinds are styled here: container, first-level heading, strong, blockquote and
    // inline code; other elements keep the renderer's own styles.
    MdStyle container;
    container.fontFamily = "Segoe UI, Tahoma, sans-serif";
    container.fontSize = "10pt";
    container.color = "#222222";
    container.fontWeight = "400";
    container.extraCss = "line-height: 1.7em;";
    markdown.SetStyle(MdContainer, container);
    MdStyle h1;
    h1.fontSize = "24px";
    h1.color = "#003366";
    h1.fontWeight = "bold";
    markdown.SetStyle(MdHeading1, h1);
    MdStyle strong;
    strong.color = "#898a8b";
    strong.fontWeight = "600";
    markdown.SetStyle(MdStrong, strong);
    MdStyle quote;
    quote.fontSize = "14px";
    quote.color = "#555555";
    quote.backgroundColor = "#e8f0e8";
    quote.padding = "10px 15px";
    quote.borderRadius = "8px";
    quote.extraCss = "margin: 15px 0; border-left: 4px solid #0078D7;";
    markdown.SetStyle(MdBlockquote, quote);
    MdStyle code;
    code.fontFamily = "'Courier New', monospace";
    code.fontSize = "1.0em";
    code.color = "#000520";
    code.fontWeight = "400";
    code.backgroundColor = "rgba(175, 184, 193, 0.1)";
    code.border = "1px solid rgba(175, 184, 193, 0.2)";
    code.padding = "0.2em 0.4em";
    code.borderRadius = "6px";
    code.extraCss = "margin: 4px 1px;";
    markdown.SetStyle(MdInlineCode, code);
}

QString RenderAnswer(const QueryContext& ctx, QueryJob& job)
{
    // A fresh renderer is made per call, using the context's language names when set and the
    // standard ones otherwise.
    CMyMarkdown markdown(ctx.languageNames ? *ctx.languageNames : StandardLanguageNames());
    SetAnswerStyles(markdown);

    QString html = Utf8ToUtf16(markdown.Render(job.response.content));
    // The order is fixed: the rendered content, then the images after a line break, then the
    // notice, which is added only when the finish reason is exactly "length".
    if (!job.response.imagesHtml.empty())
        html += QStringLiteral("<br />") + Utf8ToUtf16(job.response.imagesHtml);
    if (job.response.finishReason == "length")
        html += LengthLimitNoticeHtml();
    return html;
}
