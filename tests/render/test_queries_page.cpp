// The query history page: the SQL it builds from the journal settings, the snippet of the query cell, and the
// structure of the page for each grouping, sort and filter, with "now" fixed and local time in Europe/Moscow.
#include "render/queries_page.h"
#include "render/row_parts.h"

#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "support/captured_notifier.h"
#include "html_probe.h"
#include "support/local_time.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Sunday 15 March 2026, 14:30 in Moscow. Functions, not constants: the zone is set once main has started.
std::int64_t Now() { return LocalTime(2026, 3, 15, 14, 30); }
std::int64_t Today() { return LocalTime(2026, 3, 15); }

int Occurrences(const QString& text, const QString& needle) { return static_cast<int>(text.count(needle)); }

// Query ids of the rows, in page order.
std::vector<int> RowIds(const QString& html)
{
    std::vector<int> ids;
    static const QRegularExpression re(
        QStringLiteral("<tr (?:class='qr'|style='cursor:pointer;') onclick=\"[^\"]*?QueryParameters[^0-9]*(\\d+)"));
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const int id = it.next().captured(1).toInt();
        if (id != kQueryRowIdMarker) // the rows' shape, not a row
            ids.push_back(id);
    }
    return ids;
}

// The ids of the rows that follow a group heading, up to the next heading.
std::vector<int> GroupRowIds(const QString& html, const QString& label)
{
    const QString heading = QStringLiteral("<h3 class='group-title'><span style='font-weight:600'>") + label + u'<';
    const qsizetype start = html.indexOf(heading);
    if (start < 0)
        return {};
    qsizetype end = html.indexOf(QStringLiteral("<h3 class='group-title'>"), start + 1);
    if (end < 0)
        end = html.size();
    return RowIds(html.mid(start, end - start));
}

QueriesPageSettings Filters()
{
    QueriesPageSettings s;
    s.hasStore = true;
    return s;
}

} // namespace

// --- SQL of the settings -----------------------------------------------------------------------------------

TEST(QueriesPageSql, FilterConditionsInOrderWithApostrophesDoubled)
{
    QueriesPageSettings s = Filters();
    EXPECT_EQ(QueriesFilterSql(s), "");

    s.queryFilterOn = true;
    s.queryFilter = QStringLiteral("it's");
    EXPECT_EQ(QueriesFilterSql(s), "(query_edited LIKE '%it''s%')");

    s.answerFilterOn = true;
    s.answerFilter = QStringLiteral("50%_'");
    s.periodStartOn = true;
    s.periodStart = 1000;
    s.periodEndOn = true;
    s.periodEnd = 5000;
    s.modelFilterOn = true;
    s.modelFilter = QStringLiteral("O'Neil");
    EXPECT_EQ(QueriesFilterSql(s),
              "(query_edited LIKE '%it''s%') AND (response_edited LIKE '%50%_''%') AND created >= 1000 AND "
              "created <= 91399 AND (model_name LIKE '%O''Neil%')");
}

TEST(QueriesPageSql, FilterTextsThatAreOffOrEmptyAddNothing)
{
    QueriesPageSettings s = Filters();
    s.queryFilterOn = true; // on, but empty
    s.answerFilter = QStringLiteral("x"); // text, but off
    s.modelFilterOn = false;
    s.modelFilter = QStringLiteral("gpt");
    EXPECT_EQ(QueriesFilterSql(s), "");
    s.periodEndOn = true;
    s.periodEnd = 0;
    EXPECT_EQ(QueriesFilterSql(s), "created <= 86399");
}

TEST(QueriesPageSql, NulCharactersCannotCutTheStatement)
{
    EXPECT_EQ(SqlLiteralBody(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("'b")), "a''b");
    EXPECT_EQ(SqlLiteralBody(QStringLiteral("Привет")), "Привет");
}

TEST(QueriesPageSql, OrderClause)
{
    struct Case {
        int primary;
        bool primaryDesc;
        int secondary;
        bool secondaryDesc;
        const char* expected;
    };
    const Case cases[] = {
        {0, true, 0, false, "ORDER BY created DESC"},
        {0, false, 0, true, "ORDER BY created ASC"},
        {1, true, 1, false, "ORDER BY idchat DESC, created ASC"},
        {1, false, 1, true, "ORDER BY idchat ASC, created DESC"},
        {0, true, 2, true, "ORDER BY created DESC, idchat DESC"},
        {0, true, 1, true, "ORDER BY created DESC"}, // the same column twice
        {1, true, 2, false, "ORDER BY idchat DESC"},
    };
    for (const Case& c : cases) {
        QueriesPageSettings s;
        s.primaryColumn = c.primary;
        s.primaryDescending = c.primaryDesc;
        s.secondaryColumn = c.secondary;
        s.secondaryDescending = c.secondaryDesc;
        EXPECT_EQ(QueriesOrderClause(s), c.expected) << c.primary << ' ' << c.secondary;
    }
}

TEST(QueriesPageSql, SettingsValuesOutOfRangeReadAsDefaults)
{
    QTemporaryDir dir;
    SettingsTree store(dir.filePath("params.dat"));
    ResetSettingsToDefaults(store, Now());
    store.SetInt(pos::kQuerySortKey, 7); // not a column: created
    store.SetInt(pos::kQuerySortDescending, -3); // not 0: descending
    store.SetInt(pos::kQuerySecondKey, 9); // not a column: none
    store.SetInt(pos::kQuerySecondDescending, 2); // not 1: ascending
    store.SetInt(pos::kQueryGrouping, 4); // not a grouping: none
    const QueriesPageSettings s = ReadQueriesPageSettings(&store);
    EXPECT_EQ(QueriesOrderClause(s), "ORDER BY created DESC");
    EXPECT_EQ(s.grouping, 0);

    store.SetInt(pos::kQuerySortKey, 1);
    store.SetInt(pos::kQuerySortDescending, 0);
    store.SetInt(pos::kQuerySecondKey, 1);
    store.SetInt(pos::kQuerySecondDescending, 2);
    EXPECT_EQ(QueriesOrderClause(ReadQueriesPageSettings(&store)), "ORDER BY idchat ASC, created ASC");

    const QueriesPageSettings none = ReadQueriesPageSettings(nullptr);
    EXPECT_FALSE(none.hasStore);
    EXPECT_EQ(QueriesOrderClause(none), "ORDER BY created DESC");
}

TEST(QueriesPageSql, ModelAnchorsKeepOnlyAsciiLettersAndDigits)
{
    EXPECT_EQ(ModelGroupAnchor("a-b"), QStringLiteral("model_a_b"));
    EXPECT_EQ(ModelGroupAnchor("a.b"), QStringLiteral("model_a_b"));
    EXPECT_EQ(ModelGroupAnchor("GPT 4o"), QStringLiteral("model_GPT_4o"));
    EXPECT_EQ(ModelGroupAnchor("Я"), QStringLiteral("model___")); // two UTF-8 bytes
}

// --- the query cell ----------------------------------------------------------------------------------------

TEST(QuerySnippet, NameShowsItsFirstThreeLines)
{
    EXPECT_EQ(QuerySnippetHtml("one\ntwo\nthree\nfour\nfive", "query"), QStringLiteral("one<br>two<br>three<br>"));
    EXPECT_EQ(QuerySnippetHtml("one\ntwo\nthree\n", "query"), QStringLiteral("one<br>two<br>three<br>"));
    EXPECT_EQ(QuerySnippetHtml("one\ntwo", "query"), QStringLiteral("one<br>two"));
    EXPECT_EQ(QuerySnippetHtml("a <b> & \\\"c\\\" \\'d\\'", ""),
              QStringLiteral("a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;"));
}

TEST(QuerySnippet, QueryIsCutAt500BytesOnOneLine)
{
    const std::string exact(500, 'x');
    EXPECT_EQ(QuerySnippetHtml("", exact), QString::fromStdString(exact));
    EXPECT_EQ(QuerySnippetHtml("", exact + "y"), QString::fromStdString(exact) + QStringLiteral("&hellip;"));
    EXPECT_EQ(QuerySnippetHtml("", "line1\r\nline2\n"), QStringLiteral("line1  line2 "));
    EXPECT_EQ(QuerySnippetHtml("", ""), QStringLiteral("<span style='color:#999;'>(без названия)</span>"));
}

TEST(QuerySnippet, CutNeverSplitsACharacter)
{
    // Byte 500 falls inside the two-byte "я", the 4-byte emoji, ...: the whole character goes.
    for (const std::string tail : {std::string("яя"), std::string("😀😀"), std::string("€€")}) {
        for (std::size_t pad = 495; pad <= 500; ++pad) {
            const std::string query = std::string(pad, 'a') + tail + std::string(10, 'b');
            const QString snippet = QuerySnippetHtml("", query);
            ASSERT_TRUE(snippet.endsWith(QStringLiteral("&hellip;")));
            const QString kept = snippet.chopped(8);
            EXPECT_FALSE(kept.contains(QChar::ReplacementCharacter)) << pad << ' ' << tail;
            EXPECT_LE(kept.toUtf8().size(), 500);
            EXPECT_GE(kept.toUtf8().size(), 497);
            EXPECT_TRUE(QString::fromStdString(query).startsWith(kept));
        }
    }
}

// --- the page ----------------------------------------------------------------------------------------------

class QueriesPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(openOrCreateDatabase(db_, dir_.filePath("quillora.db")));
        settings_ = std::make_unique<SettingsTree>(dir_.filePath("params.dat"));
        ResetSettingsToDefaults(*settings_, Now());
        chatsFile_ = dir_.filePath("chats.dat");
    }

    std::int64_t Insert(std::int64_t created, const std::string& name, const std::string& query,
                        const std::string& model = "gpt", int chatId = 0, int promptTokens = 1,
                        int completionTokens = 2, const std::string& prename = "")
    {
        QueryRecord r;
        r.created = created;
        r.name = name;
        r.query = query;
        r.query_edited = query;
        r.response_edited = "answer to " + query;
        r.model_name = model;
        r.model_prename = prename;
        r.idchat = chatId;
        r.prompt_tokens = promptTokens;
        r.completion_tokens = completionTokens;
        const std::int64_t id = insertRecord(db_, r);
        EXPECT_GT(id, 0);
        return id;
    }

    QString Build(bool webView2 = true)
    {
        QueriesPage page(&db_, settings_.get(), chatsFile_, webView2);
        return page.Build(Now());
    }

    void ShowAllColumns()
    {
        for (const char* p : {pos::kQueryColumnQuery, pos::kQueryColumnTokens, pos::kQueryColumnModel,
                              pos::kQueryColumnChat, pos::kQueryColumnLink})
            settings_->SetInt(p, 1);
    }

    QTemporaryDir dir_;
    CapturedNotifier notes_;
    Database db_{0};
    std::unique_ptr<SettingsTree> settings_;
    QString chatsFile_;
};

TEST_F(QueriesPageTest, EmptyHistory)
{
    const QString html = Build();
    EXPECT_TRUE(html.contains(QStringLiteral("Всего запросов: </div><div class='stat-value'>0</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div class='stat-value-small'>0 &rarr; 0</div>")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("<span>Группы:</span><span style='font-weight:600; font-family:Consolas, monospace;'></span>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<table")));
    EXPECT_FALSE(html.contains(QStringLiteral("Отобрано")));
    EXPECT_TRUE(
        html.endsWith(QStringLiteral("<hr class='separator-line'>\n<div class='scroll-top-btn' "
                                     "onclick=\"window.scrollTo({top: 0, behavior: 'instant'});\">&#9206;</div>\n")));
    EXPECT_TRUE(notes_.messages().isEmpty());
}

TEST_F(QueriesPageTest, UngroupedPageWithDefaults)
{
    const auto a = Insert(Now() - 100, "", "first", "gpt", 0, 10, 20);
    const auto b = Insert(Now() - 50, "", "second", "claude", 0, 5, 7);
    const QString html = Build();

    EXPECT_EQ(RowIds(html), (std::vector<int>{int(b), int(a)})); // newest first
    EXPECT_TRUE(html.contains(QStringLiteral("Всего запросов: </div><div class='stat-value'>2</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div class='stat-value-small'>15 &rarr; 27</div>")));
    EXPECT_FALSE(html.contains(QStringLiteral("Отобрано")));
    EXPECT_EQ(Occurrences(html, QStringLiteral("нет</a>")), 1); // the filter chip; the group link has a count
    EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"#\" style=")));
    EXPECT_TRUE(html.contains(QStringLiteral(">нет <span style='font-size:8pt; opacity:0.7;'>(2)</span></a>")));
    EXPECT_TRUE(html.contains(QStringLiteral("по дате запроса<span style='font-size:10pt;'> ↓</span> (убыв.)</a>")));
    EXPECT_TRUE(html.contains(QStringLiteral("onclick=\"window.chrome.webview.postMessage({command: 'QueriesDialog', "
                                             "id: 1})\">&#9881; Настройка</button>")));
    EXPECT_TRUE(html.contains(QStringLiteral("window.chrome.webview.postMessage({command: 'QueriesDialog', id: 2})")));

    const HtmlDocument doc = ParseHtml(html);
    const auto tables = doc.root->ByTag("table");
    ASSERT_EQ(tables.size(), 1u);
    const auto rows = tables[0]->ByTag("tr");
    ASSERT_EQ(rows.size(), 3u);
    // Defaults: number, date, query, model and arrow.
    EXPECT_EQ(rows[0]->ByTag("th").size(), 5u);
    const auto cells = rows[1]->ByTag("td");
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[0]->Text(), std::to_string(b));
    EXPECT_EQ(cells[1]->Text(), QueryTimeText(Now() - 50).toStdString());
    EXPECT_EQ(cells[1]->Text(), "15.03.2026 14:29:10");
    EXPECT_EQ(cells[2]->Text(), "second");
    EXPECT_EQ(cells[3]->Text(), "claude");
    EXPECT_EQ(cells[4]->Attr("onclick"),
              "event.stopPropagation(); window.chrome.webview.postMessage({command: 'OpenQueryDoc', id: "
                  + std::to_string(b) + "})");
}

TEST_F(QueriesPageTest, SortAscendingAndBySecondaryKey)
{
    const auto a = Insert(Now() - 300, "", "a", "m", 2);
    const auto b = Insert(Now() - 200, "", "b", "m", 1);
    const auto c = Insert(Now() - 100, "", "c", "m", 2);
    settings_->SetInt(pos::kQuerySortDescending, 0);
    EXPECT_EQ(RowIds(Build()), (std::vector<int>{int(a), int(b), int(c)}));

    settings_->SetInt(pos::kQuerySortKey, 1); // chat id ascending, then date descending
    settings_->SetInt(pos::kQuerySecondKey, 1);
    settings_->SetInt(pos::kQuerySecondDescending, 1);
    const QString html = Build();
    EXPECT_EQ(RowIds(html), (std::vector<int>{int(b), int(c), int(a)}));
    EXPECT_TRUE(html.contains(QStringLiteral("по ID чата<span style='font-size:10pt;'> ↑</span> (возр.)</a>")));
    EXPECT_TRUE(html.contains(QStringLiteral("по дате запроса<span style='font-size:10pt;'> ↓</span> (убыв.)</a>")));
}

TEST_F(QueriesPageTest, SecondaryKeyEqualToPrimaryShowsTwoChipsButSortsOnce)
{
    settings_->SetInt(pos::kQuerySecondKey, 1);
    QueriesPage page(&db_, settings_.get(), chatsFile_, true);
    EXPECT_EQ(QueriesOrderClause(page.Settings()), "ORDER BY created DESC");
    EXPECT_EQ(Occurrences(page.SortChipsHtml(), QStringLiteral("по дате запроса")), 2);
}

TEST_F(QueriesPageTest, FiltersSelectRowsAndShowChips)
{
    Insert(Now() - 100, "", "it's here", "gpt-4");
    const auto keep = Insert(Now() - 90, "", "also it's", "o'model");
    Insert(Now() - 80, "", "no apostrophe", "o'model");
    settings_->SetInt(pos::kQueryTextFilterOn, 1);
    settings_->SetText(pos::kQueryTextFilter, QStringLiteral("it's"));
    settings_->SetInt(pos::kQueryModelFilterOn, 1);
    settings_->SetText(pos::kQueryModelFilter, QStringLiteral("o'm"));
    const QString html = Build();
    EXPECT_EQ(RowIds(html), std::vector<int>{int(keep)});
    EXPECT_TRUE(html.contains(QStringLiteral("Всего запросов: </div><div class='stat-value'>3</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Отобрано: </div><div class='stat-value'>1</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("запрос: <i>it&apos;s</i></a>")));
    EXPECT_TRUE(html.contains(QStringLiteral("модель: <i>o&apos;m</i></a>")));
    EXPECT_FALSE(html.contains(QStringLiteral("нет</a>")));
}

// The text filters ignore case for every letter: Cyrillic, ё and Ё too, with LIKE's wildcards as before.
TEST_F(QueriesPageTest, TextFiltersIgnoreCaseInCyrillicToo)
{
    const std::vector<std::string> texts = {"Привет, мир", "ПРИВЕТ всем", "скажи привет", "пРиВеТ", "Пока",
                                            "Ёлка в лесу", "ёлка",        "ЁЛКА",         "елка",   "Hello"};
    std::vector<int> ids;
    for (const std::string& text : texts)
        ids.push_back(int(Insert(Now() - 100 + int(ids.size()), "", text)));
    const auto rows = [&ids](std::initializer_list<int> positions) {
        std::vector<int> out;
        for (auto it = std::rbegin(positions); it != std::rend(positions); ++it)
            out.push_back(ids[std::size_t(*it)]); // newest first
        return out;
    };
    const struct {
        const char* position; // the filter's on and text positions
        const char* text;
        std::vector<int> found;
    } cases[] = {
        {pos::kQueryTextFilter, "привет", rows({0, 1, 2, 3})},
        {pos::kQueryTextFilter, "ПРИВЕТ", rows({0, 1, 2, 3})},
        {pos::kQueryTextFilter, "Привет", rows({0, 1, 2, 3})},
        {pos::kQueryTextFilter, "ёлка", rows({5, 6, 7})}, // not "елка": only case is ignored
        {pos::kQueryTextFilter, "Ёлка", rows({5, 6, 7})},
        {pos::kQueryTextFilter, "hELLO", rows({9})},
        {pos::kQueryTextFilter, "п_ка", rows({4})},
        {pos::kQueryTextFilter, "пр%ем", rows({1})},
        {pos::kAnswerTextFilter, "ANSWER TO ПРИВЕТ", rows({0, 1, 3})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const bool answer = std::string(c.position) == pos::kAnswerTextFilter;
        settings_->SetInt(pos::kQueryTextFilterOn, answer ? 0 : 1);
        settings_->SetInt(pos::kAnswerTextFilterOn, answer ? 1 : 0);
        settings_->SetText(c.position, QString::fromUtf8(c.text));
        const QString html = Build();
        EXPECT_EQ(RowIds(html), c.found);
        EXPECT_TRUE(
            html.contains(QStringLiteral("Отобрано: </div><div class='stat-value'>%1</div>").arg(c.found.size())));
    }
}

TEST_F(QueriesPageTest, PeriodFilterIncludesTheWholeLastDay)
{
    const std::int64_t day = LocalTime(2026, 3, 10);
    Insert(day - 1, "", "before");
    const auto first = Insert(day, "", "first second");
    const auto last = Insert(day + 86399, "", "last second");
    Insert(day + 86400, "", "after");
    settings_->SetInt(pos::kQueryPeriodStartOn, 1);
    settings_->SetInt(pos::kQueryPeriodStart, day);
    settings_->SetInt(pos::kQueryPeriodEndOn, 1);
    settings_->SetInt(pos::kQueryPeriodEnd, day);
    const QString html = Build();
    EXPECT_EQ(RowIds(html), (std::vector<int>{int(last), int(first)}));
    EXPECT_TRUE(html.contains(QStringLiteral("Период: 10.03.2026 г.</a>")));
}

TEST_F(QueriesPageTest, GroupingByDateAtTheMidnightBoundaries)
{
    settings_->SetInt(pos::kQueryGrouping, 2);
    const auto today = Insert(Today(), "", "midnight");
    const auto yesterday = Insert(Today() - 1, "", "second before");
    const auto yesterdayStart = Insert(Today() - 86400, "", "yesterday start");
    const auto week = Insert(Today() - 86401, "", "week");
    const auto weekEarliest = Insert(Today() - 604800, "", "week earliest");
    const auto month = Insert(Today() - 604801, "", "month");
    const auto older = Insert(Today() - 2592001, "", "older");
    const QString html = Build();

    EXPECT_EQ(GroupRowIds(html, QStringLiteral("Сегодня")), std::vector<int>{int(today)});
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("Вчера")), (std::vector<int>{int(yesterday), int(yesterdayStart)}));
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("За последнюю неделю")),
              (std::vector<int>{int(week), int(weekEarliest)}));
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("За последний месяц")), std::vector<int>{int(month)});
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("Ранее")), std::vector<int>{int(older)});
    EXPECT_EQ(RowIds(html).size(), 7u);

    // Headings with counts; the first shown group has no separator, the others carry their anchor.
    EXPECT_TRUE(
        html.contains(QStringLiteral("Вчера</span> <span style='font-size:10pt; color:#6b8e6b;'>(2)</span></h3>")));
    const HtmlDocument doc = ParseHtml(html);
    EXPECT_EQ(doc.root->ById("today"), nullptr);
    for (const char* anchor : {"yesterday", "week", "month", "older"}) {
        const HtmlNode* button = doc.root->ById(anchor);
        ASSERT_NE(button, nullptr) << anchor;
        EXPECT_EQ(button->Attr("class"), "scroll-top-btn");
        EXPECT_TRUE(html.contains(QStringLiteral("<a href=\"#") + QLatin1String(anchor)));
    }
    EXPECT_TRUE(html.contains(QStringLiteral(">Сегодня <span style='font-size:8pt; opacity:0.7;'>(1)</span></a>")));
}

TEST_F(QueriesPageTest, EmptyDateGroupsAreLeftOut)
{
    settings_->SetInt(pos::kQueryGrouping, 2);
    const auto older = Insert(Today() - 40 * 86400, "", "old");
    const QString html = Build();
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("Ранее")), std::vector<int>{int(older)});
    EXPECT_FALSE(html.contains(QStringLiteral("Сегодня")));
    EXPECT_FALSE(html.contains(QStringLiteral("href=\"#today\"")));
    EXPECT_EQ(ParseHtml(html).root->ById("older"), nullptr); // the first shown group
    EXPECT_EQ(Occurrences(html, QStringLiteral("<table")), 1);
}

TEST_F(QueriesPageTest, GroupingByKind)
{
    settings_->SetInt(pos::kQueryGrouping, 1);
    const auto single = Insert(Now() - 10, "", "single");
    const auto chat = Insert(Now() - 20, "", "in chat", "gpt", 7);
    const QString html = Build();
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("Одиночные запросы")), std::vector<int>{int(single)});
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("Запросы в чатах")), std::vector<int>{int(chat)});
    EXPECT_NE(ParseHtml(html).root->ById("chat"), nullptr);
}

TEST_F(QueriesPageTest, GroupingByModel)
{
    settings_->SetInt(pos::kQueryGrouping, 3);
    const auto apostrophe = Insert(Now() - 10, "", "q1", "it's model");
    const auto dash = Insert(Now() - 20, "", "q2", "a-b");
    const auto dot = Insert(Now() - 30, "", "q3", "a.b");
    const auto none = Insert(Now() - 40, "", "q4", "");
    const QString html = Build();
    // Model names are data: the label shows the apostrophe as a character reference.
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("it&apos;s model")), std::vector<int>{int(apostrophe)});
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("a-b")), std::vector<int>{int(dash)});
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("a.b")), std::vector<int>{int(dot)});
    EXPECT_EQ(GroupRowIds(html, QStringLiteral("Без указания модели")), std::vector<int>{int(none)});
    EXPECT_EQ(Occurrences(html, QStringLiteral("href=\"#model_a_b\"")), 2);
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"#model_unknown\"")));
    // Groups in name order: a-b, a.b, it's model, then the one without a model.
    EXPECT_LT(html.indexOf(QStringLiteral(">a-b<")), html.indexOf(QStringLiteral(">a.b<")));
    EXPECT_LT(html.indexOf(QStringLiteral(">it's model<")), html.indexOf(QStringLiteral(">Без указания модели<")));
}

TEST_F(QueriesPageTest, ChatCellsInBothForms)
{
    TreeChats tree;
    const std::int32_t folder = tree.root->id;
    const std::int32_t chatId = tree.AddChat(folder, QStringLiteral("Мой чат"), {}, {});
    ASSERT_GT(chatId, 0);
    ASSERT_TRUE(tree.Save(chatsFile_));
    ShowAllColumns();
    const auto inChat = Insert(Now() - 10, "", "q", "gpt", chatId, 3, 4, "OpenAI");
    const auto lost = Insert(Now() - 20, "", "q", "gpt", 999);
    const auto single = Insert(Now() - 30, "", "q", "gpt", 0);

    auto rowCells = [](const QString& html, std::int64_t id) {
        const HtmlDocument doc = ParseHtml(html);
        for (const HtmlNode* tr : doc.root->ByTag("tr")) {
            const auto cells = tr->ByTag("td");
            if (!cells.empty() && cells[0]->Text() == std::to_string(id)) {
                std::vector<std::string> texts;
                for (const HtmlNode* td : cells)
                    texts.push_back(td->Text());
                texts.push_back(tr->Attr("onclick"));
                return texts;
            }
        }
        return std::vector<std::string>{};
    };

    const QString web = Build(true);
    auto cells = rowCells(web, inChat);
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[3], "3 &rarr; 4");
    EXPECT_EQ(cells[4], "OpenAI: gpt");
    EXPECT_EQ(cells[5], "Мой чат");
    EXPECT_EQ(rowCells(web, lost)[5], "Чат не найден");
    EXPECT_EQ(rowCells(web, single)[5], "одиночный");

    const QString external = Build(false);
    cells = rowCells(external, inChat);
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[3], "3 &rarr;4");
    EXPECT_EQ(cells[5], "Чат #" + std::to_string(chatId));
    EXPECT_EQ(cells[7], "window.external.QueryParameters(" + std::to_string(inChat) + ")");
    EXPECT_EQ(rowCells(external, lost)[5], "Чат #999");
    EXPECT_EQ(rowCells(external, single)[5], "одиночный");
    EXPECT_TRUE(external.contains(QStringLiteral("onclick=\"event.cancelBubble=true; if(event.stopPropagation) "
                                                 "event.stopPropagation(); window.external.OpenQueryDoc(")));
    EXPECT_TRUE(external.contains(QStringLiteral("window.external.QueriesDialog(2)")));
}

TEST_F(QueriesPageTest, WebRowsTakeTheirLookFromThePageStyle)
{
    ShowAllColumns();
    Insert(Now(), "name", "q", "gpt", 0, 3, 4, "OpenAI");
    const QString web = Build(true);
    static const QRegularExpression cls(QStringLiteral("<(?:tr|td|span) class='(q[a-z])'"));
    QStringList used;
    for (auto it = cls.globalMatch(web); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!used.contains(name))
            used.append(name);
    }
    EXPECT_EQ(used.size(), 7) << used.join(u' ').toStdString();
    for (const QString& name : used)
        EXPECT_TRUE(QueriesPageStyle().contains(u'.' + name + QStringLiteral(" {"))) << name.toStdString();
    // The light view's rows keep their inline look.
    const QString light = Build(false);
    EXPECT_FALSE(cls.match(light).hasMatch());
    EXPECT_TRUE(light.contains(QStringLiteral("<td style='padding-left:16px;'>")));
}

TEST_F(QueriesPageTest, ColumnsFollowTheSettings)
{
    Insert(Now(), "name", "q");
    settings_->SetInt(pos::kQueryColumnQuery, 0); // no query column
    settings_->SetInt(pos::kQueryColumnLink, 0); // no arrow column
    const HtmlDocument doc = ParseHtml(Build());
    const auto rows = doc.root->ByTag("tr");
    ASSERT_EQ(rows.size(), 2u);
    const auto head = rows[0]->ByTag("th");
    ASSERT_EQ(head.size(), 3u);
    EXPECT_EQ(head[2]->Text(), "Модель");
    const auto cells = rows[1]->ByTag("td");
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_FALSE(cells[2]->Has("onclick"));
}

TEST_F(QueriesPageTest, SettingsWithoutTheFilterGroupShowNumberDateAndArrowOnly)
{
    Insert(Now(), "", "hidden filter target");
    {
        auto lock = settings_->Lock();
        settings_->sections[3].groups[1].pairs.resize(4);
    }
    settings_->SetInt(pos::kQueryGrouping, 1); // the grouping still counts
    const QString html = Build();
    const HtmlDocument doc = ParseHtml(html);
    const auto rows = doc.root->ByTag("tr");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->ByTag("th").size(), 3u);
    EXPECT_TRUE(html.contains(QStringLiteral("Одиночные запросы</span>")));
}

TEST_F(QueriesPageTest, WithoutSettingsStore)
{
    const auto a = Insert(Now() - 10, "", "a", "gpt", 3);
    const auto b = Insert(Now() - 5, "", "b");
    QueriesPage page(&db_, nullptr, chatsFile_, true);
    const QString html = page.Build(Now());
    EXPECT_EQ(RowIds(html), (std::vector<int>{int(b), int(a)}));
    EXPECT_EQ(ParseHtml(html).root->ByTag("th").size(), 3u);
}

TEST_F(QueriesPageTest, LongTablesComeInPartsThatLineUpInTheWebViewAndWholeInTheLightView)
{
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    std::vector<int> expected;
    for (int i = 0; i < 450; ++i)
        expected.insert(expected.begin(), static_cast<int>(Insert(Now() - 1000 + i, "", "q" + std::to_string(i))));
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);

    const QString html = Build(true);
    EXPECT_EQ(RowIds(html), expected);
    const HtmlDocument doc = ParseHtml(html);
    const auto tables = doc.root->ByTag("table");
    ASSERT_EQ(tables.size(), 3u);
    std::vector<const HtmlNode*> parts;
    for (const HtmlNode* div : doc.root->ByTag("div")) {
        if (div->Attr("class") == "part")
            parts.push_back(div);
    }
    ASSERT_EQ(parts.size(), 3u);
    std::string firstColumns;
    for (std::size_t k = 0; k < tables.size(); ++k) {
        SCOPED_TRACE(k);
        // The part's box skips its rows while out of view; a table cannot do that itself.
        EXPECT_NE(parts[k]->Attr("style").find("content-visibility:auto"), std::string::npos);
        EXPECT_EQ(parts[k]->ByTag("table").size(), 1u);
        EXPECT_NE(tables[k]->Attr("style").find("table-layout:fixed"), std::string::npos);
        EXPECT_EQ(tables[k]->ByTag("th").empty(), k > 0) << "only the first part has the header";
        std::string columns;
        for (const auto& col : tables[k]->ByTag("col"))
            columns += col->Attr("style") + ";";
        if (k == 0)
            firstColumns = columns;
        EXPECT_EQ(columns, firstColumns);
        EXPECT_EQ(tables[k]->ByTag("tr").size(), (k == 0 ? 51u : 200u)) << "a small first part, for the first screens";
    }
    EXPECT_EQ(Occurrences(html, QStringLiteral("<div class='rows'>")), 1);

    const QString light = Build(false);
    EXPECT_EQ(RowIds(light), expected);
    EXPECT_EQ(ParseHtml(light).root->ByTag("table").size(), 1u);
    EXPECT_FALSE(light.contains(QStringLiteral("content-visibility")));
}

// The journal's chat names are read from chats.dat once, and again only after the file changed.
TEST_F(QueriesPageTest, ChatNamesAreReadAgainOnlyWhenTheFileChanged)
{
    auto save = [&](const QString& name) {
        TreeChats tree;
        const std::int32_t id = tree.AddChat(tree.root->id, name, {}, {});
        EXPECT_TRUE(tree.Save(chatsFile_));
        return id;
    };
    const std::int32_t chatId = save(QStringLiteral("Мой чат"));
    ChatNamesCache cache;
    const std::shared_ptr<const ChatNames> first = cache.Names(chatsFile_);
    ASSERT_EQ(first->count(chatId), 1u);
    EXPECT_EQ(first->at(chatId), "Мой чат");
    EXPECT_EQ(cache.Names(chatsFile_), first); // not read again

    // A name of the same length leaves the file's size as it was, and its time may be too.
    ASSERT_EQ(save(QStringLiteral("Мой чаТ")), chatId);
    EXPECT_EQ(cache.Names(chatsFile_)->at(chatId), "Мой чаТ");
    ASSERT_EQ(save(QStringLiteral("Совсем другое имя")), chatId);
    ShowAllColumns();
    const auto inChat = Insert(Now() - 10, "", "q", "gpt", chatId);
    QueriesPage page(&db_, settings_.get(), chatsFile_, true, &cache);
    EXPECT_TRUE(page.Build(Now()).contains(QStringLiteral("<td>Совсем другое имя</td>"))) << inChat;
    // A file that is gone names no chat.
    ASSERT_TRUE(QFile::remove(chatsFile_));
    EXPECT_EQ(cache.Names(chatsFile_)->count(chatId), 0u);
}

// --- rows past the first screen as data ----------------------------------------------------------------------

namespace {

// The boxes of rows held as data, in page order: where each starts, its data-rows, its key and its rows (JSON
// arrays).
struct HeldPart {
    qsizetype at = 0;
    int declared = 0;
    QString key;
    QJsonArray rows;
};

std::vector<HeldPart> HeldParts(const QString& html)
{
    std::vector<HeldPart> parts;
    static const QRegularExpression re(
        QStringLiteral("<div class='held-rows' data-rows='(\\d+)' data-key='([0-9a-f]{32})' style='height:\\d+px'>"
                       "<script type='application/json'>([^<]*)</script></div>"));
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(HeldPartJson(m.captured(3)).toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << m.captured(3).left(200).toStdString();
        parts.push_back({m.capturedStart(), m.captured(1).toInt(), m.captured(2), doc.array()});
    }
    return parts;
}

// The ids of a page's rows in page order, markup and data alike.
std::vector<int> AllRowIds(const QString& html)
{
    std::vector<std::pair<qsizetype, int>> found;
    static const QRegularExpression markup(
        QStringLiteral("<tr class='qr' onclick=\"[^\"]*?QueryParameters[^0-9]*(\\d+)"));
    for (auto it = markup.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1).toInt() != kQueryRowIdMarker) // the rows' shape, not a row
            found.emplace_back(m.capturedStart(), m.captured(1).toInt());
    }
    for (const HeldPart& part : HeldParts(html)) {
        for (qsizetype k = 0; k < part.rows.size(); ++k)
            found.emplace_back(part.at + k, part.rows[k].toArray().at(0).toInt());
    }
    std::sort(found.begin(), found.end());
    std::vector<int> ids;
    for (const auto& [at, id] : found)
        ids.push_back(id);
    return ids;
}

} // namespace

TEST_F(QueriesPageTest, ThePageForTheScreenHoldsRowsPastItsFirstScreenAsDataInOrder)
{
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 470; ++i)
        Insert(Now() - 1000 + i, "", "q" + std::to_string(i), "gpt", i % 2 ? 7 : 0);
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    const QString rowsScript = QStringLiteral("<script defer src=\"https://appassets/quillora/rows.js\"></script>");

    struct Case {
        const char* what;
        int grouping;
        std::vector<int> heldSizes; // rows of each part held as data, in page order
    } cases[] = {// A part ends after a row whose number is a multiple of 200.
                 {"one table", 0, {21, 200, 199}},
                 // Odd numbers (kind 0) are never a multiple of 200; the kinds share the first screen.
                 {"a table per kind", 1, {210, 11, 100, 99}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_->SetInt(pos::kQueryGrouping, c.grouping);
        const QString whole = Build(true);
        QueriesPage page(&db_, settings_.get(), chatsFile_, true);
        page.SetRowsAsData(true);
        const QString screen = page.Build(Now());
        // Every row once, in the order of the page with every row as markup.
        EXPECT_EQ(AllRowIds(screen), RowIds(whole));
        // Only the first screen's rows, over all tables, are markup; each table keeps its header.
        EXPECT_EQ(RowIds(screen).size(), 50u);
        EXPECT_EQ(Occurrences(screen, QStringLiteral("<th ")), Occurrences(whole, QStringLiteral("<th ")));
        std::vector<int> sizes;
        for (const HeldPart& part : HeldParts(screen)) {
            EXPECT_EQ(part.declared, part.rows.size());
            sizes.push_back(static_cast<int>(part.rows.size()));
        }
        EXPECT_EQ(sizes, c.heldSizes);
        EXPECT_EQ(Occurrences(screen, rowsScript), 1);
        EXPECT_EQ(Occurrences(screen, QStringLiteral("<template class='row-shape' data-id='918273645'>")),
                  Occurrences(screen, QStringLiteral("<div class='rows'")));
    }

    // The light view's page and a page whose rows all fit the first screen hold no data and load no script.
    QueriesPage light(&db_, settings_.get(), chatsFile_, false);
    light.SetRowsAsData(true);
    const QString lightPage = light.Build(Now());
    EXPECT_EQ(RowIds(lightPage).size(), 470u);
    EXPECT_FALSE(lightPage.contains(QStringLiteral("<div class='%1'").arg(QLatin1String(kHeldRowsClass))));
    EXPECT_FALSE(lightPage.contains(rowsScript));
    sqlite3_exec(db_.handle(), "DELETE FROM queries WHERE id > 30;", nullptr, nullptr, nullptr);
    QueriesPage few(&db_, settings_.get(), chatsFile_, true);
    few.SetRowsAsData(true);
    const QString fewPage = few.Build(Now());
    EXPECT_EQ(RowIds(fewPage).size(), 30u);
    EXPECT_FALSE(fewPage.contains(QStringLiteral("<div class='%1'").arg(QLatin1String(kHeldRowsClass))));
    EXPECT_FALSE(fewPage.contains(rowsScript));
}

// A row added at the top or removed in the middle changes only the part that holds it, so a page refreshed in
// place keeps the others; rows that never end a part are cut at twice the usual count.
TEST_F(QueriesPageTest, ARowAddedOrRemovedChangesOnlyThePartThatHoldsIt)
{
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 1000; ++i)
        Insert(Now() - 5000 + i, "", "q" + std::to_string(i), "gpt", 0);
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    const auto parts = [&] {
        QueriesPage page(&db_, settings_.get(), chatsFile_, true);
        page.SetRowsAsData(true);
        return HeldParts(page.Build(Now()));
    };
    const auto keys = [&] {
        std::vector<QString> out;
        for (const HeldPart& part : parts())
            out.push_back(part.key);
        return out;
    };
    // Rows 950-800, 799-600, 599-400, 399-200, 199-1.
    const std::vector<QString> before = keys();
    ASSERT_EQ(before.size(), 5u);

    Insert(Now() - 10, "", "new", "gpt", 0); // row 951 leaves the first screen for the first part
    const std::vector<QString> added = keys();
    ASSERT_EQ(added.size(), before.size());
    for (std::size_t k = 0; k < added.size(); ++k)
        EXPECT_EQ(added[k] == before[k], k != 0) << k;

    sqlite3_exec(db_.handle(), "DELETE FROM queries WHERE id = 500;", nullptr, nullptr, nullptr);
    const std::vector<QString> removed = keys();
    ASSERT_EQ(removed.size(), added.size());
    for (std::size_t k = 0; k < removed.size(); ++k)
        EXPECT_EQ(removed[k] == added[k], k != 2) << k;

    sqlite3_exec(db_.handle(), "DELETE FROM queries WHERE id % 200 = 0;", nullptr, nullptr, nullptr);
    std::vector<int> sizes;
    for (const HeldPart& part : parts())
        sizes.push_back(static_cast<int>(part.rows.size()));
    EXPECT_EQ(sizes, (std::vector<int>{400, 400, 145}));
}

// A part's key changes with anything its rows' data shows, and only then: a page kept in place by key never
// shows stale data.
TEST_F(QueriesPageTest, APartsKeyChangesWithWhatItsRowsShow)
{
    ShowAllColumns();
    const auto saveChat = [&](const QString& name) {
        TreeChats tree;
        const std::int32_t id = tree.AddChat(tree.root->id, name, {}, {});
        EXPECT_TRUE(tree.Save(chatsFile_));
        return id;
    };
    const std::int32_t chatId = saveChat(QStringLiteral("Первый чат"));
    const auto exec
        = [&](const char* sql) { ASSERT_EQ(sqlite3_exec(db_.handle(), sql, nullptr, nullptr, nullptr), 0); };
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 400; ++i)
        Insert(Now() - 5000 + i, "", "q" + std::to_string(i), "gpt", i == 100 ? chatId : 0);
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    // Rows 350-200 and 199-1 as data; row 101 is in the second part.
    const auto keysAndData = [&] {
        QueriesPage page(&db_, settings_.get(), chatsFile_, true);
        page.SetRowsAsData(true);
        std::vector<std::pair<QString, QJsonArray>> out;
        for (const HeldPart& part : HeldParts(page.Build(Now())))
            out.emplace_back(part.key, part.rows);
        return out;
    };
    // The zone the times are shown in, given back as it was.
    struct Zone {
        std::optional<std::string> was;
        bool changed = false;
        void Set(const char* tz)
        {
            if (!changed)
                was = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
            changed = true;
            setenv("TZ", tz, 1);
            tzset();
        }
        ~Zone()
        {
            if (!changed)
                return;
            if (was)
                setenv("TZ", was->c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
    } zone;
    zone.Set("UTC0");
    const auto before = keysAndData();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(keysAndData(), before); // the same rows, the same keys

    struct Change {
        const char* what;
        std::function<void()> apply;
        bool allParts; // else only the second part
    } changes[] = {
        {"the chat's name", [&] { EXPECT_EQ(saveChat(QStringLiteral("Другое имя")), chatId); }, false},
        {"a model's name", [&] { exec("UPDATE queries SET model_name = 'claude' WHERE id = 101;"); }, false},
        {"a query's text", [&] { exec("UPDATE queries SET query = 'другой' WHERE id = 150;"); }, false},
        {"tokens", [&] { exec("UPDATE queries SET completion_tokens = 99 WHERE id = 3;"); }, false},
        {"a query's time", [&] { exec("UPDATE queries SET created = created - 100 WHERE id = 1;"); }, false},
        {"the local time zone", [&] { zone.Set("<+0545>-5:45"); }, true},
        {"a column hidden", [&] { settings_->SetInt(pos::kQueryColumnTokens, 0); }, true},
    };
    auto last = before;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply();
        const auto now = keysAndData();
        ASSERT_EQ(now.size(), last.size());
        for (std::size_t k = 0; k < now.size(); ++k) {
            const bool changed = change.allParts || k == 1;
            EXPECT_EQ(now[k].second != last[k].second, changed) << k;
            EXPECT_EQ(now[k].first != last[k].first, changed) << k;
        }
        last = now;
    }
}

// A part handed to a sink (its data written only when asked) is the part the page writes without one: the same
// key and the same rows in the same order, whether the page lacked the part before it (its rows kept) or held it
// (its rows read again), also where rows share their time and where the page sorts by chat.
TEST_F(QueriesPageTest, APartHandedToASinkIsThePartThePageWritesItself)
{
    ShowAllColumns();
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 1300; ++i) {
        // Rows share their time in threes, and their chats are not in the ids' order.
        Insert(Now() - 5000 + i / 3, i % 5 ? "" : "имя " + std::to_string(i), "запрос " + std::to_string(i),
               i % 2 ? "gpt" : "claude", (i * 7) % 3, i, 2 * i);
    }
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    for (const bool byChat : {false, true}) {
        SCOPED_TRACE(byChat ? "by chat" : "by date");
        settings_->SetInt(pos::kQuerySortKey, byChat ? 1 : 0);
        settings_->SetInt(pos::kQuerySecondKey, byChat ? 1 : 0);
        QueriesPage inPage(&db_, settings_.get(), chatsFile_, true);
        inPage.SetRowsAsData(true);
        std::vector<std::pair<QString, QJsonArray>> expected;
        for (const HeldPart& part : HeldParts(inPage.Build(Now())))
            expected.emplace_back(part.key, part.rows);
        ASSERT_GE(expected.size(), 5u);

        // The page holds parts 1 and 3 and lacks the others.
        std::vector<std::pair<QString, QJsonArray>> sunk;
        QueriesPage withSink(&db_, settings_.get(), chatsFile_, true);
        withSink.SetRowsAsData(true);
        withSink.SetHeldPartSink([&](int part, const QString& key, const std::function<QString()>& json) {
            EXPECT_EQ(part, static_cast<int>(sunk.size()));
            if (part == 1 || part == 3) {
                sunk.emplace_back(key, expected[std::size_t(part)].second);
                return;
            }
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(HeldPartJson(json()).toUtf8(), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError);
            sunk.emplace_back(key, doc.array());
        });
        withSink.Build(Now());
        EXPECT_EQ(sunk, expected);
    }
}

// A part read again by its ids that comes back short (a row could not be read) is sent with what was read, and
// its box carries a key no build makes: the page never keeps it as the part its rows' key stands for, so the next
// build sends it again instead of naming it.
TEST_F(QueriesPageTest, APartReadAgainShortIsNeverKeptUnderItsRowsKey)
{
    ShowAllColumns();
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 1300; ++i)
        Insert(Now() - 5000 + i, "", "запрос " + std::to_string(i), "gpt", 0, i, 2 * i);
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    QueriesPage plain(&db_, settings_.get(), chatsFile_, true);
    plain.SetRowsAsData(true);
    const std::vector<HeldPart> expected = HeldParts(plain.Build(Now()));
    ASSERT_GE(expected.size(), 4u);

    // The page holds part 1, so part 2 keeps only its ids and is read again; one of its rows is gone by then.
    const int lost = expected[2].rows.at(3).toArray().at(0).toInt();
    std::map<int, QString> sunkKeys;
    std::map<int, QJsonArray> sent;
    QueriesPage page(&db_, settings_.get(), chatsFile_, true);
    page.SetRowsAsData(true);
    page.SetHeldPartSink([&](int part, const QString& key, const std::function<QString()>& json) {
        sunkKeys[part] = key;
        if (part == 1)
            return;
        if (part == 2)
            sqlite3_exec(db_.handle(), ("DELETE FROM queries WHERE id = " + std::to_string(lost) + ";").c_str(),
                         nullptr, nullptr, nullptr);
        sent[part] = QJsonDocument::fromJson(HeldPartJson(json()).toUtf8()).array();
    });
    const QString body = page.Build(Now());
    static const QRegularExpression box(QStringLiteral("data-key='([0-9a-f]{32})' data-part='(\\d+)'"));
    std::map<int, QString> boxKeys;
    for (auto it = box.globalMatch(body); it.hasNext();) {
        const auto m = it.next();
        boxKeys[m.captured(2).toInt()] = m.captured(1);
    }
    ASSERT_EQ(boxKeys.size(), expected.size());
    for (const auto& [part, key] : boxKeys) {
        SCOPED_TRACE(part);
        EXPECT_EQ(sunkKeys[part], expected[std::size_t(part)].key);
        if (part == 2)
            EXPECT_NE(key, expected[2].key);
        else
            EXPECT_EQ(key, expected[std::size_t(part)].key);
    }
    QJsonArray shortPart = expected[2].rows;
    shortPart.removeAt(3);
    EXPECT_EQ(sent[2], shortPart);
    EXPECT_EQ(sent[3], expected[3].rows);
}

// A field's text in the data is the text its cell shows, and nothing in it can end its string or its block.
TEST_F(QueriesPageTest, NothingInAFieldEndsItsDataBlock)
{
    ShowAllColumns();
    const std::string hostile = std::string("</script><script>alert(1)</script><!-- \"\\' & >\t\x01") + "\u2028\u2029"
                                + "\xF0\x9F\x98\x80" + "\u202E";
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 60; ++i)
        Insert(Now() - 1000 + i, i == 0 ? hostile + "\nдругая строка" : "", i == 1 ? hostile : "текст", hostile, 5, 3,
               4, hostile);
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    QueriesPage page(&db_, settings_.get(), chatsFile_, true);
    page.SetRowsAsData(true);
    const QString screen = page.Build(Now());
    const std::vector<HeldPart> parts = HeldParts(screen);
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].rows.size(), 10);
    // The block holds no character that could end it or a string, written as itself.
    const qsizetype open = screen.indexOf(QStringLiteral("<script type='application/json'>"));
    const qsizetype close = screen.indexOf(QStringLiteral("</script>"), open);
    const QString block = screen.mid(open + 32, close - open - 32);
    for (const QChar c : {QChar(u'<'), QChar(u'>'), QChar(u'&'), QChar(0x2028), QChar(0x2029), QChar(u'\t'), QChar(1)})
        EXPECT_FALSE(block.contains(c)) << int(c.unicode());

    const QString shownName = QStringLiteral("</script><script>alert(1)</script><!-- \"' & >\u00a0\u00a0\u00a0\u00a0 ")
                              + QStringLiteral("\u2028\u2029") + QString::fromUtf8("\xF0\x9F\x98\x80")
                              + QStringLiteral("\u202E");
    const QJsonArray oldest = parts[0].rows.last().toArray(); // id 1: named
    EXPECT_EQ(oldest.at(0).toInt(), 1);
    EXPECT_EQ(oldest.at(2).toString(), shownName + QStringLiteral("\nдругая строка\u202C"));
    EXPECT_EQ(oldest.at(3).toInt(), 3);
    EXPECT_EQ(oldest.at(4).toInt(), 4);
    // Names keep a backslash; their bidi override is closed and they are set apart.
    const QString shownModel
        = QStringLiteral("\u200E\u2068</script><script>alert(1)</script><!-- \"\\' & >\u00a0\u00a0\u00a0\u00a0 ")
          + QStringLiteral("\u2028\u2029") + QString::fromUtf8("\xF0\x9F\x98\x80")
          + QStringLiteral("\u202E\u202C\u2069");
    EXPECT_EQ(oldest.at(5).toString(), shownModel + QStringLiteral(": ")); // the prename as its cell shows it
    EXPECT_EQ(oldest.at(6).toString(), shownModel);
    EXPECT_EQ(oldest.at(7).toString(), QStringLiteral("Чат не найден"));
    const QJsonArray second = parts[0].rows.at(8).toArray(); // id 2: its query on one line
    EXPECT_EQ(second.at(0).toInt(), 2);
    EXPECT_EQ(second.at(2).toString(), shownName + QStringLiteral("\u202C"));
}

// A part of Russian text is held at a byte a character, one of another script keeps its characters; whatever it
// holds, the part reads back as the same rows.
TEST(RowParts, APartIsHeldInItsSmallerFormAndReadsBackTheSame)
{
    const struct {
        const char* what;
        QString json;
        bool oneByte; // every character of the held text is in U+0000-U+00FF
    } cases[] = {
        {"Russian", QStringLiteral("[[1,\"Привет, мир: ёЁ № \u00a0\u00e9 \\u0410\"]]"), true},
        {"Russian beside an emoji and a bidi override", QStringLiteral("[[2,\"Запрос 😀 \u202e конец\"]]"), true},
        {"Chinese", QStringLiteral("[[3,\"漢字漢字漢字漢字 é\"]]"), false},
        {"Latin letters past ASCII", QStringLiteral("[[4,\"café ÿ\"]]"), true},
        {"ASCII", QStringLiteral("[[5,\"plain \\\" text\",null,7]]"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString held = HeldPartText(c.json);
        const bool oneByte = std::all_of(held.begin(), held.end(), [](QChar ch) { return ch.unicode() <= 0xFF; });
        EXPECT_EQ(oneByte, c.oneByte);
        // Never larger than the plain form (its characters of U+0080-U+00FF escaped).
        const auto latin = std::count_if(c.json.begin(), c.json.end(),
                                         [](QChar ch) { return ch.unicode() >= 0x80 && ch.unicode() <= 0xFF; });
        EXPECT_LE(held.size() * (oneByte ? 1 : 2), (c.json.size() + 5 * latin) * 2);
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(HeldPartJson(held).toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << HeldPartJson(held).toStdString();
        EXPECT_EQ(back, QJsonDocument::fromJson(c.json.toUtf8()));
    }
}

namespace {

// The text a snippet's markup shows: its references decoded, its breaks as line feeds.
QString ShownText(QString markup)
{
    markup.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    static const QRegularExpression reference(QStringLiteral("&(#x[0-9A-Fa-f]+|[a-z]+);"));
    static const std::pair<const char*, char16_t> named[]
        = {{"lt", u'<'},    {"gt", u'>'},   {"amp", u'&'},      {"quot", u'"'},
           {"apos", u'\''}, {"nbsp", 0xA0}, {"hellip", 0x2026}, {"rarr", 0x2192}};
    QString text;
    qsizetype copied = 0;
    for (auto it = reference.globalMatch(markup); it.hasNext();) {
        const auto m = it.next();
        text += markup.mid(copied, m.capturedStart() - copied);
        copied = m.capturedEnd();
        const QString name = m.captured(1);
        if (name.startsWith(u'#')) {
            text += QChar(static_cast<char16_t>(name.mid(2).toUInt(nullptr, 16)));
            continue;
        }
        bool known = false;
        for (const auto& [n, c] : named) {
            if (name == QLatin1String(n)) {
                text += QChar(c);
                known = true;
            }
        }
        EXPECT_TRUE(known) << name.toStdString();
    }
    return text + markup.mid(copied);
}

} // namespace

// A row held as data shows the snippet its markup would show, character for character.
TEST_F(QueriesPageTest, HeldRowsShowTheSnippetsOfTheirMarkup)
{
    std::string cyrillic = "a";
    for (int i = 0; i < 300; ++i)
        cyrillic += "\xD0\x96";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"", "plain query"},
        {"one\ntwo\nthree\nfour", "query"},
        {"tab\tand \x01 control\r", ""},
        {"", "line\r\nbreaks\tand tabs\n"},
        {"a \\\"quoted\\\" \\'x\\' back\\slash\\", ""},
        {"<b>&amp;</b> \"q\" 'a'", "x"},
        {"\xE2\x80\xAE override \xE2\x81\xA6 isolate", ""},
        {"", "sep\xE2\x80\xA8par\xE2\x80\xA9 \xF0\x9F\x98\x80 bad \xFF\xC3 end"},
        {"", std::string(100, '\xD0') + "\xD0\x96 lone lead bytes"},
        {"", cyrillic},
        {"", std::string(499, 'a') + "\xD0\x96 cut in a character"},
    };
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    std::map<int, std::size_t> caseOf;
    for (std::size_t k = 0; k < std::size(cases); ++k)
        caseOf[static_cast<int>(Insert(Now() - 5000 + static_cast<int>(k), cases[k].first, cases[k].second))] = k;
    for (int i = 0; i < 50; ++i) // the first screen's rows, as markup
        Insert(Now() - 1000 + i, "", "newer");
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    QueriesPage page(&db_, settings_.get(), chatsFile_, true);
    page.SetRowsAsData(true);
    const std::vector<HeldPart> parts = HeldParts(page.Build(Now()));
    ASSERT_EQ(parts.size(), 1u);
    ASSERT_EQ(parts[0].rows.size(), static_cast<qsizetype>(std::size(cases)));
    for (const QJsonValue row : parts[0].rows) {
        const std::size_t k = caseOf.at(row.toArray().at(0).toInt());
        SCOPED_TRACE(k);
        const QJsonValue snippet = row.toArray().at(2);
        const QString markup = QuerySnippetHtml(cases[k].first, cases[k].second);
        if (cases[k].first.empty() && cases[k].second.empty()) {
            EXPECT_TRUE(snippet.isNull());
            continue;
        }
        EXPECT_EQ(snippet.toString(), ShownText(markup));
    }
}

namespace {

// A row as the rows script makes it of the shape and the row's data, written back as markup: the row's number in
// place of the marker, each field in its slot as text (a line feed a break), a null field as its slot's piece.
QString LaidIntoShape(const QString& shape, const QJsonArray& data)
{
    QString row = shape.section(QStringLiteral("'>"), 1).section(QStringLiteral("</template>"), 0, 0);
    row.replace(QString::number(kQueryRowIdMarker), QString::number(static_cast<int>(data.at(0).toInteger())));
    static const QRegularExpression slot(QStringLiteral("<q-f>(.*?)</q-f>"));
    QString out;
    qsizetype copied = 0;
    qsizetype field = 0;
    for (auto it = slot.globalMatch(row); it.hasNext(); ++field) {
        const auto m = it.next();
        out += row.mid(copied, m.capturedStart() - copied);
        copied = m.capturedEnd();
        const QJsonValue value = data.at(field);
        if (value.isNull())
            out += m.captured(1);
        else if (value.isString())
            out += value.toString().toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
        else
            out += QString::number(value.toInteger());
    }
    EXPECT_EQ(field, data.size()) << "one slot for each field";
    return out + row.mid(copied);
}

} // namespace

// The rows script makes a held row of the table's shape and the row's data; whatever columns are shown and
// whatever the row holds, that row is the row's own markup.
TEST(QueryRow, AHeldRowLaidIntoItsShapeIsTheRowsMarkup)
{
    const std::string quoted = "<b>\"x\" & 'y'</b>\tend";
    std::vector<QueryListRow> rows;
    for (int k = 0; k < 8; ++k) {
        QueryListRow r;
        r.id = 4000000000LL + k; // past 32 bits: the commands carry it as the 32-bit number it is read as
        r.created = 1760000000 + k * 3600;
        r.name = k % 4 == 0 ? std::string_view("one\ntwo\nthree\nfour") : std::string_view();
        r.query = k % 4 == 1 ? std::string_view(quoted) : std::string_view();
        r.promptTokens = k * 10;
        r.completionTokens = k;
        r.modelName = k % 3 ? std::string_view(quoted) : std::string_view();
        r.modelPrename = k % 2 ? std::string_view("Пре\u202E") : std::string_view();
        r.chatId = k % 3 == 0 ? 0 : 7;
        rows.push_back(r);
    }
    for (int columns = 0; columns < 32; ++columns) {
        SCOPED_TRACE(columns);
        const QueryRowForm form
            = QueryRowForm::Make(true, columns & 1, columns & 2, columns & 4, columns & 8, columns & 16);
        ASSERT_TRUE(form.split);
        const QString shape = QueryRowShapeHtml(form);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            SCOPED_TRACE(k);
            const std::string_view chat = k % 2 ? "Чат <один>\nвторая строка" : "";
            QString markup, data;
            AppendQueryRowMarkup(markup, form, rows[k], chat);
            AppendQueryRowData(data, form, rows[k], chat);
            QJsonParseError error;
            const QJsonArray fields = QJsonDocument::fromJson(data.toUtf8(), &error).array();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << data.toStdString();
            EXPECT_EQ(ShownText(LaidIntoShape(shape, fields)), ShownText(markup));
        }
    }
}

// A model's or a chat's name in the data is the text its cell shows: tabs as four no-break spaces, other control
// characters but line feeds as spaces, bidi controls it leaves open closed; nothing in it is written as itself that
// could end a string or a script block.
TEST(RowParts, NamesAreWrittenAsTheirCellsShowThem)
{
    const QString nbsp4 = QStringLiteral("\u00a0\u00a0\u00a0\u00a0");
    const std::pair<std::string, QString> cases[] = {
        {"", QString()},
        {"GPT-4o", QStringLiteral("GPT-4o")},
        {"a\tb\x01"
         "c\rd\ne",
         QStringLiteral("a") + nbsp4 + QStringLiteral("b c d\ne")},
        {"</script><!-- \"q\" \\ & 'x'", QStringLiteral("</script><!-- \"q\" \\ & 'x'")},
        {"Модель\t1", QStringLiteral("Модель") + nbsp4 + QStringLiteral("1")},
        {"\xE2\x80\xAE"
         "abc\xE2\x81\xA7"
         "d",
         QStringLiteral("\u200E\u2068\u202Eabc\u2067d\u2069\u202C\u2069")},
        {"\xD7\xA9\xD7\x9C \n2", QStringLiteral("\u200E\u2068\u05E9\u05DC \u2069\n\u200E\u20682\u2069")}, // Hebrew
        {"x\xE2\x80\xA8y \xF0\x9F\x98\x80", QStringLiteral("x\u2028y ") + QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"bad \xFF", QStringLiteral("bad \uFFFD")},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(name);
        QString out = QStringLiteral("[");
        AppendJsonName(out, name);
        out += u']';
        for (const QChar c : {QChar(u'<'), QChar(u'>'), QChar(u'&'), QChar(0x2028), QChar(u'\t'), QChar(u'\n')})
            EXPECT_FALSE(out.contains(c)) << int(c.unicode());
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(out.toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << out.toStdString();
        EXPECT_EQ(back.array().at(0).toString(), shown);
    }
}

// A text handed to a page as a script's string literal comes back as it was, whatever it holds; the literal ends
// only at its closing quote, has no raw line terminator, and keeps markup and paired characters as they are.
TEST(ScriptString, EveryTextComesBackFromItsLiteral)
{
    const QChar high(0xD83D), low(0xDE00);
    struct Case {
        QString text;
        QString literal; // empty: only the way back is checked
    };
    const Case cases[] = {
        {QString(), QStringLiteral("\"\"")},
        {QStringLiteral("<td class='qn'>Журнал</td>"), QStringLiteral("\"<td class='qn'>Журнал</td>\"")},
        {QStringLiteral("\"); document.title = 'hit'; (\""),
         QStringLiteral("\"\\\"); document.title = 'hit'; (\\\"\"")},
        {QStringLiteral("a\\\"b\\"), QStringLiteral("\"a\\\\\\\"b\\\\\"")},
        {QStringLiteral("</script><!--\n\r\t"), QStringLiteral("\"</script><!--\\n\\u000d\\u0009\"")},
        {QStringLiteral("x\u2028y\u2029z"), QStringLiteral("\"x\\u2028y\\u2029z\"")},
        {QString(high) + low, QStringLiteral("\"") + high + low + QStringLiteral("\"")},
        {QString(high) + QStringLiteral("a") + low, QStringLiteral("\"\\ud83da\\ude00\"")},
        {QStringLiteral("end") + high, QStringLiteral("\"end\\ud83d\"")},
        {QString(low) + high, QStringLiteral("\"\\ude00\\ud83d\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString out = QStringLiteral("prefix");
        AppendScriptString(out, c.text);
        ASSERT_TRUE(out.startsWith(QStringLiteral("prefix")));
        const QString literal = out.mid(6);
        if (!c.literal.isEmpty())
            EXPECT_EQ(literal, c.literal);
        EXPECT_FALSE(literal.contains(QChar(u'\n')) || literal.contains(QChar(0x2028))
                     || literal.contains(QChar(0x2029)));
        const QJsonDocument back = QJsonDocument::fromJson((u'[' + literal + u']').toUtf8());
        ASSERT_TRUE(back.isArray());
        if (!c.text.contains(high) && !c.text.contains(low)) // a JSON reader replaces an unpaired surrogate
            EXPECT_EQ(back.array().at(0).toString(), c.text);
    }
}

namespace {

// What the two builds of the journal for the screen must agree on, table by table: the text before the first table
// (counts, tokens, chips, the first heading), the headings, the first screen's rows, and the height the other rows
// stand in at (as boxes of rows to come in the head, as held parts in the whole page).
struct ScreenShape {
    QString before;
    QStringList headings;
    QStringList rows;
    std::vector<int> heights; // per table
};

ScreenShape ShapeOf(const QString& html, const QString& boxClass)
{
    ScreenShape shape;
    const QString table = QStringLiteral("<div class='rows'");
    shape.before = html.left(html.indexOf(table));
    static const QRegularExpression heading(QStringLiteral("<h3 class='group-title'>.*?</h3>"));
    for (auto m = heading.globalMatch(html); m.hasNext();)
        shape.headings << m.next().captured(0);
    static const QRegularExpression row(QStringLiteral("<tr class='qr'.*?</tr>"));
    static const QRegularExpression rowShape(QStringLiteral("<template class='row-shape'.*?</template>"));
    for (auto m = row.globalMatch(QString(html).remove(rowShape)); m.hasNext();)
        shape.rows << m.next().captured(0);
    const QRegularExpression box(QStringLiteral("<div class='%1'[^>]*style='height:(\\d+)px'").arg(boxClass));
    const QStringList tables = html.split(table);
    for (qsizetype k = 1; k < tables.size(); ++k) {
        int height = 0;
        for (auto m = box.globalMatch(tables[k]); m.hasNext();)
            height += m.next().captured(1).toInt();
        shape.heights.push_back(height);
    }
    return shape;
}

} // namespace

// The journal's head counts its rows, tokens and groups without reading them, and reads only its first screen's
// rows: all of it must be what the whole page shows, whatever the grouping, filter and odd stored values.
TEST_F(QueriesPageTest, TheHeadAgreesWithTheWholePageItStandsFor)
{
    ShowAllColumns();
    const std::int64_t now = Now();
    static const char* const models[] = {"gpt", "claude", "", "a.b"};
    const std::int64_t ages[] = {60, 86400 + 60, 3 * 86400, 20 * 86400, 90 * 86400};
    const std::int64_t chats[] = {0, 7, -3, 4294967303LL, 2147483648LL};
    sqlite3_exec(db_.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 900; ++i)
        Insert(now - ages[i % 5] - i, i % 3 ? "" : "name " + std::to_string(i), "query " + std::to_string(i),
               models[i % 4], 0, i % 17, i % 29);
    sqlite3_exec(db_.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    for (int k = 0; k < 5; ++k) {
        const std::string sql
            = "UPDATE queries SET idchat = " + std::to_string(chats[k]) + " WHERE id % 5 = " + std::to_string(k) + ";";
        ASSERT_EQ(sqlite3_exec(db_.handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Odd stored values: no time, no chat, no model, tokens stored as text.
    ASSERT_EQ(sqlite3_exec(db_.handle(),
                           "UPDATE queries SET created = NULL WHERE id % 37 = 0;"
                           "UPDATE queries SET idchat = NULL WHERE id % 41 = 0;"
                           "UPDATE queries SET model_name = NULL WHERE id % 43 = 0;"
                           "UPDATE queries SET prompt_tokens = '12' WHERE id % 47 = 0;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const bool filtered : {false, true}) {
        settings_->SetInt(pos::kQueryModelFilterOn, filtered ? 1 : 0);
        settings_->SetText(pos::kQueryModelFilter, QStringLiteral("a"));
        for (int grouping = 0; grouping <= 3; ++grouping) {
            SCOPED_TRACE(testing::Message() << "grouping " << grouping << (filtered ? ", filtered" : ""));
            settings_->SetInt(pos::kQueryGrouping, grouping);
            QueriesPage head(&db_, settings_.get(), chatsFile_, true);
            head.SetRowsAsData(true);
            head.SetRowsToCome(true);
            QueriesPage whole(&db_, settings_.get(), chatsFile_, true);
            whole.SetRowsAsData(true);
            const ScreenShape first = ShapeOf(head.Build(now), QLatin1String(kRowsToComeClass));
            const ScreenShape all = ShapeOf(whole.Build(now), QLatin1String(kHeldRowsClass));
            EXPECT_EQ(first.before, all.before);
            EXPECT_EQ(first.headings, all.headings);
            EXPECT_EQ(first.rows, all.rows);
            EXPECT_EQ(first.heights, all.heights);
            EXPECT_EQ(first.rows.size(), 50);
        }
    }
}
