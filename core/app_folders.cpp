/*
 * Builds the per-user folder tree under the data, Documents and Pictures roots, seeds missing data
 * and asset files from folders near the executable, and provides the low-level file writes used
 * elsewhere. Build works out every path once and creates the private folders then. The seeding
 * functions only read those paths, never overwrite an existing file, and copy through
 * CopyIntoPlace. The two atomic writers share WriteAllToFd: WritePrivateFileAtomically goes
 * through a named temporary file and a rename, while ReplaceFileKeepingOwner goes through an
 * unnamed O_TMPFILE that gets a name only just before its rename.
 */
#include "core/app_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An empty root stays empty, so the callers' isEmpty checks see an unknown root. Otherwise exactly
// one trailing '/' is ensured: "/x" and "/x/" both give "/x/".
QString WithSlash(const QString& root)
{
    if (root.isEmpty())
        return {};
    return root.endsWith(u'/') ? root : root + u'/';
}

// The program's own folders hold the user's chats, answers and settings: owner-only, whatever the umask, also
// when an earlier version made them with the umask's mode.
void MakeDir(const QString& path)
{
    if (path.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(path);
    // mkdir's mode is still reduced by the umask, which is why the chmod below sets 0700 exactly.
    // EEXIST falls through, so a folder that already exists gets the same chmod.
    if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return;
    struct stat st { };
    // lstat, not stat: a symbolic link standing at the path is not reported as a directory, so
    // neither the link nor what it points to is changed. A folder owned by another user is also
    // left alone.
    if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        ::chmod(native.constData(), S_IRWXU);
}

// Creates the missing folders of path with mode 0700 (as the XDG base directory rules ask); existing ones stay.
void MakePathPrivate(const QString& path)
{
    // cleanPath drops the trailing '/'. Each prefix up to a '/' is then created in turn: "/a/b/"
    // becomes "/a/b", which gives mkdir("/a") and then mkdir("/a/b"), and the loop ends when at
    // passes size().
    const QString clean = QDir::cleanPath(path);
    qsizetype at = clean.startsWith(u'/') ? 1 : 0;
    while (at <= clean.size()) {
        qsizetype next = clean.indexOf(u'/', at);
        if (next < 0)
            next = clean.size();
        const QByteArray part = QFile::encodeName(clean.left(next));
        // An empty path cleans to an empty string, whose only prefix is empty and is skipped.
        // Folders that already exist keep their mode, since mkdir fails on them and nothing else
        // is called.
        if (!part.isEmpty())
            ::mkdir(part.constData(), S_IRWXU); // an existing folder is fine
        at = next + 1;
    }
}

bool IsDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}

// Copies beside the target and renames, so an interrupted copy never looks like a seeded file.
void CopyIntoPlace(const QString& source, const QString& target)
{
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    if (QFile::copy(source, part)) {
        QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner);
        if (!QFile::rename(part, target))
            QFile::remove(part);
    }
}

} // namespace

AppFolders::AppFolders()
{
    Build(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
          QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
          QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

AppFolders::AppFolders(const QString& dataRoot, const QString& documentsRoot, const QString& picturesRoot)
{
    Build(dataRoot, documentsRoot, picturesRoot);
}

void AppFolders::Build(const QString& dataRoot, const QString& documentsRoot, const QString& picturesRoot)
{
    const QString data = WithSlash(dataRoot);
    // Without a data root, every path under it stays empty, and the MakeDir calls below return at
    // once.
    if (!data.isEmpty()) {
        // The data root may not exist yet on a fresh account.
        MakePathPrivate(data);
        BasePath = data + QStringLiteral("Kelvatri/");
        AppPath = BasePath + QStringLiteral("Quillora/");
        DataPath = AppPath + QStringLiteral("data/");
        SetsPath = AppPath + QStringLiteral("sets/");
        TempPath = AppPath + QStringLiteral("temp/");
        AssetsPath = AppPath + QStringLiteral("assets");
    }
    if (!documentsRoot.isEmpty())
        DocumentsPath = WithSlash(documentsRoot) + QStringLiteral("Quillora/");
    if (!picturesRoot.isEmpty())
        PicturesPath = WithSlash(picturesRoot) + QStringLiteral("Quillora/");

    // Parents come before children because mkdir is not recursive. Each call needs its parent to
    // exist already.
    MakeDir(BasePath);
    MakeDir(AppPath);
    MakeDir(DataPath);
    MakeDir(SetsPath);
    MakeDir(TempPath);
    // Nothing installs into the per-user profile here, yet the card database and the attachment copies are
    // written under the assets folder.
    if (!AssetsPath.isEmpty()) {
        MakeDir(AssetsPath);
        // AssetsPath alone has no trailing '/', hence the explicit separator here.
        MakeDir(AssetsPath + QStringLiteral("/files"));
    }
}

const QStringList& SeedFileNames()
{
    // The function-local static is built on the first call and shared after that, so the returned
    // reference stays valid.
    static const QStringList names
        = {QStringLiteral("queries.dat"), QStringLiteral("prompts.dat"), QStringLiteral("chats.dat"),
           QStringLiteral("quillora.db"), QStringLiteral("help.html")};
    return names;
}

QStringList DefaultSeedFolders()
{
    QStringList folders;
    QString exeDir;
    if (QCoreApplication::instance())
        exeDir = QCoreApplication::applicationDirPath();
    // Without a QCoreApplication, or when it reports nothing, the executable's own path is read
    // from /proc instead.
    if (exeDir.isEmpty())
        exeDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    if (!exeDir.isEmpty()) {
        // cleanPath resolves the "..": with exeDir "/opt/q/bin" the two folders are
        // "/opt/q/bin/data" and "/opt/q/share/quillora/data".
        folders << QDir::cleanPath(exeDir + QStringLiteral("/data"));
        folders << QDir::cleanPath(exeDir + QStringLiteral("/../share/quillora/data"));
    }
    return folders;
}

void SeedDataFolder(const AppFolders& folders, const QStringList& seedFolders)
{
    if (folders.DataPath.isEmpty())
        return;
    // The seed folders are checked once here, so the loop below only looks inside folders that
    // exist.
    std::vector<QString> sources;
    for (const QString& folder : seedFolders) {
        if (IsDirectory(folder))
            sources.push_back(WithSlash(folder));
    }
    if (sources.empty())
        return;
    for (const QString& name : SeedFileNames()) {
        const QString target = folders.DataPath + name;
        // QFileInfo::exists follows links, so a dangling link reports false. isSymLink catches
        // that case, so a seed copy never writes through a link or replaces one.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        for (const QString& folder : sources) {
            const QString source = folder + name;
            if (!IsRegularFile(source))
                continue;
            CopyIntoPlace(source, target);
            // The first seed folder that holds the file wins, and later folders are not consulted
            // for that name.
            break;
        }
    }
    // This is reached only when DataPath is set and at least one seed folder exists. Without both,
    // the assets are not seeded either.
    SeedAssetsFolder(folders, seedFolders);
}

void SeedAssetsFolder(const AppFolders& folders, const QStringList& seedFolders)
{
    if (folders.AssetsPath.isEmpty())
        return;
    // Every seed folder is walked. Because an existing target is skipped, a file found in an
    // earlier folder wins over the same relative path in a later one.
    for (const QString& folder : seedFolders) {
        const QString sourceRoot = WithSlash(folder) + QStringLiteral("assets");
        if (!IsDirectory(sourceRoot))
            continue;
        const QDir source(sourceRoot);
        QDirIterator it(sourceRoot, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString relative = source.relativeFilePath(file);
            // Any path with a component that starts with '.' is skipped: ".git/x" by the first
            // test and "img/.cache" by the second. Sources that are not regular files after
            // following links are skipped too.
            if (relative.startsWith(u'.') || relative.contains(QStringLiteral("/.")) || !IsRegularFile(file))
                continue;
            const QString target = folders.AssetsPath + u'/' + relative;
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                continue;
            // Sub-folders of the source tree are recreated under AssetsPath before the copy,
            // because QFile::copy does not create parents.
            QDir().mkpath(QFileInfo(target).absolutePath());
            CopyIntoPlace(file, target);
        }
    }
}

void SeedDataFolder(const AppFolders& folders) { SeedDataFolder(folders, DefaultSeedFolders()); }

void ClearTempFolder(const AppFolders& folders)
{
    if (!IsDirectory(folders.TempPath))
        return;
    const QDir dir(folders.TempPath);
    // Hidden and System are included so that dot files and special entries are listed too.
    // IsRegularFile then decides what is removed.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QString path = dir.filePath(entry);
        if (IsRegularFile(path))
            QFile::remove(path);
    }
}

bool IsRegularFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode);
}

QString TransliterateCyrillic(const QString& text)
{
    // Each character found in `from` is replaced by the character at the same index of `to`. The
    // two strings must therefore stay the same length. Any other character passes through
    // unchanged.
    static const QString from = QStringLiteral("ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁйцукенгшщзхъфывапролджэячсмитьбюё");
    static const QString to = QStringLiteral("JCUKENGSZZHQFYVAPROLDZEACSMITQBUEjcukengszzhqfyvaproldzeacsmitqbue");
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const qsizetype at = from.indexOf(out.at(i));
        if (at >= 0)
            out[i] = to.at(at);
    }
    return out;
}

QString LoginName()
{
    // sysconf returns -1 when the system gives no limit, and the fixed size is used instead.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd pwd { };
    struct passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when no entry exists for the user, so both cases are
    // checked.
    if (::getpwuid_r(::geteuid(), &pwd, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_name)
        return {};
    return QString::fromLocal8Bit(result->pw_name);
}

QString MakeUserIdentifier(const QString& loginName, const std::string& randomId)
{
    QString id = loginName;
    // Only these four exact spellings get the suffix: "admin" with randomId "r1" gives "admin-r1",
    // while "ADMIN" or "root" stay as they are.
    if (id == u"user" || id == u"User" || id == u"admin" || id == u"Admin")
        id += u'-' + QString::fromUtf8(randomId.data(), static_cast<qsizetype>(randomId.size()));
    // Transliteration runs after the suffix is added, so it covers the whole identifier.
    return TransliterateCyrillic(id);
}

QString MakeUserIdentifier(const std::string& randomId)
{
    const QString login = LoginName();
    // Without a login name the identifier is empty. No random suffix is used on its own.
    if (login.isEmpty())
        return {};
    return MakeUserIdentifier(login, randomId);
}

bool WriteAllToFd(int fd, const char* data, qsizetype size)
{
    // Short writes are resumed: 10 bytes written as 6 leave size 4 and data moved on by 6 for the
    // next call.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

namespace {

// Writes, syncs and names the unnamed file fd beside target, then puts it in target's place.
bool NameAndReplace(int fd, const QByteArray& target, const QByteArray& data)
{
    // fsync happens before the file gets a name, so the rename can never expose content that is
    // not yet on disk.
    if (!WriteAllToFd(fd, data.constData(), data.size()) || ::fsync(fd) != 0)
        return false;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // One name, of the pattern a start clears (RemoveStaleTempFiles): a kill in the instant it stands leaves that one
    // file, which the next save takes over, so kills never pile files up beside the target.
    const QByteArray name = target + ".tmp-linked";
    ::unlink(name.constData());
    // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the unnamed file a name. The unlink
    // before it clears a leftover of that name, because linkat never replaces an existing name.
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    // rename replaces the target in one step. If it fails, the name is removed again, so only the
    // unnamed file remains, and it is released at close.
    if (::rename(name.constData(), target.constData()) == 0)
        return true;
    ::unlink(name.constData());
    return false;
}

} // namespace

bool ReplaceFileKeepingOwner(const QString& target, const QByteArray& data)
{
    const QByteArray native = QFile::encodeName(target);
    struct stat st { };
    // stat follows links. A target that cannot be stat'ed is written as a new owner-only file
    // under the current user.
    if (::stat(native.constData(), &st) != 0)
        return WritePrivateFileAtomically(target, data);
    if (!S_ISREG(st.st_mode))
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    // The unnamed file is created in the target's own folder, so the later rename stays within one
    // file system.
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false; // a file system without unnamed files: a named one could be left beside the target
    // fchown is tried only when owner or group differ, and setting another owner usually needs
    // privilege. If it fails, nothing has been named yet, so the target is untouched.
    const bool owned
        = (st.st_uid == ::geteuid() && st.st_gid == ::getegid()) || ::fchown(fd, st.st_uid, st.st_gid) == 0;
    // Masking with 07777 copies the permission bits, including setuid, setgid and sticky, without
    // the file-type bits from st_mode.
    bool ok = owned && ::fchmod(fd, st.st_mode & 07777) == 0 && NameAndReplace(fd, native, data);
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

bool WritePrivateFileAtomically(const QString& path, const QByteArray& data)
{
    if (path.isEmpty())
        return false;
    // mkstemp replaces the six X's in place, so tmpl then holds the real temporary name used by
    // rename and unlink.
    QByteArray tmpl = QFile::encodeName(path) + ".tmp-XXXXXX"; // removed at the next start when left behind
    const int fd = ::mkstemp(tmpl.data()); // created with mode 0600
    if (fd < 0)
        return false;
    // fchmod sets 0600 explicitly instead of relying on mkstemp's creation mode.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAllToFd(fd, data.constData(), data.size());
    // The data is synced before the rename, so path never names a file whose content is not yet on
    // disk.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmpl.constData(), QFile::encodeName(path).constData()) != 0)
        ok = false;
    // The temporary file is removed only on failure. After a successful rename it already carries
    // path's name.
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}
