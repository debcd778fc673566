/*
 * Turns an HTTP reply from the model router into a RouterAnswer, and builds the HTML page shown
 * when the request failed. ClassifyAnswer picks the case in a fixed order: transport error, empty
 * body, unparsable JSON, an envelope with a boolean "success", a legacy string "error", and
 * otherwise a bare completion. Each failure carries a RouterError built by MakeRouterError. The
 * Member and Has* helpers read JSON without throwing on a missing key or a wrong type, and
 * NumberAs clamps any JSON number into the target integer type. BuildErrorPage turns the
 * RouterError into a table and a hint block chosen from the status and upstream details, escaping
 * the texts that come from the reply and the request.
 */
#include "service/answer.h"

#include "core/html_text.h"
#include "core/model_names.h"
#include "core/text_utils.h"
#include "render/page_commands.h"
#include "service/http_client.h"
#include "service/json_text.h"

#include <cmath>
#include <limits>

using nlohmann::json;

namespace {

// raw_body keeps at most this many bytes of the body; a shorter body is kept whole.
constexpr std::size_t kRawBodyLimit = 1200;

// Dumps keep non-ASCII as UTF-8; a value built from parsed text is valid UTF-8, the handler only guards the rest.
std::string Dump(const json& value, int indent)
{
    // With the replace handler, invalid UTF-8 becomes U+FFFD instead of throwing. An indent of -1
    // gives compact single-line output.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

template <class Int> Int ClampDouble(double value)
{
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(value);
    // The bounds of Int are exact powers of two (or one less), so compare against the exact doubles.
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = -lo; // 2^(bits-1): one past the largest value
    if (t <= lo)
        return std::numeric_limits<Int>::min();
    // hi itself is not representable in Int, so anything equal to it or above takes the maximum.
    if (t >= hi)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(t);
}

// For Int = int64_t neither test can hold, and the value passes through unchanged.
template <class Int> Int ClampSigned(std::int64_t value)
{
    if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    if (value > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// Example: 2^63 read as int64_t gives INT64_MAX.
template <class Int> Int ClampUnsigned(std::uint64_t value)
{
    if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

// Integers unchanged (clamped), floating-point truncated toward zero (clamped); nullopt for anything else.
template <class Int> std::optional<Int> NumberAs(const json& value)
{
    // Booleans, strings, null, arrays and objects all give nullopt.
    switch (value.type()) {
    case json::value_t::number_integer: return ClampSigned<Int>(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return ClampUnsigned<Int>(value.get<std::uint64_t>());
    case json::value_t::number_float: return ClampDouble<Int>(value.get<double>());
    default: return std::nullopt;
    }
}

// A non-object (array, string, null) gives nullptr, so callers can look up keys without checking
// the type first. The pointer refers into value and is valid only while value lives.
const json* Member(const json& value, const char* key)
{
    if (!value.is_object())
        return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::string StringMemberOr(const json& value, const char* key, std::string fallback)
{
    const json* m = Member(value, key);
    // A member that is present but not a string, such as a number, also gives the fallback.
    return (m && m->is_string()) ? m->get<std::string>() : std::move(fallback);
}

AnswerStatus StatusForUnreadableBody(int httpStatus)
{
    // Example: a 502 carrying an HTML page is an HttpError; a 200 carrying garbage is a
    // JsonParseError.
    return httpStatus >= 400 ? AnswerStatus::HttpError : AnswerStatus::JsonParseError;
}

RouterAnswer Failure(AnswerStatus status, RouterError error)
{
    RouterAnswer answer;
    answer.status = status;
    answer.error = std::move(error);
    return answer;
}

// The text form is pretty-printed with an indent of 2. Upstream fields are read only when details
// is an object.
void StoreStructuredDetails(const json& details, RouterError& error)
{
    error.details = details;
    error.details_text = Dump(details, 2);
    ParseUpstreamDetails(details, error);
}

} // namespace

bool HasObjectMember(const json& value, const char* key)
{
    const json* m = Member(value, key);
    return m && m->is_object();
}

bool HasStringMember(const json& value, const char* key)
{
    const json* m = Member(value, key);
    return m && m->is_string();
}

bool HasChoicesArray(const json& value)
{
    const json* m = Member(value, "choices");
    return m && m->is_array();
}

bool HasSuccessFlag(const json& value)
{
    const json* m = Member(value, "success");
    return m && m->is_boolean();
}

// A member that is present but not numeric gives nullopt, just as an absent one does; 12.9 gives
// 12.
std::optional<int> IntMember(const json& value, const char* key)
{
    const json* m = Member(value, key);
    return m ? NumberAs<int>(*m) : std::nullopt;
}

RouterError MakeRouterError(std::string code, std::string message, std::string requestId, int httpStatus,
                            std::string_view body)
{
    RouterError error;
    error.code = std::move(code);
    error.message = std::move(message);
    error.request_id = std::move(requestId);
    error.http_status = httpStatus;
    error.raw_body = std::string(body.substr(0, kRawBodyLimit));
    return error;
}

// Fields stay unchanged when their key is absent or has the wrong type, so a string "429" does not
// set the code.
void ParseUpstreamDetails(const json& details, RouterError& error)
{
    if (!details.is_object())
        return;
    if (const json* code = Member(details, "upstream_http_code")) {
        if (const auto value = NumberAs<int>(*code))
            error.upstream_http_code = *value;
    }
    if (const json* message = Member(details, "upstream_message"); message && message->is_string())
        error.upstream_message = message->get<std::string>();
}

// Only the first choice is read. Content may be a string, or an array of parts; parts without a
// string "text" are skipped and the rest are joined by newlines. Example:
// [{"text":"a"},{"type":"image"},{"text":"b"}] gives "a\nb".
std::string CompletionText(const json& completion)
{
    const json* choices = Member(completion, "choices");
    if (!choices || !choices->is_array() || choices->empty())
        return {};
    const json& first = choices->front();
    const json* message = Member(first, "message");
    if (!message || !message->is_object())
        return {};
    const json* content = Member(*message, "content");
    if (!content)
        return {};
    if (content->is_string())
        return content->get<std::string>();
    if (!content->is_array())
        return {};
    std::string text;
    for (const json& part : *content) {
        const json* piece = Member(part, "text");
        if (!piece || !piece->is_string())
            continue;
        if (!text.empty())
            text += '\n';
        text += piece->get_ref<const std::string&>();
    }
    return text;
}

RouterAnswer ParseChatCompletion(const json& completion, const std::string& requestId, int httpStatus,
                                 std::string_view body)
{
    // Both required fields are checked first, so the direct ["id"] access below cannot fail.
    // created is clamped, missing token counts become 0, and cost is taken only when it is a
    // number.
    if (!HasStringMember(completion, "id") || !HasChoicesArray(completion)) {
        return Failure(AnswerStatus::InvalidResponseSchema,
                       MakeRouterError("INVALID_RESPONSE_SCHEMA",
                                       "Response does not contain required fields (id, choices)", requestId, httpStatus,
                                       body));
    }
    ChatCompletion c;
    c.request_id = requestId;
    c.id = completion["id"].get<std::string>();
    c.finish_reason = StringMemberOr(completion, "finish_reason", {});
    if (const json* created = Member(completion, "created")) {
        if (const auto value = NumberAs<std::int64_t>(*created))
            c.created = *value;
    }
    c.content = CompletionText(completion);
    if (const json* usage = Member(completion, "usage"); usage && usage->is_object()) {
        c.prompt_tokens = IntMember(*usage, "prompt_tokens").value_or(0);
        c.completion_tokens = IntMember(*usage, "completion_tokens").value_or(0);
        c.total_tokens = IntMember(*usage, "total_tokens").value_or(0);
        if (const json* cost = Member(*usage, "cost"); cost && cost->is_number())
            c.cost = cost->get<double>();
    }
    c.raw_json = completion;
    RouterAnswer answer;
    answer.status = AnswerStatus::Ok;
    answer.completion = std::move(c);
    return answer;
}

// The defaults "SERVER_ERROR" and "Server returned error" remain unless error supplies them. A
// string error replaces only the message. A string details is kept as text and is also tried as
// JSON; a scalar such as 42 is dumped compactly as "42".
RouterError ParseServerError(const json& envelope, int httpStatus, std::string_view body)
{
    RouterError error = MakeRouterError("SERVER_ERROR", "Server returned error",
                                        StringMemberOr(envelope, "request_id", {}), httpStatus, body);
    const json* err = Member(envelope, "error");
    if (!err)
        return error;
    if (err->is_string()) {
        error.message = err->get<std::string>();
        return error;
    }
    if (!err->is_object())
        return error;
    // The default is moved into the fallback argument and comes back whenever the member is
    // missing or is not a string.
    error.code = StringMemberOr(*err, "code", std::move(error.code));
    error.message = StringMemberOr(*err, "message", std::move(error.message));
    const json* details = Member(*err, "details");
    if (!details)
        return error;
    if (details->is_object() || details->is_array()) {
        StoreStructuredDetails(*details, error);
    } else if (details->is_string()) {
        error.details_text = details->get<std::string>();
        const json parsed = ParseJsonQuietly(error.details_text);
        if (parsed.is_object() || parsed.is_array()) {
            error.details = parsed;
            ParseUpstreamDetails(parsed, error);
        }
    } else {
        error.details_text = Dump(*details, -1);
    }
    return error;
}

// A transport error wins even when a body arrived. An envelope with success false is a server
// error. With success true, the object in data is parsed, carrying the envelope's request_id. A
// "success" that is not boolean falls through to the checks below.
RouterAnswer ClassifyAnswer(int httpStatus, std::string_view body, std::string_view transportError)
{
    try {
        if (!transportError.empty()) {
            return Failure(AnswerStatus::TransportError,
                           MakeRouterError("TRANSPORT_ERROR", std::string(transportError), {}, httpStatus, body));
        }
        if (body.empty()) {
            return Failure(StatusForUnreadableBody(httpStatus),
                           MakeRouterError("EMPTY_BODY", "Empty response body", {}, httpStatus, body));
        }
        const json doc = ParseJsonQuietly(body);
        if (doc.is_discarded()) {
            return Failure(StatusForUnreadableBody(httpStatus),
                           MakeRouterError("INVALID_JSON", "Response is not valid JSON", {}, httpStatus, body));
        }
        if (HasSuccessFlag(doc)) {
            if (!doc["success"].get<bool>())
                return Failure(AnswerStatus::ServerError, ParseServerError(doc, httpStatus, body));
            const std::string requestId = StringMemberOr(doc, "request_id", {});
            if (HasObjectMember(doc, "data"))
                return ParseChatCompletion(doc["data"], requestId, httpStatus, body);
            return Failure(AnswerStatus::InvalidSuccessContract,
                           MakeRouterError("INVALID_SUCCESS_CONTRACT", "success=true but data is missing or invalid",
                                           requestId, httpStatus, body));
        }
        if (HasStringMember(doc, "error")) {
            RouterError error = MakeRouterError("LEGACY_ERROR", doc["error"].get<std::string>(), {}, httpStatus, body);
            // Unlike ParseServerError, a string details is not parsed here. Anything else, numbers
            // included, goes through StoreStructuredDetails.
            if (const json* details = Member(doc, "details")) {
                if (details->is_string())
                    error.details_text = details->get<std::string>();
                else
                    StoreStructuredDetails(*details, error);
            }
            return Failure(AnswerStatus::LegacyError, std::move(error));
        }
        // A body with neither marker is read as a bare completion with no request id; if id or
        // choices is missing, this gives InvalidResponseSchema.
        return ParseChatCompletion(doc, {}, httpStatus, body);
    } catch (const std::exception& e) {
        // Only allocation failure can reach here; the answer still reports a failure.
        return Failure(AnswerStatus::JsonParseError,
                       MakeRouterError("INVALID_JSON", e.what(), {}, httpStatus, std::string_view()));
    }
}

// An oversized reply is reported before anything else, and none of its body is stored.
RouterAnswer ClassifyAnswer(const HttpResult& result)
{
    if (result.tooLarge) {
        // A reply did come, but it cannot be taken: neither a network fault nor something to parse.
        return Failure(AnswerStatus::HttpError,
                       MakeRouterError("RESPONSE_TOO_LARGE", result.error, {}, result.status, std::string_view()));
    }
    return ClassifyAnswer(result.status, result.body, result.error);
}

QString HtmlEscapeWide(const QString& text) { return HtmlLines(text, u"<br/>"); }

QString HtmlEscapeUtf8(std::string_view text) { return HtmlLines(Utf8ToUtf16(text), u"<br/>"); }

// Leading and trailing underscores are dropped and runs of them collapse to one. Example:
// "___RATE__LIMIT_" gives "RATE_LIMIT".
QString NormalizeErrorCode(const QString& code)
{
    QString out;
    out.reserve(code.size());
    bool pendingUnderscore = false;
    for (const QChar c : code) {
        if (c == u'_') {
            // An underscore is only held back, and it is written when a later character arrives;
            // at the start nothing is pending, so leading ones vanish.
            pendingUnderscore = !out.isEmpty();
            continue;
        }
        if (pendingUnderscore)
            out += u'_';
        pendingUnderscore = false;
        out += c;
    }
    return out;
}

// The label is chosen by the numeric status value; any value outside 0 to 7 is labelled unknown.
QString AnswerStatusLabel(int status)
{
    switch (status) {
    case 0: return QStringLiteral("Ошибок нет");
    case 1: return QStringLiteral("Сетевая ошибка (до получения HTTP-ответа)");
    case 2: return QStringLiteral("HTTP-ошибка (не-JSON ответ)");
    case 3: return QStringLiteral("Ошибка разбора JSON");
    case 4: return QStringLiteral("Ошибка, возвращённая сервером");
    case 5: return QStringLiteral("Некорректный успешный контракт");
    case 6: return QStringLiteral("Ошибка сервера (legacy)");
    case 7: return QStringLiteral("Некорректная структура ответа");
    default: return QStringLiteral("Неизвестный статус");
    }
}

namespace {

// Only these six ASCII characters count as space; Unicode spaces do not.
bool IsAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r';
}

// The message is escaped first, then the name is removed, leading ASCII space is stripped and an
// ASCII lower-case first letter is capitalised. Example: "OpenRouter rate limited" becomes "Rate
// limited". A non-ASCII first letter is left as it is.
QString CleanMessage(const std::string& message)
{
    QString text = replace_substr(HtmlEscapeUtf8(message), u"OpenRouter", u"");
    qsizetype start = 0;
    while (start < text.size() && IsAsciiSpace(text[start]))
        ++start;
    text.remove(0, start);
    if (!text.isEmpty() && text[0] >= u'a' && text[0] <= u'z')
        text[0] = QChar(text[0].unicode() - u'a' + u'A');
    return text;
}

enum class ErrorHint {
    None = 0,
    Connection = 1,
    ProviderLimit = 2,
    ContextLength = 3,
    Balance = 4
};

// Later tests override earlier ones. A transport error gives Connection, a 402 with a balance code
// gives Balance, and an upstream code then overrides both: 429 gives ProviderLimit, and 400 with
// "maximum context length" gives ContextLength.
ErrorHint ChooseHint(const RouterAnswer& answer, const RouterError& error)
{
    ErrorHint hint = answer.status == AnswerStatus::TransportError ? ErrorHint::Connection : ErrorHint::None;
    if (error.http_status == 402 && (error.code == "INSUFFICIENT_BALANCE" || error.code == "NEGATIVE_BALANCE"))
        hint = ErrorHint::Balance;
    if (error.upstream_http_code) {
        if (*error.upstream_http_code == 429)
            hint = ErrorHint::ProviderLimit;
        else if (*error.upstream_http_code == 400
                 && error.upstream_message.find("maximum context length") != std::string::npos)
            hint = ErrorHint::ContextLength;
    }
    return hint;
}

// The value is inserted as it is, so callers escape it beforehand. labelCell closes its own cell,
// while the cell that valueCellOpen opens is closed here.
QString Row(const QString& rowStyle, const QString& labelCell, const QString& valueCellOpen, const QString& value)
{
    return QStringLiteral("<tr style=\"") + rowStyle + QStringLiteral("\">") + labelCell + valueCellOpen + value
           + QStringLiteral("</td></tr>");
}

QString SeparatorRow() { return QStringLiteral("<tr style=\"padding-top:6px;\"><td colspan=\"2\"><hr></td></tr>"); }

// Whether the model is free is judged by a "free" substring in its id. The balance link runs the
// script that OpenBalanceCall returns, and a negative balance leaves out the suggestion of free
// models.
QString HintItems(ErrorHint hint, const RouterError& error, const QString& modelId)
{
    switch (hint) {
    case ErrorHint::Connection:
        return QStringLiteral("<li>Проверьте <b>доступность Интернет-соединения</b> и повторите попытку</li>");
    case ErrorHint::ProviderLimit:
        if (modelId.contains(u"free"))
            return QStringLiteral(
                "<li>Выберите другую модель, так как отказ поставщика, как правило, связан с превышением общего "
                "(для всех пользователей) лимита доступа к этой бесплатной модели.</li>"
                "<li>Или повторите запрос к этой модели позже, так как, возможно, ошибка вызвана временной "
                "перегрузкой сервера поставщика.</li>");
        return QStringLiteral("<li>Повторите запрос к этой модели позже, так как, возможно, ошибка вызвана временной "
                              "перегрузкой сервера поставщика.</li>");
    case ErrorHint::ContextLength:
        return QStringLiteral(
            "<li>Уменьшите количество токенов, установленное для ответа в окне параметров модели</li> "
            "<li>Либо в случае, если в чате, в котором делается запрос, имеется большое количество соообщений, "
            "исключите неактуальные.</li>");
    case ErrorHint::Balance: {
        QString items = QStringLiteral("<li>Проверьте и пополните ваш баланс <br><a href=\"#\" onclick=\"")
                        + OpenBalanceCall() + QStringLiteral("\">Открыть Управление балансом</a></li>");
        if (error.code != "NEGATIVE_BALANCE")
            items += QStringLiteral("<li>Или выберите бесплатные модели ИИ</li>");
        return items;
    }
    case ErrorHint::None: break;
    }
    return {};
}

} // namespace

// Nothing is built when there is no error, or when the status is Ok and a completion exists. The
// type, message and code rows always appear; the HTTP status row appears only for a positive
// status. A separator comes before each group of upstream and of model or fragment rows that has
// something to show.
QString BuildErrorPage(const RouterAnswer& answer, const QString& modelId, const QString& requestFragment,
                       const QString& modelDisplayName)
{
    if (!answer.error || (answer.status == AnswerStatus::Ok && answer.completion))
        return {};
    const RouterError& error = *answer.error;
    const QString message = CleanMessage(error.message);
    // The code is escaped, the name is removed, and then underscores are normalised, so
    // "OPENROUTER_X" becomes "X".
    const QString code = NormalizeErrorCode(replace_substr(HtmlEscapeUtf8(error.code), u"OPENROUTER", u""));
    const ErrorHint hint = ChooseHint(answer, error);

    const QString plainRow = QStringLiteral("padding-top:4px;");
    const QString valueCell = QStringLiteral("<td>");
    const QString labelTop = QStringLiteral("<td style=\"vertical-align:top;white-space:nowrap;\">");

    QString html;
    html += QStringLiteral("<div style=\"text-align:left;font-family:Segoe UI,Arial,sans-serif;"
                           "font-size:11pt;line-height:1.45;color:#1f2937;"
                           "background:#fff7ed;border:1px solid #fdba74;border-radius:10px;padding:12px 14px;\">");
    html += QStringLiteral("<div style=\"font-size:14pt;font-weight:600;color:#9a3412;\">"
                           "Не удалось выполнить запрос к модели ИИ</div>");
    html += QStringLiteral("<table  style=\"width:100%;margin-top:24px;\">");
    html += Row(plainRow, QStringLiteral("<td><b>Тип ошибки:</b></td>"), valueCell, AnswerStatusLabel(answer.status));
    html += Row(plainRow, QStringLiteral("<td><b>Сообщение:</b></td>"), valueCell, message);
    html += Row(plainRow, QStringLiteral("<td><b>Код:</b></td>"), valueCell, code);
    if (error.http_status > 0) {
        html += Row(plainRow, QStringLiteral("<td><b>HTTP статус:</b></td>"), valueCell,
                    QString::number(error.http_status));
    }
    if (error.upstream_http_code || !error.upstream_message.empty())
        html += SeparatorRow();
    if (error.upstream_http_code) {
        html += Row(QStringLiteral("padding-top:4px;white-space:nowrap;"),
                    QStringLiteral("<td><b>HTTP код от поставщика:&nbsp;&nbsp;</b></td>"), valueCell,
                    QString::number(*error.upstream_http_code));
    }
    if (!error.upstream_message.empty()) {
        html += Row(plainRow, labelTop + QStringLiteral("<b>Сообщение поставщика:&nbsp;&nbsp;</b></td>"), valueCell,
                    HtmlEscapeUtf8(error.upstream_message));
    }
    if (!modelId.isEmpty() || !requestFragment.isEmpty())
        html += SeparatorRow();
    // The row is shown when the id is non-empty, but it displays the display name, which may
    // differ from the id.
    if (!modelId.isEmpty()) {
        // The name comes from the downloaded catalogue, so it is escaped like any other outside text.
        html += Row(plainRow, QStringLiteral("<td><b>Текущая модель:</b></td>"), valueCell,
                    HtmlEscapeWide(modelDisplayName));
    }
    if (!requestFragment.isEmpty()) {
        html += Row(plainRow, labelTop + QStringLiteral("<b>Фрагмент запроса:</b></td>"),
                    QStringLiteral("<td style=\"\">"), HtmlEscapeWide(requestFragment));
    }
    html += QStringLiteral("</table>");
    // The hint block is added only when ChooseHint found a case.
    if (hint != ErrorHint::None) {
        html += QStringLiteral("<div style=\"margin:40px 30px 40px 30px;padding:14px;background:#fffbeb;"
                               "border:1px solid #fde68a;border-radius:8px;\">"
                               "<b>Что можно сделать:</b><ul style=\"margin:6px 0 0 18px;padding:0;\">");
        html += HintItems(hint, error, modelId);
        html += QStringLiteral("</ul></div>");
    }
    html += QStringLiteral("</div>");
    return html;
}

QString BuildErrorPage(const RouterAnswer& answer, const QString& modelId, const QString& requestFragment,
                       const ModelNameMap& names)
{
    // The name is looked up by the UTF-8 form of the id, and only when an id is given.
    const QString display = modelId.isEmpty() ? QString() : ModelDisplayName(names, Utf16ToUtf8(modelId));
    return BuildErrorPage(answer, modelId, requestFragment, display);
}
