// Outside text in every page builder: names from the catalogue, chat names, prompts, card fields, balance rows,
// filter texts, the account and error texts. Each field gets each hostile text; the page must come out with the
// same elements and attributes as with a harmless text, and carry the hostile characters escaped.
#include "render/balance_page.h"
#include "render/chat_info_page.h"
#include "render/facade_content.h"
#include "render/models_page.h"
#include "render/queries_page.h"
#include "render/query_fragments.h"

#include "core/balance_table.h"
#include "core/database.h"
#include "core/db_connection.h"
#include "core/html_text.h"
#include "core/model_names.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree.h"
#include "core/tree_chats.h"
#include "page_escaping_table.h"
#include "support/captured_notifier.h"
#include "support/catalogue_fixtures.h"
#include "support/local_time.h"
#include "support/seed_db.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Seconds since the epoch, used both for stored timestamps and as the time a page is built for.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

TEST(HtmlEscapeText, BidiControlsCannotReachPastTheTextAndTurningTextIsSetApart)
{
    // closed: the escaping with what the text leaves open closed (an attribute's); a page's text also sets apart,
    // as a whole, text that holds right-to-left letters or bidi controls. inText: what the text forms (both) write
    // where a closer of the text's own closes nothing it opened, which would close the page's isolate around it.
    const struct {
        const char16_t* text;
        const char16_t* closed;
        bool setApart;
        const char16_t* inText = nullptr;
    } cases[] = {
        {u"\u202Eevil", u"&#x202E;evil&#x202C;", true},
        {u"\u202Eevil\u202C ok", u"&#x202E;evil&#x202C; ok", true},
        {u"\u2067a\u202Bb", u"&#x2067;a&#x202B;b&#x202C;&#x2069;", true},
        {u"\u2067a\u202Bb\u2069c", u"&#x2067;a&#x202B;b&#x2069;c", true}, // the isolate's end closes both
        {u"\u202Cclose only", u"&#x202C;close only", true, u"close only"},
        {u"\u2069\u05E9\u05DC (5)", u"&#x2069;\u05E9\u05DC (5)", true, u"\u05E9\u05DC (5)"},
        {u"\u2069\u2069\u2069\u0645\u0631 12", u"&#x2069;&#x2069;&#x2069;\u0645\u0631 12", true, u"\u0645\u0631 12"},
        {u"\u2067a\u202Cb\u2069\u2069", u"&#x2067;a&#x202C;b&#x2069;&#x2069;", true, u"&#x2067;ab&#x2069;"},
        {u"\u202Ba\u2069\u202C\u202C", u"&#x202B;a&#x2069;&#x202C;&#x202C;", true, u"&#x202B;a&#x202C;"},
        {u"\u05E9\u05DC\u05D5\u05DD (5)", u"\u05E9\u05DC\u05D5\u05DD (5)", true}, // Hebrew letters
        {u"x \u0661\u0662", u"x \u0661\u0662", true}, // Arabic-Indic digits
        {u"\U00010900 astral", u"\U00010900 astral", true}, // a right-to-left letter beyond the BMP
        {u"a\u2028b<'>", u"a&#x2028;b&lt;&apos;&gt;", false},
        {u"Модель GPT-4o \U0001F600 \u00AB\u00BB", u"Модель GPT-4o \U0001F600 \u00AB\u00BB", false},
    };
    // Text that is set apart is wrapped in a left-to-right mark plus a first-strong isolate, and
    // closed with a pop directional isolate.
    const QString start = QStringLiteral("&#x200E;&#x2068;"), end = QStringLiteral("&#x2069;");
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const QString closed = QString::fromUtf16(c.closed);
        // A case without its own inText expects the same text as the attribute form, only without
        // the isolate wrapper.
        const QString inText = c.inText ? QString::fromUtf16(c.inText) : closed;
        const QString shown = c.setApart ? start + inText + end : inText;
        EXPECT_EQ(HtmlEscapeText(text), shown) << text.toStdString();
        EXPECT_EQ(HtmlLines(text), shown) << text.toStdString();
        EXPECT_EQ(HtmlBuilder().Text(text).Html(), shown) << text.toStdString();
        // The std::string overload gives inText with no isolate wrapper, even for cases that are
        // set apart.
        EXPECT_EQ(QString::fromStdString(HtmlEscapeText(text.toStdString())), inText);
        // Attribute values are never wrapped in an isolate; they only get the closers their open
        // controls need.
        EXPECT_EQ(HtmlBuilder().Attr(u"title", text).Html(), QStringLiteral(" title=\"") + closed + u'"');
    }
    HtmlBuilder html;
    // Each Text call is set apart on its own, and Raw markup passes between them untouched. The
    // UTF-8 input gets the same treatment as the UTF-16 one, and Lines on text without
    // right-to-left content only turns the line break into <br>.
    html.Text(QStringLiteral("\u202Eимя")).Raw(u"<br>").Text(std::string_view("x\xE2\x80\xAEy")).Lines(u"a\nb");
    EXPECT_EQ(html.Html(),
              QStringLiteral("&#x200E;&#x2068;&#x202E;имя&#x202C;&#x2069;<br>&#x200E;&#x2068;x&#x202E;y&#x202C;&#x2069;"
                             "a<br>b"));
    // A line break ends an isolate: each line of the text is set apart.
    EXPECT_EQ(
        HtmlLines(u"\u05D0\nb\r\n"),
        QStringLiteral("&#x200E;&#x2068;\u05D0&#x2069;<br>&#x200E;&#x2068;b&#x2069;<br>&#x200E;&#x2068;&#x2069;"));
}

class PageEscaping : public ::testing::Test {
protected:
    // Every page build writes its files under this directory, so the test stops if it could not be
    // created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Callers append a counter and a file name directly to this path, so each build uses fresh
    // files side by side in the one directory.
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir_;
    CapturedNotifier notes_;
};

TEST_F(PageEscaping, ChatInformationPage)
{
    struct Texts {
        // Every text starts harmless, so each field setter changes exactly one of them and any
        // difference in the page comes from that field.
        QString chat = kHarmless, name = kHarmless, prename = kHarmless, prompt = kHarmless;
    };
    int run = 0;
    // Each call builds a new database, prompt tree and chat tree, so no state carries over between
    // hostile values.
    auto page = [&](const Texts& t, bool plain) {
        const QString folder = Path("chat") + QString::number(++run);
        Database db;
        EXPECT_TRUE(db.Open(folder + "quillora.db"));
        SeedModels(db.handle(), {NamedModel("a/b", t.name.toStdString(), t.prename.toStdString())});
        Tree prompts;
        const std::int32_t promptFolder = prompts.AddFolder(1, QStringLiteral("Промпты"));
        const std::int32_t prompt = prompts.AddItem(promptFolder, QStringLiteral("Мой"), t.prompt);
        // The prompt tree is written to the file that ChatInfoPage is later given, which is how
        // the prompt text reaches the page.
        EXPECT_TRUE(WriteTreeBin1(prompts, folder + "prompts.dat"));
        TreeChats tree;
        const std::int32_t chat = tree.AddChat(tree.AddFolder(1, QStringLiteral("Папка"), {}, {}), t.chat, {}, {});
        // The chat's number is set to the prompt item's id.
        tree.FindById(chat)->number = prompt;
        tree.AddModelNode(chat, QStringLiteral("a/b"), 0, {}, {});
        tree.FindById(tree.AddModelNode(chat, QStringLiteral("a/b"), 0, {}, {}))->number = 1; // a former model
        ChatInfoPage info(&tree, &db, folder + "prompts.dat");
        QString html;
        // plain selects BuildPlainPage; otherwise Build produces the web page.
        if (plain)
            info.BuildPlainPage(chat, html);
        else
            info.Build(chat, html);
        return html;
    };
    // The model fields are checked in both page forms. The system prompt is expected to be escaped
    // in the plain form but rendered as Markdown in the web form.
    for (const bool plain : {false, true}) {
        const std::vector<Field> fields = {
            {"model name",
             [&](const QString& s) {
                 Texts t;
                 t.name = s;
                 return page(t, plain);
             }},
            {"model prename",
             [&](const QString& s) {
                 Texts t;
                 t.prename = s;
                 return page(t, plain);
             }},
            // Rendered as Markdown on the web page: its own allowlist decides, the text must stay inert.
            {"system prompt",
             [&](const QString& s) {
                 Texts t;
                 t.prompt = s;
                 return page(t, plain);
             },
             plain ? Shown::Escaped : Shown::Markdown},
        };
        for (const Field& field : fields)
            ExpectInert(field);
    }
    // The chat name is checked on the web page only.
    ExpectInert({"chat name", [&](const QString& s) {
                     Texts t;
                     t.chat = s;
                     return page(t, false);
                 }});
}

TEST_F(PageEscaping, ExamplesPage)
{
    auto page = [](const std::function<void(CardRecord&)>& set) {
        CardRecord card;
        card.id = 1;
        card.pos = 1;
        // All four text fields start harmless, and each field setter overrides just one of them.
        card.caption = card.description = card.category = card.subcategory = kHarmless;
        set(card);
        return FacadeContent(QString()).CardsHtml({card});
    };
    const std::vector<Field> fields = {
        {"caption", [&](const QString& s) { return page([&](CardRecord& c) { c.caption = s; }); }},
        {"description", [&](const QString& s) { return page([&](CardRecord& c) { c.description = s; }); }},
        {"category", [&](const QString& s) { return page([&](CardRecord& c) { c.category = s; }); }},
        {"subcategory", [&](const QString& s) { return page([&](CardRecord& c) { c.subcategory = s; }); }},
        {"colour", [&](const QString& s) { return page([&](CardRecord& c) { c.color = s; }); }, Shown::Derived},
        {"second colour",
         [&](const QString& s) {
             return page([&](CardRecord& c) {
                 c.color = QStringLiteral("red");
                 c.colorExtra = s;
             });
         },
         Shown::Derived},
        {"error text", [](const QString& s) { return FacadeContent::ErrorPageHtml(s); }},
    };
    for (const Field& field : fields)
        ExpectInert(field);
}

TEST_F(PageEscaping, CardPictureIsAnImageThatCannotRunScript)
{
    CardRecord card;
    card.id = 1;
    card.pos = 1;
    // The picture carries an onload handler, a script element and a foreignObject with an onerror
    // image.
    card.imageSvg = QStringLiteral("<svg viewBox=\"0 0 10 10\" onload=\"alert(1)\"><script>alert(2)</script>"
                                   "<foreignObject><img src=x onerror=alert(3)></foreignObject></svg>");
    const QString html = FacadeContent(QString()).CardsHtml({card});
    const HtmlDocument doc = ParseHtml(html);
    // No svg or foreignObject element may appear in the page markup itself.
    EXPECT_TRUE(doc.root->ByTag("svg").empty());
    EXPECT_TRUE(doc.root->ByTag("foreignobject").empty());
    // The picture is base64-encoded into a data URI, so none of its script text can appear in the
    // page.
    EXPECT_FALSE(html.contains(QStringLiteral("alert(")));
    const HtmlNode* icon = doc.root->Find([](const HtmlNode& n) { return n.Attr("class") == "icon"; });
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->Elements().size(), 1u);
    const HtmlNode* image = icon->Elements().front();
    EXPECT_EQ(image->tag, "img");
    const std::string prefix = "data:image/svg+xml;base64,";
    ASSERT_EQ(image->Attr("src").rfind(prefix, 0), 0u);
    // The picture itself is kept, with the namespace an image needs to be drawn.
    const QByteArray svg = QByteArray::fromBase64(QByteArray::fromStdString(image->Attr("src").substr(prefix.size())));
    // The builder puts its own xmlns, color and fill attributes ahead of the picture's own
    // viewBox.
    EXPECT_TRUE(svg.startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" color=\"#fff\" fill=\"currentColor\" "
                               "viewBox=\"0 0 10 10\""));
    // The script stays inside the picture. Browsers do not run scripts in an SVG loaded as an img.
    EXPECT_TRUE(svg.contains("<script>alert(2)</script>"));
}

TEST_F(PageEscaping, ModelsPage)
{
    int run = 0;
    auto page = [&](const std::function<void(nlohmann::json&)>& set, const QString& search, const QString& error) {
        Database db;
        EXPECT_TRUE(db.Open(Path("models") + QString::number(++run) + ".db"));
        nlohmann::json record = CatalogueRecord(101, "maker/model");
        record["name"] = record["prename"] = record["description_ru"] = kHarmless.toStdString();
        // When the search text or the error is under test, the record gets a name that no search
        // text matches, and the other text is "-".
        if (search != kHarmless || error != kHarmless)
            record["name"] = record["prename"] = record["description_ru"] = "модель"; // matches no search
        set(record);
        EXPECT_TRUE(FillModelsTable(db.handle(), {record}));
        ModelsPageSettings settings;
        // Search is on, so the search text is written into the page.
        settings.searchOn = 1;
        settings.searchText = search;
        settings.showLogo = 1; // the prename shows beside the logo
        ModelsPage models(db, settings, true);
        models.SetUpdateError(error);
        return models.Build();
    };
    // record(key) gives a field setter that writes s into one record key. page is captured by
    // reference and lives for the whole test.
    auto record = [&](const char* key) {
        return [&page, key](const QString& s) {
            return page([&](nlohmann::json& r) { r[key] = s.toStdString(); }, kHarmless, kHarmless);
        };
    };
    const std::vector<Field> fields = {
        {"name", record("name")},
        {"prename", record("prename")},
        {"description", record("description_ru"), Shown::Derived},
        {"series", record("series"), Shown::Derived},
        {"search text", [&](const QString& s) { return page([](nlohmann::json&) {}, s, QStringLiteral("-")); }},
        {"update error", [&](const QString& s) { return page([](nlohmann::json&) {}, QStringLiteral("-"), s); }},
    };
    for (const Field& field : fields)
        ExpectInert(field);
}

TEST_F(PageEscaping, JournalPage)
{
    int run = 0;
    auto page = [&](const QString& name, const QString& model, const QString& prename,
                    const std::function<void(SettingsTree&)>& set) {
        const QString folder = Path("journal") + QString::number(++run);
        Database db{0};
        EXPECT_TRUE(openOrCreateDatabase(db, folder + "quillora.db"));
        SettingsTree settings(folder + "params.dat");
        ResetSettingsToDefaults(settings, Now());
        // These columns are switched on so the name, model, chat and link texts each have a column
        // to appear in.
        for (const char* p : {pos::kQueryColumnQuery, pos::kQueryColumnTokens, pos::kQueryColumnModel,
                              pos::kQueryColumnChat, pos::kQueryColumnLink})
            settings.SetInt(p, 1);
        set(settings);
        QueryRecord r;
        // The row is dated one minute before the build time.
        r.created = Now() - 60;
        r.name = name.toStdString();
        // A row that no filter text of the table selects.
        r.query = r.query_edited = r.response_edited = "запись";
        r.model_name = model.toStdString();
        r.model_prename = prename.toStdString();
        EXPECT_GT(insertRecord(db, r), 0);
        QueriesPage queries(&db, &settings, folder + "chats.dat", true);
        return queries.Build(Now());
    };
    // filter turns one text filter on and puts the hostile value in its text. The row's own texts
    // stay fixed, so only the filter text varies.
    auto filter = [&](const char* on, const char* text) {
        return [&page, on, text](const QString& s) {
            return page(QStringLiteral("запись"), QStringLiteral("запись"), QStringLiteral("запись"),
                        [&](SettingsTree& t) {
                            t.SetInt(on, 1);
                            t.SetText(text, s);
                        });
        };
    };
    auto none = [](SettingsTree&) {};
    const std::vector<Field> fields = {
        // The row's snippet writes its own markup, alone in its cell.
        {"query name", [&](const QString& s) { return page(s, kHarmless, kHarmless, none); }, Shown::Closed},
        {"model name", [&](const QString& s) { return page(kHarmless, s, kHarmless, none); }},
        {"model prename", [&](const QString& s) { return page(kHarmless, kHarmless, s, none); }},
        {"model name as a group",
         [&](const QString& s) {
             return page(kHarmless, s, kHarmless, [](SettingsTree& t) { t.SetInt(pos::kQueryGrouping, 3); });
         },
         Shown::Derived},
        {"query filter", filter(pos::kQueryTextFilterOn, pos::kQueryTextFilter)},
        {"answer filter", filter(pos::kAnswerTextFilterOn, pos::kAnswerTextFilter)},
        {"model filter", filter(pos::kQueryModelFilterOn, pos::kQueryModelFilter)},
    };
    for (const Field& field : fields)
        ExpectInert(field);
}

TEST_F(PageEscaping, BalancePage)
{
    int run = 0;
    auto page = [&](const std::function<void(std::map<std::string, QString>&)>& set) {
        // One map holds every outside text on the balance page. Each field setter replaces one
        // entry, and the rest stay harmless.
        std::map<std::string, QString> t = {{"payment", kHarmless}, {"sum", kHarmless},
                                            {"cost", kHarmless},    {"model", QStringLiteral("maker/model")},
                                            {"email", kHarmless},   {"name", kHarmless},
                                            {"prename", kHarmless}};
        set(t);
        const QString folder = Path("balance") + QString::number(++run);
        Database db{0};
        EXPECT_TRUE(openOrCreateDatabase(db, folder + "quillora.db"));
        SettingsTree settings(folder + "params.dat");
        ResetSettingsToDefaults(settings, Now());
        settings.SetInt(pos::kBalancePeriod, 9);
        settings.SetText(pos::kAccountEmail, t["email"]);
        // One top-up row and one usage row share the same timestamp. The usage row carries the
        // model key and the cost.
        SeedBalance(db, {{"2026-03-05 07:08:09", t["payment"].toStdString(), t["sum"].toStdString(), 1}},
                    {{"gen-1", "2026-03-05 07:08:09", t["model"].toStdString(), 1, 2, t["cost"].toStdString()}});
        ModelNameTable table;
        // The name table is keyed by the fixed "maker/model". When the "model" entry is replaced,
        // the usage row's model no longer has a name, which is the case the "model without a name"
        // field covers.
        table["maker/model"] = {t["name"].toStdString(), t["prename"].toStdString()};
        ModelNameMap names;
        names.Replace(table);
        BalancePageSources sources;
        sources.db = &db;
        sources.settings = &settings;
        sources.modelNames = &names;
        sources.webView2 = true;
        return BalancePage(sources).Build(false, Now());
    };
    // field(key) gives a setter that writes s into one map entry. page is captured by reference
    // and key by value.
    auto field = [&](const char* key) {
        return [&page, key](const QString& s) { return page([&](auto& t) { t[key] = s; }); };
    };
    const std::vector<Field> fields = {
        {"payment id", field("payment")}, {"top-up sum", field("sum")},
        {"cost", field("cost")},          {"model without a name", field("model"), Shown::Derived},
        {"model name", field("name")},    {"account", field("email")},
    };
    for (const Field& f : fields)
        ExpectInert(f);
}

} // namespace
