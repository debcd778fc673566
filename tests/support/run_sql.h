#pragma once
// SQL run beside the program's own accessors: on a connection already open, or on a file through a connection of
// its own, as another program would.

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <string>

inline void RunSql(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string text = error ? error : "";
    sqlite3_free(error);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

inline void RunSqlOnFile(const QString& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    const int opened = sqlite3_open(QFile::encodeName(file).constData(), &db);
    if (opened != SQLITE_OK) {
        sqlite3_close(db);
        FAIL() << "cannot open " << file.toStdString();
    }
    RunSql(db, sql);
    sqlite3_close(db);
}
