#include "render/markdown.h"

#include "tests/support/markdown_shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

const std::string kOpen = "<div class=\"mfc-md-container\">\n";
const std::string kClose = "\n</div>";

std::string Wrapped(const std::string& html) { return kOpen + html + kClose; }

std::string Plain(const std::string& text)
{
    CMarkdown md;
    return md.Render(text);
}

std::string Mine(const std::string& text)
{
    CMyMarkdown md;
    return md.Render(text);
}

// As the math pass writes it, and as it comes out of running text, where cmark decodes the references.
const std::string kInlineX = "<span class=\"math-inline\">&#92;(x&#92;)</span>";
const std::string kInlineXText = "<span class=\"math-inline\">\\(x\\)</span>";

} // namespace

TEST(MarkdownRender, EmptyAndBlankTexts)
{
    EXPECT_EQ(Plain(""), "");
    EXPECT_EQ(Plain(" "), Wrapped(""));
    EXPECT_EQ(Plain("Hello **x**"), Wrapped("<p>Hello <strong>x</strong></p>\n"));
}

TEST(MarkdownRender, NestedListsStayCommonMark)
{
    EXPECT_EQ(Plain("- a\n  1. b\n  2. c\n- d\n"),
              Wrapped("<ul>\n<li>a\n<ol>\n<li>b</li>\n<li>c</li>\n</ol>\n</li>\n<li>d</li>\n</ul>\n"));
}

TEST(MarkdownMath, InlineFormulas)
{
    struct Case {
        const char* text;
        std::string html;
    };
    const Case cases[] = {
        {"a $x$ b", "<p>a " + kInlineXText + " b</p>\n"},
        {"a \\(x\\) b", "<p>a " + kInlineXText + " b</p>\n"},
        // Any two single dollars pair up, so prices become a formula.
        {"Price $5 and $10", "<p>Price <span class=\"math-inline\">\\(5 and \\)</span>10</p>\n"},
        // An escaped dollar opens nothing and cmark shows the dollar itself.
        {"\\$5 and \\$6", "<p>$5 and $6</p>\n"},
        {"lone $ sign", "<p>lone $ sign</p>\n"},
        // The second dollar of an unclosed pair looks for a single closing dollar.
        {"$$x$ y", "<p>$" + kInlineXText + " y</p>\n"},
        {"`$x$` code", "<p>" + kInlineX + " code</p>\n"},
        {"`$` kept", "<p><code>$</code> kept</p>\n"},
        {"$a<b & c$", "<p><span class=\"math-inline\">\\(a&lt;b &amp; c\\)</span></p>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Plain(c.text), Wrapped(c.html)) << c.text;
}

TEST(MarkdownMath, DisplayFormulas)
{
    const std::string display = "<div class=\"math-display\">&#92;[ a+b &#92;]</div>\n";
    EXPECT_EQ(Plain("$$a+b$$"), Wrapped(display));
    EXPECT_EQ(Plain("\\[a+b\\]"), Wrapped(display));
    EXPECT_EQ(Plain("```math\na+b\n```"), Wrapped("<div class=\"math-display\">&#92;[ a+b\n &#92;]</div>\n"));
    EXPECT_EQ(Plain("```latex\na+b\n```"), Wrapped("<div class=\"math-display\">&#92;[ a+b\n &#92;]</div>\n"));
    EXPECT_EQ(Plain("```Math\na+b\n```"), Wrapped("<pre><code class=\"language-Math\">a+b\n</code></pre>\n"));
    // Display math inside running text is raw inline HTML and its text still goes through inline parsing.
    EXPECT_EQ(Plain("see $$*a*$$ here"),
              Wrapped("<p>see <div class=\"math-display\">\\[ <em>a</em> \\]</div>\nhere</p>\n"));
}

TEST(MarkdownMath, AFormulaNestedTooDeepIsShownAsWrittenAndOneAsLongIsTypeset)
{
    std::string deep = "x";
    std::string wide;
    for (int i = 0; i < 200; ++i) {
        deep = "\\sqrt{" + deep + "}";
        wide += "\\sqrt{x}";
    }
    std::string lefts;
    for (int i = 0; i < 200; ++i)
        lefts += "\\left(";
    lefts += "x";
    for (int i = 0; i < 200; ++i)
        lefts += "\\right)";
    const struct {
        const char* what;
        std::string text;
        bool typeset;
    } cases[] = {
        {"200 roots nested, display", "$$" + deep + "$$", false},
        {"200 roots side by side, display", "$$" + wide + "$$", true},
        {"200 roots nested, inline", "a $" + deep + "$ b", false},
        {"200 roots side by side, inline", "a $" + wide + "$ b", true},
        {"200 brackets nested", "\\[" + lefts + "\\]", false},
        {"a derivation of 40 levels", "$$" + std::string(40, '{') + "x" + std::string(40, '}') + "$$", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string html = Mine(c.text);
        EXPECT_EQ(html.find("math-") != std::string::npos, c.typeset) << html.substr(0, 200);
        if (!c.typeset) {
            // Every character of the formula is there as text, and no Markdown was read in it.
            EXPECT_TRUE(html.find("\\sqrt{\\sqrt{") != std::string::npos
                        || html.find("\\left(\\left(") != std::string::npos);
            EXPECT_EQ(html.find("<em>"), std::string::npos);
        }
    }
}

TEST(MarkdownMath, CodeIsProtected)
{
    CMarkdown md;
    EXPECT_EQ(md.MathPass("```\n$x$\n```\n$y$"), "```\n$x$\n```\n<span class=\"math-inline\">&#92;(y&#92;)</span>");
    // Three backticks inside a line switch the fence state as well.
    EXPECT_EQ(md.MathPass("a ``` $x$"), "a ``` $x$");
    // Two backticks switch the code-span state twice, so nothing is protected.
    EXPECT_EQ(md.MathPass("``$x$``"), "``" + kInlineX + "``");
    // Tilde fences do not protect formulas.
    EXPECT_EQ(md.MathPass("~~~\n$x$\n~~~"), "~~~\n" + kInlineX + "\n~~~");
    // Formulas may cross lines.
    EXPECT_EQ(md.MathPass("$a\nb$"), "<span class=\"math-inline\">&#92;(a\nb&#92;)</span>");
}

TEST(MarkdownMath, ManyUnclosedOpenersStayText)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "\\[ \\( $$";
    CMarkdown md;
    const std::string out = md.MathPass(text);
    // Each "$$" pair closes the one before; the brackets stay as written.
    EXPECT_NE(out.find("\\[ \\( "), std::string::npos);
    EXPECT_EQ(md.MathPass("\\[ a \\( b"), "\\[ a \\( b");
}

TEST(MarkdownTables, AlignmentsAndEmptyBody)
{
    const std::string expected = "<div class=\"table-wrapper\"><table class=\"custom-table\">\n"
                                 "  <thead>\n    <tr>\n"
                                 "      <th style=\"text-align: left;\">a</th>\n"
                                 "      <th style=\"text-align: right;\">b</th>\n"
                                 "    </tr>\n  </thead>\n"
                                 "  <tbody>\n"
                                 "  </tbody>\n</table>\n</div>\n";
    EXPECT_EQ(Plain("| a | b |\n|:-|-:|"), Wrapped(expected));
}

TEST(MarkdownTables, BodyRowsAndCells)
{
    const std::string text = "Intro\n"
                             "| Name | Value | Note |\n"
                             "|------|:-----:|------|\n"
                             "| **x** | a \\| b |\n"
                             "| 1 | 2 | 3 | 4 |\n"
                             "after\n";
    const std::string expected = "<p>Intro</p>\n"
                                 "<div class=\"table-wrapper\"><table class=\"custom-table\">\n"
                                 "  <thead>\n    <tr>\n"
                                 "      <th>Name</th>\n"
                                 "      <th style=\"text-align: center;\">Value</th>\n"
                                 "      <th>Note</th>\n"
                                 "    </tr>\n  </thead>\n"
                                 "  <tbody>\n"
                                 "    <tr>\n"
                                 "      <td><strong>x</strong></td>\n"
                                 "      <td style=\"text-align: center;\">a | b</td>\n"
                                 "      <td></td>\n"
                                 "    </tr>\n"
                                 "    <tr>\n"
                                 "      <td>1</td>\n"
                                 "      <td style=\"text-align: center;\">2</td>\n"
                                 "      <td>3</td>\n"
                                 "      <td>4</td>\n"
                                 "    </tr>\n"
                                 "  </tbody>\n</table>\n</div>\n"
                                 "<p>after</p>\n";
    EXPECT_EQ(Plain(text), Wrapped(expected));
}

TEST(MarkdownTables, CellsUseTheHooks)
{
    CMyMarkdown md;
    std::vector<std::string> cells{"`$x$`", "[site](http://a.b)", "", "\\*y"};
    md.RenderCells(cells);
    EXPECT_EQ(cells[0], kInlineX);
    EXPECT_NE(cells[1].find("class=\"mfc-app-link\""), std::string::npos);
    EXPECT_EQ(cells[2], "");
    EXPECT_EQ(cells[3], "*y");
}

TEST(MarkdownTables, PassLeavesNonTablesAlone)
{
    CMarkdown md;
    // No hyphen in the separator, a foreign character, no pipe in the header, header on the last line.
    for (const char* text : {"| a |\n| : |", "| a |\n|-x-|", "a\n|---|", "| a |"})
        EXPECT_EQ(md.TablePass(text), std::string(text) + "\n") << text;
    EXPECT_EQ(md.TablePass("a\r\nb\n"), "a\nb\n");
    // Inside a fence nothing is a table; the fence line ending a table is handled as a fence.
    EXPECT_EQ(md.TablePass("```\n| a |\n|---|\n```"), "```\n| a |\n|---|\n```\n");
    const std::string out = md.TablePass("| a |\n|---|\n| 1 |\n```\n| b |\n|---|\n```");
    EXPECT_NE(out.find("<td>1</td>"), std::string::npos);
    EXPECT_NE(out.find("```\n| b |\n|---|\n```\n"), std::string::npos);
}

TEST(MarkdownTables, Helpers)
{
    EXPECT_EQ(TrimAscii(" \t\v\f\r\nx y\n "), "x y");
    EXPECT_EQ(SplitTableCells("| a | b |"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitTableCells("a|b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitTableCells("|"), (std::vector<std::string>{""}));
    EXPECT_EQ(SplitTableCells("| a \\| b | c\\*d |"), (std::vector<std::string>{"a | b", "c\\*d"}));
    EXPECT_EQ(SplitTableCells("| a\\\\b |"), (std::vector<std::string>{"a\\\\b"}));
    // A backslash right before the dropped trailing pipe is lost.
    EXPECT_EQ(SplitTableCells("| a\\|"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ParseTableAligns("|---|:--|--:|:-:|:|  |"), (std::vector<int>{0, 1, 3, 2, 2, 0}));

    const std::vector<std::string_view> lines{"| a |", "|---|", "x", "| b", " | :- |", "|"};
    EXPECT_TRUE(IsPipeTableStart(lines, 0));
    EXPECT_FALSE(IsPipeTableStart(lines, 1));
    EXPECT_TRUE(IsPipeTableStart(lines, 3));
    EXPECT_FALSE(IsPipeTableStart(lines, 5));
}

TEST(MarkdownCode, PlainRendererBlocks)
{
    EXPECT_EQ(Plain("```\nint a;\n```"), Wrapped("<pre><code>int a;\n</code></pre>\n"));
    EXPECT_EQ(Plain("    x < y\n"), Wrapped("<pre><code>x &lt; y\n</code></pre>\n"));
    EXPECT_EQ(Plain("```cpp\n\"a\" & 'b'\n```"),
              Wrapped("<pre><code class=\"language-cpp\">&quot;a&quot; &amp; &apos;b&apos;\n</code></pre>\n"));
}

TEST(MarkdownCode, LabelledBlocks)
{
    const auto block = [](const std::string& label, const std::string& info, const std::string& code) {
        const std::string language = info.empty() ? "" : " class=\"language-" + info + "\"";
        return "<div class=\"code-container\"><span class=\"language-label\">" + label + "</span><pre><code" + language
               + ">" + code + "</code></pre></div>\n";
    };
    EXPECT_EQ(Mine("```json\n{}\n```"), Wrapped(block("JSON", "json", "{}\n")));
    EXPECT_EQ(Mine("```Json\n{}\n```"), Wrapped(block("Json", "Json", "{}\n")));
    EXPECT_EQ(Mine("```sh\nls\n```"), Wrapped(block("Command Prompt", "sh", "ls\n")));
    EXPECT_EQ(Mine("```\na<b\n```"), Wrapped(block("", "", "a&lt;b\n")));

    LanguageNames names{{"x", ""}};
    CMyMarkdown custom(names);
    EXPECT_EQ(custom.Render("```x\n1\n```"), Wrapped(block("x", "x", "1\n")));

    // The class takes the info string's first word when it is a language's name; a long label is cut.
    EXPECT_EQ(Mine("```python title=\"a\"\nx\n```"), Wrapped(block("python title=&quot;a&quot;", "python", "x\n")));
    const std::string longLabel(20000, 'l');
    EXPECT_EQ(Mine("```" + longLabel + "\nx\n```"), Wrapped(block(std::string(80, 'l') + "\u2026", "", "x\n")));
    // The cut counts characters, not bytes: a Cyrillic label keeps as many letters as a Latin one, and a character
    // is never cut in two.
    std::string cyrillic;
    for (int i = 0; i < 80; ++i)
        cyrillic += "\u0436";
    const struct {
        std::string info;
        std::string shown;
    } cuts[] = {
        {std::string(79, 'l') + "\u00e9", std::string(79, 'l') + "\u00e9"},
        {cyrillic, cyrillic},
        {cyrillic + "\u0436", cyrillic + "\u2026"},
        {std::string(79, 'l') + "\U0001F600", std::string(79, 'l') + "\u2026"},
        {std::string(78, 'l') + "\U0001F600", std::string(78, 'l') + "\U0001F600"},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.info);
        EXPECT_EQ(Mine("```" + c.info + "\nx\n```"), Wrapped(block(c.shown, "", "x\n")));
    }
}

TEST(MarkdownCode, HostileInfoStringStaysInsideAttributeAndLabel)
{
    const std::string html = Mine("```\"><img src=x onerror=alert(1)>\nx\n```");
    EXPECT_EQ(html.find("<img"), std::string::npos);
    // No attribute takes it: only a language's name becomes the code's class.
    EXPECT_NE(html.find("<pre><code>x\n"), std::string::npos);
    EXPECT_NE(html.find("<span class=\"language-label\">&quot;&gt;&lt;img"), std::string::npos);

    const std::string plain = Plain("```a\"b\nx\n```");
    EXPECT_NE(plain.find("<pre><code>x\n"), std::string::npos);
}

TEST(MarkdownLinks, PlainRendererLinks)
{
    EXPECT_EQ(Plain("[a](http://x.y \"T\")"),
              Wrapped("<p><a href=\"http://x.y\" target=\"_blank\" title=\"T\">a</a></p>\n"));
}

TEST(MarkdownLinks, AppLinksOpenTheExternalBrowser)
{
    EXPECT_EQ(Mine("[**a**](https://x.y/p?q=1&r=2)"),
              Wrapped("<p><a onclick=\"window.chrome.webview.postMessage({command: 'OpenExternalBrowser', url: "
                      "'https://x.y/p?q=1&amp;r=2'})\" style=\"color:blue;cursor:pointer;\" class=\"mfc-app-link\" "
                      "target=\"_blank\" ><strong>a</strong></a></p>\n"));
    EXPECT_EQ(Mine("[a](http://x \"t\")"),
              Wrapped("<p><a onclick=\"window.chrome.webview.postMessage({command: 'OpenExternalBrowser', url: "
                      "'http://x'})\" style=\"color:blue;cursor:pointer;\" class=\"mfc-app-link\" "
                      "target=\"_blank\"  title=\"t\">a</a></p>\n"));
    // Targets without "http" and very short ones become plain text.
    EXPECT_EQ(Mine("[mail](mailto:a@b.c) [doc](docs/a.md) [h](htt)"), Wrapped("<p>mail doc h</p>\n"));
}

TEST(MarkdownLinks, TargetCannotLeaveTheScriptString)
{
    const std::string html = Mine("[x](<http://a/'});alert(1);//\"x>)");
    // The apostrophe is escaped for the script, then the backslash-quote pair for the attribute.
    EXPECT_NE(html.find("url: 'http://a/\\&apos;});alert(1);//\\&quot;x'})\""), std::string::npos) << html;
}

TEST(MarkdownStyles, StyleSheet)
{
    CMarkdown none;
    EXPECT_EQ(none.StyleSheet(), "");

    CMarkdown md;
    MdStyle heading;
    heading.fontSize = "24px";
    heading.color = "#003366";
    heading.fontWeight = "bold";
    md.SetStyle(MdHeading1, heading);
    MdStyle para;
    para.extraCss = "margin: 0";
    md.SetStyle(MdParagraph, para);
    md.SetStyle(MdContainer, MdStyle{});
    const std::string css = md.StyleSheet();
    ASSERT_EQ(css.rfind("<style>\n", 0), 0u);
    const std::size_t p = css.find(".mfc-md-container p { margin: 0; }\n");
    const std::size_t h = css.find(".mfc-md-container h1 { font-size: 24px; color: #003366; font-weight: bold; }\n");
    EXPECT_NE(p, std::string::npos);
    EXPECT_NE(h, std::string::npos);
    EXPECT_LT(p, h);
    EXPECT_EQ(css.find(".mfc-md-container {"), std::string::npos);
    EXPECT_LT(h, css.find("\n.math-display {"));
    EXPECT_EQ(css.substr(css.size() - 9), "</style>\n");

    // A later style replaces the earlier one whole.
    MdStyle other;
    other.padding = "1px";
    md.SetStyle(MdHeading1, other);
    EXPECT_NE(md.StyleSheet().find(".mfc-md-container h1 { padding: 1px; }\n"), std::string::npos);

    // An all-empty style writes no rule, but the fixed CSS comes all the same.
    CMarkdown empty;
    empty.SetStyle(MdStrong, MdStyle{});
    const std::string fixedOnly = empty.StyleSheet();
    EXPECT_EQ(fixedOnly.find(".mfc-md-container"), std::string::npos);
    EXPECT_NE(fixedOnly.find(".custom-table tr:last-child td {"), std::string::npos);
    EXPECT_EQ(empty.Render("x").rfind(fixedOnly, 0), 0u);
}

TEST(MarkdownStyles, ToCssAndSelectors)
{
    MdStyle s;
    s.fontFamily = "Arial";
    s.backgroundColor = "red";
    s.border = "1px solid";
    s.borderRadius = "2px";
    s.extraCss = "margin: 0;";
    EXPECT_EQ(s.ToCss(),
              "font-family: Arial; background-color: red; border: 1px solid; border-radius: 2px; margin: 0; ");
    EXPECT_EQ(MdSelector(MdContainer), ".mfc-md-container");
    EXPECT_EQ(MdSelector(MdList), ".mfc-md-container ul, .mfc-md-container ol");
    EXPECT_EQ(MdSelector(MdInlineCode), ".mfc-md-container code:not(pre code)");
    EXPECT_EQ(MdSelector(40), ".mfc-md-container ");
}

TEST(MarkdownEscapes, HtmlAndScriptText)
{
    EXPECT_EQ(CMarkdown::EscapeHtml("\"&'<>\n\xD0\xB0"), "&quot;&amp;&apos;&lt;&gt;\n\xD0\xB0");
    EXPECT_EQ(EscapeJsString("C:\\a\\John's \"x\"\n</script>"), "C:\\\\a\\\\John\\'s \\\"x\\\"\\n\\x3C/script>");
    EXPECT_EQ(EscapeJsString("a\xE2\x80\xA8"
                             "b\x01"),
              "a\\u2028b\\x01");
    EXPECT_EQ(EscapeJsString("\xD0\xBF\xD1\x80\xD0\xB8"), "\xD0\xBF\xD1\x80\xD0\xB8");
}

TEST(MarkdownShapes, OutputIsBoundedByTheInputForEveryShape)
{
    // No rule may turn a byte of text into dozens of bytes of markup, nor grow the output faster than the text:
    // the output per input byte stays under a constant, and about the same at four times the text. One-character
    // cells under aligned columns stay within it too; only a code block's label and copy button, about 250
    // bytes, outweigh a fence of one short line.
    constexpr double kMaxBytesPerByte = 6;
    constexpr double kMaxBytesPerByteOfShortFences = 14;
    for (const markdown_shapes::Shape& shape : markdown_shapes::kShapes) {
        SCOPED_TRACE(shape.name);
        const double bound
            = std::string_view(shape.name) == "code_fences" ? kMaxBytesPerByteOfShortFences : kMaxBytesPerByte;
        double small = 0;
        for (const std::size_t size : {std::size_t{64} << 10, std::size_t{256} << 10}) {
            const std::string text = shape.make(size);
            const double perByte = static_cast<double>(CMyMarkdown().Render(text).size()) / text.size();
            EXPECT_LT(perByte, bound) << size;
            if (small > 0) {
                EXPECT_LT(perByte, small * 1.15) << size;
            }
            small = perByte;
        }
    }
}

TEST(MarkdownTables, ShortRowsAreCompletedWithinABudget)
{
    auto table = [](std::size_t columns, std::size_t rows) {
        return markdown_shapes::Repeat("|h", columns * 2) + "|\n" + markdown_shapes::Repeat("|-", columns * 2) + "|\n"
               + markdown_shapes::Repeat("|x|\n", rows * 4);
    };
    auto occurrences = [](const std::string& html, const std::string& piece) {
        std::size_t n = 0;
        for (std::size_t at = html.find(piece); at != std::string::npos; at = html.find(piece, at + 1))
            ++n;
        return n;
    };
    const std::string small = CMyMarkdown().Render(table(3, 2));
    EXPECT_NE(small.find("      <td>x</td>\n      <td></td>\n      <td></td>\n    </tr>"), std::string::npos);
    // 20,000 columns over 100 rows: as many empty cells as the table's own cells and 4096 more, the first
    // row completed, the last ones left short; nothing spans. Its markup would dwarf its text, so it is written
    // compact, where a cell is its start tag and its text.
    const std::string big = CMyMarkdown().Render(table(20000, 100));
    EXPECT_EQ(occurrences(big, "<td>") - occurrences(big, "<td>x"), 20100u + 4096u);
    EXPECT_EQ(occurrences(big, "<td>x"), 100u);
    EXPECT_NE(big.find("<td>x</tr>\n</tbody>"), std::string::npos);
    EXPECT_EQ(big.find("colspan"), std::string::npos);
    // A separator narrower than the header caps the completion at its width.
    const std::string capped = Plain("| a | b | c |\n|---|---|\n| 1 |\n");
    EXPECT_NE(capped.find("<td>1</td>\n      <td></td>\n    </tr>"), std::string::npos);
    // An empty cell has nothing to align and gets no alignment.
    EXPECT_NE(
        Plain("| a | b |\n|:-:|:-:|\n| | 1 |\n").find("<td></td>\n      <td style=\"text-align: center;\">1</td>"),
        std::string::npos);
}

namespace {

// Counts hook calls to show that a renderer's overrides are what Render uses.
class CountingMarkdown : public CMarkdown {
public:
    int tables = 0;
    std::string TableHtml(const std::vector<std::string>& header, const std::vector<int>& aligns,
                          const std::vector<std::vector<std::string>>& rows) override
    {
        ++tables;
        return CMarkdown::TableHtml(header, aligns, rows);
    }
    std::string MathHtml(const std::string& tex, bool display) override
    {
        return display ? "[D:" + tex + "]" : "[I:" + tex + "]";
    }
};

} // namespace

TEST(MarkdownHooks, OverridesAreUsed)
{
    CountingMarkdown md;
    const std::string html = md.Render("$a$ and $$b$$\n\n| x |\n|---|\n| `$c$` |\n");
    EXPECT_EQ(md.tables, 1);
    EXPECT_NE(html.find("[I:a] and [D:b]"), std::string::npos);
    EXPECT_NE(html.find("<td>[I:c]</td>"), std::string::npos);
}

namespace {

class CellProbe : public CMyMarkdown {
public:
    using CMarkdown::RenderCell;
};

} // namespace

TEST(MarkdownTables, CellsRenderedTogetherMatchCellsRenderedAlone)
{
    // Plain cells skip cmark and the others may share one document; neither may change a cell's HTML.
    const std::vector<std::string> cells{
        "**x**",
        "`p0`",
        "*a*",
        "# h",
        "> q",
        "---",
        "***",
        "- a",
        "- b",
        "* c",
        "1. x",
        "1) y",
        "12.5",
        "2024",
        "3.",
        "[l](http://a.b)",
        "[r]: /u",
        "[r]",
        "```a",
        "~~~",
        "<div>",
        "<!-- c",
        "a\\",
        "&amp; <b>",
        "\\*y",
        "_e_",
        "x <span>y</span>",
        "==",
        "2.5 млн",
        "Ünïcödé",
        "bad \xff utf",
        "`$x$`",
        "![i](a.png)",
        "a  b",
        "tab\tinside",
        "x\"y",
        "C++ & C#",
        "(a) {b} [c]",
        "#tag",
        "a # b",
        "100%",
        "e-mail: a@b.c",
        "=",
        "+",
        "+ x",
        "Заголовок: значение",
        "\xe2\x80\xa8",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "x\xc3",
    };
    CellProbe alone;
    std::vector<std::string> expected;
    for (const std::string& cell : cells)
        expected.push_back(alone.RenderCell(cell));
    CellProbe together;
    std::vector<std::string> rendered = cells;
    together.RenderCells(rendered);
    ASSERT_EQ(rendered.size(), expected.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        EXPECT_EQ(rendered[i], expected[i]) << "cell: " << cells[i];
    // The reference definition stays with its own cell.
    EXPECT_EQ(rendered[17], "[r]");
}

namespace {

// A renderer of its own type gets tables, code blocks and formulas from the hooks, whole; the stock ones write
// them in place.
class HookedMarkdown : public CMyMarkdown { };
class HookedPlainMarkdown : public CMarkdown { };

} // namespace

TEST(MarkdownTables, MarkupWrittenInPlaceMatchesTheHooks)
{
    const std::vector<std::string> cells{
        "x",         "**b**", "`c`",   "",      " ",   "a \\| b", "[l](http://a.b)", "# h", "- i",   "1. n",
        "&amp; <b>", "<div>", "`$x$`", "x\\*y", "Ünï", "```f",    "[r]: /u",         "[r]", "a\\\\", "\xe2\x80\xa8"};
    // Rows of every width under a wide aligned header, enough of them for many slices of cells, and more short
    // rows than the padding allows.
    std::string text = "Текст перед таблицей.\n\n| " + markdown_shapes::Repeat("h | ", 4 * 300) + "\n|"
                       + markdown_shapes::Repeat(":-:|--:|---|:--|", 16 * 75) + "\n";
    for (std::size_t row = 0; row < 600; ++row) {
        text += "|";
        for (std::size_t k = 0; k < (row * 7) % 60; ++k)
            text += " " + cells[(row + k) % cells.size()] + " |";
        text += row % 5 == 0 ? " \\\n" : "\n";
    }
    text += "\nПосле.\n\n```cpp\nint a = 1 < 2;\n```\n\n- пункт\n\n  ```\n  код\n  ```\n> ```math\n> a+b\n> ```\n\n"
            "    отступ\n\n| a |\n|---|\n| `$y$` |\n\n```\nбез конца";
    // The pages are big: a difference is shown where it starts.
    auto expectSame = [](const std::string& inPlace, const std::string& hooked) {
        const std::size_t at = static_cast<std::size_t>(
            std::mismatch(inPlace.begin(), inPlace.end(), hooked.begin(), hooked.end()).first - inPlace.begin());
        const std::size_t from = at < 80 ? 0 : at - 80;
        EXPECT_EQ(inPlace.size(), hooked.size());
        EXPECT_EQ(inPlace.substr(from, 200), hooked.substr(from, 200)) << "first difference at " << at;
    };
    expectSame(CMyMarkdown().Render(text), HookedMarkdown().Render(text));
    expectSame(CMarkdown().Render(text), HookedPlainMarkdown().Render(text));
}

TEST(MarkdownMath, PlainFormulasMatchTheHookInEveryContext)
{
    // Formulas that cmark keeps as plain text, formulas it does not, and the places around them that could tell
    // a placeholder from the markup: line ends, table cells, link targets, image descriptions, raw HTML.
    const std::vector<std::string> formulas{"$a_1^2$",   "\\(b\\)",      "$a*b$",   "$a * b$",
                                            "$_x$",      "$x_$",         "$a__b$",  "$\\alpha+\\beta$",
                                            "$\\{x\\}$", "$\\\\$",       "$a\\_b$", "$\\$",
                                            "$x!$",      "$\xc3\xa9_x$", "$a  b$",  "$x<y$",
                                            "$a'b$",     "$\\|x$",       "$\\`x$",  "$@#%^=+;:?/.,~-{}$",
                                            "$\\(x$",    "$a|b$"};
    const std::vector<std::pair<std::string, std::string>> places{
        {"", " текст"},
        {"", ""},
        {"", "  \n"},
        {"Текст ", "\nдальше"},
        {"*", "*"},
        {"a_", "_b"},
        {"", " y_ z* w"},
        {"**", "** и"},
        {"[a ", "](http://x) y"},
        {"[a](", ")"},
        {"[a]( ", ") x"},
        {"[a](<", ">) x"},
        {"[r]: ", " x\n\n[r]"},
        {"![d ", "](https://appassets/x.png)"},
        {"![d ", "](http://elsewhere/x.png)"},
        {"<div>\n", " x\n</div>"},
        {"<!-- ", " -->"},
        {"<b title=\"", "\">x"},
        {"\\\\", " x"},
        {"- ", " x\n- y"},
        {"> ", " x"},
        {"| h | k |\n|---|--:|\n| ", " | x |"},
        {"| h | k |\n|---|--:|\n| x ", " y | z |"},
        {"| ", " x | k |\n|---|---|\n| a | b |"},
        {"| h | k |\n|---|---|\n", " x"},
        {"| h | k |\n|---|---|\n| x | ", "\\"},
        {"| h | k |\n|---|---|\n| x | ", "\\|"},
        {"<http://a/", ">"},
    };
    for (const auto& [before, after] : places) {
        for (const std::string& formula : formulas) {
            const std::string text = before + formula + after;
            EXPECT_EQ(CMyMarkdown().Render(text), HookedMarkdown().Render(text)) << text;
            EXPECT_EQ(CMarkdown().Render(text), HookedPlainMarkdown().Render(text)) << text;
        }
    }
}

namespace {

// A renderer whose formulas have markup of their own, still with the formula's text escaped inside it.
class OwnFormulaMarkdown : public CMarkdown {
public:
    std::string MathHtml(const std::string& tex, bool display) override
    {
        return (display ? "<p class=\"f\">" : "<i class=\"f\">") + EscapeHtml(tex) + (display ? "</p>\n" : "</i>");
    }
};

// The contents of the page's code elements, in order.
std::vector<std::string> CodeTexts(const std::string& html)
{
    std::vector<std::string> texts;
    for (std::size_t at = html.find("<code"); at != std::string::npos; at = html.find("<code", at + 1)) {
        const std::size_t open = html.find('>', at);
        const std::size_t close = html.find("</code>", open);
        if (open == std::string::npos || close == std::string::npos)
            break;
        texts.push_back(html.substr(open + 1, close - open - 1));
    }
    return texts;
}

} // namespace

TEST(MarkdownMath, CodeShowsFormulasAsWritten)
{
    struct Case {
        const char* context;
        std::string text;
        std::vector<std::string> code;
    };
    const Case cases[] = {
        {"tilde fence", "~~~\n$x$, \\(y\\), $$z$$, \\[w\\], $a<b$\n~~~", {"$x$, \\(y\\), $$z$$, \\[w\\], $a&lt;b$\n"}},
        {"indented code", "Текст\n\n    $x$ и \\(y\\)\n    $$z$$\n", {"$x$ и \\(y\\)\n$$z$$\n"}},
        {"double-backtick span", "a ``$x$ и \\(y\\)`` b", {"$x$ и \\(y\\)"}},
        // cmark shows a line break inside a code span as a blank, and drops the next line's indentation.
        {"span with a line break", "a ``x $y\n   z$ и $$u\nv$$ w`` b", {"x $y z$ и $$u v$$ w"}},
        {"display formula in a code block", "~~~\n$$\na+b\n$$\n~~~", {"$$\na+b\n$$\n"}},
        {"fence in a list item", "- пункт\n\n  ~~~\n  $a\n    b$\n  ~~~", {"$a\n  b$\n"}},
        {"table cell", "| h |\n|---|\n| ``$x$ и y`` |", {"$x$ и y"}},
        // A formula whose closing dollar lies past the code keeps its text in the code.
        {"formula running from code into text", "~~~\n$ ls\n~~~\n\nИтого $5", {"$ ls\n"}},
        {"formula running from text into code", "Цена $5.\n\n```bash\n$ ls\n```", {"$ ls\n"}},
        {"formula running into a code span", "a $b `c$ d` e", {"c$ d"}},
    };
    for (const Case& c : cases) {
        const std::string plain = CMarkdown().Render(c.text);
        const std::string mine = CMyMarkdown().Render(c.text);
        for (const std::string& html : {plain, mine, HookedPlainMarkdown().Render(c.text),
                                        HookedMarkdown().Render(c.text), OwnFormulaMarkdown().Render(c.text)}) {
            EXPECT_EQ(CodeTexts(html), c.code) << c.context << "\n" << html;
            EXPECT_EQ(html.find("data-q"), std::string::npos) << c.context;
            EXPECT_EQ(html.find("q f="), std::string::npos) << c.context;
        }
        // Nothing of a rendering's own mark is left to tell two renderings apart.
        EXPECT_EQ(CMarkdown().Render(c.text), plain) << c.context;
        EXPECT_EQ(CMyMarkdown().Render(c.text), mine) << c.context;
    }
}

TEST(MarkdownMath, CodeWithAWholeFormulaKeepsItsRules)
{
    // A span that is one formula is a formula, however many backticks open it; a math block stays a display
    // formula, now of the text as written.
    EXPECT_EQ(Plain("``$x$``"), Wrapped("<p>" + kInlineX + "</p>\n"));
    EXPECT_EQ(Plain("~~~math\n$x$\n~~~"), Wrapped("<div class=\"math-display\">&#92;[ $x$\n &#92;]</div>\n"));
    EXPECT_EQ(Plain("~~~latex\n\\(x\\)\n~~~"), Wrapped("<div class=\"math-display\">&#92;[ \\(x\\)\n &#92;]</div>\n"));
    // A fence's info string is code text as well.
    EXPECT_EQ(Plain("~~~$x$ и $y$\nz\n~~~"), Wrapped("<pre><code>z\n</code></pre>\n"));
    EXPECT_NE(Mine("~~~$x$ и $y$\nz\n~~~").find("<span class=\"language-label\">$x$ и $y$</span>"), std::string::npos);
}

namespace {

// Every renderer the program has, and those that write their own formulas or tables.
std::vector<std::string> EveryRendering(const std::string& text)
{
    return {CMarkdown().Render(text), CMyMarkdown().Render(text), HookedPlainMarkdown().Render(text),
            HookedMarkdown().Render(text), OwnFormulaMarkdown().Render(text)};
}

// No trace of a rendering's own markup, and nothing that differs from one rendering to the next.
void ExpectNoTraceOfTheRenderer(const std::string& text, const std::string& context)
{
    const std::vector<std::string> first = EveryRendering(text);
    for (const std::string& html : first) {
        EXPECT_EQ(html.find("data-q"), std::string::npos) << context << "\n" << html;
        EXPECT_EQ(html.find("q f="), std::string::npos) << context << "\n" << html;
    }
    EXPECT_EQ(EveryRendering(text), first) << context;
}

} // namespace

// A link's or a picture's title is text the author wrote; a formula there shows as written.
TEST(MarkdownLinks, TitlesShowTheirFormulasAsWritten)
{
    struct Case {
        const char* context;
        std::string text;
        std::string title;
    };
    const Case cases[] = {
        {"display formula", "[r]: http://y\n'a \\[x^2\\] b'\n\n[r]", " title=\"a \\[x^2\\] b\""},
        {"inline formula", "[r]: http://y 'a $x$ и \\(y\\) b'\n\n[r]", " title=\"a $x$ и \\(y\\) b\""},
        {"picture", "![p][r]\n\n[r]: https://appassets/p.png '$$z$$'", " title=\"$$z$$\""},
    };
    for (const Case& c : cases) {
        const std::string html = Mine(c.text);
        EXPECT_NE(html.find(c.title), std::string::npos) << c.context << "\n" << html;
        ExpectNoTraceOfTheRenderer(c.text, c.context);
    }
}

TEST(MarkdownTables, CodeShowsTablesAsWritten)
{
    struct Case {
        const char* context;
        std::string text;
        std::vector<std::string> code;
    };
    const Case cases[] = {
        {"tilde fence holding a backtick fence",
         "~~~\n```\n| a | b |\n|:--|--:|\n| 1 | 2 |\n```\n~~~\n\nдалее",
         {"```\n| a | b |\n|:--|--:|\n| 1 | 2 |\n```\n"}},
        {"longer fence", "````\n```\n| a |\n|:-:|\n````", {"```\n| a |\n|:-:|\n"}},
        {"indented fence", "  ```\n| a |\n|---|\n  ```\n\nтекст", {"| a |\n|---|\n"}},
        {"unclosed fence", "````\n```\n| a |\n|---|", {"```\n| a |\n|---|\n"}},
        {"line feeds with carriage returns",
         "~~~\r\n```\r\n| a |\r\n|---|\r\n| b |\r\n~~~\r\n",
         {"```\n| a |\n|---|\n| b |\n"}},
        {"formulas in the cells",
         "~~~\n```\n| $x$ | \\(y\\) | $$z$$ |\n|---|---|---|\n| `$w$` | <b> | a&b |\n~~~",
         {"```\n| $x$ | \\(y\\) | $$z$$ |\n|---|---|---|\n| `$w$` | &lt;b&gt; | a&amp;b |\n"}},
        {"two tables in one block",
         "~~~\n```\n| a |\n|---|\n\n| b |\n|---|\n~~~",
         {"```\n| a |\n|---|\n\n| b |\n|---|\n"}},
    };
    for (const Case& c : cases) {
        for (const std::string& html : EveryRendering(c.text)) {
            EXPECT_EQ(CodeTexts(html), c.code) << c.context << "\n" << html;
            EXPECT_EQ(html.find("<table"), std::string::npos) << c.context;
        }
        ExpectNoTraceOfTheRenderer(c.text, c.context);
    }
}

TEST(MarkdownMath, MarkupTakenIntoAStrayTagShowsItsSource)
{
    // Raw HTML with a tag left open: the tag runs to the next ">", which is the renderer's own markup.
    struct Case {
        const char* context;
        std::string text;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"table after a stray tag", "<div>a<b\n| q | r |\n|---|---|\n| 1 | 2 |\n", {"| q | r |\n|---|---|\n| 1 | 2 |"}},
        {"formulas after a stray tag", "<div>x<b $$y$$ z \\(w\\) $v$ и $a<c$", {"$$y$$", "\\(w\\)", "$v$", "$a&lt;c$"}},
        {"formulas in a table after a stray tag",
         "<div>a<b\n| $x$ | \\(y+1\\) |\n|---|---|\n",
         {"| $x$ | \\(y+1\\) |"}},
        {"inside a comment", "<span>\n<!-- <b\n    | c |\n    |---|\n", {"| c |\n    |---|"}},
        {"quoted attribute", "<div>x<b a=\"$$y$$ z\"> \\(w\\)", {"$$y$$"}},
        {"many formulas", "<div>x<b " + markdown_shapes::Repeat("$a$ $$b$$ ", 200), {"$a$ $$b$$ $a$ $$b$$"}},
    };
    for (const Case& c : cases) {
        for (const std::string& html : EveryRendering(c.text)) {
            for (const std::string& shown : c.shown)
                EXPECT_NE(html.find(shown), std::string::npos) << c.context << ": " << shown << "\n" << html;
        }
        ExpectNoTraceOfTheRenderer(c.text, c.context);
    }
    // Markup that no stray tag takes stays markup, in the same raw HTML.
    const std::string kept = Plain("<div>x $y$ \\(w+1\\)</div>");
    EXPECT_NE(kept.find("<span class=\"math-inline\">&#92;(w+1&#92;)</span>"), std::string::npos) << kept;
}

TEST(MarkdownMath, FormulaAfterABackslashLeavesNoMark)
{
    // The math pass copies the backslash, and cmark reads it as escaping what follows: the formula's markup.
    struct Case {
        const char* context;
        std::string text;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"running text", "a \\\\(x\\) и \\\\(b*c_d\\) и \\\\\\\\(y\\) e", {"a \\(x\\) и \\(b*c_d\\) и \\\\(y\\) e"}},
        {"table cell", "| \\\\(x\\) | b |\n|---|---|", {"<th>\\(x\\)</th>"}},
        {"display formula", "a \\\\[x\\] b", {"\\[ x \\]"}},
        {"tilde fence", "~~~\n\\\\(x\\)\n~~~", {"<code>\\\\(x\\)\n</code>"}},
        {"raw HTML", "<div>\\\\(x\\)</div>", {"\\<span class=\"math-inline\">&#92;(x&#92;)</span>"}},
    };
    for (const Case& c : cases) {
        const std::string html = Plain(c.text);
        for (const std::string& shown : c.shown)
            EXPECT_NE(html.find(shown), std::string::npos) << c.context << ": " << shown << "\n" << html;
        ExpectNoTraceOfTheRenderer(c.text, c.context);
    }
}

// An HTML comment ends at the first "-->" of the text as written, also where that lies inside a formula: the
// comment takes the text up to there, and the formula it ends in shows as written. The rest of the answer (and
// the formulas before and after) is what it would be without the comment.
TEST(MarkdownMath, CommentEndingInsideAFormulaShowsTheFormulaAsWritten)
{
    struct Case {
        const char* context;
        std::string text;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"inline formula", "text <!-- a $x-->y$ b", {"&lt;!-- a $x-->y$ b"}},
        {"display formula", "text <!-- a $$x-->y$$ b", {"&lt;!-- a $$x-->y$$ b"}},
        // The escaped parenthesis after the comment is Markdown text; the next formula is one again.
        {"bracketed formulas", "a <!-- \\(x-->y\\) и \\[z-->w\\] b", {"&lt;!-- \\(x-->y) и ", "\\[ z--&gt;w \\]"}},
        {"formulas before and after",
         "a $p$ <!-- $q$ b $x-->y$ c $w$",
         {"<span class=\"math-inline\">\\(p\\)</span>", "$x-->y$ c <span class=\"math-inline\">\\(w\\)</span>"}},
        {"list item", "- пункт <!-- a $x-->y$ b $c$", {"<li>пункт &lt;!-- a $x-->y$ b <span class=\"math-inline\">"}},
        {"table cell",
         "| h | k |\n|---|---|\n| a <!-- $x-->y$ | $c$ |",
         {"<td>a &lt;!-- $x-->y$</td>", "<td><span class=\"math-inline\">\\(c\\)</span></td>"}},
        // At the start of a line the comment is a block, which ends on the line of its "-->": what follows is
        // Markdown again, not raw HTML to the end of the answer.
        {"block comment",
         "<!-- a $x-->y$ b\n\n```c\nint x;\n```\n\nтекст `код $w$` и $q$",
         {"<code class=\"language-c\">int x;\n</code>", "<code>код $w$</code>", "\\(q\\)</span>"}},
        {"quoted block comment",
         "> <!-- $$x-->y$$\n>\n> далее $d$",
         {"$$x-->y$$", "<p>далее <span class=\"math-inline\">"}},
    };
    for (const Case& c : cases) {
        const std::string html = Plain(c.text);
        for (const std::string& shown : c.shown)
            EXPECT_NE(html.find(shown), std::string::npos) << c.context << ": " << shown << "\n" << html;
        ExpectNoTraceOfTheRenderer(c.text, c.context);
    }
    // A comment that holds whole formulas keeps them as before; "--" in running text makes no comment.
    for (const std::string text : {"x <!-- a $x$ --> b $y$", "a <!-- b -- $x-->y$ c"})
        EXPECT_EQ(Plain(text).find("$x"), std::string::npos) << text;
}

#include "html_probe.h"

TEST(MarkdownLinks, TargetRoundTripsThroughAttributeAndScript)
{
    const std::string lead = "window.chrome.webview.postMessage({command: 'OpenExternalBrowser', url: ";
    for (const std::string target : {"https://a.b/c?d=1&e=2", "http://x/John's", "http://x/\"q\"", "http://x/a\\b",
                                     "http://x/</script>", "http://x/\xE2\x80\xA8"}) {
        CMyMarkdown md;
        std::string open;
        std::string close;
        md.LinkHtml(target, "", open, close);
        const HtmlDocument doc = ParseHtml(open + "x" + close);
        const auto links = doc.root->ByTag("a");
        ASSERT_EQ(links.size(), 1u) << target;
        const std::string onclick = links[0]->Attr("onclick");
        ASSERT_EQ(onclick.rfind(lead, 0), 0u) << onclick;
        EXPECT_EQ(JsSingleQuotedAt(onclick, lead.size()), target);
        EXPECT_EQ(onclick.substr(onclick.size() - 2), "})");
        EXPECT_EQ(links[0]->Attr("class"), "mfc-app-link");
        EXPECT_FALSE(links[0]->Has("href"));
    }
}

namespace {

std::string Repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t k = 0; k < times; ++k)
        text += piece;
    return text;
}

std::size_t Occurrences(const std::string& text, const std::string& piece)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

// The deepest nesting of lists and quotes in rendered HTML.
std::size_t ContainerDepth(const std::string& html)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        const std::string_view tag = std::string_view(html).substr(at + 1, 12);
        if (tag.substr(0, 3) == "ul>" || tag.substr(0, 3) == "ol>" || tag.substr(0, 3) == "ol "
            || tag == "blockquote>\n")
            deepest = std::max(deepest, ++depth);
        else if (tag.substr(0, 4) == "/ul>" || tag.substr(0, 4) == "/ol>" || tag.substr(0, 11) == "/blockquote")
            --depth;
    }
    return deepest;
}

} // namespace

TEST(MarkdownGuard, OrdinaryTextIsLeftAlone)
{
    std::string deepList;
    for (std::size_t depth = 0; depth < 20; ++depth)
        deepList += std::string(depth * 2, ' ') + "- z\n";
    const std::string cases[] = {
        deepList + "\n\n\n\nz\n",
        Repeat("> ", 30) + "z\n" + Repeat(">", 40) + " z\n",
        Repeat("1. ", 30) + "z\n",
        // A thematic break of spaced dashes or stars is no list, however long.
        Repeat("- ", 150) + "\n\n" + Repeat("* ", 150) + "\n",
        // Top-level fences keep their lines as written.
        "```\n" + Repeat(">", 150) + " z\n" + Repeat("![z](u) ", 100) + "\n```\n",
        "~~~~\n" + Repeat("- ", 150) + "z\n~~~\n" + Repeat("![z](u)\n", 10) + "~~~~\n",
        // Images: up to the limit in one paragraph, any number across paragraphs, list items or escapes.
        Repeat("![z](u) ", 64),
        Repeat(Repeat("![z](u) ", 40) + "\n\n", 10),
        Repeat("- ![z](u)\n", 200),
        Repeat("\\![z] ", 200) + Repeat("\\\\\\![z] ", 200),
    };
    for (const std::string& text : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(GuardCmarkInput(text, out)) << text.substr(0, 80);
        EXPECT_EQ(out, "untouched");
    }
}

TEST(MarkdownGuard, EscapesOnlyPastTheLimits)
{
    std::string out;
    // Markers from column 100 on, counting tabs to the next multiple of four.
    ASSERT_TRUE(GuardCmarkInput(Repeat(">", 102) + " z", out));
    EXPECT_EQ(out, Repeat(">", 100) + "\\>> z");
    ASSERT_TRUE(GuardCmarkInput(Repeat("- ", 51) + "z\n\n", out));
    EXPECT_EQ(out, Repeat("- ", 50) + "\\- z\n\n");
    ASSERT_TRUE(GuardCmarkInput(Repeat("10. ", 26) + "z", out));
    EXPECT_EQ(out, Repeat("10. ", 25) + "10\\. z");
    ASSERT_TRUE(GuardCmarkInput(Repeat("\t", 25) + "* z", out));
    EXPECT_EQ(out, Repeat("\t", 25) + "\\* z");
    // After a fence inside a container the guard stays on: only top-level fences are known to be code.
    ASSERT_TRUE(GuardCmarkInput("> ```\n" + Repeat(">", 101), out));
    EXPECT_EQ(out, "> ```\n" + Repeat(">", 100) + "\\>");
    // A fence inside raw HTML is no fence.
    ASSERT_TRUE(GuardCmarkInput("<pre>\n\n```\n</pre>\n" + Repeat(">", 101), out));
    EXPECT_EQ(out, "<pre>\n\n```\n</pre>\n" + Repeat(">", 100) + "\\>");
    // The 65th image opener of a paragraph; a list item that can interrupt a paragraph starts the count again,
    // one that cannot ("2.") does not.
    ASSERT_TRUE(GuardCmarkInput(Repeat("![z] ", 66), out));
    EXPECT_EQ(out, Repeat("![z] ", 64) + "\\![z] \\![z] ");
    EXPECT_FALSE(GuardCmarkInput(Repeat("1. " + Repeat("![z] ", 60) + "\n", 3), out));
    ASSERT_TRUE(GuardCmarkInput("z\n" + Repeat("2. " + Repeat("![z] ", 60) + "\n", 2), out));
    EXPECT_EQ(Occurrences(out, "\\![z]"), 56u);
}

TEST(MarkdownGuard, SlowShapesOfCmarkRenderLinearlyAndKeepTheirText)
{
    // Shapes on which cmark 0.30 alone takes time growing with the square of the input: containers nested deep
    // followed by blank lines or by many emphases, and repeated "![[]()". Each case: the text for a size, a
    // piece of text that must be in the output.
    struct Shape {
        const char* name;
        std::string (*make)(std::size_t n);
        const char* kept;
    };
    const Shape shapes[] = {
        {"list markers then blank lines", [](std::size_t n) { return Repeat("- ", n) + "z\n" + Repeat("\n", n); },
         "- - - - z</li>"},
        {"spaced list markers then blank lines", [](std::size_t n) { return Repeat(" -", n) + "z" + Repeat("\n", n); },
         "- - - -z</li>"},
        {"ordered markers then blank lines", [](std::size_t n) { return Repeat("1. ", n) + "z\n" + Repeat("\n", n); },
         "1. 1. 1. z</li>"},
        {"indented lists then blank lines",
         [](std::size_t n) {
             std::string text;
             for (std::size_t depth = 0; text.size() < n * 8; ++depth)
                 text += std::string(depth % 200 * 2, ' ') + "- z\n";
             return text + Repeat("\n", n);
         },
         "<li>z\n- z\n- z"},
        {"quotes then emphases", [](std::size_t n) { return Repeat(">", n) + Repeat("z*", n) + "\n"; },
         "&gt;&gt;&gt;z<em>z</em>"},
        {"list markers then emphases", [](std::size_t n) { return Repeat("- ", n) + Repeat("z*", n) + "\n"; },
         "- - - z<em>z</em>"},
        {"image openers around links", [](std::size_t n) { return Repeat("![z[]()", n); }, "![z![z![z![z"},
        {"image openers then links", [](std::size_t n) { return Repeat("![z", n) + Repeat("[]()", n); },
         "![z![z![z![z"},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::size_t previousIn = 0;
        std::size_t previousOut = 0;
        for (const std::size_t n : {4000, 8000, 16000}) {
            const std::string text = shape.make(n);
            const std::string html = CMyMarkdown().Render(text);
            // Every letter of the text is in the output, the markers past the limit as text.
            EXPECT_EQ(Occurrences(html, "z"), Occurrences(text, "z")) << n;
            EXPECT_NE(html.find(shape.kept), std::string::npos) << n;
            EXPECT_LE(ContainerDepth(html), 101u) << n;
            if (previousOut > 0) {
                const double grow = static_cast<double>(html.size()) / previousOut;
                const double inputGrow = static_cast<double>(text.size()) / previousIn;
                EXPECT_LT(grow, inputGrow * 1.2) << n;
            }
            previousIn = text.size();
            previousOut = html.size();
        }
    }
    // The cells of a table are guarded as well.
    const std::string cell = Repeat(">", 300) + Repeat("z*", 300);
    const std::string table = CMyMarkdown().Render("| a |\n|---|\n| " + cell + " |\n");
    EXPECT_EQ(ContainerDepth(table), 100u);
    EXPECT_EQ(Occurrences(table, "z"), 300u);
}
