#pragma once
// A document: one window's page, identified by kind and id. Its first page is built at once on the UI thread;
// the slow work of its kind (sending a query, syncing the balance, downloading help) runs in RefreshDocument on a
// page worker, which holds the document alive until it ends, so closing the window never frees what a worker
// is writing. The page text, the id and the temporary files are guarded, since the UI may read them while a
// worker runs.

#include "app/selected_models.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

struct AppContext;

enum DocumentKind : int {
    kDocExamples = 0,
    kDocQuery = 1,
    kDocJournal = 2,
    kDocCatalogue = 3,
    kDocModels = 4,
    kDocBalance = 5,
    kDocHelp = 6,
};

class CVantorelDoc {
public:
    explicit CVantorelDoc(AppContext& ctx);
    ~CVantorelDoc();
    CVantorelDoc(const CVantorelDoc&) = delete;
    CVantorelDoc& operator=(const CVantorelDoc&) = delete;

    // Sets kind and id; what the kind builds is in document_kinds.h (InitDocument, RefreshDocument).
    void SetKindAndId(int kind, std::int64_t id);
    // Takes the request and whether its model is paid.
    void SetRequest(const QueryRequest& request);
    // Removes the document's temporary files, each on its own; failures are passed over.
    void OnCloseDocument();

    int Kind() const { return kind_.load(); }
    std::int64_t Id() const { return id_.load(); }
    QString Html() const;
    void SetHtml(const QString& html);
    QString Title() const;
    void SetTitle(const QString& title);
    QueryRequest Request() const;
    int PaidModel() const { return paidModel_.load(); }
    QStringList TempFiles() const;
    void AddTempFiles(const QStringList& files);

    // The page of a new query while it waits for its answer.
    QString WaitingPage() const;
    // The page of a stored query while its worker renders it.
    static QString LoadingPage();
    static QString ModelsUpdateBanner(AppContext& ctx);

    // Runs the query job: rowId 0 sends the document's request (and the document takes the stored row's id),
    // above 0 renders that stored query (mode 0 the screen page, 1 the print and export layout) and takes its
    // texts back. Any thread.
    QString RunQuery(std::int64_t rowId, int mode);

    // The reason the last catalogue update failed, shown above the models table; empty when it did not fail.
    QString UpdateError() const;
    void SetUpdateError(const QString& text);

    AppContext& Context() const { return ctx_; }

private:
    bool closed_ = false; // under mutex_: set when the window closed and its files were removed
    std::atomic<bool> closing_{false}; // set when the window closed: a query's transfer under way ends
    AppContext& ctx_;
    std::atomic<int> kind_{kDocExamples};
    std::atomic<std::int64_t> id_{0};
    std::atomic<int> paidModel_{0};
    mutable std::mutex mutex_;
    QString html_;
    QString title_;
    QueryRequest request_;
    QStringList tempFiles_;
    QString updateError_;
};

using DocumentPtr = std::shared_ptr<CVantorelDoc>;
