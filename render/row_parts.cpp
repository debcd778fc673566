#include "render/row_parts.h"

#include "core/html_text.h"

namespace {

inline bool JsonPlain(char16_t u)
{
    if (u > u'>' && u < 0x2028) // letters, most punctuation, Cyrillic: only the backslash is escaped among them
        return u != u'\\';
    return u >= 0x20 && u != u'"' && u != u'\\' && u != u'<' && u != u'>' && u != u'&' && u != 0x2028 && u != 0x2029;
}

void AppendEscape(QString& out, char16_t u)
{
    switch (u) {
    case u'"': out += QLatin1String("\\\""); break;
    case u'\\': out += QLatin1String("\\\\"); break;
    case u'\n': out += QLatin1String("\\n"); break;
    default: {
        static const char hex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', hex[(u >> 12) & 15], hex[(u >> 8) & 15], hex[(u >> 4) & 15], hex[u & 15]};
        out += QLatin1String(escaped, 6);
    }
    }
}

bool ScriptPlain(const QChar* c, qsizetype i, qsizetype n)
{
    const char16_t u = c[i].unicode();
    if (u < 0x20 || u == u'"' || u == u'\\' || u == 0x2028 || u == 0x2029)
        return false;
    if (QChar::isHighSurrogate(u))
        return i + 1 < n && c[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(u))
        return i > 0 && c[i - 1].isHighSurrogate();
    return true;
}

bool IsBidiControl(char16_t u) { return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069); }

// text with each character that plain refuses written as an escape.
template <class Plain> void AppendEscaped(QString& out, QStringView text, Plain plain)
{
    const QChar* c = text.data();
    const qsizetype n = text.size();
    qsizetype copied = 0; // start of the run copied as it is
    for (qsizetype i = 0; i < n; ++i) {
        if (plain(c, i, n))
            continue;
        out += QStringView(c + copied, i - copied);
        copied = i + 1;
        AppendEscape(out, c[i].unicode());
    }
    out += QStringView(c + copied, n - copied);
}

char16_t Code(char c) { return static_cast<unsigned char>(c); }
char16_t Code(QChar c) { return c.unicode(); }
void AppendRun(QString& out, const char* c, qsizetype n) { out += QLatin1String(c, n); }
void AppendRun(QString& out, const QChar* c, qsizetype n) { out += QStringView(c, n); }

// A name's characters as its cell shows them, JSON-escaped. Unit is a byte of pure ASCII or a UTF-16 unit; true
// when a bidi control was met.
template <class Unit> bool AppendNameText(QString& out, const Unit* c, qsizetype n)
{
    bool bidi = false;
    qsizetype copied = 0; // start of the run copied as it is
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = Code(c[i]);
        if (JsonPlain(u)) {
            bidi = bidi || IsBidiControl(u);
            continue;
        }
        AppendRun(out, c + copied, i - copied);
        copied = i + 1;
        if (u == u'\t')
            out += QStringView(u"\u00a0\u00a0\u00a0\u00a0");
        else if (u < 0x20 && u != u'\n')
            out += u' ';
        else
            AppendEscape(out, u);
    }
    AppendRun(out, c + copied, n - copied);
    return bidi;
}

bool IsAscii(std::string_view bytes)
{
    unsigned char any = 0;
    for (const char b : bytes)
        any |= static_cast<unsigned char>(b);
    return any < 0x80;
}

} // namespace

void AppendJsonText(QString& out, QStringView text)
{
    AppendEscaped(out, text, [](const QChar* c, qsizetype i, qsizetype) { return JsonPlain(c[i].unicode()); });
}

void AppendJsonString(QString& out, QStringView text)
{
    out += u'"';
    AppendJsonText(out, text);
    out += u'"';
}

void AppendJsonName(QString& out, std::string_view utf8)
{
    // Written in one pass, straight from the bytes when they are ASCII (most model names are).
    out += u'"';
    const auto n = static_cast<qsizetype>(utf8.size());
    if (IsAscii(utf8)) {
        AppendNameText(out, utf8.data(), n);
    } else {
        const QString text = QString::fromUtf8(utf8.data(), n);
        if (TurnsBidiText(text)) {
            // Set apart as the markup of the same row sets it apart.
            const QString isolated = BidiIsolatedText(text);
            AppendNameText(out, isolated.constData(), isolated.size());
        } else if (AppendNameText(out, text.constData(), text.size())) {
            out += BidiClosingCharacters(text);
        }
    }
    out += u'"';
}

void AppendScriptString(QString& out, QStringView text)
{
    out.reserve(out.size() + text.size() + text.size() / 16 + 2);
    out += u'"';
    AppendEscaped(out, text, ScriptPlain);
    out += u'"';
}

namespace {

// The Cyrillic block (U+0400-U+047F: every Russian letter) takes the places of U+0080-U+00FF in the held form.
constexpr char16_t kHeldBlock = 0x0400;
constexpr char16_t kHeldShift = kHeldBlock - 0x80;

bool InHeldBlock(char16_t u) { return u >= kHeldBlock && u < kHeldBlock + 0x80; }

} // namespace

QString HeldPartText(QStringView json)
{
    // A text of one-byte characters only is held at a byte a character, else at two: the one-byte form is taken
    // when it is the smaller.
    qsizetype oneByte = 0; // its length in the one-byte form
    bool wide = false; // the plain form holds a character past U+00FF
    for (const QChar c : json) {
        const char16_t u = c.unicode();
        oneByte += u < 0x80 || InHeldBlock(u) ? 1 : 6;
        wide = wide || u > 0xFF;
    }
    const bool shifted = oneByte < (wide ? 2 : 1) * json.size();
    QString out;
    if (shifted) {
        // Written in place: a Russian text shifts nearly every character.
        out.resize(oneByte);
        char16_t* w = reinterpret_cast<char16_t*>(out.data());
        for (const QChar c : json) {
            const char16_t u = c.unicode();
            if (u < 0x80) {
                *w++ = u;
            } else if (InHeldBlock(u)) {
                *w++ = char16_t(u - kHeldShift);
            } else {
                static const char hex[] = "0123456789abcdef";
                for (const char e :
                     {'\\', 'u', hex[(u >> 12) & 15], hex[(u >> 8) & 15], hex[(u >> 4) & 15], hex[u & 15]})
                    *w++ = char16_t(e);
            }
        }
        return out;
    }
    out.reserve(json.size() + json.size() / 8);
    qsizetype copied = 0; // start of the run copied as it is
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char16_t u = json[i].unicode();
        if (u < 0x80 || u > 0xFF)
            continue;
        out += json.mid(copied, i - copied);
        copied = i + 1;
        AppendEscape(out, u); // only ever inside a string: no other character of the array is past ASCII
    }
    out += json.mid(copied);
    return out;
}

QString HeldPartJson(QStringView text)
{
    QString out = text.toString();
    for (QChar& c : out) {
        if (c.unicode() >= 0x80 && c.unicode() <= 0xFF)
            c = QChar(char16_t(c.unicode() + kHeldShift));
    }
    return out;
}
