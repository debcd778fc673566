#include "app/document_kinds.h"

#include "app/app_context.h"
#include "app/document.h"
#include "core/html_text.h"
#include "core/text_utils.h"

#include <exception>

namespace {

AppContext& Ctx(CVantorelDoc& doc) { return doc.Context(); }

// Examples (0).

QString ExamplesPage(CVantorelDoc& doc) { return Ctx(doc).pages.examplesPage(Ctx(doc)); }

QString ExamplesPageOf(CVantorelDoc& doc, std::int64_t) { return ExamplesPage(doc); }

// Query (1) and the query a catalogue window shows (3).

QString QueryFirstPage(CVantorelDoc& doc)
{
    const std::int64_t id = doc.Id();
    // An unanswered query is never sent from here: only its worker sends it.
    if (id == 0)
        return doc.WaitingPage();
    // A stored answer is rendered by the window's worker, as a new one is: a long or odd answer never holds the
    // window.
    return id > 0 ? doc.LoadingPage() : QString();
}

void SendOrReadQuery(CVantorelDoc& doc)
{
    // A query is sent once: a document that already has its row reads it instead.
    doc.SetHtml(doc.RunQuery(doc.Id() > 0 ? doc.Id() : 0, 0));
}

// Without a stored row there is nothing to render anew, and rendering id 0 would send the query again: a query
// window keeps its own page, the catalogue's page pane has none.

QString StoredQuery(CVantorelDoc& doc, std::int64_t id) { return id > 0 ? doc.RunQuery(id, 0) : doc.Html(); }

QString StoredQueryOnPaper(CVantorelDoc& doc, std::int64_t id)
{
    return WithoutButtonGlyphs(id > 0 ? doc.RunQuery(id, 1) : doc.Html());
}

QString CatalogueQuery(CVantorelDoc& doc, std::int64_t id) { return id > 0 ? doc.RunQuery(id, 0) : QString(); }

QString CatalogueQueryOnPaper(CVantorelDoc& doc, std::int64_t id)
{
    return id > 0 ? WithoutButtonGlyphs(doc.RunQuery(id, 1)) : QString();
}

// Journal (2).

QString JournalPageOf(CVantorelDoc& doc, std::int64_t) { return Ctx(doc).pages.journalBody(Ctx(doc), true, {}); }
QString JournalWithHeldParts(CVantorelDoc& doc, const HeldPartSink& sink)
{
    return Ctx(doc).pages.journalBody(Ctx(doc), true, sink);
}
QString JournalHead(CVantorelDoc& doc)
{
    return Ctx(doc).pages.journalHead ? Ctx(doc).pages.journalHead(Ctx(doc)) : QString();
}
QString JournalOnPaperOf(CVantorelDoc& doc, std::int64_t) { return Ctx(doc).pages.journalBody(Ctx(doc), false, {}); }

// Catalogue (3): its page pane starts empty.

QString EmptyPage(CVantorelDoc&) { return {}; }

// Models (4).

QString ModelsTable(CVantorelDoc& doc) { return Ctx(doc).pages.modelsBody(Ctx(doc), doc.UpdateError()); }

QString ModelsFirstPage(CVantorelDoc& doc)
{
    // The stored catalogue stays in sight under the banner while a download runs, however long it takes.
    return Ctx(doc).modelsUpdating.load() ? CVantorelDoc::ModelsUpdateBanner(Ctx(doc)) + ModelsTable(doc)
                                          : ModelsTable(doc);
}

QString ModelsTableOf(CVantorelDoc& doc, std::int64_t)
{
    // Settings dialogs and printing show the table as it stands, never the update banner.
    return ModelsTable(doc);
}

// Balance (5).

QString StoredBalance(CVantorelDoc& doc) { return Ctx(doc).pages.balanceBody(Ctx(doc), false); }

QString StoredBalanceOf(CVantorelDoc& doc, std::int64_t) { return StoredBalance(doc); }

void SyncBalance(CVantorelDoc& doc) { doc.SetHtml(Ctx(doc).pages.balanceBody(Ctx(doc), true)); }

// Help (6).

QString LocalHelp(CVantorelDoc& doc) { return Ctx(doc).pages.helpPage(Ctx(doc), false); }

QString LocalHelpOf(CVantorelDoc& doc, std::int64_t) { return LocalHelp(doc); }

void DownloadHelp(CVantorelDoc& doc)
{
    const QString page = Ctx(doc).pages.helpPage(Ctx(doc), true);
    if (page.size() > 64) // a short answer is no page: the local one stays
        doc.SetHtml(page);
}

DocumentKindInfo Examples()
{
    DocumentKindInfo k;
    k.kind = kDocExamples;
    k.title = "Примеры";
    k.buildOnWorker = true; // a card each, with its picture and text
    k.normalPage = ExamplesPageOf;
    k.printPage = ExamplesPageOf;
    return k;
}

DocumentKindInfo Query()
{
    DocumentKindInfo k;
    k.kind = kDocQuery;
    k.firstPage = QueryFirstPage;
    k.shownWrap = PageWrap::SheetWithHighlight;
    k.worker = KindWorker::SendQuery;
    k.refresh = SendOrReadQuery;
    k.readyWrap = PageWrap::SheetWithHighlight;
    k.normalPage = StoredQuery;
    k.normalWrap = PageWrap::SheetWithHighlight;
    k.storedOnWorker = true;
    k.printPage = StoredQueryOnPaper;
    k.printWrap = PageWrap::PlainWithHighlight;
    k.wordLocalAssets = true;
    return k;
}

DocumentKindInfo Journal()
{
    DocumentKindInfo k;
    k.kind = kDocJournal;
    k.title = "Журнал";
    k.buildOnWorker = true; // every stored query is listed
    k.shownWrap = PageWrap::Sheet;
    k.readyWrap = PageWrap::Sheet;
    k.normalPage = JournalPageOf;
    k.normalWrap = PageWrap::Sheet;
    // A refresh (after every answer) keeps the reader's place and selection: the page is not loaded anew.
    k.heldPartsPage = JournalWithHeldParts;
    k.placeRows = ".rows td.qn";
    // A long history is listed on a first screen at once, its other rows coming in place right after.
    k.headPage = JournalHead;
    k.printPage = JournalOnPaperOf;
    k.largePageFile = "log.html";
    return k;
}

DocumentKindInfo Catalogue()
{
    DocumentKindInfo k;
    k.kind = kDocCatalogue;
    k.title = "Каталог";
    k.firstPage = EmptyPage;
    k.shownWrap = PageWrap::Sheet;
    k.readyWrap = PageWrap::Sheet;
    // Its page pane shows one query of the catalogue; the tree pane has its own page setup.
    k.normalPage = CatalogueQuery;
    k.normalWrap = PageWrap::SheetWithHighlight;
    k.settingsRebuild = false;
    k.printPage = CatalogueQueryOnPaper;
    k.printWrap = PageWrap::PlainWithHighlight;
    k.wordLocalAssets = true;
    k.pdfApplies = false;
    return k;
}

DocumentKindInfo Models()
{
    DocumentKindInfo k;
    k.kind = kDocModels;
    k.title = "Модели ИИ";
    k.firstPage = ModelsFirstPage;
    k.shownWrap = PageWrap::Sheet;
    k.worker = KindWorker::CheckCatalogue;
    k.readyPage = ModelsTable;
    k.readyWrap = PageWrap::SheetWithHighlight;
    k.normalPage = ModelsTableOf;
    k.normalWrap = PageWrap::Sheet;
    k.printPage = ModelsTableOf;
    return k;
}

DocumentKindInfo Balance()
{
    DocumentKindInfo k;
    k.kind = kDocBalance;
    k.title = "Баланс";
    k.firstPage = StoredBalance;
    k.shownWrap = PageWrap::Sheet;
    k.worker = KindWorker::SyncBalance;
    k.refresh = SyncBalance;
    k.readyWrap = PageWrap::Sheet;
    k.normalPage = StoredBalanceOf;
    k.normalWrap = PageWrap::Sheet;
    k.printPage = StoredBalanceOf;
    return k;
}

DocumentKindInfo Help()
{
    DocumentKindInfo k;
    k.kind = kDocHelp;
    k.title = "Помощь";
    k.firstPage = LocalHelp;
    k.worker = KindWorker::Refresh;
    k.refresh = DownloadHelp;
    k.normalPage = LocalHelpOf;
    k.printPage = LocalHelpOf;
    return k;
}

const DocumentKindInfo kKinds[] = {Examples(), Query(), Journal(), Catalogue(), Models(), Balance(), Help()};

} // namespace

const DocumentKindInfo* KindInfo(int kind)
{
    for (const DocumentKindInfo& k : kKinds) {
        if (k.kind == kind)
            return &k;
    }
    return nullptr;
}

QString SentTitle(std::int64_t id) { return QStringLiteral("Запрос #") + QString::number(id); }

QString DocumentTitle(int kind, std::int64_t id)
{
    if (kind == kDocQuery)
        return id == 0 ? QStringLiteral("Новый запрос") : SentTitle(id);
    const DocumentKindInfo* info = KindInfo(kind);
    return info ? QString::fromUtf8(info->title) : QString();
}

bool InitDocument(CVantorelDoc& doc, int kind, std::int64_t id, const QueryRequest* request)
{
    if (!KindInfo(kind))
        return false;
    doc.SetKindAndId(kind, id);
    if (request)
        doc.SetRequest(*request);
    BuildFirstPage(doc, kind);
    doc.SetTitle(DocumentTitle(doc.Kind(), doc.Id()));
    return true;
}

int BuildFirstPage(CVantorelDoc& doc, int kind)
{
    const DocumentKindInfo* info = KindInfo(kind);
    if (!info)
        return 0;
    doc.SetHtml(info->firstPage ? info->firstPage(doc) : QString());
    return 1;
}

int RefreshDocument(CVantorelDoc& doc)
{
    try {
        const DocumentKindInfo* info = KindInfo(doc.Kind());
        if (info && info->refresh)
            info->refresh(doc);
    } catch (const std::exception& e) {
        doc.SetHtml(QStringLiteral("<p>Ошибка при подготовке страницы: ") + HtmlEscapeText(QString::fromUtf8(e.what()))
                    + QStringLiteral("</p>"));
    } catch (...) {
        doc.SetHtml(QStringLiteral("<p>Ошибка при подготовке страницы.</p>"));
    }
    return 1;
}

QString WrapPage(AppContext& ctx, const QString& body, int kind, PageWrap wrap)
{
    return ctx.pages.wrap(ctx, body, kind, wrap);
}

QString WrappedPage(CVantorelDoc& doc)
{
    const DocumentKindInfo* info = KindInfo(doc.Kind());
    if (!info)
        return {};
    return WrapPage(doc.Context(), doc.Html(), doc.Kind(), info->shownWrap);
}

QString NormalPage(CVantorelDoc& doc, std::int64_t id)
{
    const DocumentKindInfo* info = KindInfo(doc.Kind());
    if (!info || !info->normalPage)
        return {};
    return WrapPage(doc.Context(), info->normalPage(doc, id), doc.Kind(), info->normalWrap);
}

QString PrintLayout(CVantorelDoc& doc, std::int64_t id) { return PrintLayout(doc, doc.Kind(), id); }

QString PrintLayout(CVantorelDoc& doc, int kind, std::int64_t id)
{
    const DocumentKindInfo* info = KindInfo(kind);
    if (!info || !info->printPage)
        return {};
    const PaperLayoutScope paper;
    return WrapPage(doc.Context(), info->printPage(doc, id), kind, info->printWrap);
}

QString WordBody(CVantorelDoc& doc, std::int64_t id) { return WordBody(doc, doc.Kind(), id); }

QString WordBody(CVantorelDoc& doc, int kind, std::int64_t id)
{
    const DocumentKindInfo* info = KindInfo(kind);
    if (!info || !info->printPage || !info->wordApplies)
        return {};
    QString page = PrintLayout(doc, kind, id);
    if (info->wordLocalAssets) {
        page = NormalizeLineHeight(page);
        page.replace(QStringLiteral("https://appassets"), doc.Context().folders.AssetsPath);
    }
    return page;
}

QString WithoutButtonGlyphs(QString html)
{
    for (const char* glyph : {"&#x29C9;", "&#xE8A3;", "&#xE896;"})
        html.remove(QLatin1String(glyph));
    return html;
}
