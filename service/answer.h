#pragma once
// The routing service's answer contract: classification of a reply into a completion or an error record, and the
// HTML block shown in a query window when the call failed.

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ModelNameMap;
struct HttpResult;

enum class AnswerStatus : int {
    Ok = 0,
    TransportError = 1,
    HttpError = 2,
    JsonParseError = 3,
    ServerError = 4,
    InvalidSuccessContract = 5,
    LegacyError = 6,
    InvalidResponseSchema = 7,
};

struct ChatCompletion {
    std::string request_id;
    std::string id;
    std::int64_t created = 0;
    std::string content;
    int prompt_tokens = 0;
    int completion_tokens = 0;
    int total_tokens = 0;
    double cost = 0.0;
    std::string finish_reason;
    nlohmann::json raw_json;
};

struct RouterError {
    std::string code;
    std::string message;
    std::string request_id;
    int http_status = 0;
    std::optional<int> upstream_http_code;
    std::string upstream_message;
    std::optional<nlohmann::json> details;
    std::string details_text;
    std::string raw_body;
};

// A finished classification holds exactly one part: a completion with status Ok, or an error otherwise.
struct RouterAnswer {
    AnswerStatus status = AnswerStatus::JsonParseError;
    std::optional<ChatCompletion> completion;
    std::optional<RouterError> error;
};

// Never throws. httpStatus is 0 when no reply arrived; transportError is empty on a completed exchange.
RouterAnswer ClassifyAnswer(int httpStatus, std::string_view body, std::string_view transportError);
RouterAnswer ClassifyAnswer(const HttpResult& result);

RouterAnswer ParseChatCompletion(const nlohmann::json& completion, const std::string& requestId, int httpStatus,
                                 std::string_view body);
RouterError ParseServerError(const nlohmann::json& envelope, int httpStatus, std::string_view body);
void ParseUpstreamDetails(const nlohmann::json& details, RouterError& error);
std::string CompletionText(const nlohmann::json& completion);
RouterError MakeRouterError(std::string code, std::string message, std::string requestId, int httpStatus,
                            std::string_view body);

// Each is true only for an object holding the key with a member of that type.
bool HasObjectMember(const nlohmann::json& value, const char* key);
bool HasStringMember(const nlohmann::json& value, const char* key);
bool HasChoicesArray(const nlohmann::json& value);
bool HasSuccessFlag(const nlohmann::json& value);
// A number member: integers as they are, floating-point truncated toward zero, both clamped to the int range.
std::optional<int> IntMember(const nlohmann::json& value, const char* key);

// Line feed becomes <br/>, carriage return is dropped, " & ' < > become entities.
QString HtmlEscapeWide(const QString& text);
QString HtmlEscapeUtf8(std::string_view text);

// Trims underscores at both ends and reduces inner runs of them to one.
QString NormalizeErrorCode(const QString& code);
QString AnswerStatusLabel(int status);
inline QString AnswerStatusLabel(AnswerStatus status) { return AnswerStatusLabel(static_cast<int>(status)); }

// Empty when the answer holds no error. modelDisplayName is the catalogue's name of modelId (shown escaped);
// requestFragment is the start of the query text.
QString BuildErrorPage(const RouterAnswer& answer, const QString& modelId, const QString& requestFragment,
                       const QString& modelDisplayName);
// The same with the display name looked up in the application's model name map.
QString BuildErrorPage(const RouterAnswer& answer, const QString& modelId, const QString& requestFragment,
                       const ModelNameMap& names);
