// The markup of the tables that the table pass set aside: the stock form, cell by cell with its alignment,
// and a compact form for tables of tiny cells whose stock markup would dwarf their text.
#include "render/markdown.h"

#include "render/markdown_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using markdown_text::kTablePadBase;

namespace {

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

} // namespace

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

std::string CMarkdown::AlignAttr(const std::vector<int>& aligns, std::size_t index)
{
    return std::string(AlignText(aligns, index));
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
