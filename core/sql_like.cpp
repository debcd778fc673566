#include "core/sql_like.h"

#include <QList>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Pattern code points above the last Unicode one stand for the wildcards.
constexpr char32_t kAnyRun = 0x110000;
constexpr char32_t kOneChar = 0x110001;

void FoldedCodePoints(QStringView text, std::vector<char32_t>& out)
{
    out.clear();
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t c : text.toUcs4())
        out.push_back(QChar::toCaseFolded(c));
}

// The pattern's literals folded, its wildcards as kAnyRun and kOneChar; false for an escape with nothing after it,
// which matches nothing.
bool CompilePattern(QStringView pattern, char32_t escape, std::vector<char32_t>& out)
{
    std::vector<char32_t> points;
    FoldedCodePoints(pattern, points);
    const char32_t foldedEscape = escape != 0 ? QChar::toCaseFolded(escape) : 0;
    out.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (foldedEscape != 0 && c == foldedEscape) {
            if (++i == points.size())
                return false;
            out.push_back(points[i]);
        } else if (c == U'%') {
            if (out.empty() || out.back() != kAnyRun)
                out.push_back(kAnyRun);
        } else if (c == U'_') {
            out.push_back(kOneChar);
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// Iterative, with one remembered position per run wildcard: no recursion however long the text.
bool Matches(const std::vector<char32_t>& pattern, const std::vector<char32_t>& text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starP = pattern.size();
    std::size_t starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == kOneChar || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == kAnyRun) {
            starP = p++;
            starT = t;
        } else if (starP != pattern.size()) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == kAnyRun)
        ++p;
    return p == pattern.size();
}

// The code point of the well-formed UTF-8 sequence of more than one byte at s (left bytes on), and its length; 0
// when the bytes there are not one.
std::size_t DecodeUtf8Sequence(const unsigned char* s, std::size_t left, char32_t& c)
{
    const unsigned char b = s[0];
    std::size_t len = 0;
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b >= 0xE0 && b <= 0xEF)
        len = 3;
    else if (b >= 0xF0 && b <= 0xF4)
        len = 4;
    if (len == 0 || left < len)
        return 0;
    c = b & (0x7Fu >> len);
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[k] & 0xC0u) != 0x80u)
            return 0;
        c = (c << 6) | (s[k] & 0x3Fu);
    }
    const bool overlong = (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
    return overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0 : len;
}

// The code points of well-formed UTF-8 bytes, folded, into out (whose memory is reused); false for bytes that are
// not well-formed, which are decoded as QString decodes them instead. A filter reads every row's text: ASCII goes
// straight through, and nothing is allocated per row.
bool FoldUtf8(const unsigned char* s, std::size_t n, std::vector<char32_t>& out)
{
    out.resize(n); // never more code points than bytes
    std::size_t w = 0;
    // A byte-order mark at the start is no character of the text (QString's decoding drops it too).
    const std::size_t bom = n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF ? 3 : 0;
    for (std::size_t i = bom; i < n;) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out[w++] = b >= 'A' && b <= 'Z' ? char32_t(b + ('a' - 'A')) : char32_t(b);
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t len = DecodeUtf8Sequence(s + i, n - i, c);
        if (len == 0)
            return false;
        out[w++] = QChar::toCaseFolded(c);
        i += len;
    }
    out.resize(w);
    return true;
}

// A value's text folded (see FoldUtf8).
void FoldValue(sqlite3_value* value, std::vector<char32_t>& out)
{
    const auto* bytes = sqlite3_value_text(value);
    const auto n = static_cast<std::size_t>(sqlite3_value_bytes(value));
    if (!bytes || !FoldUtf8(bytes, n, out))
        FoldedCodePoints(QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n)), out);
}

struct CompiledPattern {
    char32_t escape = 0;
    bool valid = false;
    std::vector<char32_t> points;
    // For a pattern "%literal%" (the filters' form): the literal, the UTF-8 of every character whose folding is the
    // literal's first, and their last bytes as a set for strcspn (in Cyrillic text the last byte tells characters
    // apart, the first hardly). Empty for any other pattern.
    std::vector<char32_t> literal;
    std::vector<std::string> firstForms;
    std::string lastBytes;
};

// Every code point whose simple case folding is another, with that folding, ordered by the folding.
const std::vector<std::pair<char32_t, char32_t>>& Unfoldings()
{
    static const std::vector<std::pair<char32_t, char32_t>> table = [] {
        std::vector<std::pair<char32_t, char32_t>> out;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            const char32_t folded = QChar::toCaseFolded(c);
            if (folded != c)
                out.emplace_back(folded, c);
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return table;
}

void AddFirstForm(char32_t c, CompiledPattern& compiled)
{
    const std::string utf8 = QString::fromUcs4(&c, 1).toStdString();
    if (utf8.empty())
        return;
    compiled.firstForms.push_back(utf8);
    if (compiled.lastBytes.find(utf8.back()) == std::string::npos)
        compiled.lastBytes.push_back(utf8.back());
}

// Fills the fast search's part of a compiled pattern when the pattern is "%literal%" with a literal of plain
// characters. A NUL (which strcspn cannot look for), the byte-order mark (dropped at a text's start) and the
// replacement character (which bytes that are not UTF-8 decode to) keep the general road.
void CompileLiteralSearch(CompiledPattern& compiled)
{
    const std::vector<char32_t>& p = compiled.points;
    if (p.size() < 3 || p.front() != kAnyRun || p.back() != kAnyRun)
        return;
    const bool plain = std::all_of(p.begin() + 1, p.end() - 1, [](char32_t c) {
        return c != kAnyRun && c != kOneChar && c != 0 && c != 0xFEFF && c != 0xFFFD;
    });
    if (!plain)
        return;
    compiled.literal.assign(p.begin() + 1, p.end() - 1);
    const char32_t first = compiled.literal.front();
    AddFirstForm(first, compiled);
    const auto& unfold = Unfoldings();
    for (auto it = std::lower_bound(unfold.begin(), unfold.end(), std::make_pair(first, char32_t(0)));
         it != unfold.end() && it->first == first; ++it)
        AddFirstForm(it->second, compiled);
}

// The folded code point at s (left bytes on) and its length in bytes; length 0 for bytes that are not UTF-8.
std::size_t FoldedAt(const unsigned char* s, std::size_t left, char32_t& c)
{
    c = s[0];
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        return 1;
    }
    const std::size_t len = DecodeUtf8Sequence(s, left, c);
    c = QChar::toCaseFolded(c);
    return len;
}

enum class Candidate {
    Holds,
    Differs,
    TextEnds,
    NotUtf8
};

// Whether the literal stands at byte i; firstLength gets the length of the character there.
Candidate LiteralAt(const unsigned char* s, std::size_t n, std::size_t i, const std::vector<char32_t>& literal,
                    std::size_t& firstLength)
{
    firstLength = 1;
    for (std::size_t k = 0; k < literal.size(); ++k) {
        if (i >= n)
            return Candidate::TextEnds;
        char32_t c = 0;
        const std::size_t len = FoldedAt(s + i, n - i, c);
        if (len == 0)
            return Candidate::NotUtf8;
        if (k == 0)
            firstLength = len;
        if (c != literal[k])
            return Candidate::Differs;
        i += len;
    }
    return Candidate::Holds;
}

// Where the character that ends at byte i begins when it is one of the literal's first forms; npos otherwise or
// when it would begin before from. A form begins with a lead byte, which no character's last byte is, so a form
// found is a whole character of the text.
std::size_t FirstFormEndingAt(const unsigned char* s, std::size_t i, std::size_t from, const CompiledPattern& compiled)
{
    for (const std::string& form : compiled.firstForms) {
        const std::size_t len = form.size();
        if (static_cast<unsigned char>(form.back()) != s[i] || i + 1 < from + len)
            continue;
        if (std::memcmp(s + i + 1 - len, form.data(), len) == 0)
            return i + 1 - len;
    }
    return std::string::npos;
}

// Whether the text's bytes hold the literal, case ignored: candidates are found by the last byte of the literal's
// first character, and only they are decoded. -1 when a candidate runs into bytes that are not UTF-8, whose
// decoding the general road knows.
int HoldsLiteral(const unsigned char* s, std::size_t n, const CompiledPattern& compiled)
{
    const char* set = compiled.lastBytes.c_str();
    std::size_t from = 0; // no candidate begins before
    std::size_t i = 0;
    while (i < n) {
        // A value's text always ends in a NUL beyond its bytes; one inside them only stops the search there.
        i += std::strcspn(reinterpret_cast<const char*>(s + i), set);
        if (i >= n)
            return 0;
        const std::size_t start = s[i] == 0 ? std::string::npos : FirstFormEndingAt(s, i, from, compiled);
        if (start == std::string::npos) {
            ++i;
            continue;
        }
        std::size_t firstLength = 1;
        switch (LiteralAt(s, n, start, compiled.literal, firstLength)) {
        case Candidate::Holds: return 1;
        case Candidate::TextEnds: return 0; // later candidates have less text still
        case Candidate::NotUtf8: return -1;
        case Candidate::Differs: break;
        }
        from = start + firstLength;
        i = std::max(i + 1, from);
    }
    return 0;
}

QString ValueText(sqlite3_value* value)
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return QString::fromUtf8(bytes, sqlite3_value_bytes(value));
}

void LikeFunction(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    char32_t escape = 0;
    if (argc == 3) {
        thread_local std::vector<char32_t> points;
        FoldValue(argv[2], points);
        if (points.size() != 1) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = points.front(); // folded, as the pattern's compiling takes it
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return; // NULL, as the library's own LIKE gives
    // The pattern is the same for every row of a statement: compiled once and kept with the statement.
    const auto* compiled = static_cast<const CompiledPattern*>(sqlite3_get_auxdata(context, 0));
    CompiledPattern fresh;
    if (!compiled || compiled->escape != escape) {
        fresh.escape = escape;
        fresh.valid = CompilePattern(ValueText(argv[0]), escape, fresh.points);
        if (fresh.valid)
            CompileLiteralSearch(fresh);
        compiled = &fresh;
    }
    int holds = -1;
    if (!compiled->literal.empty()) {
        const auto* bytes = sqlite3_value_text(argv[1]);
        if (bytes)
            holds = HoldsLiteral(bytes, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])), *compiled);
    }
    if (holds < 0) {
        thread_local std::vector<char32_t> text;
        FoldValue(argv[1], text);
        holds = compiled->valid && Matches(compiled->points, text) ? 1 : 0;
    }
    sqlite3_result_int(context, holds);
    if (compiled == &fresh)
        sqlite3_set_auxdata(context, 0, new CompiledPattern(std::move(fresh)),
                            [](void* data) { delete static_cast<CompiledPattern*>(data); });
}

} // namespace

bool InstallCaseFoldingLike(sqlite3* db)
{
    if (!db)
        return false;
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    return sqlite3_create_function_v2(db, "like", 2, flags, nullptr, &LikeFunction, nullptr, nullptr, nullptr)
               == SQLITE_OK
           && sqlite3_create_function_v2(db, "like", 3, flags, nullptr, &LikeFunction, nullptr, nullptr, nullptr)
                  == SQLITE_OK;
}

bool LikeMatches(QStringView pattern, QStringView text, char32_t escape)
{
    std::vector<char32_t> compiled;
    if (!CompilePattern(pattern, escape, compiled))
        return false;
    std::vector<char32_t> points;
    FoldedCodePoints(text, points);
    return Matches(compiled, points);
}
