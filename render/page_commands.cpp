#include "render/page_commands.h"

namespace {

const QString kPost = QStringLiteral("window.chrome.webview.postMessage({command: '");
const QString kExternal = QStringLiteral("window.external.");
// Under the web view the click must not reach the row; the older engine knows only cancelBubble.
const QString kStopWebView = QStringLiteral("event.stopPropagation(); ");
const QString kStopExternal = QStringLiteral("event.cancelBubble=true; if(event.stopPropagation) event.stopPropagation(); ");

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
            if (u < 0x20 || u == 0x7F)
                out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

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

QString PostWithString(const char* command, const char* member, QStringView value)
{
    return kPost + QLatin1String(command) + QStringLiteral("', ") + QLatin1String(member) + QStringLiteral(": ") +
           JsStringForAttribute(value) + QStringLiteral("})");
}

}  // namespace

QString JsCommand(const QString& name, int id, bool webView2)
{
    if (webView2)
        return kPost + name + QStringLiteral("', id: ") + QString::number(id) + QStringLiteral("})");
    return kExternal + name + u'(' + QString::number(id) + u')';
}

QString JsStringForAttribute(QStringView value)
{
    return u'\'' + AttributeEscaped(JsEscaped(value)) + u'\'';
}

QString ChangeCheckOnModelScript(int id, bool webView2)
{
    const QString n = QString::number(id);
    if (webView2) {
        return QStringLiteral("(function(el){   const isChecked = el.innerText === '';   el.innerHTML = isChecked ? "
                              "'&#10003;' : '';   window.chrome.webview.postMessage({command: 'ChangeCheckOnModel', "
                              "id: ") +
               n + QStringLiteral(", state: isChecked}); })(this); event.stopPropagation();");
    }
    return QStringLiteral("(function(el){   var isChecked = el.innerText === '';   el.innerHTML = isChecked ? "
                          "'&#10003;' : '';   window.external.ChangeCheckOnModel(") +
           n + QStringLiteral("); })(this); ") + kStopExternal.trimmed();
}

QString OpenQueryDocArrowScript(int id, bool webView2)
{
    return (webView2 ? kStopWebView : kStopExternal) + JsCommand(QLatin1String(PageCommand::OpenQueryDoc), id, webView2);
}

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
        return PostWithString(PageCommand::OpenQueryByIdAswer, "idanswer", answerId);
    return kExternal + QLatin1String(PageCommand::OpenQueryByIdAswer) + u'(' + JsStringForAttribute(answerId) + u')';
}

QString OpenExternalBrowserCall(const QString& url)
{
    return PostWithString(PageCommand::OpenExternalBrowser, "url", url);
}

QString OpenAttachedPdfCall(const QString& path)
{
    return PostWithString(PageCommand::OpenAttachedPdf, "data", path);
}

QString OpenBalanceCall()
{
    return JsCommand(QLatin1String(PageCommand::OpenBalance), 0, true);
}

QString FacadeCardClick(int id)
{
    return QStringLiteral("onCardClick(") + QString::number(id) + u')';
}
