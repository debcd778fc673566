#pragma once
// Export of a document's page as a Word document: an HTML text that Word opens as a document, written to the
// temporary folder as "<title>.doc" (UTF-8, no byte-order mark) and opened with the desktop's program for it.

#include <QString>

#include <cstdint>
#include <functional>

class CVantorelDoc;

// The fixed head and the page section: A4 portrait with 19 mm margins, whatever the kind's page settings say.
QString WordDocumentHead();

// The file name of a title: ": " becomes " - ", quotes, apostrophes, asterisks, commas and braces go; no extension.
QString WordFileBaseName(const QString& title);

// "<folder><name>.doc", or "<folder><name>(1).doc" when the first is a regular file already (that one is then
// overwritten). folder ends with a separator.
QString WordExportPath(const QString& folder, const QString& title);

struct WordExportEnv {
    QString tempFolder; // ends with a separator
    std::function<void(const QString& path)> openFile; // the desktop's program for the file
    std::function<void(const QString& text)> report; // a failure the user is told about
};

// Writes the Word document of the record's page (the catalogue's query for id of a catalogue document) and opens
// it. Returns the document's text (also when the file could not be written), empty when the kind has no body.
QString ExportWordDocument(CVantorelDoc& doc, std::int64_t id, const WordExportEnv& env);
// The same with the body of another kind (the catalogue's tree exports its selected query as a query).
QString ExportWordDocument(CVantorelDoc& doc, int kind, std::int64_t id, const WordExportEnv& env);
