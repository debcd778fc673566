#pragma once
// The page workers: the slow work of a document (sending a new query, checking and updating the model
// catalogue, syncing the balance, downloading help) on a thread of the WorkerPool, with the result handed to
// the document's window on the UI thread. A worker keeps its document alive; a window closed meanwhile simply
// gets nothing.

#include "app/document.h"

#include <functional>

struct AppContext;
class QObject;
class WorkerPool;

enum class PageWorker {
    RunQuery,
    CheckModelsCatalogue,
    RefreshPage,
    SyncBalance
};
enum class PageResult {
    Ready,
    Failed
};
using PostPageResult = std::function<void(PageResult)>;

// The procedures, run on the calling thread. doc may be null (the view had no document).
void RunQueryThread(const DocumentPtr& doc, const PostPageResult& post);
// One check of the model catalogue for the models document: whatever its outcome the page is posted ready, so
// the window always ends on the table; a failure's reason goes with the document to be shown above it.
void CheckModelsCatalogueThread(AppContext& ctx, const DocumentPtr& doc, const PostPageResult& post);
// The refresh of the document's kind.
void RefreshPageThread(const DocumentPtr& doc, const PostPageResult& post);
// The same for a balance sync: the balance-update flag is cleared when the work ends, whoever set it.
void SyncBalanceThread(AppContext& ctx, const DocumentPtr& doc, const PostPageResult& post);

// Starts a procedure for the document on a worker thread; the result is handed to deliver on the UI thread,
// unless the receiver is gone or the program is exiting by then. doc may be null (the procedures then post a failure).
// False when there is no receiver or the pool no longer takes work.
bool StartPageWorker(WorkerPool& pool, AppContext& ctx, PageWorker worker, const DocumentPtr& doc, QObject* receiver,
                     std::function<void(PageResult)> deliver);
