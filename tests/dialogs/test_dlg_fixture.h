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

    // Inserts a row with that id and writes every column of `row` into it.
    void AddModel(int id, const ModelRow& row)
    {
        SqliteStatement insert(db.handle(), "INSERT INTO models (id, model) VALUES (?, ?);");
        ASSERT_TRUE(insert.ok());
        insert.BindInt(1, id);
        insert.BindText(2, row.model);
        ASSERT_EQ(insert.Step(), SQLITE_DONE);
        ASSERT_TRUE(updateModelRecord(db, id, row));
    }

    static ModelRow Favourite(const std::string& model, const std::string& prename, const std::string& name,
                              double outputPrice = 0.001, int included = 1)
    {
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
        EXPECT_TRUE(getModelRecord(db, id, row));
        return row;
    }

    QTemporaryDir dir;
    Database db;
    std::unique_ptr<SettingsTree> settings;
};
