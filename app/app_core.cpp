/*
 * Keeps the open documents paired with their views, plus a separate list of catalogue windows, and
 * routes every request to show something. A request with a known kind and a non-zero id brings
 * that document's window forward; otherwise a new document is made, initialised, given a view and
 * added to the host. Views report back through their closing and queryAnswered signals, which drop
 * the document or refresh the journal, the balance and the catalogue trees. Nothing opens before
 * SetHost supplies a host, or once BeginShutDown or CloseEverything has set the closed flag.
 */
#include "app/app_core.h"

#include "app/document_kinds.h"
#include "app/document_view.h"
#include "core/database.h"
#include "core/notifier.h"
#include "core/text_utils.h"
#include "platform/page_command.h"

#include <QMainWindow>

#include <algorithm>

AppCore::AppCore(std::unique_ptr<AppContext> ctx)
    : ctx_(std::move(ctx))
{
}

AppCore::~AppCore() = default;

void AppCore::BringToFront()
{
    if (!mainWindow_)
        return;
    if (mainWindow_->isMinimized())
        mainWindow_->showNormal();
    else
        mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
}

void AppCore::SetHost(DocumentHost* host, QMainWindow* mainWindow)
{
    host_ = host;
    mainWindow_ = mainWindow;
}

void AppCore::BeginShutDown() { closed_ = true; }

void AppCore::CloseEverything()
{
    closed_ = true;
    // Swapping into a local list leaves docs_ empty while documents close and windows are deleted,
    // so a view that signals OnViewClosed meanwhile finds nothing and no document is closed twice.
    std::vector<OpenDoc> docs;
    docs.swap(docs_);
    for (OpenDoc& open : docs)
        open.doc->OnCloseDocument();
    catalogueDocs_.clear();
    if (mainWindow_) {
        // Hidden first, while the frame is whole: hiding its windows signals back into it.
        mainWindow_->hide();
        delete mainWindow_.data();
    }
    host_ = nullptr;
    for (OpenDoc& open : docs) {
        // A view already destroyed along with the main window reads as null through its QPointer
        // and is skipped.
        if (open.view)
            delete open.view.data();
    }
}

void AppCore::OnQueryAnswered(bool paid)
{
    RefreshJournal();
    if (paid) {
        // The balance document is looked up with id -1, so a balance document opened under another
        // id is not found here.
        if (DocumentView* balance = ViewOf(FindDocument(kDocBalance, -1)))
            balance->StartBalanceSync();
    }
    ReloadCatalogueTrees();
}

DocumentPtr AppCore::MakeDocument(int kind, std::int64_t id, const QueryRequest* request)
{
    auto doc = std::make_shared<CVantorelDoc>(*ctx_);
    // A failed InitDocument yields null, which ShowNewDocument treats as nothing to show.
    if (!InitDocument(*doc, kind, id, request))
        return nullptr;
    return doc;
}

CVantorelDoc* AppCore::OpenDocument(int kind, std::int64_t id, const QueryRequest* request)
{
    if (!host_ || closed_)
        return nullptr;
    if (kind == kDocCatalogue)
        return OpenCatalogue();
    // Id 0 never looks for an open document: OpenDocument(kDocQuery, 0, request) always makes a
    // new one, while an open query with id 5 is only brought forward.
    if (id != 0) {
        if (CVantorelDoc* found = FindDocument(kind, id)) {
            ActivateDocumentFrame(found);
            return found;
        }
    }
    return ShowNewDocument(MakeDocument(kind, id, request));
}

CVantorelDoc* AppCore::ShowNewDocument(DocumentPtr doc)
{
    if (!doc)
        return nullptr;
    auto* view = new DocumentView(*ctx_, workers_, doc);
    // Both connections exist before the view is announced or shown, so a close or an answer is
    // never missed.
    connect(view, &DocumentView::closing, this, &AppCore::OnViewClosed);
    connect(view, &DocumentView::queryAnswered, this, &AppCore::OnQueryAnswered);
    // Emitted before the view is added to the host or updated, so whoever connects its signals
    // does so before it shows anything.
    emit viewMade(view);
    docs_.push_back(OpenDoc{doc, view});
    host_->AddWindow(view);
    view->OnInitialUpdate();
    ReloadCatalogueTrees();
    emit documentOpened(doc.get());
    return doc.get();
}

CVantorelDoc* AppCore::FindDocument(int kind, std::int64_t id) const
{
    for (const OpenDoc& open : docs_) {
        if (open.doc->Kind() == kind && open.doc->Id() == id)
            return open.doc.get();
    }
    return nullptr;
}

CVantorelDoc* AppCore::OpenQueryDocument(std::int64_t id) { return OpenDocument(kDocQuery, id, nullptr); }

QString AppCore::DocumentNotFoundMessage(const std::string& answerId)
{
    return QStringLiteral("Документ с идентификатором\n\n") + Utf8ToUtf16(answerId)
           + QStringLiteral("\n\nбыл удален или перемещен.");
}

void AppCore::OpenQueryByAnswerId(const std::string& answerId)
{
    const std::int64_t rowId = getIdQueryByIdAnswer(ctx_->db, answerId);
    // A missing answer id (row below 1) and an open that fails (no host, shutting down,
    // initialisation failed) both show the same not-found message.
    if (rowId < 1 || !OpenDocument(kDocQuery, rowId, nullptr))
        NotifyUser(DocumentNotFoundMessage(answerId));
}

CVantorelDoc* AppCore::OpenCatalogue()
{
    // The first entry whose window still exists wins; entries whose window was destroyed are
    // skipped here and pruned by ReloadCatalogueTrees.
    for (const CatalogueDoc& open : catalogueDocs_) {
        if (open.window) {
            if (host_)
                host_->ActivateWindow(open.window);
            if (catalogueWindows.activate)
                catalogueWindows.activate(open.window);
            return open.doc.get();
        }
    }
    if (!host_ || closed_)
        return nullptr;
    auto doc = std::make_shared<CVantorelDoc>(*ctx_);
    InitDocument(*doc, kDocCatalogue, -1, nullptr);
    QWidget* window = catalogueWindows.make ? catalogueWindows.make(doc) : nullptr;
    if (!window)
        return nullptr;
    // Its page pane is a document view like the others: its page commands and links reach the program.
    for (DocumentView* view : window->findChildren<DocumentView*>())
        emit viewMade(view);
    window->setWindowTitle(doc->Title());
    catalogueDocs_.push_back(CatalogueDoc{doc, window});
    host_->AddWindow(window); // filled from the file as it was made
    return nullptr;
}

int AppCore::ReloadCatalogueTrees()
{
    // Drops catalogue entries whose window was destroyed, so reload is only asked for live
    // windows; the result is always 0.
    catalogueDocs_.erase(std::remove_if(catalogueDocs_.begin(), catalogueDocs_.end(),
                                        [](const CatalogueDoc& open) { return !open.window; }),
                         catalogueDocs_.end());
    for (const CatalogueDoc& open : catalogueDocs_) {
        if (catalogueWindows.reload)
            catalogueWindows.reload(open.window);
    }
    return 0;
}

CVantorelDoc* AppCore::RefreshJournal()
{
    for (const OpenDoc& open : docs_) {
        // Only the first journal that still has a view is rebuilt, even when OnFileNew opened
        // several.
        if (open.doc->Kind() == kDocJournal && open.view) {
            open.view->RebuildPage();
            return open.doc.get();
        }
    }
    return nullptr;
}

void AppCore::OpenUrl(const std::string& url)
{
    if (url.empty())
        return;
    const QString text = Utf8ToUtf16(url);
    if (!IsOpenableUrl(text))
        return; // only web links leave the program
    if (openExternalUrl)
        openExternalUrl(text);
}

void AppCore::ActivateDocumentFrame(const CVantorelDoc* doc)
{
    if (!doc || !host_)
        return;
    if (DocumentView* view = ViewOf(doc))
        host_->ActivateWindow(view);
}

CVantorelDoc* AppCore::OnFileNew()
{
    if (!host_ || closed_)
        return nullptr;
    return ShowNewDocument(MakeDocument(kDocJournal, -1, nullptr));
}

std::vector<DocumentPtr> AppCore::Documents() const
{
    std::vector<DocumentPtr> out;
    for (const OpenDoc& open : docs_)
        out.push_back(open.doc);
    return out;
}

DocumentView* AppCore::ViewOf(const CVantorelDoc* doc) const
{
    for (const OpenDoc& open : docs_) {
        if (open.doc.get() == doc)
            return open.view;
    }
    return nullptr;
}

void AppCore::OnViewClosed(DocumentView* view)
{
    for (auto it = docs_.begin(); it != docs_.end(); ++it) {
        // Matches by view, or by document when the view pointer is already null because the view
        // was destroyed before its signal was handled.
        if (it->view == view || (!it->view && it->doc == view->Document())) {
            // The local copy keeps the document alive after erase, while OnCloseDocument runs.
            DocumentPtr doc = it->doc;
            docs_.erase(it);
            doc->OnCloseDocument();
            return;
        }
    }
}
