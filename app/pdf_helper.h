#pragma once
// The PDF of a print layout is made in a process of its own, the program's quillora-pdf beside its executable:
// the engine's printing copies the whole PDF through the thread that asked for it and tears a large page down
// slowly, which must never hold the program's window. The process loads the layout file the program wrote, waits
// for its formulas the way the print flow does, prints the PDF to the file it is given and says each stage on a
// line of its standard output. The program starts and watches it, and kills it on cancel.
// A long layout with formulas is made in parts, a few at once: a first page reads the whole layout once and shares
// its blocks out (print-ready.js), each share is written as a layout of its own, and each part's page loads only
// its share, typesets and prints it; the parts' PDFs are then joined in order. The engine prints a page's pages one
// after another on one thread, and holds them all in memory until the last: parts spread that over cores and free
// it part by part. Each part begins on a new sheet.

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class AppWebPage;
class QTimer;
class QVariant;
class QWebEngineView;

struct PdfJobOptions {
    QString layoutFile; // the layout, written whole by the program
    QString output; // where the PDF goes (the program renames it into place once it is whole)
    QString assetsRoot; // served as https://appassets/
    QString webAssets; // the folder the assets link to (may be empty)
    bool landscape = false;
    bool waitsForTypesetting = false; // the layout has formulas and tells when they are typeset
    int loadTimeoutMs = 60000; // a layout that makes no load progress for so long fails
    QSize viewSize = QSize(800, 600);
    qint64 partBytes = 0; // a layout with formulas larger than this is made in parts of about this size (0: default)
    int parallel = 0; // parts made at once (0: from the cores)
};

inline constexpr qint64 kPdfPartBytes = 160 * 1024;
inline constexpr int kPdfMostParts = 16;
// Four at once were faster still, but their pages together held some 1.4 times the memory of the whole layout's.
inline constexpr int kPdfMostPartsAtOnce = 3;
// Where part index of a PDF made in parts is printed, beside the output.
QString PdfPartFile(const QString& output, int index);
// Where part index's share of the layout is written for its page, beside the output.
QString PdfPartLayoutFile(const QString& output, int index);
// How many parts a layout of the given size is made in, and how many of them at once.
int PdfPartCount(qint64 layoutBytes, const PdfJobOptions& options);
int PdfPartsAtOnce(const PdfJobOptions& options);

// The lines the process writes, one word each, a failure with its cause after a space.
namespace pdf_job {
inline constexpr char kLoading[] = "loading";
inline constexpr char kTypesetting[] = "typesetting";
inline constexpr char kWriting[] = "writing";
inline constexpr char kWritten[] = "written"; // the output file is whole; the last line of a success
inline constexpr char kFailed[] = "failed";
// Causes of a failure.
inline constexpr char kLoad[] = "load";
inline constexpr char kTypeset[] = "typeset";
inline constexpr char kCrashed[] = "crashed";
inline constexpr char kPrint[] = "print";
} // namespace pdf_job

// The executable's file name, looked for beside the program's.
inline constexpr char kPdfHelperName[] = "quillora-pdf";
// The helper beside the running executable.
QString DefaultPdfHelper();

QStringList PdfJobArguments(const PdfJobOptions& options);
// Nothing when an argument is unknown or a needed one is missing.
std::optional<PdfJobOptions> ParsePdfJobArguments(const QStringList& arguments);

// The job inside the helper: a page in a window never put on screen (so that it runs at full pace).
class PdfJob : public QObject {
    Q_OBJECT
public:
    explicit PdfJob(const PdfJobOptions& options, QObject* parent = nullptr);
    ~PdfJob() override;
    void Start();

signals:
    void stageReached(const QString& word);
    // ok: the output file is whole; otherwise cause is one of pdf_job's causes.
    void ended(bool ok, const QString& cause);

private:
    struct Part;
    Part* NewPage(int index, const QString& file, const QString& place);
    void StartSplit();
    void OnShares(const QVariant& shares);
    void StartParts();
    void StartPart(int index);
    void OnLoadFinished(Part& part, bool ok);
    void OnTypesetFinished(Part& part, bool done);
    void OutputWhenReady(Part& part);
    void Print(Part& part);
    void OnPrinted(Part& part, bool ok);
    QString PartFile(int index) const;
    void RemovePartFiles() const;
    void End(bool ok, const QString& cause = {});

    PdfJobOptions options_;
    std::vector<std::unique_ptr<Part>> parts_;
    int count_ = 1; // parts the layout is made in
    std::vector<int> toMake_; // the parts with something to print, in order
    int texChars_ = 0; // of the whole layout, which decides how every part typesets
    int atOnce_ = 1;
    int started_ = 0;
    int running_ = 0;
    int typeset_ = 0; // parts whose formulas are in (or that have none to wait for)
    int finished_ = 0; // parts printed or found empty
    bool loadedAny_ = false;
    bool writingSaid_ = false;
    bool ended_ = false;
};

// The helper's whole run: the job's lines on standard output; 0 once the PDF is whole.
int RunPdfJob(const PdfJobOptions& options);
