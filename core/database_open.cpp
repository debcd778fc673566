#include "core/database_open.h"

#include "core/damaged_file.h"
#include "core/database_index.h"
#include "core/database_parts.h"
#include "core/notifier.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

using PendingMessage = PendingDbMessage;

QString OpenFailureText(const QString& path, const std::string& error)
{
    const QFileInfo info(path);
    QString reason;
    if (info.isDir())
        reason = QStringLiteral("На его месте находится папка; переименуйте или удалите её.");
    else if (info.isSymLink() && !info.exists())
        reason = QStringLiteral("На его месте находится ссылка на несуществующий файл; удалите её.");
    else
        reason = QStringLiteral("Сведения SQLite: ") + Utf8ToUtf16(error) + u'.';
    return QStringLiteral("Не удалось открыть файл базы данных ") + QDir::toNativeSeparators(path)
           + QStringLiteral(". Ответы в этом сеансе не сохраняются.\n\n") + reason;
}

QString DamagedHead(const QString& path, const QString& finding)
{
    return QStringLiteral("Файл базы данных ") + QDir::toNativeSeparators(path) + QStringLiteral(" повреждён (")
           + finding + QStringLiteral(").\n\n");
}

QString CopyNote(const QString& copy)
{
    return QStringLiteral("\n\nПовреждённый файл сохранён как ") + QDir::toNativeSeparators(copy) + u'.';
}

// The largest row id chats.dat names, read without the load's side effects (a damaged file is left to its own
// readers); 0 when there is none or the file does not read.
std::int64_t RowIdsNamedBy(const QString& chatsFile)
{
    QByteArray bytes;
    if (chatsFile.isEmpty() || ReadRegularFile(chatsFile, qint64(1) << 30, bytes) != FileRead::Ok)
        return 0;
    TreeChats tree;
    return tree.Deserialize(bytes) ? tree.MaxQueryRowId() : 0;
}

// Whether the table has never handed out an id (a new file, or one whose rows were all made elsewhere).
bool QueriesCounterUnset(Database& db)
{
    SqliteStatement st(db.handle(), "SELECT 1 FROM sqlite_sequence WHERE name = 'queries';");
    return !st.ok() || st.Step() != SQLITE_ROW;
}

// Moves the damaged file aside, a note naming its copy written first, so that a start after a kill at any moment
// finds the salvage due. False when it could not be moved (damage then says so: nothing may write into it).
bool MoveAside(const QString& path, const QString& finding, PendingMessage& damage, DueSalvage& due)
{
    // What a commit cut short left is played back into the file before it goes: a journal beside the copy would
    // keep it from being opened read-only.
    PlayBackJournal(path);
    due.finding = finding;
    due.copy = MoveDamagedFile(path, [&](const QString& copy) { return NoteDueSalvage(path, {copy, finding}); });
    if (due.copy.isEmpty()) {
        damage.SetText(DamagedHead(path, finding)
                       + QStringLiteral("Перенести его не удалось; ответы в этом сеансе не сохраняются. Освободите "
                                        "место на диске или переименуйте файл и запустите программу снова."));
        return false;
    }
    // A journal the library could not play back keeps its bytes beside the copy, under a name it does not read.
    for (const char* suffix : {"-journal", "-wal"}) {
        const QString from = path + QLatin1String(suffix);
        if (QFileInfo::exists(from) && !QFile::rename(from, due.copy + QStringLiteral(".journal")))
            QFile::remove(from);
    }
    QFile::remove(path + QStringLiteral("-shm"));
    return true;
}

// Opens the file and makes sure of the table (lock held). A file the library finds damaged while doing so is set
// aside (moved) and a new one started.
bool OpenAndCreate(Database& db, const QString& path, PendingMessage& message, PendingMessage& damage, DueSalvage& due)
{
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!db.Open(path, &error)) {
            message.SetText(OpenFailureText(path, error));
            return false;
        }
        const int created = ExecSql(db.handle(), QueriesTableSql());
        if (IsLockedCode(created)) {
            // Another process holds the file past the busy time-out: the connection stays, and each write waits
            // for the file again and creates the table first.
            db.setupPending = true;
            return true;
        }
        if (created == SQLITE_OK)
            return true;
        if (attempt > 0 || !IsDamageCode(created) || due.due()) {
            message.Set("openOrCreateDatabase2: ", db.handle());
            db.Close();
            return false;
        }
        const QString finding = DamageCodeInWords(created);
        db.Close();
        if (!MoveAside(path, finding, damage, due))
            return false;
    }
    return false;
}

// Opens the file in place (new after a damaged one was moved) and moves its `queries` counter past every id chats.dat
// and a due salvage's copy name, so that no answer stored before the salvage ends takes an id of theirs.
bool OpenInPlace(Database& db, const QString& path, const DatabaseOpening& opening, DueSalvage& due,
                 PendingMessage& message, PendingMessage& damage)
{
    const bool open = OpenAndCreate(db, path, message, damage, due);
    if (open && !db.setupPending && QueriesCounterUnset(db)) {
        std::int64_t floor = RowIdsNamedBy(opening.chatsFile);
        if (due.due())
            floor = std::max(floor, LargestAnswerIdOf(due.copy));
        RaiseQueriesCounter(db.handle(), floor);
    }
    if (due.due() && (!open || db.setupPending)) {
        damage.SetText(DamagedHead(path, due.finding)
                       + QStringLiteral("Восстановить из него историю в этом сеансе "
                                        "не удалось.")
                       + CopyNote(due.copy));
    }
    return open;
}

// Runs the salvage now, or hands it to the caller.
bool SalvageOrHandOver(Database& db, const QString& path, const DueSalvage& due, const DatabaseOpening& opening)
{
    if (!due.due() || !db.isOpen() || db.setupPending)
        return db.isOpen();
    if (opening.salvage) {
        *opening.salvage = due;
        return true;
    }
    FinishSalvage(db, path, due, opening, nullptr);
    return db.isOpen();
}

} // namespace

bool openOrCreateDatabase(Database& db, const QString& path, const DatabaseOpening& opening)
{
    DueSalvage due;
    {
        PendingMessage message;
        PendingMessage damage; // shown first
        DbLock lock = db.Lock();
        if (RefuseSpecialFile(path))
            return false;
        // A commit cut short is no damage: the library plays back its journal, and the length and the rows are
        // judged after that.
        PlayBackJournal(path);
        due = FindDueSalvage(path);
        // Only the header is looked at here, so that a start costs the same with a database of any size; the whole
        // file is checked in the background once the window is up (DatabaseCheck, ReplaceDamagedDatabase).
        if (!due.due()) {
            const QString header = DatabaseHeaderDamage(path);
            if (!header.isEmpty() && !MoveAside(path, header, damage, due))
                return false;
        }
        if (!OpenInPlace(db, path, opening, due, message, damage))
            return false;
    }
    return SalvageOrHandOver(db, path, due, opening);
}

bool ReplaceDamagedDatabase(Database& db, const QString& path, const QString& finding, const DatabaseOpening& opening)
{
    DueSalvage due;
    {
        PendingMessage message;
        PendingMessage damage; // shown first
        const IndexMakingPause pause; // no making writes into the file once it has moved
        DbLock lock = db.Lock();
        db.Close();
        if (!MoveAside(path, finding, damage, due))
            return false;
        if (!OpenInPlace(db, path, opening, due, message, damage))
            return false;
    }
    return SalvageOrHandOver(db, path, due, opening);
}

bool FinishSalvage(Database& db, const QString& path, const DueSalvage& due, const DatabaseOpening& opening,
                   const std::atomic<bool>* stop)
{
    const SalvageResult kept = SalvageDatabase(db, path, due, RowIdsNamedBy(opening.chatsFile), stop);
    if (kept.end == SalvageResult::End::Stopped)
        return false;
    QString text = DamagedHead(path, due.finding);
    if (kept.end == SalvageResult::End::Failed) {
        text += QStringLiteral("Восстановить из него историю не удалось: ") + kept.failure
                + QStringLiteral(". Новые ответы сохраняются в новую базу данных; при следующем запуске программа "
                                 "попробует восстановить историю снова.");
    } else {
        text += QStringLiteral("Программа начала новую базу данных, и ответы снова сохраняются. ");
        if (kept.opened)
            text += QStringLiteral("В неё перенесено всё, что удалось прочитать из повреждённого файла; сохранено "
                                   "ответов: %1.")
                        .arg(kept.answers);
        else
            text += QStringLiteral("Прочитать из повреждённого файла не удалось ничего.");
        if (opening.replaced)
            *opening.replaced = true;
    }
    NotifyUser(text + CopyNote(due.copy));
    return kept.end == SalvageResult::End::Done;
}
