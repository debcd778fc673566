/*
 * Turns a document page into an HTML text with a fixed head and writes it as a .doc file in the
 * temporary folder. The file name comes from the title: WordFileBaseName cleans it, and
 * WordExportPath adds "(1)" when the plain name is already taken. ExportWordDocument builds the
 * text from WordBody for the chosen kind and saves it through QSaveFile. When the save succeeds it
 * hands the path to the openFile hook; on failure it hands a message to report. Either way the
 * caller gets the text back.
 */
#include "app/export_word.h"

#include "app/document.h"
#include "app/document_kinds.h"

#include <QFileInfo>
#include <QSaveFile>

QString WordDocumentHead()
{
    QString head = QStringLiteral(
        "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:w=\"urn:schemas-microsoft-com:office:word\" xmlns=\"http://www.w3.org/TR/REC-html40\">\n"
        "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
        "<meta name=ProgId content=Word.Document><title>Document Title</title>\n"
        "<!--[if gte mso 9]><xml><w:WordDocument><w:View>Print</w:View>"
        "<w:SpellingState>Clean</w:SpellingState><w:GrammarState>Clean</w:GrammarState>"
        "<w:Compatibility><w:BreakWrappedTables/><w:SnapToGridInCell/><w:WrapTextWithPunct/>"
        "<w:UseAsianBreakRules/></w:Compatibility>"
        "<w:BrowserLevel>MicrosoftInternetExplorer4</w:BrowserLevel></w:WordDocument></xml><![endif]-->\n");
    const QString tabs = QStringLiteral("\t\t\t\t\t");
    head += QStringLiteral("<style> ") + tabs + QStringLiteral("@page Section1 {");
    // The arguments fill the placeholders in order: page width and height, then the margins in CSS
    // order (top, right, bottom, left).
    head += QStringLiteral("size:%1mm %2mm; margin:%3mm %4mm %5mm %6mm;")
                .arg(210)
                .arg(297)
                .arg(19)
                .arg(19)
                .arg(19)
                .arg(19);
    head += QStringLiteral("mso-header-margin:0mm; ") + tabs
            + QStringLiteral("mso-footer-margin:0mm; mso-paper-source:0; mso-page-orientation: ");
    head += QStringLiteral("portrait");
    head += QStringLiteral(";} ") + tabs + QStringLiteral("div.Section1 {page:Section1;} ") + tabs
            + QStringLiteral("</style>") + tabs + QStringLiteral("</head>") + tabs
            + QStringLiteral("<body><div class=Section1>");
    return head;
}

QString WordFileBaseName(const QString& title)
{
    QString name = title;
    name.replace(QStringLiteral(": "), QStringLiteral(" - "));
    // For example, the title `Report: "Q1", draft` becomes `Report - Q1 draft`.
    for (const QChar c : {u'"', u'\'', u'*', u',', u'{', u'}'})
        name.remove(c);
    // The title must stay one file name inside the temporary folder.
    for (const QChar c : {QChar(u'/'), QChar(u'\\'), QChar(u'\0')})
        name.replace(c, u'_');
    // A title made only of removed characters, such as `""`, ends up empty, and "." or ".." would
    // name a folder; all three become "document".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("document");
    return name;
}

QString WordExportPath(const QString& folder, const QString& title)
{
    QString path = folder + WordFileBaseName(title);
    // For example, when "Report.doc" exists the path becomes "Report(1).doc". Only this one suffix
    // is ever tried.
    if (QFileInfo(path + QStringLiteral(".doc")).isFile())
        path += QStringLiteral("(%1)").arg(1);
    return path + QStringLiteral(".doc");
}

QString ExportWordDocument(CVantorelDoc& doc, std::int64_t id, const WordExportEnv& env)
{
    // Uses the document's own kind for the body.
    return ExportWordDocument(doc, doc.Kind(), id, env);
}

QString ExportWordDocument(CVantorelDoc& doc, int kind, std::int64_t id, const WordExportEnv& env)
{
    // WordBody may return an empty body; the head is still written.
    const QString body = WordBody(doc, kind, id);
    const QString text = WordDocumentHead() + body;
    const QString path = WordExportPath(env.tempFolder, doc.Title());
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed commit leaves any earlier file at that path untouched, because an
    // uncommitted QSaveFile discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (env.report)
            env.report(QStringLiteral("Не удалось создать файл:\n") + path);
        // The text is returned as on success, but nothing is opened.
        return text;
    }
    if (env.openFile)
        env.openFile(path);
    return text;
}
