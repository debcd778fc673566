// Markdown to HTML: the passes in their order (math, tables, cmark, the tree's rewrite, the raw HTML's cleaning,
// the set-aside blocks put in place), the style sheet and the stock hooks, and the application's renderer.
// Each pass lives in a file of its own: markdown_guard.cpp, markdown_math_pass.cpp, markdown_table_pass.cpp,
// markdown_table_markup.cpp, markdown_rewrite.cpp, markdown_raw_html.cpp, markdown_code_formulas.cpp.
#include "render/markdown.h"

#include "render/markdown_text.h"
#include "render/inert_html.h"

#include "core/html_text.h"

#include <cmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <random>
#include <stdexcept>
#include <tuple>

using markdown_text::AppendEscapedHtml;
using markdown_text::Parse;

namespace {

// A formula is a box of bounded size whatever its TeX draws (\rule takes any size): a wider or taller one scrolls
// within it, so that every line and term can be reached (an inline one is made a scroll box only when it overflows:
// a scroll box sits on the line by its foot, not by the formula's baseline). Paper lifts the bound and fits the
// formula to the sheet instead. Quotes nested deeper than a few levels indent no further (over the answer's own
// style).
constexpr char kFixedCss[] = R"(
.math-display {
    background:rgba(175, 184, 193, 0.1);
    border:1px solid rgba(175, 184, 193, 0.2);
    border-radius:12px;
    margin-bottom:4px;
    max-width: 100%;
    max-height: 1600px;
    overflow: auto;
    box-sizing: border-box;
}
.math-inline {
    background:rgba(175, 184, 193, 0.1);
    border:1px solid rgba(175, 184, 193, 0.2);
    border-radius:6px;
    padding:0.1em 0.4em;
    margin: 4px 1px;
    display: inline-block;
    max-width: 100%;
    max-height: 800px;
    overflow: clip;
    box-sizing: border-box;
}
.math-inline.math-overflows {
    overflow: auto;
    vertical-align: middle;
}
blockquote blockquote blockquote blockquote blockquote {
    margin: 0 !important;
    padding: 0 0 0 2px !important;
    border-left-width: 1px !important;
}
.table-wrapper {
    width: 100%;
    box-sizing: border-box;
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

// A fence's info string is model output of any length: only its first word, when it is a plain language name,
// becomes the code's class (the highlighter's hint); anything else gives none.
std::string_view LanguageOf(std::string_view info)
{
    info = info.substr(0, std::min(info.find(' '), info.find('\t')));
    constexpr std::size_t kLongest = 40;
    const bool plain = info.size() <= kLongest && std::all_of(info.begin(), info.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                                  || c == '+' || c == '#' || c == '-' || c == '.';
                       });
    return plain ? info : std::string_view();
}

// The label shown in a block's header: a long one is cut after as many characters (UTF-16 units, as every count
// of the program's), whole characters kept, whatever script it is written in.
std::string_view ShownLabel(std::string_view label, bool& cut)
{
    constexpr std::size_t kLongest = 80; // characters
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < label.size()) {
        const std::size_t length = std::max<std::size_t>(markdown_text::Utf8SequenceAt(label, at), 1);
        const std::size_t width = length == 4 ? 2 : 1;
        if (units + width > kLongest)
            break;
        units += width;
        at += length;
    }
    cut = at < label.size();
    return label.substr(0, at);
}

} // namespace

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

std::string CMarkdown::EscapeHtml(std::string_view text)
{
    std::string out;
    AppendEscapedHtml(out, text);
    return out;
}

std::string CMarkdown::CodeBlockHtml(const std::string& code, const std::string& info)
{
    std::string html = "<pre><code";
    if (const std::string_view language = LanguageOf(info); !language.empty()) {
        html += " class=\"language-";
        html += language;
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
    bool cut = false;
    AppendEscapedHtml(html, ShownLabel(label, cut));
    if (cut)
        html += "\xE2\x80\xA6"; // …
    html += "</span><pre><code";
    if (const std::string_view language = LanguageOf(info); !language.empty()) {
        html += " class=\"language-";
        html += language;
        html += '"';
    }
    html += '>';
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
