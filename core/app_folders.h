#pragma once
// The folders every file of the program lives under, first-run seeding of the data folder, the temp folder
// clean-up at exit and the user identifier sent with each query.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

// Paths are fixed at construction. All end with '/' except AssetsPath. A root that cannot be found leaves
// its paths empty.
class AppFolders {
public:
    // Roots from QStandardPaths (XDG_DATA_HOME, the Documents and Pictures folders).
    AppFolders();
    // Explicit roots, for tests and tools; an empty root leaves its paths empty.
    AppFolders(const QString& dataRoot, const QString& documentsRoot, const QString& picturesRoot);

    QString AssetsFolder() const { return AssetsPath; }

    QString BasePath; // <data root>/Kelvatri/
    QString AppPath; // BasePath + "Quillora/"
    QString DataPath; // AppPath + "data/"
    QString SetsPath; // AppPath + "sets/"
    QString TempPath; // AppPath + "temp/"
    QString AssetsPath; // AppPath + "assets"
    QString DocumentsPath; // <Documents>/Quillora/
    QString PicturesPath; // <Pictures>/Quillora/

private:
    void Build(const QString& dataRoot, const QString& documentsRoot, const QString& picturesRoot);
};

// The files seeded into the data folder, in the order they are handled.
const QStringList& SeedFileNames();

// Where seed files are looked for: the "data" folder beside the executable, then the installed share folder.
QStringList DefaultSeedFolders();

// Copies each seed file missing from folders.DataPath out of the first seed folder that has it, then seeds the
// assets folder (below). Never replaces an existing file; an error on one file skips that file. Reports nothing.
void SeedDataFolder(const AppFolders& folders, const QStringList& seedFolders);
void SeedDataFolder(const AppFolders& folders);
// Copies every file under a seed folder's "assets" sub-folder (the card database assets.db, the help page's
// pictures) that the assets folder lacks, keeping its place in the tree.
void SeedAssetsFolder(const AppFolders& folders, const QStringList& seedFolders);

// Removes the regular files directly inside folders.TempPath; sub-folders stay. Errors skip the entry.
void ClearTempFolder(const AppFolders& folders);

// True when the path exists and, following links, is a regular file. Every error gives false.
bool IsRegularFile(const QString& path);

// Replaces each of the 66 Cyrillic letters of the table by its Latin letter; the length never changes.
QString TransliterateCyrillic(const QString& text);

// The login name of the user running the program; empty when it cannot be read.
QString LoginName();
// The login name, with "-" + randomId appended to the generic names "user", "User", "admin" and "Admin",
// transliterated. randomId is the application's per-run RandomId16 text (UTF-8).
QString MakeUserIdentifier(const QString& loginName, const std::string& randomId);
QString MakeUserIdentifier(const std::string& randomId);

// Writes all of data to the open file descriptor (retrying interrupted writes); false on an error.
bool WriteAllToFd(int fd, const char* data, qsizetype size);

// Writes data to path through a temporary file in the same folder and a rename, so the path holds either the
// old or the whole new content. The file is created readable and writable by the owner only.
bool WritePrivateFileAtomically(const QString& path, const QByteArray& data);

// Replaces the file at target (a link's target, outside the profile) with data as WritePrivateFileAtomically does,
// keeping the file's owner, group and mode. The new content is written into a file without a name (O_TMPFILE)
// that is named beside the target only for the instant before the rename: a kill while it is written leaves
// nothing there. False (the file untouched) when the owner cannot be kept. A missing target is written as new.
bool ReplaceFileKeepingOwner(const QString& target, const QByteArray& data);
