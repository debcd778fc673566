#pragma once
// Test databases filled through the program's own stores, so the rows have the shape the program writes.

#include "support/run_sql.h"
#include "core/balance_table.h"
#include "core/models_table.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Creates `models` when missing, as the catalogue page does, and adds the rows; a row without an id takes the
// next one after the table's.
inline void SeedModels(sqlite3* db, std::vector<ModelRow> rows)
{
    RunSql(db, ModelsTableSql(true));
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COALESCE(MAX(id), 0) FROM models", -1, &st, nullptr), SQLITE_OK);
    std::int64_t last = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    for (const ModelRow& row : rows)
        last = std::max(last, row.id);
    for (ModelRow& row : rows)
        if (row.id == 0)
            row.id = ++last;
    ASSERT_TRUE(InsertModels(db, rows));
}

// An included model row with the names a page shows; the rest as a test sets it.
inline ModelRow NamedModel(std::string model, std::string name = {}, std::string prename = {})
{
    ModelRow row;
    row.model = std::move(model);
    row.included = 1;
    row.name = std::move(name);
    row.prename = std::move(prename);
    return row;
}

// Creates the balance tables when missing and adds the rows as the balance synchronisation stores them.
inline void SeedBalance(Database& db, const std::vector<TopupRow>& topups, const std::vector<CostRow>& costs = {})
{
    CreateBalanceTables(&db);
    ASSERT_EQ(InsertBalanceRows(
                  db, topups.size(), [&](std::size_t i) { return topups[i]; }, costs.size(),
                  [&](std::size_t i) { return costs[i]; }),
              SQLITE_OK);
}
