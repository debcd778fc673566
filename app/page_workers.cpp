#include "app/page_workers.h"

#include "app/app_context.h"
#include "app/document_view.h"
#include "app/page_sources.h"
#include "app/worker_pool.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>

void RunQueryThread(const DocumentPtr& doc, const PostPageResult& post)
{
    if (!doc) {
        post(PageResult::Failed);
        return;
    }
    doc->Refresh();
    post(PageResult::Ready);
}

void CheckModelsCatalogueThread(AppContext& ctx, const DocumentPtr& doc, const PostPageResult& post)
{
    if (!doc)
        return;
    CatalogueCheckResult result;
    try {
        result = ctx.pages.checkCatalogue(ctx);
    } catch (const std::exception& e) {
        result.outcome = CatalogueCheckOutcome::Failed;
        result.error = QString::fromUtf8(e.what()); // the page says what failed
    }
    ctx.modelsUpdating = false; // the window leaves its banner whatever happened
    doc->SetUpdateError(result.outcome == CatalogueCheckOutcome::Failed ? result.error : QString());
    post(PageResult::Ready);
}

void RefreshPageThread(AppContext& ctx, const DocumentPtr& doc, const PostPageResult& post)
{
    if (!doc)
        return;
    const bool balance = doc->Kind() == kDocBalance;
    doc->Refresh();
    post(PageResult::Ready);
    if (balance)
        ctx.balanceUpdateRunning = false;
}

bool StartPageWorker(WorkerPool& pool, AppContext& ctx, PageWorker worker, DocumentView* view)
{
    if (!view)
        return false;
    DocumentPtr doc = view->Document();
    QPointer<DocumentView> target(view);
    AppContext* context = &ctx;
    PostPageResult post = [target, context](PageResult result) {
        if (context->exiting.load())
            return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // The view is looked at on the UI thread only; a closed view drops the result.
        QMetaObject::invokeMethod(
            app,
            [target, result] {
                if (!target)
                    return;
                if (result == PageResult::Ready)
                    target->OnPageReady();
                else
                    target->OnPageFailed();
            },
            Qt::QueuedConnection);
    };
    return pool.Start([worker, doc, context, post] {
        switch (worker) {
        case PageWorker::RunQuery: RunQueryThread(doc, post); break;
        case PageWorker::CheckModelsCatalogue: CheckModelsCatalogueThread(*context, doc, post); break;
        case PageWorker::RefreshPage: RefreshPageThread(*context, doc, post); break;
        }
    });
}

bool StartBalanceRefresh(WorkerPool& pool, AppContext& ctx, DocumentView* view)
{
    if (!view || ctx.balanceUpdateRunning.exchange(true))
        return false;
    if (!StartPageWorker(pool, ctx, PageWorker::RefreshPage, view)) {
        ctx.balanceUpdateRunning = false;
        return false;
    }
    return true;
}
