#include "render/row_parts.h"

#include "core/html_text.h"

namespace {

bool JsonPlain(char16_t u)
{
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

// text in double quotes, each character that plain refuses written as an escape.
template <class Plain> void AppendQuoted(QString& out, QStringView text, Plain plain)
{
    out += u'"';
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
    out += u'"';
}

} // namespace

void AppendJsonString(QString& out, QStringView text)
{
    AppendQuoted(out, text, [](const QChar* c, qsizetype i, qsizetype) { return JsonPlain(c[i].unicode()); });
}

void AppendJsonName(QString& out, std::string_view utf8)
{
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    bool bidi = false;
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bidi = bidi || IsBidiControl(u);
        if (u == u'\t')
            shown += QStringLiteral("\u00a0\u00a0\u00a0\u00a0");
        else if (u < 0x20 && u != u'\n')
            shown += u' ';
        else
            shown += c;
    }
    if (bidi)
        shown += BidiClosingCharacters(text);
    AppendJsonString(out, shown);
}

void AppendScriptString(QString& out, QStringView text)
{
    out.reserve(out.size() + text.size() + text.size() / 16 + 2);
    AppendQuoted(out, text, ScriptPlain);
}
