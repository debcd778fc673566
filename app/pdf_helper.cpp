/*
 * Builds and reads the PDF helper's command line and decides how a layout is split into parts.
 * PdfJobArguments writes each option as a flag with its value in the next argument;
 * ParsePdfJobArguments reads that list back, refusing unknown flags, missing values, bad numbers
 * and lengths out of range.
 */
#include "app/pdf_helper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// Sizes in millimetres, as the program writes them: none negative, none beyond a metre.
bool ParseLengths(const QString& text, QChar separator, int count, double* out)
{
    // Exactly count pieces are needed: "210x297" with u'x' and 2 gives 210 and 297, while
    // "210x297x1" fails.
    const QStringList parts = text.split(separator);
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        out[i] = parts[i].toDouble(&ok);
        // The negated range test also refuses a NaN, which fails both comparisons.
        if (!ok || !(out[i] >= 0 && out[i] <= 1000))
            return false;
    }
    return true;
}

bool ParseSheet(const QString& text, QSizeF& sheet)
{
    double v[2];
    // Sheets under 10 mm on either side are refused, besides the 0 to 1000 range.
    if (!ParseLengths(text, u'x', 2, v) || v[0] < 10 || v[1] < 10)
        return false;
    sheet = QSizeF(v[0], v[1]);
    return true;
}

bool ParseMargins(const QString& text, QMarginsF& margins)
{
    double v[4];
    if (!ParseLengths(text, u',', 4, v))
        return false;
    margins = QMarginsF(v[0], v[1], v[2], v[3]);
    return true;
}

} // namespace

QString DefaultPdfHelper()
{
    // Without an application object the executable is found through /proc/self/exe and section
    // drops its last component: /opt/q/bin/prog gives /opt/q/bin.
    const QString dir = QCoreApplication::instance()
                            ? QCoreApplication::applicationDirPath()
                            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    return dir + u'/' + QLatin1String(kPdfHelperName);
}

QStringList PdfJobArguments(const PdfJobOptions& options)
{
    QStringList args{QStringLiteral("--layout"),
                     options.layoutFile,
                     QStringLiteral("--output"),
                     options.output,
                     QStringLiteral("--assets"),
                     options.assetsRoot,
                     QStringLiteral("--web-assets"),
                     options.webAssets,
                     QStringLiteral("--load-timeout"),
                     QString::number(options.loadTimeoutMs),
                     QStringLiteral("--view"),
                     QStringLiteral("%1x%2").arg(options.viewSize.width()).arg(options.viewSize.height())};
    // Valueless flags go only when set; the sheet and margins are always written.
    if (options.landscape)
        args << QStringLiteral("--landscape");
    const QMarginsF& m = options.marginsMm;
    args << QStringLiteral("--sheet")
         << QStringLiteral("%1x%2").arg(options.sheetMm.width()).arg(options.sheetMm.height())
         << QStringLiteral("--margins")
         << QStringLiteral("%1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
    if (options.waitsForTypesetting)
        args << QStringLiteral("--typeset");
    // Zero means default on both sides, so a zero is left out and the parser leaves the field at
    // 0.
    if (options.partBytes > 0)
        args << QStringLiteral("--part-bytes") << QString::number(options.partBytes);
    if (options.parallel > 0)
        args << QStringLiteral("--parallel") << QString::number(options.parallel);
    return args;
}

std::optional<PdfJobOptions> ParsePdfJobArguments(const QStringList& arguments)
{
    PdfJobOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        if (name == QLatin1String("--landscape")) {
            options.landscape = true;
            continue;
        }
        if (name == QLatin1String("--typeset")) {
            options.waitsForTypesetting = true;
            continue;
        }
        // Every other flag takes the next argument as its value; a flag at the very end has none
        // and the whole list is refused.
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const QString& value = arguments[++i];
        bool ok = true;
        if (name == QLatin1String("--layout"))
            options.layoutFile = value;
        else if (name == QLatin1String("--output"))
            options.output = value;
        else if (name == QLatin1String("--assets"))
            options.assetsRoot = value;
        else if (name == QLatin1String("--web-assets"))
            options.webAssets = value;
        else if (name == QLatin1String("--load-timeout"))
            options.loadTimeoutMs = value.toInt(&ok);
        else if (name == QLatin1String("--part-bytes"))
            options.partBytes = value.toLongLong(&ok);
        else if (name == QLatin1String("--parallel"))
            options.parallel = value.toInt(&ok);
        else if (name == QLatin1String("--sheet"))
            ok = ParseSheet(value, options.sheetMm);
        else if (name == QLatin1String("--margins"))
            ok = ParseMargins(value, options.marginsMm);
        else if (name == QLatin1String("--view"))
            options.viewSize = QSize(value.section(u'x', 0, 0).toInt(&ok), value.section(u'x', 1, 1).toInt());
        else
            return std::nullopt;
        if (!ok)
            return std::nullopt;
    }
    // The layout and output have no defaults.
    if (options.layoutFile.isEmpty() || options.output.isEmpty())
        return std::nullopt;
    // Each side is raised to at least 800 by 600: a view of 640x900 becomes 800x900.
    options.viewSize = options.viewSize.expandedTo(QSize(800, 600));
    return options;
}

int PdfPartCount(qint64 layoutBytes, const PdfJobOptions& options)
{
    // Zero or negative falls back to kPdfPartBytes, 163840 bytes.
    const qint64 partBytes = options.partBytes > 0 ? options.partBytes : kPdfPartBytes;
    if (!options.waitsForTypesetting || layoutBytes <= partBytes)
        return 1; // only layouts with formulas share their blocks out (print-ready.js)
    // Rounded up and capped at kPdfMostParts: a 500000-byte layout gives 663839 / 163840 = 4
    // parts.
    return static_cast<int>(std::min<qint64>((layoutBytes + partBytes - 1) / partBytes, kPdfMostParts));
}

// With eight cores half is 4, clamped to 3; with two cores half is 1, raised to 2.
int PdfPartsAtOnce(const PdfJobOptions& options)
{
    // An explicit count is used as given, without the clamp.
    if (options.parallel > 0)
        return options.parallel;
    // Two at once even on two cores: one part loads and typesets while the other prints, which beats one after
    // the other (and the whole layout in one page) there too. Half the cores beyond that, so that the program's
    // window keeps its share.
    return std::clamp(QThread::idealThreadCount() / 2, 2, kPdfMostPartsAtOnce);
}

// Part 2 of out.pdf is printed to out.pdf.2, and its layout share goes to out.pdf.2.html.
QString PdfPartFile(const QString& output, int index) { return output + u'.' + QString::number(index); }

QString PdfPartLayoutFile(const QString& output, int index)
{
    return PdfPartFile(output, index) + QStringLiteral(".html");
}
