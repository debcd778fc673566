#pragma once
// assets.db as another program sees it: statements run on a connection of their own.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <string>

inline void ExecOnCardsFile(const QString& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// The number of rows of the cards table, or -1 when it cannot be read.
inline int CountCards(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM cards;", -1, &stmt, nullptr);
    const int n = stmt && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
}
