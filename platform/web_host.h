#pragma once
// The web engine side of page display: one shared profile whose "appassets" scheme serves the assets folder,
// a redirect of https://appassets/<path> to that scheme (pages keep their https://appassets/ addresses), and
// the page bridge, which reads the commands of the elements the user clicks (pages themselves run none).

#include "platform/asset_path.h"
#include "platform/page_command.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>

#include <cstdint>
#include <functional>
#include <memory>

class QWebEngineProfile;
class QWebChannel;

// Must run before the QApplication is created.
void RegisterAppAssetsScheme();

// The base URL that pages are shown under, so that relative and https://appassets/ addresses resolve alike.
QUrl AppAssetsBaseUrl();

// Puts the program's page script name (quillora/<name>, built into the program beside the bridge's) on every
// document page loads from now on, in the program's own script world: the page's scripts can neither reach nor
// replace what it defines. False when the program holds no script of that name.
bool AddProgramScript(QWebEnginePage* page, const QString& name);

// Data the program's own script world takes once, by an address nobody else can guess
// (appassets://appassets/held/<token>): held rows go to a page so rather than as a script's text, which the engine
// keeps long after it ran. Each piece is served once; a piece of a build older than one its owner has put since,
// or whose owner has gone, is dropped. Returns the token (32 hexadecimal digits).
QString PutHeldData(const std::shared_ptr<const void>& owner, std::uint64_t build, QByteArray data);
// Drops what owner has put for builds up to build and that no page has taken.
void DropHeldData(const void* owner, std::uint64_t build = UINT64_MAX);

class WebHost : public QObject {
    Q_OBJECT
public:
    // The one host of the run; assetsRoot is the folder served as https://appassets/.
    static WebHost& Instance();
    void SetAssetsRoot(const QString& assetsRoot);
    QString AssetsRoot() const;
    // The folder the assets folder links to for the browser-side scripts, styles and fonts.
    void SetWebAssetsFolder(const QString& folder);
    QString WebAssetsFolder() const; // canonical; empty when none is set
    QWebEngineProfile* Profile();

    // A page file the program wrote (pages too large for setHtml), loaded by its path: the engine reads it as it
    // reads any file, with no copy through the scheme. Such files are the only file: addresses a view may load,
    // and only as its page.
    QUrl ServeFile(const QString& filePath);
    bool IsServedFile(const QUrl& url) const;

private:
    WebHost();
    mutable QMutex mutex_;
    QString root_;
    QSet<QString> served_;
    QWebEngineProfile* profile_ = nullptr;
};

// The host's side of the bridge, reached only from the bridge's own script world.
class PageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    // The user clicked an element with this onclick text (facts: what the bridge read off it: "ticked", "src").
    // A text that is a command of the page-command table gives pageCall; any other gives nothing.
    void pageClick(const QString& onclick, const QJsonObject& facts);
    // The user clicked a web link.
    void openLink(const QString& url);
    // The user clicked a link that is neither a web link nor an anchor of the page (href as written).
    void refuseLink(const QString& href);
    // A print layout's own script reports that its formulas are typeset (done) or could not be. Not a page
    // command: only the print flow listens.
    void typesetSettled(bool done);
    // The journal's page put new content in place once the held rows it waited for had come: the number of the
    // build, and the keys of the parts the page holds (an array) or false when it refused the content.
    void bodyReplaced(double build, const QJsonValue& keys);
    // Tab at the page's last stop (Shift+Tab at its first) on a page whose window takes the focus on.
    void leavePage(bool forward);
    // Whether the page has any stop the keyboard can reach.
    void pageHasStops(bool has);

signals:
    // The command a click stands for (a window.chrome.webview.postMessage or window.external call), read once; the
    // page it came from is checked where it is carried out.
    void pageCall(const PageCall& call);
    void linkClicked(const QUrl& url);
    void linkRefused(const QString& href);
    void typesetFinished(bool done);
    void bodyPutInPlace(std::uint64_t build, const QVariant& keys);
    void focusLeaving(bool forward);
    void stopsChanged(bool has);
};

// A page made ready to show, off the UI thread if need be: the HTML with its policy for setHtml, or the file it
// was written to (UTF-8) when it is too large for setHtml to take without holding the UI thread (above 128 kB of
// its percent-encoded form).
struct PreparedPage {
    QString html; // for setHtml; empty when the page went to its file
    QString file;
    bool written = true; // false: the file could not be written
};
PreparedPage PreparePage(const QString& html, const QString& tempFile);

// A page of the program: shows HTML under the appassets origin and keeps it there: web links the user clicks open
// in the system browser, every navigation the page starts itself is refused, no new windows, no request leaves
// the machine (but images from the service's image host). Page commands reach its bridge only from real clicks,
// and a page's own window.print() does nothing (printRequested is left unconnected).
class AppWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit AppWebPage(QObject* parent = nullptr);
    PageBridge* Bridge() const { return bridge_; }

    // Small pages go through setHtml; larger ones are written to tempFile (UTF-8) and loaded from it. False when
    // that file could not be written: nothing is loaded and the page stays as it was.
    bool ShowHtml(const QString& html, const QString& tempFile);
    // The same for a page prepared beforehand (a large one is written and synced to disk, which the UI thread
    // should not wait for).
    bool ShowPrepared(const PreparedPage& page);
    // Tab past the page's last stop leaves the page (the bridge's focusLeaving) instead of going round it: for a
    // page that is one control of a dialog.
    void SetTabLeavesPage();
    // The focus came into the page by Tab (forward) or Shift+Tab: its first or last stop takes it.
    void EnterByTab(bool forward);

    // Opens an external http/https link; replaced in tests.
    std::function<void(const QUrl&)> openExternal;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // Only the program's own page scripts run: their alerts are the program's messages, in its own box.
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;

private:
    PageBridge* bridge_;
    QWebChannel* channel_;
    bool loadingOwnPage_ = false;
    QUrl ownFile_; // the page file being loaded, when the page is one
};

// The limit above which setHtml refuses content (after percent-encoding); pages near it go through a file.
constexpr qsizetype kSetHtmlLimitUnits = 0x100000;
