#pragma once
// The application object: owns the shared state (AppContext), the page workers and the open documents; starts
// and stops the program; and decides for every request to show something whether an open window comes forward
// or a new document window is made (routing by kind and id). Windows are placed by a DocumentHost, so the
// routing does not depend on the main frame.

#include "app/app_context.h"
#include "app/document.h"
#include "app/page_sources.h"
#include "app/worker_pool.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DocumentView;
class SecretStore;
#include <QMainWindow>
class QWidget;

// Where document windows live: the main frame implements it.
class DocumentHost {
public:
    virtual ~DocumentHost() = default;
    // Takes the window (a document view or the catalogue window), shows it and makes it active. The window's
    // title follows its windowTitle.
    virtual void AddWindow(QWidget* window) = 0;
    virtual void ActivateWindow(QWidget* window) = 0;
};

class AppCommands;
class CVantorelApp;

struct AppOptions {
    std::optional<AppFolders> folders; // default: from the environment
    std::optional<QStringList> seedFolders; // default: DefaultSeedFolders()
    std::optional<QStringList> webAssetFolders; // default: DefaultWebAssetFolders()
    bool createMainWindow = true; // a stand-in host with a tabbed MDI area
    bool showMainWindow = true;
    bool openJournal = true; // the start-up document
    bool installNotifier = true; // message boxes on the UI thread
    bool forceLightView = false; // also QUILLORA_LIGHT_VIEW=1
    std::optional<PageSources> pages; // default: DefaultPageSources()
    // Makes the commands object (tests give a double); default: AppCommands itself.
    std::function<std::unique_ptr<AppCommands>(CVantorelApp&)> makeCommands;
    // Where the account password is kept (not owned); null: the desktop secret service, or the owner-only file
    // in the sets folder when none answers.
    SecretStore* secrets = nullptr;
};

class CVantorelApp : public QObject {
    Q_OBJECT
public:
    // Folders, settings store (defaults written when params.dat is missing or unreadable) and the service
    // client record.
    explicit CVantorelApp(AppOptions options = {});
    // Runs ExitInstance when it has not run; saves the settings.
    ~CVantorelApp() override;

    // Start-up: language names, seed files, web assets, client id, database, model names, main window and the
    // start-up journal. False ends the program.
    bool InitInstance();
    // Shut-down: cancels the service's transfers, waits for every worker, closes the windows, empties the temp
    // folder, saves the settings and closes the database. Safe to call twice.
    int ExitInstance();

    AppContext& Context() { return *ctx_; }
    WorkerPool& Workers() { return workers_; }
    QMainWindow* MainWindow() const { return mainWindow_; }
    // Shows the main window in front (restored when minimised): what a second start on the profile asks for.
    void BringToFront();
    DocumentHost* Host() const { return host_; }
    // The frame that hosts document windows (the main frame replaces the stand-in this way).
    void SetHost(DocumentHost* host, QMainWindow* mainWindow);
    // What the pages, the frame and the request editor ask for.
    AppCommands& Commands() { return *commands_; }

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
    void OnAppAbout();
    // The new-document command: a further journal window.
    CVantorelDoc* OnFileNew();

    // Open documents in the order they were made (the catalogue is not among them).
    std::vector<DocumentPtr> Documents() const;
    DocumentView* ViewOf(const CVantorelDoc* doc) const;
    // Called by a view that goes away: the document closes (its temporary files are removed).
    void OnViewClosed(DocumentView* view);

    // Opens a link in the system browser (replaced in tests).
    std::function<void(const QString& url)> openExternalUrl;
    // Opens a local file with its default program (replaced in tests).
    std::function<void(const QString& path)> openLocalFile;

    static QString DocumentNotFoundMessage(const std::string& answerId);

signals:
    void documentOpened(CVantorelDoc* doc);

private:
    DocumentPtr MakeDocument(int kind, std::int64_t id, const QueryRequest* request);
    void LinkWebAssetFolder();

    AppOptions options_;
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
    std::unique_ptr<AppCommands> commands_;
    QPointer<QMainWindow> mainWindow_;
    DocumentHost* host_ = nullptr;
    std::unique_ptr<class UiNotifier> notifier_;
    std::unique_ptr<SecretStore> secretStore_;
    bool initialised_ = false;
    bool exited_ = false;
};

// Where the browser-side assets are looked for: "web-assets" beside the executable, one level up (the build
// tree) and the installed share folder.
QStringList DefaultWebAssetFolders();
// Copies every file of the first existing source folder that the assets folder lacks; existing files stay.
// Returns the number of files copied.
int CopyMissingFiles(const QString& sourceFolder, const QString& targetFolder);
// Puts a link in the assets folder to every entry of the web assets folder that it lacks, and into folders both
// have (img/ holds the user's help pictures beside the logos); links to an earlier place are renewed, the user's
// own files stay. Where links cannot be made, copies are. False when anything was copied or failed.
bool LinkWebAssets(const QString& sourceFolder, const QString& targetFolder);
