#pragma once
// The `topups` and `costs` tables of quillora.db: the account's top-ups and paid requests as the service
// reported them. The balance synchronisation writes them, the balance page reads them.
//
// Times and amounts are stored as the service sent them (texts); nothing here interprets them.

#include "core/db_connection.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct TopupRow {
    std::string created;
    std::string payment_id;
    std::string sum;
    int shop = 0;
};

struct CostRow {
    std::string answer_id;
    std::string created;
    std::string model;
    int prompt_tokens = 0;
    int completion_tokens = 0;
    std::string cost;
};

// The CREATE statements of the two tables; failures are ignored (the readers then find nothing).
void CreateBalanceTables(Database* db);
// The tables' declarations, as CreateBalanceTables runs them.
const char* TopupsTableSql();
const char* CostsTableSql();

// The newest `created` of "topups" or "costs", or "2000-01-01 00:00:00" when the table is empty, the value is
// NULL, the statement fails or the name is neither table.
QString LastCreated(Database& db, std::string_view table);

// Adds the rows in one transaction that holds the connection's lock from BEGIN to COMMIT, so another thread's
// statements never land inside it and two stores never add one row twice. Rows whose payment_id or answer_id
// is already stored are skipped. The rows are made one at a time inside the transaction (the service's answer
// is read as it is stored): an exception from one rolls the transaction back and goes on to the caller.
// Returns the result code of COMMIT (SQLITE_MISUSE without a connection); when COMMIT fails the transaction
// is rolled back.
int InsertBalanceRows(Database& db, std::size_t topups, const std::function<TopupRow(std::size_t)>& topupAt,
                      std::size_t costs, const std::function<CostRow(std::size_t)>& costAt);

// Conditions on `created` for the readers below: from a day boundary on, between two, or every row. The
// boundaries are "YYYY-MM-DD HH:MM:SS" texts; a quote in one is doubled.
std::string BalanceCreatedFrom(const std::string& start);
std::string BalanceCreatedBetween(const std::string& start, const std::string& end);
inline constexpr const char* kBalanceEveryRow = "1=1";

// The `sum` of every top-up matching the condition. A condition the database refuses gives nothing.
void ForEachTopupSum(Database& db, const std::string& condition, const std::function<void(const std::string&)>& each);
// The model and cost of every charge matching the condition, by id. A refused condition gives nothing.
void ForEachCharge(Database& db, const std::string& condition,
                   const std::function<void(const std::string& model, const std::string& cost)>& each);

// The newest `limit` rows by `created`.
std::vector<TopupRow> NewestTopups(Database& db, int limit);
std::vector<CostRow> NewestCosts(Database& db, int limit);
