#include "core/damaged_file.h"

#include "core/app_folders.h"
#include "core/notifier.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kBadInfix = QStringLiteral(".bad-");

bool CopyPrivately(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray target = QFile::encodeName(to);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    while (ok) {
        const QByteArray chunk = in.read(1 << 20);
        if (in.error() != QFileDevice::NoError) {
            ok = false;
            break;
        }
        if (chunk.isEmpty())
            break;
        ok = WriteAllToFd(fd, chunk.constData(), chunk.size());
    }
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(target.constData());
    return ok;
}

} // namespace

QStringList DamagedCopiesOf(const QString& path)
{
    const QFileInfo info(path);
    const QDir dir = info.absoluteDir();
    QStringList copies;
    const QString prefix = info.fileName() + kBadInfix;
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (name.startsWith(prefix))
            copies << dir.filePath(name);
    }
    // The dated names sort by time; a "-N" suffix of the same second sorts after the plain name.
    std::sort(copies.begin(), copies.end());
    return copies;
}

QString KeepDamagedCopy(const QString& path, DamagedCopy how, std::int64_t now)
{
    const QFileInfo info(path);
    if (!info.exists() || (how == DamagedCopy::Copy && !info.isFile()))
        return {};
    const QString stamp = QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + kBadInfix + stamp;
    QString copy = base;
    for (int n = 2; QFileInfo::exists(copy) || QFileInfo(copy).isSymLink(); ++n) {
        if (n > 1000)
            return {};
        copy = base + u'-' + QString::number(n);
    }
    bool kept = false;
    if (how == DamagedCopy::Move) {
        kept = ::rename(QFile::encodeName(path).constData(), QFile::encodeName(copy).constData()) == 0;
        if (kept)
            ::chmod(QFile::encodeName(copy).constData(), S_IRUSR | S_IWUSR);
    } else {
        kept = CopyPrivately(path, copy);
    }
    if (!kept)
        return {};
    QStringList copies = DamagedCopiesOf(path);
    while (copies.size() > kDamagedCopiesKept)
        QFile::remove(copies.takeFirst());
    return copy;
}

QString KeepDamagedCopy(const QString& path, DamagedCopy how)
{
    return KeepDamagedCopy(path, how, static_cast<std::int64_t>(std::time(nullptr)));
}

QString DamagedFileMessage(const QString& path, const QString& copy)
{
    return QStringLiteral("Файл ") + QDir::toNativeSeparators(path) + QStringLiteral(" повреждён.") +
           DamagedCopyNote(copy);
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
    static const QRegularExpression suffix(QStringLiteral("^\\.(tmp-[A-Za-z0-9]{6}|part)$"));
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
