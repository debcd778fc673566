#include "render/markdown.h"

#include "render/inert_html.h"

#include "core/html_text.h"

#include <cmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

void CmarkNodeDeleter::operator()(cmark_node* node) const
{
    if (node)
        cmark_node_free(node);
}

void CmarkIterDeleter::operator()(cmark_iter* iter) const
{
    if (iter)
        cmark_iter_free(iter);
}

namespace {

// Empty cells any table may add to short rows, beyond one per cell of its own.
constexpr std::size_t kTablePadBase = 4096;

std::string_view AlignText(const std::vector<int>& aligns, std::size_t index)
{
    if (index >= aligns.size())
        return {};
    switch (aligns[index]) {
    case MdAlignLeft: return " style=\"text-align: left;\"";
    case MdAlignCenter: return " style=\"text-align: center;\"";
    case MdAlignRight: return " style=\"text-align: right;\"";
    default: return {};
    }
}

// The start tag of a cell with its indentation, per alignment code.
std::string_view CellOpen(std::string_view tag, const std::vector<int>& aligns, std::size_t index)
{
    static constexpr std::string_view kTd[] = {
        "      <td>",
        "      <td style=\"text-align: left;\">",
        "      <td style=\"text-align: center;\">",
        "      <td style=\"text-align: right;\">",
    };
    static constexpr std::string_view kTh[] = {
        "      <th>",
        "      <th style=\"text-align: left;\">",
        "      <th style=\"text-align: center;\">",
        "      <th style=\"text-align: right;\">",
    };
    const int code = index < aligns.size() && aligns[index] >= MdAlignLeft && aligns[index] <= MdAlignRight
                         ? aligns[index]
                         : MdAlignNone;
    return (tag == "td" ? kTd : kTh)[code];
}

// An empty cell has nothing to align, and a row of bare "|" would otherwise turn each byte into an attribute.
void AppendCell(std::string& html, std::string_view tag, std::string_view cell, const std::vector<int>& aligns,
                std::size_t index)
{
    if (cell.empty()) {
        html += tag == "td" ? std::string_view("      <td></td>\n") : std::string_view("      <th></th>\n");
        return;
    }
    html += CellOpen(tag, aligns, index);
    html += cell;
    html += tag == "td" ? std::string_view("</td>\n") : std::string_view("</th>\n");
}

// HtmlEscapeText appended to out. Separators and bidi controls, which it also writes as references, are all
// three-byte sequences led by 0xE2; text without that byte needs only the five ASCII references.
void AppendEscapedHtml(std::string& out, std::string_view text)
{
    if (text.find('\xE2') != std::string_view::npos) {
        out += HtmlEscapeText(text);
        return;
    }
    out.reserve(out.size() + text.size() + text.size() / 8 + 8);
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view reference;
        switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"': reference = "&quot;"; break;
        case '\'': reference = "&apos;"; break;
        default: continue;
        }
        out.append(text.substr(copied, i - copied));
        out += reference;
        copied = i + 1;
    }
    out.append(text.substr(copied));
}

// The longest markup a cell adds to its text: indentation, tags and an alignment.
constexpr std::size_t kCellMarkup = 44;
constexpr std::string_view kEmptyCell = "      <td></td>\n";

void AppendTableHead(std::string& html, const std::vector<std::string>& header, const std::vector<int>& aligns)
{
    html += "<div class=\"table-wrapper\"><table class=\"custom-table\">\n";
    html += "  <thead>\n    <tr>\n";
    for (std::size_t k = 0; k < header.size(); ++k)
        AppendCell(html, "th", header[k], aligns, k);
    html += "    </tr>\n  </thead>\n";
    html += "  <tbody>\n";
}

// Short rows are completed with empty cells, up to the separator's width when that is narrower than the header.
// A wide header over many short rows would make that padding grow with their product, so a table adds at most as
// many empty cells as it has cells of its own (and a few thousand for any table): past that, rows stay short,
// which a browser shows as empty space.
class RowPadding {
public:
    RowPadding(const std::vector<std::string>& header, const std::vector<int>& aligns, std::size_t bodyCells)
        : m_width(std::min(header.size(), std::max<std::size_t>(aligns.size(), 1)))
        , m_budget(kTablePadBase + header.size() + bodyCells)
    {
    }

    std::size_t Take(std::size_t rowCells)
    {
        const std::size_t missing = std::min(rowCells < m_width ? m_width - rowCells : 0, m_budget);
        m_budget -= missing;
        return missing;
    }

private:
    std::size_t m_width;
    std::size_t m_budget;
};

template <typename Cells>
void AppendRow(std::string& html, const Cells& cells, std::size_t count, const std::vector<int>& aligns,
               RowPadding& padding)
{
    html += "    <tr>\n";
    for (std::size_t k = 0; k < count; ++k)
        AppendCell(html, "td", cells[k], aligns, k);
    for (std::size_t k = padding.Take(count); k > 0; --k)
        html += kEmptyCell;
    html += "    </tr>\n";
}

// A table whose cells are a byte or two each would take twenty times its text in the markup above, most of it
// the same alignment written into every cell. Such a table is written compact: the alignment once per run of
// columns, in a rule of its own, and cells without the indentation and line feeds between them (white space a
// table never shows) nor their end tags where nothing in them needs one. The browser shows the same table.
constexpr std::size_t kCompactTableRatio = 6;

// The class of a compact table's alignment rules: the same alignments give the same class and the same rules, so
// two tables, of one rendering or of two on a page, never disagree about it.
std::string CompactTableClass(const std::vector<int>& aligns)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const int code : aligns) {
        hash ^= static_cast<std::uint64_t>(code < MdAlignLeft || code > MdAlignRight ? MdAlignNone : code) + 1;
        hash *= 1099511628211ull;
    }
    static const char hex[] = "0123456789abcdef";
    std::string name = "qa-";
    for (int k = 0; k < 16; ++k, hash >>= 4)
        name += hex[hash & 15];
    return name;
}

// One rule per run of columns aligned alike; only the table's own cells, never those of a table inside one.
std::string CompactTableStyle(const std::string& name, const std::vector<int>& aligns)
{
    static constexpr std::string_view kAlign[] = {"", "left", "center", "right"};
    std::string css;
    for (std::size_t k = 0; k < aligns.size();) {
        const int code = aligns[k] >= MdAlignLeft && aligns[k] <= MdAlignRight ? aligns[k] : MdAlignNone;
        std::size_t end = k + 1;
        while (end < aligns.size() && aligns[end] == aligns[k])
            ++end;
        if (code != MdAlignNone) {
            css += "." + name + ">*>tr>:nth-child(n+" + std::to_string(k + 1) + "):nth-child(-n+" + std::to_string(end)
                   + "){text-align:";
            css += kAlign[code];
            css += "}";
        }
        k = end;
    }
    return css;
}

void AppendCompactTableHead(std::string& html, const std::vector<std::string>& header, const std::vector<int>& aligns)
{
    const std::string name = CompactTableClass(aligns);
    const std::string css = CompactTableStyle(name, aligns);
    html += "<div class=\"table-wrapper\">";
    if (!css.empty())
        html += "<style>" + css + "</style>";
    html += "<table class=\"custom-table " + name + "\">\n<thead><tr>";
    for (const std::string& cell : header) {
        html += "<th>";
        html += cell;
        if (cell.find('<') != std::string::npos)
            html += "</th>";
    }
    html += "</tr></thead>\n<tbody>\n";
}

template <typename Cells>
void AppendCompactRow(std::string& html, const Cells& cells, std::size_t count, RowPadding& padding)
{
    html += "<tr>";
    for (std::size_t k = 0; k < count; ++k) {
        const std::string_view cell = cells[k];
        html += "<td>";
        html += cell;
        // A cell's end tag closes what its HTML left open; a cell start tag would do the same, except inside a
        // table the cell opened.
        if (cell.find('<') != std::string_view::npos)
            html += "</td>";
    }
    for (std::size_t k = padding.Take(count); k > 0; --k)
        html += "<td>";
    html += "</tr>\n";
}

void AppendCompactTableTail(std::string& html, bool blankLineAfter)
{
    html += blankLineAfter ? "</tbody>\n</table>\n</div>\n\n" : "</tbody>\n</table>\n</div>";
}

void AppendTableTail(std::string& html, bool blankLineAfter)
{
    html += blankLineAfter ? "  </tbody>\n</table>\n</div>\n\n" : "  </tbody>\n</table>\n</div>";
}

constexpr char kFixedCss[] = R"(
.math-display {
    background:rgba(175, 184, 193, 0.1);
    border:1px solid rgba(175, 184, 193, 0.2);
    border-radius:12px;
    margin-bottom:4px;
}
.math-inline {
    background:rgba(175, 184, 193, 0.1);
    border:1px solid rgba(175, 184, 193, 0.2);
    border-radius:6px;
    padding:0.1em 0.4em;
    margin: 4px 1px;
}
.table-wrapper {
    width: 100%;
    overflow-x: auto;
    border: 1px solid lightgray;
    border-radius: 12px;
    margin-bottom: 20px;
    clip-path: inset(0px round 12px);
}
.custom-table {
    border-collapse: separate;
    border-spacing: 0;
    font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif;
    font-size: 9pt;
    width: 100%;
    border: none;
}
.custom-table thead {
    background-color: #f8f8f8;
}
.custom-table th, .custom-table td {
    padding: 10px;
    border-bottom: 1px solid lightgray;
    border-right: 1px solid lightgray;
}
.custom-table thead tr:first-child th:first-child {
    border-top-left-radius: 11px;
}
.custom-table thead tr:first-child th:last-child {
    border-top-right-radius: 11px;
}
.custom-table tr:last-child td:first-child {
    border-bottom-left-radius: 11px;
}
.custom-table tr:last-child td:last-child {
    border-bottom-right-radius: 11px;
}
.custom-table th:last-child, .custom-table td:last-child {
    border-right: none;
}
.custom-table tr:last-child td {
    border-bottom: none;
}
.table-wrapper::-webkit-scrollbar {
    height: 8px;
}
.table-wrapper::-webkit-scrollbar-thumb {
    background: #ccc;
    border-radius: 10px;
}
)";

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view TrimView(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsAsciiSpace(text[begin]))
        ++begin;
    while (end > begin && IsAsciiSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// A table line without its blanks and its outer pipes: what holds the cells.
std::string_view TableLineCells(std::string_view line)
{
    std::string_view rest = TrimView(line);
    if (!rest.empty() && rest.front() == '|')
        rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == '|')
        rest.remove_suffix(1);
    return rest;
}

struct CellCount {
    std::size_t cells = 1;
    std::size_t filled = 0; // cells with more than blanks
};

// The cells SplitTableCells finds in a line, counted: a backslash takes the next character with it.
CellCount CountTableCells(std::string_view line)
{
    const std::string_view rest = TableLineCells(line);
    CellCount count;
    bool filled = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '|') {
            count.filled += filled ? 1 : 0;
            filled = false;
            ++count.cells;
            continue;
        }
        // A lone backslash at the end is dropped and fills nothing.
        if (rest[i] == '\\' && ++i == rest.size())
            break;
        filled = filled || !IsAsciiSpace(rest[i]);
    }
    count.filled += filled ? 1 : 0;
    return count;
}

void TrimInPlace(std::string& text)
{
    std::size_t end = text.size();
    while (end > 0 && IsAsciiSpace(text[end - 1]))
        --end;
    std::size_t begin = 0;
    while (begin < end && IsAsciiSpace(text[begin]))
        ++begin;
    text.erase(end);
    text.erase(0, begin);
}

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid (overlong forms, surrogates and
// code points above U+10FFFF included).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    const auto continuation = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2))
            return 0;
        const unsigned char c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
            return 0;
        const unsigned char c1 = byte(i + 1);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

// Whether cmark would render the cell as its own text inside a paragraph: no character that starts Markdown
// syntax or needs escaping, no block marker at the start, valid UTF-8. Most table cells are such plain text,
// and parsing each one is the renderer's largest cost on tables.
bool IsPlainCellText(std::string_view cell)
{
    if (cell.empty())
        return false;
    const unsigned char first = static_cast<unsigned char>(cell[0]);
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    const bool digit = first >= '0' && first <= '9';
    if (!letter && !digit && first < 0x80)
        return false;
    if (digit) {
        // "1." or "1)" followed by a blank or the end opens an ordered list.
        std::size_t k = 0;
        while (k < cell.size() && cell[k] >= '0' && cell[k] <= '9')
            ++k;
        if (k < cell.size() && (cell[k] == '.' || cell[k] == ')')
            && (k + 1 == cell.size() || cell[k + 1] == ' ' || cell[k + 1] == '\t'))
            return false;
    }
    for (std::size_t i = 0; i < cell.size();) {
        const unsigned char c = static_cast<unsigned char>(cell[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceAt(cell, i);
            if (n == 0)
                return false;
            i += n;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '
                        || c == ',' || c == '.' || c == ';' || c == ':' || c == '?' || c == '/' || c == '%' || c == '\''
                        || c == '(' || c == ')' || c == '@' || c == '^' || c == '{' || c == '}' || c == '$' || c == '='
                        || c == '+' || c == '-' || c == '#' || c == '|';
        if (!ok)
            return false;
        ++i;
    }
    return true;
}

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

bool IsAsciiPunctuation(unsigned char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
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

std::string RenderHtml(cmark_node* document)
{
    char* html = cmark_render_html(document, CMARK_OPT_UNSAFE);
    if (!html)
        return {};
    std::string result(html);
    std::free(html);
    return result;
}

CmarkNodePtr Parse(std::string_view text)
{
    std::string guarded;
    if (GuardCmarkInput(text, guarded))
        text = guarded;
    CmarkNodePtr document(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
    if (!document)
        throw std::runtime_error("Failed to parse markdown document.");
    return document;
}

void InsertHtmlBefore(cmark_node* anchor, cmark_node_type type, const std::string& html)
{
    cmark_node* node = cmark_node_new(type);
    if (!node)
        throw std::bad_alloc();
    cmark_node_set_literal(node, html.c_str());
    cmark_node_insert_before(anchor, node);
}

// Closing tags at the end of the document: inside its last paragraph, or as a block of their own.
void AppendClosers(cmark_node* document, const std::string& closers)
{
    cmark_node* last = cmark_node_last_child(document);
    const bool inParagraph = last && cmark_node_get_type(last) == CMARK_NODE_PARAGRAPH;
    cmark_node* node = cmark_node_new(inParagraph ? CMARK_NODE_HTML_INLINE : CMARK_NODE_HTML_BLOCK);
    if (!node)
        throw std::bad_alloc();
    cmark_node_set_literal(node, closers.c_str());
    cmark_node_append_child(inParagraph ? last : document, node);
}

std::string Cut(std::string_view text, std::size_t from, std::size_t to)
{
    return std::string(text.substr(from, to - from));
}

struct PassBuffers {
    std::string math;
    std::string table;
    std::vector<std::string_view> lines;
    bool inUse = false;
};

// Marks the buffers busy for one rendering; afterwards drops what an unusually long text left behind.
class BufferLease {
public:
    explicit BufferLease(PassBuffers& buffers)
        : m_buffers(buffers)
    {
        m_buffers.inUse = true;
    }
    ~BufferLease()
    {
        constexpr std::size_t kKeep = 16u << 20;
        if (m_buffers.math.capacity() > kKeep)
            std::string().swap(m_buffers.math);
        if (m_buffers.table.capacity() > kKeep)
            std::string().swap(m_buffers.table);
        if (m_buffers.lines.capacity() > kKeep / sizeof(std::string_view))
            std::vector<std::string_view>().swap(m_buffers.lines);
        m_buffers.lines.clear();
        m_buffers.inUse = false;
    }
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;

private:
    PassBuffers& m_buffers;
};

// A cell's HTML without the paragraph around it and without the final line feed.
std::string CellHtml(std::string html)
{
    if (html.size() > 2 && html.compare(0, 3, "<p>") == 0) {
        html.erase(0, 3);
        const std::size_t close = html.rfind("</p>");
        if (html.size() >= 4 && close != std::string::npos)
            html.erase(close);
    }
    if (!html.empty() && html.back() == '\n')
        html.pop_back();
    return html;
}

bool StartsListItem(std::string_view cell)
{
    std::size_t k = 0;
    if (cell[0] == '-' || cell[0] == '+' || cell[0] == '*') {
        k = 1;
    } else {
        while (k < cell.size() && k < 10 && cell[k] >= '0' && cell[k] <= '9')
            ++k;
        if (k == 0 || k >= cell.size() || (cell[k] != '.' && cell[k] != ')'))
            return false;
        ++k;
    }
    return k == cell.size() || cell[k] == ' ' || cell[k] == '\t';
}

// Whether a single-line cell parses the same inside a shared document, between blank lines, as alone: not
// when it could run past the blank line (fences, raw HTML blocks), merge with a neighbour (list items), or
// define a link reference that other cells would see.
bool CanShareDocument(std::string_view cell)
{
    if (cell.empty())
        return false;
    // Raw HTML may need closing tags of its own at the end of its document.
    if (cell.substr(0, 3) == "```" || cell.substr(0, 3) == "~~~" || cell.find('<') != std::string_view::npos)
        return false;
    if (cell[0] == '[' && cell.find("]:") != std::string_view::npos)
        return false;
    if (StartsListItem(cell))
        return false;
    return cell.find('\n') == std::string_view::npos && cell.find('\r') == std::string_view::npos;
}

std::string NewMark()
{
    static const char hex[] = "0123456789abcdef";
    std::random_device device;
    std::string mark;
    for (int i = 0; i < 4; ++i) {
        auto v = device();
        for (int k = 0; k < 8; ++k, v >>= 4)
            mark += hex[v & 15];
    }
    return mark;
}

// Clears the rendering's mark and set-aside tables on every way out of Render.
template <typename... Lists> class MarkLease {
public:
    MarkLease(std::string& mark, Lists&... lists)
        : m_mark(mark)
        , m_lists(lists...)
    {
        m_mark = NewMark();
        Clear();
    }
    ~MarkLease()
    {
        m_mark.clear();
        Clear();
    }
    MarkLease(const MarkLease&) = delete;
    MarkLease& operator=(const MarkLease&) = delete;

private:
    void Clear()
    {
        std::apply([](auto&... list) { (list.clear(), ...); }, m_lists);
    }

    std::string& m_mark;
    std::tuple<Lists&...> m_lists;
};

// An output this big gets a mapping of its own from the allocator, fresh for every rendering. Faulted in 4 KB at a
// time its pages cost more than writing the page does; the kernel is asked to back it with 2 MB pages.
constexpr std::size_t kHugeOutput = 8u << 20;

void ReserveOutput(std::string& out, std::size_t size)
{
    out.reserve(size);
#ifdef MADV_HUGEPAGE
    if (out.capacity() < kHugeOutput)
        return;
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(out.data() + out.size());
    const auto end = reinterpret_cast<std::uintptr_t>(out.data() + out.capacity());
    const std::uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = end & ~(kHugePage - 1);
    // Only advice: where the kernel has no such pages, the buffer is faulted in as before.
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

bool StartsWithHttp(std::string_view url)
{
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    };
    const std::string head = lower(url.substr(0, 8));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

} // namespace

// ---- MdStyle ----

void MdStyle::Assign(const MdStyle& other)
{
    if (this == &other)
        return;
    fontFamily = other.fontFamily;
    fontSize = other.fontSize;
    color = other.color;
    fontWeight = other.fontWeight;
    backgroundColor = other.backgroundColor;
    border = other.border;
    padding = other.padding;
    borderRadius = other.borderRadius;
    extraCss = other.extraCss;
}

bool MdStyle::IsEmpty() const
{
    return fontFamily.empty() && fontSize.empty() && color.empty() && fontWeight.empty() && backgroundColor.empty()
           && border.empty() && padding.empty() && borderRadius.empty() && extraCss.empty();
}

std::string MdStyle::ToCss() const
{
    std::string css;
    auto add = [&css](const char* name, const std::string& value) {
        if (value.empty())
            return;
        css += name;
        css += ": ";
        css += value;
        css += "; ";
    };
    add("font-family", fontFamily);
    add("font-size", fontSize);
    add("color", color);
    add("font-weight", fontWeight);
    add("background-color", backgroundColor);
    add("border", border);
    add("padding", padding);
    add("border-radius", borderRadius);
    if (!extraCss.empty()) {
        css += extraCss;
        css += extraCss.back() == ';' ? " " : "; ";
    }
    return css;
}

std::string MdSelector(int kind)
{
    static const char* const suffixes[] = {
        "",
        "p",
        "h1",
        "h2",
        "h3",
        "h4",
        "h5",
        "h6",
        "blockquote",
        "ul, .mfc-md-container ol",
        "em",
        "strong",
        "code:not(pre code)",
    };
    if (kind == MdContainer)
        return ".mfc-md-container";
    std::string selector = ".mfc-md-container ";
    if (kind > 0 && kind < static_cast<int>(std::size(suffixes)))
        selector += suffixes[kind];
    return selector;
}

// ---- CMarkdown ----

std::string CMarkdown::Render(std::string_view text)
{
    if (text.empty())
        return {};
    // The passes' buffers are kept per thread: fresh multi-megabyte buffers for every answer cost more in
    // page faults than the passes themselves. A hook that renders again on the same thread gets its own.
    thread_local PassBuffers cached;
    PassBuffers local;
    PassBuffers& buffers = cached.inUse ? local : cached;
    const BufferLease lease(buffers);
    const MarkLease mark(m_mark, m_tables, m_codeBlocks, m_formulas, m_passFormulas);
    m_escapedFormulas = 0;
    MathPassInto(text, buffers.math);
    m_passFormulas.output = buffers.math;
    TablePassInto(buffers.math, buffers.table, buffers.lines);
    CmarkNodePtr document = Parse(buffers.table);
    {
        // Code blocks' markup goes into the page once, at the end, instead of through cmark's tree and output.
        m_setAside = true;
        const std::unique_ptr<bool, void (*)(bool*)> reset(&m_setAside, [](bool* flag) { *flag = false; });
        RewriteAst(document.get());
    }
    const std::unique_ptr<char, decltype(&std::free)> html(cmark_render_html(document.get(), CMARK_OPT_UNSAFE),
                                                           &std::free);
    const std::size_t htmlSize = html ? std::strlen(html.get()) : 0;

    std::size_t tablesSize = 0;
    for (const Table& table : m_tables)
        tablesSize += EstimateTableSize(table);
    // A code block takes its code, escaped, and about a hundred bytes of container and label.
    for (const CodeBlock& block : m_codeBlocks) {
        const char* code = cmark_node_get_literal(block.node.get());
        const char* info = cmark_node_get_fence_info(block.node.get());
        const std::size_t codeSize = code ? std::strlen(code) : 0;
        tablesSize += 160 + codeSize + codeSize / 8 + (info ? std::strlen(info) * 2 : 0);
    }
    std::string result = StyleSheet();
    // Room the page never takes costs nothing, while growing a big page would copy it and fault in new pages.
    ReserveOutput(result, result.size() + htmlSize + tablesSize + tablesSize / 16 + 40);
    result += "<div class=\"mfc-md-container\">\n";
    AppendWithTables(result, std::string_view(html ? html.get() : "", htmlSize));
    result += "\n</div>";
    return result;
}

// Appends html with each placeholder replaced by what it stands for: a table that the raw HTML pass let through,
// or a code block, so that their markup is written once, into the finished page. Each is released once placed.
void CMarkdown::AppendWithTables(std::string& out, std::string_view html)
{
    if ((m_tables.empty() && m_codeBlocks.empty()) || m_mark.empty()) {
        out.append(html);
        return;
    }
    constexpr std::string_view open = "<div data-q";
    const std::string markPart = "=\"" + m_mark + "-";
    constexpr std::string_view close = "\"></div>";
    std::size_t copied = 0;
    for (std::size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
        const std::size_t kindAt = at + open.size();
        if (kindAt >= html.size() || (html[kindAt] != 't' && html[kindAt] != 'c')
            || html.substr(kindAt + 1, markPart.size()) != markPart)
            continue;
        const bool table = html[kindAt] == 't';
        const std::size_t digits = kindAt + 1 + markPart.size();
        std::size_t end = digits;
        std::size_t index = 0;
        while (end < html.size() && end - digits < 12 && html[end] >= '0' && html[end] <= '9')
            index = index * 10 + static_cast<std::size_t>(html[end++] - '0');
        if (end == digits || html.substr(end, close.size()) != close
            || index >= (table ? m_tables.size() : m_codeBlocks.size()))
            continue;
        out.append(html.substr(copied, at - copied));
        if (table) {
            Table& placed = m_tables[index];
            if (placed.ownMarkup)
                out += placed.html;
            else
                AppendTable(out, placed, false);
            // Placed once: the table's memory goes, and a copy of its placeholder would get nothing.
            placed = Table();
            placed.ownMarkup = true;
        } else {
            AppendCodeBlock(out, m_codeBlocks[index]);
        }
        copied = end + close.size();
        at = copied - 1;
    }
    out.append(html.substr(copied));
}

void CMarkdown::SetStyle(int kind, const MdStyle& style) { m_styles[kind].Assign(style); }

std::string CMarkdown::StyleSheet() const
{
    if (m_styles.empty())
        return {};
    std::string css = "<style>\n";
    for (const auto& [kind, style] : m_styles) {
        if (style.IsEmpty())
            continue;
        css += MdSelector(kind);
        css += " { ";
        css += style.ToCss();
        css += "}\n";
    }
    css += kFixedCss;
    css += "</style>\n";
    return css;
}

std::string CMarkdown::MathPass(std::string_view text)
{
    std::string out;
    MathPassInto(text, out);
    return out;
}

void CMarkdown::MathPassInto(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    ForwardFinder nextDisplayDollars(text, "$$");
    ForwardFinder nextDisplayBracket(text, "\\]");
    ForwardFinder nextDollar(text, "$");
    ForwardFinder nextInlineParen(text, "\\)");
    const std::size_t n = text.size();
    bool inFence = false;
    bool inCodeSpan = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        const char next = i + 1 < n ? text[i + 1] : '\0';
        if (c == '`' && next == '`' && i + 2 < n && text[i + 2] == '`') {
            inFence = !inFence;
            out.append("```");
            i += 3;
            continue;
        }
        if (c != '`' && (inFence || inCodeSpan)) {
            // Inside code only backticks matter: copy up to the next one.
            std::size_t end = text.find('`', i);
            if (end == std::string_view::npos)
                end = n;
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '`') {
            if (!inFence)
                inCodeSpan = !inCodeSpan;
            out += c;
            ++i;
            continue;
        }
        if (c == '\\' && next == '$') {
            out.append("\\$");
            i += 2;
            continue;
        }
        if (c == '$' && next == '$') {
            const std::size_t j = nextDisplayDollars.From(i + 2);
            if (j != std::string_view::npos) {
                AppendOwnFormula(out, text, {i, i + 2, j, j + 2, true});
                i = j + 2;
            } else {
                out += '$';
                ++i;
            }
            continue;
        }
        if (c == '\\' && next == '[') {
            const std::size_t j = nextDisplayBracket.From(i + 2);
            if (j != std::string_view::npos) {
                if (!AppendEscapedFormula(out, text, i + 2, j, true))
                    AppendOwnFormula(out, text, {i, i + 2, j, j + 2, true});
                i = j + 2;
            } else {
                out += '\\';
                ++i;
            }
            continue;
        }
        if (c == '$') {
            const std::size_t j = nextDollar.From(i + 1);
            if (j != std::string_view::npos) {
                AppendInlineFormula(out, text, i + 1, j, j + 1);
                i = j + 1;
            } else {
                out += '$';
                ++i;
            }
            continue;
        }
        if (c == '\\' && next == '(') {
            const std::size_t j = nextInlineParen.From(i + 2);
            if (j != std::string_view::npos) {
                AppendInlineFormula(out, text, i + 2, j, j + 2);
                i = j + 2;
            } else {
                out += '\\';
                ++i;
            }
            continue;
        }
        // Copy the run of characters that cannot start a rule.
        std::size_t end = i + 1;
        while (end < n && text[end] != '`' && text[end] != '$' && text[end] != '\\')
            ++end;
        out.append(text.substr(i, end - i));
        i = end;
    }
}

std::string CMarkdown::TablePass(std::string_view text)
{
    std::string out;
    std::vector<std::string_view> lines;
    TablePassInto(text, out, lines);
    return out;
}

void CMarkdown::TablePassInto(std::string_view text, std::string& out, std::vector<std::string_view>& lines)
{
    lines.clear();
    lines.reserve(text.size() / 32 + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = last ? text.size() : end + 1;
    }

    out.clear();
    // Tables are set aside while rendering; only the text passes, with a short placeholder for each table.
    out.reserve(text.size() + 16);
    bool inFence = false;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        if (line.substr(0, 3) == "```" || line.substr(0, 3) == "~~~") {
            inFence = !inFence;
            out += line;
            out += '\n';
            ++i;
            continue;
        }
        if (!inFence && IsPipeTableStart(lines, i)) {
            std::size_t end = i;
            Table table = ReadTable(lines, i, end);
            i = end;
            if (m_mark.empty()) {
                if (table.ownMarkup)
                    out += table.html;
                else
                    AppendTable(out, table, true);
            } else {
                // The table's markup stays aside until the raw HTML of the text has been made inert.
                out += "<div data-qt=\"" + m_mark + "-" + std::to_string(m_tables.size()) + "\"></div>\n\n";
                if (table.ownMarkup) {
                    // cmark ends an HTML block before its blank line; the table takes the placeholder's place.
                    while (!table.html.empty() && table.html.back() == '\n')
                        table.html.pop_back();
                }
                m_tables.push_back(std::move(table));
            }
            continue;
        }
        out += line;
        out += '\n';
        ++i;
    }
}

void CMarkdown::PlaceCodeBlock(cmark_node* block, bool math)
{
    InsertHtmlBefore(block, CMARK_NODE_HTML_BLOCK,
                     "<div data-qc=\"" + m_mark + "-" + std::to_string(m_codeBlocks.size()) + "\"></div>");
    cmark_node_unlink(block);
    m_codeBlocks.push_back({CmarkNodePtr(block), math});
}

// cmark writes a line feed after an HTML block unless the block ends with one; the placeholder has none, so the
// block's own is left out here.
void CMarkdown::AppendCodeBlock(std::string& out, CodeBlock& block)
{
    const char* literal = cmark_node_get_literal(block.node.get());
    const std::string_view code = literal ? literal : "";
    const char* info = cmark_node_get_fence_info(block.node.get());
    const std::size_t before = out.size();
    if (block.math)
        out += MathHtml(std::string(code), true);
    else
        AppendCodeBlockHtml(out, code, info ? info : "");
    if (out.size() > before && out.back() == '\n')
        out.pop_back();
    block.node.reset();
}

void CMarkdown::AppendCodeBlockHtml(std::string& out, std::string_view code, const std::string& info)
{
    out += CodeBlockHtml(std::string(code), info);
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

void CMarkdown::CleanRawHtml(const std::vector<cmark_node*>& nodes, InertHtml& inert)
{
    const std::string prefix = m_formulas.empty() ? std::string() : FormulaPrefix();
    const std::string_view key = std::string_view(m_mark).substr(0, 8);
    const std::string attribute = InertHtml::MarkAttribute(m_mark);
    std::vector<std::pair<std::size_t, std::size_t>> places;
    std::string expanded;
    std::string restored;
    std::string current;
    for (cmark_node* node : nodes) {
        const char* raw = cmark_node_get_literal(node);
        std::string_view literal = raw ? raw : "";
        if (!prefix.empty() && literal.find(prefix) != std::string_view::npos) {
            std::size_t end = 0;
            const std::size_t index = FormulaAt(literal, 0, prefix, end);
            if (index != std::string_view::npos && end == literal.size()
                && cmark_node_get_type(node) == CMARK_NODE_HTML_INLINE && !FormulaDisplay(index)) {
                cmark_node_set_literal(node, PlainFormulaHtml(FormulaTex(index)).c_str());
                continue;
            }
        }
        if (!key.empty() && literal.find(key) != std::string_view::npos) {
            // Restored tables bring their own lines, which may hold formulas again; tables hold no tables.
            // A formula given back may leave the stray tag to take the next one; after a few rounds all markup
            // from the first taken on is given back, which no tag can take any more.
            bool settled = false;
            for (int round = 0; round < 4 && !settled; ++round) {
                places.clear();
                if (!prefix.empty() && literal.find(prefix) != std::string_view::npos) {
                    ExpandFormulas(literal, prefix, expanded, &places);
                    literal = expanded;
                }
                settled = !MayTakeMarkup(literal, attribute)
                          || !RestoreTakenMarkup(literal, places, inert, round == 3, restored);
                if (!settled) {
                    current.swap(restored);
                    literal = current;
                }
            }
            if (!settled && !prefix.empty()) {
                ExpandFormulas(literal, prefix, expanded, nullptr);
                literal = expanded;
            }
        }
        const std::string clean = inert.Clean(literal);
        if (clean != std::string_view(raw ? raw : ""))
            cmark_node_set_literal(node, clean.c_str());
    }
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
    std::vector<std::size_t> marks;
    std::string numbered;
    std::size_t copied = 0;
    for (std::size_t at = literal.find(attribute); at != std::string_view::npos; at = literal.find(attribute, at + 1)) {
        numbered.append(literal.substr(copied, at + attribute.size() - copied));
        numbered += " data-qi=\"" + key + "-" + std::to_string(marks.size()) + "\"";
        copied = at + attribute.size();
        marks.push_back(at);
    }
    numbered.append(literal.substr(copied));
    InertHtml probe = inert;
    const std::string probed = probe.Clean(numbered);
    const std::string takenMark = "data-qi=&quot;" + key + "-";
    const std::string takenTable = "data-qt=&quot;" + m_mark + "-";
    if (probed.find(takenMark) == std::string::npos && probed.find(takenTable) == std::string::npos)
        return false;
    std::vector<char> taken(marks.size());
    for (std::size_t at = probed.find(takenMark); at != std::string::npos; at = probed.find(takenMark, at + 1)) {
        const std::size_t number = std::strtoul(probed.c_str() + at + takenMark.size(), nullptr, 10);
        if (number < taken.size())
            taken[number] = 1;
    }
    std::vector<char> takenTables(m_tables.size());
    for (std::size_t at = probed.find(takenTable); at != std::string::npos; at = probed.find(takenTable, at + 1)) {
        const std::size_t number = std::strtoul(probed.c_str() + at + takenTable.size(), nullptr, 10);
        if (number < takenTables.size())
            takenTables[number] = 1;
    }

    out.clear();
    copied = 0;
    std::size_t mark = 0;
    std::size_t place = 0;
    std::string formula;
    for (std::size_t at = literal.find('<'); at != std::string_view::npos; at = literal.find('<', at + 1)) {
        if (at < copied)
            continue;
        std::size_t begin = at;
        std::size_t end = 0;
        while (mark < marks.size() && marks[mark] <= at)
            ++mark;
        while (place < places.size() && places[place].first < at)
            ++place;
        // The mark follows the tag's name.
        std::size_t name = at + 1;
        while (name < literal.size() && IsTagNameChar(literal[name]))
            ++name;
        const bool marked = mark < marks.size() && marks[mark] == name && name > at + 1;
        const bool take = marked && (taken[mark] || (onward && copied > 0));
        if (const std::size_t table = TableAt(literal, at, end); table != std::string_view::npos) {
            if (!takenTables[table] && !(onward && copied > 0))
                continue;
            formula = TableSourceText(table);
        } else if (place < places.size() && places[place].first == at) {
            // A placeholder's formula that stays goes back to its placeholder, for the next round.
            const std::size_t index = places[place].second;
            end = at + OwnHtml(MathHtml(std::string(FormulaTex(index)), FormulaDisplay(index))).size();
            formula = take ? std::string(FormulaSource(index)) : FormulaPrefix() + std::to_string(index) + "<\">";
        } else if (take) {
            ReplaceOwnMarkup(literal, marks[mark], false, copied, begin, end, formula);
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

bool CMarkdown::StockTables() const
{
    return typeid(*this) == typeid(CMarkdown) || typeid(*this) == typeid(CMyMarkdown);
}

CMarkdown::Table CMarkdown::ReadTable(const std::vector<std::string_view>& lines, std::size_t i, std::size_t& end)
{
    Table table;
    table.header = SplitTableCells(lines[i]);
    table.aligns = ParseTableAligns(lines[i + 1]);
    const std::size_t width = std::min(table.header.size(), std::max<std::size_t>(table.aligns.size(), 1));
    std::size_t missing = 0;
    std::size_t k = i + 2;
    while (k < lines.size() && !TrimView(lines[k]).empty() && lines[k].find('|') != std::string_view::npos) {
        const CellCount count = CountTableCells(lines[k]);
        table.rows.push_back(lines[k]);
        table.cells += count.cells;
        table.filledCells += count.filled;
        missing += count.cells < width ? width - count.cells : 0;
        ++k;
    }
    end = k;
    const std::string_view last = lines[end - 1];
    table.source
        = std::string_view(lines[i].data(), static_cast<std::size_t>(last.data() + last.size() - lines[i].data()));
    table.padding = std::min(missing, kTablePadBase + table.header.size() + table.cells);
    RenderCells(table.header);
    if (StockTables())
        return table;
    // A renderer with its own table markup gets the table whole.
    std::vector<std::vector<std::string>> rows;
    rows.reserve(table.rows.size());
    std::vector<std::string*> cells;
    for (const std::string_view row : table.rows)
        rows.push_back(SplitTableCells(row));
    for (auto& row : rows) {
        for (std::string& cell : row)
            cells.push_back(&cell);
    }
    RenderCellBatch(cells);
    // The stock hook writes the table as the renderer would write it in place.
    m_compactTable = CompactTable(table);
    const std::unique_ptr<bool, void (*)(bool*)> reset(&m_compactTable, [](bool* flag) { *flag = false; });
    table.html = TableHtml(table.header, table.aligns, rows);
    table.ownMarkup = true;
    table.rows.clear();
    return table;
}

void CMarkdown::AppendTable(std::string& out, const Table& table, bool blankLineAfter)
{
    const bool compact = CompactTable(table);
    if (compact)
        AppendCompactTableHead(out, table.header, table.aligns);
    else
        AppendTableHead(out, table.header, table.aligns);
    RowPadding padding(table.header, table.aligns, table.cells);
    // Rows are split and their cells rendered a slice at a time, in strings reused from slice to slice, so that
    // a big table costs no more memory than a slice of it.
    constexpr std::size_t kSliceCells = 4096;
    std::vector<std::string> cells;
    std::vector<std::size_t> rowEnds;
    std::vector<std::string*> batch;
    std::size_t row = 0;
    while (row < table.rows.size()) {
        std::size_t used = 0;
        rowEnds.clear();
        while (row < table.rows.size() && used < kSliceCells) {
            used = SplitTableCellsInto(table.rows[row++], cells, used);
            rowEnds.push_back(used);
        }
        batch.clear();
        for (std::size_t k = 0; k < used; ++k)
            batch.push_back(&cells[k]);
        RenderCellBatch(batch);
        std::size_t begin = 0;
        for (const std::size_t rowEnd : rowEnds) {
            if (compact)
                AppendCompactRow(out, cells.data() + begin, rowEnd - begin, padding);
            else
                AppendRow(out, cells.data() + begin, rowEnd - begin, table.aligns, padding);
            begin = rowEnd;
        }
    }
    if (compact)
        AppendCompactTableTail(out, blankLineAfter);
    else
        AppendTableTail(out, blankLineAfter);
}

std::size_t CMarkdown::StockTableSize(const Table& table)
{
    // Cells keep about their text; each takes its tags, and a filled one its alignment.
    constexpr std::size_t kAlignMarkup = kCellMarkup - kEmptyCell.size();
    std::size_t size = 128 + table.header.size() * kCellMarkup;
    for (const std::string& cell : table.header)
        size += cell.size();
    for (const std::string_view row : table.rows)
        size += 20 + row.size();
    size += table.cells * kEmptyCell.size() + table.filledCells * kAlignMarkup;
    return size + table.padding * kEmptyCell.size();
}

bool CMarkdown::CompactTable(const Table& table)
{
    return StockTableSize(table) > kCompactTableRatio * (table.source.size() + 64);
}

std::size_t CMarkdown::EstimateTableSize(const Table& table)
{
    if (table.ownMarkup)
        return table.html.size();
    if (!CompactTable(table))
        return StockTableSize(table);
    // The text, a start tag a cell and an end tag where its HTML has tags, rules for runs of columns.
    std::size_t size = 128 + table.aligns.size() * 64 + table.source.size();
    for (const std::string& cell : table.header)
        size += cell.size();
    return size + (table.cells + table.padding + table.header.size()) * 4 + table.filledCells * 5;
}

std::string CMarkdown::OwnHtml(std::string html) const
{
    return m_mark.empty() ? html : InertHtml::MarkTags(html, m_mark);
}

std::string CMarkdown::RenderCell(const std::string& cell)
{
    CmarkNodePtr document = Parse(cell);
    RewriteAst(document.get());
    return CellHtml(RenderHtml(document.get()));
}

void CMarkdown::RenderCells(std::vector<std::string>& cells)
{
    std::vector<std::string*> pointers;
    pointers.reserve(cells.size());
    for (std::string& cell : cells)
        pointers.push_back(&cell);
    RenderCellBatch(pointers);
}

void CMarkdown::RenderCellBatch(const std::vector<std::string*>& cells)
{
    // Cells that can share one document, each as a paragraph of its own between blank lines.
    std::vector<std::string*> shared;
    std::string joined;
    for (std::string* cell : cells) {
        if (cell->empty() || IsPlainCellText(*cell))
            continue;
        if (!CanShareDocument(*cell)) {
            *cell = RenderCell(*cell);
            continue;
        }
        shared.push_back(cell);
        joined += *cell;
        joined += "\n\n";
    }
    if (shared.empty())
        return;
    if (shared.size() == 1) {
        *shared.front() = RenderCell(*shared.front());
        return;
    }

    CmarkNodePtr document = Parse(joined);
    std::vector<cmark_node*> blocks;
    for (cmark_node* block = cmark_node_first_child(document.get()); block; block = cmark_node_next(block))
        blocks.push_back(block);
    if (blocks.size() != shared.size()) {
        for (std::string* cell : shared)
            *cell = RenderCell(*cell);
        return;
    }
    RewriteAst(document.get());
    // The rewrite replaces code blocks by HTML blocks, so the blocks are listed again.
    blocks.clear();
    for (cmark_node* block = cmark_node_first_child(document.get()); block; block = cmark_node_next(block))
        blocks.push_back(block);
    if (blocks.size() != shared.size())
        throw std::logic_error("table cells lost their blocks");
    for (std::size_t k = 0; k < shared.size(); ++k)
        *shared[k] = CellHtml(RenderHtml(blocks[k]));
}

void CMarkdown::RewriteAst(cmark_node* document)
{
    std::vector<cmark_node*> codeBlocks;
    std::vector<cmark_node*> codeSpans;
    std::vector<cmark_node*> links;
    std::vector<cmark_node*> rawHtml;
    std::vector<cmark_node*> images;
    // Code in document order, when it may hold formulas' markup.
    std::vector<cmark_node*> code;
    const bool restore = !m_mark.empty() && (!m_passFormulas.list.empty() || !m_formulas.empty() || !m_tables.empty());
    std::vector<cmark_node*> texts;
    // A placeholder in text comes in pieces, split where cmark saw syntax.
    if (m_escapedFormulas > 0)
        cmark_consolidate_text_nodes(document);
    {
        CmarkIterPtr iter(cmark_iter_new(document));
        if (!iter)
            throw std::bad_alloc();
        cmark_event_type event;
        while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            if (event != CMARK_EVENT_ENTER)
                continue;
            cmark_node* node = cmark_iter_get_node(iter.get());
            switch (cmark_node_get_type(node)) {
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_CODE:
                (cmark_node_get_type(node) == CMARK_NODE_CODE ? codeSpans : codeBlocks).push_back(node);
                if (restore)
                    code.push_back(node);
                break;
            case CMARK_NODE_LINK: links.push_back(node); break;
            case CMARK_NODE_HTML_BLOCK:
            case CMARK_NODE_HTML_INLINE: rawHtml.push_back(node); break;
            case CMARK_NODE_IMAGE: images.push_back(node); break;
            case CMARK_NODE_TEXT:
                if (m_escapedFormulas > 0)
                    texts.push_back(node);
                break;
            default: break;
            }
        }
    }

    auto text = [](const char* s) { return std::string(s ? s : ""); };
    if (restore)
        RestoreCodeFormulas(code);
    RestoreTextFormulas(texts);

    // Raw HTML of the text (the hooks' HTML is added below and is not in the list), in document order.
    InertHtml inert(m_mark, m_tables.size());
    CleanRawHtml(rawHtml, inert);
    if (const std::string closers = inert.CloseOpen(); !closers.empty())
        AppendClosers(document, closers);
    // An image from anywhere else would be a request leaving the machine: its description stays as text.
    for (cmark_node* image : images) {
        if (IsAllowedImageUrl(text(cmark_node_get_url(image))))
            continue;
        while (cmark_node* child = cmark_node_first_child(image))
            cmark_node_insert_before(image, child);
        cmark_node_free(image);
    }

    for (cmark_node* block : codeBlocks) {
        const char* rawInfo = cmark_node_get_fence_info(block);
        const std::string_view info = rawInfo ? rawInfo : "";
        const bool math = info == "math" || info == "latex";
        if (m_setAside && StockTables()) {
            // The stock markup of a code block is made once, straight into the finished page.
            PlaceCodeBlock(block, math);
            continue;
        }
        const std::string literal = text(cmark_node_get_literal(block));
        InsertHtmlBefore(block, CMARK_NODE_HTML_BLOCK,
                         math ? MathHtml(literal, true) : CodeBlockHtml(literal, std::string(info)));
        cmark_node_free(block);
    }

    for (cmark_node* span : codeSpans) {
        const std::string literal = text(cmark_node_get_literal(span));
        if (literal.size() < 2 || literal.front() != '$' || literal.back() != '$')
            continue;
        InsertHtmlBefore(span, CMARK_NODE_HTML_INLINE, MathHtml(literal.substr(1, literal.size() - 2), false));
        cmark_node_free(span);
    }

    for (cmark_node* link : links) {
        std::string open;
        std::string close;
        LinkHtml(text(cmark_node_get_url(link)), text(cmark_node_get_title(link)), open, close);
        InsertHtmlBefore(link, CMARK_NODE_HTML_INLINE, open);
        while (cmark_node* child = cmark_node_first_child(link))
            cmark_node_insert_before(link, child);
        InsertHtmlBefore(link, CMARK_NODE_HTML_INLINE, close);
        cmark_node_free(link);
    }
}

std::string CMarkdown::EscapeHtml(std::string_view text)
{
    std::string out;
    AppendEscapedHtml(out, text);
    return out;
}

std::string CMarkdown::AlignAttr(const std::vector<int>& aligns, std::size_t index)
{
    return std::string(AlignText(aligns, index));
}

std::string CMarkdown::CodeBlockHtml(const std::string& code, const std::string& info)
{
    std::string html = "<pre><code";
    if (!info.empty()) {
        // The info string is model output: it must not leave the attribute.
        html += " class=\"language-";
        html += EscapeHtml(info);
        html += '"';
    }
    html += '>';
    html += EscapeHtml(code);
    html += "</code></pre>\n";
    return html;
}

std::string CMarkdown::MathHtml(const std::string& tex, bool display)
{
    const std::string escaped = EscapeHtml(tex);
    std::string html;
    if (display) {
        html.reserve(escaped.size() + 48);
        html += "<div class=\"math-display\">&#92;[ ";
        html += escaped;
        html += " &#92;]</div>\n";
    } else {
        html.reserve(escaped.size() + 48);
        html += "<span class=\"math-inline\">&#92;(";
        html += escaped;
        html += "&#92;)</span>";
    }
    return html;
}

void CMarkdown::LinkHtml(const std::string& url, const std::string& title, std::string& open, std::string& close)
{
    // Script and data addresses never become links.
    if (!StartsWithHttp(url) && url.rfind("mailto:", 0) != 0)
        return;
    open = "<a href=\"" + EscapeHtml(url) + "\" target=\"_blank\"";
    if (!title.empty())
        open += " title=\"" + EscapeHtml(title) + "\"";
    open += ">";
    close = "</a>";
}

std::string CMarkdown::TableHtml(const std::vector<std::string>& header, const std::vector<int>& aligns,
                                 const std::vector<std::vector<std::string>>& rows)
{
    // Every cell takes its text and at most the markup of an aligned cell; rows take their own tags.
    std::size_t size = 128 + header.size() * kCellMarkup;
    std::size_t bodyCells = 0;
    for (const std::string& cell : header)
        size += cell.size();
    for (const auto& row : rows) {
        size += 20 + row.size() * kCellMarkup;
        bodyCells += row.size();
        for (const std::string& cell : row)
            size += cell.size();
    }
    std::string html;
    html.reserve(size);
    RowPadding padding(header, aligns, bodyCells);
    if (m_compactTable) {
        AppendCompactTableHead(html, header, aligns);
        for (const auto& row : rows)
            AppendCompactRow(html, row, row.size(), padding);
        AppendCompactTableTail(html, true);
        return html;
    }
    AppendTableHead(html, header, aligns);
    for (const auto& row : rows)
        AppendRow(html, row, row.size(), aligns, padding);
    AppendTableTail(html, true);
    return html;
}

// ---- CMyMarkdown ----

CMyMarkdown::CMyMarkdown(const LanguageNames& languageNames)
    : m_languageNames(&languageNames)
{
}

std::string CMyMarkdown::CodeBlockHtml(const std::string& code, const std::string& info)
{
    std::string html;
    html.reserve(code.size() + code.size() / 8 + info.size() * 2 + 120);
    AppendCodeBlockHtml(html, code, info);
    return html;
}

void CMyMarkdown::AppendCodeBlockHtml(std::string& html, std::string_view code, const std::string& info)
{
    const auto found = m_languageNames->find(info);
    const std::string& label = found != m_languageNames->end() && !found->second.empty() ? found->second : info;
    // Only the label is written: the page script (quillora/page.js) puts it into the block's header beside the
    // copy button, so an answer of many small blocks does not carry that markup once per block.
    html += "<div class=\"code-container\"><span class=\"language-label\">";
    AppendEscapedHtml(html, label);
    html += "</span><pre><code class=\"language-";
    AppendEscapedHtml(html, info);
    html += "\">";
    AppendEscapedHtml(html, code);
    html += "</code></pre></div>\n";
}

void CMyMarkdown::LinkHtml(const std::string& url, const std::string& title, std::string& open, std::string& close)
{
    // Only web addresses: a script or data address with "http" somewhere in it stays text.
    if (url.size() < 4 || !StartsWithHttp(url))
        return;
    // The target goes into a script string inside an attribute: escape for the script, then for the attribute.
    open = "<a onclick=\"window.chrome.webview.postMessage({command: 'OpenExternalBrowser', url: '";
    open += EscapeHtml(EscapeJsString(url));
    open += "'})\" style=\"color:blue;cursor:pointer;\" class=\"mfc-app-link\" target=\"_blank\" ";
    if (!title.empty())
        open += " title=\"" + EscapeHtml(title) + "\"";
    open += ">";
    close = "</a>";
}

// ---- the guard against cmark's slow shapes ----

namespace {

// cmark 0.30 walks every open container above a blank line (list items take blank lines for free) and above
// every emphasis it inserts, so its time grows with depth times lines. A container opened at some column has at
// most that many containers around it, each taking a column of the line's prefix; markers at this column or
// beyond are escaped and stay text.
constexpr std::size_t kMaxContainerColumn = 100;
// On every link it closes cmark walks back over all unclosed image openers of the paragraph. Counting every "!["
// of a run of lines without a blank line overestimates them; past this number the "!" is escaped.
constexpr int kMaxImageOpeners = 64;

bool IsLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsBlankLine(std::string_view line) { return std::all_of(line.begin(), line.end(), IsLineBlank); }

std::size_t LeadingSpaces(std::string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ')
        ++n;
    return n;
}

// Whether the line from a position on is a thematic break of one character, which wins over a list marker there.
// Each character's last other byte is found once, so scanning a prefix of many markers stays linear.
class ThematicBreakFrom {
public:
    ThematicBreakFrom(std::string_view line, char c)
        : m_line(line)
        , m_char(c)
    {
    }

    bool At(std::size_t i)
    {
        if (!m_scanned) {
            m_scanned = true;
            std::size_t k = m_line.size();
            while (k > 0 && (m_line[k - 1] == m_char || IsLineBlank(m_line[k - 1])))
                --k;
            m_allFrom = k;
            m_count = static_cast<std::size_t>(
                std::count(m_line.begin() + static_cast<std::ptrdiff_t>(k), m_line.end(), m_char));
        }
        // Past m_allFrom the count only shrinks; it is exact for the first marker there, which is the one asked.
        return i >= m_allFrom && m_count >= 3;
    }

private:
    std::string_view m_line;
    char m_char;
    bool m_scanned = false;
    std::size_t m_allFrom = 0;
    std::size_t m_count = 0;
};

bool BlankOrEnd(std::string_view line, std::size_t k) { return k >= line.size() || IsLineBlank(line[k]); }

// Scans the line's prefix of blanks, quote markers and list markers; the position where a backslash turns the
// first marker at or past the column limit into text, or npos.
std::size_t DeepMarkerAt(std::string_view line)
{
    ThematicBreakFrom dashes(line, '-');
    ThematicBreakFrom stars(line, '*');
    std::size_t column = 0;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ') {
            ++column;
            ++i;
            continue;
        }
        if (c == '\t') {
            column += 4 - column % 4;
            ++i;
            continue;
        }
        std::size_t end = 0;
        std::size_t escapeAt = i;
        if (c == '>') {
            end = i + 1;
        } else if ((c == '-' || c == '+' || c == '*') && BlankOrEnd(line, i + 1)) {
            if ((c == '-' && dashes.At(i)) || (c == '*' && stars.At(i)))
                return std::string_view::npos;
            end = i + 1;
        } else if (c >= '0' && c <= '9') {
            std::size_t k = i;
            while (k < line.size() && k - i < 9 && line[k] >= '0' && line[k] <= '9')
                ++k;
            if (k < line.size() && (line[k] == '.' || line[k] == ')') && BlankOrEnd(line, k + 1)) {
                end = k + 1;
                escapeAt = k;
            }
        }
        if (end == 0)
            return std::string_view::npos;
        if (column >= kMaxContainerColumn)
            return escapeAt;
        column += end - i;
        i = end;
    }
    return std::string_view::npos;
}

// A list item at the top of the line that may interrupt a paragraph, so the paragraph before it has ended.
bool StartsNewListParagraph(std::string_view line)
{
    std::size_t i = LeadingSpaces(line);
    if (i > 3 || i >= line.size())
        return false;
    if (line[i] == '-' || line[i] == '+' || line[i] == '*') {
        ++i;
    } else if (line[i] == '1' && i + 1 < line.size() && (line[i + 1] == '.' || line[i + 1] == ')')) {
        i += 2;
    } else {
        return false;
    }
    return i < line.size() && IsLineBlank(line[i]) && !IsBlankLine(line.substr(i));
}

// A fence at the top level (no container around it, at most three spaces in), as cmark reads one.
struct Fence {
    char mark = 0;
    std::size_t length = 0;
};

Fence FenceOpener(std::string_view rest)
{
    if (rest.empty() || (rest[0] != '`' && rest[0] != '~'))
        return {};
    const char mark = rest[0];
    std::size_t n = 0;
    while (n < rest.size() && rest[n] == mark)
        ++n;
    if (n < 3 || (mark == '`' && rest.find('`', n) != std::string_view::npos))
        return {};
    return {mark, n};
}

bool ClosesFence(std::string_view rest, const Fence& fence)
{
    std::size_t n = 0;
    while (n < rest.size() && rest[n] == fence.mark)
        ++n;
    return n >= fence.length && IsBlankLine(rest.substr(n));
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        char c = text[k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[k])
            return false;
    }
    return true;
}

// The end of a top-level raw HTML block that starts the line ("" when a blank line ends it). Fences inside raw
// HTML are no fences; reading too much as HTML only leaves the guard on where it need not be.
std::string_view HtmlBlockEnd(std::string_view rest)
{
    static const std::string_view kLiteral[] = {"script", "pre", "style", "textarea"};
    static const std::string_view kLiteralEnd[] = {"</script>", "</pre>", "</style>", "</textarea>"};
    for (std::size_t k = 0; k < std::size(kLiteral); ++k) {
        const std::string_view tag = kLiteral[k];
        if (StartsWithNoCase(rest.substr(1), tag)
            && (rest.size() == tag.size() + 1 || IsLineBlank(rest[tag.size() + 1]) || rest[tag.size() + 1] == '>'))
            return kLiteralEnd[k];
    }
    if (rest.substr(0, 4) == "<!--")
        return "-->";
    if (rest.substr(0, 2) == "<?")
        return "?>";
    if (rest.substr(0, 9) == "<![CDATA[")
        return "]]>";
    if (rest.size() > 2 && rest[1] == '!' && ((rest[2] >= 'A' && rest[2] <= 'Z') || (rest[2] >= 'a' && rest[2] <= 'z')))
        return ">";
    return {};
}

} // namespace

bool GuardCmarkInput(std::string_view text, std::string& out)
{
    std::size_t copied = 0;
    bool changed = false;
    auto escapeAt = [&](std::size_t at) {
        if (!changed) {
            out.clear();
            out.reserve(text.size() + 64);
            changed = true;
        }
        out.append(text.substr(copied, at - copied));
        out += '\\';
        copied = at;
    };

    Fence fence;
    bool inHtml = false;
    std::string_view htmlEnd;
    int images = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const std::size_t lineStart = start;
        start = end + 1;
        const std::size_t indent = LeadingSpaces(line);

        if (fence.length > 0) {
            if (indent <= 3 && ClosesFence(line.substr(indent), fence))
                fence = {};
            continue;
        }
        if (IsBlankLine(line)) {
            images = 0;
            if (inHtml && htmlEnd.empty())
                inHtml = false;
            continue;
        }
        if (!inHtml && indent <= 3) {
            const std::string_view rest = line.substr(indent);
            if (const Fence opened = FenceOpener(rest); opened.length > 0) {
                fence = opened;
                images = 0;
                continue;
            }
            if (rest[0] == '<') {
                inHtml = true;
                htmlEnd = HtmlBlockEnd(rest);
            }
        }
        if (inHtml && !htmlEnd.empty() && line.find(htmlEnd) != std::string_view::npos)
            inHtml = false;

        if (const std::size_t at = DeepMarkerAt(line); at != std::string_view::npos)
            escapeAt(lineStart + at);
        else if (StartsNewListParagraph(line))
            images = 0;

        for (std::size_t pos = line.find("!["); pos != std::string_view::npos; pos = line.find("![", pos + 2)) {
            std::size_t slashes = 0;
            while (slashes < pos && line[pos - 1 - slashes] == '\\')
                ++slashes;
            if (slashes % 2 == 1)
                continue;
            if (++images > kMaxImageOpeners)
                escapeAt(lineStart + pos);
        }
    }
    if (changed)
        out.append(text.substr(copied));
    return changed;
}

// ---- table helpers ----

std::string TrimAscii(std::string_view text) { return std::string(TrimView(text)); }

std::size_t SplitTableCellsInto(std::string_view line, std::vector<std::string>& cells, std::size_t used)
{
    const std::string_view rest = TableLineCells(line);
    auto next = [&]() -> std::string& {
        if (used == cells.size())
            cells.emplace_back();
        std::string& cell = cells[used++];
        cell.clear();
        return cell;
    };
    std::string* cell = &next();
    std::size_t i = 0;
    while (true) {
        std::size_t run = i;
        while (run < rest.size() && rest[run] != '|' && rest[run] != '\\')
            ++run;
        cell->append(rest.substr(i, run - i));
        if (run == rest.size())
            break;
        if (rest[run] == '|') {
            TrimInPlace(*cell);
            cell = &next();
            i = run + 1;
            continue;
        }
        // A backslash escapes the next character: an escaped pipe is a pipe, anything else keeps its backslash.
        // A backslash at the very end is dropped.
        if (run + 1 == rest.size())
            break;
        if (rest[run + 1] != '|')
            *cell += '\\';
        *cell += rest[run + 1];
        i = run + 2;
    }
    TrimInPlace(*cell);
    return used;
}

bool IsPipeTableStart(const std::vector<std::string_view>& lines, std::size_t i)
{
    if (i + 1 >= lines.size())
        return false;
    const std::string_view separator = lines[i + 1];
    if (separator.empty() || separator.find('|') == std::string_view::npos
        || separator.find('-') == std::string_view::npos)
        return false;
    const std::string_view header = TrimView(lines[i]);
    if (header.empty() || header.find('|') == std::string_view::npos)
        return false;
    for (const char c : separator) {
        if (c != '|' && c != '-' && c != ':' && c != ' ' && c != '\t')
            return false;
    }
    return true;
}

std::vector<std::string> SplitTableCells(std::string_view line)
{
    std::vector<std::string> cells;
    cells.resize(SplitTableCellsInto(line, cells, 0));
    return cells;
}

std::vector<int> ParseTableAligns(std::string_view line)
{
    std::vector<int> aligns;
    for (const std::string& raw : SplitTableCells(line)) {
        const std::string cell = TrimAscii(raw);
        if (cell.empty()) {
            aligns.push_back(MdAlignNone);
            continue;
        }
        const bool left = cell.front() == ':';
        const bool right = cell.back() == ':';
        aligns.push_back(left && right ? MdAlignCenter : left ? MdAlignLeft : right ? MdAlignRight : MdAlignNone);
    }
    return aligns;
}

std::string EscapeJsString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '<': out += "\\x3C"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static const char hex[] = "0123456789ABCDEF";
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80
                       && (static_cast<unsigned char>(text[i + 2]) == 0xA8
                           || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // U+2028 and U+2029 end a line inside older script engines' strings.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += static_cast<char>(c);
            }
            break;
        }
    }
    return out;
}
