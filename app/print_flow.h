#pragma once
// Printing and PDF export of a document view. The page is shown once more in its plain print layout; when that
// layout has loaded and its formulas and code blocks are typeset, it goes to the printer (through the print
// dialog) or into a PDF file in the temporary folder, and then the page of what the window shows comes back. One
// job at a time per view: print and export never overlap. Every job ends: a layout that cannot be shown or loaded
// ends it with a message, and a layout whose formulas could not be typeset is never output. The light view prints
// its own document instead.

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class DocumentView;
class QPrintDialog;
class QPrinter;
class QTimer;

// "export_YYYYMMDD_hhmmss_zzz.pdf" of the local time, in folder (a separator is added when it has none).
QString MakePdfExportPath(const QString& folder, const QDateTime& now = QDateTime::currentDateTime());

// What the flow asks of the program around it; tests record the calls.
struct PrintFlowEnv {
    std::function<void(const QString& path)> openFile; // the desktop's program for the file
    std::function<void(const QString& text)> report; // a failure the user is told about
    std::function<int(QPrintDialog& dialog)> runDialog; // the print dialog, modal; its result code
    // Shows again the page of what the window has selected now; false leaves it to the flow, which shows the
    // page that was there before the job.
    std::function<bool(DocumentView* view)> restorePage;
    QString tempFolder;
    int loadTimeoutMs = 60000; // a layout that has made no load progress by then ends the job
    int typesetTimeoutMs = 0; // 0: typesetting is waited for until it ends or the user cancels
    int progressDelayMs = 500; // the progress box (with cancel) shows when the job takes longer
};

class PrintFlow : public QObject {
    Q_OBJECT
public:
    enum class Job {
        None,
        Pdf,
        Print
    };
    ~PrintFlow() override;

    // The flow of the view, made on first use (a child of the view).
    static PrintFlow* Of(DocumentView* view, const PrintFlowEnv& env);

    // Starts a job for the record id of the view's document; false when one runs or the kind has none.
    bool StartPdf(std::int64_t id);
    bool StartPrint(std::int64_t id);
    // A PDF of the record in the layout of another kind (the catalogue's tree exports its query as a query).
    bool StartPdf(int kind, std::int64_t id);
    bool StartPrint(int kind, std::int64_t id);
    // Ends the running job without output (the progress box's cancel button).
    void Cancel();

    Job Running() const { return job_; }
    // Whether the layout's formulas had been typeset when the last output started.
    bool TypesetBeforeOutput() const { return typesetBeforeOutput_; }
    QProgressDialog* Progress() const { return progress_; }
    QPrinter* Printer() const { return printer_.get(); }

signals:
    // The job ended and the page that was on screen is back (or something else has replaced the layout).
    void finished();

private:
    PrintFlow(DocumentView* view, const PrintFlowEnv& env);
    bool Start(Job job, int kind, std::int64_t id);
    void OnLoadFinished(bool ok);
    void WaitForTypesetting(int attempt);
    void Output();
    void OnPdfDone(const QString& path, bool ok);
    void OnPrintDone(bool ok);
    void PrintLight(Job job);
    bool LayoutStillShown() const;
    // Ends the job with its failure text (and a reason on a line of its own).
    void Fail(const QString& reason = {});
    void Restore();
    void ShowProgress();
    void CloseProgress();

    DocumentView* view_;
    PrintFlowEnv env_;
    std::unique_ptr<QPrinter> printer_;
    Job job_ = Job::None;
    bool loading_ = false; // the layout is shown and has not finished loading
    QString layout_; // the print layout as shown
    QString before_; // the page shown before the job
    QPageLayout::Orientation orientation_ = QPageLayout::Portrait;
    QString pdfPath_;
    QTimer* loadTimer_ = nullptr;
    QElapsedTimer typesetClock_;
    QPointer<QProgressDialog> progress_;
    bool typesetBeforeOutput_ = false;
    bool outputBegun_ = false; // the PDF is being written or the print dialog is up
};
