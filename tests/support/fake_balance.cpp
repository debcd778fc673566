/*
 * Serves the account endpoint of the fake service from state held in memory. SetBalance, AddTopup
 * and AddCost fill a balance text and two record lists under one mutex, and Answer, installed as
 * the route's handler at construction, reads them under the same mutex on the server's threads.
 * Each answer is a success envelope holding the balance and the records newer than the request's
 * last_topup and last_cost parameters. Topup and Cost only build record objects for tests to add.
 */
#include "support/fake_balance.h"

using nlohmann::json;

FakeBalanceAccount::FakeBalanceAccount(FakeService& fake)
{
    // Registered for this exact method and path, so a later SetHandler on the same route replaces
    // it and ClearScripts removes it.
    fake.SetHandler("GET", "/api/v1/balance", [this](const RecordedRequest& request) { return Answer(request); });
}

json FakeBalanceAccount::Topup(const std::string& created, const std::string& paymentId, const std::string& sum,
                               int shop)
{
    return {{"created", created}, {"payment_id", paymentId}, {"sum", sum}, {"shop", shop}};
}

json FakeBalanceAccount::Cost(const std::string& answerId, const std::string& created, const std::string& cost,
                              const std::string& model, int promptTokens, int completionTokens)
{
    return {{"answer_id", answerId},
            {"created", created},
            {"model", model},
            {"prompt_tokens", promptTokens},
            {"completion_tokens", completionTokens},
            {"cost", cost}};
}

void FakeBalanceAccount::SetBalance(std::string balance)
{
    std::lock_guard<std::mutex> lock(mutex_);
    balance_ = std::move(balance);
}

void FakeBalanceAccount::AddTopup(json topup)
{
    std::lock_guard<std::mutex> lock(mutex_);
    topups_.push_back(std::move(topup));
}

void FakeBalanceAccount::AddCost(json cost)
{
    std::lock_guard<std::mutex> lock(mutex_);
    costs_.push_back(std::move(cost));
}

FakeReply FakeBalanceAccount::Answer(const RecordedRequest& request) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto newer = [](const std::vector<json>& rows, const std::string& since) {
        json out = json::array();
        for (const json& row : rows) {
            // Plain string ordering, which matches time order only for texts of the same fixed
            // layout. A created equal to since is left out. With no parameter since is empty, so
            // every row with a non-empty created is returned; a row without created compares as
            // empty and is never newer.
            if (row.value("created", std::string()) > since)
                out.push_back(row);
        }
        return out;
    };
    // The balance goes out as the text it was set to, not as a number.
    const json answer = {{"status", "success"},
                         {"data",
                          {{"balance", balance_},
                           {"topups", newer(topups_, request.Param("last_topup"))},
                           {"costs", newer(costs_, request.Param("last_cost"))}}}};
    return FakeReply::Json(answer.dump());
}
