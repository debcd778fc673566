/*
 * Builds the table of page sources the documents call. Each entry is a lambda that takes the
 * application context, hands the renderer, query job or catalogue check the parts of the context
 * it needs (database, settings, session, folders, name lists), and returns its result. Page
 * objects are built anew on every call, so no entry keeps state between calls. Only the balance
 * entry's sync flag, the query run and the wrap choice pick between branches.
 */
#include "app/default_page_sources.h"

#include "app/app_context.h"
#include "core/database.h"
#include "core/text_utils.h"
#include "render/balance_page.h"
#include "render/facade_content.h"
#include "render/models_page.h"
#include "render/page_wrappers.h"
#include "render/queries_page.h"
#include "render/query_fragments.h"
#include "service/balance_sync.h"
#include "service/help_download.h"
#include "service/model_catalogue.h"
#include "service/query_job.h"
#include "service/service_session.h"

PageSources DefaultPageSources()
{
    PageSources s;
    // The examples page is read from assets.db in the assets folder, opened again on each call.
    s.examplesPage = [](AppContext& ctx) {
        FacadeContent facade(ctx.folders.AssetsPath + QStringLiteral("/assets.db"));
        return facade.Build();
    };
    // The journal reads on a connection of its own: its long reads leave the shared one free for the UI thread.
    s.journalBody = [](AppContext& ctx, bool rowsAsData, const HeldPartSink& held) {
        // The body and the head both call EnsureJournalIndex before building, with the address of
        // the context's exiting flag, so whichever of them runs first does the work.
        EnsureJournalIndex(ctx.db, &ctx.exiting);
        QueriesPage page(&ctx.db.Reader(), ctx.Settings(), ctx.ChatsFile(), ctx.WebView2(), &ctx.chatNames);
        // The caller decides whether rows come as data and where held parts go.
        page.SetRowsAsData(rowsAsData);
        page.SetHeldPartSink(held);
        return page.Build();
    };
    s.journalHead = [](AppContext& ctx) {
        // A file of an older run gets it once (the UI's statements meanwhile go on); every later head reads only it.
        EnsureJournalIndex(ctx.db, &ctx.exiting);
        QueriesPage page(&ctx.db.Reader(), ctx.Settings(), ctx.ChatsFile(), ctx.WebView2(), &ctx.chatNames);
        // The head differs from the body in two fixed settings and in having no held-part sink:
        // its rows are always data and are marked as still to come.
        page.SetRowsAsData(true);
        page.SetRowsToCome(true);
        return page.Build();
    };
    s.modelsBody = [](AppContext& ctx, const QString& updateError) {
        // Unlike the journal, the models page is given the shared database rather than the reader
        // connection; the update error text is passed on as received.
        ModelsPage page(ctx.db, ctx.Settings(), ctx.WebView2());
        page.SetUpdateError(updateError);
        return page.Build();
    };
    s.balanceBody = [](AppContext& ctx, bool sync) {
        BalancePageSources sources;
        sources.db = &ctx.db;
        sources.settings = ctx.Settings();
        sources.modelNames = &ctx.modelNames;
        sources.webView2 = ctx.WebView2();
        // Only a sync call gets a synchronizer; with sync false, synchronize keeps its default and
        // Build receives the same false.
        if (sync)
            sources.synchronize = BalanceSynchronizer(&ctx.db, ctx.Settings(), ctx.session.get());
        BalancePage page(sources);
        return page.Build(sync);
    };
    s.helpPage = [](AppContext& ctx, bool download) {
        // The download flag, data folder, settings and session go straight to HelpPage.
        return HelpPage(download, ctx.folders.DataPath, ctx.Settings(), ctx.session.get());
    };
    s.queryBlock = [](AppContext& ctx, const QueryRequest& request) {
        // The block is built from the request's text and model names alone, and QueryBlockHtml
        // gets a null pointer and a default string for its other inputs.
        const QueryBlockInput input = MakeQueryBlockInput(request.text, request.model, request.modelName,
                                                          request.modelPrename, 1, ctx.Settings());
        return QueryBlockHtml(input, nullptr, std::string());
    };
    s.runQuery = [](AppContext& ctx, QueryRun& run) {
        QueryContext qc;
        qc.settings = ctx.Settings();
        qc.database = &ctx.db;
        qc.session = ctx.session.get();
        qc.folders = &ctx.folders;
        qc.modelNames = &ctx.modelNames;
        qc.languageNames = &ctx.languageNames;
        // In paper layout webView2InUse points at this constant rather than at the live
        // useWebView2 flag; it is static so the pointer stays valid after the lambda returns.
        static const std::atomic<int> kWebForm{1};
        qc.webView2InUse = AppContext::paperLayout ? &kWebForm : &ctx.useWebView2;
        qc.clientId = ctx.clientId;
        // The job stops on the flag the caller put in the run (the document passes its closing
        // flag).
        qc.stop = run.stop;
        // The job works on its own copy; the worker hands the changes back to the document.
        QueryJobDocument doc{run.request, run.paidModel, run.rowId, {}};
        QueryJob job(run.rowId, &doc, static_cast<std::uint8_t>(run.mode));
        const QueryJobResult result = RunQueryJob(qc, job);
        // The record id, possibly new, and the request as the job left it go back through the run;
        // temp files are appended, so files already listed stay listed.
        run.rowId = result.recordId;
        run.request = doc.request;
        run.tempFiles += doc.tempFiles;
        return result.html;
    };
    s.checkCatalogue = [](AppContext& ctx) {
        CatalogueUpdateTarget target;
        target.databasePath = ctx.DatabaseFile();
        target.settings = ctx.Settings();
        target.download.abort = &ctx.exiting; // shut-down does not wait for a slow download
        target.names = &ctx.modelNames;
        target.sharedDb = &ctx.db;
        return CheckModelCatalogue(target, &ctx.modelsUpdating);
    };
    // None returns the body unchanged; the Sheet forms also take the document kind and settings,
    // and the Plain forms take only the WebView2 flag.
    s.wrap = [](AppContext& ctx, const QString& body, int kind, PageWrap wrap) {
        switch (wrap) {
        case PageWrap::None: return body;
        case PageWrap::Sheet: return SheetPageHtml(body, kind, ctx.Settings(), ctx.WebView2());
        case PageWrap::SheetWithHighlight:
            return SheetPageHtmlWithHighlight(body, kind, ctx.Settings(), ctx.WebView2());
        case PageWrap::Plain: return PlainPageHtml(body, ctx.WebView2());
        case PageWrap::PlainWithHighlight: return PlainPageHtmlWithHighlight(body, ctx.WebView2());
        }
        // Reached only for a value outside the listed cases, which also returns the body
        // unchanged.
        return body;
    };
    // The GIF snippets are returned as the renderer gives them; the document adds the rest of the
    // markup around them.
    s.waitingGif = [] { return WaitingGifHtml(); };
    s.modelsUpdateGif = [] { return ModelsUpdateGifHtml(); };
    return s;
}
