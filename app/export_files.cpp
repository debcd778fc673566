/*
 * Keeps a note of export-folder file names that a cleanup should spare, and clears the folder of
 * the rest. The note is a UTF-8 file with one name per line, stored inside the export folder
 * itself. KeepUnopenedExport reads the note, adds one name and writes it back. RemoveOldExports
 * reads the note and deletes every other regular or hidden file, plus noted files older than the
 * limit. It then rewrites the note with only the files that stayed.
 */
#include "app/export_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace {

// The note sits in the folder it describes, so RemoveOldExports must skip it by this name.
const QString kNoteName = QStringLiteral(".unopened");

QSet<QString> ReadNote(const QString& folder)
{
    QSet<QString> names;
    QFile note(QDir(folder).filePath(kNoteName));
    if (!note.open(QIODevice::ReadOnly))
        return names;
    // Empty lines are skipped, so the trailing newline that WriteNote puts after each name adds no
    // empty name.
    for (const QByteArray& line : note.readAll().split('\n')) {
        if (!line.isEmpty())
            names.insert(QString::fromUtf8(line));
    }
    return names;
}

bool WriteNote(const QString& folder, const QSet<QString>& names)
{
    const QString path = QDir(folder).filePath(kNoteName);
    // An empty set deletes the note instead of writing an empty one; a note that is already absent
    // counts as success.
    if (names.isEmpty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    // QSaveFile writes to a temporary file and replaces the note only on commit, so a failed write
    // leaves the previous note intact.
    QSaveFile note(path);
    if (!note.open(QIODevice::WriteOnly))
        return false;
    for (const QString& name : names)
        note.write(name.toUtf8() + '\n');
    return note.commit();
}

} // namespace

bool KeepUnopenedExport(const QString& folder, const QString& path)
{
    const QFileInfo file(path);
    if (folder.isEmpty() || QDir(file.absolutePath()) != QDir(folder))
        return false; // only the export folder's own files are looked after
    QSet<QString> names = ReadNote(folder);
    names.insert(file.fileName());
    return WriteNote(folder, names);
}

int RemoveOldExports(const QString& folder, const QDateTime& now)
{
    if (folder.isEmpty())
        return 0;
    const QSet<QString> noted = ReadNote(folder);
    QSet<QString> kept;
    int removed = 0;
    // With now at noon on day 10, oldest is noon on day 7; a noted file last modified exactly then
    // still stays (>=).
    const QDateTime oldest = now.addDays(-kUnopenedExportDays);
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        if (name == kNoteName)
            continue;
        if (noted.contains(name) && file.lastModified() >= oldest) {
            kept.insert(name);
            continue;
        }
        if (QFile::remove(file.absoluteFilePath()))
            ++removed;
    }
    // The return value is ignored, and names whose files are no longer in the folder drop out of
    // the note.
    WriteNote(folder, kept);
    return removed;
}
