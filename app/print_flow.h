#pragma once
// Printing and PDF export of a document view. The page is shown once more in its plain print layout; when that
// layout has loaded and its formulas and code blocks are typeset, it goes to the printer (through the print
// dialog) or into a PDF file in the temporary folder, and then the page that was on screen comes back. One job
// at a time per view: print and export never overlap. The light view prints its own document instead.

#include <QDateTime>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class DocumentView;
class QPrintDialog;
class QPrinter;

// "export_YYYYMMDD_hhmmss_zzz.pdf" of the local time, in folder (a separator is added when it has none).
QString MakePdfExportPath(const QString& folder, const QDateTime& now = QDateTime::currentDateTime());

// What the flow asks of the program around it; tests record the calls.
struct PrintFlowEnv {
    std::function<void(const QString& path)> openFile; // the desktop's program for the file
    std::function<void(const QString& text)> report; // a failure the user is told about
    std::function<int(QPrintDialog& dialog)> runDialog; // the print dialog, modal; its result code
    QString tempFolder;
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

    Job Running() const { return job_; }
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
    void Restore();

    DocumentView* view_;
    PrintFlowEnv env_;
    std::unique_ptr<QPrinter> printer_;
    Job job_ = Job::None;
    bool loading_ = false; // the layout is shown and has not finished loading
    QString layout_; // the print layout as shown
    QString before_; // the page shown before the job
    QPageLayout::Orientation orientation_ = QPageLayout::Portrait;
    QString pdfPath_;
};
