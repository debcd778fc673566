#pragma once
// What poppler's tools read in a PDF: its text with every run of spaces and line breaks made one space (sheets
// break lines differently), of the whole file or of one sheet, and its number of sheets.

#include <QDir>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

inline QString PopplerTool(const QString& tool, const QStringList& args)
{
    QProcess process;
    process.start(tool, args);
    return process.waitForFinished(60000) ? QString::fromUtf8(process.readAllStandardOutput()) : QString();
}

// page 0: the whole file.
inline QString PdfText(const QString& pdf, int page = 0)
{
    QStringList args{QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
    args << pdf << QStringLiteral("-");
    return PopplerTool(QStringLiteral("pdftotext"), args).simplified();
}

// 0 when the file cannot be read as a PDF.
inline int PdfPageCount(const QString& pdf)
{
    const QRegularExpressionMatch pages
        = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(PopplerTool(QStringLiteral("pdfinfo"), {pdf}));
    return pages.hasMatch() ? pages.captured(1).toInt() : 0;
}

// The sheets (from 1) whose picture has no ink on it, drawn small in grey by pdftoppm; every sheet when none could
// be drawn.
inline QList<int> PdfSheetsWithoutInk(const QString& pdf)
{
    QList<int> blank;
    QTemporaryDir out;
    PopplerTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("12"), QStringLiteral("-gray"),
                                             QStringLiteral("-png"), pdf, out.filePath(QStringLiteral("sheet"))});
    const QStringList sheets = QDir(out.path()).entryList({QStringLiteral("sheet*.png")}, QDir::Files, QDir::Name);
    const int count = PdfPageCount(pdf);
    for (int i = 0; i < count; ++i) {
        const QImage image = i < sheets.size() ? QImage(out.filePath(sheets[i])) : QImage();
        bool ink = false;
        for (int y = 0; y < image.height() && !ink; ++y) {
            for (int x = 0; x < image.width() && !ink; ++x)
                ink = qGray(image.pixel(x, y)) < 240;
        }
        if (!ink)
            blank.append(i + 1);
    }
    return blank;
}
