/*
 * Builds the HTML page that lists the model catalogue from the database, and the card that shows
 * one model of a chat. A ModelsPage turns its settings once, at construction, into the SQL filter
 * and order text (filter_, order_) and fills its group lists. Build then assembles the style
 * sheet, the header, a statistics card and a parameters card of chips, followed by the tables. The
 * tables must be built before the group chips: TableHtml stores each group's row count, and
 * GroupChipHtml shows only groups with a count. Each row takes one of two scripting forms, chosen
 * by webView2_.
 */
#include "render/models_page.h"

#include "core/database.h"
#include "core/html_text.h"
#include "core/model_entry.h"
#include "core/models_table.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "render/filter_captions.h"
#include "render/page_commands.h"
#include "render/query_fragments.h"

#include <ctime>

namespace {

// Indexed by the sort key, 0 to 5. SortKeyOrZero keeps the primary key in that range, and
// SortCaptionHtml indexes this table with the second key minus one.
const char* const kSortCaptions[] = {
    "по дате",     "по ёмкости", "по макс. объёму выходных данных", "по названию модели", "по наименованию поставщика",
    "по стоимости"};
// Indexed by std::tm::tm_mon, which runs from 0 to 11, so there are twelve entries.
const char* const kMonths[] = {"Янв", "Фев", "Мар", "Апр", "Май", "Июн", "Июл", "Авг", "Сен", "Окт", "Ноя", "Дек"};

// One inline style shared by the caption chips from ChipOpening and the group chips from
// GroupChipHtml, so every chip on the page looks the same.
const char* const kChipStyle
    = "display: inline-block; margin:2px; padding: 5px 8px; text-decoration: none;border: 1px solid darkgray; "
      "border-radius: 6px; background-color: #f8f8f8;box-shadow: 0 1px 4px rgba(0,0,0,0.2);font-family:'Courier New', "
      "monospace; "
      "font-size:9pt; color: #010203; font-weight:200; line-height:1;";

// Opens an anchor with no href; each caller appends the chip's content and the closing "</a>"
// itself.
QString ChipOpening() { return QStringLiteral("<a style=\"") + QLatin1String(kChipStyle) + QStringLiteral("\">"); }

// One data-type group. key goes to ModelsDataTypeCondition, label is inserted into the page as
// ready markup, and anchor is the fragment that the group chips link to.
struct DataType {
    const char* key;
    const char* label;
    const char* anchor;
};

// The labels hold HTML entities, so the constructor reads them with fromUtf8 and the page inserts
// them unescaped, unlike the catalogue texts.
const DataType kDataTypes[] = {
    {"text2text", "Текст&nbsp;&rarr;&nbsp;Текст", "text2textgroup"},
    {"text2image", "Текст&nbsp;&rarr;&nbsp;Изображение", "text2imagegroup"},
    {"image2image", "Изображение&nbsp;&rarr;&nbsp;Изображение", "image2imagegroup"},
    {"image2text", "Изображение&nbsp;&rarr;&nbsp;Текст", "image2textgroup"},
    {"text2audio", "Текст&nbsp;&rarr;&nbsp;Аудио", "text2audiogroup"},
    {"audio2audio", "Аудио&nbsp;&rarr;&nbsp;Аудио", "audio2audiogroup"},
    {"audio2text", "Аудио&nbsp;&rarr;&nbsp;Текст", "audio2textgroup"},
    {"video2text", "Видео&nbsp;&rarr;&nbsp;Текст", "video2textgroup"},
    {"pdf2text", "Документ PDF&nbsp;&rarr;&nbsp;Текст", "pdf2textgroup"},
};

// Each name is the series group's key, label and anchor at once. The constructor relabels the last
// entry, and GroupedListHtml checks for the key "Other" to choose its heading.
const char* const kSeries[]
    = {"GPT",     "Claude", "Gemini", "Grok",   "Cohere", "Nova",   "Qwen",  "Qwen3", "Yi",   "DeepSeek",
       "Mistral", "Llama2", "Llama3", "Llama4", "RWKW",   "Router", "Media", "PaLM",  "Other"};

// Each row is key, label and anchor. The last row's key equals kNoCategory, and GroupStatement
// matches that group as lying outside every other category.
const char* const kCategories[][3] = {
    {"science", "Наука", "science"},
    {"technology", "Технологии", "technology"},
    {"health", "Здоровье", "health"},
    {"legal", "Право", "legal"},
    {"finance", "Финансы", "finance"},
    {"marketing", "Маркетинг", "marketing"},
    {"translation", "Переводы&nbsp;текстов", "translation"},
    {"programming", "Программирование", "programming"},
    {"roleplay", "Ролевое&nbsp;взаимодействие", "roleplay"},
    {"trivia", "Общие&nbsp;знания", "trivia"},
    {"academia", "Исследования", "academia"},
    {"no category", "вне&nbsp;топ-10", "nocategory"},
};
// Must stay equal to the key of the last kCategories row. Comparisons with std::string use
// operator==, so they compare contents rather than pointers.
constexpr const char* kNoCategory = "no category";

// count keeps its default here; TableHtml sets it once the group's rows have been read.
PageGroup Group(const std::string& key, const QString& label, const QString& anchor)
{
    PageGroup group;
    group.key = key;
    group.label = label;
    group.anchor = anchor;
    return group;
}

// Converts seconds since the epoch to a local "%d.%m.%Y" date, with two-digit day and month. It
// returns an empty string when localtime_r fails, so the date cell is left blank.
QString LocalDateDMY(std::int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return {};
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%d.%m.%Y", &local);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(n));
}

// Catalogue texts are data from the service: they go into the page as text.
void AppendUtf8(QString& out, const std::string& text)
{
    // The length is passed explicitly, so the whole std::string is converted, embedded NUL bytes
    // included, before HtmlEscape.
    out += HtmlEscape(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Either price negative gives the "unknown" text, and both zero give the "free" text. Otherwise
// both prices are printed with 7 decimals on two lines: 0.0000015 and 0.000002 give
// "0.0000015<br>0.0000020". A single zero price still prints as numbers.
QString PriceText(double input, double output)
{
    if (input < 0 || output < 0)
        return QStringLiteral("неизвестно");
    if (input == 0 && output == 0)
        return QStringLiteral("бесплатно");
    return QString::number(input, 'f', 7) + QStringLiteral("<br>") + QString::number(output, 'f', 7);
}

// Keeps a key that indexes kSortCaptions in bounds: 7 gives 0, -1 gives 0, and 4 stays 4.
int SortKeyOrZero(int value) { return value >= 0 && value <= 5 ? value : 0; }

} // namespace

// Reads the settings out of the tree and then runs the main constructor.
ModelsPage::ModelsPage(Database& db, const SettingsTree* settings, bool webView2)
    : ModelsPage(db, ModelsPageSettings::Read(settings), webView2)
{
}

// Group lists are filled in the order of their tables, which is the order of the page's tables and
// chips. The models table is created before any query can run, and the filter and order text is
// computed only here; the other methods reuse filter_ and order_.
ModelsPage::ModelsPage(Database& db, const ModelsPageSettings& settings, bool webView2)
    : db_(db)
    , settings_(settings)
    , webView2_(webView2)
{
    // The single group used for the ungrouped list. ListHtml stores its row count in this group,
    // and Build shows its label as the only chip.
    noGrouping_.push_back(Group({}, QStringLiteral("нет"), {}));
    for (const char* key : kSeries) {
        const QString text = QString::fromLatin1(key);
        series_.push_back(Group(key, text, text));
    }
    // Only the label of the last series group changes. Its key stays "Other", which
    // GroupedListHtml tests.
    series_.back().label = QStringLiteral("Другие");
    for (const DataType& type : kDataTypes)
        dataTypes_.push_back(Group(type.key, QString::fromUtf8(type.label), QString::fromLatin1(type.anchor)));
    for (const auto& category : kCategories)
        categories_.push_back(Group(category[0], QString::fromUtf8(category[1]), QString::fromLatin1(category[2])));

    CreateModelsTableIfMissing(db_);
    filter_ = FilterSql();
    order_ = OrderSql();
}

// Shares the switch of MutableGroups. That switch only picks a member and never modifies one.
const std::vector<PageGroup>& ModelsPage::Groups(std::int64_t grouping) const
{
    return const_cast<ModelsPage*>(this)->MutableGroups(grouping);
}

// Any other value, 0 included, gives noGrouping_. GroupedListHtml and Build therefore agree on the
// list for an unknown grouping.
std::vector<PageGroup>& ModelsPage::MutableGroups(std::int64_t grouping)
{
    switch (grouping) {
    case kGroupSeries: return series_;
    case kGroupDataTypes: return dataTypes_;
    case kGroupCategories: return categories_;
    default: return noGrouping_;
    }
}

// A bound goes into the filter only when its On flag is set; fields left unset add no condition.
// Build treats an empty result as no filter at all.
std::string ModelsPage::FilterSql() const
{
    const ModelsPageSettings& s = settings_;
    ModelsFilter filter;
    if (s.searchOn)
        filter.search = s.searchText;
    if (s.dateLowerOn)
        filter.createdFrom = s.dateLower;
    // When dateUpper is the first second of a day, adding 86399 reaches that day's last second,
    // since a day has 86400 seconds.
    if (s.dateUpperOn)
        filter.createdTo = s.dateUpper + 86399; // the whole last day
    if (s.contextLowerOn)
        filter.contextFrom = s.contextLower;
    if (s.contextUpperOn)
        filter.contextTo = s.contextUpper;
    // Both price bounds apply to the output price and are passed as text formatted by
    // FormatCostUnits.
    if (s.priceLowerOn)
        filter.outputPriceFrom = FormatCostUnits(s.priceLower).toStdString();
    if (s.priceUpperOn)
        filter.outputPriceTo = FormatCostUnits(s.priceUpper).toStdString();
    return ModelsFilterCondition(filter);
}

// A secondKey of 0, or one above kModelsSortKeys, adds no second key; 1 to kModelsSortKeys maps to
// key minus one. The flag is true for any nonzero primary direction, but only for a second
// direction equal to 1.
std::string ModelsPage::OrderSql() const
{
    std::optional<ModelsSortKey> second;
    if (settings_.secondKey >= 1 && settings_.secondKey <= kModelsSortKeys)
        second = ModelsSortKey{settings_.secondKey - 1, settings_.secondDirection == 1};
    return ModelsOrderClause(ModelsSortKey{SortKeyOrZero(settings_.sortKey), settings_.sortDirection != 0}, second);
}

// An empty return means the group has no statement; TableHtml then leaves its count at 0, so it
// gets neither a table nor a chip.
std::string ModelsPage::GroupStatement(std::int64_t grouping, const PageGroup& group) const
{
    std::string where;
    if (grouping == kGroupSeries) {
        where = ModelsSeriesCondition(group.key);
    } else if (grouping == kGroupDataTypes) {
        where = ModelsDataTypeCondition(group.key);
        // A data type for which ModelsDataTypeCondition gives no condition is skipped rather than
        // listing every model.
        if (where.empty())
            return {};
    } else if (grouping == kGroupCategories) {
        if (group.key == kNoCategory) {
            // Collects every category key except this one, 11 of the 12 rows, so the group holds
            // models found in none of the other categories.
            std::vector<std::string> others;
            for (const PageGroup& other : categories_)
                if (other.key != kNoCategory)
                    others.push_back(other.key);
            where = ModelsOutsideCategoriesCondition(others);
        } else {
            where = ModelsCategoryCondition(group.key);
        }
    } else {
        return {};
    }
    // Every group applies the same filter and order, so grouping splits the filtered list without
    // changing its sort.
    return ModelsPageStatement(where, filter_, order_);
}

// Shows the newest change time as day, month abbreviation and year, for example "5 Мар" followed
// by the year. The day has no leading zero and tm_year counts from 1900. A time of zero or less,
// or a failed conversion, gives the "no data" text.
QString ModelsPage::UpdatedText()
{
    const std::int64_t newest = NewestModelChange(db_);
    if (newest <= 0)
        return QStringLiteral("нет данных");
    const std::time_t t = static_cast<std::time_t>(newest);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return QStringLiteral("нет данных");
    return QString::number(local.tm_mday) + u' ' + QString::fromUtf8(kMonths[local.tm_mon]) + u' '
           + QString::number(local.tm_year + 1900);
}

// The rules are kept in a static array and emitted one per line; the two .group-title rules both
// apply, since the browser merges them.
QString ModelsPage::StyleSheet()
{
    static const char* const rules[] = {
        "* { box-sizing: border-box; }",
        ".header-container { display: flex; justify-content: space-between; align-items: center; margin-bottom: "
        "30px; }",
        "h1 { font-family: 'Segoe UI', sans-serif; color: #0f172a; margin: 0; font-size: 28pt; font-weight: 300; "
        "letter-spacing: -1px; }",
        ".btn-settings { background:linear-gradient(135deg, #C13A5B 0%, #9A2C4C 100%); color: white; padding: 10px "
        "24px; cursor: pointer; border-radius: 8px; font-weight: 600; transition: 0.2s; border: none; }",
        ".btn-settings:hover { background-color: #f6f8fa; box-shadow: 0 4px 12px rgba(59, 130, 246, 0.3); }",
        ".info-grid { display: flex; gap: 15px; margin-bottom: 30px; }",
        ".card { background: #ffffff; flex: 1; padding: 20px; border-radius: 12px; border: 1px solid #e2e8f0; "
        "box-shadow: 0 1px 3px rgba(0,0,0,0.02); }",
        ".card-title { font-size: 0.75rem; color: #64748b; text-transform: uppercase; letter-spacing: 0.05em; "
        "margin-bottom: 6px; }",
        ".card-value { font-family: 'Segoe UI', sans-serif; font-size: 1.1rem; color: #0f172a; font-weight: 700; }",
        "table { width: 100%; border-spacing: 0; background: white; border: 1px solid #e2e8f0; border-radius: 12px; "
        "overflow: hidden; box-shadow: 0 1px 3px rgba(0,0,0,0.05); }",
        "th { cursor: default; background: #f1f5f9; color: #475569; padding: 14px; text-align: center; font-size: "
        "0.75rem; border-bottom: 1px solid #e2e8f0; }",
        // A catalogue's names and descriptions may hold a word of any length: it wraps within its cell, and the
        // cells of dates and numbers keep their words whole.
        "td { font-family: 'Segoe UI', sans-serif; padding: 14px; border-bottom: 1px solid #f1f5f9; font-size: 0.7rem; "
        "vertical-align: top; overflow-wrap: anywhere; }",
        "td[align] { overflow-wrap: normal; }",
        ".group-title { overflow-wrap: anywhere; }",
        "tr:last-child td { border-bottom: none; }",
        "tr:hover { background-color: #FAECEF; cursor: pointer; }",
        ".group-title { text-align: center; font-family: 'Segoe UI', sans-serif; font-weight: 300; font-size: 14pt; "
        "margin-bottom: 14px; }",
        ".separator-line { margin-top: 26px; border-top: 2px solid #C41E3A; border-left: none; border-bottom: 1px "
        "solid #a3a2a1; height: 4px; background-color: transparent; }",
        ".scroll-top-btn { width: 100%; text-align: right; cursor: pointer; font-size: 24pt; color: #B82D53; "
        "font-family: 'Quillora Icons', sans-serif; }",
        ".stat-card { flex: 1; padding: 20px; border-radius: 8px; background: linear-gradient(135deg, #C13A5B 0%, "
        "#9A2C4C 100%); color: white; box-shadow: 0 4px 12px rgba(0,0,0,0.1); }",
        ".stat-card-title { font-family: 'Segoe UI', sans-serif; font-size: 10pt; opacity: 0.9; margin-bottom: 15px; "
        "border-bottom: 1px solid #edebe9; padding-bottom: 5px; }",
        ".stat-grid { font-family: 'Segoe UI', sans-serif; display: grid; grid-template-columns: 1.0fr 1fr; gap: 8px; "
        "font-size: 11.5pt; }",
        ".stat-label { font-size: 14pt; font-weight: 200; opacity: 0.8; margin: 10px 0; font-family: Consolas, "
        "monospace; }",
        ".stat-value { font-size: 14pt; font-weight: 700; opacity: 1.0; margin: 10px 0; font-family: Consolas, "
        "monospace; }",
        ".btn-filter { margin-top: 15px; padding: 10px 25px; background: white; color: #C13A5B; border: none; "
        "border-radius: 4px; font-weight: bold; cursor: pointer; white-space: nowrap; }",
        ".btn-filter:hover { box-shadow: 0 2px 8px rgba(0,0,0,0.2); }",
        ".params-card { flex: 1; padding: 20px; border-radius: 8px; border: 1px solid #e1dfdd; background-color: "
        "#faf9f8; }",
        ".params-card-title { color: #0a0b0c; font-family: 'Segoe UI', sans-serif; font-weight: 400; margin-bottom: "
        "15px; "
        "border-bottom: 1px solid #edebe9; padding-bottom: 5px; }",
        ".params-grid { font-family: 'Segoe UI', sans-serif; display: grid; grid-template-columns: 0.5fr 1.5fr; gap: "
        "8px; "
        "font-weight: 200; font-size: 10.0pt; }",
    };
    // QLatin1String reads each rule as Latin-1, which holds because every rule is ASCII.
    QString css = QStringLiteral("<style>\n");
    for (const char* rule : rules) {
        css += QLatin1String(rule);
        css += u'\n';
    }
    css += QStringLiteral("</style>\n");
    return css;
}

// Adds one chip per active filter, in the order search, dates, capacity, price. A search chip
// needs non-empty text, and the user's text is escaped. Without any chip, a single "нет" chip is
// shown so the row is never empty.
QString ModelsPage::FilterCaptionHtml() const
{
    const ModelsPageSettings& s = settings_;
    QString html;
    if (s.searchOn && !s.searchText.isEmpty())
        html += ChipOpening() + QStringLiteral("название: <i>") + HtmlEscapeText(s.searchText)
                + QStringLiteral("</i></a>");
    // The period chip appears when either date bound is on; PeriodFilterText receives both values
    // with their flags and decides which to show.
    if (s.dateLowerOn || s.dateUpperOn)
        html += ChipOpening() + PeriodFilterText(s.dateLower, s.dateLowerOn, s.dateUpper, s.dateUpperOn)
                + QStringLiteral("</a>");
    // Capacity values are divided by 1000 and truncated before captioning: 128000 gives 128 and
    // 1500 gives 1.
    if (s.contextLowerOn || s.contextUpperOn)
        html += ChipOpening()
                + CapacityFilterText(static_cast<int>(s.contextLower / 1000), s.contextLowerOn,
                                     static_cast<int>(s.contextUpper / 1000), s.contextUpperOn)
                + QStringLiteral("</a>");
    // Price values are divided by 10000 and truncated: 25000 gives 2 and 9999 gives 0.
    if (s.priceLowerOn || s.priceUpperOn)
        html += ChipOpening()
                + CostFilterText(static_cast<int>(s.priceLower / 10000), s.priceLowerOn,
                                 static_cast<int>(s.priceUpper / 10000), s.priceUpperOn)
                + QStringLiteral("</a>");
    if (html.isEmpty())
        html = ChipOpening() + QStringLiteral("нет</a>");
    return html;
}

// Each chip shows the key's caption and an arrow, up for direction 0 and down otherwise. Keys 3
// and 4, the two name captions, add an alphabetical hint; the other keys add an ascending or
// descending word.
QString ModelsPage::SortCaptionHtml() const
{
    auto chip = [](int key, int direction) {
        const bool ascending = direction == 0;
        const bool byText = key == 3 || key == 4;
        return ChipOpening() + QString::fromUtf8(kSortCaptions[key]) + QStringLiteral("<span style='font-size:10pt;'>")
               + (ascending ? QStringLiteral(" ↑") : QStringLiteral(" ↓")) + QStringLiteral("</span>")
               + (byText ? (ascending ? QStringLiteral(" (А-Я)") : QStringLiteral(" (Я-А)"))
                         : (ascending ? QStringLiteral(" (возр.)") : QStringLiteral(" (убыв.)")))
               + QStringLiteral("</a>");
    };
    // The primary key is clamped as in OrderSql, so the caption names the key the query actually
    // uses.
    QString html = chip(SortKeyOrZero(settings_.sortKey), settings_.sortDirection);
    // Shown even when it repeats the primary key, which the order clause leaves out.
    if (settings_.secondKey >= 1 && settings_.secondKey <= 6)
        html += chip(settings_.secondKey - 1, settings_.secondDirection);
    return html;
}

// A group with no rows gets no chip, so the chips list exactly the groups that have a table. The
// ungrouped list's chip has an empty anchor and so links to "#".
QString ModelsPage::GroupChipHtml(PageGroup group) const
{
    if (group.count <= 0)
        return {};
    return QStringLiteral("<a href=\"#") + group.anchor + QStringLiteral("\" style=\"") + QLatin1String(kChipStyle)
           + QStringLiteral("\">") + group.label + QStringLiteral("</a>");
}

// An empty condition selects every model that passes filter_. The row count goes into
// noGrouping_.front() for the chip in Build.
QString ModelsPage::ListHtml() { return TableHtml(ModelsPageStatement({}, filter_, order_), noGrouping_.front()); }

// Each group runs its own statement through TableHtml, which sets group.count. Groups that come
// out empty are skipped whole, heading included, and an unknown grouping falls back to the plain
// list.
QString ModelsPage::GroupedListHtml()
{
    const std::int64_t grouping = settings_.grouping;
    if (grouping != kGroupSeries && grouping != kGroupDataTypes && grouping != kGroupCategories)
        return ListHtml();
    QString html;
    bool first = true;
    for (PageGroup& group : MutableGroups(grouping)) {
        // The table is built first, because the count check below depends on the count TableHtml
        // has just stored.
        const QString table = TableHtml(GroupStatement(grouping, group), group);
        if (group.count <= 0)
            continue;
        // Every shown group after the first is preceded by a scroll button that takes this group's
        // anchor.
        if (!first)
            html += ScrollTopButtonHtml(group.anchor);
        first = false;
        html += QStringLiteral("<h3 class='group-title'>");
        const QString count = QStringLiteral(" <span style='font-size:10pt; color:#888;'>(")
                              + QString::number(group.count) + QStringLiteral(")</span>");
        // Series and data-type headings append the row count. Category headings add no count, and
        // the outside-categories group uses a fixed sentence.
        if (grouping == kGroupSeries) {
            if (group.key == "Other")
                html += QStringLiteral("Модели других серий");
            else
                html += QStringLiteral("Модели серии: <span style='font-weight:600'>") + group.label
                        + QStringLiteral("</span>");
            html += count;
        } else if (grouping == kGroupDataTypes) {
            html += QStringLiteral("<span style='font-weight:600'>") + group.label + QStringLiteral("</span>") + count;
        } else if (group.key == kNoCategory) {
            html += QStringLiteral("Модели, не вошедшие в топ-10 какой-либо категории");
        } else {
            html += QStringLiteral("Модели в топ-10 категории: <span style='font-weight:600'>") + group.label
                    + QStringLiteral("</span>");
        }
        html += QStringLiteral("</h3>\n");
        html += table;
    }
    return html;
}

// The count is reset first, so an empty statement, a failed query or zero rows all leave 0. Rows
// use the WebView2 or the window.external form, depending on webView2_.
QString ModelsPage::TableHtml(const std::string& statement, PageGroup& group)
{
    group.count = 0;
    if (statement.empty())
        return {};
    QString rows;
    int count = 0;
    const bool whole = ForEachModelsPageRow(db_, statement, [&](const ModelRow& row) {
        ++count;
        rows += webView2_ ? RowHtml(row) : RowHtmlExternal(row);
    });
    // A false return from ForEachModelsPageRow discards the rows already collected, so a partial
    // table is never shown.
    if (!whole || count == 0)
        return {};
    group.count = count;
    QString html;
    // The 2048 extra characters cover the table tags and the header row around the collected rows.
    html.reserve(rows.size() + 2048);
    html += QStringLiteral(
        "<table style=\"font-family:'Segoe UI', sans-serif; width:100%; border-collapse:collapse;\">\n");
    html += HeaderRowHtml();
    html += rows;
    html += QStringLiteral("</table>\n");
    return html;
}

// The columns must follow the same flags and order as AppendOptionalCells, or the cells fall under
// the wrong headers. The star column heads the tick cell, and the model column is always present;
// logos add no column of their own.
QString ModelsPage::HeaderRowHtml() const
{
    const ModelsPageSettings& s = settings_;
    auto th = [](const char* caption) {
        return QStringLiteral("<th style='padding:8px; border-bottom:2px solid #911830;'>") + QString::fromUtf8(caption)
               + QStringLiteral("</th>\n");
    };
    QString html = QStringLiteral("<tr style='background-color:#f3f2f1;'>\n");
    html += QStringLiteral(
        "<th style='padding:12px; border-bottom:2px solid #911830; text-align:center;'>&#9734;</th>\n");
    html += th("Модель");
    if (s.showDescription)
        html += QStringLiteral("<th style='padding:8px; padding-left:16px; border-bottom:2px solid #911830; "
                               "text-align:left;'>Описание</th>\n");
    if (s.showDate)
        html += th("Дата");
    if (s.showContext)
        html += th("Ёмкость");
    if (s.showMaxOutput)
        html += th("Макс.вывод");
    if (s.showInput)
        html += th("Вход");
    if (s.showOutput)
        html += th("Выход");
    if (s.showPrice)
        html += th("Стоимость");
    html += QStringLiteral("</tr>\n");
    return html;
}

namespace {

// "Maker: " before a model's name, nothing for a model without one.
void AppendPrename(QString& html, const std::string& prename)
{
    if (prename.empty())
        return;
    AppendUtf8(html, prename);
    html += QStringLiteral(": ");
}

// Catalogue texts are escaped through AppendUtf8, numbers are printed as they are, and the price
// cell is inserted as markup because PriceText may return a line break. Cells with an align
// attribute keep their words whole under the td[align] rule.
void AppendOptionalCells(QString& html, const ModelsPageSettings& s, const ModelRow& row)
{
    const std::string& description = row.description_ru;
    const std::int64_t created = row.created;
    const std::int64_t context = row.context;
    const std::int64_t maxOutput = row.max_output;
    const double inputPrice = row.input_price;
    const double outputPrice = row.output_price;
    const std::string& inputModalities = row.input_modalities;
    const std::string& outputModalities = row.output_modalities;
    if (s.showDescription) {
        html += QStringLiteral("<td style='padding-left:16px;'>");
        AppendUtf8(html, description);
        html += QStringLiteral("</td>\n");
    }
    if (s.showDate)
        html += QStringLiteral("<td align='center'>") + LocalDateDMY(created) + QStringLiteral("</td>\n");
    if (s.showContext)
        html += QStringLiteral("<td align='right'>") + QString::number(context) + QStringLiteral("</td>\n");
    if (s.showMaxOutput)
        html += QStringLiteral("<td align='right'>") + QString::number(maxOutput) + QStringLiteral("</td>\n");
    if (s.showInput) {
        html += QStringLiteral("<td align='center'>");
        AppendUtf8(html, inputModalities);
        html += QStringLiteral("</td>\n");
    }
    if (s.showOutput) {
        html += QStringLiteral("<td align='center'>");
        AppendUtf8(html, outputModalities);
        html += QStringLiteral("</td>\n");
    }
    if (s.showPrice)
        html += QStringLiteral("<td align='right'>") + PriceText(inputPrice, outputPrice) + QStringLiteral("</td>\n");
}

// The name cell, in the logo form (its opening, the maker, the middle, the name, its end) when the page shows
// logos, else plain; then the optional cells and the row's end.
void AppendNameAndCells(QString& html, const ModelsPageSettings& s, const ModelRow& row, const QString& logoStart,
                        const QString& logoMiddle, const QString& logoEnd)
{
    // In the logo form, the maker and the name sit inside the logo markup; the plain form shows
    // only the name, in bold.
    if (s.showLogo) {
        html += logoStart;
        AppendPrename(html, row.prename);
        html += logoMiddle;
        AppendUtf8(html, row.name);
        html += logoEnd;
    } else {
        html += QStringLiteral("<td><span style='font-weight:600;'>");
        AppendUtf8(html, row.name);
        html += QStringLiteral("</span></td>\n");
    }
    AppendOptionalCells(html, s, row);
    html += QStringLiteral("</tr>\n");
}

} // namespace

// WebView2 form of a row. Clicking the row sends OpenModelCard with the id. The tick cell toggles
// its mark and posts ChangeCheckOnModel with the id and the new state, and stopPropagation keeps
// that click from also opening the card. The row id is narrowed to int.
QString ModelsPage::RowHtml(const ModelRow& row) const
{
    const int id = static_cast<int>(row.id);
    const std::string& model = row.model;
    const int included = row.included;
    const QString n = QString::number(id);
    QString html;
    html.reserve(1536);
    html += QStringLiteral("<tr style='cursor:pointer;' onclick=\"")
            + JsCommand(QLatin1String(PageCommand::OpenModelCard), id, true) + QStringLiteral("\">\n");
    // isChecked is true when the cell was empty, so the posted state is the state after the click.
    // The tick shows initially only when included is 1.
    html
        += QStringLiteral("<td id=\"") + n
           + QStringLiteral("\" style=\"cursor:pointer; text-align:center; width:30px;font-size:12pt;color:green;"
                            "padding: 10px; \" data-tick=\"&#10003;\" onclick=\"(function(el){   const isChecked = "
                            "el.innerText === '';   "
                            "el.innerHTML = isChecked ? '&#10003;' : '';   window.chrome.webview.postMessage({command: "
                            "'ChangeCheckOnModel', id: ")
           + n + QStringLiteral(", state: isChecked}); })(this); event.stopPropagation();\"><font color=green>")
           + (included == 1 ? QStringLiteral("&#10003;") : QString()) + QStringLiteral("</font></td>");
    // The logo cell puts the provider's image above a bold centred block. With an empty middle
    // part, "Maker: " and the name run together in that block.
    const QString logoCell = settings_.showLogo
                                 ? QStringLiteral("<td><div style=\"text-align:center;margin:0;padding:0;\"><img ")
                                       + ProviderLogoSrc(model)
                                       + QStringLiteral("width=\"24px\" /></div><div style='text-align:center;margin:0;"
                                                        "padding:0;align:center;color:#050608; font-weight:600;'>")
                                 : QString();
    // The three parts close the bold div and the cell that logoCell opened.
    AppendNameAndCells(html, settings_, row, logoCell, QString(), QStringLiteral("</div></td>\n"));
    return html;
}

// window.external form of a row. The tick cell's id carries the "fav_" prefix, and
// ChangeCheckOnModel receives only the id, without the new state. cancelBubble is set for hosts
// that lack stopPropagation.
QString ModelsPage::RowHtmlExternal(const ModelRow& row) const
{
    const int id = static_cast<int>(row.id);
    const int included = row.included;
    const QString n = QString::number(id);
    QString html;
    html.reserve(1536);
    html += QStringLiteral("<tr style='cursor:pointer;' onclick=\"window.external.OpenModelCard(") + n
            + QStringLiteral(")\">\n");
    html += QStringLiteral("<td id=\"fav_") + n
            + QStringLiteral("\" style='cursor:pointer; text-align:center; width:30px; font-size:12pt; color:green; "
                             "padding:10px;' onclick=\"(function(el){   var isChecked = el.innerText === '';   "
                             "el.innerHTML = isChecked ? '&#10003;' : '';   window.external.ChangeCheckOnModel(")
            + n
            + QStringLiteral("); })(this); event.cancelBubble=true; if(event.stopPropagation) "
                             "event.stopPropagation();\"><font color='green'>")
            + (included == 1 ? QStringLiteral("&#10003;") : QString()) + QStringLiteral("</font></td>\n");
    // Here the maker sits in plain text before the bold name span, which the last part closes
    // together with the cell.
    AppendNameAndCells(html, settings_, row, QStringLiteral("<td>"),
                       QStringLiteral("<span style='color:#050608; font-weight:600;'>"),
                       QStringLiteral("</span></td>\n"));
    return html;
}

// The tables come first, so that every group's count is set before the group chips are written
// below. The selected count is queried only when a filter exists; otherwise the total is reused.
QString ModelsPage::Build()
{
    // A nonzero grouping goes through GroupedListHtml, which itself falls back to the plain list
    // for unknown values.
    const QString tables = settings_.grouping != 0 ? GroupedListHtml() : ListHtml();
    const std::int64_t total = CountModels(db_, {});
    const std::int64_t selected = filter_.empty() ? total : CountModels(db_, filter_);
    const QString updated = UpdatedText();

    QString html;
    html.reserve(tables.size() + 8192);
    html += StyleSheet();
    html += QStringLiteral("<div class='header-container'>\n");
    html += QStringLiteral("<h1>Модели <span style='font-size:16pt; letter-spacing:0px;'>искусственного "
                           "интеллекта</span></h1>\n");
    // The settings button and the search button below send the same ModelsDialog command, with
    // arguments 1 and 2.
    html += QStringLiteral("<button class='btn-settings' onclick=\"")
            + JsCommand(QLatin1String(PageCommand::ModelsDialog), 1, webView2_)
            + QStringLiteral("\">&#9881; Настройка</button>\n");
    html += QStringLiteral("</div>\n");

    // The update error is shown only when set, and is escaped before insertion.
    if (!updateError_.isEmpty())
        html += QStringLiteral(
                    "<div class='update-error' style='margin-bottom:20px; padding:12px 16px; "
                    "border-radius:8px; border:1px solid #C13A5B; background:#FAECEF; color:#7a1d33; "
                    "font-family:Segoe UI, sans-serif; font-size:11pt;'>Не удалось обновить каталог моделей: ")
                + HtmlEscape(updateError_) + QStringLiteral("</div>\n");

    html += QStringLiteral("<div class='info-grid'>\n<div class='stat-card'>\n"
                           "<div class='stat-card-title'>Состояние базы данных</div>\n<div class='stat-grid'>\n");
    html += QStringLiteral("<div class='stat-label'>Обновлено: </div><div class='stat-value'>") + updated
            + QStringLiteral("</div>\n");
    html += QStringLiteral("<div class='stat-label'>Всего моделей: </div><div class='stat-value'>")
            + QString::number(total) + QStringLiteral("</div>\n");
    if (!filter_.empty())
        html += QStringLiteral("<div class='stat-label'>Отобрано: </div><div class='stat-value'>")
                + QString::number(selected) + QStringLiteral("</div>\n");
    html += QStringLiteral("<button class='btn-filter' onclick=\"")
            + JsCommand(QLatin1String(PageCommand::ModelsDialog), 2, webView2_)
            + QStringLiteral("\">Поиск<span style='font-weight:200;'>&nbsp;/&thinsp;</span>Фильтр</button>\n");
    html += QStringLiteral("</div></div>\n");

    html += QStringLiteral("<div class='params-card'>\n<div class='params-card-title'>Параметры <span "
                           "style='font-size:11pt; font-weight:200; font-family:Segoe UI, sans-serif;'>списка "
                           "моделей</span></div>\n<div class='params-grid'>\n");
    const QString value = QStringLiteral("<span style='font-weight:600; font-family:Consolas, monospace;'>");
    html += QStringLiteral("<span>Фильтр:</span>") + value + FilterCaptionHtml() + QStringLiteral("</span>\n");
    html += QStringLiteral("<span>Сортировка:</span>") + value + SortCaptionHtml() + QStringLiteral("</span>\n");
    html += QStringLiteral("<span>Группы:</span>") + value;
    // Groups picks the same list that the table step filled, so only groups with rows get a chip.
    for (const PageGroup& group : Groups(settings_.grouping))
        html += GroupChipHtml(group);
    html += QStringLiteral("</span>\n");
    html += QStringLiteral("</div></div>\n</div>\n");

    html += tables;
    // A final scroll button with an empty anchor ends the page.
    html += ScrollTopButtonHtml(QString());
    return html;
}

// Looks up the chat and model nodes by id and keeps their names only when the node kinds match. It
// then fills entry from the model's catalogue row when one exists, and returns a two-cell table
// with the model label and the chat name.
QString ModelInfoCard(const TreeChats& tree, std::int32_t chatNodeId, std::int32_t modelNodeId, ModelEntry& entry,
                      Database& db)
{
    const QString notFound = QStringLiteral(
        "<div style=\"font-family:Segoe UI, sans-serif;font-size:13pt;\">Информация о модели ИИ не найдена</div>");

    QString chatName;
    if (const auto chat = tree.FindById(chatNodeId); chat && chat->kind == NodeKind::Chat)
        chatName = chat->name;
    QString modelId;
    if (const auto model = tree.FindById(modelNodeId); model && model->kind == NodeKind::Model)
        modelId = model->name;

    // Before the first catalogue download there is nothing to read: the card says so rather than fail.
    const bool catalogueLoaded = !ModelCatalogueMissing(db);
    std::vector<ModelEntry> read;
    // A failed catalogue read returns the not-found card. Without a catalogue, no read is
    // attempted at all.
    if (catalogueLoaded && !LoadModelEntries(&db, QStringList{modelId}, read))
        return notFound;
    // The model id is stored even when no row is found, so the caller always learns which model
    // the card is for.
    entry.model = modelId;
    // An id of 0 in the first loaded entry counts as no catalogue row, and entry then keeps its
    // other fields unchanged.
    const bool found = catalogueLoaded && read.front().id != 0;
    if (found) {
        const ModelEntry& row = read.front();
        entry.id = row.id;
        entry.name = row.name;
        entry.prename = row.prename;
        entry.provider = row.provider;
        entry.tokens = row.tokens;
        entry.temperature = row.temperature;
        entry.top_p = row.top_p;
        entry.outputPrice = static_cast<float>(row.outputPrice); // as the card has always shown it
    }

    // A model without a row (or without a prename) is labelled by what is known of it.
    QString label;
    // The label prefers "prename: name", then the name alone, then the model id. A prename P with
    // a name N gives "P: N". A missing model node leaves the label empty, which gives the
    // not-found card.
    if (!modelId.isEmpty()) {
        if (found && !entry.prename.isEmpty())
            label = entry.prename + QStringLiteral(": ") + entry.name;
        else if (found && !entry.name.isEmpty())
            label = entry.name;
        else
            label = modelId;
    }
    if (label.isEmpty())
        return notFound;

    const QString cell
        = QStringLiteral("padding:20px;border-bottom:1px solid #eee;border-right:1px solid #eee;"
                         "text-align:left;font-size:13pt;font-family:Segoe UI, sans-serif;color:#494949;");
    auto caption = [](const char* text) {
        return QStringLiteral("<span style=\"font-size:9pt;color:darkblue;font-weight:400;\"><sup>")
               + QString::fromUtf8(text) + QStringLiteral("</sup></span><br>");
    };
    QString html;
    html += QStringLiteral("<table style=\"width: 100%; border-spacing: 0; border-collapse: separate; "
                           "border-radius: 20px; border: 1px solid rgba(0,0,0,0.1); overflow: hidden; "
                           "box-shadow: 0 10px 25px rgba(0,0,0,0.1); font-family: sans-serif;\">\n");
    html += QStringLiteral("<tr style=\"background-color:#f8f9fa;\">\n");
    html += QStringLiteral("<td style=\"") + cell + QStringLiteral("font-weight:700;\">") + caption("Модель ИИ")
            + HtmlEscape(label) + QStringLiteral("</td>\n");
    html += QStringLiteral("<td style=\"") + cell + QStringLiteral("font-weight:400;\">") + caption("в чате")
            + HtmlEscape(chatName) + QStringLiteral("</td>\n");
    html += QStringLiteral("</tr>\n</table>\n<br><br>");
    // Without a catalogue, the card still shows the model id and the chat, and adds a note that
    // the catalogue is not loaded yet.
    if (!catalogueLoaded)
        html += QStringLiteral("<div style=\"font-family:Segoe UI, sans-serif;font-size:13pt;color:#494949;\">"
                               "каталог моделей ещё не загружен</div>\n");
    return html;
}
