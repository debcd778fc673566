/*
 * A test fixture that opens a Database in a temporary folder, creates the models table from
 * ModelsTableSql(true), and resets a SettingsTree file to its defaults with a fixed timestamp.
 * Tests add rows with AddModel and Favourite and read them back with Read.
 */
#pragma once
// A quillora.db with a `models` table and a default settings store in a temporary folder, for the model
// dialogs' tests.

#include "core/database.h"
#include "core/models_table.h"
#include "core/settings_tree.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

class ModelDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(db.Open(dir.filePath(QStringLiteral("quillora.db"))));
        ASSERT_EQ(sqlite3_exec(db.handle(), ModelsTableSql(true).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        settings = std::make_unique<SettingsTree>(dir.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*settings, 1700000000);
    }

    // Stores the row under that id.
    void AddModel(int id, ModelRow row)
    {
        // The given id overrides whatever the row carried, so tests choose the ids themselves.
        row.id = id;
        ASSERT_TRUE(InsertModels(db.handle(), {row}));
    }

    static ModelRow Favourite(const std::string& model, const std::string& prename, const std::string& name,
                              double outputPrice = 0.001, int included = 1)
    {
        // Only these five columns are filled in; every other column keeps ModelRow's defaults.
        ModelRow row;
        row.model = model;
        row.prename = prename;
        row.name = name;
        row.output_price = outputPrice;
        row.included = included;
        return row;
    }

    ModelRow Read(int id)
    {
        ModelRow row;
        // A missing id fails the test but still returns a default row.
        EXPECT_TRUE(getModelRecord(db, id, row));
        return row;
    }

    QTemporaryDir dir;
    Database db;
    std::unique_ptr<SettingsTree> settings;
};
