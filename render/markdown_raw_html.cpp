// The cleaning of the answer's raw HTML: made inert, with the formulas' placeholders inside it expanded. Where a
// stray tag of the answer would take the renderer's own markup into its text, that markup gets its source back.
#include "render/markdown.h"

#include "render/markdown_text.h"
#include "render/inert_html.h"

#include <cmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using markdown_text::IsAsciiPunctuation;

namespace {

// What cmark makes of the stock markup of an inline formula whose text is plain (IsPlainInlineTex): the
// references decoded, backslash escapes of punctuation applied.
std::string PlainFormulaHtml(std::string_view tex)
{
    std::string html;
    html.reserve(tex.size() + 40);
    html += "<span class=\"math-inline\">\\(";
    for (std::size_t i = 0; i < tex.size(); ++i) {
        if (tex[i] == '\\' && i + 1 < tex.size() && IsAsciiPunctuation(static_cast<unsigned char>(tex[i + 1])))
            ++i;
        html += tex[i];
    }
    html += "\\)</span>";
    return html;
}

bool IsTagNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The raw HTML with a number after each mark of the renderer's own markup; the marks' places in the literal.
std::vector<std::size_t> NumberMarks(std::string_view literal, std::string_view attribute, std::string_view key,
                                     std::string& numbered)
{
    std::vector<std::size_t> marks;
    std::size_t copied = 0;
    for (std::size_t at = literal.find(attribute); at != std::string_view::npos; at = literal.find(attribute, at + 1)) {
        numbered.append(literal.substr(copied, at + attribute.size() - copied));
        numbered += " data-qi=\"";
        numbered += key;
        numbered += "-" + std::to_string(marks.size()) + "\"";
        copied = at + attribute.size();
        marks.push_back(at);
    }
    numbered.append(literal.substr(copied));
    return marks;
}

// Flags the numbers that the cleaned HTML shows as text after the needle.
void FlagTaken(const std::string& probed, const std::string& needle, std::vector<char>& flags)
{
    for (std::size_t at = probed.find(needle); at != std::string::npos; at = probed.find(needle, at + 1)) {
        const std::size_t number = std::strtoul(probed.c_str() + at + needle.size(), nullptr, 10);
        if (number < flags.size())
            flags[number] = 1;
    }
}

// Walks the marks of the renderer's own markup and the formulas' places along the raw HTML, a tag at a time.
struct TakenCursor {
    const std::vector<std::size_t>& marks;
    const std::vector<char>& taken;
    const std::vector<std::pair<std::size_t, std::size_t>>& places;
    std::size_t mark = 0;
    std::size_t place = 0;

    // Whether the tag at literal[at] carries a mark (it follows the tag's name) that the cleaning wrote as text,
    // or onward: any mark.
    bool TakesTagAt(std::string_view literal, std::size_t at, bool onward)
    {
        while (mark < marks.size() && marks[mark] <= at)
            ++mark;
        while (place < places.size() && places[place].first < at)
            ++place;
        std::size_t name = at + 1;
        while (name < literal.size() && IsTagNameChar(literal[name]))
            ++name;
        const bool marked = mark < marks.size() && marks[mark] == name && name > at + 1;
        return marked && (taken[mark] || onward);
    }

    bool PlaceAt(std::size_t at) const { return place < places.size() && places[place].first == at; }
};

} // namespace

// The buffers that the cleaning of raw HTML reuses from node to node.
struct CMarkdown::RawHtmlBuffers {
    std::vector<std::pair<std::size_t, std::size_t>> places;
    std::string expanded;
    std::string restored;
    std::string current;
};

void CMarkdown::CleanRawHtml(const std::vector<cmark_node*>& nodes, InertHtml& inert)
{
    const std::string prefix = m_formulas.empty() ? std::string() : FormulaPrefix();
    const std::string_view key = std::string_view(m_mark).substr(0, 8);
    const std::string attribute = InertHtml::MarkAttribute(m_mark);
    RawHtmlBuffers buffers;
    for (cmark_node* node : nodes) {
        const char* raw = cmark_node_get_literal(node);
        std::string_view literal = raw ? raw : "";
        if (!prefix.empty() && literal.find(prefix) != std::string_view::npos
            && PlaceFormulaAlone(node, literal, prefix))
            continue;
        if (!key.empty() && literal.find(key) != std::string_view::npos)
            literal = GiveBackTakenMarkup(literal, prefix, attribute, inert, buffers);
        const std::string clean = inert.Clean(literal);
        if (clean != std::string_view(raw ? raw : ""))
            cmark_node_set_literal(node, clean.c_str());
    }
}

// An inline node that is a formula's placeholder alone gets what cmark would have made of the formula's markup.
bool CMarkdown::PlaceFormulaAlone(cmark_node* node, std::string_view literal, std::string_view prefix)
{
    std::size_t end = 0;
    const std::size_t index = FormulaAt(literal, 0, prefix, end);
    if (index == std::string_view::npos || end != literal.size() || cmark_node_get_type(node) != CMARK_NODE_HTML_INLINE
        || FormulaDisplay(index))
        return false;
    cmark_node_set_literal(node, PlainFormulaHtml(FormulaTex(index)).c_str());
    return true;
}

// Restored tables bring their own lines, which may hold formulas again; tables hold no tables. A formula given back
// may leave the stray tag to take the next one; after a few rounds all markup from the first taken on is given
// back, which no tag can take any more. The result lies in one of the buffers.
std::string_view CMarkdown::GiveBackTakenMarkup(std::string_view literal, std::string_view prefix,
                                                std::string_view attribute, InertHtml& inert, RawHtmlBuffers& buffers)
{
    bool settled = false;
    for (int round = 0; round < 4 && !settled; ++round) {
        buffers.places.clear();
        if (!prefix.empty() && literal.find(prefix) != std::string_view::npos) {
            ExpandFormulas(literal, prefix, buffers.expanded, &buffers.places);
            literal = buffers.expanded;
        }
        settled = !MayTakeMarkup(literal, attribute)
                  || !RestoreTakenMarkup(literal, buffers.places, inert, round == 3, buffers.restored);
        if (!settled) {
            buffers.current.swap(buffers.restored);
            literal = buffers.current;
        }
    }
    if (!settled && !prefix.empty()) {
        ExpandFormulas(literal, prefix, buffers.expanded, nullptr);
        literal = buffers.expanded;
    }
    return literal;
}

void CMarkdown::ExpandFormulas(std::string_view literal, std::string_view prefix, std::string& out,
                               std::vector<std::pair<std::size_t, std::size_t>>* places)
{
    out.clear();
    std::size_t copied = 0;
    std::size_t end = 0;
    for (std::size_t at = prefix.empty() ? std::string_view::npos : literal.find(prefix); at != std::string_view::npos;
         at = literal.find(prefix, at + 1)) {
        const std::size_t found = FormulaAt(literal, at, prefix, end);
        if (found == std::string_view::npos)
            continue;
        out.append(literal.substr(copied, at - copied));
        // Elsewhere than alone in running text (inside raw HTML) the placeholders become the formulas' markup, as
        // if never replaced.
        if (places)
            places->emplace_back(out.size(), found);
        out += OwnHtml(MathHtml(std::string(FormulaTex(found)), FormulaDisplay(found)));
        copied = end;
    }
    out.append(literal.substr(copied));
}

// Only a start tag of the raw HTML's own can run past its place into the renderer's markup; most raw HTML that
// holds the markup is the markup alone.
bool CMarkdown::MayTakeMarkup(std::string_view literal, std::string_view attribute) const
{
    for (std::size_t at = literal.find('<'); at != std::string_view::npos; at = literal.find('<', at + 1)) {
        std::size_t k = at + 1;
        const bool closing = k < literal.size() && literal[k] == '/';
        k += closing ? 1 : 0;
        const std::size_t name = k;
        while (k < literal.size() && IsTagNameChar(literal[k]))
            ++k;
        // Without a name it is no tag; a closing tag without attributes ends where it stands.
        if (k == name || (closing && k < literal.size() && literal[k] == '>'))
            continue;
        std::size_t end = 0;
        if (closing
            || (literal.substr(k, attribute.size()) != attribute
                && TableAt(literal, at, end) == std::string_view::npos))
            return true;
    }
    return false;
}

bool CMarkdown::RestoreTakenMarkup(std::string_view literal,
                                   const std::vector<std::pair<std::size_t, std::size_t>>& places,
                                   const InertHtml& inert, bool onward, std::string& out)
{
    // Each mark of a formula gets a number beside it; the cleaning shows which of them it wrote as text.
    const std::string attribute = InertHtml::MarkAttribute(m_mark);
    const std::string key = m_mark.substr(0, 8);
    std::string numbered;
    const std::vector<std::size_t> marks = NumberMarks(literal, attribute, key, numbered);
    InertHtml probe = inert;
    const std::string probed = probe.Clean(numbered);
    const std::string takenMark = "data-qi=&quot;" + key + "-";
    const std::string takenTable = "data-qt=&quot;" + m_mark + "-";
    if (probed.find(takenMark) == std::string::npos && probed.find(takenTable) == std::string::npos)
        return false;
    std::vector<char> taken(marks.size());
    FlagTaken(probed, takenMark, taken);
    std::vector<char> takenTables(m_tables.size());
    FlagTaken(probed, takenTable, takenTables);

    out.clear();
    std::size_t copied = 0;
    TakenCursor cursor{marks, taken, places};
    std::string formula;
    for (std::size_t at = literal.find('<'); at != std::string_view::npos; at = literal.find('<', at + 1)) {
        if (at < copied)
            continue;
        std::size_t begin = at;
        std::size_t end = 0;
        const bool onwardNow = onward && copied > 0;
        const bool take = cursor.TakesTagAt(literal, at, onwardNow);
        if (const std::size_t table = TableAt(literal, at, end); table != std::string_view::npos) {
            if (!takenTables[table] && !onwardNow)
                continue;
            formula = TableSourceText(table);
        } else if (cursor.PlaceAt(at)) {
            // A placeholder's formula that stays goes back to its placeholder, for the next round.
            const std::size_t index = places[cursor.place].second;
            end = at + OwnHtml(MathHtml(std::string(FormulaTex(index)), FormulaDisplay(index))).size();
            formula = take ? std::string(FormulaSource(index)) : FormulaPrefix() + std::to_string(index) + "<\">";
        } else if (take) {
            ReplaceOwnMarkup(literal, marks[cursor.mark], false, copied, begin, end, formula);
        } else {
            continue;
        }
        out.append(literal.substr(copied, begin - copied));
        out += formula;
        copied = end;
    }
    out.append(literal.substr(copied));
    return true;
}
