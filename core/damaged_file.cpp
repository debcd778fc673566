#include "core/damaged_file.h"

#include "core/app_folders.h"
#include "core/notifier.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kBadInfix = QStringLiteral(".bad-");
// Beside the copies: which files that stay in place were already kept and reported, and under which copy.
const QString kReportedSuffix = QStringLiteral(".reported");

// Opens a regular file for reading, following links only to one; -1 for anything else. A FIFO or a device is
// known from its stat before any open, and the open cannot block.
int OpenRegular(const QByteArray& native, struct stat& st, bool* notRegular = nullptr)
{
    if (notRegular)
        *notRegular = false;
    if (::stat(native.constData(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        if (notRegular)
            *notRegular = true;
        return -1;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // It may have been swapped between the stat and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (notRegular)
            *notRegular = true;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly size bytes (the size at open; a file that grows meanwhile is not followed).
bool ReadExactly(int fd, qint64 size, QByteArray& out)
{
    out.resize(static_cast<qsizetype>(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out.data() + done, static_cast<size_t>(std::min<qint64>(size - done, 1 << 20)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.clear();
            return false;
        }
        done += n;
    }
    return true;
}

// Copies the bytes of the regular file at from (a link followed) into a new owner-only file.
bool CopyPrivately(const QString& from, const QString& to)
{
    struct stat st { };
    const int in = OpenRegular(QFile::encodeName(from), st);
    if (in < 0)
        return false;
    const QByteArray target = QFile::encodeName(to);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    QByteArray chunk;
    for (qint64 left = st.st_size; ok && left > 0;) {
        const qint64 part = std::min<qint64>(left, 1 << 20);
        ok = ReadExactly(in, part, chunk) && WriteAllToFd(fd, chunk.constData(), chunk.size());
        left -= part;
    }
    ::close(in);
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(target.constData());
    return ok;
}

// The file's identity (device, inode, birth time): the same while it is written on, new for a file put in its
// place.
QString FileIdentity(const QString& path)
{
    struct statx sx { };
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | STATX_BTIME, &sx) != 0)
        return {};
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(sx.stx_dev_major)
        .arg(sx.stx_dev_minor)
        .arg(sx.stx_ino)
        .arg(born ? sx.stx_btime.tv_sec : 0)
        .arg(born ? sx.stx_btime.tv_nsec : 0);
}

// Lines "identity<TAB>copy's file name" of the copies that still exist.
QList<QPair<QString, QString>> ReadReported(const QString& path)
{
    QList<QPair<QString, QString>> entries;
    QByteArray bytes;
    if (ReadRegularFile(path + kReportedSuffix, 1 << 20, bytes) != FileRead::Ok)
        return entries;
    const QDir dir = QFileInfo(path).absoluteDir();
    for (const QByteArray& line : bytes.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        const QString name = QString::fromUtf8(line.mid(tab + 1));
        if (name.contains(u'/') || !QFileInfo::exists(dir.filePath(name)))
            continue;
        entries.append({QString::fromUtf8(line.left(tab)), name});
    }
    return entries;
}

void WriteReported(const QString& path, const QList<QPair<QString, QString>>& entries)
{
    QByteArray bytes;
    for (const auto& [identity, name] : entries)
        bytes += identity.toUtf8() + '\t' + name.toUtf8() + '\n';
    if (bytes.isEmpty())
        QFile::remove(path + kReportedSuffix);
    else
        WritePrivateFileAtomically(path + kReportedSuffix, bytes);
}

// Two users of one file (the examples page and the card editor) may find it damaged at once.
std::mutex& KeptCopiesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Drops copies beyond kDamagedCopiesKept: never the oldest, which holds what the user had when the damage was
// first found; of the others the oldest go first.
void DropSurplusCopies(const QString& path)
{
    QStringList copies = DamagedCopiesOf(path);
    while (copies.size() > kDamagedCopiesKept) {
        const QString dropped = copies.takeAt(1);
        QFile::remove(dropped);
        QFile::remove(dropped + QStringLiteral("-journal"));
        QFile::remove(dropped + QStringLiteral("-wal"));
    }
}

// Reads a regular file in pieces of at most pieceBytes, each handed to take as it comes.
FileRead ReadInPieces(const QString& path, qint64 maxBytes, qint64 pieceBytes,
                      const std::function<void(QByteArray&)>& take)
{
    struct stat st { };
    bool notRegular = false;
    const int fd = OpenRegular(QFile::encodeName(path), st, &notRegular);
    if (fd < 0) {
        if (notRegular)
            return FileRead::NotRegular;
        return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    }
    FileRead result = st.st_size > maxBytes ? FileRead::TooLarge : FileRead::Ok;
    QByteArray piece;
    for (qint64 left = result == FileRead::Ok ? st.st_size : 0; left > 0;) {
        const qint64 part = std::min(left, pieceBytes);
        if (!ReadExactly(fd, part, piece)) {
            result = FileRead::Failed;
            break;
        }
        take(piece);
        left -= part;
    }
    ::close(fd);
    return result;
}

} // namespace

FileRead ReadRegularFile(const QString& path, qint64 maxBytes, QByteArray& out)
{
    out.clear();
    const FileRead result
        = ReadInPieces(path, maxBytes, maxBytes, [&out](QByteArray& piece) { out = std::move(piece); });
    if (result != FileRead::Ok)
        out.clear();
    return result;
}

FileRead HashRegularFile(const QString& path, qint64 maxBytes, QByteArray& sha1)
{
    sha1.clear();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const FileRead result
        = ReadInPieces(path, maxBytes, qint64(1) << 16, [&hash](QByteArray& piece) { hash.addData(piece); });
    if (result == FileRead::Ok)
        sha1 = hash.result();
    return result;
}

void ReportNotRegularFile(const QString& path)
{
    static std::mutex mutex;
    static QSet<QString> told;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const QString key = QFileInfo(path).absoluteFilePath();
        if (told.contains(key))
            return;
        told.insert(key);
    }
    NotifyUser(QStringLiteral("Файл ") + QDir::toNativeSeparators(path)
               + QStringLiteral(" не является обычным файлом (это канал, устройство, папка или ссылка на них). "
                                "Программа не читает его и ничего в нём не меняет; переименуйте или удалите его, "
                                "чтобы программа начала этот файл заново."));
}

bool RefuseSpecialFile(const QString& path)
{
    struct stat st { };
    // A folder never blocks a read: the caller's own open fails on it and says so.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return false;
    ReportNotRegularFile(path);
    return true;
}

QStringList DamagedCopiesOf(const QString& path)
{
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    QStringList copies;
    const QString prefix = info.fileName() + kBadInfix;
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // A database's journals travel beside its copy, under the copy's name: they are part of it, no copy.
        if (name.startsWith(prefix) && !name.endsWith(QLatin1String("-journal"))
            && !name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String(".journal")))
            copies << dir.filePath(name);
    }
    // The dated names sort by time; a "-N" suffix of the same second sorts after the plain name.
    std::sort(copies.begin(), copies.end());
    return copies;
}

namespace {

// Whether the file at path can be kept; link: it is a symbolic link, kept by its target's bytes.
bool KeepableFile(const QByteArray& native, bool& link)
{
    struct stat own { };
    if (::lstat(native.constData(), &own) != 0)
        return false;
    link = S_ISLNK(own.st_mode);
    struct stat target { };
    // Only a regular file's bytes are kept. A FIFO, a device, a socket or a folder (or a link to one) is left
    // where it is, moved or not: renaming it would hand the user a ".bad-" copy that holds none of his bytes.
    return ::stat(native.constData(), &target) == 0 && S_ISREG(target.st_mode);
}

// The copy kept earlier of the file now at path, known by its identity; empty when none.
QString EarlierCopy(const QString& path, const QString& identity)
{
    if (identity.isEmpty())
        return {};
    for (const auto& [known, name] : ReadReported(path)) {
        if (known == identity)
            return QFileInfo(path).absoluteDir().filePath(name);
    }
    return {};
}

// A name beside path, dated now, that nothing has taken yet; empty when too many have been taken.
QString FreeCopyName(const QString& path, std::int64_t now)
{
    const QString stamp = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + kBadInfix + stamp;
    QString copy = base;
    for (int n = 2; QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(); ++n) {
        if (n > 1000)
            return {};
        copy = base + u'-' + QString::number(n);
    }
    return copy;
}

// Puts the file's bytes at copy: the file itself is moved there, or its bytes are copied (a file that stays in
// place, or a link's target).
bool PutAside(const QString& path, const QString& copy, DamagedCopy how, bool link)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray nativeCopy = QFile::encodeName(copy);
    if (how == DamagedCopy::Move && !link) {
        if (::rename(native.constData(), nativeCopy.constData()) != 0)
            return false;
        struct stat moved { };
        if (::lstat(nativeCopy.constData(), &moved) == 0 && S_ISREG(moved.st_mode))
            ::chmod(nativeCopy.constData(), S_IRUSR | S_IWUSR);
        return true;
    }
    if (!CopyPrivately(path, copy))
        return false;
    // A link leaves its place once its target's bytes are safe; the target itself stays as it was.
    if (how == DamagedCopy::Move && ::unlink(native.constData()) != 0) {
        ::unlink(nativeCopy.constData());
        return false;
    }
    return true;
}

} // namespace

QString MoveDamagedFile(const QString& path, const std::function<bool(const QString& copy)>& beforeMove)
{
    std::lock_guard<std::mutex> lock(KeptCopiesMutex());
    bool link = false;
    if (!KeepableFile(QFile::encodeName(path), link))
        return {};
    const QString copy = FreeCopyName(path, static_cast<std::int64_t>(std::time(nullptr)));
    if (copy.isEmpty() || !beforeMove(copy) || !PutAside(path, copy, DamagedCopy::Move, link))
        return {};
    DropSurplusCopies(path);
    return copy;
}

QString KeepDamagedCopy(const QString& path, DamagedCopy how, std::int64_t now, bool* alreadyKept)
{
    if (alreadyKept)
        *alreadyKept = false;
    std::lock_guard<std::mutex> lock(KeptCopiesMutex());
    bool link = false;
    if (!KeepableFile(QFile::encodeName(path), link))
        return {};
    // A file that stays in place is copied once: the copy made when its damage was first found is the one kept.
    const QString identity = how == DamagedCopy::Copy ? FileIdentity(path) : QString();
    if (const QString earlier = EarlierCopy(path, identity); !earlier.isEmpty()) {
        if (alreadyKept)
            *alreadyKept = true;
        return earlier;
    }
    const QString copy = FreeCopyName(path, now);
    if (copy.isEmpty() || !PutAside(path, copy, how, link))
        return {};
    DropSurplusCopies(path);
    if (!identity.isEmpty()) {
        QList<QPair<QString, QString>> reported = ReadReported(path); // without the copies just dropped
        reported.append({identity, QFileInfo(copy).fileName()});
        WriteReported(path, reported);
    }
    return copy;
}

void ForgetKeptCopy(const QString& path)
{
    if (!QFileInfo::exists(path + kReportedSuffix))
        return;
    const QString identity = FileIdentity(path);
    if (identity.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(KeptCopiesMutex());
    QList<QPair<QString, QString>> reported = ReadReported(path);
    const qsizetype before = reported.size();
    reported.removeIf([&identity](const QPair<QString, QString>& entry) { return entry.first == identity; });
    if (reported.size() != before)
        WriteReported(path, reported);
}

QString KeepDamagedCopy(const QString& path, DamagedCopy how, bool* alreadyKept)
{
    return KeepDamagedCopy(path, how, static_cast<std::int64_t>(std::time(nullptr)), alreadyKept);
}

QString DamagedFileMessage(const QString& path, const QString& copy)
{
    return QStringLiteral("Файл ") + QDir::toNativeSeparators(path) + QStringLiteral(" повреждён.")
           + DamagedCopyNote(copy);
}

QString DamagedCopyNote(const QString& copy)
{
    QString text;
    if (copy.isEmpty())
        text += QStringLiteral("\n\nСохранить его копию не удалось; файл оставлен без изменений.");
    else
        text += QStringLiteral("\n\nЕго копия сохранена как ") + QDir::toNativeSeparators(copy) + u'.';
    return text;
}

int RemoveStaleTempFiles(const QString& folder, const QStringList& names)
{
    if (folder.isEmpty())
        return 0;
    const QDir dir(folder);
    // The list of reported copies beside a file is saved the same way.
    static const QRegularExpression suffix(QStringLiteral("^(\\.reported)?\\.(tmp-[A-Za-z0-9]{6}|part)$"));
    int removed = 0;
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        for (const QString& name : names) {
            if (!entry.startsWith(name) || !suffix.match(QStringView(entry).mid(name.size())).hasMatch())
                continue;
            if (QFile::remove(dir.filePath(entry)))
                ++removed;
            break;
        }
    }
    return removed;
}

QString SetAsideDamagedFile(const QString& path, DamagedCopy how)
{
    const QString copy = KeepDamagedCopy(path, how);
    if (copy.isEmpty()) {
        static std::mutex mutex;
        static QSet<QString> told;
        std::lock_guard<std::mutex> lock(mutex);
        const QString key = QFileInfo(path).absoluteFilePath();
        if (told.contains(key))
            return copy;
        told.insert(key);
    }
    NotifyUser(DamagedFileMessage(path, copy));
    return copy;
}
