#pragma once
// The chat catalogue window (document kind 3): a splitter with the catalogue tree on the left and, on the
// right, the page view of the document showing the page of the selected node: a folder, a chat, a model as
// used in its chat, or a query's stored answer read from the database (never sent again). The window signals
// what it cannot do itself (export, print, page setup, a new query, a stale history page); the commands object
// that makes it connects them.

#include "app/document.h"
#include "app/document_view.h"
#include "app/frame_commands.h"

#include "core/tree_chats.h"
#include "core/tree_file_lock.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <optional>

class DlgPageSetup;
class LeftTreeCtrl;
struct CatalogueEdit;
struct CatalogueFileChange;
class QSplitter;
struct AppContext;
struct CatalogueSelection;
class DocumentHost;
class WorkerPool;

// The tree pane: the tree control over the whole pane and the view's own copy of chats.dat.
class CLeftView : public QWidget {
    Q_OBJECT
public:
    CLeftView(AppContext& ctx, WorkerPool& workers, DocumentPtr doc, QWidget* parent = nullptr);
    ~CLeftView() override;

    void SetPageView(DocumentView* view) { pageView_ = view; }
    DocumentView* PageView() const { return pageView_; }
    // The page of the selected node again, or the hint when nothing is selected.
    void ShowSelectedPage();
    LeftTreeCtrl* Tree() const { return tree_; }
    TreeChats& Model() { return model_; }
    AppContext& Context() const { return ctx_; }
    const DocumentPtr& Document() const { return doc_; }

    // Reads chats.dat on a worker, then fills the tree, selecting the node remembered in the settings.
    void OnInitialUpdate();
    // Reads chats.dat again on a worker and, when its bytes changed since the tree was filled, refills the tree
    // keeping the selected node, the expanded items and the scroll position; the page is shown again only when
    // another node ends up selected. Calls while a read is under way, or while the tree's changes are being
    // written, make one more read after them.
    void ReloadTree();
    // A read of chats.dat (the first one included) has not come back yet, or one is owed once the tree's changes
    // are written.
    bool ReadingFile() const { return reading_ || readAgain_; }
    // Changes made in the tree are still being written to chats.dat.
    bool WritingFile() const { return unwritten_ > 0; }
    // Selects the node (or, when it is not in the tree, the chat) after refilling from the model in memory;
    // false when neither is there. Before the first read has come back, it is done once the tree is filled.
    bool GoToNode(std::int32_t nodeId, std::int32_t chatId);

    // The pages of the nodes; a node that is missing or of another kind shows nothing. A query's page is
    // rendered on a worker and comes a moment later.
    void ShowFolderPage(std::int32_t id);
    void ShowChatPage(std::int32_t id);
    void ShowModelPage(std::int32_t modelNodeId, std::int32_t chatId);
    void ShowQueryPage(std::int64_t recordId);

    // The stored query of the selected query node, -1 for anything else.
    std::int64_t SelectedQueryId() const;

    // The frame's commands while the tree has the focus; export and print act on the selected query as the
    // page pane's do.
    void OnPageSetup();
    void OnExport(int commandId); // 225 in the stored format, 32801 Word, 32802 PDF
    void OnPrint();

    // The request editor, then the query windows (the editor takes its chat from the selection).
    void RunQuery();
    // After a deletion: the query history page shows the unlinked queries.
    void OnQueriesUnlinked();

    // Runs the page setup dialog; tests replace it.
    std::function<int(DlgPageSetup& dialog)> runPageSetup;

signals:
    void exportWanted(DocumentView* view, ExportFormat format);
    void printWanted(DocumentView* view);
    // The request editor, then the query windows.
    void queryWanted();
    // Queries left their chat: the history page is out of date.
    void journalOutdated();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void ShowPage(const QString& html);
    void FreeOnWorker(TreeChats&& tree);
    // With nothing selected the page pane says what to do instead of staying blank.
    void ShowHintPage();
    void ScrollLeft();
    // Shows the tree read from the file, keeping the selection, the expanded items and the scroll position.
    void Refill(TreeChats fresh);
    void OnOpened(const QByteArray& digest, const std::shared_ptr<TreeChats>& fresh);
    void FillNextStep();
    void FinishOpening();
    void OnTreeRead(TreeChats::LoadChange change, const QByteArray& digest, const std::shared_ptr<TreeChats>& fresh,
                    std::uint64_t writtenBefore);
    // Hands a change of the tree to the writer, which makes them on the file one after another on a worker.
    void WriteFile(CatalogueEdit edit);
    struct Writer;
    // On the writer's worker: the edits to the file in one write, each then handed to the window (if still open).
    static void WriteBatch(const std::shared_ptr<Writer>& writer, AppContext* context, const QString& path,
                           const QPointer<CLeftView>& self, const std::vector<CatalogueEdit>& batch);
    void OnEditWritten(const CatalogueFileChange& out, const CatalogueEdit& edit);

    QByteArray fileDigest_; // of the chats.dat bytes the tree shows
    bool opened_ = false; // the first read has come back and the tree is filled
    std::optional<std::pair<std::int32_t, std::int32_t>> goToWhenOpened_;
    bool reading_ = false;
    bool readAgain_ = false;
    // The changes handed to the writer whose outcome has not come back, and those that have.
    int unwritten_ = 0;
    std::uint64_t written_ = 0;
    // A change came back that the file did not take as the model did: the file's tree is shown once the last
    // change is back (null: the file could not be read, the model stays).
    bool outOfStep_ = false;
    // A change came back that the file did not keep (it could not be read or written): told once the last
    // change is back.
    std::optional<TreeChange> unsaved_;
    std::shared_ptr<TreeChats> fileTree_;
    std::shared_ptr<Writer> writer_;

    std::uint64_t pageBuilds_ = 0; // pages asked for; a query page rendered late for an older one is dropped

    AppContext& ctx_;
    WorkerPool& workers_;
    DocumentPtr doc_;
    TreeChats model_;
    LeftTreeCtrl* tree_ = nullptr;
    QPointer<DocumentView> pageView_;
};

// The frame of the catalogue document.
class CChildFrameTreeQuery : public QWidget {
    Q_OBJECT
public:
    CChildFrameTreeQuery(AppContext& ctx, WorkerPool& workers, DocumentPtr doc, QWidget* parent = nullptr);
    ~CChildFrameTreeQuery() override;

    QSplitter* Splitter() const { return splitter_; }
    CLeftView* LeftView() const { return left_; }
    DocumentView* PageView() const { return page_; }
    const DocumentPtr& Document() const { return doc_; }

    // The selected node, for the request editor's chat.
    CatalogueSelection Selection() const;

public slots:
    // A command of the main menu or toolbar (page setup, export, print): the tree pane's when it has the
    // focus, else the page view's.
    void OnFrameCommand(int commandId);

signals:
    // The page pane's commands, and the tree pane's (forwarded).
    void exportWanted(DocumentView* view, ExportFormat format);
    void printWanted(DocumentView* view);
    void pageSetupWanted(DocumentView* view);
    void queryWanted();
    void journalOutdated();

private:
    AppContext& ctx_;
    DocumentPtr doc_;
    QSplitter* splitter_ = nullptr;
    CLeftView* left_ = nullptr;
    DocumentView* page_ = nullptr;
};

// The tree pane of the catalogue window whose page pane the view is; null for every other view.
CLeftView* CatalogueTreeOf(const DocumentView* view);

// The catalogue window when it is the host's active document window, else null.
CChildFrameTreeQuery* ActiveCatalogueWindow(const DocumentHost* host);
