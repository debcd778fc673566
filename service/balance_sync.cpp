/*
 * Pulls the account's balance, top-ups and paid requests from the service and stores them locally.
 * SyncBalance checks the thread and the session, then asks only for rows newer than the latest
 * stored created values. It checks the reply's status envelope and hands its data member to
 * StoreBalanceData. StoreBalanceData writes the balance text into the settings and feeds rows to
 * InsertBalanceRows through index-based lambdas, so elements are read and validated inside the
 * inserter. Any exception from the strict member readers below ends up as StoreFailed.
 * BalanceSynchronizer wraps the call for deferred use.
 */
#include "service/balance_sync.h"

#include "core/balance_table.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "render/balance_page.h"
#include "service/answer.h"
#include "service/json_text.h"
#include "service/service_session.h"

#include <QCoreApplication>
#include <QThread>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace {

using nlohmann::json;

// Returns the named member by reference. Throws std::invalid_argument for a non-object or a
// missing key, which SyncBalance reports as StoreFailed.
const json& Member(const json& element, const char* name)
{
    if (!element.is_object())
        throw std::invalid_argument("balance answer: an element is not an object");
    const auto it = element.find(name);
    if (it == element.end())
        throw std::invalid_argument(std::string("balance answer: missing member ") + name);
    return *it;
}

// A present member that is not a string, such as a number or null, throws rather than being
// converted.
std::string TextMember(const json& element, const char* name)
{
    const json& value = Member(element, name);
    if (!value.is_string())
        throw std::invalid_argument(std::string("balance answer: not a string: ") + name);
    return value.get<std::string>();
}

// Clamped to the int range and truncated toward zero, as the answer classifier reads numbers.
int NumberMember(const json& element, const char* name)
{
    // Called only for its throw, so a missing key reports as missing; an empty IntMember result
    // then can only mean a non-number. Example: 3.9 gives 3, -2.5 gives -2.
    Member(element, name);
    const std::optional<int> value = IntMember(element, name);
    if (!value)
        throw std::invalid_argument(std::string("balance answer: not a number: ") + name);
    return *value;
}

// Unlike Member, absence is allowed and yields nullptr, which the caller counts as zero rows; a
// present non-array still throws.
const json* ArrayMember(const json& data, const char* name)
{
    const auto it = data.find(name);
    if (it == data.end())
        return nullptr;
    if (!it->is_array())
        throw std::invalid_argument(std::string("balance answer: not an array: ") + name);
    return &*it;
}

// False when no application object exists, so without one the sync is allowed to run.
bool OnMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

int StoreBalanceData(Database& db, SettingsTree* settings, const json& data)
{
    if (!data.is_object())
        throw std::invalid_argument("balance answer: data is not an object");
    const auto balance = data.find("balance");
    if (balance != data.end()) {
        if (!balance->is_string())
            throw std::invalid_argument("balance answer: balance is not a string");
        QString text = Utf8ToUtf16(balance->get<std::string>());
        // Text after the first NUL character is dropped; e.g. "12.50\0x" is stored as "12.50".
        const qsizetype zero = text.indexOf(QChar(u'\0'));
        if (zero >= 0)
            text.truncate(zero);
        // With null settings the balance is still type-checked but not kept; rows are stored
        // regardless.
        if (settings)
            settings->SetText(pos::kLastBalance, text);
    }
    const json* topups = ArrayMember(data, "topups");
    const json* costs = ArrayMember(data, "costs");

    // The lambdas capture the array pointers; the counts passed with them are 0 when an array is
    // absent, so an inserter staying below its count never dereferences a null pointer.
    auto topupAt = [topups](std::size_t i) {
        const json& element = (*topups)[i];
        return TopupRow{TextMember(element, "created"), TextMember(element, "payment_id"), TextMember(element, "sum"),
                        NumberMember(element, "shop")};
    };
    auto costAt = [costs](std::size_t i) {
        const json& element = (*costs)[i];
        return CostRow{TextMember(element, "answer_id"),
                       TextMember(element, "created"),
                       TextMember(element, "model"),
                       NumberMember(element, "prompt_tokens"),
                       NumberMember(element, "completion_tokens"),
                       TextMember(element, "cost")};
    };
    return InsertBalanceRows(db, topups ? topups->size() : 0, topupAt, costs ? costs->size() : 0, costAt);
}

BalanceSyncResult SyncBalance(Database& db, SettingsTree* settings, ServiceSession* session)
{
    // The thread check comes first, so a main-thread call returns OnMainThread even without a
    // session.
    if (OnMainThread())
        return BalanceSyncResult::OnMainThread;
    if (!session || !session->HasSession())
        return BalanceSyncResult::NoSession;
    try {
        // The newest stored created values bound the request, so the service sends only newer
        // rows.
        const QString lastTopup = LastCreated(db, "topups");
        const QString lastCost = LastCreated(db, "costs");
        const std::string url = session->BalanceUrl(lastTopup, lastCost, GetAccountEmail(settings));
        std::string body;
        if (!session->GetText(url, body, DownloadKind::Balance))
            return BalanceSyncResult::FetchFailed;
        const json answer = ParseJsonQuietly(body);
        if (answer.is_discarded())
            return BalanceSyncResult::NotJson;
        // A value that parses but is not an object, such as an array, is NotSuccess rather than
        // NotJson.
        if (!answer.is_object())
            return BalanceSyncResult::NotSuccess;
        const auto status = answer.find("status");
        if (status == answer.end() || !status->is_string() || status->get<std::string>() != "success")
            return BalanceSyncResult::NotSuccess;
        const auto data = answer.find("data");
        // A success answer without data is reported as a store failure.
        if (data == answer.end())
            return BalanceSyncResult::StoreFailed;
        // Any commit code other than SQLITE_OK counts as StoreFailed.
        return StoreBalanceData(db, settings, *data) == SQLITE_OK ? BalanceSyncResult::Stored
                                                                  : BalanceSyncResult::StoreFailed;
    } catch (const std::exception&) {
        // Catches the invalid_argument thrown by the member readers and any other standard
        // exception, which keeps SyncBalance from throwing.
        return BalanceSyncResult::StoreFailed;
    }
}

std::function<void()> BalanceSynchronizer(Database* db, SettingsTree* settings, ServiceSession* session)
{
    // A null db makes the synchroniser a no-op; the result of SyncBalance is discarded.
    return [db, settings, session]() {
        if (db)
            SyncBalance(*db, settings, session);
    };
}
