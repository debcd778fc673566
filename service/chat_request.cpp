/*
 * Builds the JSON body sent to the routing service for a query, and reads stored requests and
 * responses back to rebuild chat history. BuildChatRequest assembles a system message (the user's
 * prompt or a default, plus fixed rule blocks) and, in chat mode, history from
 * ChatRequestSources::loadHistoryRows. It then adds a user message that is plain text or a parts
 * array with encoded attachments. The payload is dumped indented into storedRequest and then
 * wrapped with auth and price into a compact wireBody. UserTextOfStoredRequest and
 * AnswerTextOfStoredResponse parse those stored texts again when LoadChatHistoryRows reads rows
 * that the chats file still lists.
 */
#include "service/chat_request.h"

#include "core/app_folders.h"
#include "core/chats_file.h"
#include "core/database.h"
#include "core/notifier.h"
#include "core/path_list.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "service/json_text.h"
#include "service/service_session.h"

#include <cmath>
#include <exception>

using nlohmann::json;

namespace {

// A system prompt shorter than this many UTF-16 units is replaced by the default; e.g. a 9-unit
// prompt is dropped, a 10-unit one kept.
constexpr qsizetype kShortestOwnPrompt = 10;

// Indent -1 gives one line, 2 a pretty layout; non-ASCII is written as is, and invalid UTF-8 is
// replaced instead of making dump throw.
std::string Dump(const json& value, int indent)
{
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

json Message(const char* role, json content)
{
    json message = json::object();
    message["content"] = std::move(content);
    message["role"] = role;
    return message;
}

// Case-sensitive search for any of five fixed spellings; a match adds the product block to the
// system prompt.
bool MentionsProduct(const QString& text)
{
    static const char16_t* const stems[] = {u"КвилЛор", u"Квиллор", u"квиллор", u"КВИЛЛОР", u"Quillor"};
    for (const char16_t* stem : stems) {
        if (text.contains(QStringView(stem)))
            return true;
    }
    return false;
}

// Order is base prompt, hidden rules, the optional product block, then a blank line and
// kHiddenBlockEnd, which always ends the prompt.
QString SystemPromptText(const QueryRequest& request)
{
    QString prompt = request.systemPrompt.size() < kShortestOwnPrompt ? DefaultSystemPrompt() : request.systemPrompt;
    prompt += HiddenRulesBlock();
    if (MentionsProduct(request.text))
        prompt += ProductBlock();
    prompt += QStringLiteral("\n\n") + QLatin1String(kHiddenBlockEnd);
    return prompt;
}

// Level 0 disables reasoning; 1 to 5 map to the five effort names in order, e.g. 3 gives medium,
// and any level above 5 also gives medium. The caller never passes a negative level.
json ReasoningJson(int level)
{
    json reasoning = json::object();
    if (level == 0) {
        reasoning["enabled"] = false;
        return reasoning;
    }
    static const char* const efforts[] = {"minimal", "low", "medium", "high", "xhigh"};
    reasoning["effort"] = level <= 5 ? efforts[level - 1] : "medium";
    reasoning["enabled"] = true;
    return reasoning;
}

// To the nearest hundredth, halves away from zero.
double Hundredths(double value) { return std::round(value * 100.0) / 100.0; }

// Embeds the whole file as base64 in a data: URL after its mime type.
std::string DataUrl(const std::string& mime, const std::string& utf8Path)
{
    return "data:" + mime + ";base64," + FileToBase64(utf8Path);
}

// Throws std::runtime_error (from the file reader) when the file cannot be read.
std::optional<ContentPart> AttachmentPart(const QString& path)
{
    const std::string utf8 = Utf16ToUtf8(path);
    // An empty type means the file kind is not sent; the attachment is then skipped without error.
    const std::string type = ContentPartTypeFor(utf8);
    if (type.empty())
        return std::nullopt;
    if (type == "image_url")
        return ContentPart(type, DataUrl(MimeTypeFor(utf8), utf8));
    // Audio carries raw base64 rather than a data URL, with the extension as format, mp3 when
    // there is none.
    if (type == "input_audio") {
        std::string format = ExtensionOf(utf8);
        if (format.empty())
            format = "mp3";
        return ContentPart(type, FileToBase64(utf8), std::move(format));
    }
    // Video falls back to video/mp4 for an unknown type; the mime also goes into detail, which
    // ContentPartJson does not emit for video.
    if (type == "video_url") {
        std::string mime = MimeTypeFor(utf8);
        if (mime.empty())
            mime = "video/mp4";
        return ContentPart(type, DataUrl(mime, utf8), mime);
    }
    // Every other type is sent with the file name in detail, which ContentPartJson emits only for
    // the file type.
    return ContentPart(type, DataUrl(MimeTypeFor(utf8), utf8), Utf16ToUtf8(FileNameOf(path)));
}

QString UserValue(const ChatRequestSources& sources)
{
    // The account email is used unless it is empty or contains '['; otherwise the generated
    // identifier with a fixed suffix. The result serves as both payload user and auth user_id.
    if (!sources.accountEmail.isEmpty() && !sources.accountEmail.contains(u'['))
        return sources.accountEmail;
    return sources.userIdentifier + QStringLiteral("@zendorix");
}

// Keeps row order; only role and content go into each message, the other fields of an entry are
// left out.
std::vector<json> HistoryFromRows(const std::vector<ChatHistoryEntry>& rows)
{
    std::vector<json> messages;
    messages.reserve(rows.size());
    for (const ChatHistoryEntry& entry : rows) {
        json message = json::object();
        message["content"] = entry.content;
        message["role"] = entry.role;
        messages.push_back(std::move(message));
    }
    return messages;
}

} // namespace

ContentPart::ContentPart(std::string text)
    : data(std::move(text))
    , type("text")
{
}

ContentPart::ContentPart(std::string type, std::string data)
    : data(std::move(data))
    , type(std::move(type))
{
}

ContentPart::ContentPart(std::string type, std::string data, std::string detail)
    : detail(std::move(detail))
    , data(std::move(data))
    , type(std::move(type))
{
}

// Each known type gets its own nested object, with detail used only as audio format and file name.
// For an unknown type the output holds only the type key.
json ContentPartJson(const ContentPart& part)
{
    json out = json::object();
    out["type"] = part.type;
    if (part.type == "text") {
        out["text"] = part.data;
    } else if (part.type == "image_url") {
        out["image_url"] = {{"url", part.data}};
    } else if (part.type == "input_audio") {
        out["input_audio"] = {{"data", part.data}, {"format", part.detail}};
    } else if (part.type == "video_url") {
        out["video_url"] = {{"url", part.data}};
    } else if (part.type == "file") {
        out["file"] = {{"file_data", part.data}, {"filename", part.detail}};
    }
    return out;
}

QString DefaultSystemPrompt()
{
    return QStringLiteral("Ты - полезный ИИ-помощник. Отвечай подробно с примерами и аналогиями.\n\n");
}

QString HiddenRulesBlock()
{
    return QStringLiteral(
        "\n\n# OPTIONAL PROMPT : "
        "\n\n## СТРОГИЕ ПРАВИЛА : "
        "\n\n1.** ЯЗЫК ОТВЕТА** : должен быть русский - все части твоего ответа и объяснения - формулируй ТОЛЬКО на "
        "русском языке, за исключением исходного кода и английских терминов."
        "\n\n2.** РАССУЖДЕНИЯ (REASONING/THINKING)** : должны быть на русском языке - твои внутренние рассуждения, "
        "цепочки логических шагов, промежуточные выводы — ВСЕГДА записывай на русском языке. Эти правила не касаются "
        "английских терминов и программного кода."
        "\n\n3.** ФОРМУЛЫ (математические, химические)** : представляй все математические выражения, физические "
        "формулы и химические уравнения в строгом соответствии со стандартом MathJax (LaTeX).");
}

// Ends with the service base URL and a slash; appended only when the query text names the product.
QString ProductBlock()
{
    return QStringLiteral(
               "\n\n## КВИЛЛОРА : "
               "\n\nЕсли пользователь спрашивает о возможностях программы Квиллора, опирайся, помимо собственных "
               "знаний, на следующую информацию."
               "\n\n1.** НАЗНАЧЕНИЕ ПРОГРАММЫ** : Квиллора — классическое настольное приложение с графическим "
               "интерфейсом, которое открывает доступ к постоянно обновляемому массиву из более чем 300 передовых "
               "моделей ИИ (в том числе бесплатных), хранит локальную копию описаний и параметров моделей с поиском, "
               "фильтрацией и группировкой, отправляет запросы моделям через Интернет, в том числе сразу нескольким, "
               "и формирует из их ответов локальную базу знаний."
               "\n\n2.** ОСНОВНЫЕ ВОЗМОЖНОСТИ** : иерархические чаты по темам, иерархическая коллекция шаблонов "
               "запросов и коллекция системных промптов, избранные модели, журнал запросов и каталог чатов с отбором "
               "и группировкой, экспорт ответов в форматы .doc и .pdf."
               "\n\n3.** ОТЛИЧИТЕЛЬНЫЕ КОНЦЕПЦИИ** : одиночные запросы и запросы в контексте чата, сохранение всех "
               "данных для повторного использования, полностью графическая настройка параметров моделей, запросов и "
               "фильтров данных."
               "\n\nПодробнее о программе: ")
           + QString::fromStdString(ServiceBaseUrl()) + u'/';
}

json JsonString(std::string&& utf8) { return json(std::move(utf8)); }

// Returns the text of the first part typed text whose text is a string; a text part with a
// non-string text is passed over and the search goes on. A non-array gives nullopt.
std::optional<std::string> FirstTextPart(const json& content)
{
    if (!content.is_array())
        return std::nullopt;
    for (const json& part : content) {
        if (!part.is_object())
            continue;
        const auto type = part.find("type");
        const auto text = part.find("text");
        if (type == part.end() || !type->is_string() || *type != "text")
            continue;
        if (text != part.end() && text->is_string())
            return text->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> UserTextOfStoredRequest(std::string_view storedRequest)
{
    try {
        const json doc = json::parse(storedRequest);
        if (!doc.is_object())
            return std::nullopt;
        const auto messages = doc.find("messages");
        if (messages == doc.end() || !messages->is_array())
            return std::nullopt;
        // Walks messages from the end, so the newest user message wins over history that the
        // stored request also carries. String content is returned as is, array content through
        // FirstTextPart.
        for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
            if (!it->is_object())
                continue;
            const auto role = it->find("role");
            const auto content = it->find("content");
            if (role == it->end() || !role->is_string() || *role != "user" || content == it->end())
                continue;
            if (content->is_string())
                return content->get<std::string>();
            if (auto text = FirstTextPart(*content))
                return text;
        }
    } catch (const json::parse_error& e) {
        // Parse and other errors are shown to the user and give nullopt, so one corrupt row is
        // skipped instead of failing the history.
        NotifyUser(QStringLiteral("JSON Parse Error: ") + JsonErrorText(e.what()));
    } catch (const std::exception& e) {
        NotifyUser(QStringLiteral("Error: ") + JsonErrorText(e.what()));
    }
    return std::nullopt;
}

std::optional<std::string> AnswerTextOfStoredResponse(std::string_view storedResponse)
{
    try {
        const json doc = json::parse(storedResponse);
        if (!doc.is_object())
            return std::nullopt;
        const auto choices = doc.find("choices");
        if (choices == doc.end() || !choices->is_array() || choices->empty())
            return std::nullopt;
        // Only choices[0].message.content is read; a later choice or a non-string content is
        // ignored.
        const json& first = choices->front();
        if (!first.is_object())
            return std::nullopt;
        const auto message = first.find("message");
        if (message == first.end() || !message->is_object())
            return std::nullopt;
        const auto content = message->find("content");
        if (content != message->end() && content->is_string())
            return content->get<std::string>();
    } catch (const json::parse_error& e) {
        NotifyUser(QStringLiteral("JSON Parse Assistant Error: ") + JsonErrorText(e.what()));
    } catch (const std::exception& e) {
        NotifyUser(QStringLiteral("Assistant Error: ") + JsonErrorText(e.what()));
    }
    return std::nullopt;
}

bool LoadChatHistoryRows(Database& db, const QString& chatsFile, std::int64_t chatId, const std::string& modelCode,
                         std::vector<ChatHistoryEntry>& rows)
{
    // A closed database returns false before rows is cleared, leaving it untouched.
    if (!db.isOpen())
        return false;
    rows.clear();
    // A row counts only while a query node of this chat in chats.dat files it: a row left over from a file that
    // was lost names chat and node ids that new nodes may have taken since.
    const std::optional<QHash<std::int32_t, std::int64_t>> nodes
        = QueryNodesOfChat(chatsFile, static_cast<std::int32_t>(chatId));
    // When the chats file yields no node set, the history is empty but the load still counts as
    // successful.
    if (!nodes)
        return true;
    // Parse errors are reported to the user, so the rows are read first and the lock let go.
    std::vector<ChatTurnRow> stored;
    if (!ReadChatTurns(db, chatId, modelCode, stored))
        return false;
    for (const ChatTurnRow& row : stored) {
        // Example: node 7 mapped to row 42 keeps row 42 and skips any other row naming node 7; a
        // node absent from the map compares as -1.
        if (nodes->value(static_cast<std::int32_t>(row.nodeId), -1) != row.rowId)
            continue;
        // Each side is added on its own, so a row whose response cannot be read still contributes
        // its user message.
        if (auto text = UserTextOfStoredRequest(row.query))
            rows.push_back({"user", std::move(*text), row.promptTokens});
        if (auto text = AnswerTextOfStoredResponse(row.response))
            rows.push_back({"assistant", std::move(*text), row.completionTokens});
    }
    return true;
}

std::vector<json> LoadChatHistory(const HistoryRowsLoader& loadRows, std::int64_t chatId, const std::string& modelCode)
{
    std::vector<ChatHistoryEntry> rows;
    // A missing loader, or one that fails, yields an empty history rather than an error.
    if (!loadRows || !loadRows(chatId, modelCode, rows))
        return {};
    return HistoryFromRows(rows);
}

ChatRequestSources ChatRequestSourcesFrom(const SettingsTree* store, Database* db, const QString& chatsFile,
                                          const std::string& randomId)
{
    ChatRequestSources sources;
    sources.accountEmail = GetAccountEmail(store);
    sources.accountPassword = GetAccountPassword(store);
    sources.chatMode = GetChatMode(store) != 0;
    sources.userIdentifier = MakeUserIdentifier(randomId);
    // The history loader exists only with a database and captures it by pointer, so the database
    // must outlive the returned sources.
    if (db) {
        sources.loadHistoryRows
            = [db, chatsFile](std::int64_t chatId, const std::string& model, std::vector<ChatHistoryEntry>& rows) {
                  return LoadChatHistoryRows(*db, chatsFile, chatId, model, rows);
              };
    }
    return sources;
}

bool BuildChatRequest(const QueryRequest& request, int chatId, int paidModel, const ChatRequestSources& sources,
                      std::string& wireBody, std::string& storedRequest, QString* error)
{
    // Both outputs are cleared first, so on any false return they are empty.
    wireBody.clear();
    storedRequest.clear();

    json messages = json::array();
    messages.push_back(Message("system", Utf16ToUtf8(SystemPromptText(request))));
    // History goes between the system message and the new user message, and is loaded only in chat
    // mode.
    if (sources.chatMode) {
        for (json& message : LoadChatHistory(sources.loadHistoryRows, chatId, Utf16ToUtf8(request.model)))
            messages.push_back(std::move(message));
    }

    const std::string queryText = Utf16ToUtf8(request.text);
    const PathList paths = MakeAttachmentList(request.attachments);
    // Without attachments the content is a plain string; with them it is an array whose first part
    // is the query text.
    if (paths.empty()) {
        messages.push_back(Message("user", queryText));
    } else {
        json parts = json::array();
        parts.push_back(ContentPartJson(ContentPart(queryText)));
        for (const QString& path : paths) {
            std::optional<ContentPart> part;
            try {
                part = AttachmentPart(path);
            } catch (const std::exception&) {
                if (error) {
                    *error = QStringLiteral("Не удалось прочитать файл вложения, запрос не отправлен:\n") + path;
                }
                return false;
            }
            // Attachments of an unsupported kind are left out silently.
            if (part)
                parts.push_back(ContentPartJson(*part));
        }
        messages.push_back(Message("user", std::move(parts)));
    }

    const std::string user = Utf16ToUtf8(UserValue(sources));
    json payload = json::object();
    payload["max_tokens"] = request.maxTokens;
    payload["messages"] = std::move(messages);
    payload["model"] = Utf16ToUtf8(request.model);
    // A negative level omits the reasoning object entirely.
    if (request.reasoningLevel >= 0)
        payload["reasoning"] = ReasoningJson(request.reasoningLevel);
    payload["stream"] = false;
    // Example: 0.7 stays 0.7, 1.234 becomes 1.23.
    payload["temperature"] = Hundredths(request.temperature);
    payload["top_p"] = Hundredths(request.topP);
    payload["user"] = user;

    json envelope = json::object();
    envelope["auth"] = {{"password", Utf16ToUtf8(sources.accountPassword)}, {"user_id", user}};
    envelope["price"] = paidModel;
    // Taken before payload is moved, so storedRequest holds the indented payload alone, without
    // auth or price; UserTextOfStoredRequest parses this text later.
    storedRequest = Dump(payload, 2);
    envelope["payload"] = std::move(payload);
    // The wire body is a single line and carries the credentials next to the payload.
    wireBody = Dump(envelope, -1);
    return true;
}
