/*
 * Makes raw HTML inert by scanning for '<', parsing each tag and keeping three kinds: start tags
 * whose first attribute is the mark (written back without it), table placeholder divs whose index
 * is below the table count, and whitelisted formatting tags without attributes; every other tag is
 * escaped as text. Kept start tags go onto trustedOpen_ or open_, and an end tag stays only when
 * it pops a match or ends a pending placeholder. The stacks persist across Clean calls, so one
 * document may be fed in pieces and finished with CloseOpen. The service image origin is one
 * process-wide string behind a mutex.
 */
#include "render/inert_html.h"

#include "core/html_text.h"

#include <QUrl>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace {

constexpr std::string_view kFormattingTags[] = {
    "b",    "br", "code", "del",   "details", "em",  "hr",      "i",   "ins", "kbd",
    "mark", "p",  "s",    "small", "strong",  "sub", "summary", "sup", "u",   "wbr",
};

bool IsVoidTag(std::string_view name) { return name == "br" || name == "hr" || name == "wbr"; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsNameChar(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

bool OnlyBlanks(std::string_view text) { return std::all_of(text.begin(), text.end(), IsBlank); }

// Removes the last occurrence of name from stack; false when there is none.
bool PopLast(std::vector<std::string>& stack, const std::string& name)
{
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (*it == name) {
            // std::next(it).base() is the forward iterator to the element it points at. Taking the
            // last match closes the innermost of nested same-name elements: [b, i, b] minus b
            // gives [b, i].
            stack.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}

struct ParsedTag {
    bool closing = false;
    std::string_view name;
    std::string_view attributes; // between the name and '>'
    std::size_t end = 0; // one past '>'
};

// The tag that starts at raw[at] == '<', or false when there is none (comments, declarations, a lone '<').
bool ParseTag(std::string_view raw, std::size_t at, ParsedTag& tag)
{
    std::size_t i = at + 1;
    tag = ParsedTag{};
    if (i < raw.size() && raw[i] == '/') {
        tag.closing = true;
        ++i;
    }
    // The name must begin with an ASCII letter, so comments, declarations and "< " fail here and
    // Clean escapes the '<'.
    if (i >= raw.size() || !IsAsciiLetter(raw[i]))
        return false;
    const std::size_t nameStart = i;
    while (i < raw.size() && IsNameChar(raw[i]))
        ++i;
    tag.name = raw.substr(nameStart, i - nameStart);
    const std::size_t attrStart = i;
    char quote = 0;
    for (; i < raw.size(); ++i) {
        const char c = raw[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    // A quote left open, or no '>' before the end of raw, means no tag; quoted values may hold
    // '>'.
    if (i >= raw.size())
        return false;
    tag.attributes = raw.substr(attrStart, i - attrStart);
    tag.end = i + 1;
    return true;
}

// Function-local statics are built once on first use, thread-safely; every read and write of the
// origin goes through this mutex.
std::mutex& OriginMutex()
{
    static std::mutex m;
    return m;
}

std::string& OriginValue()
{
    static std::string origin;
    return origin;
}

} // namespace

// With an empty mark, tables_ is forced to 0 and markAttribute_ stays empty, so neither trusted
// tags nor placeholders are ever accepted.
InertHtml::InertHtml(std::string mark, std::size_t tables)
    : mark_(std::move(mark))
    , markAttribute_(mark_.empty() ? std::string() : MarkAttribute(mark_))
    , tablePrefix_(" data-qt=\"" + mark_ + "-")
    , tables_(mark_.empty() ? 0 : tables)
{
}

// The leading space matches how ParseTag cuts attributes, from right after the name: mark k1 gives
// ' data-qn="k1"'.
std::string InertHtml::MarkAttribute(std::string_view mark) { return " data-qn=\"" + std::string(mark) + "\""; }

std::string InertHtml::MarkTags(std::string_view html, std::string_view mark)
{
    const std::string attribute = MarkAttribute(mark);
    std::string out;
    out.reserve(html.size() + attribute.size() * 2);
    for (std::size_t i = 0; i < html.size(); ++i) {
        out += html[i];
        // Only '<' followed by an ASCII letter is marked; '</', '<!' and a lone '<' are copied
        // unchanged. Example: '<p class="x">' becomes '<p data-qn="k1" class="x">'.
        if (html[i] != '<' || i + 1 >= html.size() || !IsAsciiLetter(html[i + 1]))
            continue;
        std::size_t j = i + 1;
        while (j < html.size() && IsNameChar(html[j]))
            ++j;
        out.append(html.substr(i + 1, j - i - 1));
        out += attribute;
        i = j - 1;
    }
    return out;
}

std::string InertHtml::Clean(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size() + raw.size() / 4);
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t lt = raw.find('<', i);
        const std::size_t textEnd = lt == std::string_view::npos ? raw.size() : lt;
        // Text outside tags stays as written; only '<' can start markup.
        out.append(raw.substr(i, textEnd - i));
        if (lt == std::string_view::npos)
            break;
        ParsedTag tag;
        if (!ParseTag(raw, lt, tag)) {
            // A '<' that starts no tag becomes "&lt;" and scanning resumes just after it: "a <3
            // <b>x</b>" gives "a &lt;3 <b>x</b>".
            out += "&lt;";
            i = lt + 1;
            continue;
        }
        const std::string name = Lower(tag.name);
        const bool selfClosing = !tag.attributes.empty() && tag.attributes.back() == '/';
        const std::string_view whole = raw.substr(lt, tag.end - lt);
        // An end tag with anything but blanks after its name, like "</b x>", is escaped whole
        // without touching the stacks, since KeepEndTag is then not called.
        const bool kept = tag.closing ? OnlyBlanks(tag.attributes) && KeepEndTag(name, whole, out)
                                      : KeepStartTag(tag.name, name, tag.attributes, selfClosing, out);
        if (!kept)
            out += EscapeAsText(whole);
        i = tag.end;
    }
    return out;
}

// A start tag that stays, written into out: the renderer's own (its mark dropped), a table's placeholder, or a
// formatting tag without attributes. rawAttributes: as written, with a self-closing slash.
bool InertHtml::KeepStartTag(std::string_view rawName, const std::string& name, std::string_view rawAttributes,
                             bool selfClosing, std::string& out)
{
    std::string_view attributes = rawAttributes;
    if (selfClosing)
        attributes.remove_suffix(1);
    // The mark counts only as the first attribute, as MarkTags writes it: '<span data-qn="k1"
    // class="c">' is written as '<span class="c">'.
    if (!mark_.empty() && rawAttributes.substr(0, markAttribute_.size()) == markAttribute_) {
        out += '<';
        out.append(rawName);
        out.append(rawAttributes.substr(markAttribute_.size()));
        out += '>';
        if (!selfClosing && !IsVoidTag(name))
            trustedOpen_.push_back(name);
        return true;
    }
    // The size test leaves room for at least one index character and the closing quote; any other
    // attribute on the div makes it fail and be escaped.
    if (tables_ > 0 && name == "div" && attributes.size() > tablePrefix_.size() + 1
        && attributes.substr(0, tablePrefix_.size()) == tablePrefix_ && attributes.back() == '"')
        return KeepTablePlaceholder(attributes, out);
    // A whitelisted tag keeps nothing but its lower-cased name, so '<B/>' becomes '<b>' while '<b
    // class="x">' is escaped.
    if (!IsInertFormattingTag(name) || !OnlyBlanks(attributes))
        return false;
    out += '<';
    out += name;
    out += '>';
    if (!IsVoidTag(name) && !selfClosing)
        open_.push_back(name);
    return true;
}

// The renderer puts the table in its place in the finished page, so that a big table is not copied through every
// step: its placeholder stays when its index names a table set aside.
bool InertHtml::KeepTablePlaceholder(std::string_view attributes, std::string& out)
{
    const std::string_view digits = attributes.substr(tablePrefix_.size(), attributes.size() - tablePrefix_.size() - 1);
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The whole text between prefix and quote must be an unsigned number below tables_: with 3
    // tables, "2" passes while "3", "-1" and "2a" fail.
    if (ec != std::errc() || end != digits.data() + digits.size() || index >= tables_)
        return false;
    out += "<div";
    out.append(attributes);
    out += '>';
    ++placeholderEnds_;
    return true;
}

// An end tag without attributes that stays: a placeholder's, one of the renderer's own, or a formatting tag's
// that the raw HTML opened.
bool InertHtml::KeepEndTag(const std::string& name, std::string_view whole, std::string& out)
{
    // While a placeholder awaits its end, the next "</div>" is taken as that end before either
    // stack is consulted.
    if (name == "div" && placeholderEnds_ > 0) {
        --placeholderEnds_;
        out += "</div>";
        return true;
    }
    if (PopLast(trustedOpen_, name)) {
        out.append(whole);
        return true;
    }
    if (!IsInertFormattingTag(name) || !PopLast(open_, name))
        return false;
    out += "</";
    out += name;
    out += '>';
    return true;
}

std::string InertHtml::CloseOpen()
{
    std::string out;
    // Innermost first: open_ [b, i] gives "</i></b>"; the stack is then empty, so a second call
    // returns nothing. Trusted elements are not closed here.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
        out += "</" + *it + ">";
    open_.clear();
    return out;
}

bool IsInertFormattingTag(std::string_view lowerName)
{
    return std::find(std::begin(kFormattingTags), std::end(kFormattingTags), lowerName) != std::end(kFormattingTags);
}

std::string EscapeAsText(std::string_view text) { return HtmlEscapeText(text); }

bool IsAllowedImageUrl(std::string_view url)
{
    if (StartsWithNoCase(url, "data:image/"))
        return true;
    if (StartsWithNoCase(url, "https://appassets/"))
        return true;
    const std::string origin = ServiceImageOrigin();
    return !origin.empty() && StartsWithNoCase(url, origin + "/");
}

void SetServiceImageOrigin(const std::string& serviceUrl)
{
    const QUrl url(QString::fromStdString(serviceUrl), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    std::string origin;
    if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
        origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                     .toString(QUrl::FullyEncoded)
                     .toStdString();
    std::lock_guard lock(OriginMutex());
    OriginValue() = origin;
}

std::string ServiceImageOrigin()
{
    std::lock_guard lock(OriginMutex());
    return OriginValue();
}
