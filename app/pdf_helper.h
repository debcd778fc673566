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

#include <QMarginsF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

struct PdfJobOptions {
    QString layoutFile; // the layout, written whole by the program
    QString output; // where the PDF goes (the program renames it into place once it is whole)
    QString assetsRoot; // served as https://appassets/
    QString webAssets; // the folder the assets link to (may be empty)
    bool landscape = false;
    QSizeF sheetMm = QSizeF(210, 297); // the sheet upright, in millimetres
    QMarginsF marginsMm = QMarginsF(0, 8, 0, 8); // left, top, right, bottom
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
