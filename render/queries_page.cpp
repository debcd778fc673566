#include "render/queries_page.h"

#include "core/db_connection.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "render/filter_captions.h"
#include "render/page_commands.h"
#include "render/query_fragments.h"


#include <ctime>
#include <functional>
#include <stdexcept>

namespace {

constexpr std::size_t kSnippetBytes = 500;

const QString kChipStyle = QStringLiteral(
    "display: inline-block; margin:2px; padding: 5px 8px; text-decoration: none;border: 1px solid #6b8e6b; "
    "border-radius: 6px; background-color: #f0f7f0;box-shadow: 0 1px 4px rgba(0,80,0,0.15);font-family:'Courier "
    "New'; font-size:9pt; color: #1a3a1a; font-weight:200; line-height:1;");

QString PlainChip()
{
    return QStringLiteral("<a style=\"") + kChipStyle + QStringLiteral("\">");
}

QString Num(std::int64_t value)
{
    return QString::number(value);
}

const char* ColumnName(int column)
{
    return column == 1 ? "idchat" : "created";
}

PageGroup MakeGroup(std::string key, const QString& label, const QString& anchor)
{
    PageGroup group;
    group.key = std::move(key);
    group.label = label;
    group.anchor = anchor;
    group.count = 0;
    return group;
}

// First value of a one-row statement; 0 when it cannot be prepared or yields no row.
std::int64_t ScalarInt(Database* db, const std::string& sql)
{
    if (!db)
        return 0;
    DbLock lock = db->Lock();
    SqliteStatement st(db->handle(), sql);
    if (!st.ok() || st.Step() != SQLITE_ROW)
        return 0;
    return st.ColumnInt64(0);
}

// Ends with COMMIT only what its own BEGIN started; a connection already inside a transaction is left alone.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db_(db)
    {
        if (db_ && sqlite3_get_autocommit(db_))
            begun_ = sqlite3_exec(db_, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~ReadTransaction()
    {
        if (begun_)
            sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_;
    bool begun_ = false;
};

bool LocalTm(std::int64_t t, std::tm& out)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

}  // namespace

QueriesPageSettings ReadQueriesPageSettings(const SettingsTree* store)
{
    QueriesPageSettings s;
    if (!store)
        return s;
    s.hasStore = true;
    auto lock = store->Lock();
    const SettingsSection& section = store->sections[3];
    s.primaryColumn = section.node.int1 == 1 ? 1 : 0;
    s.primaryDescending = section.node.int2 != 0;
    s.secondaryColumn = (section.node.int3 == 1 || section.node.int3 == 2) ? section.node.int3 : 0;
    s.secondaryDescending = section.node.int4 == 1;
    s.grouping = (section.node.long2 >= 1 && section.node.long2 <= 3) ? static_cast<int>(section.node.long2) : 0;

    if (section.groups.size() < 2 || section.groups[1].pairs.size() < 5) {
        s.showArrow = true;
        return s;
    }
    const auto& pairs = section.groups[1].pairs;
    const SettingsNode& period = pairs[0].Leaf.node;
    s.periodStartOn = period.int1 != 0;
    s.periodStart = period.long1;
    s.periodEndOn = period.int2 != 0;
    s.periodEnd = period.long2;
    const SettingsNode& texts = pairs[1].Leaf.node;
    s.queryFilterOn = texts.int1 != 0;
    s.queryFilter = texts.text1;
    s.answerFilterOn = texts.int2 != 0;
    s.answerFilter = texts.text2;
    const SettingsNode& model = pairs[3].Leaf.node;
    s.modelFilterOn = model.int1 != 0;
    s.modelFilter = model.text1;

    s.showQuery = pairs[1].Leaf.node.word1 != 0;
    s.showTokens = pairs[2].Leaf.node.word1 != 0;
    s.showModel = pairs[3].Leaf.node.word1 != 0;
    s.showChat = pairs[4].Leaf.node.word1 != 0;
    s.showArrow = pairs[4].Leaf.node.word2 != 0;
    return s;
}

std::string SqlLiteralBody(const QString& text)
{
    const std::string utf8 = Utf16ToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + 4);
    for (const char c : utf8) {
        if (c == '\0')
            continue;
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

std::string QueriesFilterSql(const QueriesPageSettings& s)
{
    std::vector<std::string> parts;
    if (s.queryFilterOn && !s.queryFilter.isEmpty())
        parts.push_back("(query_edited LIKE '%" + SqlLiteralBody(s.queryFilter) + "%')");
    if (s.answerFilterOn && !s.answerFilter.isEmpty())
        parts.push_back("(response_edited LIKE '%" + SqlLiteralBody(s.answerFilter) + "%')");
    if (s.periodStartOn)
        parts.push_back("created >= " + std::to_string(s.periodStart));
    if (s.periodEndOn)
        parts.push_back("created <= " + std::to_string(s.periodEnd + 86399));
    if (s.modelFilterOn && !s.modelFilter.isEmpty())
        parts.push_back("(model_name LIKE '%" + SqlLiteralBody(s.modelFilter) + "%')");
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += " AND ";
        out += part;
    }
    return out;
}

std::string QueriesOrderClause(const QueriesPageSettings& s)
{
    std::string out = std::string("ORDER BY ") + ColumnName(s.primaryColumn) + (s.primaryDescending ? " DESC" : " ASC");
    if (s.secondaryColumn != 0) {
        const int secondary = s.secondaryColumn == 2 ? 1 : 0;
        if (secondary != s.primaryColumn)
            out += std::string(", ") + ColumnName(secondary) + (s.secondaryDescending ? " DESC" : " ASC");
    }
    return out;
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

std::string QueriesGroupCondition(int grouping, const PageGroup& group, std::int64_t d)
{
    const std::string& key = group.key;
    auto n = [](std::int64_t v) { return std::to_string(v); };
    switch (grouping) {
    case 1:
        if (key == "single")
            return "(idchat = 0 OR idchat IS NULL)";
        if (key == "chat")
            return "idchat > 0";
        return {};
    case 2:
        if (key == "today")
            return "created >= " + n(d);
        if (key == "yesterday")
            return "created >= " + n(d - 86400) + " AND created < " + n(d);
        if (key == "week")
            return "created >= " + n(d - 604800) + " AND created < " + n(d - 86400);
        if (key == "month")
            return "created >= " + n(d - 2592000) + " AND created < " + n(d - 604800);
        if (key == "older")
            return "created < " + n(d - 2592000);
        return {};
    case 3:
        if (key.empty())
            return "(model_name IS NULL OR model_name = '')";
        return "model_name = '" + SqlLiteralBody(QString::fromStdString(key)) + "'";
    default:
        return {};
    }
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

QString QuerySnippetHtml(std::string_view name, std::string_view query)
{
    std::string text;
    bool cut = false;
    if (!name.empty()) {
        std::size_t feeds = 0;
        std::size_t end = name.size();
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '\n' && ++feeds == 3) {
                end = i + 1;
                break;
            }
        }
        text.assign(name.substr(0, end));
    } else if (!query.empty()) {
        std::size_t end = query.size();
        if (end > kSnippetBytes) {
            cut = true;
            end = kSnippetBytes;
            // Back to the first byte of the character that the cut would split.
            while (end > 0 && (static_cast<unsigned char>(query[end]) & 0xC0) == 0x80)
                --end;
        }
        text.assign(query.substr(0, end));
        for (char& c : text) {
            if (c == '\r' || c == '\n')
                c = ' ';
        }
    } else {
        return QStringLiteral("<span style='color:#999;'>(без названия)</span>");
    }
    QString wide = Utf8ToUtf16(text);
    wide.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    wide.replace(QStringLiteral("\\'"), QStringLiteral("'"));
    QString out = HtmlEscape(wide);
    if (cut)
        out += QStringLiteral("&hellip;");
    return out;
}

QString QueryTimeText(std::int64_t created)
{
    std::tm tm{};
    if (!LocalTm(created, tm))
        return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    return QString::fromLatin1(buf, static_cast<qsizetype>(n));
}

QString QueriesPageStyle()
{
    static const char* const kRules[] = {
        "* { box-sizing: border-box; }",
        ".header-container { display: flex; justify-content: space-between; align-items: center; margin-bottom: 30px; }",
        "h1 { font-family: 'Segoe UI'; color: #0f1f0f; margin: 0; font-size: 28pt; font-weight: 300; letter-spacing: -1px; }",
        ".btn-settings { background-color: #f2f7f2; color: #4a6b4a; border: 1px solid #6b8e6b; padding: 10px 24px; cursor: pointer; border-radius: 8px; font-weight: 600; transition: 0.2s; }",
        ".btn-settings:hover { background-color: #e8f0e8; box-shadow: 0 4px 12px rgba(40, 100, 40, 0.3); }",
        ".info-grid { display: flex; gap: 15px; margin-bottom: 30px; }",
        ".card { background: #ffffff; flex: 1; padding: 20px; border-radius: 12px; border: 1px solid #d0e0d0; box-shadow: 0 1px 3px rgba(0,40,0,0.04); }",
        ".card-title { font-size: 0.75rem; color: #4a6b4a; text-transform: uppercase; letter-spacing: 0.05em; margin-bottom: 6px; }",
        ".card-value { font-family: 'Segoe UI'; font-size: 1.1rem; color: #0f1f0f; font-weight: 700; }",
        "table { width: 100%; border-spacing: 0; background: white; border: 1px solid #d0e0d0; border-radius: 12px; }",
        "th { cursor: default; background: #e8f0e8; color: #2d4a2d; padding: 14px; text-align: center; font-size: 0.75rem; border-bottom: 1px solid #c0d8c0; }",
        "td { font-family: 'Segoe UI'; padding: 14px; border-bottom: 1px solid #eef4ee; font-size: 0.7rem; vertical-align: top; }",
        "tr:last-child td { border-bottom: none; }",
        "tr:hover { background-color: #e8f5e8; cursor: pointer; }",
        ".group-title { text-align: center; font-family: 'Segoe UI'; font-weight: 300; font-size: 14pt; margin-bottom: 14px; }",
        ".separator-line { margin-top: 26px; border-top: 2px solid #2d6b2d; border-left: none; border-bottom: 1px solid #8aaa8a; height: 4px; background-color: transparent; }",
        ".scroll-top-btn { width: 100%; text-align: right; cursor: pointer; font-size: 24pt; color: #2d6b2d; }",
        ".stat-card { flex: 1; padding: 20px; border-radius: 8px; background: linear-gradient(135deg, #3a7a3a 0%, #2c5a2c 100%); color: white; box-shadow: 0 4px 12px rgba(0,60,0,0.15); }",
        ".stat-card-title { font-family: 'Segoe UI'; font-size: 10pt; opacity: 0.9; margin-bottom: 15px; border-bottom: 1px solid #a0d0a0; padding-bottom: 5px; }",
        ".stat-grid { font-family: 'Segoe UI'; display: grid; grid-template-columns: 1.0fr 1fr; gap: 8px; font-size: 11.5pt; }",
        ".stat-label { font-size: 14pt; font-weight: 200; opacity: 0.8; margin: 10px 0; font-family: Consolas; }",
        ".stat-value { font-size: 14pt; font-weight: 700; opacity: 1.0; margin: 10px 0; font-family: Consolas; }",
        ".stat-value-small { font-size: 12pt; font-weight: 400; opacity: 1.0; margin: 10px 0; font-family: Consolas; }",
        ".btn-filter { margin-top: 15px; padding: 10px 25px; background: white; color: #2d6b2d; border: none; border-radius: 4px; font-weight: bold; cursor: pointer; white-space: nowrap; }",
        ".btn-filter:hover { box-shadow: 0 2px 8px rgba(0,60,0,0.2); }",
        ".params-card { flex: 1; padding: 20px; border-radius: 8px; border: 1px solid #c0d8c0; background-color: #f5faf5; }",
        ".params-card-title { color: #0a1a0a; font-family: 'Segoe UI'; font-weight: 400; margin-bottom: 15px; border-bottom: 1px solid #c0d8c0; padding-bottom: 5px; }",
        ".params-grid { font-family: 'Segoe UI'; display: grid; grid-template-columns: 0.5fr 1.5fr; gap: 8px; font-weight: 200; font-size: 10.0pt; }",
        ".arrow-link { color: #2d6b2d; font-weight: 700; font-size: 12pt; text-decoration: none; padding: 4px 8px; border-radius: 4px; transition: 0.2s; }",
        ".arrow-link:hover { background-color: #d0e8d0; }",
    };
    QString out = QStringLiteral("<style>\n");
    for (const char* rule : kRules) {
        out += QString::fromUtf8(rule);
        out += u'\n';
    }
    out += QStringLiteral("</style>\n");
    return out;
}

QueriesPage::QueriesPage(Database* db, const SettingsTree* settings, QString chatsFile, bool webView2)
    : db_(db), settings_(ReadQueriesPageSettings(settings)), chatsFile_(std::move(chatsFile)), webView2_(webView2)
{
    noGrouping_.push_back(MakeGroup({}, QStringLiteral("нет"), {}));
    kinds_.push_back(MakeGroup("single", QStringLiteral("Одиночные запросы"), QStringLiteral("single")));
    kinds_.push_back(MakeGroup("chat", QStringLiteral("Запросы в чатах"), QStringLiteral("chat")));
    BuildDateGroups();
    BuildModelGroups();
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

void QueriesPage::BuildModelGroups()
{
    models_.clear();
    if (!db_ || !db_->handle())
        return;
    {
        DbLock lock = db_->Lock();
        SqliteStatement st(db_->handle(), "SELECT DISTINCT model_name FROM queries WHERE model_name IS NOT NULL "
                                          "AND model_name != '' ORDER BY model_name;");
        if (!st.ok())
            return;
        while (st.Step() == SQLITE_ROW) {
            std::string name = st.ColumnUtf8(0);
            if (name.empty())
                continue;
            const QString label = Utf8ToUtf16(name);
            const QString anchor = ModelGroupAnchor(name);
            models_.push_back(MakeGroup(std::move(name), label, anchor));
        }
    }
    models_.push_back(MakeGroup({}, QStringLiteral("Без указания модели"), QStringLiteral("model_unknown")));
}

std::string QueriesPage::FilterSql() const
{
    return QueriesFilterSql(settings_);
}

std::vector<PageGroup>* QueriesPage::ListForGrouping(int grouping)
{
    switch (grouping) {
    case 1: return &kinds_;
    case 2: return &dates_;
    case 3: return &models_;
    default: return nullptr;
    }
}

QString QueriesPage::Build()
{
    return Build(static_cast<std::int64_t>(std::time(nullptr)));
}

QString QueriesPage::Build(std::int64_t now)
{
    filter_ = FilterSql();
    order_ = QueriesOrderClause(settings_);
    const bool grouped = settings_.hasStore && ListForGrouping(settings_.grouping) != nullptr;
    LoadChatNames();

    // The whole page is read under one lock and one read transaction, so its counts and rows agree. The ids of
    // every table are selected first: the head shows the group counts, and the rows, which can run to tens of
    // megabytes, are then written straight after it instead of being copied behind it.
    DbLock lock = db_ ? db_->Lock() : DbLock();
    ReadTransaction transaction(db_ ? db_->handle() : nullptr);
    const std::vector<PendingTable> tables = grouped ? GroupedTables(now) : UngroupedTables();

    const std::string where = filter_.empty() ? std::string() : " WHERE " + filter_;
    const std::int64_t total = ScalarInt(db_, "SELECT COUNT(*) FROM queries;");
    const std::int64_t selected = ScalarInt(db_, "SELECT COUNT(*) FROM queries" + where + ";");
    const std::int64_t promptTokens = ScalarInt(db_, "SELECT COALESCE(SUM(prompt_tokens), 0) FROM queries" + where + ";");
    const std::int64_t completionTokens =
        ScalarInt(db_, "SELECT COALESCE(SUM(completion_tokens), 0) FROM queries" + where + ";");

    std::size_t rows = 0;
    for (const PendingTable& table : tables)
        rows += table.ids.size();
    QString out;
    out.reserve(static_cast<qsizetype>(rows) * 1200 + 16 * 1024);
    out += QueriesPageStyle();
    out += QStringLiteral("<div class='header-container'>\n");
    out += QStringLiteral("<h1>Журнал <span style='font-size:16pt; letter-spacing:0px;'>запросов к моделям ИИ</span></h1>\n");
    out += QStringLiteral("<button class='btn-settings' onclick=\"") +
           JsCommand(QLatin1String(PageCommand::QueriesDialog), 1, webView2_) +
           QStringLiteral("\">&#9881; Настройка</button>\n");
    out += QStringLiteral("</div>\n");

    out += QStringLiteral("<div class='info-grid'>\n");
    out += QStringLiteral("<div class='stat-card'>\n");
    out += QStringLiteral("<div class='stat-card-title'>Статистика запросов</div>\n");
    out += QStringLiteral("<div class='stat-grid'>\n");
    out += QStringLiteral("<div class='stat-label'>Всего запросов: </div><div class='stat-value'>") + Num(total) +
           QStringLiteral("</div>\n");
    if (!filter_.empty()) {
        out += QStringLiteral("<div class='stat-label'>Отобрано: </div><div class='stat-value'>") + Num(selected) +
               QStringLiteral("</div>\n");
    }
    out += QStringLiteral("<div class='stat-label'>Всего токенов: </div><div class='stat-value-small'>") +
           Num(promptTokens) + QStringLiteral(" &rarr; ") + Num(completionTokens) + QStringLiteral("</div>\n");
    out += QStringLiteral("<button class='btn-filter' onclick=\"") +
           JsCommand(QLatin1String(PageCommand::QueriesDialog), 2, webView2_) +
           QStringLiteral("\">Поиск<span style='font-weight:200;'>&nbsp;/&thinsp;</span>Фильтр</button>\n");
    out += QStringLiteral("</div></div>\n");

    out += QStringLiteral("<div class='params-card'>\n");
    out += QStringLiteral("<div class='params-card-title'>");
    out += QStringLiteral("Параметры <span style='font-size:11pt; font-weight:200; font-family:Segoe UI;'>журнала "
                          "запросов</span></div>\n");
    out += QStringLiteral("<div class='params-grid'>\n");
    out += QStringLiteral("<span>Фильтр:</span><span style='font-weight:600; font-family:Consolas;'>") +
           FilterChipsHtml() + QStringLiteral("</span>\n");
    out += QStringLiteral("<span>Сортировка:</span><span style='font-weight:600; font-family:Consolas;'>") +
           SortChipsHtml() + QStringLiteral("</span>\n");
    out += QStringLiteral("<span>Группы:</span><span style='font-weight:600; font-family:Consolas;'>");
    const std::vector<PageGroup>& inUse = grouped ? *ListForGrouping(settings_.grouping) : noGrouping_;
    for (const PageGroup& group : inUse) {
        if (group.count > 0)
            out += GroupLinkHtml(group);
    }
    out += QStringLiteral("</span>\n");
    out += QStringLiteral("</div></div>\n");
    out += QStringLiteral("</div>\n");

    AppendTables(tables, grouped, out);
    out += ScrollTopButtonHtml(QString());
    return out;
}

std::vector<QueriesPage::PendingTable> QueriesPage::UngroupedTables()
{
    std::string sql = "SELECT id FROM queries ";
    if (!filter_.empty())
        sql += "WHERE " + filter_ + " ";
    sql += order_ + ";";
    PageGroup& group = noGrouping_.front();
    std::vector<PendingTable> tables(1);
    tables[0].group = &group;
    tables[0].ids = SelectIds(sql);
    group.count = static_cast<std::int32_t>(tables[0].ids.size());
    return tables;
}

std::vector<QueriesPage::PendingTable> QueriesPage::GroupedTables(std::int64_t now)
{
    const int grouping = settings_.grouping;
    if (grouping == 2)
        BuildDateGroups();
    else if (grouping == 3)
        BuildModelGroups();
    std::vector<PageGroup>* list = ListForGrouping(grouping);
    if (!list)
        return UngroupedTables();

    const std::int64_t d = LocalDayStart(now);
    std::vector<PendingTable> tables;
    tables.reserve(list->size());
    for (PageGroup& group : *list) {
        std::string sql = "SELECT id FROM queries WHERE " + QueriesGroupCondition(grouping, group, d);
        if (!filter_.empty())
            sql += " AND " + filter_;
        sql += " " + order_ + ";";
        PendingTable table;
        table.group = &group;
        table.ids = SelectIds(sql);
        group.count = static_cast<std::int32_t>(table.ids.size());
        tables.push_back(std::move(table));
    }
    return tables;
}

void QueriesPage::AppendTables(const std::vector<PendingTable>& tables, bool grouped, QString& out)
{
    bool first = true;
    for (const PendingTable& table : tables) {
        PageGroup& group = *table.group;
        if (group.count <= 0)
            continue;
        if (grouped) {
            if (!first)
                out += ScrollTopButtonHtml(group.anchor);
            out += QStringLiteral("<h3 class='group-title'><span style='font-weight:600'>") + group.label +
                   QStringLiteral("</span> <span style='font-size:10pt; color:#6b8e6b;'>(") + Num(group.count) +
                   QStringLiteral(")</span></h3>\n");
        }
        first = false;
        AppendTable(table.ids, group, out);
    }
}

QString QueriesPage::UngroupedTableHtml()
{
    LoadChatNames();
    DbLock lock = db_ ? db_->Lock() : DbLock();
    ReadTransaction transaction(db_ ? db_->handle() : nullptr);
    QString out;
    AppendTables(UngroupedTables(), false, out);
    return out;
}

QString QueriesPage::GroupedTablesHtml(std::int64_t now)
{
    LoadChatNames();
    DbLock lock = db_ ? db_->Lock() : DbLock();
    ReadTransaction transaction(db_ ? db_->handle() : nullptr);
    const bool grouped = ListForGrouping(settings_.grouping) != nullptr;
    QString out;
    AppendTables(grouped ? GroupedTables(now) : UngroupedTables(), grouped, out);
    return out;
}

void QueriesPage::LoadChatNames()
{
    if (chatNamesLoaded_)
        return;
    chatNamesLoaded_ = true;
    TreeChats tree;
    if (!chatsFile_.isEmpty())
        tree.Load(chatsFile_);  // a file that cannot be read leaves the new tree, so every chat is "not found"
    // The same order as TreeChats::FindById, so that a repeated id names the node FindById would find.
    std::function<void(const TreeChats::NodePtr&)> visit = [&](const TreeChats::NodePtr& node) {
        if (!node)
            return;
        chatNames_.emplace(node->id, Utf16ToUtf8(node->name));
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            visit(*it);
    };
    visit(tree.root);
}

std::vector<std::int64_t> QueriesPage::SelectIds(const std::string& sql)
{
    std::vector<std::int64_t> ids;
    if (!db_)
        return ids;
    DbLock lock = db_->Lock();
    SqliteStatement st(db_->handle(), sql);
    if (!st.ok())
        return ids;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW)
        ids.push_back(st.ColumnInt64(0));
    if (rc != SQLITE_DONE)
        ids.clear();
    return ids;
}

void QueriesPage::AppendTable(const std::vector<std::int64_t>& ids, PageGroup& group, QString& out)
{
    group.count = 0;
    if (!db_ || ids.empty())
        return;
    DbLock lock = db_->Lock();
    SqliteStatement row(db_->handle(), "SELECT created, name, query, prompt_tokens, completion_tokens, model_name, "
                                       "model_prename, idchat FROM queries WHERE id = ?;");
    if (!row.ok())
        return;
    const qsizetype start = out.size();
    out += QStringLiteral("<table style=\"font-family:'Segoe UI'; width:100%; border-collapse:collapse;\">\n");
    out += QueriesTableHeadHtml();
    sqlite3_stmt* h = row.get();
    auto text = [h](int col) {
        const unsigned char* p = sqlite3_column_text(h, col);
        return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(h, col)))
                 : std::string_view();
    };
    for (const std::int64_t id : ids) {
        sqlite3_reset(h);
        row.BindInt64(1, id);
        if (row.Step() != SQLITE_ROW)
            continue;  // gone since the ids were selected: left out and not counted
        ++group.count;
        // Each text is read once and stays valid until the next step.
        const std::string_view name = text(1);
        const std::string_view query = text(2);
        const std::string_view modelName = text(5);
        const std::string_view modelPrename = text(6);
        const std::int64_t created = row.ColumnInt64(0);
        const int promptTokens = row.ColumnInt(3);
        const int completionTokens = row.ColumnInt(4);
        const int chatId = static_cast<int>(row.ColumnInt64(7));
        if (webView2_) {
            const auto found = chatNames_.find(chatId);
            const std::string_view chatName = found == chatNames_.end() ? std::string_view() : found->second;
            out += RowHtml(id, created, name, query, promptTokens, completionTokens, modelName, modelPrename, chatId,
                           chatName);
        } else {
            out += RowHtmlExternal(id, created, name, query, promptTokens, completionTokens, modelName, modelPrename,
                                   chatId);
        }
    }
    if (group.count == 0) {
        out.truncate(start);
        return;
    }
    out += QStringLiteral("</table>\n");
}

QString QueriesPage::TableHtml(const std::string& sql, PageGroup& group)
{
    LoadChatNames();
    DbLock lock = db_ ? db_->Lock() : DbLock();
    ReadTransaction transaction(db_ ? db_->handle() : nullptr);
    QString out;
    AppendTable(SelectIds(sql), group, out);
    return out;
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

namespace {

QString ModelCell(std::string_view modelName, std::string_view modelPrename)
{
    QString out = QStringLiteral("<td>");
    if (!modelPrename.empty())
        out += Utf8ToUtf16(modelPrename) + QStringLiteral(": ");
    out += QStringLiteral("<span style='font-weight:600;'>") + Utf8ToUtf16(modelName) + QStringLiteral("</span></td>\n");
    return out;
}

const QString kSingleChat = QStringLiteral("<span style='color:#999; font-style:italic;'>одиночный</span>");
const QString kArrow = QStringLiteral("><span class='arrow-link'>&rarr;</span></td>\n");

}  // namespace

QString QueriesPage::RowHtml(std::int64_t id, std::int64_t created, std::string_view name, std::string_view query,
                             int promptTokens, int completionTokens, std::string_view modelName,
                             std::string_view modelPrename, int chatId, std::string_view chatName) const
{
    const int id32 = static_cast<int>(id);
    QString out = QStringLiteral("<tr style='cursor:pointer;' onclick=\"") +
                  JsCommand(QLatin1String(PageCommand::QueryParameters), id32, true) + QStringLiteral("\">\n");
    out += QStringLiteral("<td style='text-align:center; color:#6b8e6b; font-family:Consolas; font-size:8pt;'>") +
           Num(id) + QStringLiteral("</td>\n");
    out += QStringLiteral("<td style='text-align:center; font-family:Consolas; font-size:8pt;padding-top:15px;'>") +
           QueryTimeText(created) + QStringLiteral("</td>\n");
    if (settings_.showQuery)
        out += QStringLiteral("<td style='padding-left:16px;'>") + QuerySnippetHtml(name, query) +
               QStringLiteral("</td>\n");
    if (settings_.showTokens)
        out += QStringLiteral("<td style='text-align:right; font-family:Consolas; font-size:9pt;white-space:nowrap'>") +
               Num(promptTokens) + QStringLiteral(" &rarr; ") + Num(completionTokens) + QStringLiteral("</td>\n");
    if (settings_.showModel)
        out += ModelCell(modelName, modelPrename);
    if (settings_.showChat) {
        out += QStringLiteral("<td>");
        if (chatId == 0)
            out += kSingleChat;
        else if (chatName.empty())
            out += QStringLiteral("Чат не найден");
        else
            out += Utf8ToUtf16(chatName);
        out += QStringLiteral("</td>\n");
    }
    if (settings_.showArrow)
        out += QStringLiteral("<td style='text-align:center;' onclick=\"") + OpenQueryDocArrowScript(id32, true) +
               u'"' + kArrow;
    out += QStringLiteral("</tr>\n");
    return out;
}

QString QueriesPage::RowHtmlExternal(std::int64_t id, std::int64_t created, std::string_view name,
                                     std::string_view query, int promptTokens, int completionTokens,
                                     std::string_view modelName, std::string_view modelPrename, int chatId) const
{
    const int id32 = static_cast<int>(id);
    QString out = QStringLiteral("<tr style='cursor:pointer;' onclick=\"") +
                  JsCommand(QLatin1String(PageCommand::QueryParameters), id32, false) + QStringLiteral("\">\n");
    out += QStringLiteral("<td style='text-align:center; color:#6b8e6b; font-family:Consolas; font-size:8pt;'>") +
           Num(id) + QStringLiteral("</td>\n");
    out += QStringLiteral("<td style='text-align:center; font-family:Consolas; font-size:9pt; white-space:nowrap;'>") +
           QueryTimeText(created) + QStringLiteral("</td>\n");
    if (settings_.showQuery)
        out += QStringLiteral("<td style='padding-left:16px;'>") + QuerySnippetHtml(name, query) +
               QStringLiteral("</td>\n");
    if (settings_.showTokens)
        out += QStringLiteral("<td style='text-align:right; font-family:Consolas; font-size:9pt;'>") + Num(promptTokens) +
               QStringLiteral(" &rarr;") + Num(completionTokens) + QStringLiteral("</td>\n");
    if (settings_.showModel)
        out += ModelCell(modelName, modelPrename);
    if (settings_.showChat) {
        out += QStringLiteral("<td>");
        out += chatId == 0 ? kSingleChat : QStringLiteral("Чат #") + Num(chatId);
        out += QStringLiteral("</td>\n");
    }
    if (settings_.showArrow)
        out += QStringLiteral("<td style='text-align:center;' onclick=\"") + OpenQueryDocArrowScript(id32, false) +
               u'"' + kArrow;
    out += QStringLiteral("</tr>\n");
    return out;
}

QString QueriesPage::FilterChipsHtml() const
{
    const QueriesPageSettings& s = settings_;
    QString out;
    if (s.queryFilterOn && !s.queryFilter.isEmpty())
        out += PlainChip() + QStringLiteral("запрос: <i>") + s.queryFilter + QStringLiteral("</i></a>");
    if (s.answerFilterOn && !s.answerFilter.isEmpty())
        out += PlainChip() + QStringLiteral("ответ: <i>") + s.answerFilter + QStringLiteral("</i></a>");
    if (s.periodStartOn || s.periodEndOn) {
        QString caption;
        try {
            caption = PeriodFilterText(s.periodStart, s.periodStartOn ? 1 : 0, s.periodEnd, s.periodEndOn ? 1 : 0);
        } catch (const std::exception&) {
            caption = QStringLiteral("Период: ?");  // a stored time without a local date
        }
        out += PlainChip() + caption + QStringLiteral("</a>");
    }
    if (s.modelFilterOn && !s.modelFilter.isEmpty())
        out += PlainChip() + QStringLiteral("модель: <i>") + s.modelFilter + QStringLiteral("</i></a>");
    if (out.isEmpty())
        out = PlainChip() + QStringLiteral("нет</a>");
    return out;
}

QString QueriesPage::SortChipsHtml() const
{
    auto chip = [](int column, bool descending) {
        return PlainChip() + (column == 1 ? QStringLiteral("по ID чата") : QStringLiteral("по дате запроса")) +
               QStringLiteral("<span style='font-size:10pt;'>") + (descending ? QStringLiteral(" ↓") : QStringLiteral(" ↑")) +
               QStringLiteral("</span>") + (descending ? QStringLiteral(" (убыв.)") : QStringLiteral(" (возр.)")) +
               QStringLiteral("</a>");
    };
    QString out = chip(settings_.primaryColumn, settings_.primaryDescending);
    if (settings_.secondaryColumn == 1 || settings_.secondaryColumn == 2)
        out += chip(settings_.secondaryColumn == 2 ? 1 : 0, settings_.secondaryDescending);
    return out;
}

QString QueriesPage::GroupLinkHtml(const PageGroup& group) const
{
    QString out = QStringLiteral("<a href=\"#") + group.anchor + QStringLiteral("\" style=\"") + kChipStyle +
                  QStringLiteral("\">") + group.label;
    if (group.count > 0)
        out += QStringLiteral(" <span style='font-size:8pt; opacity:0.7;'>(") + Num(group.count) +
               QStringLiteral(")</span>");
    out += QStringLiteral("</a>");
    return out;
}
