#include "platform/light_view.h"

#include "platform/page_command.h"
#include "render/light_parts.h"
#include "platform/web_host.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPair>
#include <QPromise>
#include <QRegularExpression>
#include <QSet>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QThreadPool>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QString kLinkScheme = QStringLiteral("quillora-ext");
// A link standing for one of the page's own controls that sends a command (a card, its gear, a picture's save
// button): it carries the control's onclick text and picture address, read again when it is clicked.
const QString kClickScheme = QStringLiteral("quillora-click");

QString DecodeEntities(QString s)
{
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&apos;"), QLatin1String("'"));
    s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

// The address of an answer link, as the renderer writes it for the web view (a posted OpenExternalBrowser
// message), when it is a web address; empty otherwise. Clicked, it opens the system browser as there.
QString WebLinkForScript(const QString& script)
{
    static const QRegularExpression post(QStringLiteral(
        R"RX(^\s*window\.chrome\.webview\.postMessage\(\s*\{\s*command\s*:\s*'OpenExternalBrowser'\s*,\s*url\s*:\s*'((?:[^'\\]|\\.)*)'\s*\}\s*\)\s*;?\s*$)RX"));
    const auto m = post.match(DecodeEntities(script));
    if (!m.hasMatch())
        return {};
    const QUrl url(JsUnescaped(m.captured(1)), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()
        || url.host() == QLatin1String("appassets"))
        return {};
    return url.toString(QUrl::FullyEncoded);
}

// The link for the first window.external call of an onclick script, or for an answer link; empty for others.
QString LinkForScript(const QString& script)
{
    if (QString web = WebLinkForScript(script); !web.isEmpty())
        return web;
    static const QRegularExpression call(QStringLiteral(
        R"RX(window\.external\.([A-Za-z]+)\(\s*(?:(-?\d+(?:\.\d+)?)|'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")?\s*\))RX"));
    const auto m = call.match(DecodeEntities(script));
    if (!m.hasMatch())
        return {};
    QUrl url;
    url.setScheme(kLinkScheme);
    url.setPath(m.captured(1));
    QUrlQuery query;
    if (m.capturedLength(2))
        query.addQueryItem(QStringLiteral("n"), m.captured(2));
    else if (m.capturedStart(3) >= 0)
        query.addQueryItem(QStringLiteral("s"),
                           QString::fromLatin1(QUrl::toPercentEncoding(JsUnescaped(m.captured(3)))));
    else if (m.capturedStart(4) >= 0)
        query.addQueryItem(QStringLiteral("s"),
                           QString::fromLatin1(QUrl::toPercentEncoding(JsUnescaped(m.captured(4)))));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// The value of an attribute of a start tag's text, entities decoded; empty when it has none.
QString AttributeOf(const QString& tagText, const QString& name)
{
    const QRegularExpression attribute(QStringLiteral(R"RX(\s%1\s*=\s*(?:"([^"]*)"|'([^']*)'))RX").arg(name),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = attribute.match(tagText);
    if (!m.hasMatch())
        return {};
    return DecodeEntities(m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2));
}

// The link for an element's onclick: a window.external call or an answer link as LinkForScript gives it, else
// a link for one of the page's own controls that sends a command; empty when the click would do nothing here.
QString LinkForClick(const QString& onclick, const QString& tagText)
{
    if (QString link = LinkForScript(onclick); !link.isEmpty())
        return link;
    ClickFacts facts;
    facts.imageSrc = AttributeOf(tagText, QStringLiteral("data-src"));
    const QString script = DecodeEntities(onclick);
    if (!ParseClickedCommand(script, facts))
        return {};
    QUrl url;
    url.setScheme(kClickScheme);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("c"), QString::fromLatin1(QUrl::toPercentEncoding(script)));
    if (!facts.imageSrc.isEmpty())
        query.addQueryItem(QStringLiteral("src"), QString::fromLatin1(QUrl::toPercentEncoding(facts.imageSrc)));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// Controls that only the page's own script serves, and what they open: the picture zoom and its overlay. The light
// view runs no script, so they are not shown at all.
bool ServedByPageScriptOnly(const HtmlTag& tag, const QString& tagText)
{
    return DecodeEntities(tag.onclick).trimmed() == QLatin1String("openModal(this)")
           || AttributeOf(tagText, QStringLiteral("id")) == QLatin1String("img-modal");
}

// The light view draws neither gradients nor page desks: a background would leave stripes and light text on
// white. Backgrounds go, and text colours light enough to be unreadable on white give way to the default.
bool IsReadableOnWhite(const QString& value)
{
    const QColor colour = QColor::fromString(value.trimmed());
    return colour.isValid() && colour.lightnessF() < 0.6;
}

QString ReadableDeclarations(const QString& declarations)
{
    QStringList kept;
    for (const QString& declaration : declarations.split(u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0) {
            if (!declaration.trimmed().isEmpty())
                kept << declaration;
            continue;
        }
        const QString name = declaration.left(colon).trimmed().toLower();
        const QString value = declaration.mid(colon + 1);
        if (name.startsWith(QLatin1String("background")) || name == QLatin1String("box-shadow")
            || name == QLatin1String("opacity"))
            continue;
        if (name == QLatin1String("color") && !IsReadableOnWhite(value))
            continue;
        kept << declaration;
    }
    return kept.join(u';');
}

// A style sheet with every rule's declarations made readable.
QString ReadableStyleSheet(const QString& css)
{
    QString out;
    out.reserve(css.size());
    qsizetype i = 0;
    while (i < css.size()) {
        const qsizetype open = css.indexOf(u'{', i);
        if (open < 0) {
            out += css.mid(i);
            break;
        }
        const qsizetype close = css.indexOf(u'}', open);
        // "@media ... {" opens a block of rules: its own braces are kept as they are.
        const qsizetype nested = css.indexOf(u'{', open + 1);
        if (close < 0 || (nested >= 0 && nested < close)) {
            out += css.mid(i, open + 1 - i);
            i = open + 1;
            continue;
        }
        out += css.mid(i, open + 1 - i);
        out += ReadableDeclarations(css.mid(open + 1, close - open - 1));
        out += u'}';
        i = close + 1;
    }
    return out;
}

// The start tag as the light view shows it: readable styles, no background colours, bordered tables.
QString ReadableTag(QString tag, const QString& name)
{
    static const QRegularExpression style(QStringLiteral(R"RX(\bstyle\s*=\s*(?:"([^"]*)"|'([^']*)'))RX"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bgcolor(QStringLiteral(R"RX(\s\bbgcolor\s*=\s*(?:"[^"]*"|'[^']*'|[^\s>]*))RX"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fontColor(QStringLiteral(R"RX(\bcolor\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))RX"),
                                              QRegularExpression::CaseInsensitiveOption);
    const auto m = style.match(tag);
    if (m.hasMatch()) {
        const bool doubleQuoted = m.capturedStart(1) >= 0;
        const QString value = ReadableDeclarations(doubleQuoted ? m.captured(1) : m.captured(2));
        const QChar quote = doubleQuoted ? u'"' : u'\'';
        tag.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("style=") + quote + value + quote);
    }
    tag.remove(bgcolor);
    if (name == QLatin1String("font")) {
        const auto c = fontColor.match(tag);
        if (c.hasMatch()) {
            const QString value = c.capturedStart(1) >= 0   ? c.captured(1)
                                  : c.capturedStart(2) >= 0 ? c.captured(2)
                                                            : c.captured(3);
            if (!IsReadableOnWhite(value))
                tag.remove(c.capturedStart(), c.capturedLength());
        }
    }
    // The view reads an image's size as a bare number: "48px" would leave the picture at its own size.
    if (name == QLatin1String("img")) {
        static const QRegularExpression pixels(
            QStringLiteral(R"RX(\b(width|height)\s*=\s*(["']?)(\d+(?:\.\d+)?)\s*px\2)RX"),
            QRegularExpression::CaseInsensitiveOption);
        tag.replace(pixels, QStringLiteral("\\1=\"\\3\""));
    }
    return tag;
}

// A table of data (one with a head cell of its own, outside the tables in its cells) is drawn with borders; a table
// that only lays a page out (a header beside its buttons, the side panel's rows) is drawn without, as the web view
// draws it.
QString WithTableBorders(QString tag, bool data)
{
    if (tag.contains(QLatin1String("border="), Qt::CaseInsensitive))
        return tag;
    tag.insert(6, data ? QStringLiteral(" border=\"1\" cellspacing=\"0\" cellpadding=\"4\"")
                       : QStringLiteral(" border=\"0\" cellspacing=\"0\""));
    return tag;
}

// Whether the text at i starts the tag name (after "<" or "</"), case aside, followed by a space, "/" or ">".
bool NameAt(const QString& html, qsizetype i, QLatin1String name)
{
    if (i + name.size() >= html.size() || QStringView(html).mid(i, name.size()).compare(name, Qt::CaseInsensitive) != 0)
        return false;
    const QChar after = html.at(i + name.size());
    return after.isSpace() || after == u'>' || after == u'/';
}

// The places of the "<table" tags of the page whose table holds a head cell of its own; linear in the length.
QSet<qsizetype> DataTables(const QString& html)
{
    QSet<qsizetype> data;
    QList<qsizetype> open; // the tables open at this point, innermost last
    for (qsizetype lt = html.indexOf(u'<'); lt >= 0; lt = html.indexOf(u'<', lt + 1)) {
        const bool closing = lt + 1 < html.size() && html.at(lt + 1) == u'/';
        const qsizetype name = lt + (closing ? 2 : 1);
        if (NameAt(html, name, QLatin1String("table"))) {
            if (!closing)
                open.append(lt);
            else if (!open.isEmpty())
                open.removeLast();
        } else if (!closing && !open.isEmpty() && NameAt(html, name, QLatin1String("th"))) {
            data.insert(open.constLast());
        }
    }
    return data;
}

// Controls the web view lays out as boxes of their own (buttons, and the chips and link buttons with padding):
// text on either side of one is kept apart from it.
bool StandsApart(const QString& name, const QString& tagText)
{
    if (name == QLatin1String("button"))
        return true;
    if (name != QLatin1String("a") && name != QLatin1String("span"))
        return false;
    static const QRegularExpression style(QStringLiteral(R"RX(\bstyle\s*=\s*(?:"([^"]*)"|'([^']*)'))RX"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression padded(QStringLiteral(R"RX((?<![\w-])(padding|margin)\b)RX"),
                                           QRegularExpression::CaseInsensitiveOption);
    const auto m = style.match(tagText);
    return m.hasMatch() && padded.match(m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2)).hasMatch();
}

// The start tag with the declarations that match taken out of its style attribute.
QString WithoutDeclarations(QString tagText, const QRegularExpression& declarations)
{
    static const QRegularExpression style(QStringLiteral(R"RX(\bstyle\s*=\s*(?:"([^"]*)"|'([^']*)'))RX"),
                                          QRegularExpression::CaseInsensitiveOption);
    const auto m = style.match(tagText);
    if (!m.hasMatch())
        return tagText;
    const int group = m.capturedStart(1) >= 0 ? 1 : 2;
    QString value = m.captured(group);
    value.remove(declarations);
    tagText.replace(m.capturedStart(group), m.capturedLength(group), value);
    return tagText;
}

// The view draws borders only around tables and their cells: a border of any other element is taken as the
// enclosing table's and drawn around it and its empty cells, and a box made inline takes its text out of view.
QString WithoutBoxes(const QString& tagText, const QString& name)
{
    if (name == QLatin1String("table") || name == QLatin1String("td") || name == QLatin1String("th")
        || name == QLatin1String("tr"))
        return tagText;
    static const QRegularExpression boxes(
        QStringLiteral(R"RX((?<![\w-])(border(-[\w-]+)?\s*:[^;"']*|display\s*:\s*inline-block\s*);?)RX"),
        QRegularExpression::CaseInsensitiveOption);
    return WithoutDeclarations(tagText, boxes);
}

// A control that calls the program looks like a link here, whatever its own colour and underline: the view draws
// no button.
QString LinkLooking(const QString& tagText)
{
    static const QRegularExpression plain(QStringLiteral(R"RX((?<![\w-])(text-decoration|color)\s*:[^;"']*;?)RX"),
                                          QRegularExpression::CaseInsensitiveOption);
    return WithoutDeclarations(tagText, plain);
}

// Deeper nesting than this is shown flat: the light view's layout costs far more than linear time in depth.
constexpr qsizetype kMaxDepth = 32;

// A display formula becomes a one-cell table: its TeX source in a monospace box.
const QString kFormulaBoxOpen = QStringLiteral(
    "<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" width=\"100%\" style=\"border-color:#9aa0a6;\">"
    "<tr><td style=\"font-family:monospace;\">");
const QString kFormulaBoxClose = QStringLiteral("</td></tr></table>");

// The view draws a picture at its own size, whatever the page's styles say: one wider than the page, or taller
// than the web view lets a picture be, is scaled down to fit, keeping its proportions.
constexpr int kMostPictureHeight = 1600;
constexpr int kLeastPictureWidth = 64;

// A page longer than this many characters arrives in parts of about this size: the view parses and lays out
// one part per turn of the event loop.
constexpr qsizetype kPartSize = 32 * 1024;
// A page longer than this is made ready for the view (rewritten and cut into parts) off the UI thread.
constexpr qsizetype kPreparedHere = 256 * 1024;

// The width of the page's sheet (the wrappers' ".page { ... width: NNNmm }") in pixels, 0 when it has none.
int SheetWidthPixels(const QString& html, double dotsPerInch)
{
    static const QRegularExpression sheet(
        QStringLiteral(R"RX(\.page\s*\{[^}]*?(?:^|[\s;{])width\s*:\s*(\d+(?:\.\d+)?)mm)RX"));
    const auto m = sheet.match(html.left(64 * 1024));
    if (!m.hasMatch())
        return 0;
    return qRound(m.captured(1).toDouble() * dotsPerInch / 25.4);
}

// The sheet's left and right padding (the wrappers' ".page { ... padding: T R B Lmm }") in pixels, 0 when none.
int SheetSidesPixels(const QString& html, double dotsPerInch)
{
    static const QRegularExpression padding(QStringLiteral(
        R"RX(\.page\s*\{[^}]*?(?:^|[\s;{])padding\s*:\s*[\d.]+mm\s+([\d.]+)mm\s+[\d.]+mm\s+([\d.]+)mm)RX"));
    const auto m = padding.match(html.left(64 * 1024));
    if (!m.hasMatch())
        return 0;
    return qRound((m.captured(1).toDouble() + m.captured(2).toDouble()) * dotsPerInch / 25.4);
}

// The column widths of a table as laid out, all but the last one (which takes what is left of the table's
// width), as shares of the table's width; empty when the table has too few columns or cells to tell.
QList<QTextLength> LaidOutColumns(QTextTable* table)
{
    const int columns = table->columns();
    if (columns < 2 || table->rows() < 1)
        return {};
    QAbstractTextDocumentLayout* layout = table->document()->documentLayout();
    const int row = table->rows() - 1; // a body row: the head may span columns
    QList<qreal> left;
    for (int c = 0; c < columns; ++c) {
        const QTextTableCell cell = table->cellAt(row, c);
        if (!cell.isValid() || cell.columnSpan() != 1)
            return {};
        left << layout->blockBoundingRect(cell.firstCursorPosition().block()).left();
    }
    // Shares of the table's width: the parts may stand where the table has less room than where it was measured.
    const qreal tableWidth = layout->frameBoundingRect(table).width();
    if (tableWidth <= 0)
        return {};
    QList<QTextLength> widths;
    for (int c = 0; c + 1 < columns; ++c) {
        if (left[c + 1] <= left[c])
            return {};
        widths << QTextLength(QTextLength::PercentageLength, 100 * (left[c + 1] - left[c]) / tableWidth);
    }
    widths << QTextLength(QTextLength::VariableLength, 0);
    return widths;
}

// An element open while the light view rewrites a page.
struct OpenElement {
    QString name;
    QString link; // the link of the nearest element with one, this one included
    bool shown; // false: cut for depth, neither tag is written
    QString closer; // written in place of the end tag, when not empty
    bool ownLink = false; // the link is this element's own
    bool linked = false; // text of it was made a link
    bool apart = false; // kept apart from the text around it
};

// Text inside the open elements: a link when one of them calls the program (and no <a> is open).
void AppendLinkedText(QString& out, const QString& text, QList<OpenElement>& stack, int anchorDepth)
{
    const QString link = stack.isEmpty() ? QString() : stack.constLast().link;
    if (link.isEmpty() || anchorDepth > 0 || text.trimmed().isEmpty()) {
        out += text;
        return;
    }
    out += QStringLiteral("<a href=\"") + link + QStringLiteral("\">") + text + QStringLiteral("</a>");
    for (qsizetype k = stack.size() - 1; k >= 0; --k) {
        if (stack[k].ownLink) {
            stack[k].linked = true;
            return;
        }
    }
}

// The end of an open element. One that calls the program but shows no text (the models page's empty tick cell)
// gets a sign to click first: the view clicks text only.
void CloseElement(QString& out, const OpenElement& element, const QString& endTag, int anchorDepth)
{
    if (element.ownLink && !element.linked && element.shown && anchorDepth == 0 && element.name != QLatin1String("a"))
        out += QStringLiteral("<a href=\"") + element.link + QStringLiteral("\">&#9744;</a>");
    if (element.shown)
        out += element.closer.isEmpty() ? endTag : element.closer;
    if (element.apart)
        out += u' ';
}

// An <a> start tag whose href is the given link instead of its own.
QString WithHref(QString tagText, const QString& link)
{
    static const QRegularExpression href(QStringLiteral(R"RX(\bhref\s*=\s*(?:"[^"]*"|'[^']*'))RX"),
                                         QRegularExpression::CaseInsensitiveOption);
    tagText.remove(href);
    tagText.insert(2, QStringLiteral(" href=\"") + link + QStringLiteral("\""));
    return tagText;
}

// One pass over a page, rewriting it for the light view. Scripts never run here; an element whose onclick calls
// window.external gets its text wrapped in links (an <a> gets its href replaced), so clicking the element's text
// makes the call. On the way the page is made readable for this view (see ReadableTag) and its nesting is cut at
// kMaxDepth; linear in the page's length.
class LightRewriter {
public:
    explicit LightRewriter(const QString& html)
        : html_(html)
    {
        out_.reserve(html.size() + html.size() / 8);
    }

    QString Run();

private:
    // Each step writes what stands at lt and returns where the walk goes on.
    qsizetype OnTag(qsizetype lt);
    qsizetype OnRawText(const HtmlTag& tag);
    qsizetype ElementEnd(const HtmlTag& tag) const;
    void OnEndTag(const HtmlTag& tag);
    void OnStartTag(const HtmlTag& tag);
    QString TagText(const HtmlTag& tag) const { return html_.mid(tag.start, tag.end - tag.start); }

    const QString& html_;
    const QSet<qsizetype> dataTables_ = DataTables(html_);
    QString out_;
    QList<OpenElement> stack_;
    int anchorDepth_ = 0;
};

QString LightRewriter::Run()
{
    qsizetype i = 0;
    const qsizetype n = html_.size();
    while (i < n) {
        const qsizetype lt = html_.indexOf(u'<', i);
        const qsizetype textEnd = lt < 0 ? n : lt;
        if (textEnd > i)
            AppendLinkedText(out_, BreakLongWords(html_.mid(i, textEnd - i)), stack_, anchorDepth_);
        if (lt < 0)
            break;
        i = OnTag(lt);
    }
    return out_;
}

qsizetype LightRewriter::OnTag(qsizetype lt)
{
    HtmlTag tag;
    if (!ReadHtmlTag(html_, lt, tag)) {
        out_ += html_.at(lt);
        return lt + 1;
    }
    // A long answer's body waits in a template for the web view's script to move it into the page; no script
    // runs here, so the body is shown where it stands.
    if (tag.name == QLatin1String("template"))
        return tag.end;
    if (!tag.closing && (tag.name == QLatin1String("script") || tag.name == QLatin1String("style")))
        return OnRawText(tag);
    if (!tag.closing && ServedByPageScriptOnly(tag, TagText(tag)))
        return ElementEnd(tag);
    if (tag.closing)
        OnEndTag(tag);
    else
        OnStartTag(tag);
    return tag.end;
}

// Where the element that starts with the tag ends, past its end tag (the page's end when it has none).
qsizetype LightRewriter::ElementEnd(const HtmlTag& tag) const
{
    if (tag.selfClosing || IsVoidElement(tag.name))
        return tag.end;
    int depth = 1;
    for (qsizetype at = html_.indexOf(u'<', tag.end); at >= 0; at = html_.indexOf(u'<', at + 1)) {
        HtmlTag inner;
        if (!ReadHtmlTag(html_, at, inner) || inner.name != tag.name || inner.selfClosing)
            continue;
        depth += inner.closing ? -1 : 1;
        if (depth == 0)
            return inner.end;
        at = inner.end - 1;
    }
    return html_.size();
}

// A script goes with its body; a style stays, made readable.
qsizetype LightRewriter::OnRawText(const HtmlTag& tag)
{
    const qsizetype n = html_.size();
    const qsizetype close = html_.indexOf(QStringLiteral("</") + tag.name, tag.end, Qt::CaseInsensitive);
    const qsizetype closeEnd = close < 0 ? n : html_.indexOf(u'>', close);
    const qsizetype stop = closeEnd < 0 ? n : closeEnd + 1;
    if (tag.name == QLatin1String("style")) {
        const qsizetype bodyEnd = close < 0 ? n : close;
        out_ += TagText(tag) + ReadableStyleSheet(html_.mid(tag.end, bodyEnd - tag.end))
                + html_.mid(bodyEnd, stop - bodyEnd);
    }
    return stop;
}

void LightRewriter::OnEndTag(const HtmlTag& tag)
{
    qsizetype k = stack_.size() - 1;
    while (k >= 0 && stack_[k].name != tag.name)
        --k;
    if (k >= 0) {
        CloseElement(out_, stack_[k], TagText(tag), anchorDepth_);
        stack_.resize(k);
    } else {
        out_ += TagText(tag);
    }
    if (tag.name == QLatin1String("a") && anchorDepth_ > 0)
        --anchorDepth_;
}

void LightRewriter::OnStartTag(const HtmlTag& tag)
{
    const bool container = !tag.selfClosing && !IsVoidElement(tag.name);
    const bool shown = !container || stack_.size() < kMaxDepth;
    QString tagText = TagText(tag);
    QString link = tag.onclick.isEmpty() ? QString() : LinkForClick(tag.onclick, tagText);
    const bool apart = container && StandsApart(tag.name, tagText);
    if (tag.name == QLatin1String("a")) {
        if (!link.isEmpty())
            tagText = LinkLooking(WithHref(tagText, link));
        if (!tag.selfClosing)
            ++anchorDepth_;
    } else if (!link.isEmpty()) {
        tagText = LinkLooking(tagText);
    }
    QString closer;
    if (tag.name == QLatin1String("div") && tagText.contains(QLatin1String("math-display"))) {
        tagText = kFormulaBoxOpen;
        closer = kFormulaBoxClose;
    } else {
        tagText = ReadableTag(WithoutBoxes(tagText, tag.name), tag.name);
        if (tag.name == QLatin1String("table"))
            tagText = WithTableBorders(tagText, dataTables_.contains(tag.start));
    }
    if (shown && apart)
        out_ += u' ';
    if (shown)
        out_ += tagText;
    if (!container)
        return;
    const bool own = !link.isEmpty();
    if (!own && !stack_.isEmpty())
        link = stack_.constLast().link;
    OpenElement element{tag.name, link, shown && (stack_.isEmpty() || stack_.constLast().shown), closer, own};
    element.apart = apart && element.shown;
    stack_.append(element);
}

} // namespace

LightView::LightView(QWidget* parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // Dark text on white, formulas as their TeX source in a monospace face. Tables of data have their borders
    // from the rewrite (WithTableBorders); a table that lays a page out has none.
    document()->setDefaultStyleSheet(QStringLiteral("body { color: #1b1b1b; background-color: #ffffff; }"
                                                    "td, th { padding: 4px; }"
                                                    ".math-inline { font-family: monospace; }"
                                                    "pre, code { font-family: monospace; }"));
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, QColor(0x1b, 0x1b, 0x1b));
    setPalette(colours);
    openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    connect(this, &QTextBrowser::anchorClicked, this, &LightView::OnAnchor);
    document()->setUndoRedoEnabled(false); // nothing is edited here; appended parts would fill the undo stack
    feeder_.setInterval(0);
    connect(&feeder_, &QTimer::timeout, this, &LightView::AppendNextPart);
    connect(&prepared_, &QFutureWatcher<Parts>::finished, this, [this] {
        preparing_ = false;
        if (prepared_.future().resultCount() > 0)
            ShowParts(prepared_.result());
    });
}

void LightView::ShowPage(const QString& html, bool keepPlace)
{
    keepAt_ = keepPlace ? verticalScrollBar()->value() : -1;
    // The page icons live in a font of the assets folder; the web view loads it itself.
    static bool iconFontLoaded = false;
    if (!iconFontLoaded) {
        const QString font
            = ResolveAssetPath(WebHost::Instance().AssetsRoot(), QStringLiteral("fonts/quillora-icons.ttf"));
        iconFontLoaded = !font.isEmpty() && QFontDatabase::addApplicationFont(font) >= 0;
    }
    feeder_.stop();
    pending_ = {};
    if (html.size() <= kPreparedHere) {
        prepared_.setFuture(QFuture<Parts>()); // a long page still in the making is not shown
        preparing_ = false;
        ShowParts(SplitIntoLightParts(RewriteExternalCalls(html), kPartSize));
        return;
    }
    // A longer page is rewritten and cut into parts by a worker; the page shown stays until the first part is in.
    auto promise = std::make_shared<QPromise<Parts>>();
    promise->start();
    prepared_.setFuture(promise->future());
    preparing_ = true;
    QThreadPool::globalInstance()->start([promise, html] {
        promise->addResult(SplitIntoLightParts(RewriteExternalCalls(html), kPartSize));
        promise->finish();
    });
}

void LightView::ShowParts(Parts parts)
{
    if (parts.html.isEmpty())
        return;
    // A page on a sheet is laid out at the sheet's width and centred, as the web view shows it: a change of the
    // window's size then moves the sheet instead of laying a long page out anew.
    const int sheet = SheetWidthPixels(parts.html.constFirst(), logicalDpiX());
    sheetSides_ = sheet > 0 ? SheetSidesPixels(parts.html.constFirst(), logicalDpiX()) : 0;
    if (sheet != sheetWidth_) {
        clear(); // a change of the wrap mode lays the old page out again
        sheetWidth_ = sheet;
        if (sheet > 0) {
            setLineWrapMode(QTextEdit::FixedPixelWidth);
            setLineWrapColumnOrWidth(sheet);
        } else {
            setLineWrapMode(QTextEdit::WidgetWidth);
        }
        CentreSheet();
    }
    probed_.clear();
    setHtml(parts.html.takeFirst());
    FitPicturesToTheirRoom(0);
    parts.columnProbes.removeFirst();
    pending_ = std::move(parts);
    if (pending_.html.isEmpty()) {
        ComeBack(true);
        emit pageComplete();
        return;
    }
    ComeBack(false);
    document()->size(); // see AppendNextPart
    feeder_.start();
}

QList<QTextLength> LightView::ProbedColumns(const QString& probe)
{
    const auto known = probed_.constFind(probe);
    if (known != probed_.constEnd())
        return *known;
    QTextDocument scratch;
    scratch.setDefaultStyleSheet(document()->defaultStyleSheet());
    scratch.setDefaultFont(document()->defaultFont());
    scratch.setDocumentMargin(document()->documentMargin());
    scratch.setHtml(probe);
    scratch.setTextWidth(sheetWidth_ > 0 ? sheetWidth_ : viewport()->width());
    QList<QTextLength> columns;
    const QList<QTextFrame*> frames = scratch.rootFrame()->childFrames();
    if (auto* table = frames.isEmpty() ? nullptr : qobject_cast<QTextTable*>(frames.constFirst()))
        columns = LaidOutColumns(table);
    probed_.insert(probe, columns);
    return columns;
}

void LightView::AppendNextPart()
{
    if (pending_.html.isEmpty()) {
        feeder_.stop();
        return;
    }
    const QString probe = pending_.columnProbes.takeFirst();
    QTextFrame* root = document()->rootFrame();
    const QList<QTextFrame*> before = root->childFrames();
    auto* cutTable = before.isEmpty() ? nullptr : qobject_cast<QTextTable*>(before.constLast());
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // A part that goes on a cut run of text starts a paragraph of its own: merged into the last one, it would
    // make one paragraph of the whole run, laid out anew with every part.
    if (probe.isEmpty())
        end.insertBlock();
    const int from = end.position();
    end.insertHtml(pending_.html.takeFirst());
    FitPicturesToTheirRoom(from);
    const QList<QTextFrame*> after = root->childFrames();
    auto* continued = after.size() > before.size() ? qobject_cast<QTextTable*>(after.at(before.size())) : nullptr;
    // The parts of a cut table get the columns of its widest cells, so that they line up as one table.
    const QList<QTextLength> columns
        = probe.isEmpty() || !cutTable || !continued ? QList<QTextLength>() : ProbedColumns(probe);
    if (!columns.isEmpty() && columns.size() == continued->columns() && columns.size() == cutTable->columns()) {
        for (QTextTable* table : {cutTable, continued}) {
            QTextTableFormat format = table->format();
            if (format.columnWidthConstraints() != columns) {
                format.setColumnWidthConstraints(columns);
                table->setFormat(format);
            }
        }
    }
    // A document keeps a paragraph between two tables: the one between the parts of a cut table takes no room.
    if (continued && cutTable) {
        const QTextBlock empty = continued->firstCursorPosition().block().previous();
        QTextCursor between(empty);
        if (empty.isValid() && empty.length() == 1 && empty.position() > cutTable->lastPosition()) {
            QTextBlockFormat flat = between.blockFormat();
            flat.setLineHeight(0, QTextBlockFormat::FixedHeight);
            flat.setTopMargin(0);
            flat.setBottomMargin(0);
            between.setBlockFormat(flat);
        }
    }
    // Laid out now, while it is one part: left to the document's own lazy layout, a long page is laid out in
    // steps of ever more characters, the last ones taking seconds.
    document()->size();
    ComeBack(pending_.html.isEmpty());
    if (pending_.html.isEmpty()) {
        feeder_.stop();
        emit pageComplete();
    }
}

void LightView::ComeBack(bool last)
{
    if (keepAt_ < 0)
        return;
    document()->size(); // the scroll range follows the layout
    verticalScrollBar()->setValue(keepAt_);
    if (last)
        keepAt_ = -1;
}

void LightView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    // Not from inside this event: the text edit lays the whole page out anew when the viewport's width changes
    // while it places its scroll bars.
    if (sheetWidth_ > 0)
        QMetaObject::invokeMethod(this, &LightView::CentreSheet, Qt::QueuedConnection);
}

void LightView::CentreSheet()
{
    int side = 0;
    if (sheetWidth_ > 0) {
        int room = contentsRect().width();
        if (verticalScrollBar()->isVisible())
            room -= verticalScrollBar()->width();
        side = std::max(0, (room - sheetWidth_) / 2);
    }
    if (viewportMargins().left() != side)
        setViewportMargins(side, 0, side, 0);
}

QString LightView::RewriteExternalCalls(const QString& html) { return LightRewriter(html).Run(); }

QVariant LightView::loadResource(int type, const QUrl& name)
{
    QString path;
    if (name.scheme() == QLatin1String("https") && name.host() == QLatin1String("appassets"))
        path = ResolveAssetPath(WebHost::Instance().AssetsRoot(), name.path(QUrl::FullyDecoded));
    else if (name.isRelative())
        path = ResolveAssetPath(WebHost::Instance().AssetsRoot(), name.path(QUrl::FullyDecoded));
    if (path.isEmpty())
        return QVariant(); // nothing outside the assets folder, nothing from the network
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariant();
    if (type == QTextDocument::ImageResource)
        return FittedPicture(file.readAll());
    return file.readAll();
}

QVariant LightView::FittedPicture(const QByteArray& bytes) const
{
    QImage picture;
    if (!picture.loadFromData(bytes))
        return bytes;
    // Without a sheet the page follows the window, less the scroll bar that a long page brings.
    const int bar = verticalScrollBar()->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int room = sheetWidth_ > 0 ? sheetWidth_ - sheetSides_ : viewport()->width() - bar;
    const int width = std::max(kLeastPictureWidth, room - 2 * qRound(document()->documentMargin()));
    if (picture.width() <= width && picture.height() <= kMostPictureHeight)
        return picture;
    return picture.scaled(QSize(width, kMostPictureHeight), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

namespace {

// The width a paragraph of the page's running text has for its lines: the page's, less the paragraph's margins
// and indents (a list item's, a quote's); 0 when the page has no width yet.
qreal ParagraphRoom(const QTextBlock& block, const QTextDocument& doc)
{
    const QTextFrameFormat page = doc.rootFrame()->frameFormat();
    const QTextBlockFormat format = block.blockFormat();
    int indent = format.indent();
    if (const QTextList* list = block.textList())
        indent += list->format().indent();
    const qreal room = doc.textWidth() - page.leftMargin() - page.rightMargin() - 2 * (page.padding() + page.border())
                       - format.leftMargin() - format.rightMargin() - indent * doc.indentWidth()
                       - std::max<qreal>(0, format.textIndent());
    return doc.textWidth() > 0 ? room : 0;
}

QSizeF PictureSize(const QTextImageFormat& format, QTextDocument& doc)
{
    if (format.width() > 0 && format.height() > 0)
        return {format.width(), format.height()};
    const QVariant image = doc.resource(QTextDocument::ImageResource, QUrl(format.name()));
    const QSizeF own = image.typeId() == QMetaType::QImage ? QSizeF(image.value<QImage>().size()) : QSizeF();
    if (own.isEmpty())
        return {};
    // A size given on one side only keeps the picture's proportions.
    if (format.width() > 0)
        return {format.width(), own.height() * format.width() / own.width()};
    if (format.height() > 0)
        return {own.width() * format.height() / own.height(), format.height()};
    return own;
}

} // namespace

void LightView::FitPicturesToTheirRoom(int from)
{
    // A picture is scaled to the page's room when it loads, before its paragraph is known: one in indented content
    // (a list item, a quote) gets its paragraph's room here. Pictures in table cells follow their tables' layout.
    QTextDocument& doc = *document();
    QList<QPair<QTextFragment, QSizeF>> narrowed;
    for (QTextBlock block = doc.findBlock(from); block.isValid(); block = block.next()) {
        const qreal room = std::floor(ParagraphRoom(block, doc));
        if (room < kLeastPictureWidth || QTextCursor(block).currentTable())
            continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            const QSizeF size = PictureSize(fragment.charFormat().toImageFormat(), doc);
            if (size.width() > room)
                narrowed.append({fragment, QSizeF(room, std::round(size.height() * room / size.width()))});
        }
    }
    for (const auto& [fragment, size] : narrowed) {
        QTextCursor cursor(&doc);
        cursor.setPosition(fragment.position());
        cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
        QTextImageFormat format = fragment.charFormat().toImageFormat();
        format.setWidth(size.width());
        format.setHeight(size.height());
        cursor.setCharFormat(format);
    }
}

void LightView::OnAnchor(const QUrl& url)
{
    if (url.scheme() == kLinkScheme) {
        const QUrlQuery query(url);
        QVariant arg;
        if (query.hasQueryItem(QStringLiteral("n"))) {
            const QString n = query.queryItemValue(QStringLiteral("n"));
            bool ok = false;
            const int v = n.toInt(&ok);
            arg = ok ? QVariant(v) : QVariant(n.toDouble());
        } else if (query.hasQueryItem(QStringLiteral("s"))) {
            arg = QUrl::fromPercentEncoding(query.queryItemValue(QStringLiteral("s"), QUrl::FullyEncoded).toLatin1());
        }
        emit externalCall(url.path(), arg);
        return;
    }
    if (url.scheme() == kClickScheme) {
        const QUrlQuery query(url);
        const auto item = [&query](const QString& name) {
            return QUrl::fromPercentEncoding(query.queryItemValue(name, QUrl::FullyEncoded).toLatin1());
        };
        ClickFacts facts;
        facts.imageSrc = item(QStringLiteral("src"));
        if (const auto call = ParseClickedCommand(item(QStringLiteral("c")), facts))
            emit pageCall(*call);
        return;
    }
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && url.host() != QLatin1String("appassets")) {
        if (openExternal)
            openExternal(url);
        return;
    }
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment(QUrl::FullyDecoded));
        return;
    }
    emit linkRefused(url.toString());
}
