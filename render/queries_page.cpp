#include "render/queries_page.h"

#include "core/database.h"
#include "core/html_text.h"
#include "core/settings_tree.h"
#include "core/settings_views.h"
#include "core/text_utils.h"
#include "render/filter_captions.h"
#include "render/page_commands.h"
#include "render/query_fragments.h"
#include "render/query_row.h"
#include "render/row_parts.h"

#include <QHashFunctions>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace {

// Rows of the parts of a long table in the web view: the first part is in the page at its load and fills the first
// screens, the others come after the load.
constexpr int kFirstPartRows = 50;
constexpr int kRowsPerPart = 200;
// The estimated height of a part of markup rows, in a field of its own width so that it can be written in place.
constexpr char kPartSizeField[] = "contain-intrinsic-size:auto ";
constexpr qsizetype kPartSizeWidth = 7;

const QString kChipStyle = QStringLiteral(
    "display: inline-block; margin:2px; padding: 5px 8px; text-decoration: none;border: 1px solid #6b8e6b; "
    "border-radius: 6px; background-color: #f0f7f0;box-shadow: 0 1px 4px rgba(0,80,0,0.15);font-family:'Courier "
    "New', monospace; font-size:9pt; color: #1a3a1a; font-weight:200; line-height:1;");

QString PlainChip() { return QStringLiteral("<a style=\"") + kChipStyle + QStringLiteral("\">"); }

QString Num(std::int64_t value) { return QString::number(value); }

PageGroup MakeGroup(std::string key, const QString& label, const QString& anchor)
{
    PageGroup group;
    group.key = std::move(key);
    group.label = label;
    group.anchor = anchor;
    group.count = 0;
    return group;
}

// before + text + after in text's own buffer: it grows in place, and text moves within it.
void InsertAround(QString& text, QStringView before, QStringView after)
{
    const qsizetype n = text.size();
    text.reserve(before.size() + n + after.size() + 1024); // and a little room for the page's end
    text.resize(before.size() + n + after.size());
    QChar* d = text.data();
    std::memmove(d + before.size(), d, static_cast<std::size_t>(n) * sizeof(QChar));
    std::copy(before.begin(), before.end(), d);
    std::copy(after.begin(), after.end(), d + before.size() + n);
}

bool LocalTm(std::int64_t t, std::tm& out)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}
} // namespace

QueriesPageSettings ReadQueriesPageSettings(const SettingsTree* store)
{
    QueriesPageSettings s;
    if (!store)
        return s;
    s.hasStore = true;
    const QueryTableSettings stored = QueryTableSettings::Read(store);
    s.primaryColumn = stored.sortKey == 1 ? 1 : 0;
    s.primaryDescending = stored.sortDescending != 0;
    s.secondaryColumn = (stored.secondKey == 1 || stored.secondKey == 2) ? stored.secondKey : 0;
    s.secondaryDescending = stored.secondDescending == 1;
    s.grouping = (stored.grouping >= 1 && stored.grouping <= 3) ? static_cast<int>(stored.grouping) : 0;

    s.periodStartOn = stored.periodStartOn != 0;
    s.periodStart = stored.periodStart;
    s.periodEndOn = stored.periodEndOn != 0;
    s.periodEnd = stored.periodEnd;
    s.queryFilterOn = stored.queryFilterOn != 0;
    s.queryFilter = stored.queryFilter;
    s.answerFilterOn = stored.answerFilterOn != 0;
    s.answerFilter = stored.answerFilter;
    s.modelFilterOn = stored.modelFilterOn != 0;
    s.modelFilter = stored.modelFilter;

    s.showQuery = stored.showQuery;
    s.showTokens = stored.showTokens;
    s.showModel = stored.showModel;
    s.showChat = stored.showChat;
    s.showArrow = stored.showLink;
    return s;
}

std::string QueriesFilterSql(const QueriesPageSettings& s)
{
    QueriesFilter filter;
    if (s.queryFilterOn)
        filter.query = s.queryFilter;
    if (s.answerFilterOn)
        filter.answer = s.answerFilter;
    if (s.periodStartOn)
        filter.createdFrom = s.periodStart;
    if (s.periodEndOn)
        filter.createdTo = s.periodEnd + 86399; // the whole last day
    if (s.modelFilterOn)
        filter.modelName = s.modelFilter;
    return QueriesFilterCondition(filter);
}

std::string QueriesOrderClause(const QueriesPageSettings& s)
{
    auto column = [](int c) { return c == 1 ? QueriesSortColumn::Chat : QueriesSortColumn::Created; };
    std::optional<QueriesSortKey> secondary;
    if (s.secondaryColumn != 0)
        secondary = QueriesSortKey{column(s.secondaryColumn == 2 ? 1 : 0), s.secondaryDescending};
    return QueriesOrderClause(QueriesSortKey{column(s.primaryColumn), s.primaryDescending}, secondary);
}

std::int64_t LocalDayStart(std::int64_t now)
{
    std::tm tm{};
    if (!LocalTm(now, tm))
        return now;
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

QString ModelGroupAnchor(std::string_view modelName)
{
    QString anchor = QStringLiteral("model_");
    anchor.reserve(anchor.size() + static_cast<qsizetype>(modelName.size()));
    for (const char c : modelName) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        anchor += keep ? QChar(c) : QChar(u'_');
    }
    return anchor;
}

QString QueriesPageStyle()
{
    static const char* const kRules[] = {
        "* { box-sizing: border-box; }",
        ".header-container { display: flex; justify-content: space-between; align-items: center; margin-bottom: 30px; "
        "}",
        "h1 { font-family: 'Segoe UI', sans-serif; color: #0f1f0f; margin: 0; font-size: 28pt; font-weight: 300; "
        "letter-spacing: -1px; }",
        ".btn-settings { background-color: #f2f7f2; color: #4a6b4a; border: 1px solid #6b8e6b; padding: 10px 24px; "
        "cursor: pointer; border-radius: 8px; font-weight: 600; transition: 0.2s; }",
        ".btn-settings:hover { background-color: #e8f0e8; box-shadow: 0 4px 12px rgba(40, 100, 40, 0.3); }",
        ".info-grid { display: flex; gap: 15px; margin-bottom: 30px; }",
        ".card { background: #ffffff; flex: 1; padding: 20px; border-radius: 12px; border: 1px solid #d0e0d0; "
        "box-shadow: 0 1px 3px rgba(0,40,0,0.04); }",
        ".card-title { font-size: 0.75rem; color: #4a6b4a; text-transform: uppercase; letter-spacing: 0.05em; "
        "margin-bottom: 6px; }",
        ".card-value { font-family: 'Segoe UI', sans-serif; font-size: 1.1rem; color: #0f1f0f; font-weight: 700; }",
        "table { width: 100%; border-spacing: 0; background: white; border: 1px solid #d0e0d0; border-radius: 12px; }",
        "th { cursor: default; background: #e8f0e8; color: #2d4a2d; padding: 14px; text-align: center; font-size: "
        "0.75rem; border-bottom: 1px solid #c0d8c0; }",
        "td { font-family: 'Segoe UI', sans-serif; padding: 14px; border-bottom: 1px solid #eef4ee; font-size: 0.7rem; "
        "vertical-align: top; }",
        "tr:last-child td { border-bottom: none; }",
        "tr:hover { background-color: #e8f5e8; cursor: pointer; }",
        ".group-title { text-align: center; font-family: 'Segoe UI', sans-serif; font-weight: 300; font-size: 14pt; "
        "margin-bottom: 14px; }",
        ".separator-line { margin-top: 26px; border-top: 2px solid #2d6b2d; border-left: none; border-bottom: 1px "
        "solid #8aaa8a; height: 4px; background-color: transparent; }",
        ".scroll-top-btn { width: 100%; text-align: right; cursor: pointer; font-size: 24pt; color: #2d6b2d; "
        "font-family: 'Quillora Icons', sans-serif; }",
        ".stat-card { flex: 1; padding: 20px; border-radius: 8px; background: linear-gradient(135deg, #3a7a3a 0%, "
        "#2c5a2c 100%); color: white; box-shadow: 0 4px 12px rgba(0,60,0,0.15); }",
        ".stat-card-title { font-family: 'Segoe UI', sans-serif; font-size: 10pt; opacity: 0.9; margin-bottom: 15px; "
        "border-bottom: 1px solid #a0d0a0; padding-bottom: 5px; }",
        ".stat-grid { font-family: 'Segoe UI', sans-serif; display: grid; grid-template-columns: 1.0fr 1fr; gap: 8px; "
        "font-size: 11.5pt; }",
        ".stat-label { font-size: 14pt; font-weight: 200; opacity: 0.8; margin: 10px 0; font-family: Consolas, "
        "monospace; }",
        ".stat-value { font-size: 14pt; font-weight: 700; opacity: 1.0; margin: 10px 0; font-family: Consolas, "
        "monospace; }",
        ".stat-value-small { font-size: 12pt; font-weight: 400; opacity: 1.0; margin: 10px 0; font-family: Consolas, "
        "monospace; }",
        ".btn-filter { margin-top: 15px; padding: 10px 25px; background: white; color: #2d6b2d; border: none; "
        "border-radius: 4px; font-weight: bold; cursor: pointer; white-space: nowrap; }",
        ".btn-filter:hover { box-shadow: 0 2px 8px rgba(0,60,0,0.2); }",
        ".params-card { flex: 1; padding: 20px; border-radius: 8px; border: 1px solid #c0d8c0; background-color: "
        "#f5faf5; }",
        ".params-card-title { color: #0a1a0a; font-family: 'Segoe UI', sans-serif; font-weight: 400; margin-bottom: "
        "15px; border-bottom: 1px solid #c0d8c0; padding-bottom: 5px; }",
        ".params-grid { font-family: 'Segoe UI', sans-serif; display: grid; grid-template-columns: 0.5fr 1.5fr; gap: "
        "8px; font-weight: 200; font-size: 10.0pt; }",
        ".arrow-link { color: #2d6b2d; font-weight: 700; font-size: 12pt; text-decoration: none; padding: 4px 8px; "
        "border-radius: 4px; transition: 0.2s; }",
        ".arrow-link:hover { background-color: #d0e8d0; }",
        // The cells of the web view's rows.
        ".qr { cursor: pointer; }",
        // A query's number is never broken over lines: its narrow column gives it the room of six digits.
        ".qn { text-align: center; color: #6b8e6b; font-family: Consolas, monospace; font-size: 8pt; padding-left: "
        "4px; padding-right: 4px; white-space: nowrap; }",
        ".qd { text-align: center; font-family: Consolas, monospace; font-size: 8pt; padding-top: 15px; }",
        // A query's text and model name may hold a word of any length: it wraps within the cell.
        ".qq { padding-left: 16px; overflow-wrap: anywhere; }",
        ".group-title { overflow-wrap: anywhere; }",
        ".qt { text-align: right; font-family: Consolas, monospace; font-size: 9pt; white-space: nowrap; }",
        ".qm { font-weight: 600; }",
        ".qa { text-align: center; }",
        ".rows { background: white; border: 1px solid #d0e0d0; border-radius: 12px; overflow: hidden; }",
        ".rows table { border: none; border-radius: 0; }",
        ".rows .part:not(:last-child) tr:last-child td { border-bottom: 1px solid #eef4ee; }",
        // Boxes standing in for rows take room only once the rows script has sized them by the rows on screen
        // (data-rows-sized): the engine may go on scrolling the page as it last drew it after they have another
        // height, and a thumb dragged over boxes of the first estimate would lead to another row.
        ":root:not([data-rows-sized]) .rows-to-come, :root:not([data-rows-sized]) .held-rows { display: none; }",
    };
    QString out = QStringLiteral("<style>\n");
    for (const char* rule : kRules) {
        out += QString::fromUtf8(rule);
        out += u'\n';
    }
    out += QStringLiteral("</style>\n");
    return out;
}

QueriesPage::QueriesPage(Database* db, const SettingsTree* settings, QString chatsFile, bool webView2,
                         ChatNamesCache* chatNames)
    : db_(db)
    , settings_(ReadQueriesPageSettings(settings))
    , chatsFile_(std::move(chatsFile))
    , webView2_(webView2)
    , chatNamesCache_(chatNames)
    , rowForm_(QueryRowForm::Make(webView2_, settings_.showQuery, settings_.showTokens, settings_.showModel,
                                  settings_.showChat, settings_.showArrow))
{
    noGrouping_.push_back(MakeGroup({}, QStringLiteral("нет"), {}));
    kinds_.push_back(MakeGroup("single", QStringLiteral("Одиночные запросы"), QStringLiteral("single")));
    kinds_.push_back(MakeGroup("chat", QStringLiteral("Запросы в чатах"), QStringLiteral("chat")));
    BuildDateGroups();
}

void QueriesPage::BuildDateGroups()
{
    dates_.clear();
    dates_.push_back(MakeGroup("today", QStringLiteral("Сегодня"), QStringLiteral("today")));
    dates_.push_back(MakeGroup("yesterday", QStringLiteral("Вчера"), QStringLiteral("yesterday")));
    dates_.push_back(MakeGroup("week", QStringLiteral("За последнюю неделю"), QStringLiteral("week")));
    dates_.push_back(MakeGroup("month", QStringLiteral("За последний месяц"), QStringLiteral("month")));
    dates_.push_back(MakeGroup("older", QStringLiteral("Ранее"), QStringLiteral("older")));
}

std::string QueriesPage::FilterSql() const { return QueriesFilterSql(settings_); }

std::vector<PageGroup>* QueriesPage::ListForGrouping(int grouping)
{
    switch (grouping) {
    case 1: return &kinds_;
    case 2: return &dates_;
    case 3: return &models_;
    default: return nullptr;
    }
}

QString QueriesPage::Build() { return Build(static_cast<std::int64_t>(std::time(nullptr))); }

QString QueriesPage::Build(std::int64_t now)
{
    filter_ = FilterSql();
    order_ = QueriesOrderClause(settings_);
    const bool grouped = settings_.hasStore && ListForGrouping(settings_.grouping) != nullptr;
    LoadChatNames();

    // The whole page is read under one lock and one read transaction, so its counts and rows agree. The rows are
    // read once, in page order, and written into their tables as they come; the statistics come from the same
    // pass, so only a filtered page needs one more count (of every row).
    DbLock lock = db_ ? db_->Lock() : DbLock();
    QueriesReadTransaction transaction(db_);
    Tables tables = ReadTables(now, grouped);
    const std::int64_t selected = tables.rows;
    const std::int64_t total = filter_.empty() || !db_ ? selected : CountQueries(*db_);

    QString out; // what comes before the tables
    out.reserve(16 * 1024);
    out += QueriesPageStyle();
    out += QStringLiteral("<div class='header-container'>\n");
    out += QStringLiteral(
        "<h1>Журнал <span style='font-size:16pt; letter-spacing:0px;'>запросов к моделям ИИ</span></h1>\n");
    out += QStringLiteral("<button class='btn-settings' onclick=\"")
           + JsCommand(QLatin1String(PageCommand::QueriesDialog), 1, webView2_)
           + QStringLiteral("\">&#9881; Настройка</button>\n");
    out += QStringLiteral("</div>\n");

    out += QStringLiteral("<div class='info-grid'>\n");
    out += QStringLiteral("<div class='stat-card'>\n");
    out += QStringLiteral("<div class='stat-card-title'>Статистика запросов</div>\n");
    out += QStringLiteral("<div class='stat-grid'>\n");
    out += QStringLiteral("<div class='stat-label'>Всего запросов: </div><div class='stat-value'>") + Num(total)
           + QStringLiteral("</div>\n");
    if (!filter_.empty()) {
        out += QStringLiteral("<div class='stat-label'>Отобрано: </div><div class='stat-value'>") + Num(selected)
               + QStringLiteral("</div>\n");
    }
    out += QStringLiteral("<div class='stat-label'>Всего токенов: </div><div class='stat-value-small'>")
           + Num(tables.promptTokens) + QStringLiteral(" &rarr; ") + Num(tables.completionTokens)
           + QStringLiteral("</div>\n");
    out += QStringLiteral("<button class='btn-filter' onclick=\"")
           + JsCommand(QLatin1String(PageCommand::QueriesDialog), 2, webView2_)
           + QStringLiteral("\">Поиск<span style='font-weight:200;'>&nbsp;/&thinsp;</span>Фильтр</button>\n");
    out += QStringLiteral("</div></div>\n");

    out += QStringLiteral("<div class='params-card'>\n");
    out += QStringLiteral("<div class='params-card-title'>");
    out += QStringLiteral(
        "Параметры <span style='font-size:11pt; font-weight:200; font-family:Segoe UI, sans-serif;'>журнала "
        "запросов</span></div>\n");
    out += QStringLiteral("<div class='params-grid'>\n");
    out += QStringLiteral("<span>Фильтр:</span><span style='font-weight:600; font-family:Consolas, monospace;'>")
           + FilterChipsHtml() + QStringLiteral("</span>\n");
    out += QStringLiteral("<span>Сортировка:</span><span style='font-weight:600; font-family:Consolas, monospace;'>")
           + SortChipsHtml() + QStringLiteral("</span>\n");
    out += QStringLiteral("<span>Группы:</span><span style='font-weight:600; font-family:Consolas, monospace;'>");
    for (const PageGroup* group : tables.groups) {
        if (group->count > 0)
            out += GroupLinkHtml(*group);
    }
    out += QStringLiteral("</span>\n");
    out += QStringLiteral("</div></div>\n");
    out += QStringLiteral("</div>\n");

    AppendTables(tables, grouped, out);
    out += ScrollTopButtonHtml(QString());
    if (tables.held) // the script that makes rows of the data
        out += QStringLiteral("<script defer src=\"https://appassets/quillora/rows.js\"></script>\n");
    return out;
}

int QueriesPage::GroupOf(int grouping, const Row& row, std::int64_t dayStart)
{
    switch (grouping) {
    case 1: {
        // Shown and grouped as the 32-bit number it has always been read as.
        const int chatId = static_cast<int>(row.chatId);
        if (row.chatNull || chatId == 0)
            return 0;
        return chatId > 0 ? 1 : -1;
    }
    case 2: {
        if (row.createdNull)
            return -1;
        const std::int64_t c = row.created;
        const std::int64_t d = dayStart;
        if (c >= d)
            return 0;
        if (c >= d - 86400)
            return 1;
        if (c >= d - 604800)
            return 2;
        if (c >= d - 2592000)
            return 3;
        return 4;
    }
    default: return 0;
    }
}

QString QueriesPage::PartTableOpenHtml() const
{
    // Every part lays its columns out alike, so the parts line up as one table. A part out of view is neither
    // laid out nor painted: its box (a table cannot skip its contents itself) keeps an estimated height, that of
    // its own rows (written when the part closes, see TableWriter), until it comes near the screen, then the
    // height it had.
    QString out = QStringLiteral("<div class='part' style='content-visibility:auto; ") + QLatin1String(kPartSizeField);
    out += QString::number(kRowsPerPart * 44).rightJustified(kPartSizeWidth);
    out += QStringLiteral(
        "px;'>\n<table style=\"font-family:'Segoe UI', sans-serif; width:100%; border-collapse:collapse; "
        "table-layout:fixed;\">\n<colgroup><col style='width:50px'><col style='width:140px'>");
    if (settings_.showQuery)
        out += QStringLiteral("<col>");
    if (settings_.showTokens)
        out += QStringLiteral("<col style='width:80px'>");
    if (settings_.showModel)
        out += QStringLiteral("<col style='width:20%'>");
    if (settings_.showChat)
        out += QStringLiteral("<col style='width:15%'>");
    if (settings_.showArrow)
        out += QStringLiteral("<col style='width:40px'>");
    out += QStringLiteral("</colgroup>\n");
    return out;
}

// One table of the page as it is written: its markup, and in the page for the screen the part held as data that
// is being filled.
struct QueriesPage::TableWriter {
    QString html;
    QString data; // the rows of the part held as data, as JSON arrays
    std::int32_t rows = 0;
    int dataRows = 0; // in data
    bool partOpen = false; // a part of markup rows is open
    bool held = false; // rows were held as data

    void OpenPart(const QString& partOpen)
    {
        const qsizetype field = partOpen.indexOf(QLatin1String(kPartSizeField));
        sizeAt = field < 0 ? -1 : html.size() + field + qsizetype(std::strlen(kPartSizeField));
        partRows = 0;
        html += partOpen;
        this->partOpen = true;
    }
    void ClosePart()
    {
        if (!partOpen)
            return;
        // Off screen the part stands in at the height of the rows it holds (and its head), however few.
        if (sizeAt >= 0)
            html.replace(sizeAt, kPartSizeWidth,
                         QString::number((partRows + 1) * kRowHeightEstimate).rightJustified(kPartSizeWidth));
        html += QStringLiteral("</table>\n</div>\n");
        partOpen = false;
    }
    qsizetype sizeAt = -1; // of the open part's estimated height in html
    int partRows = 0; // markup rows in the open part
    // The key of the part being filled (see HeldPartSink) and, with a sink, its rows kept until the part ends.
    PartKey key;
    // Its rows, kept until it ends: whole while the page lacked the part before, else only their ids, read again
    // if the page lacks this one too. A page that holds no parts yet (its first) wants every one; a refreshed one
    // only those of rows added or changed.
    std::vector<OwnedRow> pending;
    std::vector<std::int64_t> pendingIds;
    bool keepRows = true;
    static constexpr int kRowHeightEstimate = 44;
};

QueriesPage::PartKey QueriesPage::PartKeyStart() const
{
    // What shapes every row's data besides the row itself: the columns shown.
    PartKey key;
    key.Add(std::int64_t(settings_.showQuery) | std::int64_t(settings_.showTokens) << 1
            | std::int64_t(settings_.showModel) << 2 | std::int64_t(settings_.showChat) << 3);
    return key;
}

void QueriesPage::AddToKey(PartKey& key, const Row& row) const
{
    // Everything the row's data reads, so that equal keys mean equal data. Its time's text is fixed by the
    // instant and the local zone's offset from UTC then, which is all that changes with the zone.
    key.Add(row.id);
    key.Add(row.createdNull ? 1 : 0);
    key.Add(row.created);
    std::tm tm{};
    key.Add(LocalTm(row.created, tm) ? static_cast<std::int64_t>(tm.tm_gmtoff)
                                     : std::numeric_limits<std::int64_t>::min());
    key.Add(row.name);
    key.Add(row.query);
    key.Add(row.promptTokens);
    key.Add(row.completionTokens);
    key.Add(row.modelPrename);
    key.Add(row.modelName);
    key.Add(row.chatId);
    key.Add(ChatNameOf(row));
}

void QueriesPage::FlushData(TableWriter& table) const
{
    if (table.dataRows == 0)
        return;
    QString& html = table.html;
    if (rowsToCome_) {
        // The rows script sizes the box by its rows (data-rows) once it has measured those on screen.
        html += QStringLiteral("<div class='%1' data-rows='%2' style='height:%3px'></div>\n")
                    .arg(QLatin1String(kRowsToComeClass))
                    .arg(table.dataRows)
                    .arg(table.dataRows * TableWriter::kRowHeightEstimate);
        table.held = true; // the rows script is loaded now: the rows coming in place need it
        table.dataRows = 0;
        return;
    }
    const QString key = table.key.Hex();
    html += QStringLiteral("<div class='%1' data-rows='%2' data-key='%3'")
                .arg(QLatin1String(kHeldRowsClass))
                .arg(table.dataRows)
                .arg(key);
    const qsizetype keyAt = html.size() - key.size() - 1;
    if (heldSink_)
        html += QStringLiteral(" data-part='%1'").arg(heldParts_);
    html += QStringLiteral(" style='height:%1px'><script type='application/json'>")
                .arg(table.dataRows * TableWriter::kRowHeightEstimate);
    if (heldSink_) {
        // The sink takes the data, written only when it asks: a page may hold the part already.
        bool wanted = false;
        bool whole = true;
        heldSink_(heldParts_++, key, [this, &table, &wanted, &whole] {
            wanted = true;
            return table.keepRows ? PartData(table.pending) : PartData(table.pendingIds, whole);
        });
        // A part that could not be read whole must never be kept by the page as the part its key stands for:
        // its box gets a random key instead, which no build's hash of its rows meets, so the next build sends it.
        if (!whole)
            html.replace(keyAt, key.size(), RandomHex32());
        table.pending.clear();
        table.pendingIds.clear();
        table.keepRows = wanted;
    } else {
        // The next part is about as long: its buffer is kept.
        table.data += u']';
        html += HeldPartText(table.data);
        table.data.resize(0);
    }
    html += QStringLiteral("</script></div>\n");
    table.held = true;
    table.dataRows = 0;
}

void QueriesPage::HoldRow(TableWriter& table, const Row& row) const
{
    if (table.dataRows == 0)
        table.key = PartKeyStart();
    AddToKey(table.key, row);
    if (heldSink_) {
        // Written only if the receiver wants the part (see FlushData).
        if (table.keepRows)
            table.pending.push_back(OwnedRow::Of(row));
        else
            table.pendingIds.push_back(row.id);
    } else {
        table.data += table.dataRows > 0 ? u',' : u'[';
        AppendQueryRowData(table.data, rowForm_, row, ChatNameOf(row));
    }
}

void QueriesPage::WriteRow(TableWriter& table, const Row& row, const QueryRowForm& form, int& markupLeft) const
{
    const bool asData = rowsAsData_ && form.split;
    OpenTable(table, form);
    ++table.rows;
    if (asData && markupLeft <= 0) {
        // Past the first screen: the row travels as data.
        table.ClosePart();
        // With the rows to come a row is only counted: the box standing in for them is as high as they are.
        if (!rowsToCome_)
            HoldRow(table, row);
        // Parts end where the rows say (see HeldPartSink), not where a count of rows does.
        if (++table.dataRows == 2 * kRowsPerDataPart || row.id % kRowsPerDataPart == 0)
            FlushData(table);
        return;
    }
    if (webView2_ && !asData && table.rows > kFirstPartRows && (table.rows - 1 - kFirstPartRows) % kRowsPerPart == 0) {
        table.ClosePart();
        table.OpenPart(PartTableOpenHtml());
    }
    AppendQueryRowMarkup(table.html, form, row, ChatNameOf(row));
    ++table.partRows;
    --markupLeft;
}

void QueriesPage::OpenTable(TableWriter& table, const QueryRowForm& form) const
{
    if (!table.html.isEmpty())
        return;
    table.html.reserve(64 * 1024);
    if (rowsAsData_ && form.split) {
        table.html += QStringLiteral("<div class='rows'>\n");
        table.OpenPart(PartTableOpenHtml());
    } else if (webView2_) {
        table.html += QStringLiteral("<div class='rows'>\n");
        table.OpenPart(PartTableOpenHtml());
    } else {
        table.html += QStringLiteral("<table style=\"font-family:'Segoe UI', sans-serif; width:100%; "
                                     "border-collapse:collapse;\">\n");
    }
    table.html += QueriesTableHeadHtml();
}

std::string QueriesPage::GroupSql(const ReadState& read)
{
    switch (read.grouping) {
    case 1: {
        // The chat id as the 32-bit number it is read as (see GroupOf).
        const std::string low = "(CAST(idchat AS INTEGER) & 4294967295)";
        return "CASE WHEN idchat IS NULL OR " + low + " = 0 THEN 0 WHEN " + low + " < 2147483648 THEN 1 ELSE -1 END";
    }
    case 2: {
        const std::string c = "CAST(created AS INTEGER)";
        const std::int64_t d = read.dayStart;
        return "CASE WHEN created IS NULL THEN -1 WHEN " + c + " >= " + std::to_string(d) + " THEN 0 WHEN " + c
               + " >= " + std::to_string(d - 86400) + " THEN 1 WHEN " + c + " >= " + std::to_string(d - 604800)
               + " THEN 2 WHEN " + c + " >= " + std::to_string(d - 2592000) + " THEN 3 ELSE 4 END";
    }
    case 3: return "IFNULL(CAST(model_name AS TEXT), '')";
    default: return "0";
    }
}

bool QueriesPage::CountHead(ReadState& read, std::vector<TableWriter>& writers, Tables& tables,
                            std::vector<std::int64_t>& counts)
{
    counts.assign(writers.size(), 0);
    return ForEachQueryGroup(*db_, filter_, GroupSql(read), [&](const QueryGroupRow& group) {
        tables.rows += group.count;
        tables.promptTokens += group.promptTokens;
        tables.completionTokens += group.completionTokens;
        std::size_t index = kNoTable;
        if (read.grouping == 3) {
            // A model's table is made as its rows' read would make it; the rows without one have table 0.
            index
                = group.key.empty() ? 0 : read.modelIndex.emplace(std::string(group.key), writers.size()).first->second;
            if (index == writers.size())
                writers.emplace_back();
        } else if (group.index >= 0 && std::size_t(group.index) < writers.size()) {
            index = std::size_t(group.index);
        }
        if (index == kNoTable)
            return;
        counts.resize(std::max(counts.size(), index + 1), 0);
        counts[index] += group.count;
    });
}

bool QueriesPage::ReadFirstScreen(ReadState& read, std::vector<TableWriter>& writers, std::int64_t rows)
{
    // Read in order until the screen is full: rows of no table take no room on it.
    const QueryRowForm& form = rowForm_;
    int markupLeft = kFirstPartRows;
    std::int64_t done = 0;
    for (std::int64_t limit = kFirstPartRows; markupLeft > 0 && done < rows; limit *= 4) {
        std::int64_t at = 0;
        const bool whole = ForEachQueryListRow(*db_, filter_, order_, limit, [&](const QueryListRow& row) {
            if (at++ < done || markupLeft <= 0)
                return;
            const std::size_t index = TableIndexOf(row, read, writers);
            if (index != kNoTable)
                WriteRow(writers[index], row, form, markupLeft);
        });
        if (!whole)
            return false;
        if (at < limit)
            break; // every row was read
        done = at;
    }
    return true;
}

bool QueriesPage::ReadHead(ReadState& read, std::vector<TableWriter>& writers, Tables& tables)
{
    std::vector<std::int64_t> counts;
    if (!CountHead(read, writers, tables, counts) || !ReadFirstScreen(read, writers, tables.rows))
        return false;
    // The other rows of each table stand in at their height.
    const QueryRowForm& form = rowForm_;
    for (std::size_t k = 0; k < writers.size(); ++k) {
        TableWriter& table = writers[k];
        const std::int64_t count = k < counts.size() ? counts[k] : 0;
        if (count <= table.rows)
            continue;
        OpenTable(table, form);
        table.ClosePart();
        table.dataRows = static_cast<int>(count - table.rows);
        table.rows = static_cast<std::int32_t>(count);
    }
    return true;
}

void QueriesPage::FinishTable(TableWriter& table) const
{
    if (table.html.isEmpty())
        return;
    if (!webView2_) {
        table.html += QStringLiteral("</table>\n");
        return;
    }
    table.ClosePart();
    FlushData(table);
    if (rowsAsData_)
        table.html += QueryRowShapeHtml(rowForm_);
    table.html += QStringLiteral("</div>\n");
}

std::size_t QueriesPage::TableIndexOf(const Row& row, ReadState& read, std::vector<TableWriter>& writers)
{
    if (read.grouping != 3) {
        const int group = GroupOf(read.grouping, row, read.dayStart);
        return group < 0 || static_cast<std::size_t>(group) >= writers.size() ? kNoTable
                                                                              : static_cast<std::size_t>(group);
    }
    if (row.modelName.empty())
        return 0; // the table of the rows without a model
    const auto [it, added] = read.modelIndex.emplace(std::string(row.modelName), writers.size());
    if (added)
        writers.emplace_back();
    return it->second;
}

void QueriesPage::ReadRows(ReadState& read, std::vector<TableWriter>& writers, Tables& tables)
{
    const QueryRowForm& form = rowForm_;
    int markupLeft = kFirstPartRows; // rows of the first screen, over all tables
    const bool whole = ForEachQueryListRow(*db_, filter_, order_, [&](const QueryListRow& row) {
        ++tables.rows;
        tables.promptTokens += row.promptTokens;
        tables.completionTokens += row.completionTokens;
        const std::size_t index = TableIndexOf(row, read, writers);
        if (index != kNoTable)
            WriteRow(writers[index], row, form, markupLeft);
    });
    if (whole)
        return;
    // A read that broke off shows no rows rather than some.
    for (TableWriter& table : writers)
        table = TableWriter();
    tables.rows = tables.promptTokens = tables.completionTokens = 0;
}

void QueriesPage::OrderModelTables(const ReadState& read, std::vector<TableWriter>& writers)
{
    // The rows without a model stay last; the named models follow the byte order of their names.
    std::vector<TableWriter> ordered;
    std::vector<PageGroup> groups;
    for (const auto& [name, index] : read.modelIndex) {
        groups.push_back(MakeGroup(name, HtmlEscape(Utf8ToUtf16(name)), ModelGroupAnchor(name)));
        ordered.push_back(std::move(writers[index]));
    }
    groups.push_back(std::move(models_.front()));
    ordered.push_back(std::move(writers[0]));
    models_ = std::move(groups);
    writers = std::move(ordered);
}

QueriesPage::Tables QueriesPage::ReadTables(std::int64_t now, bool grouped)
{
    ReadState read;
    read.grouping = grouped ? settings_.grouping : 0;
    if (read.grouping == 2) {
        BuildDateGroups();
        read.dayStart = LocalDayStart(now);
    }
    // Model groups are the models of the rows read, in byte order of their names, then the rows without one.
    if (read.grouping == 3) {
        models_.clear();
        models_.push_back(MakeGroup({}, QStringLiteral("Без указания модели"), QStringLiteral("model_unknown")));
    }
    std::vector<PageGroup>* list = ListForGrouping(read.grouping);
    if (!list)
        list = &noGrouping_;
    std::vector<TableWriter> writers(list->size());
    Tables tables;
    if (db_ && db_->handle() && rowsToCome_ && rowsAsData_) {
        if (!ReadHead(read, writers, tables)) {
            // A read that broke off shows no rows rather than some.
            writers.assign(list->size(), TableWriter());
            read.modelIndex.clear();
            tables = Tables();
        }
    } else if (db_ && db_->handle()) {
        ReadRows(read, writers, tables);
    }
    for (TableWriter& table : writers)
        FinishTable(table);
    if (read.grouping == 3)
        OrderModelTables(read, writers);
    for (std::size_t k = 0; k < list->size(); ++k) {
        (*list)[k].count = writers[k].rows;
        tables.held = tables.held || writers[k].held;
        tables.groups.push_back(&(*list)[k]);
        tables.html.push_back(std::move(writers[k].html));
    }
    return tables;
}

void QueriesPage::AppendTables(Tables& tables, bool grouped, QString& out)
{
    // A page whose rows are all in one table is put together in that table's buffer, which grows in place: the
    // bulk of a long page is not copied into fresh memory once more.
    std::size_t filled = 0;
    qsizetype size = out.size();
    for (std::size_t k = 0; k < tables.groups.size(); ++k) {
        if (tables.groups[k]->count > 0) {
            ++filled;
            size += tables.html[k].size() + 256; // and its heading
        }
    }
    QString* bulk = nullptr; // the one table, then what follows it
    QString rest;
    if (filled != 1)
        out.reserve(size + 1024); // and the page's end
    bool first = true;
    for (std::size_t k = 0; k < tables.groups.size(); ++k) {
        const PageGroup& group = *tables.groups[k];
        if (group.count <= 0)
            continue;
        QString& to = bulk ? rest : out;
        if (grouped) {
            if (!first)
                to += ScrollTopButtonHtml(group.anchor);
            to += QStringLiteral("<h3 class='group-title'><span style='font-weight:600'>") + group.label
                  + QStringLiteral("</span> <span style='font-size:10pt; color:#6b8e6b;'>(") + Num(group.count)
                  + QStringLiteral(")</span></h3>\n");
        }
        first = false;
        if (filled == 1)
            bulk = &tables.html[k];
        else
            out += tables.html[k];
    }
    if (!bulk)
        return;
    InsertAround(*bulk, out, rest);
    out = std::move(*bulk);
}

void QueriesPage::LoadChatNames()
{
    if (chatNames_)
        return;
    chatNames_ = chatNamesCache_ ? chatNamesCache_->Names(chatsFile_)
                                 : std::make_shared<const ChatNames>(ReadChatNames(chatsFile_));
}

std::string_view QueriesPage::ChatNameOf(const Row& row) const
{
    // Only the web view's rows name their chat.
    return row.chatId == 0 || !webView2_ ? std::string_view() : ChatName(static_cast<int>(row.chatId));
}

std::string_view QueriesPage::ChatName(int chatId) const
{
    if (!chatNames_)
        return {};
    const auto found = chatNames_->find(chatId);
    return found == chatNames_->end() ? std::string_view() : std::string_view(found->second);
}

QString QueriesPage::QueriesTableHeadHtml() const
{
    QString out = QStringLiteral("<tr style='background-color:#e0ede0;'>\n");
    out += QStringLiteral("<th style='padding:12px; border-bottom:2px solid #2d6b2d; text-align:center; "
                          "width:50px;'>№</th>\n");
    out += QStringLiteral("<th style='padding:8px; border-bottom:2px solid #2d6b2d; width:140px;'>Дата / время</th>\n");
    if (settings_.showQuery)
        out += QStringLiteral("<th style='padding:8px; padding-left:16px; border-bottom:2px solid #2d6b2d; "
                              "text-align:left;'>Запрос</th>\n");
    if (settings_.showTokens)
        out += QStringLiteral("<th style='padding:8px; border-bottom:2px solid #2d6b2d; width:80px;'>Токены</th>\n");
    if (settings_.showModel)
        out += QStringLiteral("<th style='padding:8px; border-bottom:2px solid #2d6b2d;'>Модель</th>\n");
    if (settings_.showChat)
        out += QStringLiteral("<th style='padding:8px; border-bottom:2px solid #2d6b2d;'>Чат</th>\n");
    if (settings_.showArrow)
        out += QStringLiteral("<th style='padding:8px; border-bottom:2px solid #2d6b2d; width:40px;'></th>\n");
    out += QStringLiteral("</tr>\n");
    return out;
}

void QueriesPage::PartKey::Add(QByteArrayView field)
{
    Add(static_cast<std::int64_t>(field.size()));
    bytes.append(field.data(), static_cast<std::size_t>(field.size()));
}

void QueriesPage::PartKey::Add(std::int64_t value)
{
    char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes.append(raw, sizeof raw);
}

QString QueriesPage::PartKey::Hex() const
{
    const QByteArrayView all(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::asprintf("%016llx%016llx", static_cast<unsigned long long>(qHash(all, std::size_t(0x51ed270b))),
                             static_cast<unsigned long long>(qHash(all, std::size_t(0x2545f491))));
}

QueriesPage::OwnedRow QueriesPage::OwnedRow::Of(const Row& row)
{
    return {row.id,
            row.created,
            row.createdNull,
            std::string(row.name),
            std::string(row.query),
            row.promptTokens,
            row.completionTokens,
            std::string(row.modelName),
            std::string(row.modelPrename),
            row.chatId,
            row.chatNull};
}

QueryListRow QueriesPage::OwnedRow::View() const
{
    return {id,        created,      createdNull, name,    query, promptTokens, completionTokens,
            modelName, modelPrename, chatId,      chatNull};
}

QString QueriesPage::PartData(const std::vector<OwnedRow>& rows) const
{
    QString json;
    json.reserve(static_cast<qsizetype>(rows.size()) * 320);
    for (const OwnedRow& row : rows) {
        json += json.isEmpty() ? u'[' : u',';
        AppendQueryRowData(json, rowForm_, row.View(), ChatNameOf(row.View()));
    }
    json += json.isEmpty() ? QStringLiteral("[]") : QStringLiteral("]");
    return HeldPartText(json);
}

QString QueriesPage::PartData(const std::vector<std::int64_t>& ids, bool& whole) const
{
    // Read within the page's own read transaction, so the rows are those the part's key was made of.
    std::string condition = "id IN (";
    for (const std::int64_t id : ids) {
        condition += std::to_string(id);
        condition += ',';
    }
    condition.back() = ')';
    std::unordered_map<std::int64_t, QString> rows;
    rows.reserve(ids.size());
    whole = ids.empty() || !db_
            || ForEachQueryListRow(
                *db_, condition, "ORDER BY id", static_cast<std::int64_t>(ids.size()),
                [&](const QueryListRow& row) { AppendQueryRowData(rows[row.id], rowForm_, row, ChatNameOf(row)); });
    QString json;
    json.reserve(static_cast<qsizetype>(ids.size()) * 320);
    json += u'[';
    for (const std::int64_t id : ids) {
        const auto found = rows.find(id);
        if (found == rows.end()) {
            whole = false;
            continue;
        }
        if (json.size() > 1)
            json += u',';
        json += found->second;
    }
    json += u']';
    return HeldPartText(json);
}

QString QueriesPage::FilterChipsHtml() const
{
    const QueriesPageSettings& s = settings_;
    QString out;
    if (s.queryFilterOn && !s.queryFilter.isEmpty())
        out += PlainChip() + QStringLiteral("запрос: <i>") + HtmlEscapeText(s.queryFilter) + QStringLiteral("</i></a>");
    if (s.answerFilterOn && !s.answerFilter.isEmpty())
        out += PlainChip() + QStringLiteral("ответ: <i>") + HtmlEscapeText(s.answerFilter) + QStringLiteral("</i></a>");
    if (s.periodStartOn || s.periodEndOn) {
        QString caption;
        try {
            caption = PeriodFilterText(s.periodStart, s.periodStartOn ? 1 : 0, s.periodEnd, s.periodEndOn ? 1 : 0);
        } catch (const std::exception&) {
            caption = QStringLiteral("Период: ?"); // a stored time without a local date
        }
        out += PlainChip() + caption + QStringLiteral("</a>");
    }
    if (s.modelFilterOn && !s.modelFilter.isEmpty())
        out += PlainChip() + QStringLiteral("модель: <i>") + HtmlEscapeText(s.modelFilter) + QStringLiteral("</i></a>");
    if (out.isEmpty())
        out = PlainChip() + QStringLiteral("нет</a>");
    return out;
}

QString QueriesPage::SortChipsHtml() const
{
    auto chip = [](int column, bool descending) {
        return PlainChip() + (column == 1 ? QStringLiteral("по ID чата") : QStringLiteral("по дате запроса"))
               + QStringLiteral("<span style='font-size:10pt;'>")
               + (descending ? QStringLiteral(" ↓") : QStringLiteral(" ↑")) + QStringLiteral("</span>")
               + (descending ? QStringLiteral(" (убыв.)") : QStringLiteral(" (возр.)")) + QStringLiteral("</a>");
    };
    QString out = chip(settings_.primaryColumn, settings_.primaryDescending);
    if (settings_.secondaryColumn == 1 || settings_.secondaryColumn == 2)
        out += chip(settings_.secondaryColumn == 2 ? 1 : 0, settings_.secondaryDescending);
    return out;
}

QString QueriesPage::GroupLinkHtml(const PageGroup& group) const
{
    QString out = QStringLiteral("<a href=\"#") + group.anchor + QStringLiteral("\" style=\"") + kChipStyle
                  + QStringLiteral("\">") + group.label;
    if (group.count > 0)
        out += QStringLiteral(" <span style='font-size:8pt; opacity:0.7;'>(") + Num(group.count)
               + QStringLiteral(")</span>");
    out += QStringLiteral("</a>");
    return out;
}
