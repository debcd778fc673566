// The math pass: formulas ($...$, $$...$$, \(...\), \[...\]) are found before cmark sees the text, which
// would otherwise read their TeX as Markdown. Each gets the hook's markup, marked as the renderer's own, or a
// short placeholder that the rewrite turns back into what cmark would have made of that markup.
#include "render/markdown.h"

#include "render/markdown_text.h"

#include <cctype>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using markdown_text::IsAsciiPunctuation;
using markdown_text::IsAsciiSpace;
using markdown_text::Utf8SequenceAt;

namespace {

// Searches for the next closing delimiter. Unclosed openers would otherwise rescan the rest of the text each
// time; a failed or successful search answers every later query that starts before the hit.
class ForwardFinder {
public:
    ForwardFinder(std::string_view text, std::string_view needle)
        : m_text(text)
        , m_needle(needle)
    {
    }

    std::size_t From(std::size_t start)
    {
        if (m_from != std::string_view::npos && start >= m_from && (m_at == std::string_view::npos || m_at >= start))
            return m_at;
        m_from = start;
        m_at = start > m_text.size() ? std::string_view::npos : m_text.find(m_needle, start);
        return m_at;
    }

private:
    std::string_view m_text;
    std::string_view m_needle;
    std::size_t m_from = std::string_view::npos;
    std::size_t m_at = std::string_view::npos;
};

// A formula nested deeper than this (groups, \left…\right pairs, environments, definitions that may nest further)
// is not given to the typesetter: its output would be nested as deep, which the page's layout cannot take. No
// formula a person writes comes near it.
constexpr int kMostTexDepth = 48;

bool TexTooDeep(std::string_view tex)
{
    const auto word = [&](std::size_t at, std::string_view name) {
        return tex.substr(at, name.size()) == name
               && (at + name.size() >= tex.size() || !std::isalpha(static_cast<unsigned char>(tex[at + name.size()])));
    };
    int depth = 0;
    int definitions = 0;
    for (std::size_t i = 0; i < tex.size(); ++i) {
        const char c = tex[i];
        if (c == '\\') {
            ++i;
            if (word(i, "left") || word(i, "begin"))
                ++depth;
            else if (word(i, "right") || word(i, "end"))
                --depth;
            else if (word(i, "def") || word(i, "newcommand") || word(i, "renewcommand") || word(i, "let")
                     || word(i, "newenvironment") || word(i, "renewenvironment") || word(i, "DeclareMathOperator"))
                ++definitions;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        }
        if (depth + definitions > kMostTexDepth)
            return true;
    }
    return false;
}

// A formula refused as too deep stays as it was written, as text: each punctuation mark gets a backslash, so that
// nothing in it is read as Markdown either.
void AppendRefusedFormula(std::string& out, std::string_view source)
{
    for (const char c : source) {
        if (IsAsciiPunctuation(static_cast<unsigned char>(c)))
            out += '\\';
        out += c;
    }
}

// Whether a run of "*" or "_" between these characters can neither open nor close emphasis, so that cmark keeps
// it as text (its flanking rules, for ASCII neighbours).
bool IsInertDelimiterRun(char delimiter, unsigned char before, unsigned char after)
{
    const auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    const bool left = !space(after) && (!IsAsciiPunctuation(after) || space(before) || IsAsciiPunctuation(before));
    const bool right = !space(before) && (!IsAsciiPunctuation(before) || space(after) || IsAsciiPunctuation(after));
    if (delimiter == '_') {
        const bool opens = left && (!right || IsAsciiPunctuation(before));
        const bool closes = right && (!left || IsAsciiPunctuation(after));
        return !opens && !closes;
    }
    return !left && !right;
}

// The length of the piece of an inline formula's text at tex[i] that cmark, given the formula's markup in running
// text, would keep as plain text, or 0: no character that starts other syntax or that the markup escapes, no
// emphasis delimiter that could pair, valid UTF-8 on one line. The markup puts "(" before the text and "&" after.
std::size_t PlainTexPiece(std::string_view tex, std::size_t i)
{
    constexpr std::string_view kNotPlain = "`[]<>&\"'|";
    const auto c = static_cast<unsigned char>(tex[i]);
    // Line and paragraph separators and bidi controls are escaped by the markup.
    if (c >= 0x80)
        return c == 0xE2 ? 0 : Utf8SequenceAt(tex, i);
    if (c < 0x20 || c == 0x7F || kNotPlain.find(static_cast<char>(c)) != std::string_view::npos)
        return 0;
    if (c == '\\') {
        // An escaped punctuation character is text to cmark, but the table pass still splits at a pipe, and the
        // markup writes some as references.
        if (i + 1 == tex.size() || kNotPlain.find(tex[i + 1]) != std::string_view::npos)
            return 0;
        return IsAsciiPunctuation(static_cast<unsigned char>(tex[i + 1])) ? 2 : 1;
    }
    if (c != '*' && c != '_')
        return 1;
    std::size_t end = i;
    while (end < tex.size() && tex[end] == tex[i])
        ++end;
    const auto before = static_cast<unsigned char>(i == 0 ? '(' : tex[i - 1]);
    const auto after = static_cast<unsigned char>(end == tex.size() ? '&' : tex[end]);
    if (before >= 0x80 || after >= 0x80 || !IsInertDelimiterRun(tex[i], before, after))
        return 0;
    return end - i;
}

bool IsPlainInlineTex(std::string_view tex)
{
    if (tex.empty())
        return false;
    for (std::size_t i = 0; i < tex.size();) {
        const std::size_t n = PlainTexPiece(tex, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Whether the line goes on after position at with more than blanks, before the end of a table cell if the line
// is a table row. A backslash does not count: the table pass drops one at the end of a cell.
bool LineGoesOn(std::string_view text, std::size_t at)
{
    for (; at < text.size() && text[at] != '\n' && text[at] != '|'; ++at) {
        if (!IsAsciiSpace(text[at]) && text[at] != '\\')
            return true;
    }
    return false;
}

// Whether only blanks and container marks (quotes, list items) stand before position at on its line, so that an
// HTML block may start there.
bool AtLineStart(std::string_view text, std::size_t at)
{
    constexpr std::string_view kContainerMarks = " \t>-*+0123456789.)";
    while (at > 0 && text[at - 1] != '\n') {
        if (kContainerMarks.find(text[at - 1]) == std::string_view::npos)
            return false;
        --at;
    }
    return true;
}

std::string Cut(std::string_view text, std::size_t from, std::size_t to)
{
    return std::string(text.substr(from, to - from));
}

} // namespace

std::string CMarkdown::MathPass(std::string_view text)
{
    std::string out;
    MathPassInto(text, out);
    return out;
}

// What the math pass carries along the text: where each closing delimiter comes next, and whether it is in code.
struct CMarkdown::MathScan {
    std::string_view text;
    std::string& out;
    ForwardFinder displayDollars{text, "$$"};
    ForwardFinder displayBracket{text, "\\]"};
    ForwardFinder dollar{text, "$"};
    ForwardFinder inlineParen{text, "\\)"};
    ForwardFinder commentClose{text, "-->"};
    ForwardFinder dashes{text, "--"};
    bool inFence = false;
    bool inCodeSpan = false;
    // Where the "-->" that ends the HTML comment the scan is in starts, or npos.
    std::size_t commentEnd = std::string_view::npos;
};

void CMarkdown::MathPassInto(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    MathScan scan{text, out};
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = MathCodeAt(scan, i);
        if (next == std::string_view::npos)
            next = MathCommentAt(scan, i);
        if (next == std::string_view::npos)
            next = MathFormulaAt(scan, i);
        if (next == std::string_view::npos) {
            // Copy the run of characters that cannot start a rule.
            next = i + 1;
            while (next < text.size() && text[next] != '`' && text[next] != '$' && text[next] != '\\'
                   && text[next] != '<')
                ++next;
            out.append(text.substr(i, next - i));
        }
        i = next;
    }
}

// Fences and code spans, where formulas are no formulas: where the text at i goes on, or npos outside code.
std::size_t CMarkdown::MathCodeAt(MathScan& scan, std::size_t i)
{
    const std::string_view text = scan.text;
    const char c = text[i];
    if (c == '`' && text.substr(i, 3) == "```") {
        scan.inFence = !scan.inFence;
        scan.out.append("```");
        return i + 3;
    }
    if (c == '`') {
        if (!scan.inFence)
            scan.inCodeSpan = !scan.inCodeSpan;
        scan.out += c;
        return i + 1;
    }
    if (!scan.inFence && !scan.inCodeSpan)
        return std::string_view::npos;
    // Inside code only backticks matter: copy up to the next one.
    const std::size_t end = std::min(text.find('`', i), text.size());
    scan.out.append(text.substr(i, end - i));
    return end;
}

// An HTML comment's opener at i (outside code): where the comment ends is noted, as cmark will find it in the
// text as written. Where the text goes on, or npos when no comment starts there.
std::size_t CMarkdown::MathCommentAt(MathScan& scan, std::size_t i)
{
    const std::string_view text = scan.text;
    if (text.substr(i, 4) != "<!--")
        return std::string_view::npos;
    scan.out.append("<!--");
    if (scan.commentEnd != std::string_view::npos && i < scan.commentEnd)
        return i + 4; // inside a comment: text
    scan.commentEnd = std::string_view::npos;
    const std::size_t close = scan.commentClose.From(i + 2);
    if (close == std::string_view::npos)
        return i + 4;
    if (AtLineStart(text, i)) {
        scan.commentEnd = close; // an HTML block, which ends on the line that holds "-->"
        return i + 4;
    }
    // In running text the comment's text neither starts with ">" or "->" nor holds "--".
    if (close >= i + 4 && scan.dashes.From(i + 4) == close)
        scan.commentEnd = close;
    return i + 4;
}

// A formula from begin to end that the comment being scanned ends in is none: its text is kept as written, so that
// cmark ends the comment where it ends in that text, and the closing delimiter stays text (it opens no formula
// with the next one). Where the text goes on, or npos when the formula stays.
std::size_t CMarkdown::CommentSwallows(MathScan& scan, std::size_t begin, std::size_t end)
{
    if (scan.commentEnd == std::string_view::npos)
        return std::string_view::npos;
    const std::size_t stop = scan.commentEnd + 3;
    if (begin >= stop)
        scan.commentEnd = std::string_view::npos; // the comment ended before the formula
    if (begin >= stop || end <= scan.commentEnd)
        return std::string_view::npos;
    scan.out.append(scan.text.substr(begin, end - begin));
    scan.commentEnd = std::string_view::npos;
    return end;
}

// A formula, or an escaped dollar, at i: where the text goes on after it, or npos when none starts there. An
// opener without its closer is copied as text.
std::size_t CMarkdown::MathFormulaAt(MathScan& scan, std::size_t i)
{
    const std::string_view text = scan.text;
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\\' && next == '$') {
        scan.out.append("\\$");
        return i + 2;
    }
    // The kind of formula that opens at i: where its closer is looked for, and the delimiters' length.
    ForwardFinder* closer = nullptr;
    std::size_t delimiter = 2;
    if (c == '$' && next == '$')
        closer = &scan.displayDollars;
    else if (c == '\\' && next == '[')
        closer = &scan.displayBracket;
    else if (c == '\\' && next == '(')
        closer = &scan.inlineParen;
    else if (c == '$')
        closer = &scan.dollar;
    else
        return std::string_view::npos;
    if (closer == &scan.dollar)
        delimiter = 1;
    const std::size_t j = closer->From(i + delimiter);
    if (j == std::string_view::npos) {
        scan.out += c;
        return i + 1;
    }
    const std::size_t end = j + delimiter;
    if (const std::size_t swallowed = CommentSwallows(scan, i, end); swallowed != std::string_view::npos)
        return swallowed;
    if (TexTooDeep(text.substr(i + delimiter, j - i - delimiter))) {
        AppendRefusedFormula(scan.out, text.substr(i, end - i));
        return end;
    }
    if (closer == &scan.dollar || closer == &scan.inlineParen)
        AppendInlineFormula(scan.out, text, i + delimiter, j, end);
    else if (c == '$' || !AppendEscapedFormula(scan.out, text, i + 2, j, true))
        AppendOwnFormula(scan.out, text, {i, i + 2, j, end, true});
    return end;
}

void CMarkdown::AppendOwnFormula(std::string& out, std::string_view text, PassFormula formula)
{
    formula.outBegin = out.size();
    out += OwnHtml(MathHtml(Cut(text, formula.texBegin, formula.texEnd), formula.display));
    if (m_mark.empty())
        return;
    formula.outEnd = out.size();
    m_formulaText = text;
    m_passFormulas.list.push_back(formula);
}

// An inline formula whose text cmark would keep as one plain run gets a short placeholder in place of its markup,
// and the rewrite puts there what cmark would have made of the markup. The placeholder is a start tag, so it
// parses wherever the markup's start tag would; a "<" in its value keeps it from being read as a link target in
// angle brackets; and since a start tag alone on its line would open an HTML block, a formula that ends its line
// keeps its markup.
void CMarkdown::AppendInlineFormula(std::string& out, std::string_view text, std::size_t begin, std::size_t end,
                                    std::size_t after)
{
    const std::string_view tex = text.substr(begin, end - begin);
    if (AppendEscapedFormula(out, text, begin, end, false))
        return;
    if (m_mark.empty() || !StockTables() || !IsPlainInlineTex(tex) || !LineGoesOn(text, after)) {
        AppendOwnFormula(out, text, {begin - (after - end), begin, end, after, false});
        return;
    }
    m_formulaText = text;
    out += FormulaPrefix();
    out += std::to_string(m_formulas.size());
    out += "<\">";
    m_formulas.emplace_back(begin, end - begin);
}

// After a backslash that the math pass copied, cmark would read the markup's "<" as escaped, and the markup as
// text: an inline formula gets a placeholder, which that text gives back as the formula's source. Code and raw
// HTML treat it as the markup; a formula over several lines or with backticks keeps its markup, as their lines
// and code spans would change. A display formula keeps its markup, whose line ending code and raw HTML rely on;
// as text it loses only its mark.
bool CMarkdown::AppendEscapedFormula(std::string& out, std::string_view text, std::size_t begin, std::size_t end,
                                     bool display)
{
    std::size_t backslashes = 0;
    while (backslashes < out.size() && out[out.size() - 1 - backslashes] == '\\')
        ++backslashes;
    if (backslashes % 2 == 0 || m_mark.empty())
        return false;
    ++m_escapedFormulas;
    const std::string_view tex = text.substr(begin, end - begin);
    if (display || tex.find_first_of("\r\n`") != std::string_view::npos)
        return false;
    m_formulaText = text;
    out += FormulaPrefix();
    out += std::to_string(m_formulas.size());
    out += "<\">";
    m_formulas.emplace_back(begin, end - begin);
    return true;
}

bool CMarkdown::FormulaDisplay(std::size_t index) const { return m_formulaText[m_formulas[index].first - 1] == '['; }

// Short, since answers hold formulas by the thousand. A forged placeholder could only repeat a formula of the
// same text; part of the mark keeps one from being met by chance.
std::string CMarkdown::FormulaPrefix() const { return "<q f=\"" + m_mark.substr(0, 8) + "-"; }

std::string_view CMarkdown::FormulaTex(std::size_t index) const
{
    return m_formulaText.substr(m_formulas[index].first, m_formulas[index].second);
}

// The index of the placeholder that starts at html[at], or npos; end is set past it.
std::size_t CMarkdown::FormulaAt(std::string_view html, std::size_t at, std::string_view prefix, std::size_t& end) const
{
    if (html.substr(at, prefix.size()) != prefix)
        return std::string_view::npos;
    std::size_t k = at + prefix.size();
    std::size_t index = 0;
    const std::size_t digits = k;
    while (k < html.size() && k - digits < 12 && html[k] >= '0' && html[k] <= '9')
        index = index * 10 + static_cast<std::size_t>(html[k++] - '0');
    constexpr std::string_view close = "<\">";
    if (k == digits || html.substr(k, close.size()) != close || index >= m_formulas.size())
        return std::string_view::npos;
    end = k + close.size();
    return index;
}
