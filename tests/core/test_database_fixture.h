#pragma once
// A fresh quillora.db in a temporary folder, with the notifier captured.

#include "support/captured_notifier.h"
#include "support/run_sql.h"
#include "core/database.h"
#include "core/models_table.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

// What the library said in each message: the part before the sentence for the user, which must follow it.
inline QStringList LibraryParts(const QStringList& messages)
{
    QStringList parts;
    for (const QString& message : messages) {
        const qsizetype at = message.indexOf(QStringLiteral("\n\n"));
        EXPECT_GT(at, 0) << "no sentence for the user: " << message.toStdString();
        parts.append(at > 0 ? message.left(at) : message);
        if (at > 0) {
            EXPECT_TRUE(message.mid(at + 2).contains(QRegularExpression(QStringLiteral("^[А-Я][а-яё ]+"))))
                << message.toStdString();
        }
    }
    return parts;
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("quillora.db");
        ASSERT_TRUE(openOrCreateDatabase(db_, path_));
        ASSERT_TRUE(notes_.messages().isEmpty());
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
    void CreateModelsTable() { RunSql(db_.handle(), ModelsTableSql(false)); }

    QTemporaryDir dir_;
    QString path_;
    CapturedNotifier notes_;
    Database db_{0};
};
