/*
 * Runs a document's refresh, catalogue check or balance sync on a WorkerPool thread and carries
 * the outcome back to the UI thread. StartPageWorker wraps deliver in a post function that queues
 * onto the application object, and each procedure calls post at most once.
 */
#include "app/page_workers.h"

#include "app/app_context.h"
#include "app/document_kinds.h"
#include "app/page_sources.h"
#include "app/worker_pool.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>
#include <exception>
#include <thread>
#include <memory>

void RunQueryThread(const DocumentPtr& doc, const PostPageResult& post)
{
    // Unlike the other procedures, a null document still gets an answer, so its window is not left
    // waiting.
    if (!doc) {
        post(PageResult::Failed);
        return;
    }
    RefreshDocument(*doc);
    post(PageResult::Ready);
}

void CheckModelsCatalogueThread(AppContext& ctx, const DocumentPtr& doc, const PostPageResult& post)
{
    if (!doc)
        return;
    // exchange returns the previous value, so only the caller that flips the flag from false runs
    // the check.
    if (ctx.catalogueCheckRunning.exchange(true)) {
        // One download at a time: a window opened meanwhile waits for the one under way and then shows the
        // table it left.
        while (ctx.catalogueCheckRunning.load() && !ctx.exiting.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        post(PageResult::Ready);
        return;
    }
    CatalogueCheckResult result;
    try {
        result = ctx.pages.checkCatalogue(ctx);
    } catch (const std::exception& e) {
        result.outcome = CatalogueCheckOutcome::Failed;
        result.error = QString::fromUtf8(e.what()); // the page says what failed
    }
    ctx.modelsUpdating = false; // the window leaves its banner whatever happened
    doc->SetUpdateError(result.outcome == CatalogueCheckOutcome::Failed ? result.error : QString());
    // Cleared only after the document holds the outcome, so a call waiting above posts after the
    // error is set.
    ctx.catalogueCheckRunning = false;
    post(PageResult::Ready);
}

void RefreshPageThread(const DocumentPtr& doc, const PostPageResult& post)
{
    if (!doc)
        return;
    RefreshDocument(*doc);
    post(PageResult::Ready);
}

void SyncBalanceThread(AppContext& ctx, const DocumentPtr& doc, const PostPageResult& post)
{
    RefreshPageThread(doc, post);
    // Cleared even when doc is null and nothing was posted.
    ctx.balanceUpdateRunning = false;
}

bool StartPageWorker(WorkerPool& pool, AppContext& ctx, PageWorker worker, const DocumentPtr& doc, QObject* receiver,
                     std::function<void(PageResult)> deliver)
{
    if (!receiver)
        return false;
    QPointer<QObject> target(receiver);
    AppContext* context = &ctx;
    // Shared by every copy of post, on the worker and in each queued call, so all of them reach
    // one deliver.
    auto handOver = std::make_shared<std::function<void(PageResult)>>(std::move(deliver));
    PostPageResult post = [target, context, handOver](PageResult result) {
        // Checked when the worker posts; a result already queued is still delivered if its
        // receiver lives.
        if (context->exiting.load())
            return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // The receiver is looked at on the UI thread only; a closed window drops the result.
        QMetaObject::invokeMethod(
            app,
            [target, handOver, result] {
                if (target)
                    (*handOver)(result);
            },
            Qt::QueuedConnection);
    };
    return pool.Start([worker, doc, context, post] {
        switch (worker) {
        case PageWorker::RunQuery: RunQueryThread(doc, post); break;
        case PageWorker::CheckModelsCatalogue: CheckModelsCatalogueThread(*context, doc, post); break;
        case PageWorker::RefreshPage: RefreshPageThread(doc, post); break;
        case PageWorker::SyncBalance: SyncBalanceThread(*context, doc, post); break;
        }
    });
}
