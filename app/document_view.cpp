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
#include <mutex>
#include <utility>
#include <vector>

#include <malloc.h>

namespace {

// Characters of a page above which the memory freed while it was built is handed back.
constexpr qsizetype kLargePage = 1 << 20;

// Page files are written one at a time, in the order their builds were started: a build that is no longer the
// latest writes nothing, so the file always holds the page the view is about to show.
std::mutex& PageFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Characters of the new body handed to the page per call: the engine copies a call's text on the UI thread, so a
// long journal goes over in pieces, the window answering between them.
constexpr qsizetype kReplacementPiece = 1 << 18;

// The held parts of a build, handed to the page while the worker is still building (HeldPartSink), as pieces of
// data the page reads through PutHeldData (quilloraView.hold of quillora/view-host.js), never as a script's text:
// each part is "<part>:<bytes>:" and its text in one byte a character (Latin-1, the form most held parts are in),
// "<part>w<bytes>:" and its text in UTF-16LE, or "<part>=<key>;" for one the page already holds.
class HeldPartBatch {
public:
    // Adds a part; a whole piece when enough has gathered to be worth one.
    QByteArray Add(int part, const QString& json)
    {
        Open();
        const bool narrow = std::all_of(json.cbegin(), json.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
        data_ += QByteArray::number(part);
        if (narrow) {
            data_ += ':' + QByteArray::number(json.size()) + ':';
            data_ += json.toLatin1();
        } else {
            static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
            data_ += 'w' + QByteArray::number(json.size() * 2) + ':';
            data_.append(reinterpret_cast<const char*>(json.utf16()), json.size() * 2);
        }
        return data_.size() >= kHeldPiece ? Take() : QByteArray();
    }
    // Adds a part the page already holds, by its key (hexadecimal digits, see HeldPartSink).
    QByteArray AddKept(int part, const QString& key)
    {
        Open();
        data_ += QByteArray::number(part) + '=' + key.toLatin1() + ';';
        return data_.size() >= kHeldPiece ? Take() : QByteArray();
    }
    // What has gathered; empty when nothing has.
    QByteArray Take() { return std::exchange(data_, QByteArray()); }

private:
    // Bytes of held data per piece: the page reads each as it comes, while the rest is built.
    static constexpr qsizetype kHeldPiece = 1 << 19;

    void Open()
    {
        if (data_.isEmpty())
            data_.reserve(kHeldPiece + kHeldPiece / 8);
    }

    QByteArray data_;
};

// The keys of the held parts a page answered with (quilloraView.loaded, replaceBody); null when it answered none.
std::shared_ptr<const std::unordered_set<QString>> HeldKeysOf(const QVariant& answer)
{
    if (answer.typeId() != QMetaType::QVariantList)
        return nullptr;
    auto keys = std::make_shared<std::unordered_set<QString>>();
    for (const QVariant& key : answer.toList())
        keys->insert(key.toString());
    return keys;
}

// The calls that put a new page's body in place of the shown one's (quilloraView.takePage, then replaceBody of
// quillora/view-host.js): the page's text goes over in pieces, then the last call, which still lacks the page
// number it ends with, puts the body in place with the held parts of build number build. rows selects the cells
// that number the page's rows (see PlaceRowsLiteral). Empty for an empty page.
std::vector<QString> ReplacementCalls(const QString& page, std::uint64_t build, const QString& rows)
{
    std::vector<QString> calls;
    for (qsizetype at = 0; at < page.size();) {
        qsizetype n = std::min(kReplacementPiece, page.size() - at);
        if (at + n < page.size() && page[at + n - 1].isHighSurrogate())
            ++n; // a pair stays in one piece
        QString call;
        call.reserve(n * 17 / 16 + 64);
        call += at == 0 ? QStringLiteral("quilloraView.takePage(true, ")
                        : QStringLiteral("quilloraView.takePage(false, ");
        AppendScriptString(call, QStringView(page).mid(at, n));
        call += u')';
        calls.push_back(std::move(call));
        at += n;
    }
    if (!calls.empty())
        calls.push_back(QStringLiteral("quilloraView.replaceBody(%1, ").arg(build) + rows + QStringLiteral(", "));
    return calls;
}

// Runs call with the view on the UI thread, queued; dropped when the view has gone or the program is closing.
template <typename Call> void PostToView(AppContext& ctx, const QPointer<DocumentView>& view, Call call)
{
    QCoreApplication* qt = QCoreApplication::instance();
    if (ctx.exiting.load() || !qt)
        return;
    QMetaObject::invokeMethod(
        qt,
        [view, call = std::move(call)] {
            if (view)
                call(*view);
        },
        Qt::QueuedConnection);
}

// The cells that number the rows of the document's page (a selector, empty when it has none), as a script's
// string literal for quilloraView's place functions.
QString PlaceRowsLiteral(const CVantorelDoc* doc)
{
    const DocumentKindInfo* info = doc ? KindInfo(doc->Kind()) : nullptr;
    QString literal;
    AppendScriptString(literal, QString::fromUtf8(info ? info->placeRows : ""));
    return literal;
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

DocumentView::~DocumentView()
{
    DropHeldData(pageBuilds_.get());
    emit closing(this);
}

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
    if (!StartWorker(PageWorker::SyncBalance)) {
        ctx_.balanceUpdateRunning = false;
        return false;
    }
    return true;
}

bool DocumentView::StartKindWorker(const DocumentKindInfo& info)
{
    switch (info.worker) {
    case KindWorker::None: return false;
    case KindWorker::SendQuery: return doc_->Id() >= 0 && StartWorker(PageWorker::RunQuery);
    case KindWorker::CheckCatalogue: return StartWorker(PageWorker::CheckModelsCatalogue);
    case KindWorker::SyncBalance: return StartBalanceSync();
    case KindWorker::Refresh: return StartWorker(PageWorker::RefreshPage);
    }
    return false;
}

bool DocumentView::RebuildOnWorker(const DocumentKindInfo& info)
{
    if (info.buildOnWorker) {
        BuildPageOnWorker(false);
        return true;
    }
    if (info.storedOnWorker && doc_->Id() > 0) {
        // Rendered again by a worker, off the UI thread; the view shows the new page when it is ready.
        StartKindWorker(info);
        return true;
    }
    return false;
}

void DocumentView::CreateWebView()
{
    web_ = new QWebEngineView(this);
    page_ = new AppWebPage(web_);
    AddProgramScript(page_, QStringLiteral("view-host.js")); // what the view asks of its pages
    StartupProbePage(page_);
    web_->setPage(page_);
    web_->setContextMenuPolicy(Qt::NoContextMenu); // the view's own menu replaces the engine's
    page_->openExternal = [this](const QUrl& url) { emit linkClicked(Utf16ToUtf8(url.toString(QUrl::FullyEncoded))); };
    connect(page_->Bridge(), &PageBridge::pageCall, this, [this](const PageCall& call) { emit pageCall(this, call); });
    connect(page_->Bridge(), &PageBridge::linkRefused, this, &DocumentView::OnRefusedLink);
    connect(page_->Bridge(), &PageBridge::bodyPutInPlace, this, &DocumentView::OnBodyReplaced);
    // A page's own window.print() is not connected: printing starts only from the user's Print command.
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok) {
            DropAhead();
            // A head page that did not load still has its whole page to come: loaded, as nothing is in place.
            if (std::exchange(wholeToFollow_, false))
                BuildPageOnWorker(false, true);
            return;
        }
        loadedOnce_ = true;
        loading_ = false;
        StartupProbeLoaded(page_); // timing for bench/, off unless asked for
        QPointer<DocumentView> self(this);
        page_->runJavaScript(QStringLiteral("quilloraView.loaded(%1, ").arg(pageTag_) + PlaceRowsLiteral(doc_.get())
                                 + u')',
                             QWebEngineScript::ApplicationWorld, [self, tag = pageTag_](const QVariant& keys) {
                                 if (self && self->pageTag_ == tag)
                                     self->heldKeys_ = HeldKeysOf(keys);
                             });
        RestorePlace();
        if (std::exchange(wholeToFollow_, false) && !TakeAhead())
            BuildPageOnWorker(false); // in place of the head now shown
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
    connect(light_, &LightView::pageCall, this, [this](const PageCall& call) { emit pageCall(this, call); });
    connect(light_, &LightView::linkRefused, this, &DocumentView::OnRefusedLink);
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
    // Pages are built in the light form from now on. One failure of the page process reaches every tab that it
    // showed: the first tab to fall back says so, the others follow without a box of their own.
    if (ctx_.useWebView2.exchange(0) != 0)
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
    if (showOwnPageAgain) {
        // Its pages come from the window it stands in, which builds them in the light form from now on.
        showOwnPageAgain();
        return;
    }
    // The light view runs no script: its page must be built with the window.external calls it reads.
    const DocumentKindInfo* info = doc_ ? KindInfo(doc_->Kind()) : nullptr;
    if (info && RebuildOnWorker(*info))
        return;
    // A record not stored (a new query still waiting, one whose answer failed) keeps the page shown.
    if (info && !info->storedOnWorker) {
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
    heldKeys_ = nullptr;
    wholeToFollow_ = false;
    DropAhead();
    place_ = {};
    ++pageTag_;
    if (page_) {
        loading_ = true;
        const bool shown = page_->ShowHtml(html, LargePageFile());
        if (html.size() > kLargePage)
            malloc_trim(0); // what building a long page freed goes back to the system
        return shown;
    }
    if (light_)
        light_->ShowPage(html, pageTag_ > 1); // a page drawn again keeps the reader's place
    return true;
}

QString DocumentView::WrappedDocumentPage() const { return doc_ ? WrappedPage(*doc_) : QString(); }

void DocumentView::RebuildPage()
{
    if (!doc_)
        return;
    const DocumentKindInfo* info = KindInfo(doc_->Kind());
    if (!info || !info->settingsRebuild || RebuildOnWorker(*info))
        return;
    const QString page = NormalPage(*doc_, doc_->Id());
    if (!page.isEmpty())
        ShowPage(page);
}

bool DocumentView::CanReplaceInPlace() const
{
    return page_ && loadedOnce_ && !loading_ && !pageGone_ && !place_.pending;
}

void DocumentView::BuildPageOnWorker(bool documentsOwn, bool navigate, bool ahead)
{
    PageBuild build;
    build.ticket = ++*pageBuilds_;
    build.latest = pageBuilds_;
    build.doc = doc_;
    build.ctx = &ctx_;
    build.view = this;
    build.documentsOwn = documentsOwn;
    build.parted = page_ != nullptr;
    build.file = LargePageFile();
    // A refresh of a loaded page whose kind holds parts as data replaces its content in place: loading the page
    // anew costs the engine more than building it did. The first page, one still loading, one whose renderer died
    // and the fallback of a refused replacement are loaded; so are the pages of other kinds, whole documents of
    // their own.
    const DocumentKindInfo* info = KindInfo(doc_->Kind());
    build.inPlace = build.parted && !navigate && info && info->heldPartsPage && (ahead || CanReplaceInPlace());
    build.pageKeys = build.inPlace && !ahead ? heldKeys_ : nullptr;
    // The view's first page, when the kind has a quick head for it: the whole page follows in place.
    build.head = build.parted && !build.inPlace && pageTag_ == 0 && info && info->headPage && info->heldPartsPage;
    // Not started behind, even the whole page built while its head loads: the build holds the database's lock
    // through its read of the rows, and on a busy machine a thread below the normal priority would keep every other
    // user of the database, the UI thread included, waiting for seconds.
    workers_.Start([build = std::move(build)] { RunPageBuild(build); });
}

void DocumentView::RunPageBuild(const PageBuild& build)
{
    const DocumentKindInfo* info = KindInfo(build.doc->Kind());
    if (!info)
        return;
    // A head page is built alone: the whole page is built once it has loaded.
    QString body = build.head ? info->headPage(*build.doc) : QString();
    const bool head = !body.isEmpty();
    if (!head && build.inPlace)
        body = BuildSendingHeldParts(build, *info);
    else if (!head && info->normalPage)
        body = info->normalPage(*build.doc, build.doc->Id());
    if (build.documentsOwn && !build.parted)
        build.doc->SetHtml(body); // the light view's page; the web view's is kept by the view alone
    const std::shared_ptr<BuiltPage> built = MakeBuiltPage(build, *info, std::move(body));
    if (!built)
        return; // a newer build is on its way
    built->head = head;
    if (built->page.size() > kLargePage)
        malloc_trim(0); // what building a long page freed goes back to the system
    PostToView(*build.ctx, build.view,
               [ticket = build.ticket, built](DocumentView& view) { view.OnPageBuilt(ticket, built); });
}

QString DocumentView::BuildSendingHeldParts(const PageBuild& build, const DocumentKindInfo& info)
{
    // The held parts go to the page while the rest is built: the page takes them in meanwhile.
    HeldPartBatch held;
    const auto send = [&build](QByteArray data) {
        if (data.isEmpty() || build.latest->load() != build.ticket)
            return;
        QString token = PutHeldData(build.latest, build.ticket, std::move(data));
        PostToView(*build.ctx, build.view, [ticket = build.ticket, token = std::move(token)](DocumentView& view) {
            view.SendHeldParts(ticket, token);
        });
    };
    // A part the page already holds is named, not sent again.
    const HeldKeys& kept = build.pageKeys;
    QString body
        = info.heldPartsPage(*build.doc, [&](int part, const QString& key, const std::function<QString()>& json) {
              send(kept && kept->count(key) ? held.AddKept(part, key) : held.Add(part, json()));
          });
    send(held.Take());
    return body;
}

std::shared_ptr<DocumentView::BuiltPage> DocumentView::MakeBuiltPage(const PageBuild& build,
                                                                     const DocumentKindInfo& info, QString body)
{
    auto built = std::make_shared<BuiltPage>();
    built->page = WrapPage(*build.ctx, body, build.doc->Kind(), info.normalWrap);
    body = QString();
    built->parted = build.parted;
    if (build.inPlace) {
        if (build.latest->load() != build.ticket)
            return nullptr;
        built->replace = ReplacementCalls(built->page, build.ticket, PlaceRowsLiteral(build.doc.get()));
    }
    if (build.parted && built->replace.empty()) {
        const std::lock_guard<std::mutex> lock(PageFileMutex());
        if (build.latest->load() != build.ticket)
            return nullptr;
        built->prepared = PreparePage(built->page, build.file);
    }
    return built;
}

void DocumentView::SendHeldParts(std::uint64_t ticket, const QString& token)
{
    // Parts of an older build, or for a page that began loading meanwhile, are not wanted: the body that comes
    // with them is refused and the page loaded anew.
    if (ticket == pageBuilds_->load() && ticket == ahead_.ticket && loading_)
        ahead_.tokens.push_back(token); // the head page is still loading
    else if (ticket == pageBuilds_->load() && CanReplaceInPlace())
        page_->runJavaScript(QStringLiteral("quilloraView.hold(%1, '%2')").arg(ticket).arg(token),
                             QWebEngineScript::ApplicationWorld);
    else
        DropHeldData(pageBuilds_.get(), ticket);
}

void DocumentView::OnPageBuilt(std::uint64_t ticket, const std::shared_ptr<BuiltPage>& built)
{
    // A build started later (the stored data changed again meanwhile) brings the newer page.
    if (ticket != pageBuilds_->load() || !doc_ || !KindInfo(doc_->Kind()))
        return;
    if (built->parted != (page_ != nullptr)) {
        BuildPageOnWorker(false); // the view changed its kind meanwhile
        return;
    }
    if (!page_) {
        ShowPage(built->page);
        return;
    }
    if (!built->replace.empty() && ticket == ahead_.ticket && loading_) {
        ahead_.built = built; // put in place once the head page has loaded
        return;
    }
    if (!built->replace.empty()) {
        if (CanReplaceInPlace())
            ReplaceInPlace(ticket, built);
        else
            BuildPageOnWorker(false, true); // the page started loading or went away meanwhile: it is loaded anew
        return;
    }
    if (!loadedOnce_ || pageGone_ || loading_ || place_.pending) {
        // The place to come back to, if any, is still the one read before the page now loading.
        pageGone_ = false;
        ShowBuiltPage(*built);
        return;
    }
    // A refresh: the reader's place on the page shown now is where the new page goes once it has loaded. The
    // place is the row at the top of the window, as far below the window's top as it was: the rows above it may
    // stand in at an estimated height in either page.
    QPointer<DocumentView> self(this);
    page_->runJavaScript(QStringLiteral("quilloraView.readPlace(") + PlaceRowsLiteral(doc_.get()) + u')',
                         QWebEngineScript::ApplicationWorld, [self, ticket, built](const QVariant& at) {
                             if (!self || ticket != self->pageBuilds_->load())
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
    shown_ = std::move(built.page);
    heldKeys_ = nullptr; // told by the page once it has loaded
    ++pageTag_;
    wholeToFollow_ = built.head;
    DropAhead();
    loading_ = page_->ShowPrepared(built.prepared);
    built.prepared = PreparedPage();
    // The whole page is built while the head loads (a new render process takes most of that time), not after.
    if (wholeToFollow_ && loading_) {
        BuildPageOnWorker(false, false, true);
        ahead_.ticket = pageBuilds_->load();
    }
}

bool DocumentView::TakeAhead()
{
    auto ahead = std::exchange(ahead_, {});
    if (!ahead.ticket)
        return false;
    if (ahead.ticket != pageBuilds_->load()) {
        DropHeldData(pageBuilds_.get(), ahead.ticket);
        return false;
    }
    for (const QString& token : ahead.tokens)
        SendHeldParts(ahead.ticket, token);
    if (ahead.built)
        OnPageBuilt(ahead.ticket, ahead.built);
    return true; // else what it sends from now on goes to the page as it comes
}

void DocumentView::DropAhead()
{
    if (ahead_.ticket)
        DropHeldData(pageBuilds_.get(), ahead_.ticket);
    ahead_ = {};
}

void DocumentView::ReplaceInPlace(std::uint64_t ticket, const std::shared_ptr<BuiltPage>& built)
{
    shown_ = std::move(built->page);
    heldKeys_ = nullptr; // told by the page once its body is in place
    ++pageTag_;
    wholeToFollow_ = false;
    built->replace.back() += QStringLiteral("%1)").arg(pageTag_);
    SendReplacement(ticket, built, 0);
}

void DocumentView::SendReplacement(std::uint64_t ticket, const std::shared_ptr<BuiltPage>& built, std::size_t next)
{
    // A newer build replaces the page itself; a page that began loading meanwhile gets the newest page anyway.
    if (ticket != pageBuilds_->load() || !CanReplaceInPlace())
        return;
    QPointer<DocumentView> self(this);
    const QString script = std::move(built->replace[next]);
    if (next + 1 < built->replace.size()) {
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld);
        QTimer::singleShot(0, this, [self, ticket, built, next] {
            if (self)
                self->SendReplacement(ticket, built, next + 1);
        });
        return;
    }
    built->replace.clear();
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, ticket](const QVariant& keys) {
        // 'later': the page waits for held rows still on their way and says the outcome through its bridge.
        if (self && keys != QVariant(QStringLiteral("later")))
            self->OnBodyReplaced(ticket, keys);
    });
}

void DocumentView::OnBodyReplaced(std::uint64_t ticket, const QVariant& keys)
{
    DropHeldData(pageBuilds_.get(), ticket); // what the page did not take
    if (ticket != pageBuilds_->load())
        return;
    if (keys.typeId() == QMetaType::QVariantList) {
        heldKeys_ = HeldKeysOf(keys);
        return;
    }
    // Refused (the page lacks a script the new content needs) or failed: the new page is loaded instead.
    BuildPageOnWorker(false, true);
}

void DocumentView::RestorePlace()
{
    if (!page_ || !place_.pending)
        return;
    place_.pending = false;
    const QString script
        = QStringLiteral("quilloraView.comeBack(") + PlaceRowsLiteral(doc_.get())
          + QStringLiteral(", %1, %2, %3, %4)").arg(place_.row).arg(place_.x).arg(place_.y).arg(place_.rowTop);
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld);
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
    sending_ = info->worker == KindWorker::SendQuery && doc_->Id() == 0;
    StartKindWorker(*info);
}

void DocumentView::OnPageReady()
{
    if (!doc_)
        return;
    const DocumentKindInfo* info = KindInfo(doc_->Kind());
    if (info) {
        if (info->readyPage)
            doc_->SetHtml(info->readyPage(*doc_));
        ShowPage(WrapPage(ctx_, doc_->Html(), doc_->Kind(), info->readyWrap));
    }
    if (sending_) {
        sending_ = false;
        emit queryAnswered(doc_->PaidModel() > 0);
        // Titled by the stored row, "#0" when the answer failed and nothing was stored.
        doc_->SetTitle(SentTitle(doc_->Id()));
        setWindowTitle(doc_->Title());
    }
    if (info && info->worker == KindWorker::SyncBalance)
        ctx_.balanceUpdateRunning = false;
}

void DocumentView::OnPageFailed()
{
    const int kind = doc_ ? doc_->Kind() : kDocQuery;
    ShowPage(WrapPage(ctx_, QStringLiteral("Не удалось получить ответ от сервера."), kind, PageWrap::Sheet));
}

void DocumentView::OnRefusedLink(const QString& href)
{
    // A link of the page's own text (a help page's link to a page beside it, a mail address): the program opens
    // web pages only, and says so rather than doing nothing.
    NotifyUser(QStringLiteral("Ссылку «%1» открыть нельзя: программа открывает только адреса веб-страниц "
                              "(http и https).")
                   .arg(QuoteOutside(href.simplified())));
}

void DocumentView::OnExternalCall(const QString& name, const QVariant& argument)
{
    if (const auto call = ParseExternalCall(name, argument))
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
