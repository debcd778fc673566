// Answers are hostile input: whatever markup they carry must reach the page as text, while the renderer's own
// markup (code blocks, formulas, tables, links through the page bridge) keeps working.

#include "html_probe.h"
#include "render/inert_html.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"
#include "render/query_fragments.h"
#include "tests/support/hostile_payloads.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Origin that HostileMarkdown builds into each payload; ExpectInert fails if "evil.example" is
// still found in any attribute value of the page.
const QString kEvil = QStringLiteral("https://evil.example");

std::string RenderAnswer(const std::string& markdown)
{
    // CMyMarkdown is the renderer whose links go through the page bridge and whose code blocks
    // carry a language label, so its own markup is what ForeignMarkup must allow.
    CMyMarkdown renderer;
    MdStyle container;
    container.fontFamily = "Segoe UI, Tahoma, sans-serif";
    renderer.SetStyle(MdContainer, container);
    return renderer.Render(markdown);
}

QString AnswerPage(const std::string& markdown)
{
    // Wraps the answer in a full sheet page with default setup, so the probe sees the same frame
    // around a hostile answer as around a harmless one.
    return SheetPageHtmlWithHighlight(QString::fromStdString(RenderAnswer(markdown)), PageSetup{}, true);
}

// Text as the reader sees it (the probe leaves character references in text as written).
std::string Shown(std::string text)
{
    // The probe keeps references in text as written, so they are decoded here; "&amp;" comes last
    // so "&amp;lt;" ends as "&lt;" and is not decoded twice into "<".
    static const std::pair<const char*, const char*> refs[] = {
        {"&lt;", "<"},  {"&gt;", ">"},   {"&quot;", "\""}, {"&apos;", "'"},
        {"&#39;", "'"}, {"&#92;", "\\"}, {"&amp;", "&"},
    };
    for (const auto& [ref, value] : refs) {
        // The search resumes one past the replaced spot, so a value just written is not read
        // again: "&amp;amp;" becomes "&amp;" and stays so.
        for (std::size_t at = text.find(ref); at != std::string::npos; at = text.find(ref, at + 1))
            text.replace(at, std::char_traits<char>::length(ref), value);
    }
    return text;
}

// rfind with start 0 can only match at index 0, so this is a prefix test.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// What the renderer itself may write inside an answer; anything else there came from the answer as live markup.
std::string ForeignMarkup(const HtmlNode& node)
{
    // Returns an empty string for markup the renderer writes itself, else a description that the
    // caller's EXPECT_EQ prints as its failure.
    static const std::set<std::string> plainTags = {
        "p",    "ul",     "ol",   "li",    "blockquote", "h1",    "h2",      "h3",      "h4",  "h5",  "h6",
        "em",   "strong", "hr",   "br",    "pre",        "thead", "tbody",   "tr",      "b",   "i",   "u",
        "s",    "del",    "ins",  "kbd",   "mark",       "small", "details", "summary", "sup", "sub", "wbr",
        "code", "div",    "span", "table", "th",         "td",    "a",       "img",
    };
    const std::string& tag = node.tag;
    // Text nodes would be reported here too, so callers pass only elements.
    if (!plainTags.count(tag))
        return "element <" + tag + ">";
    // An attribute passes only by matching one rule below; any name not listed leaves ok false.
    for (const auto& [name, value] : node.attributes) {
        bool ok = false;
        if (name == "class") {
            static const std::set<std::string> classes = {
                "code-container", "code-header",   "copy-button",  "language-label", "copy-text",        "math-display",
                "math-inline",    "table-wrapper", "custom-table", "mfc-app-link",   "mfc-md-container",
            };
            // The class must equal one listed name, so "copy-button x" fails; only code may carry
            // a "language-" class taken from a fence's info string.
            ok = classes.count(value) || (tag == "code" && StartsWith(value, "language-"));
        } else if (name == "style") {
            // Inline styles pass as the renderer writes them for links and table alignment; only
            // values containing "url(" or "expression" are reported.
            ok = value.find("url(") == std::string::npos && value.find("expression") == std::string::npos;
        } else if (name == "onclick") {
            // Compiled once; it accepts only the OpenExternalBrowser bridge call with an http or
            // https address in one single-quoted string where every quote or backslash is escaped,
            // so nothing can follow the string.
            static const QRegularExpression link(QStringLiteral(
                R"(^window\.chrome\.webview\.postMessage\(\{command: 'OpenExternalBrowser', url: 'https?://([^'\\]|\\.)*'\}\)$)"));
            // The copy button is a div calling copyCode(this); links are a elements whose onclick
            // matches the bridge call exactly.
            ok = (tag == "div" && value == "copyCode(this)")
                 || (tag == "a" && link.match(QString::fromStdString(value)).hasMatch());
        } else if (name == "src") {
            // Sources are judged by the renderer's own IsAllowedImageUrl, so this agrees with what
            // the renderer lets through.
            ok = tag == "img" && IsAllowedImageUrl(value);
        } else if (name == "alt" || name == "title" || (name == "target" && value == "_blank")
                   || (name == "start" && tag == "ol")) {
            // alt and title take any value; target passes only as "_blank", start only on ol.
            ok = true;
        }
        if (!ok)
            return "attribute " + name + "=\"" + value + "\" on <" + tag + ">";
    }
    return {};
}

const HtmlNode* Container(const HtmlDocument& doc)
{
    // First div in document order whose class is exactly mfc-md-container; nullptr when the page
    // has none.
    return doc.root->Find([](const HtmlNode& n) { return n.tag == "div" && n.Attr("class") == "mfc-md-container"; });
}

// Elements of the page outside the answer, as tag names with their count.
std::map<std::string, int> FrameElements(const HtmlDocument& doc, const HtmlNode* container)
{
    std::map<std::string, int> counts;
    for (const HtmlNode* n : doc.root->FindAll([](const HtmlNode& x) { return x.tag != "#text"; })) {
        if (n != container && !n->IsInside(container))
            ++counts[n->tag];
    }
    return counts;
}

void ExpectInert(const std::string& markdown, const char* shownText)
{
    const QString page = AnswerPage(markdown);
    const HtmlDocument doc = ParseHtml(page);
    const HtmlNode* container = Container(doc);
    // ASSERT returns from the helper on failure, so later steps never use a null container.
    ASSERT_NE(container, nullptr);
    // Every element below the container, at any depth, must be markup the renderer itself writes.
    for (const HtmlNode* n : container->FindAll([](const HtmlNode& x) { return x.tag != "#text"; }))
        EXPECT_EQ(ForeignMarkup(*n), "");

    // Nothing left the answer's box: the page around it is the same as around a harmless answer.
    const HtmlDocument plain = ParseHtml(AnswerPage("plain words"));
    // Element counts outside the answer must equal those around "plain words"; a tag that escaped
    // the answer would add to them.
    EXPECT_EQ(FrameElements(doc, container), FrameElements(plain, Container(plain)));
    const HtmlNode* sheet
        = doc.root->Find([](const HtmlNode& n) { return n.tag == "div" && n.Attr("class") == "page"; });
    ASSERT_NE(sheet, nullptr);
    // The answer's box must still sit inside the page sheet, so no closing tag from the answer
    // ended the sheet early.
    EXPECT_TRUE(container->IsInside(sheet));

    // An empty shownText skips the text check; otherwise the payload must be visible as text once
    // the references the probe left are decoded.
    if (*shownText)
        EXPECT_NE(Shown(container->Text()).find(shownText), std::string::npos) << container->Text();
    // Searches the whole page, frame included, for any attribute that still carries the hostile
    // origin.
    const HtmlNode* live = doc.root->Find([](const HtmlNode& n) {
        for (const auto& [name, value] : n.attributes) {
            if (value.find("evil.example") != std::string::npos)
                return true;
        }
        return false;
    });
    EXPECT_EQ(live, nullptr) << "an address outside the machine is live in the page";
}

} // namespace

TEST(InertAnswers, HostilePayloadsStayText)
{
    for (const HostilePayload& payload : HostilePayloads()) {
        // SCOPED_TRACE names the payload in any failure raised inside ExpectInert.
        SCOPED_TRACE(payload.name);
        ExpectInert(HostileMarkdown(payload, kEvil).toStdString(), payload.shownText);
    }
}

TEST(InertAnswers, HostilePayloadsInReasoningStayText)
{
    for (const HostilePayload& payload : HostilePayloads()) {
        SCOPED_TRACE(payload.name);
        // Only the fields the block needs to render; the hostile text goes into the reasoning,
        // rendered by the same renderer as answers.
        QueryBlockInput block;
        block.queryText = QStringLiteral("q");
        block.modelId = QStringLiteral("openai/gpt");
        const std::string reasoning = RenderAnswer(HostileMarkdown(payload, kEvil).toStdString());
        const QString page = SheetPageHtmlWithHighlight(QueryBlockHtml(block, nullptr, reasoning), PageSetup{}, true);
        const HtmlDocument doc = ParseHtml(page);
        // The reasoning must land inside the element with id reasoning-box, and the answer
        // container inside that box.
        const HtmlNode* box = doc.root->ById("reasoning-box");
        ASSERT_NE(box, nullptr);
        const HtmlNode* container = Container(doc);
        ASSERT_NE(container, nullptr);
        EXPECT_TRUE(container->IsInside(box));
        // Unlike ExpectInert, no frame comparison is made here; only the markup inside the
        // container is checked.
        for (const HtmlNode* n : container->FindAll([](const HtmlNode& x) { return x.tag != "#text"; }))
            EXPECT_EQ(ForeignMarkup(*n), "");
    }
}

TEST(InertAnswers, HarmlessFormattingAndOwnMarkupStayLive)
{
    // One answer with allowed inline tags (one in upper case), inline and display formulas, an
    // aligned table, a fenced code block, a link whose target holds & and quotes, and two images
    // from allowed sources.
    const std::string answer = "Water is H<sub>2</sub>O, E = mc<sup>2</sup>, <b>bold</b> <i>it</i> <KBD>Ctrl</KBD>"
                               "<br/><details><summary>more</summary>hidden</details>\n\n"
                               "Inline $a<b$ and [site](https://example.org/a?b=1&c='2').\n\n"
                               "$$\\frac{1}{2}$$\n\n"
                               "| x | y |\n|---|:-:|\n| <sup>1</sup> | `$t$` |\n\n"
                               "```cpp\nint main() { return 1 < 2; }\n```\n\n"
                               "![logo](https://appassets/img/models/openai.png) ![dot](data:image/png;base64,AAAA)\n";
    const std::string html = RenderAnswer(answer);
    const HtmlDocument doc = ParseHtml(html);
    for (const char* tag : {"sub", "sup", "b", "i", "kbd", "br", "details", "summary"})
        EXPECT_FALSE(doc.root->ByTag(tag).empty()) << tag;
    const auto spans = doc.root->FindAll([](const HtmlNode& n) { return n.Attr("class") == "math-inline"; });
    // The two inline formulas are $a<b$ and the code span `$t$` in the table cell, which a span
    // holding one whole formula renders as math; spans[0] is the first in document order.
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(Shown(spans[0]->Text()), "\\(a<b\\)");
    const HtmlNode* display = doc.root->Find([](const HtmlNode& n) { return n.Attr("class") == "math-display"; });
    ASSERT_NE(display, nullptr);
    EXPECT_NE(Shown(display->Text()).find("\\frac{1}{2}"), std::string::npos);
    // The mark that told the renderer's own markup from the answer's never reaches the page.
    EXPECT_EQ(html.find("data-qn"), std::string::npos);
    EXPECT_EQ(html.find("data-qt"), std::string::npos);

    const HtmlNode* table = doc.root->Find([](const HtmlNode& n) { return n.Attr("class") == "custom-table"; });
    ASSERT_NE(table, nullptr);
    // The second header cell comes from the ":-:" column, so it is centred.
    EXPECT_EQ(table->ByTag("th")[1]->Attr("style"), "text-align: center;");
    EXPECT_FALSE(table->ByTag("sup").empty());

    const HtmlNode* code = doc.root->Find([](const HtmlNode& n) { return n.Attr("class") == "code-container"; });
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->ByTag("code")[0]->Attr("class"), "language-cpp");
    // The "<" in the code was escaped by the renderer and decodes back to the text as written.
    EXPECT_EQ(Shown(code->ByTag("code")[0]->Text()), "int main() { return 1 < 2; }\n");
    const HtmlNode* label = code->Find([](const HtmlNode& n) { return n.Attr("class") == "language-label"; });
    ASSERT_NE(label, nullptr);
    // The label comes from the language-name table, where "cpp" shows as "C++".
    EXPECT_EQ(Shown(label->Text()), "C++");

    const HtmlNode* link = doc.root->Find([](const HtmlNode& n) { return n.Attr("class") == "mfc-app-link"; });
    ASSERT_NE(link, nullptr);
    const std::string onclick = link->Attr("onclick");
    // "url: '" has six characters, so find + 5 points at the opening quote JsSingleQuotedAt
    // expects; the target then reads back unchanged, & and quotes included.
    EXPECT_EQ(JsSingleQuotedAt(onclick, onclick.find("url: '") + 5), "https://example.org/a?b=1&c='2'");
    EXPECT_EQ(link->Text(), "site");

    const auto images = doc.root->ByTag("img");
    // Both the appassets image and the data:image URL are allowed, so both stay.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0]->Attr("src"), "https://appassets/img/models/openai.png");
}

TEST(InertAnswers, ImagesComeOnlyFromTheMachineAndTheServiceHost)
{
    // The origin keeps only scheme, host and port: the path "/api/v1" is dropped.
    SetServiceImageOrigin("https://service.example:8443/api/v1");
    EXPECT_EQ(ServiceImageOrigin(), "https://service.example:8443");
    EXPECT_TRUE(IsAllowedImageUrl("https://service.example:8443/img/a.png"));
    // The host must match whole: a longer host starting with the service's name, or the same host
    // without the port, is refused.
    EXPECT_FALSE(IsAllowedImageUrl("https://service.example:8443.evil.example/a.png"));
    EXPECT_FALSE(IsAllowedImageUrl("https://service.example/img/a.png"));
    EXPECT_FALSE(IsAllowedImageUrl("https://appassets.evil.example/a.png"));
    EXPECT_FALSE(IsAllowedImageUrl("data:text/html,x"));
    // The data scheme is matched regardless of case, but only for image types, as data:text/html
    // above is refused.
    EXPECT_TRUE(IsAllowedImageUrl("DATA:image/svg+xml;base64,AAAA"));
    const std::string html = RenderAnswer("![a](https://service.example:8443/img/a.png)");
    EXPECT_NE(html.find("<img src=\"https://service.example:8443/img/a.png\""), std::string::npos);
    EXPECT_NE(ContentSecurityPolicy().indexOf(QStringLiteral("img-src 'self' https://appassets data: "
                                                             "https://service.example:8443;")),
              -1);
    // The origin is shared by the whole process; clearing it checks that a service image is then
    // dropped, and leaves later tests without an origin.
    SetServiceImageOrigin("");
    EXPECT_EQ(RenderAnswer("![a](https://service.example:8443/img/a.png)").find("<img"), std::string::npos);
}

TEST(InertAnswers, UnclosedFormattingIsClosedWithinTheAnswer)
{
    const std::string html = RenderAnswer("<details><summary>s\n\nrest <b>bold");
    EXPECT_NE(html.find("</b>"), std::string::npos);
    // The renderer closes details before the container's final </div>, so open tags cannot swallow
    // what follows the answer.
    EXPECT_LT(html.find("</details>"), html.rfind("</div>"));
    // A closing tag that closes nothing of the answer's is shown as text.
    EXPECT_NE(RenderAnswer("a </b> b").find("&lt;/b&gt;"), std::string::npos);
}

TEST(InertAnswers, CleanKeepsOnlyWhatIsAllowed)
{
    InertHtml inert;
    // Tag names are lower-cased and self-closing forms written plainly; the p left open is
    // remembered for CloseOpen.
    EXPECT_EQ(inert.Clean("<B>x</B><br/><hr ><p>y"), "<b>x</b><br><hr><p>y");
    EXPECT_EQ(inert.CloseOpen(), "</p>");
    // Any attribute turns a tag into text, so an answer cannot supply class=x.
    EXPECT_EQ(inert.Clean("<b class=x>y</b>"), "&lt;b class=x&gt;y&lt;/b&gt;");
    EXPECT_EQ(inert.Clean("a < b <!-- c --> <?x?> <!DOCTYPE html>"),
              "a &lt; b &lt;!-- c --> &lt;?x?> &lt;!DOCTYPE html>");
    InertHtml marked("m1");
    // Tags marked with "m1" by MarkTags are the renderer's own, so the cleaner built with that
    // mark keeps their class, and the mark itself does not reach the output.
    EXPECT_EQ(marked.Clean(InertHtml::MarkTags("<span class=\"math-inline\">x", "m1")),
              "<span class=\"math-inline\">x");
    // Only one span was opened, so the second closer closes nothing and is shown as text.
    EXPECT_EQ(marked.Clean("</span></span>"), "</span>&lt;/span&gt;");
}
