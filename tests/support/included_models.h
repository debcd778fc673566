/*
 * Creates the models table from ModelsTableSql(true) and inserts one row per IncludedModel, each
 * with included set to 1. The first failure comes back as a gtest assertion result carrying
 * SQLite's message, so a test can wrap the call in ASSERT_TRUE.
 */
#pragma once
// The models table as the catalogue rebuild makes it, holding the included models a test chooses among.

#include "core/models_table.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

struct IncludedModel {
    std::string model, name, prename;
    std::string inputModalities; // empty: none stored
};

inline ::testing::AssertionResult CreateIncludedModels(sqlite3* db, const std::vector<IncludedModel>& models)
{
    // The table must exist before the insert is prepared, since preparing against a missing table
    // fails.
    if (sqlite3_exec(db, ModelsTableSql(true).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return ::testing::AssertionFailure() << "models table: " << sqlite3_errmsg(db);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO models (model, included, name, prename, input_modalities) "
                           "VALUES (?, 1, ?, ?, ?)",
                           -1, &st, nullptr)
        != SQLITE_OK)
        return ::testing::AssertionFailure() << "prepare: " << sqlite3_errmsg(db);
    for (const IncludedModel& m : models) {
        // One statement serves every row; the reset before each step makes it runnable again.
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, m.model.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, m.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, m.prename.c_str(), -1, SQLITE_TRANSIENT);
        if (m.inputModalities.empty())
            sqlite3_bind_null(st, 4);
        else
            sqlite3_bind_text(st, 4, m.inputModalities.c_str(), -1, SQLITE_TRANSIENT);
        // Rows inserted before a failure stay, as no transaction wraps the loop.
        if (sqlite3_step(st) != SQLITE_DONE) {
            // Copied before finalizing, because the message pointer from SQLite may not outlive
            // the next call.
            const std::string error = sqlite3_errmsg(db);
            sqlite3_finalize(st);
            return ::testing::AssertionFailure() << m.model << ": " << error;
        }
    }
    sqlite3_finalize(st);
    return ::testing::AssertionSuccess();
}
