#include "core/html_text.h"

const char16_t* HtmlTextReference(char16_t c)
{
    switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    case u'\'': return u"&apos;";
    case 0x2028: return u"&#x2028;";
    case 0x2029: return u"&#x2029;";
    case 0x202A: return u"&#x202A;";
    case 0x202B: return u"&#x202B;";
    case 0x202C: return u"&#x202C;";
    case 0x202D: return u"&#x202D;";
    case 0x202E: return u"&#x202E;";
    case 0x2066: return u"&#x2066;";
    case 0x2067: return u"&#x2067;";
    case 0x2068: return u"&#x2068;";
    case 0x2069: return u"&#x2069;";
    default: return nullptr;
    }
}

namespace {

// The bidi embeddings, overrides and isolates a text opens and does not close, innermost last. Closed at the
// text's end, they cannot turn the page's own text after it around.
class BidiBalance {
public:
    void See(char32_t c)
    {
        switch (c) {
        case 0x202A:
        case 0x202B:
        case 0x202D:
        case 0x202E: open_ += u'e'; break;
        case 0x2066:
        case 0x2067:
        case 0x2068: open_ += u'i'; break;
        case 0x202C:
            if (!open_.isEmpty() && open_.back() == u'e')
                open_.chop(1);
            break;
        case 0x2069: {
            // An isolate's end also ends the embeddings opened inside it.
            const qsizetype isolate = open_.lastIndexOf(u'i');
            if (isolate >= 0)
                open_.truncate(isolate);
            break;
        }
        default: break;
        }
    }
    // The references that close what is still open.
    QString Closers() const
    {
        QString out;
        for (qsizetype k = open_.size() - 1; k >= 0; --k)
            out += open_.at(k) == u'e' ? QStringLiteral("&#x202C;") : QStringLiteral("&#x2069;");
        return out;
    }
    // The same closers as characters, for text that a page takes as text.
    QString ClosingCharacters() const
    {
        QString out;
        for (qsizetype k = open_.size() - 1; k >= 0; --k)
            out += open_.at(k) == u'e' ? QChar(0x202C) : QChar(0x2069);
        return out;
    }

private:
    QString open_;
};

void AppendEscaped(QString& out, QStringView text, QStringView lineBreak, bool lines)
{
    if (out.isEmpty())
        out.reserve(text.size() + text.size() / 8 + 8);
    BidiBalance bidi;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        bidi.See(c);
        if (lines && c == u'\n') {
            out += lineBreak;
        } else if (lines && c == u'\r') {
            continue;
        } else if (const char16_t* ref = HtmlTextReference(c)) {
            out += QStringView(ref);
        } else {
            out += qc;
        }
    }
    out += bidi.Closers();
}

} // namespace

QString HtmlEscapeText(QStringView text)
{
    QString out;
    AppendEscaped(out, text, {}, false);
    return out;
}

std::string HtmlEscapeText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8 + 8);
    BidiBalance bidi;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xE2 && i + 2 < utf8.size()) {
            // U+2000..U+207F are E2 80..81 xx; only those three-byte forms can be separators or bidi controls.
            const unsigned char b1 = static_cast<unsigned char>(utf8[i + 1]);
            const unsigned char b2 = static_cast<unsigned char>(utf8[i + 2]);
            if ((b1 == 0x80 || b1 == 0x81) && (b2 & 0xC0) == 0x80) {
                const char16_t code = static_cast<char16_t>(0x2000 | ((b1 & 0x0F) << 6) | (b2 & 0x3F));
                bidi.See(code);
                if (const char16_t* ref = HtmlTextReference(code)) {
                    for (const char16_t* p = ref; *p; ++p)
                        out += static_cast<char>(*p);
                    i += 2;
                    continue;
                }
            }
        }
        if (const char16_t* ref = HtmlTextReference(c)) {
            for (const char16_t* p = ref; *p; ++p)
                out += static_cast<char>(*p);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += bidi.Closers().toStdString();
    return out;
}

QString HtmlBidiClosers(QStringView text)
{
    BidiBalance bidi;
    for (const QChar c : text)
        bidi.See(c.unicode());
    return bidi.Closers();
}

QString BidiClosingCharacters(QStringView text)
{
    BidiBalance bidi;
    for (const QChar c : text)
        bidi.See(c.unicode());
    return bidi.ClosingCharacters();
}

QString HtmlLines(QStringView text, QStringView lineBreak)
{
    QString out;
    AppendEscaped(out, text, lineBreak, true);
    return out;
}

HtmlBuilder& HtmlBuilder::Text(QStringView text)
{
    AppendEscaped(html_, text, {}, false);
    return *this;
}

HtmlBuilder& HtmlBuilder::Text(std::string_view utf8)
{
    return Text(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

HtmlBuilder& HtmlBuilder::Lines(QStringView text)
{
    AppendEscaped(html_, text, u"<br>", true);
    return *this;
}

HtmlBuilder& HtmlBuilder::Raw(QStringView markup)
{
    html_ += markup;
    return *this;
}

HtmlBuilder& HtmlBuilder::Attr(QStringView name, QStringView value)
{
    html_ += u' ';
    html_ += name;
    html_ += u"=\"";
    AppendEscaped(html_, value, {}, false);
    html_ += u'"';
    return *this;
}
