#include "platform/web_host.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "core/path_list.h"
#include "core/text_utils.h"

namespace {

const QByteArray kScheme = "appassets";
const QString kHost = QStringLiteral("appassets");
const QString kServedPrefix = QStringLiteral("/__page/");

bool IsAppAssetsHttps(const QUrl& url)
{
    return url.scheme() == QLatin1String("https") && url.host() == kHost;
}

QByteArray MimeFor(const QString& file)
{
    const std::string known = MimeTypeFor(Utf16ToUtf8(file));
    if (!known.empty())
        return QByteArray::fromStdString(known);
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("woff"))
        return "font/woff";
    if (suffix == QLatin1String("woff2"))
        return "font/woff2";
    if (suffix == QLatin1String("ttf"))
        return "font/ttf";
    if (suffix == QLatin1String("otf"))
        return "font/otf";
    if (suffix == QLatin1String("mjs"))
        return "application/javascript";
    return QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension).name().toUtf8();
}

class AssetsSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QString path = job->requestUrl().path(QUrl::FullyDecoded);
        QString file;
        if (path.startsWith(kServedPrefix)) {
            QString token = path.mid(kServedPrefix.size());
            if (token.endsWith(QLatin1String(".html")))
                token.chop(5);
            file = WebHost::Instance().ServedFile(token);
        } else {
            file = ResolveAssetPath(WebHost::Instance().AssetsRoot(), path);
        }
        if (file.isEmpty()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* device = new QFile(file, job);
        if (!device->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        QByteArray mime = MimeFor(file);
        // Pages and scripts are written as UTF-8; without a charset the engine would read them as Latin-1.
        if (mime.startsWith("text/") || mime == "application/javascript" || mime == "application/json")
            mime += ";charset=utf-8";
        job->reply(mime, device);
    }
};

// Pages keep https://appassets/ addresses; the engine will not let a handler take over https, so requests to
// that host are redirected to the appassets scheme, which is served from the assets folder.
class AssetsInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        if (!IsAppAssetsHttps(url))
            return;
        QUrl target = url;
        target.setScheme(QString::fromLatin1(kScheme));
        target.setPort(-1);
        info.redirect(target);
    }
};

QString BridgeScript()
{
    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString script;
    if (channelJs.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(channelJs.readAll());
    script += QStringLiteral(R"JS(
(function () {
  if (window.__quilloraBridge) return;
  var host = null, queue = [];
  function call(fn) { if (host) fn(host); else queue.push(fn); }
  window.__quilloraBridge = true;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.quilloraHost;
    var pending = queue; queue = [];
    pending.forEach(function (fn) { fn(host); });
  });
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage: function (message) {
      var text = JSON.stringify(message);
      call(function (h) { h.postMessage(text === undefined ? "null" : text); });
    }
  };
  var names = ["OpenQueryDoc", "OpenModelCard", "MakePayment", "BalanceSetup", "BalanceUpdate",
               "OpenQueryByIdAswer", "SelectModelColumns", "AddFile", "DeleteFile", "OpenPromptsTree"];
  var external = {};
  names.forEach(function (name) {
    external[name] = function () {
      var arg = arguments.length ? arguments[arguments.length - 1] : null;
      if (typeof arg !== "number" && typeof arg !== "string" && typeof arg !== "boolean") arg = null;
      call(function (h) { h.invokeExternal(name, arg); });
      return true;
    };
  });
  try {
    Object.defineProperty(window, "external", { value: external, configurable: true, writable: true });
  } catch (e) {
    window.external = external;
  }
})();
)JS");
    return script;
}

} // namespace

void RegisterAppAssetsScheme()
{
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed |
                    QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl AppAssetsBaseUrl()
{
    return QUrl(QStringLiteral("https://appassets/"));
}

QString ResolveAssetPath(const QString& root, const QString& urlPath)
{
    if (root.isEmpty() || urlPath.contains(QChar(u'\0')) || urlPath.contains(u'\\'))
        return {};
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return {};
    const QFileInfo info(QDir::cleanPath(canonicalRoot + u'/' + urlPath));
    const QString canonical = info.canonicalFilePath(); // resolves symbolic links too
    if (canonical.isEmpty() || !canonical.startsWith(canonicalRoot + u'/') || !QFileInfo(canonical).isFile())
        return {};
    return canonical;
}

WebHost& WebHost::Instance()
{
    static WebHost* host = new WebHost; // lives to the end of the process, like the engine's profile
    return *host;
}

WebHost::WebHost() = default;

void WebHost::SetAssetsRoot(const QString& assetsRoot)
{
    QMutexLocker lock(&mutex_);
    root_ = assetsRoot;
}

QString WebHost::AssetsRoot() const
{
    QMutexLocker lock(&mutex_);
    return root_;
}

QWebEngineProfile* WebHost::Profile()
{
    if (!profile_) {
        profile_ = new QWebEngineProfile(this); // off the record: pages keep nothing between runs
        profile_->installUrlSchemeHandler(kScheme, new AssetsSchemeHandler(profile_));
        profile_->setUrlRequestInterceptor(new AssetsInterceptor(profile_));
        auto* settings = profile_->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    }
    return profile_;
}

QUrl WebHost::ServeFile(const QString& filePath)
{
    const QString token = QString::fromLatin1(QByteArray::fromStdString(RandomId16()));
    {
        QMutexLocker lock(&mutex_);
        served_.insert(token, filePath);
    }
    return QUrl(QStringLiteral("https://appassets") + kServedPrefix + token + QStringLiteral(".html"));
}

QString WebHost::ServedFile(const QString& token) const
{
    QMutexLocker lock(&mutex_);
    return served_.value(token);
}

void PageBridge::postMessage(const QString& json)
{
    emit webMessage(json);
}

void PageBridge::invokeExternal(const QString& name, const QVariant& argument)
{
    emit externalCall(name, argument);
}

AppWebPage::AppWebPage(QObject* parent)
    : QWebEnginePage(WebHost::Instance().Profile(), parent)
    , bridge_(new PageBridge(this))
    , channel_(new QWebChannel(this))
{
    openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    channel_->registerObject(QStringLiteral("quilloraHost"), bridge_);
    setWebChannel(channel_, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("quillora-bridge"));
    script.setSourceCode(BridgeScript());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    scripts().insert(script);
}

void AppWebPage::ShowHtml(const QString& html, const QString& tempFile)
{
    // setHtml refuses content whose percent-encoded form exceeds 2 MB.
    const QByteArray utf8 = html.toUtf8();
    qsizetype encoded = 0;
    for (char c : utf8) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        encoded += plain ? 1 : 3;
    }
    loadingOwnPage_ = true;
    if (encoded < 2 * 1024 * 1024 - 4096 || tempFile.isEmpty()) {
        setHtml(html, AppAssetsBaseUrl());
        return;
    }
    QSaveFile file(tempFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size() || !file.commit())
        return;
    load(WebHost::Instance().ServeFile(tempFile));
}

bool AppWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    const QString scheme = url.scheme();
    const bool ours = scheme == QLatin1String("data") || scheme == QLatin1String(kScheme) ||
                      IsAppAssetsHttps(url) || url == QUrl(QStringLiteral("about:blank"));
    if (type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted && ours) {
        if (isMainFrame && !loadingOwnPage_ && type != NavigationTypeReload &&
            type != NavigationTypeBackForward && scheme != QLatin1String(kScheme))
            return false; // scripts may not replace the page with another document
        if (isMainFrame)
            loadingOwnPage_ = false;
        return true;
    }
    if (type == NavigationTypeLinkClicked && IsAppAssetsHttps(url) && url.hasFragment() &&
        url.adjusted(QUrl::RemoveFragment) == AppAssetsBaseUrl())
        return true; // in-page anchors
    if (isMainFrame && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !IsAppAssetsHttps(url)) {
        if (openExternal)
            openExternal(url);
    }
    return false;
}

QWebEnginePage* AppWebPage::createWindow(WebWindowType)
{
    return nullptr;
}
