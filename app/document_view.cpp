#include "app/document_view.h"
#include "app/startup_probe.h"

#include "app/app_context.h"
#include "app/document_kinds.h"
#include "app/page_sources.h"
#include "app/page_workers.h"
#include "app/worker_pool.h"
#include "core/notifier.h"
#include "core/text_utils.h"
#include "platform/light_view.h"
#include "platform/page_command.h"
#include "platform/web_host.h"
#include "render/row_parts.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>

#include <malloc.h>

namespace {

// Characters of a page above which the memory freed while it was built is handed back.
constexpr qsizetype kLargePage = 1 << 20;

// Page tags are handed out here, so that a page split on a worker has one no other page has.
int NextPageTag()
{
    static std::atomic<int> tag{0};
    return ++tag;
}

} // namespace

DocumentView::DocumentView(AppContext& ctx, WorkerPool& workers, DocumentPtr doc, QWidget* parent)
    : QWidget(parent)
    , ctx_(ctx)
    , workers_(workers)
    , doc_(std::move(doc))
    , layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    if (ctx_.WebView2())
        CreateWebView();
    else
        CreateLightView();
    if (doc_)
        setWindowTitle(doc_->Title());
}

DocumentView::~DocumentView() { emit closing(this); }

bool DocumentView::StartWorker(PageWorker worker)
{
    QPointer<DocumentView> self(this);
    return StartPageWorker(workers_, ctx_, worker, doc_, this, [self](PageResult result) {
        if (self && result == PageResult::Ready)
            self->OnPageReady();
        else if (self)
            self->OnPageFailed();
    });
}

bool DocumentView::StartBalanceSync()
{
    if (ctx_.balanceUpdateRunning.exchange(true))
        return false;
    if (!StartWorker(PageWorker::RefreshPage)) {
        ctx_.balanceUpdateRunning = false;
        return false;
    }
    return true;
}

void DocumentView::CreateWebView()
{
    web_ = new QWebEngineView(this);
    page_ = new AppWebPage(web_);
    web_->setPage(page_);
    web_->setContextMenuPolicy(Qt::NoContextMenu); // the view's own menu replaces the engine's
    page_->openExternal = [this](const QUrl& url) { emit linkClicked(Utf16ToUtf8(url.toString(QUrl::FullyEncoded))); };
    connect(page_->Bridge(), &PageBridge::webMessage, this, &DocumentView::OnWebMessage);
    connect(page_->Bridge(), &PageBridge::externalCall, this, &DocumentView::OnExternalCall);
    // A page's own window.print() is not connected: printing starts only from the user's Print command.
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok)
            return;
        loadedOnce_ = true;
        StartupProbeLoaded(page_); // timing for bench/, off unless asked for
        if (later_.inFlight > 0)
            later_.loadedMeanwhile = true;
        else
            PushLaterRows();
        RestorePlace();
    });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    QMetaObject::invokeMethod(this, &DocumentView::OnRenderProcessGone, Qt::QueuedConnection);
            });
    layout_->addWidget(web_);
}

void DocumentView::CreateLightView()
{
    light_ = new LightView(this);
    light_->openExternal = [this](const QUrl& url) { emit linkClicked(Utf16ToUtf8(url.toString(QUrl::FullyEncoded))); };
    connect(light_, &LightView::externalCall, this, &DocumentView::OnExternalCall);
    layout_->addWidget(light_);
}

void DocumentView::OnRenderProcessGone()
{
    if (!page_)
        return;
    if (!loadedOnce_) {
        SwitchToLightView();
        return;
    }
    // A page that was shown (its render process crashed or ran out of memory) comes back once in a new one.
    if (!reloadedAfterCrash_) {
        reloadedAfterCrash_ = true;
        pageGone_ = true;
        const DocumentKindInfo* info = doc_ ? KindInfo(doc_->Kind()) : nullptr;
        if (info && info->buildOnWorker)
            BuildPageOnWorker(false); // its parts went to the page that died
        else
            ShowPage(shown_);
        return;
    }
    SwitchToLightView(QStringLiteral("Страница перестала отображаться: процесс показа страниц завершился аварийно. "
                                     "Окно показывает её в упрощённом виде."));
}

void DocumentView::SwitchToLightView(const QString& message)
{
    if (light_)
        return;
    ctx_.useWebView2 = 0; // pages are built in the light form from now on
    NotifyUser(message.isEmpty() ? QStringLiteral("Не удалось запустить показ страниц. "
                                                  "Окно показывает страницу в упрощённом виде.")
                                 : message);
    if (web_) {
        layout_->removeWidget(web_);
        web_->deleteLater();
        web_ = nullptr;
        page_ = nullptr;
    }
    CreateLightView();
    ShowInLightForm();
}

void DocumentView::ShowInLightForm()
{
    // The light view runs no script: its page must be built with the window.external calls it reads.
    const DocumentKindInfo* info = doc_ ? KindInfo(doc_->Kind()) : nullptr;
    if (info && info->buildOnWorker) {
        BuildPageOnWorker(false);
        return;
    }
    if (info && doc_->Kind() == kDocQuery && doc_->Id() > 0) {
        StartWorker(PageWorker::RunQuery);
        return;
    }
    if (info && doc_->Kind() != kDocQuery) {
        const QString page = NormalPage(*doc_, doc_->Id());
        if (!page.isEmpty()) {
            ShowPage(page);
            return;
        }
    }
    if (!shown_.isEmpty())
        light_->ShowPage(shown_);
}

QString DocumentView::LargePageFile() const
{
    const QString temp = ctx_.folders.TempPath;
    if (temp.isEmpty() || !doc_)
        return {};
    const DocumentKindInfo* info = KindInfo(doc_->Kind());
    QString name;
    if (info && *info->largePageFile)
        name = QString::fromUtf8(info->largePageFile);
    else if (doc_->Id() > 0)
        name = QString::number(doc_->Id()) + QStringLiteral(".html");
    else
        name = QString::fromLatin1(QByteArray::fromStdString(RandomId16())) + QStringLiteral(".html");
    return temp + name;
}

bool DocumentView::ShowPage(const QString& html)
{
    shown_ = html;
    later_ = {};
    place_ = {};
    pageTag_ = NextPageTag();
    if (page_) {
        LaterRows split = SplitLaterRows(html, pageTag_);
        later_.parts = std::move(split.parts);
        const bool shown = page_->ShowHtml(split.page, LargePageFile());
        if (html.size() > kLargePage)
            malloc_trim(0); // what building a long page freed goes back to the system
        return shown;
    }
    if (light_)
        light_->ShowPage(html);
    return true;
}

void DocumentView::PushLaterRows(int most)
{
    auto& later = later_;
    if (!page_ || later.placed >= later.parts.size()) {
        const bool trim = later.trimWhenIn && !later.parts.empty();
        later.parts.clear();
        later.trimWhenIn = false;
        // What building and handing over a long page freed goes back to the system. Not before: a trim holds
        // the allocator's lock of the worker that made the parts, which the UI thread takes to free each one.
        if (trim)
            workers_.Start([] { malloc_trim(0); });
        return;
    }
    if (later.rewinding)
        return;
    if (later.sent == 0)
        page_->runJavaScript(LaterRowsEndKeyScript(), QWebEngineScript::ApplicationWorld);
    // A part waiting for the answer about the one before it would cost a round trip between the processes each;
    // a few on their way keep the page busy, and each is still a task of its own, so that input and painting get
    // their turn between parts. Handing a script over keeps the UI thread in proportion to its length, so one
    // goes per event. The isolated world keeps page scripts out of the inserting.
    if (most <= 0 || later.inFlight >= kPartsInFlight || later.sent >= later.parts.size())
        return;
    const int tag = pageTag_;
    QPointer<DocumentView> self(this);
    const std::size_t index = later.sent++;
    ++later.inFlight;
    const LaterRows::Part& part = later.parts[index];
    const QString script = part.script.isNull()
                               ? LaterRowsScript(QStringView(shown_).mid(part.from, part.size), part, tag)
                               : part.script;
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, tag, index](const QVariant& placed) {
        if (self && self->pageTag_ == tag) // else another page came meanwhile
            self->OnLaterPartAnswered(index, placed.toBool());
    });
    if (most > 1) {
        QMetaObject::invokeMethod(
            this,
            [this, tag, most] {
                if (pageTag_ == tag)
                    PushLaterRows(most - 1);
            },
            Qt::QueuedConnection);
    }
}

void DocumentView::OnLaterPartAnswered(std::size_t index, bool placed)
{
    auto& later = later_;
    --later.inFlight;
    if (placed) {
        later.parts[index].script = QString(); // the page holds it now
        later.retries = 0;
        later.placed = std::max(later.placed, index + 1);
        if (!later.rewinding) {
            RestorePlace();
            // One part per event: handing a part over keeps the UI thread for a few milliseconds, and answers
            // that came together must not add up to one long pause.
            const int tag = pageTag_;
            QMetaObject::invokeMethod(
                this,
                [this, tag] {
                    if (pageTag_ == tag)
                        PushLaterRows(1);
                },
                Qt::QueuedConnection);
            return;
        }
    } else {
        later.rewinding = true; // the page was not loaded yet or another one is loading
    }
    if (later.inFlight > 0)
        return;
    // Every part sent has answered: the ones not taken go again once a page has loaded. A load that finished
    // before the refused parts reached the page (they met the page before it) brings no other signal, so they
    // are also tried again a little later, a bounded number of times.
    later.rewinding = false;
    later.sent = later.placed;
    if (later.loadedMeanwhile) {
        later.loadedMeanwhile = false;
        PushLaterRows();
        return;
    }
    if (pageGone_ || ++later.retries > kPartRetries)
        return;
    const int tag = pageTag_;
    QTimer::singleShot(kPartRetryMs, this, [this, tag] {
        if (pageTag_ == tag && !later_.rewinding && later_.inFlight == 0)
            PushLaterRows();
    });
}

QString DocumentView::WrappedDocumentPage() const { return doc_ ? WrappedPage(*doc_) : QString(); }

void DocumentView::RebuildPage()
{
    if (!doc_)
        return;
    const DocumentKindInfo* info = KindInfo(doc_->Kind());
    if (!info || !info->settingsRebuild)
        return;
    if (info->buildOnWorker) {
        BuildPageOnWorker(false);
        return;
    }
    if (doc_->Kind() == kDocQuery && doc_->Id() > 0) {
        // Rendered again by a worker, off the UI thread; the view shows the new page when it is ready.
        StartWorker(PageWorker::RunQuery);
        return;
    }
    const QString page = NormalPage(*doc_, doc_->Id());
    if (!page.isEmpty())
        ShowPage(page);
}

void DocumentView::BuildPageOnWorker(bool documentsOwn)
{
    const std::uint64_t ticket = ++pageBuilds_;
    const DocumentPtr doc = doc_;
    AppContext* ctx = &ctx_;
    QPointer<DocumentView> self(this);
    const bool parted = page_ != nullptr;
    workers_.Start([doc, ctx, self, ticket, documentsOwn, parted] {
        const DocumentKindInfo* info = KindInfo(doc->Kind());
        if (!info)
            return;
        QString body = info->normalPage ? info->normalPage(*doc, doc->Id()) : QString();
        if (documentsOwn && !parted)
            doc->SetHtml(body); // the light view's page; the web view's is kept by the view alone, in parts
        auto built = std::make_shared<BuiltPage>();
        QString page = WrapPage(*ctx, body, doc->Kind(), info->normalWrap);
        body = QString();
        built->parted = parted;
        built->tag = NextPageTag();
        if (parted) {
            built->split = SplitLaterRows(page, built->tag);
            ScriptLaterRows(built->split, page, built->tag);
        } else {
            built->split.page = page;
        }
        built->large = page.size() > kLargePage;
        page = QString();
        if (!parted && built->large)
            malloc_trim(0); // what building a long page freed goes back to the system
        QCoreApplication* qt = QCoreApplication::instance();
        if (ctx->exiting.load() || !qt)
            return;
        QMetaObject::invokeMethod(
            qt,
            [self, ticket, built] {
                if (self)
                    self->OnPageBuilt(ticket, built);
            },
            Qt::QueuedConnection);
    });
}

void DocumentView::OnPageBuilt(std::uint64_t ticket, const std::shared_ptr<BuiltPage>& built)
{
    // A build started later (the stored data changed again meanwhile) brings the newer page.
    if (ticket != pageBuilds_ || !doc_ || !KindInfo(doc_->Kind()))
        return;
    if (built->parted != (page_ != nullptr)) {
        BuildPageOnWorker(false); // the view changed its kind meanwhile
        return;
    }
    if (!page_) {
        ShowPage(built->split.page);
        return;
    }
    if (!loadedOnce_ || pageGone_ || !later_.parts.empty() || place_.pending) {
        pageGone_ = false;
        ShowBuiltPage(*built);
        return;
    }
    // A refresh: the reader's place on the page shown now is where the new page goes once its rows are in. The
    // place is the row at the top of the window, as far below the window's top as it was: the rows above it may
    // stand in at an estimated height in either page.
    QPointer<DocumentView> self(this);
    page_->runJavaScript(
        QStringLiteral("(function () {\n"
                       "  var cells = document.querySelectorAll('.rows td.qn');\n"
                       "  for (var i = 0; i < cells.length; ++i) {\n"
                       "    var box = cells[i].parentNode.getBoundingClientRect();\n"
                       "    if (box.bottom > 0 && box.height > 0)\n"
                       "      return [window.scrollX, window.scrollY, cells[i].textContent, box.top];\n"
                       "  }\n"
                       "  return [window.scrollX, window.scrollY, '', 0];\n"
                       "})()"),
        QWebEngineScript::ApplicationWorld, [self, ticket, built](const QVariant& at) {
            if (!self || ticket != self->pageBuilds_)
                return;
            const QVariantList place = at.toList();
            self->ShowBuiltPage(*built);
            if (place.size() == 4 && place[1].toInt() > 0) {
                self->place_.pending = true;
                self->place_.x = place[0].toInt();
                self->place_.y = place[1].toInt();
                bool number = false;
                self->place_.row = place[2].toString().toLongLong(&number);
                if (!number)
                    self->place_.row = 0;
                self->place_.rowTop = place[3].toInt();
            }
        });
}

void DocumentView::ShowBuiltPage(BuiltPage& built)
{
    shown_ = std::move(built.split.page);
    later_ = {};
    place_ = {};
    later_.parts = std::move(built.split.parts);
    later_.trimWhenIn = built.large;
    pageTag_ = built.tag;
    page_->ShowHtml(shown_, LargePageFile());
}

void DocumentView::RestorePlace()
{
    if (!page_ || !place_.pending)
        return;
    const bool last = later_.placed >= later_.parts.size();
    if (last)
        place_.pending = false; // every row is in: as near as the page now allows
    // The row read at the top comes back to where it was, once its part is in the page (a held part is made rows
    // for it). A page without that row goes back to the same distance from its top, once it reaches that far.
    const QString script
        = QStringLiteral("(function () {\n"
                         "  var row = %3, x = %1, y = %2, top = %4, last = %5;\n"
                         "  function find() {\n"
                         "    var cells = document.querySelectorAll('.rows td.qn');\n"
                         "    for (var i = 0; i < cells.length; ++i)\n"
                         "      if (cells[i].textContent === String(row)) return cells[i].parentNode;\n"
                         "    return null;\n"
                         "  }\n"
                         "  if (row > 0) {\n"
                         "    var found = find();\n"
                         "    if (!found) {\n"
                         "      var key = \"<td class='qn'>\" + row + '</td>';\n"
                         "      var held = document.getElementsByClassName('%6');\n"
                         "      for (var k = 0; k < held.length; ++k) {\n"
                         "        var text = held[k].firstChild;\n"
                         "        if (text && text.data.indexOf(key) >= 0) {\n"
                         "          held[k].dispatchEvent(new Event('quillora-show', { bubbles: true }));\n"
                         "          found = find();\n"
                         "          break;\n"
                         "        }\n"
                         "      }\n"
                         "    }\n"
                         "    if (found) {\n"
                         "      window.scrollTo(x, window.scrollY + found.getBoundingClientRect().top - top);\n"
                         "      return true;\n"
                         "    }\n"
                         "    if (!last) return false;\n"
                         "  }\n"
                         "  var end = document.documentElement.scrollHeight - window.innerHeight;\n"
                         "  if (end < y && !last) return false;\n"
                         "  window.scrollTo(x, y);\n"
                         "  return true;\n"
                         "})()")
              .arg(place_.x)
              .arg(place_.y)
              .arg(place_.row)
              .arg(place_.rowTop)
              .arg(last ? QStringLiteral("true") : QStringLiteral("false"))
              .arg(QLatin1String(kHeldRowsClass));
    QPointer<DocumentView> self(this);
    const int tag = pageTag_;
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, tag](const QVariant& moved) {
        if (self && self->pageTag_ == tag && moved.toBool())
            self->place_.pending = false;
    });
}

void DocumentView::OnInitialUpdate()
{
    if (!doc_)
        return;
    const DocumentKindInfo* info = KindInfo(doc_->Kind());
    if (info && info->buildOnWorker) {
        // Nothing is shown until the page is built; the window stays usable meanwhile.
        BuildPageOnWorker(true);
        return;
    }
    ShowPage(WrappedDocumentPage());
    if (!info)
        return;
    switch (info->worker) {
    case KindWorker::None: break;
    case KindWorker::SendQuery:
        sendingQuery_ = doc_->Id() == 0;
        if (doc_->Id() >= 0)
            StartWorker(PageWorker::RunQuery);
        break;
    case KindWorker::CheckCatalogue: StartWorker(PageWorker::CheckModelsCatalogue); break;
    case KindWorker::SyncBalance: StartBalanceSync(); break;
    case KindWorker::Refresh: StartWorker(PageWorker::RefreshPage); break;
    }
}

void DocumentView::OnPageReady()
{
    if (!doc_)
        return;
    AppContext& ctx = ctx_;
    const int kind = doc_->Kind();
    if (const DocumentKindInfo* info = KindInfo(kind)) {
        if (info->readyPage)
            doc_->SetHtml(info->readyPage(*doc_));
        ShowPage(WrapPage(ctx, doc_->Html(), kind, info->readyWrap));
    }
    if (kind == kDocQuery && sendingQuery_) {
        sendingQuery_ = false;
        emit queryAnswered(doc_->PaidModel() > 0);
        // Titled by the stored row, "#0" when the answer failed and nothing was stored.
        doc_->SetTitle(QStringLiteral("Запрос #") + QString::number(doc_->Id()));
        setWindowTitle(doc_->Title());
    }
    if (kind == kDocBalance)
        ctx.balanceUpdateRunning = false;
}

void DocumentView::OnPageFailed()
{
    const int kind = doc_ ? doc_->Kind() : kDocQuery;
    ShowPage(WrapPage(ctx_, QStringLiteral("Не удалось получить ответ от сервера."), kind, PageWrap::Sheet));
}

// A command counts only from the kind of page that offers it.
void DocumentView::OnWebMessage(const QString& json)
{
    if (const auto call = ParseWebMessage(json, doc_ ? doc_->Kind() : -1))
        emit pageCall(this, *call);
}

void DocumentView::OnExternalCall(const QString& name, const QVariant& argument)
{
    if (const auto call = ParseExternalCall(name, argument, doc_ ? doc_->Kind() : -1))
        emit pageCall(this, *call);
}

void DocumentView::contextMenuEvent(QContextMenuEvent* event)
{
    if (light_) {
        QWidget::contextMenuEvent(event);
        return;
    }
    ShowContextMenu(event->globalPos());
}

void DocumentView::ShowContextMenu(const QPoint& globalPos)
{
    if (!page_)
        return;
    QMenu menu(this);
    QPointer<DocumentView> self(this);
    menu.addAction(QStringLiteral("Экспорт"), this, [self] {
        if (self)
            emit self->exportWanted(self);
    });
    menu.addAction(QStringLiteral("Печать"), this, [self] {
        if (self)
            emit self->printWanted(self);
    });
    QAction* copy
        = menu.addAction(QStringLiteral("Копировать"), this, [this] { page_->triggerAction(QWebEnginePage::Copy); });
    copy->setEnabled(page_->hasSelection());
    menu.addSeparator();
    menu.addAction(QStringLiteral("Выделить все"), this, [this] { page_->triggerAction(QWebEnginePage::SelectAll); });
    menu.exec(globalPos);
}
