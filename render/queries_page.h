#pragma once
// The query history page (the journal): statistics of the stored queries, the active filter, sort order and
// groups as chips, and one table of queries or one titled table per group (kind, date or model). Everything
// that shapes it comes from settings section 3, which the journal's dialogs write; the page only reads it.
//
// Build on the UI thread or any other: the page reads the database under the connection's lock and never
// writes. A QueriesPage is made for one build and thrown away; only the chat names outlive it (ChatNamesCache).
//
// The web view's page holds the rows of its first screen as markup; every other row travels as data, one
// <script type='application/json'> block (never run) per part of kRowsPerDataPart rows, in a box of class
// kHeldRowsClass that stands in for the rows at an estimated height. Each table that holds rows as data carries
// their shape (render/query_row.h), from which quillora/rows.js makes rows of a part near the screen: the rows'
// markup, data and shape are all written by the one walk over a row, and a field is text whatever it holds. The
// light view and the print layout get every row as markup.

#include "core/database.h"
#include "render/chat_names.h"
#include "render/page_group.h"
#include "render/query_row.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Database;
class SettingsTree;

// What settings section 3 says about the page, read once per build.
struct QueriesPageSettings {
    bool hasStore = false;
    int primaryColumn = 0; // 0 created, 1 idchat
    bool primaryDescending = true;
    int secondaryColumn = 0; // 0 none, 1 created, 2 idchat
    bool secondaryDescending = false;
    int grouping = 0; // 0 none, 1 kind, 2 date, 3 model

    bool periodStartOn = false;
    std::int64_t periodStart = 0; // seconds since 1970
    bool periodEndOn = false;
    std::int64_t periodEnd = 0; // start of the last day of the period
    bool queryFilterOn = false;
    QString queryFilter;
    bool answerFilterOn = false;
    QString answerFilter;
    bool modelFilterOn = false;
    QString modelFilter;

    bool showQuery = false;
    bool showTokens = false;
    bool showModel = false;
    bool showChat = false;
    bool showArrow = true;
};

// Out-of-range values read as the documented defaults; a missing store or a section 3 without the filter
// group reads as no filter and only the number, date and arrow columns.
QueriesPageSettings ReadQueriesPageSettings(const SettingsTree* store);

// The filter of the settings (QueriesFilterCondition); empty when no filter is on.
std::string QueriesFilterSql(const QueriesPageSettings& settings);
// The order of the settings (QueriesOrderClause of core/database.h).
std::string QueriesOrderClause(const QueriesPageSettings& settings);

// Start of the local day holding now, in seconds since 1970.
std::int64_t LocalDayStart(std::int64_t now);

// "model_" and the UTF-8 bytes of the name, every byte that is not an ASCII letter or digit turned into "_".
QString ModelGroupAnchor(std::string_view modelName);

QString QueriesPageStyle();

// The class of a box holding a part's rows as data (their number in data-rows).
inline constexpr char kHeldRowsClass[] = "held-rows";
// The class of an empty box standing in for rows still to come (see SetRowsToCome), their number in data-rows.
inline constexpr char kRowsToComeClass[] = "rows-to-come";
// Rows of each part held as data.
inline constexpr int kRowsPerDataPart = 200;

// Takes each part of rows held as data as soon as its rows are read, with its number in the page (counting from 0
// in the order the parts are built), its key and what writes its data (a JSON array) when called. The page's box
// for such a part carries the number (data-part) and an empty block, for the receiver to fill.
//
// Every box carries its part's key (data-key): a hash of everything its rows' data is made of, so that equal keys
// mean equal data. A part ends after a row whose number is a multiple of kRowsPerDataPart (or at twice that many
// rows), so a row added or removed changes only the part that holds it, and a page refreshed in place can keep
// the parts it holds without their data being written again.
using HeldPartSink = std::function<void(int part, const QString& key, const std::function<QString()>& json)>;

class QueriesPage {
public:
    // db and settings may be null (no rows, default settings). chatsFile: chats.dat of the data folder, read
    // for the chat names (through chatNames when given). webView2 picks the command form of the page.
    QueriesPage(Database* db, const SettingsTree* settings, QString chatsFile, bool webView2,
                ChatNamesCache* chatNames = nullptr);

    // The web view's page for the screen: rows past the first screen as data. Without it, and always in the
    // light view's form, every row is markup.
    void SetRowsAsData(bool asData) { rowsAsData_ = asData && webView2_; }
    // The parts held as data go to sink while the page is built, not into its text (see HeldPartSink).
    void SetHeldPartSink(HeldPartSink sink) { heldSink_ = std::move(sink); }
    // The page's first screen only: the rows past it stand in as empty boxes (class kRowsToComeClass) at their
    // estimated height and no data, for a page whose rows come in place right after. Counts, groups and the
    // first screen's rows are those of the whole page. Only with rows as data.
    void SetRowsToCome(bool toCome) { rowsToCome_ = toCome; }

    // The page body. now fixes "today" for the date groups.
    QString Build(std::int64_t now);
    QString Build();

    void BuildDateGroups();
    std::string FilterSql() const;

    QString QueriesTableHeadHtml() const;

    QString FilterChipsHtml() const;
    QString SortChipsHtml() const;
    QString GroupLinkHtml(const PageGroup& group) const;

    const QueriesPageSettings& Settings() const { return settings_; }

private:
    // One row of the page as read, valid until the statement moves on.
    using Row = QueryListRow;
    struct TableWriter;
    // The key of a part (see HeldPartSink): two hashes of 64 bits.
    struct PartKey {
        // The fields as written, each after its length, hashed once when the key is read: hashing each short
        // field on its own costs more than the long ones together.
        std::string bytes;
        void Add(QByteArrayView field);
        void Add(std::string_view field) { Add(QByteArrayView(field.data(), static_cast<qsizetype>(field.size()))); }
        void Add(std::int64_t value);
        QString Hex() const;
    };
    // A row read, kept past its statement's step.
    struct OwnedRow {
        std::int64_t id = 0;
        std::int64_t created = 0;
        bool createdNull = false;
        std::string name, query;
        std::int64_t promptTokens = 0;
        std::int64_t completionTokens = 0;
        std::string modelName, modelPrename;
        std::int64_t chatId = 0;
        bool chatNull = false;
        static OwnedRow Of(const QueryListRow& row);
        QueryListRow View() const;
    };
    // The data of a part's rows: of the rows kept, or read again by their ids (in that order).
    QString PartData(const std::vector<OwnedRow>& rows) const;
    // Read again by id; `whole` turns false when a row could not be read.
    QString PartData(const std::vector<std::int64_t>& ids, bool& whole) const;
    PartKey PartKeyStart() const;
    void AddToKey(PartKey& key, const QueryListRow& row) const;
    // The part held as data goes into the page, in its box as high as its rows are estimated to be; with a sink,
    // the sink takes the data and the box keeps the part's number.
    void FlushData(TableWriter& table) const;
    // A row past the first screen goes into the part held as data being filled.
    void HoldRow(TableWriter& table, const QueryListRow& row) const;
    // The tables of the list in use, in list order, with the statistics of the rows read.
    struct Tables {
        std::vector<PageGroup*> groups;
        std::vector<QString> html; // one table per group, empty for a group without rows
        std::int64_t rows = 0;
        std::int64_t promptTokens = 0;
        std::int64_t completionTokens = 0;
        bool held = false; // some rows are held as data
    };

    std::vector<PageGroup>* ListForGrouping(int grouping);
    void LoadChatNames();
    // One ordered read of the rows that pass the filter, each written into its group's table as it comes.
    Tables ReadTables(std::int64_t now, bool grouped);
    // What the read of the rows needs to put each in its table.
    struct ReadState {
        int grouping = 0;
        std::int64_t dayStart = 0; // grouping by date
        std::map<std::string, std::size_t> modelIndex; // grouping by model: name -> table
    };
    static constexpr std::size_t kNoTable = static_cast<std::size_t>(-1);
    // The table of the row (a new one for a model not met before); kNoTable when it belongs to none.
    static std::size_t TableIndexOf(const Row& row, ReadState& read, std::vector<TableWriter>& writers);
    void ReadRows(ReadState& read, std::vector<TableWriter>& writers, Tables& tables);
    // The head's read (rows to come): the counts and sums by SQL, then only the rows of the first screen.
    bool ReadHead(ReadState& read, std::vector<TableWriter>& writers, Tables& tables);
    // Its steps: the statistics and each table's number of rows; the first screen's rows (of rows in all).
    bool CountHead(ReadState& read, std::vector<TableWriter>& writers, Tables& tables,
                   std::vector<std::int64_t>& counts);
    bool ReadFirstScreen(ReadState& read, std::vector<TableWriter>& writers, std::int64_t rows);
    // The group of a row (as GroupOf, or its model's name) as an SQL expression.
    static std::string GroupSql(const ReadState& read);
    // A table's opening: its box, first part and head.
    void OpenTable(TableWriter& table, const QueryRowForm& form) const;
    // The tables of the models put in the order of their groups, and the model list made to match.
    void OrderModelTables(const ReadState& read, std::vector<TableWriter>& writers);
    // Index of the row's group in the kind or date list (0 without grouping); -1 when it belongs to none.
    static int GroupOf(int grouping, const Row& row, std::int64_t dayStart);
    // Headings and separators (grouped) and the tables of the groups that have rows, after what out holds; the
    // tables' text is taken from tables.
    void AppendTables(Tables& tables, bool grouped, QString& out);
    // The opening of one part of a table in the web view, with its column widths.
    QString PartTableOpenHtml() const;
    // A row into its table, as markup or (past the first screen's markupLeft rows of the page for the screen) data.
    void WriteRow(TableWriter& table, const Row& row, const QueryRowForm& form, int& markupLeft) const;
    void FinishTable(TableWriter& table) const;
    std::string_view ChatName(int chatId) const;
    // The chat name a row shows (see AppendQueryRowMarkup).
    std::string_view ChatNameOf(const Row& row) const;

    std::string filter_;
    std::string order_;
    std::vector<PageGroup> noGrouping_;
    std::vector<PageGroup> kinds_;
    std::vector<PageGroup> dates_;
    std::vector<PageGroup> models_;
    Database* db_;
    QueriesPageSettings settings_;
    QString chatsFile_;
    bool webView2_;
    bool rowsAsData_ = false;
    HeldPartSink heldSink_;
    bool rowsToCome_ = false;
    mutable int heldParts_ = 0; // parts given to heldSink_
    ChatNamesCache* chatNamesCache_;
    std::shared_ptr<const ChatNames> chatNames_;
    QueryRowForm rowForm_;
};
