#pragma once
// Joins PDF files page by page, in order, into one (the parts of a long PDF export).

#include <QString>
#include <QStringList>

// Writes the pages of every file in parts, in order, to output; the document's information (title and such) is the
// first part's. False, with the reason in error when asked, if a part cannot be read or the output written; output
// may then hold a partial file.
bool JoinPdfFiles(const QStringList& parts, const QString& output, QString* error = nullptr);
