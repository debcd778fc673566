/*
 * Checks the HTML that the page wrappers put around a rendered body. Each test builds a page,
 * parses it with the probe parser and walks its head, its body and its style text. Open splits a
 * page into the document and its html, head, body and first body element, and takes the leading
 * Content-Security-Policy meta out of the head so that the remaining head elements can be compared
 * by tag. ExpectBodyOnPage then checks the frame that every wrapper shares. Rule and StyleText
 * read CSS as plain text, so the tests pin exact declarations and their order. Later tests cover
 * page setups read from the settings store, the icon font face, the template used for long screen
 * bodies, and the policy.
 */
#include "html_probe.h"
#include "render/page_wrappers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

namespace {

// The body that the wrapper tests insert. Its id lets ExpectBodyOnPage find it under the sheet,
// and the entity and the inner bold tag show that the body is neither re-escaped nor flattened.
const QString kBody = QStringLiteral("<p id=\"payload\">Привет &amp; <b>мир</b></p>");

// Returns the first direct element child with the given tag, or nullptr. Only one level is
// searched, so a deeper element with that tag is not found.
const HtmlNode* Child(const HtmlNode* node, const std::string& tag)
{
    for (const HtmlNode* child : node->Elements()) {
        if (child->tag == tag)
            return child;
    }
    return nullptr;
}

// Joins the text of every style element in document order, so that Rule and find see all of the
// page's CSS as one string.
std::string StyleText(const HtmlDocument& doc)
{
    std::string css;
    for (const HtmlNode* style : doc.root->ByTag("style"))
        css += style->text;
    return css;
}

// The rule of a selector, from the selector to its closing brace, or "" when there is none.
std::string Rule(const std::string& css, const std::string& selector)
{
    // This is a plain substring search, so "body" also matches the tail of "html, body {". That is
    // why the light-view test asks for "\nbody".
    const std::size_t at = css.find(selector + " {");
    if (at == std::string::npos)
        return {};
    // The length runs to the first '}' after the match, and that brace is included.
    return css.substr(at, css.find('}', at) - at + 1);
}

// The node pointers point into doc. Each one is null when Open could not find that part. sheet is
// the body's first element.
struct Page {
    HtmlDocument doc;
    const HtmlNode* html = nullptr;
    const HtmlNode* head = nullptr;
    const HtmlNode* body = nullptr;
    const HtmlNode* sheet = nullptr;
    std::string policy; // the Content-Security-Policy meta element, taken out of the head
};

Page Open(const QString& text)
{
    Page page;
    page.doc = ParseHtml(text);
    page.html = Child(page.doc.root.get(), "html");
    // Without an html element the other pointers stay null, and the ASSERTs in ExpectBodyOnPage
    // report it.
    if (!page.html)
        return page;
    page.head = Child(page.html, "head");
    if (page.head) {
        // Every wrapper opens its head with the page's security policy; the checks below look at the rest.
        auto& children = const_cast<HtmlNode*>(page.head)->children;
        // Only the first element child is looked at, because whitespace text nodes are skipped.
        // The loop stops there whether or not that element is the policy meta, so the iterator is
        // never used after erase.
        for (auto it = children.begin(); it != children.end(); ++it) {
            if ((*it)->tag == "#text")
                continue;
            if ((*it)->tag == "meta" && (*it)->Attr("http-equiv") == "Content-Security-Policy") {
                page.policy = (*it)->Attr("content");
                children.erase(it);
            }
            break;
        }
    }
    page.body = Child(page.html, "body");
    // The sheet is simply the body's first element; ExpectBodyOnPage requires it to be the div
    // with class page.
    if (page.body && !page.body->Elements().empty())
        page.sheet = page.body->Elements().front();
    return page;
}

// Returns the element tags in order, so that a whole head can be compared with an expected list in
// one EXPECT_EQ.
std::vector<std::string> Tags(const std::vector<const HtmlNode*>& nodes)
{
    std::vector<std::string> tags;
    for (const HtmlNode* n : nodes)
        tags.push_back(n->tag);
    return tags;
}

// Checks the frame that all four wrappers share: a doctype, a policy equal to
// ContentSecurityPolicy(), a head and a body, and kBody's paragraph as a direct child of the page
// div with its text kept as written. An ASSERT failure returns only from this helper, so the
// calling test goes on with its own checks.
void ExpectBodyOnPage(const Page& page)
{
    ASSERT_TRUE(page.doc.hasDoctype);
    EXPECT_EQ(page.policy, ContentSecurityPolicy().toStdString());
    ASSERT_NE(page.head, nullptr);
    ASSERT_NE(page.body, nullptr);
    ASSERT_NE(page.sheet, nullptr);
    EXPECT_EQ(page.sheet->tag, "div");
    EXPECT_EQ(page.sheet->Attr("class"), "page");
    const HtmlNode* payload = page.doc.root->ById("payload");
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->parent, page.sheet);
    EXPECT_EQ(payload->Text(), "Привет &amp; мир");
}

} // namespace

TEST(PageSetup, FallbacksByKind)
{
    // The fields are width, height, top, bottom, left and right, in millimetres, as the padding
    // check in the next test shows.
    const PageSetup stored{148, 210, 5, 6, 7, 8};
    for (int kind = 1; kind <= 6; ++kind) {
        // Kinds 1 to 6 take the stored setup when one is given. Without one they get 210 by 297
        // with 10 mm top and bottom and 19 mm sides.
        EXPECT_EQ(PageSetupForKind(kind, &stored), stored) << kind;
        EXPECT_EQ(PageSetupForKind(kind, nullptr), (PageSetup{210, 297, 10, 10, 19, 19})) << kind;
    }
    // Any other kind ignores the stored setup. It gets the same default, except for 8 mm in the
    // bottom field.
    for (int kind : {0, 7, -1})
        EXPECT_EQ(PageSetupForKind(kind, &stored), (PageSetup{210, 297, 10, 8, 19, 19})) << kind;
}

TEST(SheetPage, WebEngineVariant)
{
    // The third argument true picks the web-engine variant; the setup of 148 by 210 mm is checked
    // in the sheet rule below.
    const Page page = Open(SheetPageHtml(kBody, PageSetup{148, 210, 5, 6, 7, 8}, true));
    ExpectBodyOnPage(page);
    // The page script comes along: the page runs none of its controls' onclick texts (the scroll-to-top button).
    EXPECT_EQ(Tags(page.head->Elements()), (std::vector<std::string>{"meta", "meta", "style", "script"}));
    const auto metas = page.head->ByTag("meta");
    EXPECT_EQ(metas[0]->Attr("http-equiv"), "X-UA-Compatible");
    EXPECT_EQ(metas[0]->Attr("content"), "IE=edge");
    EXPECT_EQ(metas[1]->Attr("charset"), "utf-8");

    const std::string css = StyleText(page.doc);
    EXPECT_EQ(
        Rule(css, "body"),
        "body { background-color: #B0B7C9; display: flex; justify-content: flex-start; padding: 20px; margin: 0; }");
    const std::string sheet = Rule(css, ".page");
    EXPECT_NE(sheet.find("width: 148mm; min-height: 210mm;"), std::string::npos) << sheet;
    // Top, right, bottom, left.
    EXPECT_NE(sheet.find("padding: 5mm 8mm 6mm 7mm;"), std::string::npos) << sheet;
    // The body rule has to come before the sheet rule in the style text.
    EXPECT_LT(css.find("body {"), css.find(".page {"));
    const auto scripts = page.doc.root->ByTag("script");
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0]->Attr("src"), "https://appassets/quillora/page.js");
    // There is no stylesheet link here: only the highlight variants load one.
    EXPECT_TRUE(page.doc.root->ByTag("link").empty());
}

TEST(SheetPage, LightViewVariant)
{
    // Kind 7 with no store falls back to the default with an 8 mm bottom. Padding is written top,
    // right, bottom, left, so the expected value is "10mm 19mm 8mm 19mm".
    const Page page = Open(SheetPageHtml(kBody, PageSetupForKind(7, nullptr), false));
    ExpectBodyOnPage(page);
    EXPECT_EQ(Tags(page.head->Elements()), (std::vector<std::string>{"meta", "style"}));
    // The light view's only meta element carries no charset attribute.
    EXPECT_FALSE(page.head->ByTag("meta")[0]->Has("charset"));
    const std::string css = StyleText(page.doc);
    EXPECT_EQ(Rule(css, "html, body"),
              "html, body { height: 100%; margin: 0; padding: 0; background-color: #B0B7C9; overflow: auto; }");
    // The leading newline skips the "body {" inside the combined "html, body {" rule.
    EXPECT_EQ(Rule(css, "\nbody"), "\nbody { display: table; width: 100%; height: 100%; }");
    const std::string sheet = Rule(css, ".page");
    EXPECT_NE(sheet.find("width: 210mm; min-height: 297mm;"), std::string::npos);
    EXPECT_NE(sheet.find("padding: 10mm 19mm 8mm 19mm; display: inline-block; margin: 0 auto; }"), std::string::npos)
        << sheet;
    // The light-view style has to carry the high-contrast media query and the translate used for
    // centring.
    EXPECT_NE(css.find("@media all and (-ms-high-contrast: none), (-ms-high-contrast: active)"), std::string::npos);
    EXPECT_NE(css.find("transform: translate(-50%, -50%)"), std::string::npos);
}

TEST(SheetPage, HighlightWebEngineVariant)
{
    // PageSetup{} is default-constructed; nothing here depends on its sizes.
    const Page page = Open(SheetPageHtmlWithHighlight(kBody, PageSetup{}, true));
    ExpectBodyOnPage(page);
    EXPECT_EQ(Tags(page.head->Elements()),
              (std::vector<std::string>{"meta", "meta", "style", "link", "script", "script", "script"}));
    const auto headItems = page.head->Elements();
    EXPECT_EQ(headItems[3]->Attr("rel"), "stylesheet");
    EXPECT_EQ(headItems[3]->Attr("href"), "https://appassets/hl/styles/docco.min.css");
    // The program's own page script comes first, so that it configures MathJax; on screen formulas and code are
    // done as they come into view. No script is written into the page.
    EXPECT_EQ(headItems[4]->Attr("src"), "https://appassets/quillora/page.js");
    EXPECT_EQ(headItems[4]->Attr("data-lazy"), "1");
    EXPECT_EQ(headItems[5]->Attr("src"), "https://appassets/hl/highlight.min.js");
    EXPECT_EQ(headItems[6]->Attr("id"), "MathJax-script");
    EXPECT_TRUE(headItems[6]->Has("async"));
    EXPECT_EQ(headItems[6]->Attr("src"), "https://appassets/math/es5/tex-chtml.js");
    // Every script is loaded by src and none has inline text, in line with the policy's
    // script-src, which allows only the page itself and the asset host.
    for (const HtmlNode* script : page.doc.root->ByTag("script"))
        EXPECT_EQ(script->text, "") << script->Attr("src");

    // The page's own rules come first, then the block styles, in order.
    const std::string css = StyleText(page.doc);
    // Each selector has to occur after the previous one, starting from the sheet rule. The leading
    // newline makes each search match the start of a rule, so "pre" finds the stand-alone pre rule
    // rather than ".code-container pre".
    std::size_t last = css.find(".page {");
    for (const char* selector :
         {".win-icon", ".img-container", ".img-header", ".img-controls button", ".img-wrapper", ".img-wrapper img",
          "#img-modal", "#img-modal img", ".code-container", ".code-container pre", ".code-container pre code",
          ".code-header", ".language-label", ".copy-button", ".copy-button:hover", "pre"}) {
        const std::size_t at = css.find(std::string("\n") + selector + " {");
        ASSERT_NE(at, std::string::npos) << selector;
        EXPECT_GT(at, last) << selector;
        last = at;
    }

    // The body holds only the sheet div.
    EXPECT_EQ(Tags(page.body->Elements()), (std::vector<std::string>{"div"}));
}

TEST(SheetPage, HighlightLightViewVariant)
{
    const Page page = Open(SheetPageHtmlWithHighlight(kBody, PageSetup{}, false));
    ExpectBodyOnPage(page);
    EXPECT_EQ(Tags(page.head->Elements()),
              (std::vector<std::string>{"meta", "style", "link", "script", "script", "script"}));
    const auto headItems = page.head->Elements();
    // The light view loads a different stylesheet, a highlighter with a C++ language pack, and the
    // page script last, with no MathJax script.
    EXPECT_EQ(headItems[2]->Attr("href"), "https://appassets/styles/default.min.css");
    EXPECT_EQ(headItems[3]->Attr("src"), "https://appassets/highlight.min.js");
    EXPECT_EQ(headItems[4]->Attr("src"), "https://appassets/languages/cpp.min.js");
    EXPECT_EQ(headItems[5]->Attr("src"), "https://appassets/quillora/page.js");
    EXPECT_EQ(headItems[5]->text, "");
    EXPECT_EQ(page.doc.root->ById("MathJax-script"), nullptr);
    EXPECT_NE(StyleText(page.doc).find("display: table"), std::string::npos);
    EXPECT_EQ(Tags(page.body->Elements()), (std::vector<std::string>{"div"}));
}

TEST(PlainPage, WebEngineVariants)
{
    // PlainPageHtml gives the landscape layout and PlainPageHtmlWithHighlight the portrait one, as
    // the @page rules below require.
    const Page landscape = Open(PlainPageHtml(kBody, true));
    ExpectBodyOnPage(landscape);
    std::string css = StyleText(landscape.doc);
    // The landscape style carries both body rules: the one with 20px padding and the one with
    // millimetre padding, next to its @page rule.
    EXPECT_NE(css.find("body { padding: 20px; margin: 0; }"), std::string::npos);
    EXPECT_NE(css.find("@page { size: A4 landscape; margin: 8mm 0mm; }"), std::string::npos);
    EXPECT_NE(css.find("body { padding: 15mm 16mm 0mm 16mm; margin: 0mm; }"), std::string::npos);
    EXPECT_TRUE(landscape.doc.root->ByTag("script").empty());

    const Page portrait = Open(PlainPageHtmlWithHighlight(kBody, true));
    ExpectBodyOnPage(portrait);
    css = StyleText(portrait.doc);
    EXPECT_NE(css.find("@page { size: A4 portrait; margin: 8mm 0mm; }"), std::string::npos);
    // The portrait highlight page has no 20px padding, and it has the .code-container rule without
    // the rules for pre inside it.
    EXPECT_EQ(css.find("padding: 20px"), std::string::npos);
    EXPECT_NE(css.find(".code-container {"), std::string::npos);
    EXPECT_EQ(css.find(".code-container pre"), std::string::npos);
    // On paper everything is typeset and highlighted at once.
    const HtmlNode* pageScript = portrait.doc.root->Find(
        [](const HtmlNode& n) { return n.Attr("src") == "https://appassets/quillora/page.js"; });
    ASSERT_NE(pageScript, nullptr);
    EXPECT_FALSE(pageScript->Has("data-lazy"));
    // The script that tells the program when the formulas are typeset comes after the configuration and loads
    // MathJax itself; screen pages have none.
    const auto heads = portrait.head->Elements();
    // Gives the index of the first head element with the given src, or heads.size() when none has
    // it. The ASSERT below uses that to require that the print-ready script is there.
    const auto at = [&](const char* src) {
        return std::find_if(heads.begin(), heads.end(), [&](const HtmlNode* n) { return n->Attr("src") == src; })
               - heads.begin();
    };
    const auto ready = at("https://appassets/quillora/print-ready.js");
    ASSERT_LT(ready, static_cast<std::ptrdiff_t>(heads.size()));
    EXPECT_GT(ready, at("https://appassets/quillora/page.js"));
    EXPECT_EQ(portrait.doc.root->ById("MathJax-script"), nullptr);
    // A screen page with highlight carries no print-ready script.
    EXPECT_EQ(Open(SheetPageHtmlWithHighlight(kBody, PageSetup{}, true)).doc.root->Find([](const HtmlNode& n) {
        return n.Attr("src") == "https://appassets/quillora/print-ready.js";
    }),
              nullptr);
    EXPECT_EQ(Tags(portrait.body->Elements()), (std::vector<std::string>{"div"}));
}

// Once the program has read the icon font, every web-engine page carries it in its font face and names no file;
// before that, or after an empty font, the face names the font among the web assets.
TEST(PageWrappers, TheIconFontFaceCarriesTheFontOnceItIsSet)
{
    // Sets the font back to empty when the test ends, even after a failed ASSERT, so that later
    // tests build the face that names the font file.
    struct Reset {
        ~Reset() { SetIconFontData(QByteArray()); }
    } reset;
    // Ten bytes that include zero bytes. The explicit length keeps them all; the constructor that
    // takes only a char pointer would stop at the first zero.
    const QByteArray font("\x00\x01\x00\x00glyphs", 10);
    // The src expected once the font is set: the bytes, base64-encoded, inside a data URL.
    const std::string inPage
        = "src: url(data:font/ttf;base64," + font.toBase64().toStdString() + ") format('truetype')";
    const std::string file = "src: url('https://appassets/fonts/quillora-icons.ttf') format('truetype')";
    struct Case {
        const char* name;
        QString (*make)();
    } cases[] = {
        {"sheet", [] { return SheetPageHtml(kBody, PageSetup{}, true); }},
        {"sheet with highlight", [] { return SheetPageHtmlWithHighlight(kBody, PageSetup{}, true); }},
        {"plain", [] { return PlainPageHtml(kBody, true); }},
        {"plain with highlight", [] { return PlainPageHtmlWithHighlight(kBody, true); }},
    };
    // Runs first with the font set and then with an empty one. In each case the face must hold the
    // family and the matching src, and must not hold the other kind of source.
    for (const QByteArray& set : {font, QByteArray()}) {
        SetIconFontData(set);
        for (const Case& c : cases) {
            const std::string face = Rule(StyleText(Open(c.make()).doc), "@font-face");
            EXPECT_NE(face.find("font-family: 'Quillora Icons';"), std::string::npos) << c.name << ": " << face;
            EXPECT_NE(face.find(set.isEmpty() ? file : inPage), std::string::npos) << c.name << ": " << face;
            EXPECT_EQ(face.find(set.isEmpty() ? "data:" : "quillora-icons.ttf"), std::string::npos)
                << c.name << ": " << face;
        }
    }
}

TEST(PlainPage, LightViewVariants)
{
    const Page landscape = Open(PlainPageHtml(kBody, false));
    ExpectBodyOnPage(landscape);
    std::string css = StyleText(landscape.doc);
    // The light-view landscape page uses the table layout, keeps the high-contrast rules, and has
    // no min-height and no @page rule.
    EXPECT_NE(css.find("body { display: table;"), std::string::npos);
    EXPECT_NE(css.find("-ms-high-contrast"), std::string::npos);
    EXPECT_EQ(css.find("min-height"), std::string::npos);
    EXPECT_EQ(css.find("@page"), std::string::npos);
    // As in the sheet's light view, the first meta element has no charset.
    EXPECT_FALSE(landscape.head->ByTag("meta")[0]->Has("charset"));

    const Page portrait = Open(PlainPageHtmlWithHighlight(kBody, false));
    ExpectBodyOnPage(portrait);
    css = StyleText(portrait.doc);
    EXPECT_NE(css.find("html, body { height: 100%; margin: 0; padding: 0; overflow: auto; }"), std::string::npos);
    // The portrait light view sets no background anywhere in its styles.
    EXPECT_EQ(css.find("background"), std::string::npos);
    EXPECT_NE(portrait.doc.root->Find(
                  [](const HtmlNode& n) { return n.Attr("src") == "https://appassets/languages/cpp.min.js"; }),
              nullptr);
}

TEST(PageWrappers, BodyIsInsertedUnchanged)
{
    // The body holds a script string containing "</div>", a tab and an entity. Every wrapper, in
    // both views, must insert it byte for byte between the page div's tags.
    const QString body = QStringLiteral("<script>var a = '</div>'.length;</script>\t&nbsp;");
    for (bool web : {true, false}) {
        for (const QString& page :
             {SheetPageHtml(body, PageSetup{}, web), SheetPageHtmlWithHighlight(body, PageSetup{}, web),
              PlainPageHtml(body, web), PlainPageHtmlWithHighlight(body, web)}) {
            EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"page\">") + body + QStringLiteral("</div>")));
        }
    }
}

TEST(SheetPage, LongBodyOnScreenTravelsInATemplate)
{
    const QString paragraph = QStringLiteral("<p>Абзац с формулой <span class=\"math-inline\">\\(x^2\\)</span></p>\n");
    // Repeats the paragraph 64 * 1024 / size + 1 times, so the body is just over 64 * 1024 UTF-16
    // units long.
    const QString longBody = paragraph.repeated(64 * 1024 / paragraph.size() + 1);
    const QString held
        = QStringLiteral("<div class=\"page\"><template>") + longBody
          + QStringLiteral("</template><script src=\"https://appassets/quillora/parts.js\"></script></div>");
    const QString whole = QStringLiteral("<div class=\"page\">") + longBody + QStringLiteral("</div>");
    const QString page = SheetPageHtmlWithHighlight(longBody, PageSetup{}, true);
    // The script right after the template (from the assets) moves its nodes into the page and goes with it.
    EXPECT_TRUE(page.contains(held));

    // Short bodies, bodies that could end the template early, the light view and the paper layouts: whole.
    const QString closing = longBody + QStringLiteral("<code>&lt;/template&gt;</code></TEMPLATE >");
    EXPECT_FALSE(SheetPageHtmlWithHighlight(closing, PageSetup{}, true).contains(QStringLiteral("<template>")));
    EXPECT_TRUE(SheetPageHtmlWithHighlight(paragraph, PageSetup{}, true)
                    .contains(QStringLiteral("<div class=\"page\">") + paragraph + QStringLiteral("</div>")));
    // The same long body through the light view and through the three other wrappers on screen and
    // paper is inserted whole each time, with no template.
    for (const QString& other :
         {SheetPageHtmlWithHighlight(longBody, PageSetup{}, false), SheetPageHtml(longBody, PageSetup{}, true),
          PlainPageHtmlWithHighlight(longBody, true), PlainPageHtml(longBody, true)}) {
        EXPECT_TRUE(other.contains(whole));
        EXPECT_FALSE(other.contains(QStringLiteral("<template>")));
    }
}

#include "core/settings_tree.h"
#include "render/query_fragments.h"

namespace {

// Puts a page into the settings node fields that the settings lookup reads: long1 and long2 take
// width and height, int1 to int4 take top, bottom, left and right.
SettingsNode PageNode(int width, int height, int top, int bottom, int left, int right)
{
    SettingsNode node;
    node.long1 = width;
    node.long2 = height;
    node.int1 = top;
    node.int2 = bottom;
    node.int3 = left;
    node.int4 = right;
    return node;
}

} // namespace

TEST(PageSetup, ReadFromTheSettingsStore)
{
    SettingsTree store;
    // Kind 1 reads section 2; kind 2 (section 3) has no group here.
    store.sections[2].groups.push_back(SettingsGroup{PageNode(148, 210, 5, 6, 7, 8), {}});
    // Kind 1 finds its group. Kind 2 and a null store fall back to the 10 mm default. Kind 7 gets
    // the default with an 8 mm bottom even with a store.
    EXPECT_EQ(PageSetupFromSettings(1, &store), (PageSetup{148, 210, 5, 6, 7, 8}));
    EXPECT_EQ(PageSetupFromSettings(2, &store), (PageSetup{210, 297, 10, 10, 19, 19}));
    EXPECT_EQ(PageSetupFromSettings(1, nullptr), (PageSetup{210, 297, 10, 10, 19, 19}));
    EXPECT_EQ(PageSetupFromSettings(7, &store), (PageSetup{210, 297, 10, 8, 19, 19}));

    // This overload takes a kind and a store and builds the page from the setup read for that
    // kind.
    const QString page = SheetPageHtml(QStringLiteral("x"), 1, &store, true);
    EXPECT_TRUE(page.contains(QStringLiteral("width: 148mm; min-height: 210mm;")));
    EXPECT_TRUE(page.contains(QStringLiteral("padding: 5mm 8mm 6mm 7mm;")));
    // Kind 2 has no group, so the light highlight page gets the default padding "10mm 19mm 10mm
    // 19mm".
    EXPECT_TRUE(SheetPageHtmlWithHighlight(QStringLiteral("x"), 2, &store, false)
                    .contains(QStringLiteral("padding: 10mm 19mm 10mm 19mm;")));
}

TEST(PageSetup, QueryBlockWidthsFollowThePage)
{
    SettingsTree store;
    store.sections[2].groups.push_back(SettingsGroup{PageNode(210, 297, 10, 10, 10, 10), {}});
    const QueryBlockInput input = MakeQueryBlockInput(QStringLiteral("q"), QStringLiteral("openai/x"),
                                                      QStringLiteral("X"), QString(), 1, &store);
    // The widths are derived from the stored page of 210 mm with 10 mm margins. Each one ends in a
    // semicolon, ready to be spliced into a style.
    EXPECT_EQ(input.textWidthCss, QStringLiteral("178mm;"));
    EXPECT_EQ(input.imageWidthCss, QStringLiteral("160mm;"));
    EXPECT_EQ(input.modelId, QStringLiteral("openai/x"));
    // With no store, the widths keep the QueryBlockInput defaults.
    const QueryBlockInput fallback = MakeQueryBlockInput({}, {}, {}, {}, 1, nullptr);
    EXPECT_EQ(fallback.textWidthCss, QueryBlockInput{}.textWidthCss);
    EXPECT_EQ(fallback.imageWidthCss, QueryBlockInput{}.imageWidthCss);
}

TEST(PagePolicy, AllowsOnlyTheAssetsAndThePageItself)
{
    const QString policy = ContentSecurityPolicy();
    for (const char* part : {"default-src 'none'", "connect-src 'none'", "frame-src 'none'", "object-src 'none'",
                             "form-action 'none'", "base-uri 'none'", "script-src 'self' https://appassets;"})
        EXPECT_TRUE(policy.contains(QString::fromUtf8(part))) << part;
    // Scripts only from the assets: no inline script or handler and no javascript: address runs.
    EXPECT_FALSE(policy.contains(QStringLiteral("unsafe-eval")));
    // Exactly one unsafe-inline is allowed.
    EXPECT_EQ(policy.count(QStringLiteral("unsafe-inline")), 1); // the styles'
    EXPECT_TRUE(policy.contains(QStringLiteral("style-src 'self' https://appassets 'unsafe-inline'")));
    // The policy holds no double quote, so it can sit inside a double-quoted content attribute.
    EXPECT_FALSE(policy.contains(u'"'));

    // Whole pages from elsewhere get the policy in front of everything but their document type.
    const QString help = QStringLiteral("<!doctype html><html><head><script>alert(1)</script></head></html>");
    const QString guarded = WithContentSecurityPolicy(help);
    // The meta goes right after the doctype; a text without a doctype gets the meta at its very
    // start.
    EXPECT_TRUE(guarded.startsWith(QStringLiteral("<!doctype html>") + ContentSecurityPolicyMeta()));
    EXPECT_TRUE(WithContentSecurityPolicy(QStringLiteral("<p>x")).startsWith(ContentSecurityPolicyMeta()));
    // A wrapped page already has it and is left alone.
    const QString wrapped = SheetPageHtml(QStringLiteral("x"), PageSetup{}, true);
    // A page that already carries the policy is returned unchanged.
    EXPECT_EQ(WithContentSecurityPolicy(wrapped), wrapped);
}
