// The model catalogue page: order, groups, filters and chips, rows in both command forms.
#include "render/models_page.h"

#include "core/database.h"
#include "core/db_connection.h"
#include "support/catalogue_fixtures.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// Ids of the rows in page order (the tick cell carries the id, "fav_" in the light-view form).
std::vector<int> RowIds(const QString& html)
{
    // Matches a td whose first attribute is a numeric id, with or without the "fav_" prefix, and
    // captures the digits, so `<td id="fav_7"` gives 7. Header cells and cells without an id never
    // match. The expression is static, so it is compiled once and shared by every call. Matches
    // come left to right, so the vector follows the page order of the rows.
    static const QRegularExpression cell(QStringLiteral("<td id=\"(?:fav_)?(\\d+)\""));
    std::vector<int> ids;
    for (auto it = cell.globalMatch(html); it.hasNext();)
        ids.push_back(it.next().captured(1).toInt());
    return ids;
}

// Returns capture group 1 of every non-overlapping match, in page order, so each pattern passed in
// must have a first capturing group. DotMatchesEverythingOption lets `.` cross newlines, so a lazy
// `(.*?)` still finds its end when the text it spans has line breaks.
QStringList All(const QString& html, const QString& pattern)
{
    const QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
    QStringList found;
    for (auto it = re.globalMatch(html); it.hasNext();)
        found << it.next().captured(1);
    return found;
}

// The lazy capture stops at the first `</h3>`, so the spans inside a title, such as the group name
// and its count, are kept as raw markup in the result.
QStringList GroupTitles(const QString& html) { return All(html, QStringLiteral("<h3 class='group-title'>(.*?)</h3>")); }

// The text of one line of the parameters card ("Фильтр", "Сортировка", "Группы").
QString ParamsLine(const QString& html, const QString& name)
{
    // The pattern needs the label's colon, the exact inline style of the value span and the
    // newline after it. Any change to the card's markup therefore shows up here as a failed match,
    // not as a wrong value.
    const QStringList found = All(html, QStringLiteral("<span>") + name
                                            + QStringLiteral(":</span><span style='font-weight:600; "
                                                             "font-family:Consolas, monospace;'>(.*?)</span>\n"));
    // Exactly one match is needed. Both no match and a repeated line give the marker text, so the
    // caller's comparison fails plainly instead of silently taking one of several lines. An empty
    // but present line gives an empty string, as the empty-table test expects.
    return found.size() == 1 ? found.front() : QStringLiteral("<missing or repeated>");
}

QStringList ChipTexts(const QString& line)
{
    // Each chip is an anchor. Tags inside it are stripped so that only its text is compared.
    // Entities are not decoded, which is why the expected chips contain `&apos;` and `&nbsp;` as
    // written.
    QStringList texts = All(line, QStringLiteral("<a [^>]*>(.*?)</a>"));
    for (QString& text : texts)
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return texts;
}

// Every test gets a fresh database file in its own temporary directory. The models table is not
// created here: the page creates it when it is missing.
class ModelsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(db_.Open(dir_.filePath(QStringLiteral("quillora.db"))));
    }

    // ASSERT macros need a function that returns void, which is why this helper returns nothing.
    void Fill(const std::vector<json>& records) { ASSERT_TRUE(FillModelsTable(db_.handle(), records)); }

    // A new ModelsPage is built for each call, so the settings passed in are the only state
    // carried between builds. With webView2 true, buttons and rows post messages through
    // window.chrome.webview. With false, they call methods on window.external.
    QString Build(const ModelsPageSettings& settings, bool webView2 = true)
    {
        ModelsPage page(db_, settings, webView2);
        return page.Build();
    }

    // The secondary key is numbered one above the primary key for the same column, and 0 means no
    // secondary key. For example, secondary 4 is name (primary 3), 6 is output_price and 2 is
    // context. That makes the default of 4 a tie-break by name.
    static ModelsPageSettings Sorted(int key, int direction, int second = 4 /* name */, int secondDirection = 0)
    {
        ModelsPageSettings s;
        s.sortKey = key;
        s.sortDirection = direction;
        s.secondKey = second;
        s.secondDirection = secondDirection;
        return s;
    }

    // Members are destroyed in reverse order, so db_ closes its file before dir_ removes the
    // directory.
    QTemporaryDir dir_;
    Database db_;
};

TEST_F(ModelsPageTest, EverySortKeyOrdersTheRows)
{
    Fill(SampleCatalogueRecords());
    struct Case {
        int key;
        std::vector<int> ascending;
    };
    // Ascending orders come from Sorted(key, 0), which keeps the default secondary key of name.
    // For key 3, name on name adds no second term.
    const Case cases[] = {
        {0, {107, 101, 102, 108, 105, 104, 103, 106}}, // created
        {1, {107, 106, 104, 101, 105, 108, 102, 103}}, // context, then name
        {2, {108, 107, 102, 103, 106, 101, 105, 104}}, // max_output, then name
        {3, {102, 101, 105, 103, 106, 108, 104, 107}}, // name (byte order: "GPT" before "Gem")
        {4, {107, 102, 104, 103, 106, 108, 101, 105}}, // prename, then name
        {5, {107, 103, 104, 106, 108, 101, 105, 102}}, // output_price, then name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RowIds(Build(Sorted(c.key, 0))), c.ascending) << "key " << c.key;
        // Descending on the primary key only; ties keep the secondary key's ascending order.
        const std::vector<int> desc = RowIds(Build(Sorted(c.key, 1, 0)));
        // Dates and names are the two keys compared with the exact reverse of their ascending
        // order.
        if (c.key == 0 || c.key == 3) {
            EXPECT_EQ(desc, std::vector<int>(c.ascending.rbegin(), c.ascending.rend())) << "key " << c.key;
        }
    }
    // Out-of-range keys sort by date; any non-zero direction is descending.
    EXPECT_EQ(RowIds(Build(Sorted(9, 0, 0))), cases[0].ascending);
    // Key -1 falls back to the date, as key 9 does above, and direction 7 counts as descending.
    EXPECT_EQ(RowIds(Build(Sorted(-1, 7, 0))),
              std::vector<int>(cases[0].ascending.rbegin(), cases[0].ascending.rend()));
}

TEST_F(ModelsPageTest, OrderClauseAndSortChips)
{
    struct Case {
        ModelsPageSettings settings;
        std::string order;
        QStringList chips;
    };
    // These cases use no Fill: OrderSql and SortCaptionHtml depend on the settings alone, and the
    // page still renders its parameters card on an empty database. The secondary key 7 in the last
    // case is past the last column, so the clause keeps only the primary key.
    const Case cases[] = {
        {Sorted(0, 1, 0), "ORDER BY created DESC", {"по дате ↓ (убыв.)"}},
        {Sorted(3, 0, 0), "ORDER BY name ASC", {"по названию модели ↑ (А-Я)"}},
        {Sorted(4, 1, 6, 1),
         "ORDER BY prename DESC, output_price DESC",
         {"по наименованию поставщика ↓ (Я-А)", "по стоимости ↓ (убыв.)"}},
        {Sorted(1, 0, 3, 0),
         "ORDER BY context ASC, max_output ASC",
         {"по ёмкости ↑ (возр.)", "по макс. объёму выходных данных ↑ (возр.)"}},
        // Equal keys: once in the clause, twice in the chips.
        {Sorted(5, 0, 6, 1), "ORDER BY output_price ASC", {"по стоимости ↑ (возр.)", "по стоимости ↓ (убыв.)"}},
        // A secondary direction other than 1 sorts ascending but reads as descending in its chip.
        {Sorted(0, 0, 2, 2), "ORDER BY created ASC, context ASC", {"по дате ↑ (возр.)", "по ёмкости ↓ (убыв.)"}},
        {Sorted(0, 0, 7, 0), "ORDER BY created ASC", {"по дате ↑ (возр.)"}},
    };
    for (const Case& c : cases) {
        ModelsPage page(db_, c.settings, true);
        EXPECT_EQ(page.OrderSql(), c.order);
        // The sort chips from the standalone caption must match the "Сортировка" line in the built
        // page's card, chip for chip.
        EXPECT_EQ(ChipTexts(page.SortCaptionHtml()), c.chips) << c.order;
        const QString html = page.Build();
        EXPECT_EQ(ChipTexts(ParamsLine(html, QStringLiteral("Сортировка"))), c.chips) << c.order;
    }
}

TEST_F(ModelsPageTest, GroupingBySeries)
{
    Fill(SampleCatalogueRecords());
    // The groups come in a fixed series order (GPT, Claude, Gemini, DeepSeek, Mistral), not in row
    // order. Inside each group, rows keep the date order set here. The counts 2+1+2+1+1 add up to
    // the 7 rows listed below.
    ModelsPageSettings s = Sorted(0, 0, 0);
    s.grouping = kGroupSeries;
    const QString html = Build(s);
    EXPECT_EQ(GroupTitles(html),
              (QStringList{"Модели серии: <span style='font-weight:600'>GPT</span> <span style='font-size:10pt; "
                           "color:#888;'>(2)</span>",
                           "Модели серии: <span style='font-weight:600'>Claude</span> <span style='font-size:10pt; "
                           "color:#888;'>(1)</span>",
                           "Модели серии: <span style='font-weight:600'>Gemini</span> <span style='font-size:10pt; "
                           "color:#888;'>(2)</span>",
                           "Модели серии: <span style='font-weight:600'>DeepSeek</span> <span "
                           "style='font-size:10pt; color:#888;'>(1)</span>",
                           "Модели серии: <span style='font-weight:600'>Mistral</span> <span "
                           "style='font-size:10pt; color:#888;'>(1)</span>"}));
    // The series "Acme" is none of the list's, so model 107 is in no group.
    EXPECT_EQ(RowIds(html), (std::vector<int>{101, 105, 102, 103, 106, 104, 108}));
    EXPECT_EQ(ChipTexts(ParamsLine(html, QStringLiteral("Группы"))),
              (QStringList{"GPT", "Claude", "Gemini", "DeepSeek", "Mistral"}));
    // Chips link to the scroll-to-top element before each group; the first group has none.
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"#GPT\"")));
    // The first group sits at the top, so it gets no anchor div, even though its chip still links
    // to #GPT.
    EXPECT_FALSE(html.contains(QStringLiteral("<div id=\"GPT\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div id=\"Claude\" class='scroll-top-btn'")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div id=\"Mistral\" class='scroll-top-btn'")));
    // One table per group. Model 107 belongs to no group and gets no table of its own.
    EXPECT_EQ(html.count(QStringLiteral("<table ")), 5);

    // A model of the series "Other" gets the title without the series name.
    std::vector<json> other = {CatalogueRecord(1, "x/other")};
    // Fill is called again on the same database. Only the "Other" title and its count of 1 are
    // checked after it.
    other[0]["series"] = "Other";
    Fill(other);
    EXPECT_TRUE(
        GroupTitles(Build(s)).contains("Модели других серий <span style='font-size:10pt; color:#888;'>(1)</span>"));
}

TEST_F(ModelsPageTest, GroupingByDataTypes)
{
    Fill(SampleCatalogueRecords());
    ModelsPageSettings s = Sorted(0, 0, 0);
    s.grouping = kGroupDataTypes;
    ModelsPage page(db_, s, true);
    const QString html = page.Build();
    // A model is listed in every group whose modality pair it supports. For example, 106 appears
    // in three groups, so rows repeat across groups and the page holds 18 rows for 8 models.
    // Groups follow this fixed pair order, and inside each group rows keep the date order.
    const std::vector<std::pair<std::string, std::vector<int>>> expected = {
        {"text2text", {107, 101, 102, 108, 104, 103}},
        {"text2image", {106}},
        {"image2image", {106}},
        {"image2text", {101, 102, 103, 106}},
        {"text2audio", {105}},
        {"audio2audio", {105}},
        {"audio2text", {103}},
        {"video2text", {103}},
        {"pdf2text", {101, 103}},
    };
    std::vector<int> all;
    // The groups are read from the same page object that built the HTML. Each count must equal the
    // length of its expected list.
    const auto& groups = page.Groups(kGroupDataTypes);
    ASSERT_EQ(groups.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(groups[i].key, expected[i].first);
        EXPECT_EQ(groups[i].count, static_cast<int>(expected[i].second.size())) << groups[i].key;
        all.insert(all.end(), expected[i].second.begin(), expected[i].second.end());
    }
    // Concatenating the group lists in order must give every row on the page, repeats included.
    EXPECT_EQ(RowIds(html), all);
    const QStringList titles = GroupTitles(html);
    ASSERT_EQ(titles.size(), 9);
    // The first title renders the pair "text2text" as Текст → Текст, with non-breaking spaces and
    // the group's count of 6.
    EXPECT_EQ(titles[0], "<span style='font-weight:600'>Текст&nbsp;&rarr;&nbsp;Текст</span> <span "
                         "style='font-size:10pt; color:#888;'>(6)</span>");
    // Data-type anchors add "group" to the key. Series anchors use the bare series name.
    EXPECT_TRUE(html.contains(QStringLiteral("<div id=\"pdf2textgroup\" class='scroll-top-btn'")));
}

TEST_F(ModelsPageTest, GroupingByCategories)
{
    std::vector<json> records = SampleCatalogueRecords();
    json nullCategory = CatalogueRecord(300, "x/no-category");
    nullCategory["category"] = nullptr;
    records.push_back(nullCategory);
    Fill(records);
    ModelsPageSettings s = Sorted(0, 0, 0);
    s.grouping = kGroupCategories;
    ModelsPage page(db_, s, true);
    const QString html = page.Build();

    // Eleven category keys are listed first, then "no category". The page's last title is the
    // out-of-top-10 heading, and its last row is 105.
    std::vector<std::pair<std::string, int>> counts;
    for (const PageGroup& g : page.Groups(kGroupCategories))
        counts.emplace_back(g.key, g.count);
    EXPECT_EQ(counts, (std::vector<std::pair<std::string, int>>{{"science", 2},
                                                                {"technology", 1},
                                                                {"health", 1},
                                                                {"legal", 2},
                                                                {"finance", 1},
                                                                {"marketing", 1},
                                                                {"translation", 1},
                                                                {"programming", 2},
                                                                {"roleplay", 1},
                                                                {"trivia", 1},
                                                                {"academia", 1},
                                                                {"no category", 1}}));
    // Only model 105 (empty category) is outside every top-10; the NULL category is in no group at all.
    const QStringList titles = GroupTitles(html);
    EXPECT_EQ(titles.back(), "Модели, не вошедшие в топ-10 какой-либо категории");
    EXPECT_EQ(titles.front(), "Модели в топ-10 категории: <span style='font-weight:600'>Наука</span>");
    const std::vector<int> rows = RowIds(html);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), 105);
    // Model 300 has a NULL category and must not appear in any group's rows.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 300), 0);
    // The card line is raw HTML, so the chip text is matched with its `&nbsp;` entity.
    EXPECT_TRUE(ParamsLine(html, QStringLiteral("Группы")).contains(QStringLiteral(">вне&nbsp;топ-10</a>")));
}

TEST_F(ModelsPageTest, UnknownGroupingShowsTheFlatList)
{
    Fill(SampleCatalogueRecords());
    ModelsPageSettings s = Sorted(0, 0, 0);
    // 7 matches none of the grouping constants, so the page renders one flat table with all 8 rows
    // and a "нет" groups chip.
    s.grouping = 7;
    const QString html = Build(s);
    EXPECT_TRUE(GroupTitles(html).isEmpty());
    EXPECT_EQ(RowIds(html).size(), 8u);
    EXPECT_EQ(ChipTexts(ParamsLine(html, QStringLiteral("Группы"))), QStringList{"нет"});
    EXPECT_EQ(html.count(QStringLiteral("<table ")), 1);
}

TEST_F(ModelsPageTest, FiltersSelectRowsAndShowChips)
{
    Fill(SampleCatalogueRecords());
    struct Case {
        const char* label;
        ModelsPageSettings settings;
        std::string condition;
        std::vector<int> rows;
        QStringList chips;
    };
    // Every case starts from date-ascending order with no secondary key. That fixes the expected
    // row order for each filter.
    ModelsPageSettings name = Sorted(0, 0, 0);
    name.searchOn = 1;
    name.searchText = QStringLiteral("gem");
    // The search text is still set, but with searchOn 0 it adds no condition and no chip.
    ModelsPageSettings nameOff = name;
    nameOff.searchOn = 0;
    ModelsPageSettings quote = Sorted(0, 0, 0);
    quote.searchOn = 1;
    // Apostrophes are doubled inside the SQL literal. The chip shows the same text with each
    // apostrophe escaped as `&apos;`.
    quote.searchText = QStringLiteral("O'Brien's");
    ModelsPageSettings dates = Sorted(0, 0, 0);
    dates.dateLowerOn = 1;
    dates.dateLower = 1735678800; // 01.01.2025 00:00 local
    dates.dateUpperOn = 1;
    // The upper date bound is widened to the end of its day: 1738702800 + 86399 = 1738789199 in
    // the clause.
    dates.dateUpper = 1738702800; // 05.02.2025 00:00 local: that whole day counts
    ModelsPageSettings context = Sorted(0, 0, 0);
    context.contextLowerOn = 1;
    // Both context bounds are inclusive, as the >= and <= in the expected clause show.
    context.contextLower = 8000;
    context.contextUpperOn = 1;
    context.contextUpper = 64000;
    ModelsPageSettings price = Sorted(0, 0, 0);
    price.priceLowerOn = 1;
    // Price bounds are integers scaled down by 10^7 and printed with seven decimals, so 10000
    // becomes 0.0010000 and 20000 becomes 0.0020000.
    price.priceLower = 10000;
    price.priceUpperOn = 1;
    price.priceUpper = 20000;
    ModelsPageSettings both = context;
    both.searchOn = 1;
    // The name condition comes first, joined to the context bounds by AND. The chips follow the
    // same order.
    both.searchText = QStringLiteral("R1");

    const Case cases[] = {
        {"none", Sorted(0, 0, 0), "", {107, 101, 102, 108, 105, 104, 103, 106}, {"нет"}},
        {"name", name, "(name LIKE '%gem%' OR prename LIKE '%gem%')", {103, 106}, {"название: gem"}},
        {"name search off", nameOff, "", {107, 101, 102, 108, 105, 104, 103, 106}, {"нет"}},
        {"apostrophe",
         quote,
         "(name LIKE '%O''Brien''s%' OR prename LIKE '%O''Brien''s%')",
         {},
         {"название: O&apos;Brien&apos;s"}}, // shown as text
        {"dates",
         dates,
         "created >= 1735678800 AND created <= 1738789199",
         {104, 103},
         {"Период: с 01.01.2025 г. - до 05.02.2025 г."}},
        {"context",
         context,
         "context >= 8000 AND context <= 64000",
         {104, 106},
         {"Емкость: от 8000 - до 64000 токенов"}},
        {"price",
         price,
         "output_price >= 0.0010000 AND output_price <= 0.0020000",
         {101, 102, 105},
         {"Стоимость: от 0.0010000 - до 0.0020000 руб."}},
        {"name and context",
         both,
         "(name LIKE '%R1%' OR prename LIKE '%R1%') AND context >= 8000 AND context <= 64000",
         {104},
         {"название: R1", "Емкость: от 8000 - до 64000 токенов"}},
    };
    for (const Case& c : cases) {
        ModelsPage page(db_, c.settings, true);
        EXPECT_EQ(page.FilterSql(), c.condition) << c.label;
        const QString html = page.Build();
        EXPECT_EQ(RowIds(html), c.rows) << c.label;
        EXPECT_EQ(ChipTexts(ParamsLine(html, QStringLiteral("Фильтр"))), c.chips) << c.label;
        // The total always counts the whole table, 8, whatever the filter.
        EXPECT_TRUE(html.contains(QStringLiteral("Всего моделей: </div><div class='stat-value'>8</div>"))) << c.label;
        const QString selected = QStringLiteral("Отобрано: </div><div class='stat-value'>")
                                 + QString::number(c.rows.size()) + QStringLiteral("</div>");
        // The "Отобрано" stat appears only when some condition is active, and then it shows the
        // number of rows kept, including 0 for the apostrophe search.
        EXPECT_EQ(html.contains(selected), !c.condition.empty()) << c.label;
        EXPECT_EQ(html.contains(QStringLiteral("Отобрано")), !c.condition.empty()) << c.label;
    }
}

TEST_F(ModelsPageTest, EmptyTable)
{
    // No table at all: the page creates it empty.
    const QString html = Build(Sorted(0, 0, 0));
    // Building the page is what creates the models table, here with no rows.
    EXPECT_TRUE(TableExists(db_, "models"));
    EXPECT_TRUE(html.contains(QStringLiteral("Всего моделей: </div><div class='stat-value'>0</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Обновлено: </div><div class='stat-value'>нет данных</div>")));
    EXPECT_FALSE(html.contains(QStringLiteral("Отобрано")));
    // With no rows, the "Группы" line is present but empty.
    EXPECT_EQ(ParamsLine(html, QStringLiteral("Группы")), QString());
    // An empty catalogue renders no table at all, not even a header row.
    EXPECT_FALSE(html.contains(QStringLiteral("<table")));
    // The page still closes with the separator and the scroll-to-top button.
    EXPECT_TRUE(html.endsWith(QStringLiteral("</div></div>\n</div>\n<hr class='separator-line'>\n<div "
                                             "class='scroll-top-btn' onclick=\"window.scrollTo({top: "
                                             "0, behavior: 'instant'});\">&#9206;</div>\n")));

    // The table the page creates takes rows that leave `included` out.
    ASSERT_EQ(sqlite3_exec(db_.handle(), "INSERT INTO models (id, model) VALUES (5, 'a/b')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The row was inserted without `included`, yet it renders the green tick. The created table's
    // default for that column therefore counts as ticked.
    EXPECT_TRUE(Build(Sorted(0, 0, 0)).contains(QStringLiteral("<font color=green>&#10003;</font>")));
}

TEST_F(ModelsPageTest, PageFrameAndUpdateDate)
{
    Fill(SampleCatalogueRecords());
    const QString html = Build(Sorted(0, 0, 0));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<style>\n* { box-sizing: border-box; }\n")));
    // The stylesheet is a fixed block of 31 lines, and it opens the page.
    EXPECT_EQ(ModelsPage::StyleSheet().count(u'\n'), 31);
    // Newest last_modified: 08.03.2025 15:00 local.
    EXPECT_TRUE(html.contains(QStringLiteral("Обновлено: </div><div class='stat-value'>8 Мар 2025</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral(
        "<button class='btn-settings' onclick=\"window.chrome.webview.postMessage({command: 'ModelsDialog', id: "
        "1})\">&#9881; Настройка</button>")));
    EXPECT_TRUE(
        html.contains(QStringLiteral("<button class='btn-filter' onclick=\"window.chrome.webview.postMessage({command: "
                                     "'ModelsDialog', id: 2})\">Поиск")));
    // The same page without WebView2 routes both buttons through window.external with the same
    // ids, 1 and 2.
    const QString external = Build(Sorted(0, 0, 0), false);
    EXPECT_TRUE(external.contains(QStringLiteral("onclick=\"window.external.ModelsDialog(1)\"")));
    EXPECT_TRUE(external.contains(QStringLiteral("onclick=\"window.external.ModelsDialog(2)\"")));
}

TEST_F(ModelsPageTest, UpdateErrorIsShownEscapedAboveTheCatalogue)
{
    Fill(SampleCatalogueRecords());
    ModelsPage page(db_, Sorted(0, 0, 0), true);
    // The error text is HTML-escaped before it is shown. The catalogue below it still renders in
    // full.
    page.SetUpdateError(QStringLiteral("INSERT failed for model <b>x</b>"));
    const QString html = page.Build();
    EXPECT_TRUE(html.contains(QStringLiteral("Не удалось обновить каталог моделей: INSERT failed for model "
                                             "&lt;b&gt;x&lt;/b&gt;")));
    EXPECT_EQ(RowIds(html).size(), 8u);
}

} // namespace
