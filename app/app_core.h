#pragma once
// The application's state and routing: the shared state (AppContext), the page workers and the open documents,
// and for every request to show something the decision whether an open window comes forward or a new document
// window is made (routing by kind and id). Windows are placed by a DocumentHost, so the routing does not depend on
// the main frame. The frame, the commands object and the page dispatcher stand above it and use it; the views
// below it signal, and the application connects them (application.h).

#include "app/app_context.h"
#include "app/document.h"
#include "app/document_host.h"
#include "app/worker_pool.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DocumentView;
class QWidget;

// How catalogue windows are made, brought forward and refreshed; the application hands these to its commands
// object, which tests replace.
struct CatalogueWindowHooks {
    std::function<QWidget*(const DocumentPtr& doc)> make; // null result: not made
    std::function<void(QWidget* window)> activate;
    std::function<void(QWidget* window)> reload;
};

class AppCore : public QObject {
    Q_OBJECT
public:
    explicit AppCore(std::unique_ptr<AppContext> ctx);
    ~AppCore() override;

    AppContext& Context() { return *ctx_; }
    WorkerPool& Workers() { return workers_; }
    QMainWindow* MainWindow() const { return mainWindow_; }
    // Shows the main window in front (restored when minimised): what a second start on the profile asks for.
    void BringToFront();
    DocumentHost* Host() const { return host_; }
    // The frame that hosts document windows (the main frame replaces the stand-in this way).
    void SetHost(DocumentHost* host, QMainWindow* mainWindow);

    // Routing.
    CVantorelDoc* OpenDocument(int kind, std::int64_t id, const QueryRequest* request);
    CVantorelDoc* FindDocument(int kind, std::int64_t id) const;
    CVantorelDoc* OpenQueryDocument(std::int64_t id);
    void OpenQueryByAnswerId(const std::string& answerId);
    CVantorelDoc* OpenCatalogue();
    int ReloadCatalogueTrees();
    CVantorelDoc* RefreshJournal();
    void OpenUrl(const std::string& url);
    void ActivateDocumentFrame(const CVantorelDoc* doc);
    // The new-document command: a further journal window.
    CVantorelDoc* OnFileNew();
    // A new query's answer arrived (paid: at a price): the journal, the balance and the catalogue trees follow.
    void OnQueryAnswered(bool paid);

    // Open documents in the order they were made (the catalogue is not among them).
    std::vector<DocumentPtr> Documents() const;
    DocumentView* ViewOf(const CVantorelDoc* doc) const;
    // Called by a view that goes away: the document closes (its temporary files are removed).
    void OnViewClosed(DocumentView* view);

    // Opens a link in the system browser (replaced in tests).
    std::function<void(const QString& url)> openExternalUrl;
    // Opens a local file with its default program (replaced in tests).
    std::function<void(const QString& path)> openLocalFile;
    CatalogueWindowHooks catalogueWindows;

    static QString DocumentNotFoundMessage(const std::string& answerId);

signals:
    void documentOpened(CVantorelDoc* doc);
    // A document view was made; what its signals reach is connected here, before it shows anything.
    void viewMade(DocumentView* view);

protected:
    // From here on nothing new opens.
    void BeginShutDown();
    // Shut-down: every document closes, the main window and the views go. Windows go before the stores they show.
    void CloseEverything();
    bool Closed() const { return closed_; }

private:
    DocumentPtr MakeDocument(int kind, std::int64_t id, const QueryRequest* request);
    CVantorelDoc* ShowNewDocument(DocumentPtr doc);

    std::unique_ptr<AppContext> ctx_;
    WorkerPool workers_;
    struct OpenDoc {
        DocumentPtr doc;
        QPointer<DocumentView> view;
    };
    std::vector<OpenDoc> docs_;
    struct CatalogueDoc {
        DocumentPtr doc;
        QPointer<QWidget> window;
    };
    std::vector<CatalogueDoc> catalogueDocs_;
    QPointer<QMainWindow> mainWindow_;
    DocumentHost* host_ = nullptr;
    bool closed_ = false;
};
