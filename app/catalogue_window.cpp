#include "app/catalogue_window.h"

#include "app/app_context.h"
#include "app/document_view.h"
#include "app/frame_commands.h"
#include "app/left_tree_ctrl.h"
#include "app/document_host.h"
#include "app/page_sources.h"
#include "app/worker_pool.h"
#include "compose/dlg_query.h"
#include "core/catalogue_ops.h"
#include "core/model_entry.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "dialogs/dlg_page_setup.h"
#include "render/chat_info_page.h"
#include "render/models_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>
#include <utility>
#include <vector>
#include <iterator>
#include <mutex>

namespace {

constexpr int kDefaultPaneWidth = 300;

int StoredPaneWidth(const SettingsTree* settings)
{
    const int width = settings ? static_cast<int>(settings->Int(pos::kCatalogueTreeWidth, kDefaultPaneWidth) & 0xFFFF)
                               : kDefaultPaneWidth;
    return width > 0 ? width : kDefaultPaneWidth;
}

} // namespace

// The tree pane.

// The tree's changes of chats.dat, made on the file one after another by one worker at a time. The queue belongs
// to the worker as much as to the window: changes handed over before the window closed are still written.
struct CLeftView::Writer {
    std::mutex mutex;
    std::deque<CatalogueEdit> edits;
    bool running = false;
    bool toldAfterClose = false; // UI thread only: a change that failed once the window was gone was told
    CatalogueFileCache cache; // the worker that runs the edits only (one at a time: running)
    bool closed = false; // the window is gone: the cache goes with the last edit
};

CLeftView::CLeftView(AppContext& ctx, WorkerPool& workers, DocumentPtr doc, QWidget* parent)
    : QWidget(parent)
    , ctx_(ctx)
    , workers_(workers)
    , doc_(std::move(doc))
    , tree_(new LeftTreeCtrl(ctx.ChatsFile(), &ctx.db, ctx.Settings(), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);
    setFocusProxy(tree_);
    connect(tree_, &LeftTreeCtrl::folderSelected, this, &CLeftView::ShowFolderPage);
    connect(tree_, &LeftTreeCtrl::chatSelected, this, &CLeftView::ShowChatPage);
    connect(tree_, &LeftTreeCtrl::modelSelected, this, &CLeftView::ShowModelPage);
    connect(tree_, &LeftTreeCtrl::querySelected, this, &CLeftView::ShowQueryPage);
    connect(tree_, &LeftTreeCtrl::runQueryRequested, this, &CLeftView::RunQuery);
    connect(tree_, &LeftTreeCtrl::queriesUnlinked, this, &CLeftView::OnQueriesUnlinked);
    tree_->writeFile = [this](CatalogueEdit edit) { WriteFile(std::move(edit)); };
    writer_ = std::make_shared<Writer>();
    runPageSetup = [](DlgPageSetup& dialog) { return dialog.exec(); };
}

CLeftView::~CLeftView()
{
    // The tree of thousands of chats takes a while to free: its items go a slice at a time once the window is
    // gone, and the model on a worker.
    const QSignalBlocker blocker(tree_);
    tree_->DropAllItems();
    FreeOnWorker(std::move(model_));
    // So is the file's tree the writer keeps; a writer still at work frees it itself when it is done.
    const std::lock_guard<std::mutex> lock(writer_->mutex);
    writer_->closed = true;
    if (!writer_->running && writer_->cache.tree)
        FreeOnWorker(std::move(*std::exchange(writer_->cache.tree, nullptr)));
}

void CLeftView::FreeOnWorker(TreeChats&& tree)
{
    auto doomed = std::make_shared<TreeChats>(std::move(tree));
    // Freed here when no worker can take it (the program is closing).
    workers_.Start([doomed = std::move(doomed)]() mutable { doomed.reset(); });
}

void CLeftView::OnInitialUpdate()
{
    // A catalogue of thousands of chats takes a while to read: the window is up meanwhile, its tree empty.
    AppContext* context = &Context();
    const QString path = context->ChatsFile();
    QPointer<CLeftView> self(this);
    reading_ = workers_.Start([context, path, self] {
        auto fresh = std::make_shared<TreeChats>();
        QByteArray digest;
        fresh->LoadIfChanged(path, digest); // a missing or unreadable file leaves the root alone
        SkipIdsOfStoredRows(*fresh, &context->db); // the folders made here take ids no stored row names
        fresh->IndexIds(); // the window looks nodes up by id at every click and drag event
        QCoreApplication* qt = QCoreApplication::instance();
        if (context->exiting.load() || !qt)
            return;
        QMetaObject::invokeMethod(
            qt,
            [self, digest, fresh] {
                if (self)
                    self->OnOpened(digest, fresh);
            },
            Qt::QueuedConnection);
    });
}

void CLeftView::OnOpened(const QByteArray& digest, const std::shared_ptr<TreeChats>& fresh)
{
    fileDigest_ = digest;
    model_ = std::move(*fresh);
    // Thousands of chats are filled in steps, so that the window keeps answering; the tree takes no input until
    // the last step is done.
    tree_->setEnabled(false);
    tree_->StartFill(&model_);
    FillNextStep();
}

void CLeftView::FillNextStep()
{
    constexpr int kStepMs = 20;
    if (tree_->FillStep(kStepMs)) {
        // The tree lays out the rows it has on the next turn; the next step waits for the one after, so that the
        // two never hold the window together.
        QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, &CLeftView::FillNextStep); });
        return;
    }
    // The rows are laid out on a turn of their own, and the selection (which scrolls to its row and shows its
    // page) comes on the next: the window is drawn in between, and none of the three holds it long.
    QTimer::singleShot(0, this, [this] {
        tree_->LayOutRows();
        QTimer::singleShot(0, this, &CLeftView::FinishOpening);
    });
}

void CLeftView::FinishOpening()
{
    tree_->setEnabled(true);
    reading_ = false;
    opened_ = true;
    const SettingsTree* settings = Context().Settings();
    const std::int32_t selectId = settings ? static_cast<std::int32_t>(settings->Int(pos::kCatalogueSelectedNode)) : 0;
    tree_->FinishFill(selectId);
    ScrollLeft();
    if (goToWhenOpened_) {
        const auto [node, chat] = *goToWhenOpened_;
        goToWhenOpened_.reset();
        GoToNode(node, chat);
    }
    if (readAgain_) {
        readAgain_ = false;
        ReloadTree();
    }
    if (tree_->SelectedNodeId() == 0)
        ShowHintPage();
}

void CLeftView::ShowHintPage()
{
    const bool empty = !model_.root || model_.root->children.empty();
    const QString text
        = empty ? QStringLiteral("Каталог чатов пуст.<br><br>Чат появляется здесь, когда вы отправляете запрос в "
                                 "чат: в окне запроса нажмите кнопку «...» в верхней строке, справа от надписи "
                                 "«[одиночный запрос]», в окне «Чаты» нажмите «Новый», задайте название чата и нажмите "
                                 "«Выбрать». Папку для чатов можно создать командой «Новая папка» из меню, которое "
                                 "открывается правой кнопкой мыши на левой панели.")
                : QStringLiteral("Выберите слева папку, чат, модель или запрос, чтобы увидеть здесь его страницу.");
    const QString body = QStringLiteral("<div style=\"font-family:Segoe UI,sans-serif;font-size:12pt;color:#494949;"
                                        "padding:20px;\">")
                         + text + QStringLiteral("</div>");
    ShowPage(Context().pages.wrap(Context(), body, kDocCatalogue, PageWrap::Sheet));
}

void CLeftView::ReloadTree()
{
    if (reading_ || unwritten_ > 0) {
        readAgain_ = true;
        return;
    }
    AppContext* context = &Context();
    const QString path = context->ChatsFile();
    const QByteArray known = fileDigest_;
    const std::uint64_t writtenBefore = written_;
    QPointer<CLeftView> self(this);
    reading_ = workers_.Start([context, path, known, self, writtenBefore] {
        auto fresh = std::make_shared<TreeChats>();
        QByteArray digest = known;
        const TreeChats::LoadChange change = fresh->LoadIfChanged(path, digest);
        if (change == TreeChats::LoadChange::Loaded)
            fresh->IndexIds();
        QCoreApplication* qt = QCoreApplication::instance();
        if (context->exiting.load() || !qt)
            return;
        QMetaObject::invokeMethod(
            qt,
            [self, change, digest, fresh, writtenBefore] {
                if (self)
                    self->OnTreeRead(change, digest, fresh, writtenBefore);
            },
            Qt::QueuedConnection);
    });
}

void CLeftView::OnTreeRead(TreeChats::LoadChange change, const QByteArray& digest,
                           const std::shared_ptr<TreeChats>& fresh, std::uint64_t writtenBefore)
{
    reading_ = false;
    if (written_ != writtenBefore || unwritten_ > 0) {
        readAgain_ = true; // the tree changed the file meanwhile: those bytes may be older than the model
    } else if (change == TreeChats::LoadChange::Loaded) {
        fileDigest_ = digest;
        // Ids of the folders made here stay above those the stored rows name.
        fresh->nextId = std::max(fresh->nextId, model_.nextId);
        Refill(std::move(*fresh));
    }
    if (readAgain_ && unwritten_ == 0) {
        readAgain_ = false;
        ReloadTree();
    }
}

void CLeftView::WriteFile(CatalogueEdit edit)
{
    ++unwritten_;
    const std::shared_ptr<Writer> writer = writer_;
    {
        const std::lock_guard<std::mutex> lock(writer->mutex);
        writer->edits.push_back(std::move(edit));
        if (writer->running)
            return;
        writer->running = true;
    }
    AppContext* context = &Context();
    const QString path = context->ChatsFile();
    QPointer<CLeftView> self(this);
    const bool started = workers_.Start([writer, context, path, self] {
        for (;;) {
            // The edits made meanwhile go to the file together: one read (none while the file is as this writer
            // left it) and one write for all of them.
            std::vector<CatalogueEdit> batch;
            {
                const std::lock_guard<std::mutex> lock(writer->mutex);
                if (writer->edits.empty()) {
                    writer->running = false;
                    if (writer->closed)
                        writer->cache.tree.reset(); // here, not on the thread that lets the writer go
                    return;
                }
                std::move(writer->edits.begin(), writer->edits.end(), std::back_inserter(batch));
                writer->edits.clear();
            }
            WriteBatch(writer, context, path, self, batch);
        }
    });
    if (!started) { // shutting down: nothing more is written
        const std::lock_guard<std::mutex> lock(writer->mutex);
        writer->edits.clear();
        writer->running = false;
        unwritten_ = 0;
    }
}

void CLeftView::WriteBatch(const std::shared_ptr<Writer>& writer, AppContext* context, const QString& path,
                           const QPointer<CLeftView>& self, const std::vector<CatalogueEdit>& batch)
{
    std::vector<std::function<bool(TreeChats&)>> changes;
    changes.reserve(batch.size());
    for (const CatalogueEdit& edit : batch)
        changes.push_back(edit.change);
    const std::vector<CatalogueFileChange> outs = ChangeCatalogueFileAtOnce(path, &context->db, changes, writer->cache);
    // The file's tree (one for the batch) becomes the window's model when the window is out of step with it.
    if (!outs.empty() && outs.front().tree)
        outs.front().tree->IndexIds();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto out = std::make_shared<CatalogueFileChange>(outs[i]);
        const CatalogueEdit& next = batch[i];
        if (out->result == TreeChange::Saved && next.afterSaved)
            next.afterSaved();
        QCoreApplication* qt = QCoreApplication::instance();
        if (context->exiting.load() || !qt)
            continue; // written all the same; nobody is left to show it
        QMetaObject::invokeMethod(
            qt,
            [self, out, next, writer, path] {
                if (self)
                    self->OnEditWritten(*out, next);
                else if (!writer->toldAfterClose) // the user made the change; the window is gone
                    writer->toldAfterClose = TellTreeChangeNotSaved(out->result, path);
            },
            Qt::QueuedConnection);
    }
}

void CLeftView::OnEditWritten(const CatalogueFileChange& out, const CatalogueEdit& edit)
{
    --unwritten_;
    ++written_;
    // The model had the change already: it is the file's tree when the change was made on the bytes the model
    // came from and the file took it the same way.
    const bool same = !outOfStep_ && out.result == TreeChange::Saved && out.tree && out.before == fileDigest_
                      && (!edit.inStep || edit.inStep());
    fileDigest_ = out.tree ? out.after : QByteArray();
    if (!unsaved_ && (out.result == TreeChange::SaveFailed || out.result == TreeChange::LoadFailed))
        unsaved_ = out.result;
    if (same) {
        model_.nextId = std::max(model_.nextId, out.tree->nextId); // past the ids the stored rows name
    } else {
        outOfStep_ = true;
        fileTree_ = out.tree;
    }
    if (edit.done)
        edit.done(out.result);
    if (unwritten_ > 0)
        return;
    const std::optional<TreeChange> unsaved = std::exchange(unsaved_, std::nullopt);
    if (outOfStep_) {
        outOfStep_ = false;
        // The file's tree, or, when it cannot be read, the model as it is.
        if (const std::shared_ptr<TreeChats> file = std::exchange(fileTree_, nullptr)) {
            Refill(std::move(*file));
            // A change the file did not keep: the page shows what the tree now shows.
            if (unsaved)
                ShowSelectedPage();
        }
    }
    // Once for the changes that came back together: the tree already shows what the file holds.
    if (unsaved)
        TellTreeChangeNotSaved(*unsaved, Context().ChatsFile());
    if (readAgain_) {
        readAgain_ = false;
        ReloadTree();
    }
}

void CLeftView::Refill(TreeChats fresh)
{
    const std::int32_t selected = tree_->SelectedNodeId();
    QHash<std::int32_t, bool> expanded;
    std::vector<QTreeWidgetItem*> stack;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        stack.push_back(tree_->topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        if (item->childCount() > 0)
            expanded.insert(ChatTreeBase::NodeId(item), item->isExpanded());
        for (int i = 0; i < item->childCount(); ++i)
            stack.push_back(item->child(i));
    }
    const int vertical = tree_->verticalScrollBar()->value();
    const int horizontal = tree_->horizontalScrollBar()->value();

    FreeOnWorker(std::exchange(model_, std::move(fresh)));
    const SettingsTree* settings = Context().Settings();
    const std::int32_t remembered
        = settings ? static_cast<std::int32_t>(settings->Int(pos::kCatalogueSelectedNode)) : 0;
    QTreeWidgetItem* same = nullptr;
    {
        const QSignalBlocker blocker(tree_);
        tree_->Fill(&model_, 0);
        // The fill indexed its items: each look-up below is one hash probe.
        for (auto it = expanded.constBegin(); it != expanded.constEnd(); ++it) {
            QTreeWidgetItem* item = tree_->FindItem(it.key());
            if (!item)
                continue;
            item->setExpanded(it.value());
            const int picture = ChatTreeBase::PictureOf(item);
            if (picture == ChatTreeBase::PictureFolderClosed || picture == ChatTreeBase::PictureFolderOpen)
                tree_->SetPictures(item, item->isExpanded() ? ChatTreeBase::PictureFolderOpen
                                                            : ChatTreeBase::PictureFolderClosed);
        }
        same = selected != 0 ? tree_->FindItem(selected) : nullptr;
        if (same) {
            tree_->setCurrentItem(same); // the same node: its page stays as it is
            same->setSelected(true);
        }
    }
    if (!same && remembered != 0)
        tree_->SelectNode(remembered);
    tree_->verticalScrollBar()->setValue(vertical);
    tree_->horizontalScrollBar()->setValue(horizontal);
}

void CLeftView::ShowSelectedPage()
{
    if (tree_->SelectedItem())
        tree_->ShowSelectedPage();
    else
        ShowHintPage();
}

bool CLeftView::GoToNode(std::int32_t nodeId, std::int32_t chatId)
{
    if (!opened_) {
        goToWhenOpened_ = std::make_pair(nodeId, chatId);
        return false;
    }
    // The model in memory: the card's chat was read from the same file.
    if (tree_->Fill(&model_, nodeId))
        return true;
    return chatId != 0 && tree_->SelectNode(chatId);
}

void CLeftView::ScrollLeft() { tree_->horizontalScrollBar()->setValue(tree_->horizontalScrollBar()->minimum()); }

void CLeftView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QSize size = event->size();
    if (size.width() > 0 && size.height() > 0) {
        if (SettingsTree* settings = Context().Settings())
            settings->SetInt(pos::kCatalogueTreeWidth, size.width() & 0xFFFF);
    }
}

void CLeftView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    ScrollLeft();
}

void CLeftView::ShowPage(const QString& html)
{
    ++pageBuilds_; // a query page still being rendered is no longer wanted
    if (pageView_)
        pageView_->ShowPage(html);
}

void CLeftView::ShowFolderPage(std::int32_t id)
{
    const TreeChats::NodePtr node = model_.FindById(id);
    if (!node || node->kind != NodeKind::Folder)
        return;
    // The name is the user's text from chats.dat: shown as text, never as markup.
    const QString name = HtmlEscape(node->name);
    QString body;
    if (Context().WebView2()) {
        body
            = QStringLiteral(
                  "<table style=\"width: 100%; border-spacing: 0; border-collapse: separate; \n"
                  "            border-radius: 20px; border: 1px solid rgba(0,0,0,0.1); overflow: hidden; \n"
                  "            box-shadow: 0 10px 25px rgba(0,0,0,0.1); font-family: sans-serif;\">\n"
                  "            <tr style=\"background-color: #f8f9fa;\">\n"
                  "                <td style=\"padding:20px;border-bottom:1px solid #eee;border-right:1px solid #eee;\n"
                  "                    text-align:left;font-size:15pt;font-family:Segoe UI;color:#494949;"
                  "font-weight:700;\">")
              + name + QStringLiteral("</td>\n            </tr>\n        </table>");
    } else {
        body = QStringLiteral("<div style=\"text-align:left;font-family:Segoe UI;font-size:14pt;font-weight:700;"
                              "color:darkred;background-color:#eaeaea;padding:16px;\">")
               + name + QStringLiteral("</div>");
    }
    ShowPage(Context().pages.wrap(Context(), body, kDocCatalogue, PageWrap::Sheet));
}

void CLeftView::ShowChatPage(std::int32_t id)
{
    const TreeChats::NodePtr node = model_.FindById(id);
    if (!node || node->kind != NodeKind::Chat)
        return;
    ChatInfoPage page(&model_, &Context().db, Context().folders.DataPath + QStringLiteral("prompts.dat"));
    QString body;
    page.Build(id, body);
    ShowPage(Context().pages.wrap(Context(), body, kDocCatalogue, PageWrap::Sheet));
}

void CLeftView::ShowModelPage(std::int32_t modelNodeId, std::int32_t chatId)
{
    const TreeChats::NodePtr node = model_.FindById(modelNodeId);
    if (!node || node->kind != NodeKind::Model)
        return;
    ModelEntry entry;
    const QString body = ModelInfoCard(model_, chatId, modelNodeId, entry, Context().db);
    ShowPage(Context().pages.wrap(Context(), body, kDocCatalogue, PageWrap::Sheet));
}

void CLeftView::ShowQueryPage(std::int64_t recordId)
{
    AppContext& ctx = Context();
    if (recordId <= 0) { // never 0: that would send a new request
        ShowPage(ctx.pages.wrap(ctx, QString(), kDocCatalogue, PageWrap::SheetWithHighlight));
        return;
    }
    // The stored answer is rendered by a worker, as a query window's is: a long or odd answer never holds the
    // window. The page of the node selected last is the one shown.
    const std::uint64_t ticket = ++pageBuilds_;
    AppContext* context = &ctx;
    const DocumentPtr doc = doc_;
    QPointer<CLeftView> self(this);
    // A page put there meanwhile by someone else (a print layout) stays.
    const QString shownBefore = pageView_ ? pageView_->ShownPage() : QString();
    workers_.Start([context, doc, self, ticket, recordId, shownBefore] {
        QueryRun run;
        run.rowId = recordId;
        run.mode = 0;
        QString section = context->pages.runQuery(*context, run);
        if (doc)
            doc->AddTempFiles(run.tempFiles);
        QCoreApplication* qt = QCoreApplication::instance();
        if (context->exiting.load() || !qt)
            return;
        QMetaObject::invokeMethod(
            qt,
            [context, self, ticket, shownBefore, section = std::move(section)] {
                if (self && self->pageBuilds_ == ticket && self->pageView_
                    && self->pageView_->ShownPage() == shownBefore)
                    self->pageView_->ShowPage(
                        context->pages.wrap(*context, section, kDocCatalogue, PageWrap::SheetWithHighlight));
            },
            Qt::QueuedConnection);
    });
}

std::int64_t CLeftView::SelectedQueryId() const
{
    const TreeChats::NodePtr node = model_.FindById(tree_->SelectedNodeId());
    if (!node || node->kind != NodeKind::Query || node->id == 0)
        return -1;
    return node->number;
}

void CLeftView::OnPageSetup()
{
    DlgPageSetup dialog(Context().Settings(), kDocCatalogue, this);
    if (runPageSetup(dialog) != QDialog::Accepted)
        return;
    ShowQueryPage(SelectedQueryId());
}

void CLeftView::OnExport(int commandId)
{
    if (!pageView_)
        return;
    const ExportFormat format = commandId == ID_EXPORT_WORD  ? ExportFormat::Word
                                : commandId == ID_EXPORT_PDF ? ExportFormat::Pdf
                                                             : ExportFormat::Chosen;
    emit exportWanted(pageView_, format);
}

void CLeftView::OnPrint()
{
    if (pageView_)
        emit printWanted(pageView_);
}

void CLeftView::RunQuery() { emit queryWanted(); }

void CLeftView::OnQueriesUnlinked() { emit journalOutdated(); }

// The frame.

CChildFrameTreeQuery::CChildFrameTreeQuery(AppContext& ctx, WorkerPool& workers, DocumentPtr doc, QWidget* parent)
    : QWidget(parent)
    , ctx_(ctx)
    , doc_(std::move(doc))
    , splitter_(new QSplitter(Qt::Horizontal, this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);
    splitter_->setChildrenCollapsible(false);
    // The page view first: the tree shows its pages there from its first fill on.
    page_ = new DocumentView(ctx_, workers, doc_);
    left_ = new CLeftView(ctx_, workers, doc_);
    connect(left_, &CLeftView::exportWanted, this, &CChildFrameTreeQuery::exportWanted);
    connect(left_, &CLeftView::printWanted, this, &CChildFrameTreeQuery::printWanted);
    connect(left_, &CLeftView::queryWanted, this, &CChildFrameTreeQuery::queryWanted);
    connect(left_, &CLeftView::journalOutdated, this, &CChildFrameTreeQuery::journalOutdated);
    left_->SetPageView(page_);
    page_->showOwnPageAgain = [left = QPointer<CLeftView>(left_)] {
        if (left)
            left->ShowSelectedPage();
    };
    splitter_->addWidget(left_);
    splitter_->addWidget(page_);
    splitter_->setStretchFactor(0, 0); // the tree keeps its width when the window is resized
    splitter_->setStretchFactor(1, 1);
    const int width = StoredPaneWidth(ctx_.Settings());
    splitter_->setSizes({width, 100});
    if (doc_)
        setWindowTitle(doc_->Title());
    page_->OnInitialUpdate();
    left_->OnInitialUpdate();
}

CChildFrameTreeQuery::~CChildFrameTreeQuery()
{
    if (doc_)
        doc_->OnCloseDocument(); // the stored queries' files
}

CatalogueSelection CChildFrameTreeQuery::Selection() const
{
    CatalogueSelection selection;
    selection.tree = &left_->Model();
    selection.nodeId = left_->Tree()->SelectedNodeId();
    return selection;
}

void CChildFrameTreeQuery::OnFrameCommand(int commandId)
{
    QWidget* focus = QApplication::focusWidget();
    const bool treeActive = focus && (focus == left_ || left_->isAncestorOf(focus));
    if (!treeActive) {
        switch (commandId) {
        case ID_PRINT: emit printWanted(page_); break;
        case ID_PAGE_SETUP: emit pageSetupWanted(page_); break;
        case ID_EXPORT_WORD: emit exportWanted(page_, ExportFormat::Word); break;
        case ID_EXPORT_PDF: emit exportWanted(page_, ExportFormat::Pdf); break;
        default: emit exportWanted(page_, ExportFormat::Chosen); break;
        }
        return;
    }
    switch (commandId) {
    case ID_PAGE_SETUP: left_->OnPageSetup(); break;
    case ID_PRINT: left_->OnPrint(); break;
    case ID_EXPORT:
    case ID_EXPORT_WORD:
    case ID_EXPORT_PDF: left_->OnExport(commandId); break;
    default: break;
    }
}

CLeftView* CatalogueTreeOf(const DocumentView* view)
{
    for (QWidget* up = view ? view->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto* frame = qobject_cast<CChildFrameTreeQuery*>(up))
            return frame->PageView() == view ? frame->LeftView() : nullptr;
    }
    return nullptr;
}

CChildFrameTreeQuery* ActiveCatalogueWindow(const DocumentHost* host)
{
    return host ? qobject_cast<CChildFrameTreeQuery*>(host->ActiveWindow()) : nullptr;
}
