#pragma once
// Where the documents get their pages and their slow work from: the page builders, the query job and the
// model catalogue update. Each entry is a plain function so that a builder is wired in one place and tests can
// put a stand-in in the application's copy. Entries may be called on the UI thread and on page workers alike.

#include "app/selected_models.h"
#include "render/queries_page.h"
#include "service/model_catalogue.h"

#include <QString>
#include <QStringList>

#include <atomic>

#include <cstdint>
#include <functional>
#include <optional>

struct AppContext;

// One run of the query job for a document.
struct QueryRun {
    std::int64_t rowId = 0; // in: 0 sends the request, above 0 reads that stored query; out: the stored row
    QueryRequest request; // in: the document's request; out: texts written back from a stored query
    int paidModel = 0;
    int mode = 0; // 0 the screen page, 1 the print and export layout
    QStringList tempFiles; // out: files re-created for a stored query, removed when the document closes
    const std::atomic<bool>* stop = nullptr; // set when the document closes: a transfer under way ends
};

// How a body is placed into a whole page.
enum class PageWrap {
    None,
    Sheet,
    SheetWithHighlight,
    Plain,
    PlainWithHighlight
};

struct PageSources {
    std::function<QString(AppContext&)> examplesPage; // complete page
    // rowsAsData: the page for the web view's screen, rows past its first screen held as data; else (the light
    // view, print, export) every row as markup. held, when set, takes the held rows while the page is built.
    std::function<QString(AppContext&, bool rowsAsData, const HeldPartSink& held)> journalBody;
    // The web view's first screen of the journal: its head and first rows, the other rows standing in for the
    // page that follows in place (unset: the first page is the whole one).
    std::function<QString(AppContext&)> journalHead;
    std::function<QString(AppContext&, const QString& updateError)> modelsBody;
    std::function<QString(AppContext&, bool sync)> balanceBody; // sync downloads first (worker threads only)
    std::function<QString(AppContext&, bool download)> helpPage; // complete page
    std::function<QString(AppContext&, const QueryRequest&)> queryBlock;
    std::function<QString(AppContext&, QueryRun&)> runQuery; // the query job's HTML
    // One check of the service's model catalogue: downloaded once, loaded when newer (the model names are
    // reloaded then), the models-updating flag cleared on every way out.
    std::function<CatalogueCheckResult(AppContext&)> checkCatalogue;
    std::function<QString(AppContext&, const QString& body, int kind, PageWrap wrap)> wrap;
    std::function<QString()> waitingGif; // start of an img element
    std::function<QString()> modelsUpdateGif; // a whole img element
};
