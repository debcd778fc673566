/*
 * Tests FacadeContent, which opens or creates an SQLite file of cards and renders the visible ones
 * as one HTML page, and also the free helpers it uses for gradients, escaping, trimming and UTF-8
 * conversion. Each fixture test gets a temporary folder and a database path two folders below it
 * that do not exist yet, so constructing FacadeContent has to create them. Rows are written
 * straight through sqlite, and the Build output is then picked apart by two helpers: one lists
 * card ids in page order and one cuts out a single card's markup. Build returns fixed empty or
 * error pages when no card has a positive pos or when reading fails.
 */
#include "render/facade_content.h"
#include "render/page_commands.h"

#include "core/app_folders.h"
#include "core/text_utils.h"
#include "support/run_sql.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One row to insert: a field left as nullopt is not bound, so its column stores NULL, and that
// includes pos.
struct CardRow {
    std::optional<int> pos{};
    std::optional<std::string> caption{};
    std::optional<std::string> description{};
    std::optional<std::string> category{};
    std::optional<std::string> subcategory{};
    std::optional<std::string> svg{};
    std::optional<std::string> color{};
    std::optional<std::string> colorExtra{};
};

class FacadeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Neither "nested" nor "assets" exists under the temporary folder, so the tests that
        // construct FacadeContent also check that it creates missing parent folders.
        dbPath_ = dir_.path() + "/nested/assets/assets.db";
    }

    // Each call opens and closes its own connection, so the row is committed and visible to any
    // FacadeContent built afterwards. The table must already exist, so callers run EnsureSchema
    // first. It uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in
    // functions that return void. The returned rowid is the card id that later appears in
    // onCardClick(id).
    std::int64_t Insert(const CardRow& row)
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(Utf16ToUtf8(dbPath_).c_str(), &db), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO cards (pos, caption, description, category, subcategory, "
                                     "image_svg, color, color_extra) VALUES (?,?,?,?,?,?,?,?);",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        if (row.pos)
            sqlite3_bind_int(stmt, 1, *row.pos);
        // texts[i] binds placeholder i + 2, so this array must keep the column order of the INSERT
        // after pos. SQLITE_TRANSIENT makes sqlite copy each string before the statement runs.
        const std::optional<std::string>* texts[]
            = {&row.caption, &row.description, &row.category, &row.subcategory, &row.svg, &row.color, &row.colorExtra};
        for (int i = 0; i < 7; ++i)
            if (*texts[i])
                sqlite3_bind_text(stmt, i + 2, (*texts[i])->c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
        const std::int64_t id = sqlite3_last_insert_rowid(db);
        sqlite3_close(db);
        return id;
    }

    // The ids of the cards in page order.
    static std::vector<std::int64_t> CardIds(const QString& html)
    {
        std::vector<std::int64_t> ids;
        // The match includes the card's opening div, so onCardClickSettings(event, id) inside a
        // card is not counted as another card.
        static const QRegularExpression re(QStringLiteral("<div class=\"card\" onclick=\"onCardClick\\((\\d+)\\)\""));
        for (auto it = re.globalMatch(html); it.hasNext();)
            ids.push_back(it.next().captured(1).toLongLong());
        return ids;
    }

    // The markup of the one card with that id.
    static QString CardMarkup(const QString& html, std::int64_t id)
    {
        // The closing parenthesis keeps id 1 from matching onCardClick(12).
        const QString start = QStringLiteral("onCardClick(%1)").arg(id);
        const qsizetype from = html.indexOf(start);
        if (from < 0)
            return {};
        // The slice runs to the next card's opening div. For the last card, in a page with no
        // script, both searches fail and to is -1, and QString::mid then treats the negative
        // length as "to the end".
        qsizetype to = html.indexOf(QStringLiteral("<div class=\"card\" onclick"), from);
        if (to < 0)
            to = html.indexOf(QStringLiteral("<script>"), from);
        return html.mid(from, to - from);
    }

    QTemporaryDir dir_;
    QString dbPath_;
};

} // namespace

TEST_F(FacadeFixture, CreatesFolderDatabaseTableAndIndex)
{
    FacadeContent facade(dbPath_);
    EXPECT_TRUE(facade.InitError().isEmpty()) << facade.InitError().toStdString();
    ASSERT_TRUE(QFile::exists(dbPath_));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Utf16ToUtf8(dbPath_).c_str(), &db), SQLITE_OK);
    std::vector<std::string> columns;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA table_info(cards);", -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        columns.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))) + " "
                          + reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
    sqlite3_finalize(stmt);

    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='index' AND name='idx_cards_pos';", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_finalize(stmt);

    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode;", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    const std::vector<std::string> expected
        = {"id INTEGER",       "pos INTEGER",   "caption TEXT",     "description TEXT",    "category TEXT",
           "subcategory TEXT", "image_id TEXT", "image_svg TEXT",   "image_blob BLOB",     "color TEXT",
           "color_extra TEXT", "query TEXT",    "query_id INTEGER", "prompt TEXT",         "prompt_id INTEGER",
           "prompt_name TEXT", "model TEXT",    "model_free TEXT",  "reserve_int INTEGER", "reserve_text TEXT"};
    EXPECT_EQ(columns, expected);
}

// Uses the application's real assets folder rather than a temporary one. It expects the empty
// page, so it relies on that file holding no card with a positive pos.
TEST(FacadeDefault, UsesTheAssetsFolder)
{
    const QString expected = AppFolders().AssetsPath + "/assets.db";
    ASSERT_FALSE(AppFolders().AssetsPath.isEmpty());
    FacadeContent facade;
    EXPECT_EQ(facade.DatabasePath(), expected);
    EXPECT_TRUE(facade.InitError().isEmpty());
    EXPECT_TRUE(QFile::exists(expected));
    EXPECT_EQ(facade.Build(), FacadeContent::EmptyPageHtml());
}

TEST_F(FacadeFixture, KeepsExistingCardsAndExtraColumns)
{
    QDir().mkpath(QFileInfo(dbPath_).path());
    // A table that already has an extra column must be kept as it is, not dropped or rebuilt. Its
    // pos-1 row has to show up.
    RunSqlOnFile(
        dbPath_,
        "CREATE TABLE cards (id INTEGER PRIMARY KEY AUTOINCREMENT, pos INTEGER, caption TEXT, description TEXT, "
        "category TEXT, subcategory TEXT, image_id TEXT, image_svg TEXT, image_blob BLOB, color TEXT, "
        "color_extra TEXT, query TEXT, query_id INTEGER, prompt TEXT, prompt_id INTEGER, prompt_name TEXT, "
        "model TEXT, model_free TEXT, reserve_int INTEGER, reserve_text TEXT, extra TEXT);"
        "INSERT INTO cards (pos, caption) VALUES (1, 'Старая');");
    FacadeContent facade(dbPath_);
    const QString html = facade.Build();
    EXPECT_TRUE(html.contains(QStringLiteral(">Старая</h3>")));
}

TEST_F(FacadeFixture, HiddenCardsGiveTheEmptyPage)
{
    // The first instance only creates the table. Build on a fresh instance over the empty table
    // must already give the empty page.
    FacadeContent(dbPath_).EnsureSchema();
    EXPECT_EQ(FacadeContent(dbPath_).Build(), FacadeContent::EmptyPageHtml());

    // Zero, negative and NULL pos all count as hidden, so with only these rows Build still returns
    // the empty page byte for byte.
    Insert({.pos = 0, .caption = "zero"});
    Insert({.pos = -3, .caption = "negative"});
    Insert({.pos = std::nullopt, .caption = "null"});
    const QString html = FacadeContent(dbPath_).Build();
    EXPECT_EQ(html, FacadeContent::EmptyPageHtml());
    EXPECT_TRUE(html.contains(QStringLiteral("<h3>Карточек пока нет</h3>")));
    // One control, sent through the page command table, and no word of tables or fields.
    EXPECT_TRUE(html.contains(QStringLiteral("<button type=\"button\" class=\"new-card\" onclick=\"")
                              + FacadeNewCardCall() + QStringLiteral("\">Создать карточку</button>")));
    // The button's onclick text is exactly the page command built by FacadeNewCardCall, with id 0.
    EXPECT_EQ(FacadeNewCardCall(),
              QStringLiteral("window.chrome.webview.postMessage({command: 'OnFacadeNewCard', id: 0})"));
    EXPECT_FALSE(html.contains(QStringLiteral("cards")));
    EXPECT_TRUE(html.contains(QStringLiteral("background:#F3F6FB;")));
}

TEST_F(FacadeFixture, CardsAreOrderedByPosThenIdAndHiddenOnesLeftOut)
{
    FacadeContent(dbPath_).EnsureSchema();
    const auto a = Insert({.pos = 5, .caption = "a"});
    const auto hidden = Insert({.pos = 0, .caption = "невидимая"});
    const auto b = Insert({.pos = 2, .caption = "b"});
    const auto c = Insert({.pos = 5, .caption = "c"});
    // Expected page order is d (pos 1), b (2), a (5), c (5). The tie at pos 5 is broken by id
    // ascending, and a was inserted before c.
    const auto d = Insert({.pos = 1, .caption = "d"});

    FacadeContent facade(dbPath_);
    // ReadCards leaves the hidden row out too, so four cards remain and the lowest pos comes
    // first.
    const CardList cards = facade.ReadCards();
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].pos, 1);

    const QString html = facade.Build();
    EXPECT_EQ(CardIds(html), (std::vector<std::int64_t>{d, b, a, c}));
    EXPECT_FALSE(html.contains(QStringLiteral("невидимая")));
    (void)hidden;
}

// NULL text columns come back as empty QStrings, not as a failure.
TEST_F(FacadeFixture, NullTextColumnsReadAsEmpty)
{
    FacadeContent(dbPath_).EnsureSchema();
    Insert({.pos = 1});
    const CardList cards = FacadeContent(dbPath_).ReadCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].caption.isEmpty());
    EXPECT_TRUE(cards[0].imageSvg.isEmpty());
    EXPECT_TRUE(cards[0].colorExtra.isEmpty());
}

// Each case lists substrings its card's markup must contain and ones it must not. Missing caption
// and category give placeholder texts. Missing description gives an empty paragraph. Quotes,
// ampersand and angle brackets are escaped. Category and subcategory are joined by a middle dot
// only when both are present. In a description each \n becomes <br/> while \r stays.
TEST_F(FacadeFixture, CardTexts)
{
    FacadeContent(dbPath_).EnsureSchema();
    struct Case {
        CardRow row;
        std::vector<QString> present;
        std::vector<QString> absent;
    };
    const std::vector<Case> cases = {
        {{.pos = 1},
         {QStringLiteral("<h3 class=\"caption\">Без заголовка</h3>"),
          QStringLiteral("<span class=\"tag\">Без категории</span>"), QStringLiteral("<p class=\"desc\"></p>")},
         {}},
        {{.pos = 1, .caption = "<b>жирный</b> & 'кавычки' \"двойные\"", .category = "Код", .subcategory = "C++"},
         {QStringLiteral("&lt;b&gt;жирный&lt;/b&gt; &amp; &apos;кавычки&apos; &quot;двойные&quot;</h3>"),
          QStringLiteral("<span class=\"tag\">Код \u00B7 C++</span>")},
         {QStringLiteral("<b>")}},
        {{.pos = 1, .subcategory = "Только подкатегория"},
         {QStringLiteral("<span class=\"tag\">Только подкатегория</span>")},
         {QStringLiteral("\u00B7")}},
        {{.pos = 1, .category = "Только категория"},
         {QStringLiteral("<span class=\"tag\">Только категория</span>")},
         {}},
        {{.pos = 1, .description = "строка 1\nстрока <2>\r\nстрока 3"},
         {QStringLiteral("<p class=\"desc\">строка 1<br/>строка &lt;2&gt;\r<br/>строка 3</p>")},
         {}},
    };
    for (const Case& c : cases) {
        // Clearing the table makes each case's card the only one, so CardMarkup's slice runs to
        // the end of the page.
        RunSqlOnFile(dbPath_, "DELETE FROM cards;");
        const auto id = Insert(c.row);
        const QString card = CardMarkup(FacadeContent(dbPath_).Build(), id);
        ASSERT_FALSE(card.isEmpty());
        for (const QString& s : c.present)
            EXPECT_TRUE(card.contains(s)) << s.toStdString() << "\n in \n" << card.toStdString();
        for (const QString& s : c.absent)
            EXPECT_FALSE(card.contains(s)) << s.toStdString() << "\n in \n" << card.toStdString();
    }
}

// The stored SVG is trimmed, gets xmlns, color and fill attributes inserted after "<svg", and is
// embedded base64-encoded as an img data URL. Whitespace-only text, including tabs and CR, is
// treated like NULL and gives the inline default icon. Only the default icon carries aria-hidden.
TEST_F(FacadeFixture, IconIsStoredSvgOrDefault)
{
    FacadeContent(dbPath_).EnsureSchema();
    const std::string svg = "  <svg viewBox=\"0 0 10 10\"><circle cx=\"5\" cy=\"5\" r=\"4\"/></svg>\n";
    const auto stored = Insert({.pos = 1, .svg = svg});
    const auto blank = Insert({.pos = 2, .svg = " \n\t\r "});
    const auto none = Insert({.pos = 3});
    const QString html = FacadeContent(dbPath_).Build();

    // A stored picture is an image, with the namespace an image needs, drawn in the card's colour.
    const QByteArray image = QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" color=\"#fff\" "
                                        "fill=\"currentColor\" viewBox=\"0 0 10 10\">"
                                        "<circle cx=\"5\" cy=\"5\" r=\"4\"/></svg>")
                                 .toBase64();
    EXPECT_TRUE(CardMarkup(html, stored)
                    .contains(QStringLiteral("<div class=\"icon\"><img alt=\"\" "
                                             "src=\"data:image/svg+xml;base64,")
                              + QString::fromLatin1(image) + QStringLiteral("\"></div>")));
    const QString defaultIcon = QStringLiteral("<div class=\"icon\"><svg viewBox=\"0 0 24 24\" aria-hidden=\"true\">\n"
                                               "<path d=\"M4 5a3 3 0 0 1 3-3h10");
    EXPECT_TRUE(CardMarkup(html, blank).contains(defaultIcon));
    EXPECT_TRUE(CardMarkup(html, none).contains(defaultIcon));
    EXPECT_FALSE(CardMarkup(html, stored).contains(QStringLiteral("aria-hidden")));
}

// A gradient goes into the --card-grad custom property in a style attribute. A card with no colour
// has no style attribute at all. A double quote in the colour becomes &quot;, so it cannot close
// the attribute.
TEST_F(FacadeFixture, GradientGoesIntoTheStyleAttributeEscaped)
{
    FacadeContent(dbPath_).EnsureSchema();
    const auto pair = Insert({.pos = 1, .color = "#112233", .colorExtra = "#445566"});
    const auto plain = Insert({.pos = 2});
    const auto quoted = Insert({.pos = 3, .color = "url(\"x\") \" onmouseover=\"alert(1)"});
    const QString html = FacadeContent(dbPath_).Build();
    EXPECT_TRUE(
        CardMarkup(html, pair)
            .startsWith(QStringLiteral(
                            "onCardClick(%1)\" style=\"--card-grad:linear-gradient(135deg,#112233 0%,#445566 100%);\">")
                            .arg(pair)));
    EXPECT_TRUE(
        CardMarkup(html, plain).startsWith(QStringLiteral("onCardClick(%1)\"><div class=\"card-head\">").arg(plain)));
    const QString q = CardMarkup(html, quoted);
    EXPECT_FALSE(q.contains(QStringLiteral("\" onmouseover")));
    EXPECT_TRUE(q.contains(QStringLiteral("&quot; onmouseover=&quot;alert(1)")));
}

// Traced rules. Both fields blank gives an empty result. Fields are trimmed. "a|b" in color is
// split into the two stops and extra is ignored. The radial-gradient text is returned unchanged.
// Color alone fades to rgba(255,255,255,0.15) at 140%. Extra without color gives an empty result.
TEST(FacadeGradient, Cases)
{
    struct Case {
        const char* color;
        const char* extra;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", ""},
        {"  \t", "\n", ""},
        {"#112233", "#445566", "linear-gradient(135deg,#112233 0%,#445566 100%)"},
        {" #112233 ", " #445566\n", "linear-gradient(135deg,#112233 0%,#445566 100%)"},
        {"#112233|#445566", "", "linear-gradient(135deg,#112233 0%,#445566 100%)"},
        {" #112233 | #445566 ", "#000", "linear-gradient(135deg,#112233 0%,#445566 100%)"},
        {"radial-gradient(red, blue)", "#000", "radial-gradient(red, blue)"},
        {"#112233", "", "linear-gradient(135deg,#112233 0%, rgba(255,255,255,0.15) 140%)"},
        {"", "#445566", ""},
        // A half-empty pair falls through to the plain rules with the whole text.
        {"#112233|", "", "linear-gradient(135deg,#112233| 0%, rgba(255,255,255,0.15) 140%)"},
        {"|#445566", "#000", "linear-gradient(135deg,|#445566 0%,#000 100%)"},
    };
    for (const Case& c : cases) {
        CardRecord card;
        card.color = QString::fromUtf8(c.color);
        card.colorExtra = QString::fromUtf8(c.extra);
        EXPECT_EQ(CssGradient(card), QString::fromUtf8(c.expected)) << c.color << " / " << c.extra;
    }
}

// Checks the fixed head with the ru language, viewport, title and style block; that the body opens
// the page and grid divs straight before the first card; and the exact closing tags.
TEST_F(FacadeFixture, CardsPageFrame)
{
    FacadeContent(dbPath_).EnsureSchema();
    Insert({.pos = 1, .caption = "x"});
    const QString html = FacadeContent(dbPath_).Build();
    EXPECT_TRUE(
        html.startsWith(QStringLiteral("<!doctype html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\" />\n"
                                       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\" />"
                                       "\n<title>Facade</title>\n<style>\n")));
    EXPECT_TRUE(html.contains(QStringLiteral("--facade-bg: #F3F6FB")));
    EXPECT_TRUE(html.contains(QStringLiteral("\n</style>\n</head>\n<body>\n<div class=\"page\">\n<div class=\"grid\">\n"
                                             "<div class=\"card\" onclick=")));
    // No script in the page: the bridge reads the cards' onclick texts.
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_TRUE(html.endsWith(QStringLiteral("</div>\n</body>\n</html>"))) << html.right(40).toStdString();
    // The dark overrides come after the base rules.
    EXPECT_GT(html.indexOf(QStringLiteral("body { color:#EAF0FF; }")), html.indexOf(QStringLiteral(".empty {")));
    // lastIndexOf finds a .tag rule inside the later block, so .tag is restyled there as well.
    EXPECT_GT(html.lastIndexOf(QStringLiteral(".tag {")), html.indexOf(QStringLiteral("body { color:#EAF0FF; }")));
}

TEST_F(FacadeFixture, DatabaseThatCannotBeOpenedGivesTheErrorPage)
{
    // With a folder occupying the file's path the open fails. InitError starts with the open-error
    // prefix and ends with " | path=" and the path, and Build shows that text in a pre block of
    // the error page.
    ASSERT_TRUE(QDir().mkpath(dbPath_)); // a folder where the file should be
    FacadeContent facade(dbPath_);
    EXPECT_TRUE(facade.InitError().startsWith(QStringLiteral("SQLite open error: ")));
    EXPECT_TRUE(facade.InitError().endsWith(QStringLiteral(" | path=") + dbPath_));
    const QString html = facade.Build();
    EXPECT_TRUE(html.contains(QStringLiteral("<h3>Ошибка FacadeContent</h3><pre>SQLite open error: ")));
    EXPECT_TRUE(html.endsWith(dbPath_ + QStringLiteral("</pre></div></body></html>")));
}

TEST_F(FacadeFixture, ReadErrorsBecomeTheErrorPage)
{
    FacadeContent facade(dbPath_);
    ASSERT_TRUE(facade.InitError().isEmpty());
    // The table is dropped after construction succeeded. Build then fails at prepare, so it does
    // not recreate the schema before reading. Its page equals ErrorPageHtml of the bare message,
    // with no detail appended.
    RunSqlOnFile(dbPath_, "DROP TABLE cards;");
    EXPECT_EQ(facade.Build(), FacadeContent::ErrorPageHtml(QStringLiteral("SQLite prepare error")));
}

TEST(FacadeOpen, EmptyPathThrows)
{
    try {
        // An empty path makes SqliteOpenUtf8 throw std::runtime_error rather than open anything.
        SqliteOpenUtf8(QString());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SQLite open error: empty/invalid UTF-8 path");
    }
}

TEST(FacadeText, TrimWideKeepsVerticalTabAndFormFeed)
{
    // Only space, tab, CR and LF are trimmed: vertical tab and form feed stay, and whitespace-only
    // input becomes an empty QString.
    EXPECT_EQ(TrimWide(QStringLiteral(" \t\r\n x y \n")), QStringLiteral("x y"));
    EXPECT_EQ(TrimWide(QStringLiteral("\v x \f")), QStringLiteral("\v x \f"));
    EXPECT_EQ(TrimWide(QStringLiteral(" \n ")), QString());
}

TEST(FacadeText, Utf8CStrToWide)
{
    EXPECT_EQ(Utf8CStrToWide(nullptr), QString());
    EXPECT_EQ(Utf8CStrToWide(""), QString());
    EXPECT_EQ(Utf8CStrToWide("Привет"), QStringLiteral("Привет"));
    // Input that is not valid UTF-8 gives an empty string, not partly decoded text.
    EXPECT_EQ(Utf8CStrToWide("ab\xff\xfe"), QString());
}

TEST(FacadeText, Escaping)
{
    // The five HTML-special characters are escaped and newlines are left alone. The multiline form
    // also turns each LF into <br/> and keeps a preceding CR.
    EXPECT_EQ(FacadeContent::EscapeHtml(QStringLiteral("a\"b&c'd<e>f\ng")),
              QStringLiteral("a&quot;b&amp;c&apos;d&lt;e&gt;f\ng"));
    EXPECT_EQ(FacadeContent::EscapeHtmlMultiline(QStringLiteral("a<\r\nb\n")), QStringLiteral("a&lt;\r<br/>b<br/>"));
    EXPECT_EQ(FacadeBackgroundColor(), QStringLiteral("#F3F6FB"));
}

TEST(FacadeText, CardRecordMoveEmptiesTheSource)
{
    CardRecord a;
    a.id = 7;
    a.pos = 3;
    a.caption = QStringLiteral("c");
    a.imageSvg = QStringLiteral("<svg/>");
    a.colorExtra = QStringLiteral("#fff");
    // The move constructor leaves the source's strings empty. The source's id and pos are not
    // checked afterwards.
    CardRecord b(std::move(a));
    EXPECT_EQ(b.id, 7);
    EXPECT_EQ(b.pos, 3);
    EXPECT_EQ(b.caption, QStringLiteral("c"));
    EXPECT_EQ(b.colorExtra, QStringLiteral("#fff"));
    EXPECT_TRUE(a.caption.isEmpty());
    EXPECT_TRUE(a.imageSvg.isEmpty());
    EXPECT_TRUE(a.colorExtra.isEmpty());
}

TEST_F(FacadeFixture, EveryCardHeadHasASettingsControlThatPostsItsOwnCommand)
{
    FacadeContent(dbPath_).EnsureSchema();
    const auto first = Insert({.pos = 1, .caption = "Первая"});
    const auto second = Insert({.pos = 2, .caption = "Вторая"});
    const QString html = FacadeContent(dbPath_).Build();
    for (const auto id : {first, second}) {
        const QString card = CardMarkup(html, id);
        // section(..., 0, 0) keeps the text before the first body div, which is the card's head.
        const QString head = card.section(QStringLiteral("<div class=\"body\">"), 0, 0);
        EXPECT_TRUE(head.contains(
            QStringLiteral("class=\"card-settings\" title=\"Редактировать карточку\" aria-label=\"Редактировать "
                           "карточку\" onclick=\"onCardClickSettings(event, %1)\">")
                .arg(id)))
            << head.toStdString();
        // Exactly one settings control per card, passing the click event and that card's id.
        EXPECT_EQ(card.count(QStringLiteral("onCardClickSettings(")), 1);
    }
    // The control is left off paper (its click stops there: the bridge reads the nearest onclick only).
    EXPECT_FALSE(html.contains(QStringLiteral("onCardSettings(")));
    EXPECT_TRUE(html.contains(QStringLiteral("@media print { .card-settings { display:none; } }")));
    EXPECT_GT(html.indexOf(QStringLiteral("body { color:#EAF0FF; }")),
              html.indexOf(QStringLiteral(".card-settings {")));
}
