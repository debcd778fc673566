/*
 * Turns the first <svg> element of HTML-style markup into well-formed XML. SvgAsXml finds the root
 * start tag, then walks the markup piece by piece: start tags are read with their attributes by
 * ReadStartTag, end tags, comments, CDATA sections and stray '<' are handled in the loop, and
 * everything is handed to one SvgWriter. The writer keeps a stack of open elements and counts of
 * declared prefixes and open names, writes names in SVG's mixed case, resolves references and
 * escapes text and values. The walk stops as soon as the root closes, and Finish closes whatever
 * is still open, so the output is always balanced.
 */
#include "render/svg_markup.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// Written as xmlns on the root always; the xlink namespace is written only when the markup uses an
// xlink: prefix.
const QString kSvgNamespace = QStringLiteral("http://www.w3.org/2000/svg");
const QString kXlinkNamespace = QStringLiteral("http://www.w3.org/1999/xlink");

// The names SVG spells in mixed case; markup in a page may spell them in any.
QHash<QString, QString> CaseTable(std::initializer_list<const char*> names)
{
    QHash<QString, QString> table;
    // Keyed by the lower-case spelling with the SVG spelling as value, so "clippath" maps to
    // "clipPath"; names with no capitals need no entry.
    for (const char* name : names)
        table.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(name));
    return table;
}

// Built once on first use; callers look names up with value(name, name), so an unlisted name
// passes through unchanged.
const QHash<QString, QString>& ElementNames()
{
    static const QHash<QString, QString> table = CaseTable({"altGlyph",
                                                            "altGlyphDef",
                                                            "altGlyphItem",
                                                            "animateColor",
                                                            "animateMotion",
                                                            "animateTransform",
                                                            "clipPath",
                                                            "feBlend",
                                                            "feColorMatrix",
                                                            "feComponentTransfer",
                                                            "feComposite",
                                                            "feConvolveMatrix",
                                                            "feDiffuseLighting",
                                                            "feDisplacementMap",
                                                            "feDistantLight",
                                                            "feDropShadow",
                                                            "feFlood",
                                                            "feFuncA",
                                                            "feFuncB",
                                                            "feFuncG",
                                                            "feFuncR",
                                                            "feGaussianBlur",
                                                            "feImage",
                                                            "feMerge",
                                                            "feMergeNode",
                                                            "feMorphology",
                                                            "feOffset",
                                                            "fePointLight",
                                                            "feSpecularLighting",
                                                            "feSpotLight",
                                                            "feTile",
                                                            "feTurbulence",
                                                            "foreignObject",
                                                            "glyphRef",
                                                            "linearGradient",
                                                            "radialGradient",
                                                            "textPath"});
    return table;
}

// Same lookup as ElementNames, for attribute names; glyphRef is in both tables.
const QHash<QString, QString>& AttributeNames()
{
    static const QHash<QString, QString> table = CaseTable({"attributeName",
                                                            "attributeType",
                                                            "baseFrequency",
                                                            "baseProfile",
                                                            "calcMode",
                                                            "clipPathUnits",
                                                            "diffuseConstant",
                                                            "edgeMode",
                                                            "filterUnits",
                                                            "glyphRef",
                                                            "gradientTransform",
                                                            "gradientUnits",
                                                            "kernelMatrix",
                                                            "kernelUnitLength",
                                                            "keyPoints",
                                                            "keySplines",
                                                            "keyTimes",
                                                            "lengthAdjust",
                                                            "limitingConeAngle",
                                                            "markerHeight",
                                                            "markerUnits",
                                                            "markerWidth",
                                                            "maskContentUnits",
                                                            "maskUnits",
                                                            "numOctaves",
                                                            "pathLength",
                                                            "patternContentUnits",
                                                            "patternTransform",
                                                            "patternUnits",
                                                            "pointsAtX",
                                                            "pointsAtY",
                                                            "pointsAtZ",
                                                            "preserveAlpha",
                                                            "preserveAspectRatio",
                                                            "primitiveUnits",
                                                            "refX",
                                                            "refY",
                                                            "repeatCount",
                                                            "repeatDur",
                                                            "requiredExtensions",
                                                            "requiredFeatures",
                                                            "specularConstant",
                                                            "specularExponent",
                                                            "spreadMethod",
                                                            "startOffset",
                                                            "stdDeviation",
                                                            "stitchTiles",
                                                            "surfaceScale",
                                                            "systemLanguage",
                                                            "tableValues",
                                                            "targetX",
                                                            "targetY",
                                                            "textLength",
                                                            "viewBox",
                                                            "viewTarget",
                                                            "xChannelSelector",
                                                            "yChannelSelector",
                                                            "zoomAndPan"});
    return table;
}

// The named characters of HTML that pictures carry; any other name stays as written.
const QHash<QString, char32_t>& NamedCharacters()
{
    // Lookup is case-sensitive: "&AMP;" is not found and stays as written.
    static const QHash<QString, char32_t> table = {
        {QStringLiteral("amp"), U'&'},      {QStringLiteral("lt"), U'<'},      {QStringLiteral("gt"), U'>'},
        {QStringLiteral("quot"), U'"'},     {QStringLiteral("apos"), U'\''},   {QStringLiteral("nbsp"), 0xA0},
        {QStringLiteral("shy"), 0xAD},      {QStringLiteral("copy"), 0xA9},    {QStringLiteral("reg"), 0xAE},
        {QStringLiteral("trade"), 0x2122},  {QStringLiteral("deg"), 0xB0},     {QStringLiteral("plusmn"), 0xB1},
        {QStringLiteral("times"), 0xD7},    {QStringLiteral("divide"), 0xF7},  {QStringLiteral("minus"), 0x2212},
        {QStringLiteral("middot"), 0xB7},   {QStringLiteral("bull"), 0x2022},  {QStringLiteral("hellip"), 0x2026},
        {QStringLiteral("ndash"), 0x2013},  {QStringLiteral("mdash"), 0x2014}, {QStringLiteral("laquo"), 0xAB},
        {QStringLiteral("raquo"), 0xBB},    {QStringLiteral("lsquo"), 0x2018}, {QStringLiteral("rsquo"), 0x2019},
        {QStringLiteral("ldquo"), 0x201C},  {QStringLiteral("rdquo"), 0x201D}, {QStringLiteral("sbquo"), 0x201A},
        {QStringLiteral("bdquo"), 0x201E},  {QStringLiteral("ensp"), 0x2002},  {QStringLiteral("emsp"), 0x2003},
        {QStringLiteral("thinsp"), 0x2009}, {QStringLiteral("zwnj"), 0x200C},  {QStringLiteral("zwj"), 0x200D},
        {QStringLiteral("euro"), 0x20AC},   {QStringLiteral("pound"), 0xA3},   {QStringLiteral("yen"), 0xA5},
        {QStringLiteral("cent"), 0xA2},     {QStringLiteral("sect"), 0xA7},    {QStringLiteral("para"), 0xB6},
        {QStringLiteral("micro"), 0xB5},    {QStringLiteral("frac12"), 0xBD},  {QStringLiteral("sup2"), 0xB2},
        {QStringLiteral("larr"), 0x2190},   {QStringLiteral("uarr"), 0x2191},  {QStringLiteral("rarr"), 0x2192},
        {QStringLiteral("darr"), 0x2193},   {QStringLiteral("harr"), 0x2194},  {QStringLiteral("hearts"), 0x2665},
        {QStringLiteral("spades"), 0x2660}, {QStringLiteral("clubs"), 0x2663}, {QStringLiteral("diams"), 0x2666},
        {QStringLiteral("alpha"), 0x3B1},   {QStringLiteral("beta"), 0x3B2},   {QStringLiteral("pi"), 0x3C0},
    };
    return table;
}

// XML 1.0's character range: surrogate halves, U+FFFE, U+FFFF and control characters other than
// tab, line feed and carriage return fall outside it.
bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

// The value of a digit of the given base, or -1.
int DigitValue(char16_t c, bool hex)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (hex && c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (hex && c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// A numeric reference whose digits start at text[i]: its character (U+FFFD for one XML cannot hold), or 0 when it
// has no digits; i ends past it and its ';'.
char32_t NumericReference(QStringView text, qsizetype& i, bool hex)
{
    const qsizetype digits = i;
    char32_t value = 0;
    // The cap at 0x110000 keeps a long run of digits from overflowing and lies outside XML's
    // range, so such a reference becomes U+FFFD.
    for (int digit = 0; i < text.size() && (digit = DigitValue(text[i].unicode(), hex)) >= 0; ++i)
        value = std::min<char32_t>(0x110000, value * (hex ? 16 : 10) + char32_t(digit));
    // "&#;" or "&#x;": no digits, so the caller treats the '&' as a plain character.
    if (i == digits)
        return 0;
    // The closing ';' is optional: "&#65" reads as 'A' too.
    if (i < text.size() && text[i] == u';')
        ++i;
    return IsXmlChar(value) ? value : char32_t(0xFFFD);
}

// The character a reference at text[at] ('&') stands for, and how long the reference is; 0 when it is none.
char32_t ReadReference(QStringView text, qsizetype at, qsizetype& length)
{
    qsizetype i = at + 1;
    const qsizetype n = text.size();
    if (i < n && text[i] == u'#') {
        // "&#x41;" takes this branch: i moves past "#x", the digits give 0x41 and the length is 6.
        const bool hex = i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X');
        i += hex ? 2 : 1;
        const char32_t c = NumericReference(text, i, hex);
        length = i - at;
        return c;
    }
    // A name is at most 32 ASCII letters and digits; the loop stops at the first other character.
    while (i < n && i - at <= 32 && text[i].unicode() < 128 && text[i].isLetterOrNumber())
        ++i;
    const auto found = NamedCharacters().constFind(text.mid(at + 1, i - at - 1).toString());
    // Not a known name: 0, and length is left for the caller to reset.
    if (found == NamedCharacters().constEnd())
        return 0;
    if (i < n && text[i] == u';')
        ++i;
    length = i - at;
    return *found;
}

// Text or an attribute's value with its references made characters and escaped for XML.
void AppendEscaped(QString& out, QStringView text)
{
    // Resolves every reference before escaping, so "&#x41;" becomes 'A' and "&lt;" comes out as
    // "&lt;" again, while an unknown "&foo;" becomes "&amp;foo;".
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        if (c == u'&') {
            const char32_t ref = ReadReference(text, i, length);
            c = ref ? ref : char32_t(u'&');
            // A failed numeric reference set length past its "#"; only the '&' is consumed so the
            // rest is kept as text.
            if (!ref)
                length = 1;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // A surrogate pair is taken as one character; a lone half stays a single unit and
            // IsXmlChar drops it.
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        i += length;
        // The apostrophe needs no escape: every value this writes is put between double quotes.
        switch (c) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        default:
            // Characters XML cannot hold are dropped, not replaced.
            if (IsXmlChar(c))
                out += QString::fromUcs4(&c, 1);
        }
    }
}

// Any Unicode letter may start a name, not only ASCII ones.
bool IsNameStart(QChar c) { return c.isLetter() || c == u'_'; }
bool IsNameChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'; }

// A name fit for XML (a prefix and a local part at most), or empty.
QString XmlName(const QString& name)
{
    // split keeps empty parts, so "a:", ":b" and "a:b:c" all give an empty result.
    const QStringList parts = name.split(u':');
    if (parts.size() > 2)
        return {};
    for (const QString& part : parts) {
        if (part.isEmpty() || !IsNameStart(part[0]))
            return {};
        for (QChar c : part) {
            if (!IsNameChar(c))
                return {};
        }
    }
    return name;
}

// name is already lower-cased and mapped to SVG's spelling; value has its references resolved and
// is escaped.
struct Attribute {
    QString name;
    QString value; // escaped
};

// end is the index just past the tag's '>', or the markup's size when the tag is never closed.
struct StartTag {
    QString name;
    QList<Attribute> attributes;
    bool selfClosing = false;
    qsizetype end = 0;
};

// The value of an attribute whose name ends at markup[i] ("=" and a quoted or bare value, or none); i ends past it.
QStringView ReadAttributeValue(QStringView markup, qsizetype& i)
{
    // An attribute without '=' gives an empty value and is written as name="".
    const qsizetype n = markup.size();
    while (i < n && markup[i].isSpace())
        ++i;
    if (i >= n || markup[i] != u'=')
        return {};
    ++i;
    while (i < n && markup[i].isSpace())
        ++i;
    if (i < n && (markup[i] == u'"' || markup[i] == u'\'')) {
        // An unclosed quote takes the rest of the markup as the value and i ends at its end.
        const qsizetype close = markup.indexOf(markup[i], i + 1);
        const QStringView value = markup.mid(i + 1, (close < 0 ? n : close) - i - 1);
        i = close < 0 ? n : close + 1;
        return value;
    }
    const qsizetype start = i;
    // A bare value ends at white space or '>', so it may hold '/' and quotes.
    while (i < n && !markup[i].isSpace() && markup[i] != u'>')
        ++i;
    return markup.mid(start, i - start);
}

// The start tag at markup[at] ('<' and a letter), read as a page's parser reads it: quotes may hold '>'.
StartTag ReadStartTag(QStringView markup, qsizetype at)
{
    StartTag tag;
    const qsizetype n = markup.size();
    qsizetype i = at + 1;
    const auto stop = [&](qsizetype k) { return markup[k].isSpace() || markup[k] == u'/' || markup[k] == u'>'; };
    while (i < n && !stop(i))
        ++i;
    // Lower-cased first so that any spelling in the page finds its SVG spelling.
    tag.name = markup.mid(at + 1, i - at - 1).toString().toLower();
    tag.name = ElementNames().value(tag.name, tag.name);
    while (i < n && markup[i] != u'>') {
        // A '/' marks the tag self-closing, but any attribute after it clears the mark again, so
        // only a '/' after the last attribute counts.
        if (markup[i].isSpace() || markup[i] == u'/') {
            tag.selfClosing = markup[i] == u'/';
            ++i;
            continue;
        }
        tag.selfClosing = false;
        const qsizetype nameStart = i;
        // The first character is always taken, even an '=', so each pass of the outer loop
        // advances i.
        while (i < n && !stop(i) && (i == nameStart || markup[i] != u'='))
            ++i;
        QString name = markup.mid(nameStart, i - nameStart).toString().toLower();
        name = AttributeNames().value(name, name);
        const QStringView value = ReadAttributeValue(markup, i);
        QString escaped;
        AppendEscaped(escaped, value);
        tag.attributes.append({name, escaped});
    }
    tag.end = i < n ? i + 1 : n;
    return tag;
}

// prefixes holds what the element declares with xmlns:p attributes; the root also holds xlink and
// xml.
struct OpenElement {
    QString name;
    QSet<QString> prefixes; // declared on it
};

// Builds the XML text in out_ as start tags, text and end tags arrive in document order; the first
// Start is the root and writes the namespace and default attributes.
class SvgWriter {
public:
    explicit SvgWriter(const QList<QPair<QString, QString>>& rootDefaults, bool usesXlink)
        : rootDefaults_(rootDefaults)
        , usesXlink_(usesXlink)
    {
    }

    // False until the root has started; true once the root and everything inside it are closed.
    bool Done() const { return started_ && open_.isEmpty(); }

    void Start(const StartTag& tag)
    {
        OpenElement element;
        for (const Attribute& a : tag.attributes) {
            if (a.name.startsWith(QLatin1String("xmlns:")))
                element.prefixes.insert(a.name.mid(6));
        }
        // The root counts as declaring xlink and xml, so those prefixes survive anywhere below it.
        if (!started_) {
            element.prefixes.insert(QStringLiteral("xlink"));
            element.prefixes.insert(QStringLiteral("xml"));
        }
        // Counted before the name is made, so an element's own xmlns:p lets its own name keep the
        // prefix p.
        for (const QString& prefix : element.prefixes)
            ++declared_[prefix];
        open_.append(element);
        const QString name = Named(tag.name, true);
        open_.last().name = name;
        ++openNames_[name.toLower()];
        out_ += u'<' + name;
        QSet<QString> written;
        if (!started_)
            WriteRootAttributes(tag, written);
        for (const Attribute& a : tag.attributes) {
            const QString attribute = Named(a.name, false);
            // Invalid or unknown-prefix names, any xmlns (the root's is already written) and
            // repeats are skipped; the first of two equal attributes wins.
            if (attribute.isEmpty() || attribute == QLatin1String("xmlns") || written.contains(attribute))
                continue;
            written.insert(attribute);
            out_ += u' ' + attribute + QStringLiteral("=\"") + a.value + u'"';
        }
        started_ = true;
        // Popped at once without an end tag: a self-closed root makes Done true right away.
        if (tag.selfClosing) {
            out_ += QStringLiteral("/>");
            PopLast();
        } else {
            out_ += u'>';
        }
    }

    // Closes the innermost open element of that name and every one inside it; nothing when none is open.
    void End(const QString& name)
    {
        // Kept counts answer "is one open" at once: a stray end tag costs nothing however deep the nesting.
        if (openNames_.value(name.toLower()) == 0)
            return;
        // Searched from the innermost element outwards; everything from the match inwards is
        // closed.
        qsizetype k = open_.size() - 1;
        while (k >= 0 && open_[k].name.compare(name, Qt::CaseInsensitive) != 0)
            --k;
        if (k < 0)
            return;
        while (open_.size() > k)
            CloseLast();
    }

    void Text(QStringView text)
    {
        // Text outside every open element, such as after the root closed, is dropped.
        if (!open_.isEmpty())
            AppendEscaped(out_, text);
    }

    QString Finish()
    {
        // Unclosed elements are closed innermost first.
        while (!open_.isEmpty())
            CloseLast();
        return out_;
    }

private:
    void CloseLast()
    {
        out_ += QStringLiteral("</") + open_.constLast().name + u'>';
        PopLast();
    }

    void PopLast()
    {
        // Keys whose count drops to zero are removed, so contains and value stay exact.
        const OpenElement& last = open_.constLast();
        for (const QString& prefix : last.prefixes) {
            if (--declared_[prefix] == 0)
                declared_.remove(prefix);
        }
        if (--openNames_[last.name.toLower()] == 0)
            openNames_.remove(last.name.toLower());
        open_.removeLast();
    }

    void WriteRootAttributes(const StartTag& tag, QSet<QString>& written)
    {
        // Written first, so Start skips every xmlns attribute of the tag itself.
        out_ += QStringLiteral(" xmlns=\"") + kSvgNamespace + u'"';
        written.insert(QStringLiteral("xmlns"));
        // Compared with the tag's names after lower-casing and case mapping: a default is skipped
        // only when an attribute of exactly that name is present.
        const auto has = [&](const QString& name) {
            for (const Attribute& a : tag.attributes) {
                if (a.name == name)
                    return true;
            }
            return false;
        };
        if (usesXlink_ && !has(QStringLiteral("xmlns:xlink"))) {
            out_ += QStringLiteral(" xmlns:xlink=\"") + kXlinkNamespace + u'"';
            written.insert(QStringLiteral("xmlns:xlink"));
        }
        for (const auto& [name, value] : rootDefaults_) {
            if (has(name))
                continue;
            out_ += u' ' + name + QStringLiteral("=\"");
            // Default values go through the same reference resolution and escaping as the page's
            // values.
            AppendEscaped(out_, value);
            out_ += u'"';
            written.insert(name);
        }
    }

    // Counted as elements open and close: walking the open elements per name made deep nesting quadratic.
    bool Declared(const QString& prefix) const { return declared_.contains(prefix); }

    // An element's name keeps a prefix only when it is declared; an attribute with an unknown prefix is dropped.
    QString Named(const QString& raw, bool element) const
    {
        // For example "x:g" under no xmlns:x becomes the element "x_g", and an attribute "x:a" is
        // dropped; an invalid element name becomes "unknown".
        QString name = XmlName(raw);
        if (name.isEmpty())
            return element ? QStringLiteral("unknown") : QString();
        const qsizetype colon = name.indexOf(u':');
        if (colon < 0 || (!element && name.startsWith(QLatin1String("xmlns:"))) || Declared(name.left(colon)))
            return name;
        return element ? name.replace(u':', u'_') : QString();
    }

    // Held by reference: the list given to the constructor must outlive the writer.
    const QList<QPair<QString, QString>>& rootDefaults_;
    bool usesXlink_;
    bool started_ = false;
    QList<OpenElement> open_;
    QHash<QString, int> declared_; // prefix: how many open elements declare it
    QHash<QString, int> openNames_; // lower-case name: how many open elements have it
    QString out_;
};

// Where the first <svg> start tag begins, or -1.
qsizetype SvgStart(QStringView markup)
{
    // Case-insensitive, and only a real tag name counts: "<svgx" is skipped, "<SVG>" or "<svg " is
    // found.
    for (qsizetype at = markup.indexOf(QLatin1String("<svg"), 0, Qt::CaseInsensitive); at >= 0;
         at = markup.indexOf(QLatin1String("<svg"), at + 4, Qt::CaseInsensitive)) {
        const qsizetype after = at + 4;
        if (after >= markup.size() || markup[after].isSpace() || markup[after] == u'>' || markup[after] == u'/')
            return at;
    }
    return -1;
}

// What follows "<!" or "<?" up to its end: a comment, a CDATA section (its text given back) or a declaration.
qsizetype SkipSpecial(QStringView markup, qsizetype at, QStringView& cdata)
{
    // An unterminated comment, section or declaration runs to the end of the markup.
    const auto endOf = [&](QLatin1String close) {
        const qsizetype end = markup.indexOf(close, at);
        return end < 0 ? markup.size() : end + close.size();
    };
    if (markup.mid(at).startsWith(QLatin1String("<!--")))
        return endOf(QLatin1String("-->"));
    if (markup.mid(at).startsWith(QLatin1String("<![CDATA["))) {
        const qsizetype end = endOf(QLatin1String("]]>"));
        // For "<![CDATA[ab]]>" at 0: end is 14 and the length is 14 - 9 - 3 = 2, giving "ab"; when
        // "]]>" is missing nothing is taken off the end.
        cdata = markup.mid(at + 9, std::max<qsizetype>(0, end - at - 9 - (end < markup.size() ? 3 : 0)));
        return end;
    }
    // A declaration or processing instruction ends at its first '>'.
    return endOf(QLatin1String(">"));
}

} // namespace

QString SvgAsXml(const QString& markup, const QList<QPair<QString, QString>>& rootDefaults)
{
    // Markup without an <svg> tag gives an empty string.
    const qsizetype start = SvgStart(markup);
    if (start < 0)
        return {};
    const QStringView text(markup);
    // Any "xlink:" in the whole markup, in any case and even outside the root, makes the writer
    // declare the xlink namespace.
    SvgWriter writer(rootDefaults, markup.contains(QLatin1String("xlink:"), Qt::CaseInsensitive));
    qsizetype i = start;
    const qsizetype n = text.size();
    // Stops as soon as the root is closed; whatever follows it is ignored.
    while (i < n && !writer.Done()) {
        const qsizetype lt = text.indexOf(u'<', i);
        const qsizetype textEnd = lt < 0 ? n : lt;
        writer.Text(text.mid(i, textEnd - i));
        if (lt < 0)
            break;
        const QChar next = lt + 1 < n ? text[lt + 1] : QChar();
        // A CDATA section's text is escaped like other text, its references included.
        if (next == u'!' || next == u'?') {
            QStringView cdata;
            i = SkipSpecial(text, lt, cdata);
            writer.Text(cdata);
        } else if (next == u'/') {
            qsizetype k = lt + 2;
            while (k < n && !text[k].isSpace() && text[k] != u'>')
                ++k;
            // The end tag's name is lower-cased and mapped like a start tag's; anything after it
            // up to '>' is ignored.
            const QString name = text.mid(lt + 2, k - lt - 2).toString().toLower();
            writer.End(ElementNames().value(name, name));
            const qsizetype close = text.indexOf(u'>', k);
            i = close < 0 ? n : close + 1;
        } else if (next.isLetter()) {
            const StartTag tag = ReadStartTag(text, lt);
            writer.Start(tag);
            i = tag.end;
        } else {
            // Any other '<' becomes text: "&lt;" passes through AppendEscaped as a reference to
            // '<' and is escaped back to "&lt;".
            writer.Text(QStringView(u"&lt;"));
            i = lt + 1;
        }
    }
    // Closes what is still open and gives back the whole XML text.
    return writer.Finish();
}
