#pragma once
// The account side of the fake service: answers GET /api/v1/balance as the service does, with the balance text
// and only the top-ups and paid requests whose `created` is newer than the last_topup and last_cost asked for.
//
//   FakeService fake;
//   FakeBalanceAccount account(fake);
//   account.SetBalance("150.25");
//   account.AddTopup(FakeBalanceAccount::Topup("2026-03-01 10:00:00", "pay-1", "100.00"));

#include "support/fake_service.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeBalanceAccount {
public:
    // Installs the handler on fake; the account must outlive the requests it serves.
    explicit FakeBalanceAccount(FakeService& fake);

    static nlohmann::json Topup(const std::string& created, const std::string& paymentId, const std::string& sum,
                                int shop = 3);
    static nlohmann::json Cost(const std::string& answerId, const std::string& created, const std::string& cost,
                               const std::string& model = "openai/gpt-4o", int promptTokens = 12,
                               int completionTokens = 34);

    void SetBalance(std::string balance);
    void AddTopup(nlohmann::json topup);
    void AddCost(nlohmann::json cost);

private:
    FakeReply Answer(const RecordedRequest& request) const;

    mutable std::mutex mutex_;
    std::string balance_ = "0.0";
    std::vector<nlohmann::json> topups_;
    std::vector<nlohmann::json> costs_;
};
