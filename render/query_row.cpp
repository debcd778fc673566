#include "render/query_row.h"

#include "core/html_text.h"
#include "core/text_utils.h"
#include "render/page_commands.h"
#include "render/row_parts.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>

namespace {

constexpr std::size_t kSnippetBytes = 500;

bool LocalTm(std::int64_t t, std::tm& out)
{
    const std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

const QString kUntitledHtml = QStringLiteral("<span style='color:#999;'>(без названия)</span>");

// What a row's snippet is made of: the name's first three lines (up to and including the third line feed), else the
// start of the query, cut on a character boundary and shown on one line, else nothing (untitled).
struct SnippetSource {
    std::string_view text;
    bool untitled = false;
    bool cut = false; // the query went on past the text
    bool oneLine = false;
};

std::string_view NameLines(std::string_view name)
{
    std::size_t feeds = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\n' && ++feeds == 3)
            return name.substr(0, i + 1);
    }
    return name;
}

SnippetSource PickSnippet(std::string_view name, std::string_view query)
{
    SnippetSource source;
    if (!name.empty()) {
        source.text = NameLines(name);
        return source;
    }
    if (query.empty()) {
        source.untitled = true;
        return source;
    }
    std::size_t end = query.size();
    if (end > kSnippetBytes) {
        source.cut = true;
        end = kSnippetBytes;
        // Back to the first byte of the character that the cut would split.
        while (end > 0 && (static_cast<unsigned char>(query[end]) & 0xC0) == 0x80)
            --end;
    }
    source.text = query.substr(0, end);
    source.oneLine = true;
    return source;
}

// A backslash before a quote or an apostrophe, which the snippet drops.
bool QuoteAfterBackslash(const QChar* c, qsizetype i, qsizetype n)
{
    return c[i] == u'\\' && i + 1 < n && (c[i + 1] == u'"' || c[i + 1] == u'\'');
}

// A character copied as it is (every reference but the ASCII ones is for U+2028 or later).
bool PlainSnippetChar(char16_t u)
{
    return u >= 0x20 && u != u'"' && u != u'&' && u != u'\'' && u != u'<' && u != u'>'
           && (u < 0x2028 || !HtmlTextReference(u));
}

// One character that needs care, after a run of plain ones; says whether it is a bidi control.
template <class Sink> bool WalkSpecialChar(Sink& sink, char16_t u, bool oneLine)
{
    if (oneLine && (u == u'\r' || u == u'\n'))
        u = u' ';
    if (u == u'\t') {
        sink.Tab();
        return false;
    }
    if (u == u'\n') {
        sink.Break();
        return false;
    }
    sink.Char(u < 0x20 ? u' ' : u);
    return u >= 0x202A && HtmlTextReference(u);
}

// The snippet's text: runs of plain characters and each character that needs care; says whether a bidi control
// was met (what it leaves open is closed at the end).
template <class Sink> bool WalkSnippetText(Sink& sink, const QString& wide, bool oneLine)
{
    const qsizetype n = wide.size();
    const QChar* c = wide.constData();
    qsizetype plain = 0; // start of the run of characters copied as they are
    bool bidi = false;
    for (qsizetype i = 0; i < n; ++i) {
        const bool dropped = QuoteAfterBackslash(c, i, n);
        if (!dropped && PlainSnippetChar(c[i].unicode()))
            continue;
        if (i > plain)
            sink.Run(QStringView(c + plain, i - plain));
        if (dropped)
            ++i; // the backslash goes, the quote stays
        plain = i + 1;
        bidi = WalkSpecialChar(sink, c[i].unicode(), oneLine) || bidi;
    }
    if (n > plain)
        sink.Run(QStringView(c + plain, n - plain));
    return bidi;
}

// The snippet of a row (PickSnippet). The walk hands its sink the start and the end of a titled snippet, runs of
// plain text and each character that needs care; the page's markup and the row's data are written by the two
// sinks below, so both show the same text.
template <class Sink> void WalkSnippet(Sink& sink, std::string_view name, std::string_view query)
{
    const SnippetSource source = PickSnippet(name, query);
    if (source.untitled) {
        sink.Untitled();
        return;
    }
    sink.Begin();
    const QString wide = QString::fromUtf8(source.text.data(), static_cast<qsizetype>(source.text.size()));
    if (WalkSnippetText(sink, wide, source.oneLine))
        sink.Closers(wide);
    if (source.cut)
        sink.Ellipsis();
    sink.End();
}

// The snippet as markup.
struct SnippetMarkup {
    QString& out;
    void Untitled() { out += kUntitledHtml; }
    void Begin() { }
    void Run(QStringView text) { out += text; }
    void Tab() { out += QLatin1String("&nbsp;&nbsp;&nbsp;&nbsp;"); }
    void Break() { out += QLatin1String("<br>"); }
    void Char(char16_t u)
    {
        if (const char16_t* reference = HtmlTextReference(u))
            out += QStringView(reference);
        else
            out += QChar(u);
    }
    void Closers(QStringView text) { out += HtmlBidiClosers(text); }
    void Ellipsis() { out += QLatin1String("&hellip;"); }
    void End() { }
};

// The snippet as the text its cell shows, a line break as "\n", written straight into a row's data as a JSON
// string; untitled: null.
struct SnippetJson {
    QString& out;
    void Untitled() { out += QLatin1String("null"); }
    void Begin() { out += u'"'; }
    void Run(QStringView text) { AppendJsonText(out, text); }
    void Tab() { out += QStringView(u"\u00a0\u00a0\u00a0\u00a0"); }
    void Break() { out += QLatin1String("\\n"); }
    void Char(char16_t u) { AppendJsonText(out, QStringView(&u, 1)); }
    void Closers(QStringView text) { AppendJsonText(out, BidiClosingCharacters(text)); }
    void Ellipsis() { out += QChar(u'\u2026'); }
    void End() { out += u'"'; }
};

void AppendSnippet(QString& out, std::string_view name, std::string_view query)
{
    SnippetMarkup sink{out};
    WalkSnippet(sink, name, query);
}

// ASCII bytes appended as UTF-16 without a conversion call: rows append many short pieces.
void AppendAscii(QString& out, const char* text, std::size_t n)
{
    char16_t wide[64];
    n = std::min(n, sizeof wide / sizeof wide[0]);
    for (std::size_t i = 0; i < n; ++i)
        wide[i] = static_cast<unsigned char>(text[i]);
    out += QStringView(wide, static_cast<qsizetype>(n));
}

void AppendNumber(QString& out, std::int64_t value)
{
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    AppendAscii(out, buf, static_cast<std::size_t>(end - buf));
}

// Model and chat names are data: they go into the page as text.
void AppendUtf8(QString& out, std::string_view text)
{
    if (!text.empty())
        out += HtmlEscape(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void AppendTimeText(QString& out, std::int64_t created)
{
    std::tm tm{};
    if (!LocalTm(created, tm))
        return;
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    AppendAscii(out, buf, n);
}

const QString kSingleChatHtml = QStringLiteral("<span style='color:#999; font-style:italic;'>одиночный</span>");

// The fixed pieces of a row. The web view's rows carry classes of the page's style sheet and no white space
// between cells, which would each be a node of its own: ten thousand rows are read, held and drawn much faster so.
// The light view's rows keep their inline styles.
struct RowMarkup {
    QStringView open, number, time, query, tokens, arrowText, model, modelEnd, arrow, arrowEnd, cellEnd, end;
};

const RowMarkup kWebRow = {
    QStringView(u"<tr class='qr' onclick=\""),
    QStringView(u"\"><td class='qn'>"),
    QStringView(u"<td class='qd'>"),
    QStringView(u"<td class='qq'>"),
    QStringView(u"<td class='qt'>"),
    QStringView(u" &rarr; "),
    QStringView(u"<span class='qm'>"),
    QStringView(u"</span></td>"),
    QStringView(u"<td class='qa' onclick=\""),
    QStringView(u"\"><span class='arrow-link'>&rarr;</span></td>"),
    QStringView(u"</td>"),
    QStringView(u"</tr>"),
};

const RowMarkup kExternalRow = {
    QStringView(u"<tr style='cursor:pointer;' onclick=\""),
    QStringView(u"\">\n<td style='text-align:center; color:#6b8e6b; font-family:Consolas, monospace; font-size:8pt;'>"),
    QStringView(u"<td style='text-align:center; font-family:Consolas, monospace; font-size:9pt; white-space:nowrap;'>"),
    QStringView(u"<td style='padding-left:16px;'>"),
    QStringView(u"<td style='text-align:right; font-family:Consolas, monospace; font-size:9pt;'>"),
    QStringView(u" &rarr;"),
    QStringView(u"<span style='font-weight:600;'>"),
    QStringView(u"</span></td>\n"),
    QStringView(u"<td style='text-align:center;' onclick=\""),
    QStringView(u"\"><span class='arrow-link'>&rarr;</span></td>\n"),
    QStringView(u"</td>\n"),
    QStringView(u"</tr>\n"),
};

// A chat cell: a query outside any chat (a fixed piece), program text, or the chat's name.
struct ChatCell {
    bool single = false;
    QString text;
    std::string_view name;
};

// The walk over one row. Fixed pieces and the row's number in its commands are markup; every other call is one
// field of the row, in the order the row's data holds them.
template <class Sink>
void RenderQueryRow(Sink& s, const QueryRowForm& f, const QueryListRow& r, std::string_view chatName)
{
    const int id32 = static_cast<int>(r.id);
    const RowMarkup& m = f.web ? kWebRow : kExternalRow;
    s.Fixed(m.open);
    if (f.split) {
        s.Fixed(f.openBefore);
        s.Id(id32);
        s.Fixed(f.openAfter);
    } else {
        s.Fixed(JsCommand(QLatin1String(PageCommand::QueryParameters), id32, f.web));
    }
    s.Fixed(m.number);
    s.Number(r.id);
    s.Fixed(m.cellEnd);
    s.Fixed(m.time);
    s.Time(r.created);
    s.Fixed(m.cellEnd);
    if (f.showQuery) {
        s.Fixed(m.query);
        s.Snippet(r.name, r.query);
        s.Fixed(m.cellEnd);
    }
    if (f.showTokens) {
        s.Fixed(m.tokens);
        s.Number(static_cast<int>(r.promptTokens));
        s.Fixed(m.arrowText);
        s.Number(static_cast<int>(r.completionTokens));
        s.Fixed(m.cellEnd);
    }
    if (f.showModel) {
        s.Fixed(u"<td>");
        s.Prename(r.modelPrename);
        s.Fixed(m.model);
        s.Name(r.modelName);
        s.Fixed(m.modelEnd);
    }
    if (f.showChat) {
        s.Fixed(u"<td>");
        ChatCell chat;
        const int chatId = static_cast<int>(r.chatId);
        if (chatId == 0)
            chat.single = true;
        else if (!f.web)
            chat.text = QStringLiteral("Чат #") + QString::number(chatId);
        else if (chatName.empty())
            chat.text = QStringLiteral("Чат не найден");
        else
            chat.name = chatName;
        s.Chat(chat);
        s.Fixed(m.cellEnd);
    }
    if (f.showArrow) {
        s.Fixed(m.arrow);
        if (f.split) {
            s.Fixed(f.arrowBefore);
            s.Id(id32);
            s.Fixed(f.arrowAfter);
        } else {
            s.Fixed(OpenQueryDocArrowScript(id32, f.web));
        }
        s.Fixed(m.arrowEnd);
    }
    s.Fixed(m.end);
}

// The row as markup.
struct MarkupSink {
    QString& out;
    void Fixed(QStringView markup) { out += markup; }
    void Id(int id) { AppendNumber(out, id); }
    void Number(std::int64_t value) { AppendNumber(out, value); }
    void Time(std::int64_t created) { AppendTimeText(out, created); }
    void Snippet(std::string_view name, std::string_view query) { AppendSnippet(out, name, query); }
    void Name(std::string_view utf8) { AppendUtf8(out, utf8); }
    void Prename(std::string_view utf8)
    {
        if (utf8.empty())
            return;
        AppendUtf8(out, utf8);
        out += u": ";
    }
    void Chat(const ChatCell& chat)
    {
        if (chat.single)
            out += kSingleChatHtml;
        else if (!chat.text.isEmpty())
            out += chat.text;
        else
            AppendUtf8(out, chat.name);
    }
};

// The row's fields as the text their cells show, a JSON array; a field that shows its slot's piece is null.
struct DataSink {
    QString& out;
    bool first = true;
    void Field()
    {
        if (!std::exchange(first, false))
            out += u',';
    }
    void Fixed(QStringView) { }
    void Id(int) { }
    void Number(std::int64_t value)
    {
        Field();
        AppendNumber(out, value);
    }
    void Time(std::int64_t created)
    {
        Field();
        out += u'"';
        AppendTimeText(out, created);
        out += u'"';
    }
    void Snippet(std::string_view name, std::string_view query)
    {
        Field();
        SnippetJson sink{out};
        WalkSnippet(sink, name, query);
    }
    void Name(std::string_view utf8)
    {
        Field();
        AppendJsonName(out, utf8);
    }
    void Prename(std::string_view utf8)
    {
        Name(utf8);
        if (utf8.empty())
            return;
        out.chop(1); // the name's closing quote
        out += u": \"";
    }
    void Chat(const ChatCell& chat)
    {
        Field();
        if (chat.single)
            out += QLatin1String("null");
        else if (!chat.text.isEmpty())
            AppendJsonString(out, chat.text);
        else
            AppendJsonName(out, chat.name);
    }
};

// The row's markup with a slot for each field; a slot holds what its field shows when it is null.
struct ShapeSink {
    QString& out;
    void Slot(QStringView piece = {})
    {
        out += u"<q-f>";
        out += piece;
        out += u"</q-f>";
    }
    void Fixed(QStringView markup) { out += markup; }
    void Id(int) { AppendNumber(out, kQueryRowIdMarker); }
    void Number(std::int64_t) { Slot(); }
    void Time(std::int64_t) { Slot(); }
    void Snippet(std::string_view, std::string_view) { Slot(kUntitledHtml); }
    void Name(std::string_view) { Slot(); }
    void Prename(std::string_view) { Slot(); }
    void Chat(const ChatCell&) { Slot(kSingleChatHtml); }
};

} // namespace

QueryRowForm QueryRowForm::Make(bool web, bool showQuery, bool showTokens, bool showModel, bool showChat,
                                bool showArrow)
{
    QueryRowForm f;
    f.web = web;
    f.showQuery = showQuery;
    f.showTokens = showTokens;
    f.showModel = showModel;
    f.showChat = showChat;
    f.showArrow = showArrow;
    // The commands are made once with the marker and cut around it; a form without the marker exactly once is
    // made per row instead.
    const QString marker = QString::number(kQueryRowIdMarker);
    const QString open = JsCommand(QLatin1String(PageCommand::QueryParameters), kQueryRowIdMarker, web);
    const QString arrow = OpenQueryDocArrowScript(kQueryRowIdMarker, web);
    if (open.count(marker) == 1 && arrow.count(marker) == 1) {
        const qsizetype o = open.indexOf(marker);
        const qsizetype a = arrow.indexOf(marker);
        f.openBefore = open.left(o);
        f.openAfter = open.mid(o + marker.size());
        f.arrowBefore = arrow.left(a);
        f.arrowAfter = arrow.mid(a + marker.size());
        f.split = true;
    }
    return f;
}

void AppendQueryRowMarkup(QString& out, const QueryRowForm& form, const QueryListRow& row, std::string_view chatName)
{
    MarkupSink sink{out};
    RenderQueryRow(sink, form, row, chatName);
}

void AppendQueryRowData(QString& out, const QueryRowForm& form, const QueryListRow& row, std::string_view chatName)
{
    out += u'[';
    DataSink sink{out};
    RenderQueryRow(sink, form, row, chatName);
    out += u']';
}

QString QueryRowShapeHtml(const QueryRowForm& form)
{
    if (!form.split)
        return {};
    QString out = QStringLiteral("<template class='row-shape' data-id='%1'>").arg(kQueryRowIdMarker);
    ShapeSink sink{out};
    RenderQueryRow(sink, form, QueryListRow(), {});
    out += QStringLiteral("</template>\n");
    return out;
}

QString QuerySnippetHtml(std::string_view name, std::string_view query)
{
    QString out;
    AppendSnippet(out, name, query);
    return out;
}

QString QueryTimeText(std::int64_t created)
{
    QString out;
    AppendTimeText(out, created);
    return out;
}

void AppendQueryTimeText(QString& out, std::int64_t created) { AppendTimeText(out, created); }
