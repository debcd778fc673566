#include "platform/light_view.h"

#include "platform/web_host.h"

#include <QDesktopServices>
#include <QFile>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrlQuery>

namespace {

const QString kLinkScheme = QStringLiteral("quillora-ext");

// The value of a JavaScript string literal's body (pages escape quotes, backslashes and controls in it).
QString JsUnescaped(const QString& body)
{
    QString out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c != u'\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        const QChar e = body.at(++i);
        auto hex = [&](int digits) {
            bool ok = false;
            const uint v = body.mid(i + 1, digits).toUInt(&ok, 16);
            if (ok && i + digits < body.size()) {
                out += QChar(char16_t(v));
                i += digits;
            } else {
                out += e;
            }
        };
        switch (e.unicode()) {
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        case u't': out += u'\t'; break;
        case u'x': hex(2); break;
        case u'u': hex(4); break;
        default: out += e; // \\, \', \" and any other escaped character stand for themselves
        }
    }
    return out;
}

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

// The link for the first window.external call of an onclick script, or empty.
QString LinkForScript(const QString& script)
{
    static const QRegularExpression call(
        QStringLiteral(R"RX(window\.external\.([A-Za-z]+)\(\s*(?:(-?\d+(?:\.\d+)?)|'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)")?\s*\))RX"));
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
        query.addQueryItem(QStringLiteral("s"), QString::fromLatin1(QUrl::toPercentEncoding(JsUnescaped(m.captured(3)))));
    else if (m.capturedStart(4) >= 0)
        query.addQueryItem(QStringLiteral("s"), QString::fromLatin1(QUrl::toPercentEncoding(JsUnescaped(m.captured(4)))));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

struct Tag {
    qsizetype start = 0;
    qsizetype end = 0; // one past '>'
    QString name;      // lower case, without '/'
    bool closing = false;
    bool selfClosing = false;
    QString onclick;
};

// Reads the tag that starts at html[pos] == '<'; quotes may hold '>'.
bool ReadTag(const QString& html, qsizetype pos, Tag& tag)
{
    qsizetype i = pos + 1;
    const qsizetype n = html.size();
    tag = Tag{};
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

bool IsVoid(const QString& name)
{
    static const QStringList voids = {QStringLiteral("br"), QStringLiteral("img"), QStringLiteral("hr"),
                                      QStringLiteral("input"), QStringLiteral("meta"), QStringLiteral("link"),
                                      QStringLiteral("col"), QStringLiteral("wbr"), QStringLiteral("source")};
    return voids.contains(name);
}

} // namespace

LightView::LightView(QWidget* parent)
    : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    connect(this, &QTextBrowser::anchorClicked, this, &LightView::OnAnchor);
}

void LightView::ShowPage(const QString& html)
{
    setHtml(RewriteExternalCalls(html));
}

QString LightView::RewriteExternalCalls(const QString& html)
{
    // Scripts never run here; an element whose onclick calls window.external gets its text wrapped in links
    // (an <a> gets its href replaced), so clicking the element's text makes the call.
    QString out;
    out.reserve(html.size() + html.size() / 8);
    struct Open {
        QString name;
        QString link;
    };
    QList<Open> stack;
    int anchorDepth = 0;
    auto currentLink = [&]() -> QString {
        for (auto it = stack.crbegin(); it != stack.crend(); ++it)
            if (!it->link.isEmpty())
                return it->link;
        return {};
    };
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n) {
        const qsizetype lt = html.indexOf(u'<', i);
        const qsizetype textEnd = lt < 0 ? n : lt;
        if (textEnd > i) {
            const QString text = html.mid(i, textEnd - i);
            const QString link = currentLink();
            if (!link.isEmpty() && anchorDepth == 0 && !text.trimmed().isEmpty())
                out += QStringLiteral("<a href=\"") + link + QStringLiteral("\">") + text + QStringLiteral("</a>");
            else
                out += text;
        }
        if (lt < 0)
            break;
        Tag tag;
        if (!ReadTag(html, lt, tag)) {
            out += html.at(lt);
            i = lt + 1;
            continue;
        }
        QString tagText = html.mid(tag.start, tag.end - tag.start);
        if (tag.name == QLatin1String("script") || tag.name == QLatin1String("style")) {
            if (!tag.closing) {
                const qsizetype close = html.indexOf(QStringLiteral("</") + tag.name, tag.end, Qt::CaseInsensitive);
                const qsizetype closeEnd = close < 0 ? n : html.indexOf(u'>', close);
                const qsizetype stop = closeEnd < 0 ? n : closeEnd + 1;
                if (tag.name == QLatin1String("style"))
                    out += html.mid(tag.start, stop - tag.start); // scripts are dropped
                i = stop;
                continue;
            }
        }
        if (tag.closing) {
            for (qsizetype k = stack.size() - 1; k >= 0; --k) {
                if (stack[k].name == tag.name) {
                    stack.resize(k);
                    break;
                }
            }
            if (tag.name == QLatin1String("a") && anchorDepth > 0)
                --anchorDepth;
            out += tagText;
        } else {
            const QString link = tag.onclick.isEmpty() ? QString() : LinkForScript(tag.onclick);
            if (tag.name == QLatin1String("a")) {
                if (!link.isEmpty()) {
                    static const QRegularExpression href(QStringLiteral(R"RX(\bhref\s*=\s*(?:"[^"]*"|'[^']*'))RX"),
                                                         QRegularExpression::CaseInsensitiveOption);
                    tagText.remove(href);
                    tagText.insert(2, QStringLiteral(" href=\"") + link + QStringLiteral("\""));
                }
                if (!tag.selfClosing)
                    ++anchorDepth;
            }
            out += tagText;
            if (!tag.selfClosing && !IsVoid(tag.name))
                stack.append({tag.name, link});
        }
        i = tag.end;
    }
    return out;
}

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
    Q_UNUSED(type);
    return file.readAll();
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
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && url.host() != QLatin1String("appassets") &&
        openExternal)
        openExternal(url);
}
