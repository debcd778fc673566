#pragma once
// The routing service's answer to a query: a completion of maker/alpha with one finished choice, as the tests
// of the query road have the fake service reply.

#include "support/fake_service.h"

#include <nlohmann/json.hpp>

#include <string>

inline FakeReply RouterCompletion(const std::string& id, const std::string& content, int completionTokens = 5)
{
    using nlohmann::json;
    const json completion{
        {"id", id},
        {"created", 1765500000},
        {"model", "maker/alpha"},
        {"finish_reason", "stop"},
        {"choices",
         json::array({json{
             {"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}})},
        {"usage",
         {{"prompt_tokens", 3}, {"completion_tokens", completionTokens}, {"total_tokens", 3 + completionTokens}}}};
    return FakeReply::Json(json{{"success", true}, {"request_id", "r1"}, {"data", completion}}.dump());
}
