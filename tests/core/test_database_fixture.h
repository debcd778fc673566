#pragma once
// A fresh quillora.db in a temporary folder, with the notifier captured.

#include "support/captured_notifier.h"
#include "core/database.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("quillora.db");
        ASSERT_TRUE(openOrCreateDatabase(db_, path_));
        ASSERT_TRUE(notes_.messages().isEmpty());
    }

    // Runs SQL outside the accessors, as another part of the program would.
    void Exec(const std::string& sql)
    {
        char* err = nullptr;
        const int rc = sqlite3_exec(db_.handle(), sql.c_str(), nullptr, nullptr, &err);
        const std::string text = err ? err : "";
        sqlite3_free(err);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
    }

    std::int64_t Count(const std::string& sql)
    {
        SqliteStatement st(db_.handle(), sql);
        EXPECT_TRUE(st.ok()) << sql;
        if (!st.ok() || st.Step() != SQLITE_ROW)
            return -1;
        return st.ColumnInt64(0);
    }

    // The models table as the catalogue rebuild creates it.
    void CreateModelsTable()
    {
        Exec("CREATE TABLE IF NOT EXISTS models (id INTEGER PRIMARY KEY AUTOINCREMENT, model TEXT NOT NULL, "
             "last_modified INTEGER, included INTEGER NOT NULL CHECK (included IN (0,1)), name TEXT, prename TEXT, "
             "provider_short TEXT, provider TEXT, created INTEGER, description_origin TEXT, description_ru TEXT, "
             "context INTEGER, max_output INTEGER, input_price REAL, output_price REAL, search_price REAL, "
             "cache_read_price REAL, cache_write_price REAL, input_audio_price REAL, input_audio_cache_price REAL, "
             "input_modalities TEXT, output_modalities TEXT, series TEXT, category TEXT, supported_parameters TEXT, "
             "tokens INTEGER, temperature REAL, top_p REAL, frequency_penalty REAL, model_author TEXT, comment TEXT, "
             "level_reasoning INTEGER);");
    }

    QTemporaryDir dir_;
    QString path_;
    CapturedNotifier notes_;
    Database db_{0};
};
