#pragma once
// The exported files in temp/exports/: a file the desktop could not open is kept for the user to find for a few
// days; the rest go at the first export of the next run (the viewer of an earlier run may still hold one open,
// never one of this run).

#include <QDateTime>
#include <QString>

// How long a file that could not be opened is kept.
constexpr qint64 kUnopenedExportDays = 3;

// Notes the file (inside folder) as one the desktop could not open. False when the note could not be written.
bool KeepUnopenedExport(const QString& folder, const QString& path);
// Removes every file of folder but the noted ones younger than kUnopenedExportDays; the note keeps what stays.
// Returns the number of files removed.
int RemoveOldExports(const QString& folder, const QDateTime& now);
