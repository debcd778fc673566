#pragma once
// Assembly of one query into the routing service's request: the payload (stored, indented) and the envelope with
// the account (sent, compact), plus the readers that take a chat's earlier queries and answers back out of
// quillora.db as history.

#include "core/query_request.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Database;
class SettingsTree;

// One part of a user message (UTF-8). type is "text", "image_url", "input_audio", "video_url" or "file".
struct ContentPart {
    std::string detail;
    std::string data;
    std::string type;

    explicit ContentPart(std::string text);
    ContentPart(std::string type, std::string data);
    ContentPart(std::string type, std::string data, std::string detail);
};

// The JSON form of a part as the service takes it.
nlohmann::json ContentPartJson(const ContentPart& part);

// One message of a chat's history; tokens are the prompt tokens of a "user" entry, the completion tokens of an
// "assistant" entry. Only role and content are sent.
struct ChatHistoryEntry {
    std::string role;
    std::string content;
    int tokens = 0;
};

using HistoryRowsLoader
    = std::function<bool(std::int64_t chatId, const std::string& modelCode, std::vector<ChatHistoryEntry>& rows)>;

// What the request takes from outside the query.
struct ChatRequestSources {
    QString accountEmail;
    QString accountPassword;
    bool chatMode = false;
    // Used in place of an e-mail that is empty or holds '['.
    QString userIdentifier;
    // Reads the history rows; without one no history is sent.
    HistoryRowsLoader loadHistoryRows;
};

// Account and chat mode from the settings store (may be null), history from the database (may be null) as far
// as chats.dat files it under the chat, the user identifier from the login name and the application's per-run
// random id.
ChatRequestSources ChatRequestSourcesFrom(const SettingsTree* store, Database* db, const QString& chatsFile,
                                          const std::string& randomId);

// Fills both texts (UTF-8) and returns true. chatId is the query's chat (0 outside chat mode); paidModel is the
// document's 0/1 flag. An attachment that cannot be read gives false with a message for the user in *error and
// leaves both texts empty: nothing is sent with a part missing.
bool BuildChatRequest(const QueryRequest& request, int chatId, int paidModel, const ChatRequestSources& sources,
                      std::string& wireBody, std::string& storedRequest, QString* error = nullptr);

// The history of a chat for one model as messages {content, role}, oldest first; empty when it cannot be read.
std::vector<nlohmann::json> LoadChatHistory(const HistoryRowsLoader& loadRows, std::int64_t chatId,
                                            const std::string& modelCode);
// The chat's rows for the model whose query node chats.dat (chatsFile) still holds under that chat. True when
// the query ran to its end (a chat that chats.dat does not have gives no rows); rows is cleared first (and also
// on failure holds nothing usable).
bool LoadChatHistoryRows(Database& db, const QString& chatsFile, std::int64_t chatId, const std::string& modelCode,
                         std::vector<ChatHistoryEntry>& rows);

// The text of the last user message of a stored request; reports unreadable JSON to the user.
std::optional<std::string> UserTextOfStoredRequest(std::string_view storedRequest);
// choices[0].message.content of a stored response when it is a string; reports unreadable JSON to the user.
std::optional<std::string> AnswerTextOfStoredResponse(std::string_view storedResponse);
// The text of the first part of type "text" with a string text.
std::optional<std::string> FirstTextPart(const nlohmann::json& content);
nlohmann::json JsonString(std::string&& utf8);

// The built-in system prompt and the hidden blocks appended to every system prompt.
QString DefaultSystemPrompt();
QString HiddenRulesBlock();
QString ProductBlock();
inline constexpr char kHiddenBlockStart[] = "# OPTIONAL PROMPT";
inline constexpr char kHiddenBlockEnd[] = "#END#OPTION#";
