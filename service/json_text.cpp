/*
 * Screens JSON text from the service before it is parsed and turns the library's error messages
 * into message text. ParseJsonQuietly refuses text holding a NUL byte or nested too deep, then
 * parses without exceptions; JsonErrorText splits a library message at its quoted input.
 */
#include "service/json_text.h"

#include "core/text_utils.h"

bool HasNulByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool NestsDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside string values are not counted; a backslash makes the next character
        // plain, so an escaped quote does not close the string. Example: {"a":"[[\"]"} reaches
        // depth 1.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

nlohmann::json ParseJsonQuietly(std::string_view text)
{
    if (HasNulByte(text) || NestsDeeperThan(text, kMaxJsonNestingDepth))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    // The final false turns parse exceptions off, so malformed text or trailing bytes give a
    // discarded value instead of a throw.
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

QString JsonErrorText(const char* what)
{
    const QString text = QString::fromUtf8(what);
    static const QString kQuoted = QStringLiteral("last read: '");
    const qsizetype at = text.indexOf(kQuoted);
    if (at < 0)
        return QuoteOutside(text, 2 * kQuoteLimit);
    QString rest = text.mid(at + kQuoted.size());
    if (rest.endsWith(u'\''))
        rest.chop(1);
    // The text up to and including the marker is limited to twice kQuoteLimit; the quoted input
    // after it has its closing quote taken off, goes through QuoteOutside alone, and gets the
    // quote back.
    return QuoteOutside(QStringView(text).left(at + kQuoted.size()), 2 * kQuoteLimit) + QuoteOutside(rest) + u'\'';
}
