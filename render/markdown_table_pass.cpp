// The table pass: pipe tables, which plain CommonMark does not know, are read from the text before cmark sees
// it. Each table is set aside behind a placeholder, its header and cells rendered by cmark a batch at a time
// (plain cells without cmark at all), and its markup written only when the page is put together.
#include "render/markdown.h"

#include "render/markdown_text.h"

#include <cmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <typeinfo>

using markdown_text::IsAsciiSpace;
using markdown_text::kTablePadBase;
using markdown_text::Parse;
using markdown_text::Utf8SequenceAt;

namespace {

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

// Whether cmark would render the cell as its own text inside a paragraph: no character that starts Markdown
// syntax or needs escaping, no block marker at the start, valid UTF-8. Most table cells are such plain text,
// and parsing each one is the renderer's largest cost on tables.
// "1." or "1)" followed by a blank or the end opens an ordered list.
bool StartsOrderedList(std::string_view cell)
{
    std::size_t k = 0;
    while (k < cell.size() && cell[k] >= '0' && cell[k] <= '9')
        ++k;
    return k > 0 && k < cell.size() && (cell[k] == '.' || cell[k] == ')')
           && (k + 1 == cell.size() || cell[k + 1] == ' ' || cell[k + 1] == '\t');
}

// ASCII that cmark keeps as it is in running text.
bool IsPlainAscii(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == ','
           || c == '.' || c == ';' || c == ':' || c == '?' || c == '/' || c == '%' || c == '\'' || c == '(' || c == ')'
           || c == '@' || c == '^' || c == '{' || c == '}' || c == '$' || c == '=' || c == '+' || c == '-' || c == '#'
           || c == '|';
}

bool IsPlainCellText(std::string_view cell)
{
    if (cell.empty())
        return false;
    const unsigned char first = static_cast<unsigned char>(cell[0]);
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    const bool digit = first >= '0' && first <= '9';
    if (!letter && !digit && first < 0x80)
        return false;
    if (digit && StartsOrderedList(cell))
        return false;
    for (std::size_t i = 0; i < cell.size();) {
        const unsigned char c = static_cast<unsigned char>(cell[i]);
        const std::size_t n = c >= 0x80 ? Utf8SequenceAt(cell, i) : IsPlainAscii(c) ? 1 : 0;
        if (n == 0)
            return false;
        i += n;
    }
    return true;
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

} // namespace

std::string CMarkdown::TablePass(std::string_view text)
{
    std::string out;
    std::vector<std::string_view> lines;
    TablePassInto(text, out, lines);
    return out;
}

namespace {

// The text's lines, without their line feeds and a carriage return before one.
void SplitLines(std::string_view text, std::vector<std::string_view>& lines)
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
}

} // namespace

void CMarkdown::TablePassInto(std::string_view text, std::string& out, std::vector<std::string_view>& lines)
{
    SplitLines(text, lines);
    out.clear();
    // Tables are set aside while rendering; only the text passes, with a short placeholder for each table.
    out.reserve(text.size() + 16);
    bool inFence = false;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        if (line.substr(0, 3) == "```" || line.substr(0, 3) == "~~~")
            inFence = !inFence;
        else if (!inFence && IsPipeTableStart(lines, i)) {
            std::size_t end = i;
            SetTableAside(ReadTable(lines, i, end), out);
            i = end;
            continue;
        }
        out += line;
        out += '\n';
        ++i;
    }
}

// The table's placeholder into out, and the table aside until the raw HTML of the text has been made inert (its
// markup straight into out when there is no rendering's mark).
void CMarkdown::SetTableAside(Table table, std::string& out)
{
    if (m_mark.empty()) {
        if (table.ownMarkup)
            out += table.html;
        else
            AppendTable(out, table, true);
        return;
    }
    out += "<div data-qt=\"" + m_mark + "-" + std::to_string(m_tables.size()) + "\"></div>\n\n";
    if (table.ownMarkup) {
        // cmark ends an HTML block before its blank line; the table takes the placeholder's place.
        while (!table.html.empty() && table.html.back() == '\n')
            table.html.pop_back();
    }
    m_tables.push_back(std::move(table));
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
