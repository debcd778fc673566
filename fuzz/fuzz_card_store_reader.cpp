// Feeds arbitrary bytes as assets.db to the checks made before the card editor and the examples page write to
// it, then to the readers of the cards table. Nothing may crash; a file the checks pass, whose header gives a
// page count, is at least as long as that count says.
#include "core/card_store.h"
#include "core/db_connection.h"
#include "core/notifier.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

class Quiet : public Notifier {
public:
    void ShowMessage(const QString&) override { }
};

const QString& Folder()
{
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

void Clear(const QString& path)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

std::uint32_t BigEndian(const std::uint8_t* at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | at[i];
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Quiet quiet;
    SetNotifier(&quiet);
    const QString path = QDir(Folder()).filePath(QStringLiteral("assets.db"));
    Clear(path);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            return 0;
    }
    {
        SqliteConnectionPtr db = SqliteOpenUtf8(path);
        const QString damage = DatabaseDamage(db.get(), path);
        if (damage.isEmpty() && size >= 100
            && QByteArray(reinterpret_cast<const char*>(data), 16) == QByteArray("SQLite format 3\0", 16)) {
            std::uint32_t pageSize = BigEndian(data + 16, 2);
            if (pageSize == 1)
                pageSize = 65536;
            const std::uint32_t pages = BigEndian(data + 28, 4);
            const bool valid = pages != 0 && BigEndian(data + 24, 4) == BigEndian(data + 92, 4) && pageSize >= 512
                               && (pageSize & (pageSize - 1)) == 0;
            // A write-ahead log the library made from the bytes may stand for the missing part.
            if (valid && std::uint64_t(pages) * pageSize > size && !QFile::exists(path + QStringLiteral("-wal")))
                __builtin_trap();
        }
        for (std::int64_t id = 1; id <= 3; ++id) {
            FacadeCardData card;
            ReadCard(db.get(), id, card);
        }
    }
    try {
        ReadPlacedCards(path);
    } catch (const std::exception&) {
    }
    CardStore store;
    store.onError = [](const QString&) {};
    if (store.Open(path)) {
        std::int64_t id = 0;
        for (int i = 0; i < 3 && (i == 0 ? store.FirstId(id) : store.NextId(id, id)); ++i) {
            FacadeCardData card;
            store.Load(id, card);
        }
    }
    store.Close();
    // The damaged copies the store kept for the user.
    for (const QString& name : QDir(Folder()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(QDir(Folder()).filePath(name));
    return 0;
}
