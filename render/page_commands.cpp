/*
 * Holds the table of commands through which pages call back into the program, and builds the
 * onclick texts that carry those commands. Each row ties a command kind to its web-message name
 * and window.external name, its dispatch id, its argument shapes, its accepted id range and the
 * pages that offer it. Every lookup scans the table in declaration order. Builders emit either a
 * postMessage call or a window.external call. String arguments pass through JsEscaped and then
 * AttributeEscaped, so the result can sit inside a double-quoted attribute.
 */
#include "render/page_commands.h"

#include <limits>

namespace {

// Used as the upper id bound of rows that accept any positive id.
constexpr int kMaxId = std::numeric_limits<int>::max();
// Answers show in query windows and in the chat catalogue's pane.
constexpr unsigned kAnswerPages = PageBit(kPageQuery) | PageBit(kPageCatalogue);

using K = PageCommandKind;
using A = PageArg;
namespace N = PageCommand;

// Web messages are matched in this order.
constexpr PageCommandRow kRows[] = {
    // kind, web name, external name, dispatch id, web arg, external arg, member, ids, pages
    {K::OnFacadeCard, N::OnFacadeCard, nullptr, 0, A::Id, A::None, nullptr, 1, kMaxId, PageBit(kPageExamples)},
    {K::OnFacadeSettings, N::OnFacadeSettings, nullptr, 0, A::Id, A::None, nullptr, 1, kMaxId, PageBit(kPageExamples)},
    {K::OnFacadeNewCard, N::OnFacadeNewCard, nullptr, 0, A::None, A::None, nullptr, 0, 0, PageBit(kPageExamples)},
    {K::OpenExternalBrowser, N::OpenExternalBrowser, nullptr, 0, A::Text, A::None, "url", 0, 0, kAnswerPages},
    {K::OpenBalance, N::OpenBalance, nullptr, 0, A::None, A::None, nullptr, 0, 0, kAnswerPages},
    {K::SaveImage, N::SaveImage, nullptr, 0, A::Text, A::None, "src", 0, 0, kAnswerPages},
    {K::OpenAttachedPdf, N::OpenAttachedPdf, nullptr, 0, A::Text, A::None, "data", 0, 0, kAnswerPages},
    {K::OpenQueryDoc, N::OpenQueryDoc, N::OpenQueryDoc, 1, A::Id, A::Id, nullptr, 1, kMaxId, PageBit(kPageJournal)},
    {K::QueriesDialog, N::QueriesDialog, N::QueriesDialog, 12, A::Id, A::Id, nullptr, 1, 2, PageBit(kPageJournal)},
    {K::QueryParameters, N::QueryParameters, N::QueryParameters, 11, A::Id, A::Id, nullptr, 1, kMaxId,
     PageBit(kPageJournal)},
    {K::OpenModelCard, N::OpenModelCard, N::OpenModelCard, 2, A::Id, A::Id, nullptr, 1, kMaxId, PageBit(kPageModels)},
    // The tick's external call carries no state: the stored tick flips.
    {K::ChangeCheckOnModel, N::ChangeCheckOnModel, N::ChangeCheckOnModel, 14, A::IdState, A::IdState, nullptr, 1,
     kMaxId, PageBit(kPageModels)},
    {K::ModelsDialog, N::ModelsDialog, N::ModelsDialog, 13, A::Id, A::Id, nullptr, 1, 2, PageBit(kPageModels)},
    {K::OpenQueryByIdAswer, N::OpenQueryByIdAswer, N::OpenQueryByIdAswer, 6, A::Text, A::Text, "idanswer", 0, 0,
     PageBit(kPageBalance)},
    {K::BalanceDialog, N::BalanceDialog, nullptr, 0, A::Id, A::None, nullptr, 1, 3, PageBit(kPageBalance)},
    {K::MakePayment, nullptr, N::MakePayment, 3, A::None, A::None, nullptr, 0, 0, PageBit(kPageBalance)},
    {K::BalanceSetup, nullptr, N::BalanceSetup, 4, A::None, A::None, nullptr, 0, 0, PageBit(kPageBalance)},
    {K::BalanceUpdate, nullptr, N::BalanceUpdate, 5, A::None, A::None, nullptr, 0, 0, PageBit(kPageBalance)},
    {K::SelectModelColumns, nullptr, N::SelectModelColumns, 7, A::None, A::None, nullptr, 0, 0, PageBit(kPageModels)},
    {K::AddFile, nullptr, N::AddFile, 8, A::None, A::None, nullptr, 0, 0, PageBit(kPageRequestPanel)},
    {K::DeleteFile, nullptr, N::DeleteFile, 9, A::None, A::Text, nullptr, 0, 0, PageBit(kPageRequestPanel)},
    {K::OpenPromptsTree, nullptr, N::OpenPromptsTree, 10, A::None, A::None, nullptr, 0, 0, PageBit(kPageRequestPanel)},
};

// Opens a web message inside a single-quoted name, so callers append the command name, any members
// and a closing "})". The name therefore must not contain a quote.
const QString kPost = QStringLiteral("window.chrome.webview.postMessage({command: '");
const QString kExternal = QStringLiteral("window.external.");
// Under the web view the click must not reach the row; the older engine knows only cancelBubble.
const QString kStopWebView = QStringLiteral("event.stopPropagation(); ");
// Sets cancelBubble for the older engine and calls stopPropagation only where it exists.
// ChangeCheckOnModelScript trims the trailing space.
const QString kStopExternal
    = QStringLiteral("event.cancelBubble=true; if(event.stopPropagation) event.stopPropagation(); ");

// Makes value fit inside a single- or double-quoted script literal. It escapes backslash, both
// quotes, CR, LF, tab and U+2028/U+2029, then writes any other control character as two hex
// digits. For example, a tab becomes \t and 0x01 becomes \x01. Characters such as & and < are left
// for AttributeEscaped.
QString JsEscaped(QStringView value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += u"\\\\"; break;
        case u'\'': out += u"\\'"; break;
        case u'"': out += u"\\\""; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'\t': out += u"\\t"; break;
        case 0x2028: out += u"\\u2028"; break;
        case 0x2029: out += u"\\u2029"; break;
        default:
            // Pads to two lowercase hex digits: 0x7F becomes \x7f and 0x1B becomes \x1b.
            if (u < 0x20 || u == 0x7F)
                out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

// Applied after JsEscaped because the browser decodes entities in the attribute before the script
// is parsed. The script therefore sees the JsEscaped text, while no character can close the
// attribute early.
QString AttributeEscaped(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'&': out += u"&amp;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&#39;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Builds postMessage({command: '<command>', <member>: '<value>'}). For example,
// OpenExternalBrowser with a url gives ...({command: 'OpenExternalBrowser', url: '...'}).
QString PostWithString(const char* command, const char* member, QStringView value)
{
    return kPost + QLatin1String(command) + QStringLiteral("', ") + QLatin1String(member) + QStringLiteral(": ")
           + JsStringForAttribute(value) + QStringLiteral("})");
}

} // namespace

std::span<const PageCommandRow> PageCommandTable() { return kRows; }

// Linear search by kind; when nothing matches, the first row is returned rather than a failure.
const PageCommandRow& PageCommandRowOf(PageCommandKind kind)
{
    for (const PageCommandRow& row : kRows) {
        if (row.kind == kind)
            return row;
    }
    return kRows[0]; // every kind has a row (checked by the table test)
}

// Rows without a web form are skipped, and the first row in table order whose name matches exactly
// wins.
const PageCommandRow* FindWebCommand(std::string_view name)
{
    for (const PageCommandRow& row : kRows) {
        if (row.webName && name == row.webName)
            return &row;
    }
    return nullptr;
}

// Compares the method name against the row's Latin-1 literal; rows with no external form never
// match.
const PageCommandRow* FindExternalCommand(QStringView name)
{
    for (const PageCommandRow& row : kRows) {
        if (row.externalName && name == QLatin1String(row.externalName))
            return &row;
    }
    return nullptr;
}

// The 0..31 check keeps PageBit's shift within an unsigned int. For example, page kind 4 and
// OpenModelCard test bit 16 and give true, while the same command on page kind 7 gives false.
bool PageOffers(int pageKind, PageCommandKind kind)
{
    return pageKind >= 0 && pageKind < 32 && (PageCommandRowOf(kind).pages & PageBit(pageKind)) != 0;
}

// Always produces the web-message form, whatever engine the page runs under.
QString WebMessageCall(PageCommandKind kind, int id)
{
    return JsCommand(QLatin1String(PageCommandRowOf(kind).webName), id, true);
}

QString WebMessageCall(PageCommandKind kind, const QString& text)
{
    const PageCommandRow& row = PageCommandRowOf(kind);
    return PostWithString(row.webName, row.member, text);
}

// With id 5, ("OpenQueryDoc", 5, true) gives ...postMessage({command: 'OpenQueryDoc', id: 5}), and
// the same call with false gives window.external.OpenQueryDoc(5).
QString JsCommand(const QString& name, int id, bool webView2)
{
    if (webView2)
        return kPost + name + QStringLiteral("', id: ") + QString::number(id) + QStringLiteral("})");
    return kExternal + name + u'(' + QString::number(id) + u')';
}

QString JsStringForAttribute(QStringView value) { return u'\'' + AttributeEscaped(JsEscaped(value)) + u'\''; }

// Toggles the cell between a check mark and empty before notifying the program. state is true when
// the cell was empty, that is, when it is being ticked. The external form passes only the id. Both
// forms stop the click from reaching the row.
QString ChangeCheckOnModelScript(int id, bool webView2)
{
    const QString n = QString::number(id);
    if (webView2) {
        return QStringLiteral("(function(el){   const isChecked = el.innerText === '';   el.innerHTML = isChecked ? "
                              "'&#10003;' : '';   window.chrome.webview.postMessage({command: 'ChangeCheckOnModel', "
                              "id: ")
               + n + QStringLiteral(", state: isChecked}); })(this); event.stopPropagation();");
    }
    return QStringLiteral("(function(el){   var isChecked = el.innerText === '';   el.innerHTML = isChecked ? "
                          "'&#10003;' : '';   window.external.ChangeCheckOnModel(")
           + n + QStringLiteral("); })(this); ") + kStopExternal.trimmed();
}

// The stop prefix comes first so the row's own handler never sees the click. Its trailing space
// separates it from the call that follows.
QString OpenQueryDocArrowScript(int id, bool webView2)
{
    return (webView2 ? kStopWebView : kStopExternal)
           + JsCommand(QLatin1String(PageCommand::OpenQueryDoc), id, webView2);
}

// The web form sends one BalanceDialog message, whose row accepts ids 1 to 3. The older engine has
// a separate method per id, and any other id gives an empty text.
QString BalanceDialogCall(int id, bool webView2)
{
    if (webView2)
        return JsCommand(QLatin1String(PageCommand::BalanceDialog), id, true);
    const char* method = nullptr;
    switch (id) {
    case 1: method = PageCommand::MakePayment; break;
    case 2: method = PageCommand::BalanceUpdate; break;
    case 3: method = PageCommand::BalanceSetup; break;
    default: return {};
    }
    return kExternal + QLatin1String(method) + QStringLiteral("()");
}

QString OpenQueryByIdAswerCall(const QString& answerId, bool webView2)
{
    if (webView2)
        return WebMessageCall(PageCommandKind::OpenQueryByIdAswer, answerId);
    // The answer id is passed as a quoted, escaped string argument, matching the row's Text
    // argument.
    return kExternal + QLatin1String(PageCommand::OpenQueryByIdAswer) + u'(' + JsStringForAttribute(answerId) + u')';
}

QString OpenExternalBrowserCall(const QString& url)
{
    return WebMessageCall(PageCommandKind::OpenExternalBrowser, url);
}

QString OpenAttachedPdfCall(const QString& path) { return WebMessageCall(PageCommandKind::OpenAttachedPdf, path); }

// The row's web argument is None, so the id 0 written here is not read.
QString OpenBalanceCall() { return WebMessageCall(PageCommandKind::OpenBalance, 0); }

QString FacadeNewCardCall() { return WebMessageCall(PageCommandKind::OnFacadeNewCard, 0); }

// Calls a function the examples page defines itself; it goes through no table row.
QString FacadeCardClick(int id) { return QStringLiteral("onCardClick(") + QString::number(id) + u')'; }
