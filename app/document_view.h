#pragma once
// The view of a document window: shows the document's page in the web engine (or, when the engine cannot
// run, in the light view), starts the page worker of its kind and shows the worker's result. What the page or
// the user asks for beyond that (a page command, a link, export, print) and a new query's answer are signalled;
// the application decides what follows. Lives on the UI thread; workers reach it only through queued calls.

#include "app/document.h"
#include "app/page_workers.h"
#include "platform/page_command.h"
#include "platform/web_host.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

struct AppContext;
struct DocumentKindInfo;
class AppWebPage;
class LightView;
class WorkerPool;
class QWebEngineView;
class QVBoxLayout;

class DocumentView : public QWidget {
    Q_OBJECT
public:
    DocumentView(AppContext& ctx, WorkerPool& workers, DocumentPtr doc, QWidget* parent = nullptr);
    ~DocumentView() override;

    const DocumentPtr& Document() const { return doc_; }
    AppContext& Context() const { return ctx_; }

    // Shows the document's page, wrapped for its kind, and starts the worker of its kind.
    void OnInitialUpdate();
    // Shows a whole page in this view. False when the page could not be handed to the engine (its file not
    // written): the old page stays.
    bool ShowPage(const QString& html);
    // The document's page wrapped for its kind (unwrapped for the examples and help pages).
    QString WrappedDocumentPage() const;
    // Builds the page again from the document and shows it (after a settings dialog's OK). A kind whose page
    // grows with the stored data is built on a worker and shown when ready; the latest build wins.
    void RebuildPage();
    // Set by a window that gives this view its pages itself (the catalogue's tree pane): when the view must show
    // its page anew in the light form (its page process gone), that window builds the page it shows again.
    std::function<void()> showOwnPageAgain;

    // The results of the page workers.
    void OnPageReady();
    void OnPageFailed();
    // A balance sync for this view's document unless one is running; false (nothing started) while one runs.
    bool StartBalanceSync();

    // The last page given to ShowPage.
    const QString& ShownPage() const { return shown_; }
    // The number of the page shown, counting every page shown in this view: a loaded web page, or one whose
    // content was replaced in place, carries it as data-shown on its root element.
    int ShownNumber() const { return pageTag_; }
    bool IsLight() const { return light_ != nullptr; }
    LightView* Light() const { return light_; }
    QWebEngineView* Web() const { return web_; }
    AppWebPage* WebPage() const { return page_; }

    // A window.external call of the light view's page, parsed once and signalled as pageCall.
    void OnExternalCall(const QString& name, const QVariant& argument);
    // A clicked link that leads nowhere the program can open: the user is told.
    void OnRefusedLink(const QString& href);

    // Replaces the web engine by the light view, with the page built anew in the light view's form, and tells the
    // user why (message; empty: the engine failed before showing a page).
    void SwitchToLightView(const QString& message = QString());

signals:
    // A page command, parsed; the dispatcher takes it only when the kind of page of the view's document offers it.
    void pageCall(DocumentView* view, const PageCall& call);
    // A link of the page that leaves the program.
    void linkClicked(const std::string& url);
    // The answer of the new query this view sent is shown (paid: the model has a price).
    void queryAnswered(bool paid);
    // The context menu's Export and Print.
    void exportWanted(DocumentView* view);
    void printWanted(DocumentView* view);
    // The view is going away (emitted from its destructor).
    void closing(DocumentView* view);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool StartWorker(PageWorker worker);
    // The worker of the kind (see KindWorker); false when none started.
    bool StartKindWorker(const DocumentKindInfo& info);
    // Starts the rebuild of a kind whose normal page is built on a worker; false when it is built here.
    bool RebuildOnWorker(const DocumentKindInfo& info);
    void CreateWebView();
    void CreateLightView();
    void ShowContextMenu(const QPoint& globalPos);
    QString LargePageFile() const;
    // navigate: a new page is loaded even when the one shown could take the new content in place.
    // ahead: the whole page while its head page loads, to be put in place once it has (see ahead_).
    void BuildPageOnWorker(bool documentsOwn, bool navigate = false, bool ahead = false);
    // The page shown has loaded and its scripts answer: new content can replace its body in place.
    bool CanReplaceInPlace() const;
    // The keys of the parts a page holds as data (see HeldPartSink), as the page told them.
    using HeldKeys = std::shared_ptr<const std::unordered_set<QString>>;
    // A page built on a worker: wrapped, and for the web view made ready to show there: the calls that put its
    // body in place of the shown page's, or (for a page that has to be loaded) a large one written to its file.
    struct BuiltPage {
        QString page;
        PreparedPage prepared;
        std::vector<QString> replace; // the calls that replace the body, the last without the page number it ends with
        bool parted = false; // built for the web view
        bool head = false; // the kind's head page: the whole page follows once it has loaded
    };
    // What a build on a worker is given; it reaches the view only through queued calls.
    struct PageBuild {
        DocumentPtr doc;
        AppContext* ctx = nullptr;
        QPointer<DocumentView> view;
        std::uint64_t ticket = 0;
        std::shared_ptr<std::atomic<std::uint64_t>> latest; // the ticket of the latest build started
        bool documentsOwn = false; // the light view's page goes into the document
        bool parted = false; // built for the web view
        bool inPlace = false; // its body goes in place of the shown page's
        bool head = false; // the kind's head page is tried first
        HeldKeys pageKeys; // of the parts the shown page holds
        QString file; // where a large page is written
    };
    // The steps of a build, on the worker: the body (with the held parts sent ahead for a body put in place),
    // then the page made ready to show (null when a newer build is on its way).
    static void RunPageBuild(const PageBuild& build);
    static QString BuildSendingHeldParts(const PageBuild& build, const DocumentKindInfo& info);
    static std::shared_ptr<BuiltPage> MakeBuiltPage(const PageBuild& build, const DocumentKindInfo& info, QString body);
    void OnPageBuilt(std::uint64_t ticket, const std::shared_ptr<BuiltPage>& built);
    void ShowBuiltPage(BuiltPage& built);
    void ReplaceInPlace(std::uint64_t ticket, const std::shared_ptr<BuiltPage>& built);
    void SendReplacement(std::uint64_t ticket, const std::shared_ptr<BuiltPage>& built, std::size_t next);
    // Held rows of build ticket, handed to the page ahead of the body that holds their boxes: the page takes them
    // by token (PutHeldData).
    void SendHeldParts(std::uint64_t ticket, const QString& token);
    // The page's answer to new content put in place: the keys of the parts it holds, else it refused the content.
    void OnBodyReplaced(std::uint64_t ticket, const QVariant& keys);
    // After a refresh the reader is taken back to where the page was, once the new page has loaded.
    void RestorePlace();
    // The head page has loaded: what the whole page's build sent meanwhile goes to it; false when no such build is
    // the latest.
    bool TakeAhead();
    void DropAhead();
    // The render process ended abnormally: the page shown comes back once, then the light view takes over.
    void OnRenderProcessGone();
    void ShowInLightForm();

    AppContext& ctx_;
    WorkerPool& workers_;
    DocumentPtr doc_;
    QVBoxLayout* layout_ = nullptr;
    QWebEngineView* web_ = nullptr;
    AppWebPage* page_ = nullptr;
    LightView* light_ = nullptr;
    QString shown_;
    HeldKeys heldKeys_; // of the page shown, as it answered; null when not known
    int pageTag_ = 0; // counts the pages shown
    bool loading_ = false; // the page shown has not finished loading
    struct {
        bool pending = false;
        int x = 0;
        int y = 0;
        qint64 row = 0; // the number of the row at the window's top; 0 when none was
        int rowTop = 0; // its distance below the window's top
    } place_;
    bool loadedOnce_ = false;
    bool wholeToFollow_ = false; // the page loading is a head page: the whole one follows once it has loaded
    // The whole page is built while its head page loads: its held parts' tokens and its body wait for the load.
    struct {
        std::uint64_t ticket = 0;
        std::vector<QString> tokens;
        std::shared_ptr<BuiltPage> built;
    } ahead_;
    bool reloadedAfterCrash_ = false;
    bool pageGone_ = false; // the render process of the page shown died: no script of it answers any more
    // Page builds started on workers; only the latest is shown, and a build that is no longer the latest writes
    // no page file.
    std::shared_ptr<std::atomic<std::uint64_t>> pageBuilds_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool sending_ = false; // a new record's worker runs; its answer is signalled (queryAnswered)
};
