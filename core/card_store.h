#pragma once
// The cards table of assets.db: every statement on it. The card editor's store (its own connection, the table
// with its index and the two columns older files lack, one card read and written at a time, navigation by id),
// the request editor's read of one card and the examples page's reads.

#include "core/db_connection.h"

#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <vector>

// One card as the card editor and the request editor hold it. id <= 0: not a stored card.
struct FacadeCardData {
    std::int64_t id = 0;
    int pos = 0;
    QString caption;
    QString description;
    QString category;
    QString subcategory;
    QString color;
    QString color_extra;
    QString image_svg;
    QString query;
    int query_id = 0;
    QString prompt;
    int prompt_id = 0;
    QString prompt_name;
    QString model;

    // A new card with nothing typed into it: never stored.
    bool IsEmptyNew() const;
    bool operator==(const FacadeCardData&) const = default;
};

// A number field of the editor: blanks trimmed at both ends, then a leading decimal integer with an optional
// sign; no digits gives 0, a number beyond the 32-bit range stops at its end.
int CardNumberFromText(const QString& text);

enum class CardRead {
    Found,
    Missing,
    NotPrepared
};
// One card by id on any connection to a file with the cards table; `card` is untouched unless Found.
CardRead ReadCard(sqlite3* db, std::int64_t id, FacadeCardData& card);

// --- The examples page's reads, each on a connection of its own. Failures throw std::runtime_error.

using SqliteConnectionPtr = SqliteHandle;

// Opens read-write, creating the file when missing, in serialized mode. Throws ("SQLite open error: ...").
SqliteConnectionPtr SqliteOpenUtf8(const QString& path);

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

// Creates the folder, the file and the cards table with its index when missing. A damaged file is copied aside
// and reported first (as quillora.db is); one that cannot be copied is not written to (throws). Throws.
void EnsureCardsFile(const QString& path);
// Cards with pos above 0, by pos then id; a text that is not UTF-8 reads as empty. Throws.
CardList ReadPlacedCards(const QString& path);

class CardStore {
public:
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    explicit CardStore(int busyTimeoutMs = kDefaultBusyTimeoutMs);
    ~CardStore();
    CardStore(const CardStore&) = delete;
    CardStore& operator=(const CardStore&) = delete;

    // Closes an open connection, creates the file's folder with its parents and opens the file (read-write,
    // created when missing, serialized). A damaged file is copied aside and reported (as quillora.db is) before
    // anything writes to it; one that cannot be copied is not opened. False leaves no connection.
    bool Open(const QString& path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // The table, its index and the columns added since the first files; stops at the first failure.
    bool EnsureSchema();
    // One statement; a failure is reported as "SQLite error: " + the library's text.
    bool ExecSql(const char* sql);
    // Whether the cards table has the column, compared without regard to case.
    bool HasColumn(const QString& name);

    // False without a connection, for an id <= 0, when the statement cannot be prepared (reported) or no row
    // has that id.
    bool Load(std::int64_t id, FacadeCardData& card);
    // Inserts (id < 1) or updates the card in one write transaction; after an insert card.id is the new row's
    // id. An empty new card is not written and counts as saved. Failures are reported and rolled back.
    bool Save(FacadeCardData& card);
    // A blank card with pos 0; its id, or 0 when none was made.
    std::int64_t InsertBlank();
    // True only when the row's DELETE completed; failures are reported.
    bool Delete(std::int64_t id);

    // True when an id > 0 was found.
    bool FirstId(std::int64_t& id);
    bool PreviousId(std::int64_t from, std::int64_t& id);
    bool NextId(std::int64_t from, std::int64_t& id);

    // Where failures go (an error box in the editor); by default the process-wide notifier.
    std::function<void(const QString&)> onError;

    static const char* CreateTableSql();

private:
    void Report(const QString& text) const;
    bool StepId(const char* sql, std::int64_t from, bool bindFrom, std::int64_t& id);

    sqlite3* db_ = nullptr;
    int busyTimeoutMs_;
};
