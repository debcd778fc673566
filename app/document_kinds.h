#pragma once
// One description per document kind: its title, the page it starts with, the slow work its window starts, the
// page shown when that work is done, the normal page that settings dialogs and the end of printing rebuild and
// how it is rebuilt (here, on a worker, in place), the plain layout of printing and export, and whether export
// and print apply. Everything in the program that depends on the kind reads it from here; a new kind is one more
// row of the table in document_kinds.cpp.

#include "app/page_sources.h"

#include <QString>

#include <cstdint>

class CVantorelDoc;
struct AppContext;

// The worker a window of the kind starts when it is first shown.
enum class KindWorker {
    None,
    SendQuery, // a new record (id 0) is sent, its answer signalled; a stored one is read and rendered
    CheckCatalogue, // the model catalogue is checked and, when newer, loaded
    SyncBalance, // the balance is synchronised (one at a time in the program)
    Refresh, // the kind's refresh runs on a worker
};

struct DocumentKindInfo {
    int kind = -1;
    const char* title = ""; // UTF-8; a query's title depends on its id (DocumentTitle)

    // The page the document starts with.
    QString (*firstPage)(CVantorelDoc& doc) = nullptr;
    PageWrap shownWrap = PageWrap::None; // how a view wraps the document's page
    KindWorker worker = KindWorker::None;
    // The worker's part for SendQuery, SyncBalance and Refresh: leaves the new page in the document.
    void (*refresh)(CVantorelDoc& doc) = nullptr;
    // The page shown when the worker is done (null: the document's page), and its wrap.
    QString (*readyPage)(CVantorelDoc& doc) = nullptr;
    PageWrap readyWrap = PageWrap::None;

    // The normal page of the record `id` (the document's own id, or the query a catalogue window shows), built
    // anew with the current settings, and its wrap.
    QString (*normalPage)(CVantorelDoc& doc, std::int64_t id) = nullptr;
    PageWrap normalWrap = PageWrap::None;
    // Whether a settings dialog's OK (page setup, table settings) rebuilds the normal page.
    bool settingsRebuild = true;
    // The normal page may take long to build (it grows with the stored data): a window builds it on a worker,
    // also as its first page, and shows it when it is ready.
    bool buildOnWorker = false;
    // The normal page of a stored record (id above 0) is rendered again by the kind's worker, never on the UI
    // thread (a stored answer may be long or odd); a record not stored keeps the page shown when the light view
    // takes over.
    bool storedOnWorker = false;
    // The normal page built with its parts held as data handed to sink while it is built (see HeldPartSink).
    // Set: a rebuild of a loaded page in the web view puts the new body in place of the shown one, the held parts
    // going to the page ahead of it, and the reader stays where he was; null: a rebuild loads the page anew.
    QString (*heldPartsPage)(CVantorelDoc& doc, const HeldPartSink& sink) = nullptr;
    // The cells that number the rows of the page (a CSS selector): a refreshed page takes the reader back to the
    // row that was at the window's top. Empty: back to the same scroll position.
    const char* placeRows = "";
    // With heldPartsPage: the first page a web view shows, quick to build and load (the head and the first
    // screen, the other rows standing in), the whole page following in place as soon as it has loaded. Null or
    // empty: the first page is the whole one.
    QString (*headPage)(CVantorelDoc& doc) = nullptr;

    // The plain layout of printing and PDF export, and its wrap.
    QString (*printPage)(CVantorelDoc& doc, std::int64_t id) = nullptr;
    PageWrap printWrap = PageWrap::Plain;
    // The Word body refers to the assets by their local path and has line heights normalised.
    bool wordLocalAssets = false;
    bool printApplies = true;
    bool pdfApplies = true;
    bool wordApplies = true;

    // The file a page too large for the web view goes to in the temp folder (empty: named by the id).
    const char* largePageFile = "";
};

// The description of a kind; null for a number that is no kind.
const DocumentKindInfo* KindInfo(int kind);

// "Запрос #<id>" for a query with an id, "Новый запрос" for id 0, the kind's title otherwise.
QString DocumentTitle(int kind, std::int64_t id);
// The title of a sent record once its answer is shown: "Запрос #<id>", "#0" when nothing was stored.
QString SentTitle(std::int64_t id);

// Sets kind, id and (when given) the request, builds the first page and the title. False when the kind is not
// one of the seven (the document does not change then).
bool InitDocument(CVantorelDoc& doc, int kind, std::int64_t id, const QueryRequest* request);
// Replaces the document's page by the first page of the kind; 0 for an unknown kind.
int BuildFirstPage(CVantorelDoc& doc, int kind);
// The kind's slow work on the calling (worker) thread; a failure leaves an error page. 1 on every path.
int RefreshDocument(CVantorelDoc& doc);

// A body placed into a whole page of the kind.
QString WrapPage(AppContext& ctx, const QString& body, int kind, PageWrap wrap);

// The page of the document wrapped as its kind shows it.
QString WrappedPage(CVantorelDoc& doc);
// The normal page of the record, wrapped; empty when the kind rebuilds nothing.
QString NormalPage(CVantorelDoc& doc, std::int64_t id);
// The print and PDF layout of the record, wrapped; empty when the kind is not printed.
QString PrintLayout(CVantorelDoc& doc, std::int64_t id);
// The Word body of the record: the plain layout, for queries with the assets by their local path.
QString WordBody(CVantorelDoc& doc, std::int64_t id);
// The same two in the layout of another kind: the catalogue's tree exports its selected query as a query.
QString PrintLayout(CVantorelDoc& doc, int kind, std::int64_t id);
QString WordBody(CVantorelDoc& doc, int kind, std::int64_t id);

// The icons of a query page's copy, enlarge and save buttons, which paper does not show.
QString WithoutButtonGlyphs(QString html);
