#include "platform/web_host.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>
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
#include <QWebEngineView>

#include "core/path_list.h"
#include "platform/message_box.h"
#include "platform/page_command.h"
#include "core/text_utils.h"
#include "render/inert_html.h"
#include "render/page_commands.h"
#include "render/page_wrappers.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <map>
#include <optional>
#include <mutex>

#include <cstdio>

// The resources of a static library are registered by hand, at global scope.
static void InitBridgeResource() { Q_INIT_RESOURCE(bridge); }

namespace {

const QByteArray kScheme = "appassets";
const QString kHost = QStringLiteral("appassets");

bool IsAppAssetsHttps(const QUrl& url) { return url.scheme() == QLatin1String("https") && url.host() == kHost; }

// The engine may spell a file address otherwise than QUrl does (escapes of the same letters).
bool SameFile(const QUrl& a, const QUrl& b)
{
    return a.isLocalFile() && b.isLocalFile() && !a.hasQuery() && a.host().isEmpty()
           && QDir::cleanPath(a.toLocalFile()) == QDir::cleanPath(b.toLocalFile());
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

// The pieces put by PutHeldData, by token.
struct HeldPiece {
    std::weak_ptr<const void> owner;
    const void* ownerKey = nullptr;
    std::uint64_t build = 0;
    QByteArray data;
};
struct HeldStore {
    std::mutex mutex;
    std::map<QString, HeldPiece> pieces;
};
HeldStore& Held()
{
    static HeldStore store;
    return store;
}

const QString kHeldPath = QStringLiteral("/held/");

// The piece of token, taken out of the store; null when there is none.
std::optional<QByteArray> TakeHeldData(const QString& token)
{
    HeldStore& store = Held();
    const std::lock_guard<std::mutex> lock(store.mutex);
    const auto it = store.pieces.find(token);
    if (it == store.pieces.end())
        return std::nullopt;
    QByteArray data = std::move(it->second.data);
    store.pieces.erase(it);
    return data;
}

class AssetsSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QString path = job->requestUrl().path(QUrl::FullyDecoded);
        if (path.startsWith(kHeldPath)) {
            ServeHeld(job, path.mid(kHeldPath.size()));
            return;
        }
        const QString file
            = ResolveAssetPath(WebHost::Instance().AssetsRoot(), job->requestUrl().path(QUrl::FullyDecoded));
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

private:
    static void ServeHeld(QWebEngineUrlRequestJob* job, const QString& token)
    {
        std::optional<QByteArray> data = TakeHeldData(token);
        if (!data) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* device = new QBuffer(job);
        device->setData(std::move(*data));
        device->open(QIODevice::ReadOnly);
        job->reply("text/plain;charset=utf-8", device);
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
        if (url.isLocalFile()) {
            // A large page of the program, as the page of a view; no other file.
            if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame
                || !WebHost::Instance().IsServedFile(url))
                info.block(true);
            return;
        }
        if (!IsAppAssetsHttps(url)) {
            // Nothing leaves the machine but images from the service's image host.
            const QString scheme = url.scheme();
            const bool local = scheme == QLatin1String(kScheme) || scheme == QLatin1String("data")
                               || scheme == QLatin1String("blob") || scheme == QLatin1String("about");
            const bool serviceImage = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage
                                      && IsAllowedImageUrl(Utf16ToUtf8(url.toString(QUrl::FullyEncoded)));
            if (!local && !serviceImage)
                info.block(true);
            return;
        }
        QUrl target = url;
        target.setScheme(QString::fromLatin1(kScheme));
        target.setPort(-1);
        info.redirect(target);
    }
};

// The bridge's script (quillora/bridge.js, built into the program so that clicks never depend on a web-assets
// folder being found) after the channel's client, for the bridge's own world.
QString ReadBridgeWorldScript()
{
    InitBridgeResource();
    QString script;
    for (const QString& name :
         {QStringLiteral(":/qtwebchannel/qwebchannel.js"), QStringLiteral(":/quillora/bridge.js")}) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly))
            script += QString::fromUtf8(file.readAll()) + u'\n';
    }
    return script;
}

QString BridgeWorldScript()
{
    static const QString script = ReadBridgeWorldScript();
    return script;
}

QWebEngineScript MakeScript(const QString& name, const QString& source, quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

void RegisterAppAssetsScheme()
{
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed
                    | QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool AddProgramScript(QWebEnginePage* page, const QString& name)
{
    InitBridgeResource();
    QFile file(QStringLiteral(":/quillora/") + name);
    if (!page || !file.open(QIODevice::ReadOnly))
        return false;
    page->scripts().insert(MakeScript(QStringLiteral("quillora-") + name, QString::fromUtf8(file.readAll()),
                                      QWebEngineScript::ApplicationWorld));
    return true;
}

QString PutHeldData(const std::shared_ptr<const void>& owner, std::uint64_t build, QByteArray data)
{
    const QString token = RandomHex32();
    HeldStore& store = Held();
    const std::lock_guard<std::mutex> lock(store.mutex);
    // What no page took and nobody will want any more goes first.
    for (auto it = store.pieces.begin(); it != store.pieces.end();) {
        const bool older = it->second.ownerKey == owner.get() && it->second.build < build;
        it = older || it->second.owner.expired() ? store.pieces.erase(it) : std::next(it);
    }
    store.pieces[token] = HeldPiece{owner, owner.get(), build, std::move(data)};
    return token;
}

void DropHeldData(const void* owner, std::uint64_t build)
{
    HeldStore& store = Held();
    const std::lock_guard<std::mutex> lock(store.mutex);
    for (auto it = store.pieces.begin(); it != store.pieces.end();) {
        const bool dropped = it->second.owner.expired() || (it->second.ownerKey == owner && it->second.build <= build);
        it = dropped ? store.pieces.erase(it) : std::next(it);
    }
}

QUrl AppAssetsBaseUrl() { return QUrl(QStringLiteral("https://appassets/")); }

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

void WebHost::SetWebAssetsFolder(const QString& folder) { SetLinkedWebAssetsFolder(folder); }

QString WebHost::WebAssetsFolder() const { return LinkedWebAssetsFolder(); }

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
        settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        // No view shows a page's icon: every load would ask the assets for a favicon.ico that is not there.
        settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        // Families that pages name without a generic one fall back to the standard family: the desktop's.
        const QString sans = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
        const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
        if (!sans.isEmpty()) {
            settings->setFontFamily(QWebEngineSettings::StandardFont, sans);
            settings->setFontFamily(QWebEngineSettings::SansSerifFont, sans);
        }
        if (!fixed.isEmpty())
            settings->setFontFamily(QWebEngineSettings::FixedFont, fixed);
    }
    return profile_;
}

QUrl WebHost::ServeFile(const QString& filePath)
{
    const QString path = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    {
        QMutexLocker lock(&mutex_);
        served_.insert(path);
    }
    return QUrl::fromLocalFile(path);
}

bool WebHost::IsServedFile(const QUrl& url) const
{
    if (!url.isLocalFile() || url.hasQuery() || !url.host().isEmpty())
        return false;
    const QString path = QDir::cleanPath(url.toLocalFile());
    QMutexLocker lock(&mutex_);
    return served_.contains(path);
}

void PageBridge::pageClick(const QString& onclick, const QJsonObject& given)
{
    ClickFacts facts;
    if (given.value(QStringLiteral("ticked")).isBool())
        facts.ticked = given.value(QStringLiteral("ticked")).toBool();
    facts.imageSrc = given.value(QStringLiteral("src")).toString();
    if (const auto call = ParseClickedCommand(onclick, facts))
        emit pageCall(*call);
}

void PageBridge::openLink(const QString& url) { emit linkClicked(QUrl(url, QUrl::StrictMode)); }

void PageBridge::refuseLink(const QString& href) { emit linkRefused(href); }

void PageBridge::typesetSettled(bool done) { emit typesetFinished(done); }

void PageBridge::leavePage(bool forward) { emit focusLeaving(forward); }

void PageBridge::pageHasStops(bool has) { emit stopsChanged(has); }

void PageBridge::bodyReplaced(double build, const QJsonValue& keys)
{
    if (build < 1 || build > 9007199254740992.0) // a whole number the page was given
        return;
    emit bodyPutInPlace(static_cast<std::uint64_t>(build),
                        keys.isArray() ? keys.toArray().toVariantList() : QVariant());
}

AppWebPage::AppWebPage(QObject* parent)
    : QWebEnginePage(WebHost::Instance().Profile(), parent)
    , bridge_(new PageBridge(this))
    , channel_(new QWebChannel(this))
{
    openExternal = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    channel_->registerObject(QStringLiteral("quilloraHost"), bridge_);
    // The channel lives in a world of its own: page scripts never reach the host directly.
    setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    scripts().insert(
        MakeScript(QStringLiteral("quillora-bridge"), BridgeWorldScript(), QWebEngineScript::ApplicationWorld));
    connect(bridge_, &PageBridge::linkClicked, this, [this](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            && !IsAppAssetsHttps(url) && openExternal)
            openExternal(url);
    });
}

void AppWebPage::SetTabLeavesPage()
{
    scripts().insert(MakeScript(QStringLiteral("quillora-tab-leaves"),
                                QStringLiteral("window.quilloraTabLeaves = true;"),
                                QWebEngineScript::ApplicationWorld));
}

void AppWebPage::EnterByTab(bool forward)
{
    runJavaScript(QStringLiteral("window.quilloraKeys && quilloraKeys.enter(%1)")
                      .arg(forward ? QStringLiteral("true") : QStringLiteral("false")),
                  QWebEngineScript::ApplicationWorld);
}

namespace {

// setHtml refuses content whose percent-encoded form exceeds 2 MB.
constexpr qsizetype kSetHtmlRefused = 2 * 1024 * 1024 - 4096;
// Below the refusal, setHtml still costs the UI thread: the engine turns the page into a data address and back
// there, some milliseconds per 10 kB of encoded form (a second for the examples page of 500 cards). A page made
// ready off the UI thread goes to its file past this; the file's load costs the UI thread nothing of its size.
constexpr qsizetype kSetHtmlCheap = 128 * 1024;

PreparedPage Prepare(const QString& html, const QString& tempFile, qsizetype setHtmlAtMost)
{
    PreparedPage prepared;
    // Pages that come whole (help, examples) get the same policy as the wrapped ones.
    const QString page = WithContentSecurityPolicy(html);
    const QByteArray utf8 = page.toUtf8();
    qsizetype encoded = 0;
    for (char c : utf8) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                           || c == '.' || c == '_' || c == '~';
        encoded += plain ? 1 : 3;
    }
    if (encoded < setHtmlAtMost || tempFile.isEmpty()) {
        prepared.html = page;
        return prepared;
    }
    prepared.file = tempFile;
    // A page file lives only as long as its view: it needs no flush to disk (a save file syncs, which stalls the
    // thread on big pages), only never to be seen half written, hence a new name renamed over the old one.
    const QString fresh = tempFile + QStringLiteral(".new");
    QFile file(fresh);
    prepared.written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(utf8) == utf8.size();
    file.close();
    prepared.written
        = prepared.written && file.error() == QFileDevice::NoError
          && std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(tempFile).constData()) == 0;
    if (!prepared.written)
        QFile::remove(fresh);
    return prepared;
}

} // namespace

PreparedPage PreparePage(const QString& html, const QString& tempFile)
{
    return Prepare(html, tempFile, kSetHtmlCheap);
}

bool AppWebPage::ShowHtml(const QString& html, const QString& tempFile)
{
    // On the UI thread writing the file would cost it as much: only what setHtml refuses goes there.
    return ShowPrepared(Prepare(html, tempFile, kSetHtmlRefused));
}

bool AppWebPage::ShowPrepared(const PreparedPage& page)
{
    ownFile_.clear();
    if (!page.written) {
        loadingOwnPage_ = false; // no load of ours follows
        return false;
    }
    loadingOwnPage_ = true;
    if (page.file.isEmpty()) {
        settings()->resetAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls);
        setHtml(page.html, AppAssetsBaseUrl());
        return true;
    }
    ownFile_ = WebHost::Instance().ServeFile(page.file);
    // A page loaded from its file may ask for https://appassets/ addresses; the request interceptor still keeps
    // every other address off the network, and the page's policy forbids it fetching anything by script.
    settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    load(ownFile_);
    return true;
}

bool AppWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // Pages never go anywhere by themselves: only the program's own loads of its pages pass (a clicked web link
    // reaches the system browser through the bridge, before any navigation starts). Meta refreshes, scripts,
    // redirects, forms and frames are refused.
    const QString scheme = url.scheme();
    const bool ours = ownFile_.isEmpty()
                          ? scheme == QLatin1String("data") || scheme == QLatin1String(kScheme) || IsAppAssetsHttps(url)
                          : SameFile(url, ownFile_);
    if (!isMainFrame)
        return false;
    if (loadingOwnPage_ && ours && type != NavigationTypeLinkClicked && type != NavigationTypeFormSubmitted) {
        loadingOwnPage_ = false;
        return true;
    }
    if (type == NavigationTypeLinkClicked && url.hasFragment()) {
        // In-page anchors, in a page shown under the assets origin or loaded from its file.
        const QUrl target = url.adjusted(QUrl::RemoveFragment);
        if ((IsAppAssetsHttps(url) && target == AppAssetsBaseUrl()) || SameFile(target, ownFile_))
            return true;
    }
    return false;
}

QWebEnginePage* AppWebPage::createWindow(WebWindowType) { return nullptr; }

void AppWebPage::javaScriptAlert(const QUrl&, const QString& msg)
{
    ShowMessageBox(QWebEngineView::forPage(this), msg, QMessageBox::Information);
}
