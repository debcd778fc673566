#include "render/light_parts.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QRegularExpression>

#include <algorithm>

namespace {

// A word longer than this gets places to wrap, one every kWordPiece characters.
constexpr qsizetype kLongWord = 2000;
constexpr qsizetype kWordPiece = 64;

// The length of the text between two places of a page, tags left out.
qsizetype TextLength(const QString& html, qsizetype from, qsizetype to)
{
    qsizetype length = 0;
    bool inTag = false;
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = html.at(i);
        if (c == u'<')
            inTag = true;
        else if (c == u'>')
            inTag = false;
        else if (!inTag)
            ++length;
    }
    return length;
}

// A place at or after from, before end, to cut a run of text: after a space or a zero-width space when one is
// near, and never inside a character reference or between the halves of a surrogate pair. end when none.
qsizetype TextCut(const QString& text, qsizetype from, qsizetype end)
{
    constexpr qsizetype kLookAhead = 256;
    qsizetype at = from;
    for (qsizetype k = from; k < std::min(end, from + kLookAhead); ++k) {
        const QChar c = text.at(k);
        if (c.isSpace() || c == QChar(0x200B)) {
            at = k + 1;
            break;
        }
    }
    const qsizetype amp = text.lastIndexOf(u'&', at - 1);
    if (amp >= 0 && at - amp <= 32 && text.indexOf(u';', amp) >= at) {
        const qsizetype semicolon = text.indexOf(u';', amp);
        at = semicolon < 0 ? end : semicolon + 1;
    }
    while (at < end && text.at(at).isLowSurrogate())
        ++at;
    return std::min(at, end);
}

} // namespace

// Reads the tag that starts at html[pos] == '<'; quotes may hold '>'.
bool ReadHtmlTag(const QString& html, qsizetype pos, HtmlTag& tag)
{
    qsizetype i = pos + 1;
    const qsizetype n = html.size();
    tag = HtmlTag{};
    tag.start = pos;
    if (i < n && html.at(i) == u'/') {
        tag.closing = true;
        ++i;
    }
    const qsizetype nameStart = i;
    while (i < n && (html.at(i).isLetterOrNumber() || html.at(i) == u'-'))
        ++i;
    if (i == nameStart)
        return false;
    tag.name = html.mid(nameStart, i - nameStart).toLower();
    QChar quote;
    const qsizetype attrStart = i;
    while (i < n) {
        const QChar c = html.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            break;
        }
        ++i;
    }
    if (i >= n)
        return false;
    tag.end = i + 1;
    const QString attrs = html.mid(attrStart, i - attrStart);
    tag.selfClosing = attrs.endsWith(u'/');
    static const QRegularExpression onclick(QStringLiteral(R"RX(\bonclick\s*=\s*(?:"([^"]*)"|'([^']*)'))RX"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto m = onclick.match(attrs);
    if (m.hasMatch())
        tag.onclick = m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2);
    return true;
}

bool IsVoidElement(const QString& name)
{
    static const QStringList voids = {QStringLiteral("br"),    QStringLiteral("img"),  QStringLiteral("hr"),
                                      QStringLiteral("input"), QStringLiteral("meta"), QStringLiteral("link"),
                                      QStringLiteral("col"),   QStringLiteral("wbr"),  QStringLiteral("source")};
    return voids.contains(name);
}

namespace {

// One walk over a page, cutting it into parts; the state the walk carries is kept here between the steps.
class LightCutter {
public:
    LightCutter(const QString& html, qsizetype partSize)
        : html_(html)
        , partSize_(partSize)
    {
    }

    LightParts Run();

private:
    struct Open {
        QString name;
        QString tag;
    };
    // The outermost table open: its start tag, its rows so far and, for each column, the row with the longest
    // text in that column; the parts that go on it once it is cut.
    struct Table {
        QString tag;
        QString within; // the start tags the table stands in, so that its probe is laid out at the same width
        QString closers; // their end tags
        qsizetype rowStart = -1;
        int cell = 0;
        qsizetype cellStart = 0;
        QList<qsizetype> widest; // per column: the longest text
        QList<QPair<qsizetype, qsizetype>> widestRow; // per column: that row's place in the page
        QPair<qsizetype, qsizetype> headRow{-1, -1};
        QList<int> continuations;
    };

    void CutLongText(qsizetype from, qsizetype textEnd);
    // Passes over a script or a style with its body, keeping the style for the parts; where the walk goes on.
    qsizetype SkipRawText(const HtmlTag& tag);
    void CutHere(qsizetype at);
    void FinishTable();
    void OnEndTag(const HtmlTag& tag, qsizetype lt, bool inOuterTable);
    void OnStartTag(const HtmlTag& tag, qsizetype lt, bool inOuterTable);

    const QString& html_;
    const qsizetype partSize_;
    LightParts parts_;
    QString styles_; // every style element met so far: each part needs them all
    QString reopened_; // the start tags open at the last cut
    QList<Open> stack_;
    int tables_ = 0;
    qsizetype partStart_ = 0;
    QHash<int, QString> probes_; // by part
    Table table_;
};

void LightCutter::FinishTable()
{
    if (table_.continuations.isEmpty())
        return;
    QString probe = styles_ + table_.within + table_.tag;
    QList<QPair<qsizetype, qsizetype>> rows;
    if (table_.headRow.first >= 0)
        rows << table_.headRow;
    for (const auto& row : table_.widestRow) {
        if (row.second > row.first && !rows.contains(row))
            rows << row;
    }
    for (const auto& row : rows)
        probe += html_.mid(row.first, row.second - row.first);
    probe += QStringLiteral("</table>") + table_.closers;
    for (int part : table_.continuations)
        probes_.insert(part, probe);
}

void LightCutter::CutHere(qsizetype at)
{
    QString part = reopened_ + html_.mid(partStart_, at - partStart_);
    for (qsizetype k = stack_.size() - 1; k >= 0; --k)
        part += QStringLiteral("</") + stack_[k].name + u'>';
    parts_.html << part;
    reopened_ = styles_;
    for (const Open& open : stack_)
        reopened_ += open.tag;
    partStart_ = at;
}

// A run of text longer than a part (a paragraph of a huge answer, one endless word) is cut too, outside tables:
// laid out in one piece it would hold the window for seconds. Each piece goes on in a paragraph of its own.
void LightCutter::CutLongText(qsizetype from, qsizetype textEnd)
{
    if (tables_ != 0 || textEnd - from <= partSize_)
        return;
    for (qsizetype at = std::max(from, partStart_ + partSize_); at < textEnd - partSize_ / 4;
         at = std::max(at, partStart_ + partSize_)) {
        at = TextCut(html_, at, textEnd);
        if (at >= textEnd)
            break;
        CutHere(at);
    }
}

qsizetype LightCutter::SkipRawText(const HtmlTag& tag)
{
    const qsizetype close = html_.indexOf(QStringLiteral("</") + tag.name, tag.end, Qt::CaseInsensitive);
    const qsizetype closeEnd = close < 0 ? -1 : html_.indexOf(u'>', close);
    const qsizetype stop = closeEnd < 0 ? html_.size() : closeEnd + 1;
    if (tag.name == QLatin1String("style"))
        styles_ += html_.mid(tag.start, stop - tag.start);
    return stop;
}

void LightCutter::OnEndTag(const HtmlTag& tag, qsizetype lt, bool inOuterTable)
{
    qsizetype k = stack_.size() - 1;
    while (k >= 0 && stack_[k].name != tag.name)
        --k;
    if (k < 0)
        return;
    const bool innermost = inOuterTable && k == stack_.size() - 1;
    if (innermost && (tag.name == QLatin1String("td") || tag.name == QLatin1String("th"))) {
        const qsizetype length = TextLength(html_, table_.cellStart, lt);
        if (table_.widest.size() <= table_.cell) {
            table_.widest.resize(table_.cell + 1, -1);
            table_.widestRow.resize(table_.cell + 1, {-1, -1});
        }
        if (length > table_.widest[table_.cell]) {
            table_.widest[table_.cell] = length;
            table_.widestRow[table_.cell] = {table_.rowStart, -1}; // its end is set at </tr>
        }
        ++table_.cell;
    }
    if (innermost && tag.name == QLatin1String("tr") && table_.rowStart >= 0) {
        const QPair<qsizetype, qsizetype> row{table_.rowStart, tag.end};
        for (auto& widest : table_.widestRow) {
            if (widest.first == table_.rowStart)
                widest = row;
        }
        if (table_.headRow.first < 0
            && html_.mid(table_.rowStart, row.second - table_.rowStart).contains(QLatin1String("<th")))
            table_.headRow = row;
        table_.rowStart = -1;
    }
    for (qsizetype j = k; j < stack_.size(); ++j) {
        if (stack_[j].name == QLatin1String("table") && --tables_ == 0)
            FinishTable();
    }
    stack_.resize(k);
}

void LightCutter::OnStartTag(const HtmlTag& tag, qsizetype lt, bool inOuterTable)
{
    // A row of an outermost table, straight inside it: a place to cut.
    const bool rowOfTable
        = tag.name == QLatin1String("tr") && inOuterTable
          && (stack_.constLast().name == QLatin1String("table") || stack_.constLast().name == QLatin1String("tbody"));
    if (rowOfTable && lt - partStart_ >= partSize_) {
        CutHere(lt);
        table_.continuations << parts_.html.size();
    }
    if (rowOfTable) {
        table_.rowStart = lt;
        table_.cell = 0;
    } else if (inOuterTable && stack_.constLast().name == QLatin1String("tr")
               && (tag.name == QLatin1String("td") || tag.name == QLatin1String("th"))) {
        table_.cellStart = tag.end;
    }
    if (tag.name == QLatin1String("table") && ++tables_ == 1) {
        table_ = Table{};
        table_.tag = html_.mid(tag.start, tag.end - tag.start);
        for (qsizetype k = 0; k < stack_.size(); ++k) {
            table_.within += stack_[k].tag;
            table_.closers.prepend(QStringLiteral("</") + stack_[k].name + u'>');
        }
    }
    stack_.append({tag.name, html_.mid(tag.start, tag.end - tag.start)});
}

LightParts LightCutter::Run()
{
    qsizetype i = 0;
    const qsizetype n = html_.size();
    while (i < n) {
        const qsizetype lt = html_.indexOf(u'<', i);
        CutLongText(i, lt < 0 ? n : lt);
        if (lt < 0)
            break;
        HtmlTag tag;
        if (!ReadHtmlTag(html_, lt, tag)) {
            i = lt + 1;
            continue;
        }
        if (!tag.closing && (tag.name == QLatin1String("style") || tag.name == QLatin1String("script"))) {
            i = SkipRawText(tag);
            continue;
        }
        const bool inOuterTable = tables_ == 1 && !stack_.isEmpty();
        if (tag.closing)
            OnEndTag(tag, lt, inOuterTable);
        else if (!tag.selfClosing && !IsVoidElement(tag.name))
            OnStartTag(tag, lt, inOuterTable);
        i = tag.end;
    }
    if (tables_ > 0)
        FinishTable();
    parts_.html << reopened_ + html_.mid(partStart_);
    for (int k = 0; k < parts_.html.size(); ++k)
        parts_.columnProbes << probes_.value(k);
    return parts_;
}

} // namespace

LightParts SplitIntoLightParts(const QString& html, qsizetype partSize)
{
    if (html.size() <= partSize)
        return {{html}, {QString()}};
    return LightCutter(html, partSize).Run();
}

namespace {

qsizetype LongestWord(const QString& text)
{
    qsizetype run = 0;
    qsizetype longest = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Whether a character reference starts at text[at] == '&': a name or number of at most 32 characters, then ';'.
bool ReferenceAt(const QString& text, qsizetype at, qsizetype end)
{
    for (qsizetype i = at + 1; i < end && i <= at + 33; ++i) {
        const QChar c = text.at(i);
        if (c == u';')
            return i > at + 1;
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'#')
            return false;
    }
    return false;
}

// The word text[from, end) with a zero-width space every kWordPiece characters, outside character references and
// never before the second half of a surrogate pair.
void AppendBrokenWord(QString& out, const QString& text, qsizetype from, qsizetype end)
{
    qsizetype piece = 0;
    bool inReference = false;
    for (qsizetype i = from; i < end; ++i) {
        const QChar c = text.at(i);
        // Before a reference's '&' is a place like any other; inside it none.
        if (piece >= kWordPiece && !inReference && !c.isLowSurrogate()) {
            out += QChar(0x200B);
            piece = 0;
        }
        out += c;
        ++piece;
        if (c == u'&')
            inReference = ReferenceAt(text, i, end);
        else if (c == u';')
            inReference = false;
    }
}

} // namespace

QString BreakLongWords(const QString& text)
{
    // A line is laid out in one piece, and a word with no place to wrap makes the layout search ever longer
    // lines: a word of millions of characters held the window for minutes. A zero-width space every
    // kWordPiece characters of a long word gives the layout places to wrap; character references and
    // surrogate pairs stay whole.
    if (LongestWord(text) <= kLongWord)
        return text;
    QString out;
    out.reserve(text.size() + text.size() / kWordPiece + 16);
    const qsizetype n = text.size();
    // Words are measured first, so that a word is cut only when it is long as a whole.
    for (qsizetype i = 0; i < n;) {
        if (text.at(i).isSpace()) {
            out += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < n && !text.at(end).isSpace())
            ++end;
        if (end - i <= kLongWord)
            out += QStringView(text).mid(i, end - i);
        else
            AppendBrokenWord(out, text, i, end);
        i = end;
    }
    return out;
}
