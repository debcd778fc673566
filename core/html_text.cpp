#include "core/html_text.h"

#include <QVarLengthArray>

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

// A left-to-right mark, then a first strong isolate: the mark keeps a paragraph that begins with the text
// left-to-right where the paragraph's direction is taken from its first letter without looking past isolates
// (Qt's rich text does so); the program's pages are left-to-right.
constexpr char16_t kIsolateStart[] = u"&#x200E;&#x2068;";
constexpr char16_t kIsolateEnd[] = u"&#x2069;"; // pop directional isolate

// The bidi embeddings, overrides and isolates a text opens and does not close, innermost last. Closed at the
// text's end, they cannot turn the page's own text after it around.
class BidiBalance {
public:
    // Takes c in; false for a closer that closes nothing the text itself opened: written, it would close what
    // the page or the window opened around the text, so it is dropped.
    bool See(char32_t c)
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
            if (open_.isEmpty() || open_.back() != u'e')
                return false;
            open_.chop(1);
            break;
        case 0x2069: {
            // An isolate's end also ends the embeddings opened inside it.
            const qsizetype isolate = open_.lastIndexOf(u'i');
            if (isolate < 0)
                return false;
            open_.truncate(isolate);
            break;
        }
        default: break;
        }
        return true;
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

// A character that takes part in bidi ordering beyond left-to-right text: right-to-left letters and digits, and
// the explicit controls.
bool TurnsText(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirPDF:
    case QChar::DirRLI:
    case QChar::DirLRI:
    case QChar::DirFSI:
    case QChar::DirPDI: return true;
    default: return false;
    }
}

void AppendEscaped(QString& out, QStringView text, QStringView lineBreak, bool lines, bool isolate)
{
    if (out.isEmpty())
        out.reserve(text.size() + text.size() / 8 + 8);
    const qsizetype start = out.size();
    bool turns = false;
    QVarLengthArray<qsizetype, 8> breaks; // where each line break was written
    BidiBalance bidi;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar qc = text[i];
        if (qc.unicode() >= 0x0590 && !turns) {
            char32_t code = qc.unicode();
            if (qc.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                code = QChar::surrogateToUcs4(qc, text[i + 1]);
            turns = TurnsText(code);
        }
        const char16_t c = qc.unicode();
        if (!bidi.See(c) && isolate)
            continue;
        if (lines && c == u'\n') {
            // A line break ends every bidi control before it: what the line left open is closed there, and the
            // next line's closers close only what that line opens.
            out += bidi.Closers();
            bidi = BidiBalance();
            breaks.append(out.size());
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
    if (isolate && turns) {
        // Set apart as a whole: neither its letters nor its controls can move the page's own words beside it.
        // A line break ends an isolate, so each line is set apart on its own.
        out += QStringView(kIsolateEnd);
        for (qsizetype k = breaks.size() - 1; k >= 0; --k) {
            out.insert(breaks[k] + lineBreak.size(), QStringView(kIsolateStart));
            out.insert(breaks[k], QStringView(kIsolateEnd));
        }
        out.insert(start, QStringView(kIsolateStart));
    }
}

} // namespace

QString HtmlEscapeText(QStringView text)
{
    QString out;
    AppendEscaped(out, text, {}, false, true);
    return out;
}

namespace {

void AppendReference(std::string& out, const char16_t* ref)
{
    for (const char16_t* p = ref; *p; ++p)
        out += static_cast<char>(*p);
}

// The code of the three-byte form at utf8[i] when it is one of U+2000..U+207F (E2 80..81 xx), the only ones that
// can be separators or bidi controls; 0 otherwise.
char16_t GeneralPunctuationAt(std::string_view utf8, std::size_t i)
{
    if (static_cast<unsigned char>(utf8[i]) != 0xE2 || i + 2 >= utf8.size())
        return 0;
    const unsigned char b1 = static_cast<unsigned char>(utf8[i + 1]);
    const unsigned char b2 = static_cast<unsigned char>(utf8[i + 2]);
    if ((b1 != 0x80 && b1 != 0x81) || (b2 & 0xC0) != 0x80)
        return 0;
    return static_cast<char16_t>(0x2000 | ((b1 & 0x0F) << 6) | (b2 & 0x3F));
}

} // namespace

std::string HtmlEscapeText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8 + 8);
    BidiBalance bidi;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (const char16_t code = GeneralPunctuationAt(utf8, i)) {
            const bool kept = bidi.See(code);
            const char16_t* ref = HtmlTextReference(code);
            if (!kept || ref) {
                if (kept)
                    AppendReference(out, ref);
                i += 2;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (const char16_t* ref = HtmlTextReference(c))
            AppendReference(out, ref);
        else
            out += static_cast<char>(c);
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

bool TurnsBidiText(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x0590)
            continue;
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text[i + 1]);
        if (TurnsText(code))
            return true;
    }
    return false;
}

QString BidiIsolatedText(QStringView text)
{
    if (!TurnsBidiText(text))
        return text.toString();
    const QString start = QStringLiteral("\u200E\u2068");
    const QChar end(0x2069);
    QString out = start;
    BidiBalance bidi;
    for (const QChar c : text) {
        if (!bidi.See(c.unicode()))
            continue;
        if (c == u'\n') {
            out += bidi.ClosingCharacters() + end + u'\n' + start;
            bidi = BidiBalance();
        } else {
            out += c;
        }
    }
    out += bidi.ClosingCharacters();
    out += end;
    return out;
}

QString HtmlLines(QStringView text, QStringView lineBreak)
{
    QString out;
    AppendEscaped(out, text, lineBreak, true, true);
    return out;
}

HtmlBuilder& HtmlBuilder::Text(QStringView text)
{
    AppendEscaped(html_, text, {}, false, true);
    return *this;
}

HtmlBuilder& HtmlBuilder::Text(std::string_view utf8)
{
    return Text(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

HtmlBuilder& HtmlBuilder::Lines(QStringView text)
{
    AppendEscaped(html_, text, u"<br>", true, true);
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
    AppendEscaped(html_, value, {}, false, false);
    html_ += u'"';
    return *this;
}
