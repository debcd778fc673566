#pragma once
// Printing and PDF export of a document view. The page is laid out once more in its plain print layout, never
// shown (the window keeps its page and the reader's place): the layout is built on a worker and made into a PDF by
// the program's helper process (app/pdf_helper.h) from the layout's file, once its formulas are typeset. The window
// only watches the helper's stages and kills it on cancel. An export renames the PDF into place once the helper
// says it is whole, so an export cut short leaves no file. Paper goes the same road: the PDF, then the print
// dialog, then the file is handed to the chosen print queue with `lp` (text and vectors, as the export makes
// them, never sheet-sized pictures), or written to the dialog's file. The progress box with "Отмена" stands for
// the whole job but the dialog, until the queue has the job. One job at a time per view: print and export never
// overlap. Every job ends: a layout that cannot be loaded or makes no load progress ends it with a message, and a
// layout whose formulas could not be typeset is never output. A window in the light view prints the same way: the
// layout is the web form's whatever the window shows.

#include <QDateTime>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QProgressDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

struct DocumentKindInfo;
struct LayoutWriteGate;
struct PreparedPage;
class DocumentView;
class QPrintDialog;
class QPrinter;
class QProcess;
class WorkerPool;

// "export_YYYYMMDD_hhmmss_zzz.pdf" of the local time, in folder (a separator is added when it has none).
QString MakePdfExportPath(const QString& folder, const QDateTime& now = QDateTime::currentDateTime());

// What the print dialog chose for a print queue.
struct PaperOrder {
    bool toFile = false; // printing into a file: the PDF is written to file, the rest is unused
    QString file;
    enum class Sides {
        AsQueue, // the queue's own setting
        One,
        LongEdge,
        ShortEdge
    };
    QString queue;
    QString title; // the job's name in the queue
    int copies = 1;
    bool collate = false;
    QList<QPair<int, int>> pages; // sheet ranges, from 1, both ends in; none: every sheet
    Sides sides = Sides::AsQueue;
    bool reverse = false; // the last sheet first
    // The queue's own options the dialog set, name and value (odd or even sheets, banner sheets, sheets per side…).
    QList<QPair<QString, QString>> queueOptions;
};
PaperOrder PaperOrderOf(const QPrinter& printer);
// The queue options the print dialog keeps on its printer for the print system, name and value.
QList<QPair<QString, QString>> DialogQueueOptions(const QPrinter& printer);
// Whether two page layouts put the text on sheets alike (size, orientation and margins, to a tenth of a millimetre).
bool SameSheets(const QPageLayout& a, const QPageLayout& b);
// The arguments that queue file with `lp` as ordered. A queue name or title, whatever it holds, is the value of its
// option and never an option of its own (no shell is involved: each is one argument).
QStringList LpArguments(const PaperOrder& order, const QString& file);

// What the flow asks of the program around it; tests record the calls.
struct PrintFlowEnv {
    std::function<void(const QString& path)> openFile; // the desktop's program for the file
    std::function<void(const QString& text)> report; // a failure the user is told about
    std::function<void(const QString& text)> reportPdf; // a failed PDF export (when empty: report)
    std::function<void(const QString& text)> warn; // a choice of the print dialog that was not honoured
    std::function<int(QPrintDialog& dialog)> runDialog; // the print dialog, modal; its result code
    std::function<PaperOrder(const QPrinter& printer)> orderOf; // what its printer orders (empty: PaperOrderOf)
    WorkerPool* workers = nullptr; // where layouts are built
    QString tempFolder; // where PDF files go
    QString pageFolder; // where a layout too large for setHtml, or one for a PDF, is written
    QString pdfHelper; // the executable that makes PDF files (empty: DefaultPdfHelper())
    QString lp; // the program that hands a file to a print queue (empty: "lp" on the search path)
    int loadTimeoutMs = 60000; // a layout that makes no load progress for so long ends the job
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
    QProgressDialog* Progress() const { return progress_; }
    // The printer of the flow's printouts (none before the first one), kept for the next one's settings.
    QPrinter* Printer() const { return printer_.get(); }
    // The running job's layout (empty between jobs).
    const QString& Layout() const { return layout_; }
    // The file the layout is written to for the helper.
    QString LayoutFile() const;
    // The process making the running job's PDF (none between jobs, and for paper once the PDF is whole).
    QProcess* Helper() const { return helper_; }
    // The PDF the helper writes (for paper, also once it is whole, until the queue has it).
    const QString& PdfPart() const { return pdfPart_; }
    // The process handing the paper job to its queue (none but while it runs).
    QProcess* Sender() const { return lp_; }

signals:
    // The job ended (output, failed or cancelled).
    void finished();

private:
    enum class Stage {
        Building,
        Loading,
        Typesetting,
        Writing,
        Sending // paper: the PDF goes to the print queue
    };
    PrintFlow(DocumentView* view, const PrintFlowEnv& env);
    bool Start(Job job, int kind, std::int64_t id);
    // The steps of a start: whether the kind has the job, the job's state set (its ticket returned), the layout
    // built on a worker (false when no worker takes it), the progress box shown if the job takes a while.
    static bool Applies(Job job, const DocumentKindInfo* info);
    std::uint64_t Begin(Job job, const DocumentKindInfo& info);
    bool BuildLayout(int kind, std::int64_t id, std::uint64_t ticket);
    void ShowProgressLater(std::uint64_t ticket);
    void OnLayoutBuilt(std::uint64_t ticket, const QString& layout, const PreparedPage& page);
    void StartHelper(const QString& layoutFile);
    QString LayoutNotWritten() const;
    void ReadHelper();
    void OnHelperLine(const QByteArray& line);
    void OnHelperEnded();
    void PdfWritten();
    // Kills the helper if it still runs and removes its unfinished output.
    void StopHelper();
    // Paper: the print dialog over the whole PDF, then the PDF to the chosen queue or file.
    void PaperWritten();
    void RunPaperDialog();
    void Deliver(const PaperOrder& order);
    bool WriteToFile(const QString& target);
    void SendToQueue(const PaperOrder& order);
    void OnSent();
    void StopSender();
    QPrinter& PaperPrinter();
    // Ends the job with its failure text (and a reason on a line of its own).
    void Fail(const QString& reason = {});
    void Report(bool pdf, const QString& text);
    void End();
    void SetStage(Stage stage);
    void ShowProgress();
    void CloseProgress();

    DocumentView* view_;
    PrintFlowEnv env_;
    std::unique_ptr<QPrinter> printer_;
    Job job_ = Job::None;
    Stage stage_ = Stage::Building;
    std::uint64_t ticket_ = 0; // counts the jobs; a layout built for an earlier one is dropped
    std::shared_ptr<LayoutWriteGate> gate_; // shared with the workers that write the layout file
    bool waitsForTypesetting_ = false; // the layout has formulas and tells when they are typeset
    QString layout_;
    QPageLayout::Orientation orientation_ = QPageLayout::Portrait;
    QPageLayout sheets_; // the running job's sheets: its kind's, then the print dialog's
    QString preparedFile_; // the layout's file, kept for a PDF made again on the dialog's sheets
    std::unique_ptr<PaperOrder> remadeFor_; // the order that waits for the PDF made again
    QString pdfPath_; // the running PDF job's file, once whole
    QString pdfPart_; // where its helper writes it
    QProcess* helper_ = nullptr;
    QProcess* lp_ = nullptr;
    bool inDialog_ = false; // the print dialog is up: no progress box over it
    QPointer<QProgressDialog> progress_;
    int serial_ = 0; // names the layout file of this flow
};
