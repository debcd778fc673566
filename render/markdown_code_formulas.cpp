// Formulas inside code that the math pass did not recognise as code (tilde fences, indented blocks, code spans
// opened by several backticks): cmark finds the code after the pass has put the formulas' markup into it, so the
// code's text gets the formulas' source back.
#include "render/markdown.h"

#include "render/inert_html.h"

#include <cmark.h>

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

constexpr std::array<std::pair<std::string_view, char>, 6> kReferences{{
    {"&amp;", '&'},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
    {"&#92;", '\\'},
}};

// The character of a reference "&#x20XX;" at the start of text, or 0.
unsigned HexReference(std::string_view text)
{
    if (text.size() < 8 || text.substr(0, 5) != "&#x20" || text[7] != ';')
        return 0;
    unsigned value = 0x20;
    for (const char h : text.substr(5, 2)) {
        const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (digit < 0)
            return 0;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

void AppendUtf8(std::string& out, unsigned value)
{
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
}

// The reference at the start of text, decoded, and its length; an empty text when there is none.
std::pair<std::string, std::size_t> DecodeReference(std::string_view text)
{
    for (const auto& [reference, c] : kReferences) {
        if (text.substr(0, reference.size()) == reference)
            return {std::string(1, c), reference.size()};
    }
    std::string out;
    if (const unsigned value = HexReference(text); value != 0)
        AppendUtf8(out, value);
    return {out, out.empty() ? 0 : 8};
}

// A fence's info string is text that cmark decoded: references and backslash escapes are gone from it. Steps
// over one of them in markup at markup[i] when the literal holds what it stands for.
bool SkipDecoded(std::string_view markup, std::size_t& i, std::string_view literal, std::size_t& j)
{
    const auto punctuation = [](char c) {
        return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
    };
    if (markup[i] == '\\' && i + 1 < markup.size() && punctuation(markup[i + 1]) && literal[j] == markup[i + 1]) {
        ++i;
        return true;
    }
    if (markup[i] != '&')
        return false;
    const auto [decoded, length] = DecodeReference(markup.substr(i));
    if (length == 0)
        return false;
    // cmark decodes references first, so a backslash written as one still escapes what follows.
    if (decoded == "\\" && i + length < markup.size() && punctuation(markup[i + length])
        && literal[j] == markup[i + length]) {
        i += length;
        return true;
    }
    if (literal.substr(j, decoded.size()) != decoded)
        return false;
    i += length;
    j += decoded.size();
    return true;
}

// Where the markup matched code text: the code's place past it, and the places of the TeX in the code.
struct MarkupMatch {
    std::size_t end = 0;
    std::size_t texBegin = kNone;
    std::size_t texEnd = kNone;
    bool lastBreak = false; // the markup ends with a line ending that the code holds
};

// Walks markup and code text side by side; see MatchMarkup.
class MarkupMatcher {
public:
    MarkupMatcher(std::string_view markup, std::string_view literal, std::size_t at, std::size_t texBegin,
                  std::size_t texEnd, MarkupMatch& match)
        : m_markup(markup)
        , m_literal(literal)
        , m_j(at)
        , m_texBegin(texBegin)
        , m_texEnd(texEnd)
        , m_match(match)
    {
    }

    bool Run(bool decoded)
    {
        while (true) {
            Note();
            if (m_i == m_markup.size() || m_j == m_literal.size())
                break;
            if (IsLineEnd(m_markup[m_i])) {
                if (!MatchLineEnd())
                    return false;
            } else if (m_markup[m_i] == m_literal[m_j]) {
                ++m_i;
                ++m_j;
            } else if (!decoded || !SkipDecoded(m_markup, m_i, m_literal, m_j)) {
                return false;
            }
        }
        m_match.end = m_j;
        return true;
    }

private:
    // Notes where the TeX begins and ends in the code once the markup has reached those places.
    void Note()
    {
        if (m_i >= m_texBegin && m_match.texBegin == kNone)
            m_match.texBegin = m_j;
        if (m_i >= m_texEnd && m_match.texEnd == kNone)
            m_match.texEnd = m_j;
    }

    // A line ending of the markup: one in the code, or a blank in a code span; the blanks after it may be gone.
    bool MatchLineEnd()
    {
        m_i += m_markup[m_i] == '\r' && m_i + 1 < m_markup.size() && m_markup[m_i + 1] == '\n' ? 2 : 1;
        if (m_literal[m_j] == '\r')
            m_j += m_j + 1 < m_literal.size() && m_literal[m_j + 1] == '\n' ? 2 : 1;
        else if (m_literal[m_j] == '\n' || m_literal[m_j] == ' ')
            ++m_j;
        else
            return false;
        m_match.lastBreak = m_i == m_markup.size();
        for (; m_i < m_markup.size() && IsBlank(m_markup[m_i]); ++m_i) {
            Note();
            if (m_j < m_literal.size() && IsBlank(m_literal[m_j]))
                ++m_j;
        }
        return true;
    }

    std::string_view m_markup;
    std::string_view m_literal;
    std::size_t m_i = 0;
    std::size_t m_j;
    std::size_t m_texBegin;
    std::size_t m_texEnd;
    MarkupMatch& m_match;
};

// Whether markup, whose TeX stands at [texBegin, texEnd), stands in code at literal[at] as cmark leaves it: a
// code block keeps line endings, a code span shows a blank for each, and cmark drops leading blanks of a
// paragraph's lines and the indentation of containers. The code may end inside the markup.
bool MatchMarkup(std::string_view markup, std::string_view literal, std::size_t at, std::size_t texBegin,
                 std::size_t texEnd, bool decoded, MarkupMatch& match)
{
    return MarkupMatcher(markup, literal, at, texBegin, texEnd, match).Run(decoded);
}

// Text that the hook's escaping wrote, as it was: the five references of markup characters and the numeric
// ones of separators and bidi controls.
std::string UnescapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t next = std::min(text.find('&', i), text.size());
        out.append(text.substr(i, next - i));
        i = next;
        if (i == text.size())
            break;
        auto [decoded, length] = text.substr(i, 5) == "&#92;" ? std::pair<std::string, std::size_t>{"", 0}
                                                              : DecodeReference(text.substr(i));
        if (length == 0) {
            decoded = "&";
            length = 1;
        }
        out += decoded;
        i += length;
    }
    return out;
}

std::size_t CommonPrefix(std::string_view a, std::string_view b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

std::size_t CommonSuffix(std::string_view a, std::string_view b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

// Whether a ends with b, blanks and line endings aside (cmark drops some of them in code).
bool EndsAlike(std::string_view a, std::string_view b)
{
    const auto skip = [](std::string_view text, std::size_t& n) {
        while (n > 0 && (IsBlank(text[n - 1]) || IsLineEnd(text[n - 1])))
            --n;
    };
    std::size_t i = a.size();
    std::size_t j = b.size();
    while (true) {
        skip(a, i);
        skip(b, j);
        if (j == 0)
            return true;
        if (i == 0 || a[i - 1] != b[j - 1])
            return false;
        --i;
        --j;
    }
}

// The source of a formula whose markup matched code: its opening, what the code holds of its TeX, and its closing
// when the code holds the whole TeX. texBegin and texEnd: the TeX's place in the source; located: whether the TeX's
// place in the markup is known.
std::string SourceOfMatch(std::string_view source, std::size_t texBegin, std::size_t texEnd, bool located,
                          const MarkupMatch& match, std::string_view literal)
{
    const bool whole = match.texEnd != kNone;
    if (!located)
        return std::string(whole ? source : source.substr(0, texBegin));
    std::string formula(source.substr(0, texBegin));
    if (match.texBegin != kNone)
        formula += UnescapeText(literal.substr(match.texBegin, (whole ? match.texEnd : match.end) - match.texBegin));
    if (whole)
        formula += source.substr(texEnd);
    return formula;
}

} // namespace

void CMarkdown::PassFormulas::clear()
{
    list.clear();
    restored.clear();
    next = 0;
    output = {};
    probed = false;
    edges.clear();
    edgesListed = false;
    tries = kNone;
}

// Code comes in the order of the text, so the formula sought is mostly the next one; a text made to miss them
// all still costs a bounded number of tries, after which marks are only dropped.
bool CMarkdown::PassFormulas::Try()
{
    if (tries == kNone)
        tries = 8 * list.size() + 65536;
    if (tries == 0)
        return false;
    --tries;
    return true;
}

// The formulas whose TeX could open code (a backtick, a tilde fence, an indented line) and so end in it.
void CMarkdown::ListFormulaEdges()
{
    PassFormulas& formulas = m_passFormulas;
    if (formulas.edgesListed)
        return;
    formulas.edgesListed = true;
    for (std::size_t k = 0; k < formulas.list.size(); ++k) {
        const PassFormula& f = formulas.list[k];
        const std::string_view tex = m_formulaText.substr(f.texBegin, f.texEnd - f.texBegin);
        if (tex.find('`') != std::string_view::npos || tex.find("~~~") != std::string_view::npos
            || tex.find("\n    ") != std::string_view::npos || tex.find("\n\t") != std::string_view::npos)
            formulas.edges.push_back(k);
    }
}

void CMarkdown::RestoreCodeFormulas(const std::vector<cmark_node*>& code)
{
    PassFormulas& formulas = m_passFormulas;
    formulas.restored.resize(formulas.list.size());
    ListFormulaEdges();
    const std::string_view key = std::string_view(m_mark).substr(0, 8);
    std::string tabled;
    std::string ended;
    std::string restored;
    for (cmark_node* node : code) {
        const char* raw = cmark_node_get_literal(node);
        std::string_view literal = raw ? raw : "";
        const bool block = cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK;
        if (block)
            RestoreInfo(node, key);
        // A table's lines may hold formulas' markup, which is then given back below.
        const bool tables = block && !m_tables.empty() && RestoreCodeTables(literal, tabled);
        if (tables)
            literal = tabled;
        ended.clear();
        const bool end = !formulas.edges.empty() && RestoreFormulaEnd(literal, ended);
        if (end)
            literal = ended;
        restored.clear();
        if (literal.find(key) != std::string_view::npos)
            RestoreFormulas(literal, false, restored);
        else if (end || tables)
            restored = literal;
        else
            continue;
        // A code block's text ends with a line ending, also when the markup's own one was dropped.
        if (block && !literal.empty() && literal.back() == '\n' && (restored.empty() || restored.back() != '\n'))
            restored += '\n';
        cmark_node_set_literal(node, restored.c_str());
    }
}

std::size_t CMarkdown::TableAt(std::string_view text, std::size_t at, std::size_t& end) const
{
    const std::string open = "<div data-qt=\"" + m_mark + "-";
    if (text.substr(at, open.size()) != open)
        return kNone;
    std::size_t k = at + open.size();
    const std::size_t digits = k;
    std::size_t index = 0;
    while (k < text.size() && k - digits < 12 && text[k] >= '0' && text[k] <= '9')
        index = index * 10 + static_cast<std::size_t>(text[k++] - '0');
    constexpr std::string_view close = "\"></div>";
    if (k == digits || text.substr(k, close.size()) != close || index >= m_tables.size()
        || m_tables[index].source.data() == nullptr)
        return kNone;
    end = k + close.size();
    return index;
}

std::string CMarkdown::TableSourceText(std::size_t index)
{
    const std::string_view source = m_tables[index].source;
    std::string text;
    text.reserve(source.size());
    for (std::size_t at = 0; at < source.size();) {
        std::size_t end = source.find('\n', at);
        end = end == kNone ? source.size() : end;
        std::string_view line = source.substr(at, end - at);
        // The table pass takes a carriage return off every line it copies.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        text += line;
        if (end < source.size())
            text += '\n';
        at = end + 1;
    }
    // Its placeholder is gone, so it is never placed.
    m_tables[index] = Table();
    m_tables[index].ownMarkup = true;
    return text;
}

// The placeholder stands where the table's lines were, and a blank line after it where the table ended.
bool CMarkdown::RestoreCodeTables(std::string_view literal, std::string& out)
{
    out.clear();
    std::size_t copied = 0;
    const std::string_view key = m_mark;
    for (std::size_t at = literal.find(key); at != kNone; at = literal.find(key, at + 1)) {
        constexpr std::size_t kBefore = 14; // '<div data-qt="'
        std::size_t end = 0;
        const std::size_t index = at < copied + kBefore ? kNone : TableAt(literal, at - kBefore, end);
        if (index == kNone)
            continue;
        out.append(literal.substr(copied, at - kBefore - copied));
        out += TableSourceText(index);
        for (int k = 0; k < 2 && end < literal.size() && literal[end] == '\n'; ++k)
            ++end;
        if (end > copied && literal[end - 1] == '\n')
            out += '\n';
        copied = end;
        at = end - 1;
    }
    if (copied == 0)
        return false;
    out.append(literal.substr(copied));
    return true;
}

// A link's or a picture's title, which cmark decoded as it decodes an info string.
void CMarkdown::RestoreTitle(cmark_node* node, std::string_view key)
{
    const char* title = cmark_node_get_title(node);
    if (!title || std::string_view(title).find(key) == std::string_view::npos)
        return;
    std::string restored;
    RestoreFormulas(title, true, restored);
    cmark_node_set_title(node, restored.c_str());
}

void CMarkdown::RestoreInfo(cmark_node* block, std::string_view key)
{
    const char* info = cmark_node_get_fence_info(block);
    if (!info || std::string_view(info).find(key) == std::string_view::npos)
        return;
    std::string restored;
    RestoreFormulas(info, true, restored);
    cmark_node_set_fence_info(block, restored.c_str());
}

void CMarkdown::RestoreFormulas(std::string_view literal, bool decoded, std::string& out)
{
    const std::string_view key = std::string_view(m_mark).substr(0, 8);
    const std::string placeholder = FormulaPrefix();
    const std::string attribute = InertHtml::MarkAttribute(m_mark);
    constexpr std::size_t kPlaceholderKey = 6; // '<q f="'
    constexpr std::size_t kAttributeKey = 10; // ' data-qn="'
    std::string formula;
    std::size_t copied = 0;
    for (std::size_t at = literal.find(key); at != std::string_view::npos; at = literal.find(key, at + 1)) {
        if (at < copied + kPlaceholderKey)
            continue;
        std::size_t begin = at - kPlaceholderKey;
        std::size_t end = 0;
        std::size_t index = FormulaAt(literal, begin, placeholder, end);
        if (index != std::string_view::npos) {
            formula = FormulaSource(index);
        } else if (at >= copied + kAttributeKey && literal.substr(at - kAttributeKey, attribute.size()) == attribute) {
            ReplaceOwnMarkup(literal, at - kAttributeKey, decoded, copied, begin, end, formula);
        } else {
            continue;
        }
        out.append(literal.substr(copied, begin - copied));
        out += formula;
        copied = end;
    }
    out.append(literal.substr(copied));
}

void CMarkdown::RestoreTextFormulas(const std::vector<cmark_node*>& texts)
{
    const std::string prefix = FormulaPrefix();
    const std::string attribute = InertHtml::MarkAttribute(m_mark);
    const std::string_view key = std::string_view(m_mark).substr(0, 8);
    std::string restored;
    for (cmark_node* node : texts) {
        const char* raw = cmark_node_get_literal(node);
        const std::string_view literal = raw ? raw : "";
        restored.clear();
        std::size_t copied = 0;
        for (std::size_t at = literal.find(key); at != kNone; at = literal.find(key, at + 1)) {
            constexpr std::size_t kPlaceholderKey = 6; // '<q f="'
            constexpr std::size_t kAttributeKey = 10; // ' data-qn="'
            std::size_t begin = at - std::min(at, kPlaceholderKey);
            std::size_t end = 0;
            const std::size_t index = begin < copied ? kNone : FormulaAt(literal, begin, prefix, end);
            if (index != kNone) {
                restored.append(literal.substr(copied, begin - copied));
                restored += FormulaSource(index);
            } else if (at >= copied + kAttributeKey
                       && literal.substr(at - kAttributeKey, attribute.size()) == attribute) {
                begin = at - kAttributeKey;
                restored.append(literal.substr(copied, begin - copied));
                end = begin + attribute.size();
            } else {
                continue;
            }
            copied = end;
            at = end - 1;
        }
        if (copied == 0)
            continue;
        restored.append(literal.substr(copied));
        cmark_node_set_literal(node, restored.c_str());
    }
}

// The formula that the placeholder of this index stands for, as written in the text.
std::string_view CMarkdown::FormulaSource(std::size_t index) const
{
    const auto [texBegin, length] = m_formulas[index];
    // "$...$" or "\(...\)".
    const std::size_t delimiter = m_formulaText[texBegin - 1] == '$' ? 1 : 2;
    return m_formulaText.substr(texBegin - delimiter, length + 2 * delimiter);
}

void CMarkdown::ProbeFormulaMarkup()
{
    m_passFormulas.probed = true;
    for (const bool display : {false, true}) {
        // Two formulas that differ in one character show where the hook puts the TeX.
        const std::string a = OwnHtml(MathHtml("\x01", display));
        const std::string b = OwnHtml(MathHtml("\x02", display));
        const std::size_t before = CommonPrefix(a, b);
        const std::size_t after = std::min(CommonSuffix(a, b), a.size() - std::min(a.size(), before));
        const bool found = a.size() == b.size() && before + after + 1 == a.size();
        m_passFormulas.before[display] = found ? before : kNone;
        m_passFormulas.after[display] = found ? after : kNone;
        m_passFormulas.closing[display] = found ? a.substr(a.size() - after) : std::string();
    }
}

std::size_t CMarkdown::TexInMarkup(const PassFormula& f, std::string_view markup) const
{
    const std::size_t before = m_passFormulas.before[f.display];
    const std::size_t after = m_passFormulas.after[f.display];
    const std::string_view tex = m_formulaText.substr(f.texBegin, f.texEnd - f.texBegin);
    const bool located = before != kNone && before + after <= markup.size()
                         && markup.size() - before - after == EscapeHtml(tex).size();
    return located ? before : kNone;
}

// After a formula whose markup's last line ending took the place of blanks that cmark then dropped from the
// next line: those blanks, as the text has them.
void CMarkdown::AppendDroppedBlanks(std::string& formula, const PassFormula& f, std::string_view literal,
                                    std::size_t at) const
{
    std::size_t blanks = 0;
    while (f.end + blanks < m_formulaText.size() && IsBlank(m_formulaText[f.end + blanks]))
        ++blanks;
    std::size_t kept = 0;
    while (at + kept < literal.size() && IsBlank(literal[at + kept]))
        ++kept;
    if (kept < blanks)
        formula += m_formulaText.substr(f.end, blanks - kept);
}

// Code that begins inside a formula's TeX (a fence or a code span that the TeX opened) holds the end of the
// formula's markup, without a mark: it gets the end of the formula's source instead.
bool CMarkdown::RestoreFormulaEnd(std::string_view literal, std::string& out)
{
    PassFormulas& formulas = m_passFormulas;
    if (!formulas.probed)
        ProbeFormulaMarkup();
    const std::string_view key = std::string_view(m_mark).substr(0, 8);
    for (const bool display : {false, true}) {
        std::string_view closing = formulas.closing[display];
        const bool closingBreak = !closing.empty() && closing.back() == '\n';
        while (!closing.empty() && IsLineEnd(closing.back()))
            closing.remove_suffix(1);
        const std::size_t at = closing.empty() ? kNone : literal.find(closing);
        if (at == kNone || literal.substr(0, at).find(key) != std::string_view::npos)
            continue;
        const std::string_view head = literal.substr(0, at);
        const std::size_t index = FormulaEndingIn(head, display);
        if (index == kNone)
            continue;
        const PassFormula& f = formulas.list[index];
        std::size_t rest = at + closing.size();
        out = UnescapeText(head);
        out += m_formulaText.substr(f.texEnd, f.end - f.texEnd);
        if (closingBreak && rest < literal.size() && (literal[rest] == '\n' || literal[rest] == ' ')) {
            ++rest;
            AppendDroppedBlanks(out, f, literal, rest);
        }
        out += literal.substr(rest);
        formulas.restored[index] |= 2;
        formulas.next = index + 1;
        return true;
    }
    return false;
}

// The formula of the kind, among those whose TeX could end code, whose TeX's end the head of the code holds: its
// index, or kNone. They are tried from the one after the last found.
std::size_t CMarkdown::FormulaEndingIn(std::string_view head, bool display)
{
    PassFormulas& formulas = m_passFormulas;
    const auto first = std::lower_bound(formulas.edges.begin(), formulas.edges.end(), formulas.next);
    const std::size_t start = static_cast<std::size_t>(first - formulas.edges.begin());
    for (std::size_t k = 0; k < formulas.edges.size() && formulas.Try(); ++k) {
        const std::size_t index = formulas.edges[(start + k) % formulas.edges.size()];
        const PassFormula& f = formulas.list[index];
        if (f.display != display || (formulas.restored[index] & 2) != 0)
            continue;
        const std::string_view markup = formulas.output.substr(f.outBegin, f.outEnd - f.outBegin);
        const std::size_t texAt = TexInMarkup(f, markup);
        if (texAt != kNone && EndsAlike(markup.substr(texAt, markup.size() - texAt - formulas.after[display]), head))
            return index;
    }
    return kNone;
}

void CMarkdown::ReplaceOwnMarkup(std::string_view literal, std::size_t markAt, bool decoded, std::size_t from,
                                 std::size_t& begin, std::size_t& end, std::string& formula)
{
    if (RestoreOwnFormula(literal, markAt, decoded, begin, end, formula) && begin >= from)
        return;
    // Markup that no formula of the text accounts for loses at least the mark.
    begin = markAt;
    end = markAt + InertHtml::MarkAttribute(m_mark).size();
    formula.clear();
}

// The formula whose markup's mark attribute stands at literal[markAt]: its markup's place in the literal,
// [begin, end), and its source, as much of it as the code holds. Formulas are tried from the one after the last
// found, since code comes in the order of the text.
bool CMarkdown::RestoreOwnFormula(std::string_view literal, std::size_t markAt, bool decoded, std::size_t& begin,
                                  std::size_t& end, std::string& formula)
{
    PassFormulas& formulas = m_passFormulas;
    const std::size_t count = formulas.list.size();
    if (count == 0)
        return false;
    formulas.restored.resize(count);
    if (!formulas.probed)
        ProbeFormulaMarkup();
    const std::string attribute = InertHtml::MarkAttribute(m_mark);
    for (std::size_t k = 0; k < count && formulas.Try(); ++k) {
        const std::size_t index = (formulas.next + k) % count;
        if ((formulas.restored[index] & 1) != 0)
            continue;
        const PassFormula& f = formulas.list[index];
        const std::string_view markup = formulas.output.substr(f.outBegin, f.outEnd - f.outBegin);
        const std::size_t markIn = markup.find(attribute);
        if (markIn == std::string_view::npos || markIn > markAt
            || literal.substr(markAt - markIn, markIn) != markup.substr(0, markIn))
            continue;
        const std::size_t texAt = TexInMarkup(f, markup);
        const bool located = texAt != kNone;
        const std::size_t texEnd = located ? markup.size() - formulas.after[f.display] : markup.size();
        MarkupMatch match;
        if (!MatchMarkup(markup, literal, markAt - markIn, located ? texAt : markup.size(), texEnd, decoded, match))
            continue;
        formula = SourceOfMatch(m_formulaText.substr(f.begin, f.end - f.begin), f.texBegin - f.begin,
                                f.texEnd - f.begin, located, match, literal);
        if (match.texEnd != kNone && match.lastBreak)
            AppendDroppedBlanks(formula, f, literal, match.end);
        begin = markAt - markIn;
        end = match.end;
        formulas.restored[index] |= 1;
        formulas.next = index + 1;
        return true;
    }
    return false;
}
