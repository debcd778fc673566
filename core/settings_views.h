#pragma once
// Typed views of the settings sections a dialog writes and a page reads: the model table (section 5), the query
// history table (section 3) and the balance page (section 6). Each is read and written here only, so the
// dialog and the page cannot disagree on where a value lives. Values are as stored; the pages decide how odd
// values read.

#include <QString>

#include <cstdint>

class SettingsTree;

// Section 1 holds the chosen models and the model choice's search text only in these shapes.
bool HasChosenModelsLeaf(const SettingsTree* store);
bool HasModelChoiceSearchLeaf(const SettingsTree* store);
// Whether section 5 holds group 1 with its 8 pairs (the model table's columns and filter).
bool HasModelTableGroup(const SettingsTree* store);
// Whether section 3 holds group 1 with its 5 pairs (the query table's columns and filter).
bool HasQueryTableGroup(const SettingsTree* store);

// Sort, grouping, columns and filter of the model table.
struct ModelTableSettings {
    int sortKey = 0; // 0..5; others read as 0
    int sortDirection = 0; // 1 descending
    int secondKey = 0; // 0 none, 1..6 key + 1
    int secondDirection = 0; // 1 descending
    std::int64_t grouping = 0; // 0 none, 1 series, 2 data types, 3 categories

    // Columns and filter; all off when section 5 lacks group 1.
    bool hasGroup = false;
    bool showLogo = false;
    bool showDescription = false;
    bool showDate = false;
    bool showContext = false;
    bool showMaxOutput = false;
    bool showPrice = false;
    bool showInput = false;
    bool showOutput = false;

    int searchOn = 0;
    QString searchText;
    int dateLowerOn = 0;
    std::int64_t dateLower = 0; // seconds since 1970
    int dateUpperOn = 0;
    std::int64_t dateUpper = 0;
    int contextLowerOn = 0;
    std::uint32_t contextLower = 0; // tokens
    int contextUpperOn = 0;
    std::uint32_t contextUpper = 0;
    int priceLowerOn = 0;
    std::uint32_t priceLower = 0; // units of 0.0000001
    int priceUpperOn = 0;
    std::uint32_t priceUpper = 0;

    // A missing store gives all zero.
    static ModelTableSettings Read(const SettingsTree* store);
    // Sort keys, directions and grouping.
    void WriteSort(SettingsTree& store) const;
    // These two write nothing when the store lacks group 1.
    void WriteColumns(SettingsTree& store) const;
    void WriteFilter(SettingsTree& store) const;
};

// Sort, grouping, filter and columns of the query history table.
struct QueryTableSettings {
    int sortKey = 0; // 0 date of the query, 1 chat id
    int sortDescending = 1;
    int secondKey = 0; // 0 none, 1 date of the query, 2 chat id
    int secondDescending = 0;
    std::int64_t grouping = 0; // 0 none, 1 kind, 2 date, 3 model

    // Filter and columns; every filter off and only the link column when section 3 lacks group 1.
    bool hasGroup = false;
    int periodStartOn = 0;
    std::int64_t periodStart = 0; // seconds since 1970
    int periodEndOn = 0;
    std::int64_t periodEnd = 0; // start of the last day of the period
    int queryFilterOn = 0;
    QString queryFilter;
    int answerFilterOn = 0;
    QString answerFilter;
    int modelFilterOn = 0;
    QString modelFilter;
    bool showQuery = false;
    bool showTokens = false;
    bool showModel = false;
    bool showChat = false;
    bool showLink = true;

    static QueryTableSettings Read(const SettingsTree* store);
    void WriteSort(SettingsTree& store) const;
    // These two write nothing when the store lacks group 1.
    void WriteColumns(SettingsTree& store) const;
    void WriteFilter(SettingsTree& store) const;
};

// What the balance page shows: its table length and statistics period.
struct BalanceViewSettings {
    int rowLimit = 10;
    int period = 1; // 0..8; 8 is the custom period below
    std::int64_t periodStart = 0; // seconds since 1970
    std::int64_t periodEnd = 0;

    // A missing store gives the values above.
    static BalanceViewSettings Read(const SettingsTree* store);
    void Write(SettingsTree& store) const;
};
