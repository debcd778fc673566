#pragma once
// Synchronisation of the account with the service: the current balance into pos::kLastBalance, new top-ups and
// paid requests into the `topups` and `costs` tables of quillora.db. The balance page (render/balance_page.h)
// only reads those; it runs the synchroniser made here when it is built with synchronisation.
//
// SyncBalance blocks on the network: run it (or a page build with synchronisation) on a worker thread. On the
// application's main thread it does nothing and says so.

#include "core/balance_table.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

#include <functional>
#include <string>
#include <string_view>

class Database;
class ServiceSession;
class SettingsTree;

enum class BalanceSyncResult {
    Stored, // the answer was stored (its rows may all have been known already)
    OnMainThread, // refused: it would freeze the UI
    NoSession,
    FetchFailed, // no reply, or a status other than 200
    NotJson,
    NotSuccess, // "status" is not "success"
    StoreFailed, // an element of the answer was malformed, or the database refused; nothing of it was kept
};

// Stores the `data` member of a successful answer: the balance text first (into the settings, when there are
// any), then all rows through InsertBalanceRows (one transaction; known payment_id / answer_id skipped).
// Throws, after rolling back, when an element is not an object or lacks a member or has one of the wrong
// type. Returns the library's result code of the commit.
int StoreBalanceData(Database& db, SettingsTree* settings, const nlohmann::json& data);

// Asks the service for what is newer than the stored rows and stores it. Never throws, reports nothing.
BalanceSyncResult SyncBalance(Database& db, SettingsTree* settings, ServiceSession* session);

// A synchroniser for BalancePageSources::synchronize. db must outlive it; settings and session may be null.
std::function<void()> BalanceSynchronizer(Database* db, SettingsTree* settings, ServiceSession* session);
