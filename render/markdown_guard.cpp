// The guard of cmark's input: cmark 0.30 parses a few shapes (containers nested very deep, image openers by the
// thousand in one paragraph) in more than linear time; their markers are escaped so that they stay text.
#include "render/markdown_guard.h"

#include <algorithm>
#include <string>
#include <string_view>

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

// The end of the container marker at line[i], and where its backslash would go: 0 when none starts there, npos
// when a thematic break does.
std::size_t MarkerEnd(std::string_view line, std::size_t i, ThematicBreakFrom& dashes, ThematicBreakFrom& stars,
                      std::size_t& escapeAt)
{
    const char c = line[i];
    escapeAt = i;
    if (c == '>')
        return i + 1;
    if ((c == '-' || c == '+' || c == '*') && BlankOrEnd(line, i + 1)) {
        if ((c == '-' && dashes.At(i)) || (c == '*' && stars.At(i)))
            return std::string_view::npos;
        return i + 1;
    }
    if (c < '0' || c > '9')
        return 0;
    std::size_t k = i;
    while (k < line.size() && k - i < 9 && line[k] >= '0' && line[k] <= '9')
        ++k;
    if (k < line.size() && (line[k] == '.' || line[k] == ')') && BlankOrEnd(line, k + 1)) {
        escapeAt = k;
        return k + 1;
    }
    return 0;
}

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
        if (c == ' ' || c == '\t') {
            column += c == ' ' ? 1 : 4 - column % 4;
            ++i;
            continue;
        }
        std::size_t escapeAt = i;
        const std::size_t end = MarkerEnd(line, i, dashes, stars, escapeAt);
        if (end == 0 || end == std::string_view::npos)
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

// The guard's walk over the text, a line at a time: the fences and raw HTML blocks it is in, the image openers
// of the paragraph so far, and the text with backslashes put in, once one is needed.
class CmarkInputGuard {
public:
    CmarkInputGuard(std::string_view text, std::string& out)
        : m_text(text)
        , m_out(out)
    {
    }

    bool Run()
    {
        std::size_t start = 0;
        while (start < m_text.size()) {
            const std::size_t end = std::min(m_text.find('\n', start), m_text.size());
            GuardLine(m_text.substr(start, end - start), start);
            start = end + 1;
        }
        if (m_changed)
            m_out.append(m_text.substr(m_copied));
        return m_changed;
    }

private:
    void EscapeAt(std::size_t at)
    {
        if (!m_changed) {
            m_out.clear();
            m_out.reserve(m_text.size() + 64);
            m_changed = true;
        }
        m_out.append(m_text.substr(m_copied, at - m_copied));
        m_out += '\\';
        m_copied = at;
    }

    void GuardLine(std::string_view line, std::size_t lineStart)
    {
        if (SkipsLine(line))
            return;
        if (const std::size_t at = DeepMarkerAt(line); at != std::string_view::npos)
            EscapeAt(lineStart + at);
        else if (StartsNewListParagraph(line))
            m_images = 0;
        CountImageOpeners(line, lineStart);
    }

    // Fenced code and blank lines need no guard; a fence or raw HTML block that starts or ends here is noted.
    bool SkipsLine(std::string_view line)
    {
        const std::size_t indent = LeadingSpaces(line);
        if (m_fence.length > 0) {
            if (indent <= 3 && ClosesFence(line.substr(indent), m_fence))
                m_fence = {};
            return true;
        }
        if (IsBlankLine(line)) {
            m_images = 0;
            if (m_inHtml && m_htmlEnd.empty())
                m_inHtml = false;
            return true;
        }
        if (!m_inHtml && indent <= 3) {
            const std::string_view rest = line.substr(indent);
            if (const Fence opened = FenceOpener(rest); opened.length > 0) {
                m_fence = opened;
                m_images = 0;
                return true;
            }
            if (rest[0] == '<') {
                m_inHtml = true;
                m_htmlEnd = HtmlBlockEnd(rest);
            }
        }
        if (m_inHtml && !m_htmlEnd.empty() && line.find(m_htmlEnd) != std::string_view::npos)
            m_inHtml = false;
        return false;
    }

    void CountImageOpeners(std::string_view line, std::size_t lineStart)
    {
        for (std::size_t pos = line.find("!["); pos != std::string_view::npos; pos = line.find("![", pos + 2)) {
            std::size_t slashes = 0;
            while (slashes < pos && line[pos - 1 - slashes] == '\\')
                ++slashes;
            if (slashes % 2 == 1)
                continue;
            if (++m_images > kMaxImageOpeners)
                EscapeAt(lineStart + pos);
        }
    }

    std::string_view m_text;
    std::string& m_out;
    std::size_t m_copied = 0;
    bool m_changed = false;
    Fence m_fence;
    bool m_inHtml = false;
    std::string_view m_htmlEnd;
    int m_images = 0;
};

} // namespace

bool GuardCmarkInput(std::string_view text, std::string& out) { return CmarkInputGuard(text, out).Run(); }
