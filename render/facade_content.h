#pragma once
// The examples page: a grid of cards read from the cards table of assets.db, and the small SQLite helpers
// that open a connection from a wide path and close connections and statements on every way out.

#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

struct SqliteCloseDeleter {
    void operator()(sqlite3* db) const noexcept;
};
struct SqliteFinalizeDeleter {
    void operator()(sqlite3_stmt* stmt) const noexcept;
};
using SqliteConnectionPtr = std::unique_ptr<sqlite3, SqliteCloseDeleter>;
using SqliteStatementPtr = std::unique_ptr<sqlite3_stmt, SqliteFinalizeDeleter>;

// Opens read-write, creating the file when missing, in serialized mode. Throws std::runtime_error
// ("SQLite open error: ...").
SqliteConnectionPtr SqliteOpenUtf8(const QString& path);

// Strips spaces, tabs, line feeds and carriage returns at both ends (vertical tab and form feed stay).
QString TrimWide(const QString& text);
// Null, empty or undecodable text gives an empty string.
QString Utf8CStrToWide(const char* text);

// One card as the examples page reads it.
struct CardRecord {
    std::int64_t id = 0;
    int pos = 0;
    QString caption;
    QString description;
    QString category;
    QString subcategory;
    QString imageId; // read, not shown
    QString imageSvg;
    QString color;
    QString colorExtra;

    CardRecord() = default;
    CardRecord(const CardRecord&) = default;
    CardRecord& operator=(const CardRecord&) = default;
    // Leaves the source's texts empty.
    CardRecord(CardRecord&& other) noexcept;
    CardRecord& operator=(CardRecord&& other) noexcept;
};

using CardList = std::vector<CardRecord>;

// "#F3F6FB".
QString FacadeBackgroundColor();
// The card's background as CSS, or empty for the default gradient.
QString CssGradient(const CardRecord& card);

class FacadeContent {
public:
    // assets.db in the application's assets folder.
    FacadeContent();
    // Any database file; its folder is created when missing.
    explicit FacadeContent(const QString& databasePath);

    // The whole examples page, or its error page; never throws.
    QString Build();

    // Creates the folder, the file and the cards table with its index when missing. Throws.
    void EnsureSchema();
    // Cards with pos above 0, by pos then id. Throws std::runtime_error.
    CardList ReadCards();
    QString CardsHtml(const CardList& cards) const;

    static QString EscapeHtml(const QString& text);
    // EscapeHtml, then each line feed becomes "<br/>".
    static QString EscapeHtmlMultiline(const QString& text);

    static QString ErrorPageHtml(const QString& error);
    static QString EmptyPageHtml();

    const QString& DatabasePath() const { return databasePath_; }
    const QString& InitError() const { return initError_; }

private:
    void Init();

    QString databasePath_;
    QString initError_;
};
