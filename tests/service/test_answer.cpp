/*
 * Checks how ClassifyAnswer turns an HTTP status, a body and a transport error text into a
 * RouterAnswer that carries a status and exactly one of a completion or an error. It also checks
 * how BuildErrorPage renders such an answer as an HTML block. A parameterised table pins the
 * status and error code for each kind of answer. Separate tests cover reading completion fields,
 * clamping numbers, parsing error details, truncating the raw body, and the member probes, code
 * normaliser and escapers. The page tests compare against fixed HTML fragments, so any change to
 * the page markup must be matched in these constants.
 */
#include "service/answer.h"
#include "service/http_client.h"

#include <gtest/gtest.h>

#include <string>

using nlohmann::json;

namespace {

// One table row: the inputs to ClassifyAnswer and the expected results. A null message means the
// message is not compared.
struct ClassifyCase {
    const char* name;
    int status;
    std::string body;
    std::string transport;
    AnswerStatus expected;
    const char* code; // expected error code; nullptr for a completion
    const char* message; // expected error message, when checked
};

// gtest appends this name to each instantiated test, so every row's name must be unique and made
// of letters, digits or underscores.
std::string PrintCase(const testing::TestParamInfo<ClassifyCase>& info) { return info.param.name; }

class ClassifyTable : public testing::TestWithParam<ClassifyCase> { };

TEST_P(ClassifyTable, GivesStatusAndExactlyOnePart)
{
    const ClassifyCase& c = GetParam();
    const RouterAnswer answer = ClassifyAnswer(c.status, c.body, c.transport);
    EXPECT_EQ(answer.status, c.expected);
    // Without an expected code, the answer must be a completion, and the error must be absent.
    if (!c.code) {
        ASSERT_TRUE(answer.completion.has_value());
        EXPECT_FALSE(answer.error.has_value());
        return;
    }
    ASSERT_TRUE(answer.error.has_value());
    EXPECT_FALSE(answer.completion.has_value());
    EXPECT_EQ(answer.error->code, c.code);
    if (c.message) {
        EXPECT_EQ(answer.error->message, c.message);
    }
    // Every error keeps the HTTP status it came with, including 0 for a transport failure.
    EXPECT_EQ(answer.error->http_status, c.status);
}

// The smallest bare completion that classifies as Ok, with a string id and a choices array. It is
// reused inside envelopes and by the page tests.
const std::string kCompletion
    = R"({"id":"gen-1","choices":[{"message":{"role":"assistant","content":"Привет"}}],"created":1700000000})";

// The rows fix this precedence. Non-empty transport text wins over any status and body. An empty
// or invalid body is an HttpError for a non-200 status but a JsonParseError for 200. A success
// envelope needs object data. A failure envelope takes code and message only when they are
// strings, otherwise SERVER_ERROR with a fixed message. A string error without success is legacy,
// while an object error is a schema failure. success must be boolean to mark an envelope. A NUL
// byte or 5000 levels of nesting make the JSON invalid.
INSTANTIATE_TEST_SUITE_P(
    RouterAnswers, ClassifyTable,
    testing::Values(
        ClassifyCase{"Transport", 0, "", "SendRequest failed", AnswerStatus::TransportError, "TRANSPORT_ERROR",
                     "SendRequest failed"},
        ClassifyCase{"TransportWinsOverBody", 200, kCompletion, "timeout", AnswerStatus::TransportError,
                     "TRANSPORT_ERROR", "timeout"},
        ClassifyCase{"Empty502", 502, "", "", AnswerStatus::HttpError, "EMPTY_BODY", "Empty response body"},
        ClassifyCase{"Empty200", 200, "", "", AnswerStatus::JsonParseError, "EMPTY_BODY", "Empty response body"},
        ClassifyCase{"Html404", 404, "<html><body>Not found</body></html>", "", AnswerStatus::HttpError, "INVALID_JSON",
                     "Response is not valid JSON"},
        ClassifyCase{"Truncated200", 200, R"({"id":"x","choices":[)", "", AnswerStatus::JsonParseError, "INVALID_JSON",
                     nullptr},
        ClassifyCase{"SuccessEnvelope", 200, R"({"success":true,"request_id":"r1","data":)" + kCompletion + "}", "",
                     AnswerStatus::Ok, nullptr, nullptr},
        ClassifyCase{"BareCompletion", 200, kCompletion, "", AnswerStatus::Ok, nullptr, nullptr},
        ClassifyCase{"SuccessDataArray", 200, R"({"success":true,"request_id":"r2","data":[]})", "",
                     AnswerStatus::InvalidSuccessContract, "INVALID_SUCCESS_CONTRACT",
                     "success=true but data is missing or invalid"},
        ClassifyCase{"SuccessNoData", 200, R"({"success":true})", "", AnswerStatus::InvalidSuccessContract,
                     "INVALID_SUCCESS_CONTRACT", nullptr},
        ClassifyCase{"FailureEnvelope", 402,
                     R"({"success":false,"error":{"code":"INSUFFICIENT_BALANCE","message":"Мало денег"}})", "",
                     AnswerStatus::ServerError, "INSUFFICIENT_BALANCE", "Мало денег"},
        ClassifyCase{"FailureStringError", 500, R"({"success":false,"error":"boom"})", "", AnswerStatus::ServerError,
                     "SERVER_ERROR", "boom"},
        ClassifyCase{"FailureNumberError", 500, R"({"success":false,"error":42})", "", AnswerStatus::ServerError,
                     "SERVER_ERROR", "Server returned error"},
        ClassifyCase{"FailureCodeOfWrongType", 500, R"({"success":false,"error":{"code":7,"message":null}})", "",
                     AnswerStatus::ServerError, "SERVER_ERROR", "Server returned error"},
        ClassifyCase{"Legacy", 400, R"({"error":"Bad model"})", "", AnswerStatus::LegacyError, "LEGACY_ERROR",
                     "Bad model"},
        ClassifyCase{"LegacyErrorObjectIsNotLegacy", 400, R"({"error":{"message":"x"}})", "",
                     AnswerStatus::InvalidResponseSchema, "INVALID_RESPONSE_SCHEMA",
                     "Response does not contain required fields (id, choices)"},
        ClassifyCase{"JsonArray", 200, "[1,2]", "", AnswerStatus::InvalidResponseSchema, "INVALID_RESPONSE_SCHEMA",
                     nullptr},
        ClassifyCase{"JsonString", 200, R"("text")", "", AnswerStatus::InvalidResponseSchema, "INVALID_RESPONSE_SCHEMA",
                     nullptr},
        ClassifyCase{"IdOfWrongType", 200, R"({"id":5,"choices":[]})", "", AnswerStatus::InvalidResponseSchema,
                     "INVALID_RESPONSE_SCHEMA", nullptr},
        ClassifyCase{"ChoicesOfWrongType", 200, R"({"id":"a","choices":{}})", "", AnswerStatus::InvalidResponseSchema,
                     "INVALID_RESPONSE_SCHEMA", nullptr},
        ClassifyCase{"SuccessAsStringIsBare", 200, R"({"success":"true","id":"a","choices":[]})", "", AnswerStatus::Ok,
                     nullptr, nullptr},
        ClassifyCase{"NulByteAndGarbageAfterTheAnswer", 200, kCompletion + std::string(1, '\0') + "garbage", "",
                     AnswerStatus::JsonParseError, "INVALID_JSON", "Response is not valid JSON"},
        ClassifyCase{"NulByteAfterAnErrorPage", 502, kCompletion + std::string(1, '\0'), "", AnswerStatus::HttpError,
                     "INVALID_JSON", nullptr},
        ClassifyCase{"TooDeep", 200, std::string(5000, '[') + std::string(5000, ']'), "", AnswerStatus::JsonParseError,
                     "INVALID_JSON", nullptr}),
    PrintCase);

// request_id comes from the envelope and everything else from data. created 1700000123.9 truncates
// to 1700000123, completion_tokens 34.7 becomes 34, and an integer cost 3 reads as 3.0.
// finish_reason comes from data, not from the choice. Content joins the text parts with a newline
// and skips the image part.
TEST(ClassifyAnswer, SuccessEnvelopeReadsEveryCompletionField)
{
    const std::string body = R"({"success":true,"request_id":"req-9","data":{
        "id":"gen-7","created":1700000123.9,"finish_reason":"stop",
        "choices":[{"finish_reason":"ignored","message":{"content":[
            {"type":"text","text":"первый"},{"type":"image_url","image_url":{"url":"x"}},{"type":"text","text":"второй"}]}}],
        "usage":{"prompt_tokens":12,"completion_tokens":34.7,"total_tokens":46,"cost":3}}})";
    const RouterAnswer answer = ClassifyAnswer(200, body, "");
    ASSERT_EQ(answer.status, AnswerStatus::Ok);
    const ChatCompletion& c = *answer.completion;
    EXPECT_EQ(c.request_id, "req-9");
    EXPECT_EQ(c.id, "gen-7");
    EXPECT_EQ(c.created, 1700000123);
    EXPECT_EQ(c.finish_reason, "stop");
    EXPECT_EQ(c.content, "первый\nвторой");
    EXPECT_EQ(c.prompt_tokens, 12);
    EXPECT_EQ(c.completion_tokens, 34);
    EXPECT_EQ(c.total_tokens, 46);
    EXPECT_DOUBLE_EQ(c.cost, 3.0);
    // raw_json is the data object, not the envelope: its id is gen-7 and it holds usage.
    EXPECT_EQ(c.raw_json.at("id"), "gen-7");
    EXPECT_TRUE(c.raw_json.contains("usage"));
}

// A member of the wrong type reads as its default (0, an empty string or 0.0). Numeric strings
// such as "5" and "0.1" are not converted.
TEST(ClassifyAnswer, MembersOfWrongTypeCountAsAbsent)
{
    const std::string body = R"({"id":"g","created":"yesterday","finish_reason":1,
        "choices":[{"message":{"content":{"text":"no"}}}],"usage":{"prompt_tokens":"5","cost":"0.1"}})";
    const RouterAnswer answer = ClassifyAnswer(200, body, "");
    ASSERT_EQ(answer.status, AnswerStatus::Ok);
    EXPECT_EQ(answer.completion->created, 0);
    EXPECT_EQ(answer.completion->finish_reason, "");
    EXPECT_EQ(answer.completion->content, "");
    EXPECT_EQ(answer.completion->prompt_tokens, 0);
    EXPECT_EQ(answer.completion->cost, 0.0);
}

// Out-of-range numbers saturate. 1e300 becomes the int64 maximum, the 20-digit count and
// 18446744073709551615 become the int maximum, and -1e40 becomes the int minimum. Fractions
// truncate toward zero, so -12.9 gives -12.
TEST(ClassifyAnswer, HugeNumbersAreClamped)
{
    const std::string body = R"({"id":"g","choices":[],"created":1e300,
        "usage":{"prompt_tokens":99999999999999999999,"completion_tokens":-1e40,"total_tokens":18446744073709551615}})";
    const RouterAnswer answer = ClassifyAnswer(200, body, "");
    ASSERT_EQ(answer.status, AnswerStatus::Ok);
    EXPECT_EQ(answer.completion->created, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(answer.completion->prompt_tokens, std::numeric_limits<int>::max());
    EXPECT_EQ(answer.completion->completion_tokens, std::numeric_limits<int>::min());
    EXPECT_EQ(answer.completion->total_tokens, std::numeric_limits<int>::max());

    const RouterAnswer neg = ClassifyAnswer(200, R"({"id":"g","choices":[],"created":-12.9})", "");
    EXPECT_EQ(neg.completion->created, -12);
}

// In a failure envelope a details string is kept verbatim in details_text and also parsed. The
// upstream code and message come from the parsed object.
TEST(ClassifyAnswer, FailureEnvelopeWithDetailsAsJsonString)
{
    const std::string body = R"({"success":false,"request_id":"rq","error":{"code":"UPSTREAM","message":"m",)"
                             R"("details":"{\"upstream_http_code\":429,\"upstream_message\":\"Rate limited\"}"}})";
    const RouterAnswer answer = ClassifyAnswer(502, body, "");
    ASSERT_EQ(answer.status, AnswerStatus::ServerError);
    const RouterError& e = *answer.error;
    EXPECT_EQ(e.request_id, "rq");
    EXPECT_EQ(e.details_text, R"({"upstream_http_code":429,"upstream_message":"Rate limited"})");
    ASSERT_TRUE(e.details.has_value());
    EXPECT_TRUE(e.details->is_object());
    EXPECT_EQ(e.upstream_http_code, 429);
    EXPECT_EQ(e.upstream_message, "Rate limited");
}

// Non-string details are dumped as JSON with a two-space indent. The upstream fields are read only
// from an object with a numeric code (400.9 truncates to 400) and a string message. A number, or
// text that is not JSON, leaves details empty.
TEST(ClassifyAnswer, FailureEnvelopeDetailsShapes)
{
    const RouterAnswer object = ClassifyAnswer(
        500, R"({"success":false,"error":{"details":{"upstream_http_code":400.9,"upstream_message":"ошибка"}}})", "");
    EXPECT_EQ(object.error->details_text, "{\n  \"upstream_http_code\": 400.9,\n  \"upstream_message\": \"ошибка\"\n}");
    EXPECT_EQ(object.error->upstream_http_code, 400);
    EXPECT_EQ(object.error->upstream_message, "ошибка");

    const RouterAnswer scalar = ClassifyAnswer(500, R"({"success":false,"error":{"details":[true]}})", "");
    EXPECT_EQ(scalar.error->details_text, "[\n  true\n]");
    EXPECT_FALSE(scalar.error->upstream_http_code.has_value());

    const RouterAnswer number = ClassifyAnswer(500, R"({"success":false,"error":{"details":12.5}})", "");
    EXPECT_EQ(number.error->details_text, "12.5");
    EXPECT_FALSE(number.error->details.has_value());

    const RouterAnswer text = ClassifyAnswer(500, R"({"success":false,"error":{"details":"plain words"}})", "");
    EXPECT_EQ(text.error->details_text, "plain words");
    EXPECT_FALSE(text.error->details.has_value());

    const RouterAnswer wrongTypes = ClassifyAnswer(
        500, R"({"success":false,"error":{"details":{"upstream_http_code":"429","upstream_message":5}}})", "");
    EXPECT_FALSE(wrongTypes.error->upstream_http_code.has_value());
    EXPECT_EQ(wrongTypes.error->upstream_message, "");
}

TEST(ClassifyAnswer, LegacyDetailsStringIsNotParsed)
{
    // In a legacy error a details string is only copied, never parsed, so no upstream code appears
    // even when the text is JSON. An object detail is parsed and does give the code.
    const RouterAnswer answer = ClassifyAnswer(400, R"({"error":"x","details":"{\"upstream_http_code\":429}"})", "");
    ASSERT_EQ(answer.status, AnswerStatus::LegacyError);
    EXPECT_EQ(answer.error->details_text, R"({"upstream_http_code":429})");
    EXPECT_FALSE(answer.error->upstream_http_code.has_value());
    EXPECT_FALSE(answer.error->details.has_value());

    const RouterAnswer structured = ClassifyAnswer(400, R"({"error":"x","details":{"upstream_http_code":429}})", "");
    EXPECT_EQ(structured.error->details_text, "{\n  \"upstream_http_code\": 429\n}");
    EXPECT_EQ(structured.error->upstream_http_code, 429);

    // Every non-string legacy detail is dumped with the indent, a scalar too.
    const RouterAnswer scalar = ClassifyAnswer(400, R"({"error":"x","details":null})", "");
    EXPECT_EQ(scalar.error->details_text, "null");
}

TEST(ClassifyAnswer, RawBodyKeepsFirst1200Bytes)
{
    // raw_body keeps at most the first 1200 bytes: a 5000-byte body is cut to 1200, and a 4-byte
    // body is kept whole.
    const std::string body = "<html>" + std::string(4994, 'x');
    const RouterAnswer answer = ClassifyAnswer(500, body, "");
    ASSERT_EQ(body.size(), 5000u);
    EXPECT_EQ(answer.error->raw_body, body.substr(0, 1200));

    const RouterAnswer small = ClassifyAnswer(500, "oops", "");
    EXPECT_EQ(small.error->raw_body, "oops");
}

TEST(CompletionText, ReadsOnlyFirstChoiceMessage)
{
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"choices":[{"message":{"content":"a"}},{"message":{"content":"b"}}]})", "a"},
        {R"({"choices":[{"text":"legacy"}]})", ""},
        {R"({"choices":[]})", ""},
        {R"({"choices":["x"]})", ""},
        {R"({"choices":[{"message":"x"}]})", ""},
        {R"({"choices":[{"message":{"content":null}}]})", ""},
        {R"({"choices":[{"message":{"content":[{"text":""},{"text":"b"},{"text":3},"s",{"text":"c"}]}}]})", "b\nc"},
        {R"({"choices":[{"message":{"content":[{"text":"a"},{"text":""},{"text":"c"}]}}]})", "a\n\nc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompletionText(json::parse(c.json)), c.text) << c.json;
}

TEST(MemberProbes, TestTypeAndObject)
{
    // The member probes check both presence and type, and are false on a non-object document.
    // HasSuccessFlag needs a boolean, so 1 fails. IntMember truncates 2.9 to 2 and gives no value
    // for a string.
    const json doc = json::parse(R"({"o":{},"s":"x","choices":[],"success":false,"n":2.9,"i":-3})");
    EXPECT_TRUE(HasObjectMember(doc, "o"));
    EXPECT_FALSE(HasObjectMember(doc, "s"));
    EXPECT_TRUE(HasStringMember(doc, "s"));
    EXPECT_FALSE(HasStringMember(doc, "missing"));
    EXPECT_TRUE(HasChoicesArray(doc));
    EXPECT_TRUE(HasSuccessFlag(doc));
    EXPECT_EQ(IntMember(doc, "n"), 2);
    EXPECT_EQ(IntMember(doc, "i"), -3);
    EXPECT_FALSE(IntMember(doc, "s").has_value());
    const json array = json::parse(R"([{"s":"x"}])");
    EXPECT_FALSE(HasStringMember(array, "s"));
    EXPECT_FALSE(HasSuccessFlag(json::parse(R"({"success":1})")));
}

TEST(NormalizeErrorCode, TrimsAndCollapsesUnderscores)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {"___", ""}, {"_A_", "A"}, {"A__B___C", "A_B_C"}, {"__RATE____LIMIT__", "RATE_LIMIT"}, {"X", "X"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeErrorCode(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(HtmlEscape, WideAndUtf8AgreeOnEveryCharacter)
{
    // Both escapers turn the same five characters into entities and a CR LF pair into one <br/>,
    // and leave Cyrillic letters untouched.
    const std::string raw = "a\"b&c'd<e>f\r\ng ж";
    const QString expected = QStringLiteral("a&quot;b&amp;c&apos;d&lt;e&gt;f<br/>g ж");
    EXPECT_EQ(HtmlEscapeUtf8(raw), expected);
    EXPECT_EQ(HtmlEscapeWide(QString::fromUtf8(raw)), expected);
}

TEST(AnswerStatusLabel, KnownAndUnknown)
{
    EXPECT_EQ(AnswerStatusLabel(AnswerStatus::Ok), QStringLiteral("Ошибок нет"));
    // The label also takes a plain int: 7 still has its own label, while 8 and -1 fall outside the
    // known statuses.
    EXPECT_EQ(AnswerStatusLabel(7), QStringLiteral("Некорректная структура ответа"));
    EXPECT_EQ(AnswerStatusLabel(8), QStringLiteral("Неизвестный статус"));
    EXPECT_EQ(AnswerStatusLabel(-1), QStringLiteral("Неизвестный статус"));
}

// ---- error page ----

const QString kHintBox = QStringLiteral("<b>Что можно сделать:</b>");
// The balance list item, compared as exact text including its onclick call.
const QString kBalanceLink = QStringLiteral(
    "<li>Проверьте и пополните ваш баланс <br><a href=\"#\" onclick=\"window.chrome.webview.postMessage({command: "
    "'OpenBalance', id: 0})\">Открыть Управление балансом</a></li>");
const QString kFreeModelsItem = QStringLiteral("<li>Или выберите бесплатные модели ИИ</li>");
const QString kUpstreamRow = QStringLiteral("<td><b>HTTP код от поставщика:&nbsp;&nbsp;</b></td>");
// The divider row placed before the upstream rows or the model and fragment rows; an empty 502
// answer has neither and so has no divider.
const QString kSeparator = QStringLiteral("<tr style=\"padding-top:6px;\"><td colspan=\"2\"><hr></td></tr>");

// Classifies and renders in one step. Empty model, fragment and display leave out the model and
// fragment rows.
QString Page(int status, const std::string& body, const std::string& transport = {}, const QString& model = {},
             const QString& fragment = {}, const QString& display = {})
{
    return BuildErrorPage(ClassifyAnswer(status, body, transport), model, fragment, display);
}

TEST(ErrorPage, EmptyForSuccessAndForFreshAnswer)
{
    // No page is built for an Ok answer or for a default-constructed RouterAnswer.
    EXPECT_TRUE(Page(200, kCompletion).isEmpty());
    EXPECT_TRUE(BuildErrorPage(RouterAnswer{}, QStringLiteral("m"), QStringLiteral("q"), QString()).isEmpty());
}

TEST(ErrorPage, TransportFailureExactPage)
{
    const QString page = Page(0, "", "SendRequest failed");
    // The whole page is compared character by character, so spacing inside tags, such as the two
    // spaces after "<table", must match exactly.
    const QString expected = QStringLiteral(
        "<div style=\"text-align:left;font-family:Segoe UI,Arial,sans-serif;font-size:11pt;line-height:1.45;"
        "color:#1f2937;background:#fff7ed;border:1px solid #fdba74;border-radius:10px;padding:12px 14px;\">"
        "<div style=\"font-size:14pt;font-weight:600;color:#9a3412;\">Не удалось выполнить запрос к модели ИИ</div>"
        "<table  style=\"width:100%;margin-top:24px;\">"
        "<tr style=\"padding-top:4px;\"><td><b>Тип ошибки:</b></td><td>Сетевая ошибка (до получения HTTP-ответа)"
        "</td></tr>"
        "<tr style=\"padding-top:4px;\"><td><b>Сообщение:</b></td><td>SendRequest failed</td></tr>"
        "<tr style=\"padding-top:4px;\"><td><b>Код:</b></td><td>TRANSPORT_ERROR</td></tr>"
        "</table>"
        "<div style=\"margin:40px 30px 40px 30px;padding:14px;background:#fffbeb;border:1px solid #fde68a;"
        "border-radius:8px;\"><b>Что можно сделать:</b><ul style=\"margin:6px 0 0 18px;padding:0;\">"
        "<li>Проверьте <b>доступность Интернет-соединения</b> и повторите попытку</li></ul></div></div>");
    EXPECT_EQ(page, expected);
}

TEST(ErrorPage, EmptyBody502HasStatusRowAndNoHint)
{
    const QString page = Page(502, "");
    EXPECT_TRUE(page.contains(QStringLiteral("<td><b>HTTP статус:</b></td><td>502</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>HTTP-ошибка (не-JSON ответ)</td>")));
    EXPECT_FALSE(page.contains(kHintBox));
    EXPECT_FALSE(page.contains(kSeparator));
}

TEST(ErrorPage, AnswerOverItsLimitIsAnHttpErrorWithoutHint)
{
    // A result flagged as too large becomes an HttpError with code RESPONSE_TOO_LARGE even at
    // status 200. It keeps no raw body and shows the result's error text as its message.
    HttpResult result;
    result.status = 200;
    result.tooLarge = true;
    result.error = "Ответ сервиса больше 32 МБ после распаковки; он не принят";
    const RouterAnswer answer = ClassifyAnswer(result);
    EXPECT_EQ(answer.status, AnswerStatus::HttpError);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, "RESPONSE_TOO_LARGE");
    EXPECT_EQ(answer.error->raw_body, "");
    const QString page = BuildErrorPage(answer, QStringLiteral("m"), QStringLiteral("q"), QString());
    EXPECT_TRUE(page.contains(QStringLiteral("<td>Ответ сервиса больше 32 МБ после распаковки; он не принят</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>RESPONSE_TOO_LARGE</td>")));
    EXPECT_FALSE(page.contains(kHintBox));
}

TEST(ErrorPage, BalanceHints)
{
    const std::string negative = R"({"success":false,"error":{"code":"NEGATIVE_BALANCE","message":"no"}})";
    const std::string insufficient = R"({"success":false,"error":{"code":"INSUFFICIENT_BALANCE","message":"no"}})";

    // NEGATIVE_BALANCE gives the balance link alone, and INSUFFICIENT_BALANCE adds the free-models
    // item right after it. Both need status 402: the same body at 200 gives no hint box.
    const QString neg = Page(402, negative);
    EXPECT_TRUE(neg.contains(kBalanceLink));
    EXPECT_FALSE(neg.contains(kFreeModelsItem));

    const QString ins = Page(402, insufficient);
    EXPECT_TRUE(ins.contains(kBalanceLink + kFreeModelsItem));

    EXPECT_FALSE(Page(200, insufficient).contains(kHintBox));
}

TEST(ErrorPage, ProviderLimitHintDependsOnFreeModel)
{
    const std::string body = R"({"success":false,"error":{"code":"UPSTREAM_ERROR","message":"m",)"
                             R"("details":"{\"upstream_http_code\":429}"}})";
    // An upstream 429 places the upstream code row after the divider. The hint list has two items
    // for "vendor/model:free" and one for a paid model.
    const QString free = Page(502, body, {}, QStringLiteral("vendor/model:free"));
    EXPECT_TRUE(free.contains(kSeparator + QStringLiteral("<tr style=\"padding-top:4px;white-space:nowrap;\">")
                              + kUpstreamRow + QStringLiteral("<td>429</td></tr>")));
    EXPECT_EQ(free.count(QStringLiteral("<li>")), 2);
    EXPECT_TRUE(free.contains(QStringLiteral("<li>Выберите другую модель")));

    const QString paid = Page(502, body, {}, QStringLiteral("vendor/model"));
    EXPECT_EQ(paid.count(QStringLiteral("<li>")), 1);
    EXPECT_TRUE(paid.contains(QStringLiteral("<li>Повторите запрос к этой модели позже")));
    // "Free" in capitals is not the free tier.
    EXPECT_EQ(Page(502, body, {}, QStringLiteral("vendor/Free")).count(QStringLiteral("<li>")), 1);
}

TEST(ErrorPage, ContextLengthHintIsCaseSensitive)
{
    const auto body = [](const char* message) {
        return std::string(R"({"success":false,"error":{"details":{"upstream_http_code":400,"upstream_message":")")
               + message + "\"}}}";
    };
    // The context-length hint appears for the exact lowercase phrase only. The provider message
    // row shows the message escaped, with the apostrophe as &apos;.
    const QString hit = Page(400, body("This model's maximum context length is 8192"));
    EXPECT_TRUE(hit.contains(QStringLiteral("<li>Уменьшите количество токенов")));
    EXPECT_TRUE(hit.contains(QStringLiteral("<b>Сообщение поставщика:&nbsp;&nbsp;</b></td><td>This model&apos;s")));
    EXPECT_FALSE(Page(400, body("Maximum Context Length exceeded")).contains(kHintBox));
}

TEST(ErrorPage, LaterHintOverridesEarlier)
{
    // A 402 balance code with a provider 429 in its details ends with the provider hint.
    const std::string body
        = R"({"success":false,"error":{"code":"NEGATIVE_BALANCE","details":{"upstream_http_code":429}}})";
    // The provider hint replaces the balance hint rather than adding to it, so the balance link is
    // absent.
    const QString page = Page(402, body);
    EXPECT_FALSE(page.contains(kBalanceLink));
    EXPECT_TRUE(page.contains(QStringLiteral("<li>Повторите запрос")));
}

TEST(ErrorPage, MessageAndCodeAreCleaned)
{
    const std::string body
        = R"({"success":false,"error":{"code":"__OPENROUTER___RATE___LIMIT__","message":" OpenRouter rate limit <b>hit</b>\nnow"}})";
    // The code ends up as RATE_LIMIT. The message loses its leading space and first word, starts
    // with a capital, has its markup escaped and its newline turned into <br/>.
    const QString page = Page(429, body);
    EXPECT_TRUE(page.contains(QStringLiteral("<td><b>Код:</b></td><td>RATE_LIMIT</td>")));
    EXPECT_TRUE(
        page.contains(QStringLiteral("<td><b>Сообщение:</b></td><td>Rate limit &lt;b&gt;hit&lt;/b&gt;<br/>now</td>")));
    // A blank message stays blank rather than failing.
    EXPECT_TRUE(Page(500, R"({"success":false,"error":"   "})")
                    .contains(QStringLiteral("<td><b>Сообщение:</b></td><td></td>")));
}

TEST(ErrorPage, ModelAndFragmentRowsAreEscaped)
{
    // The display text, not the model id, fills the model row. Both it and the fragment are
    // HTML-escaped, and the fragment's newline becomes <br/>. Without them neither row appears.
    const QString page = Page(502, "", {}, QStringLiteral("vendor/m"), QStringLiteral("Вопрос <script>x</script>\n2"),
                              QStringLiteral("Vendor: <img src=x onerror=alert(1)>"));
    EXPECT_TRUE(page.contains(kSeparator
                              + QStringLiteral("<tr style=\"padding-top:4px;\"><td><b>Текущая модель:</b>"
                                               "</td><td>Vendor: &lt;img src=x onerror=alert(1)&gt;</td>")));
    EXPECT_TRUE(page.contains(QStringLiteral(
        "<td style=\"vertical-align:top;white-space:nowrap;\"><b>Фрагмент запроса:</b></td><td style=\"\">"
        "Вопрос &lt;script&gt;x&lt;/script&gt;<br/>2</td>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<img")));
    EXPECT_FALSE(page.contains(QStringLiteral("<script")));

    const QString none = Page(502, "");
    EXPECT_FALSE(none.contains(QStringLiteral("Текущая модель")));
    EXPECT_FALSE(none.contains(QStringLiteral("Фрагмент запроса")));
}

} // namespace
