// Damaged stored files: every reader refuses a file whose records do not add up to exactly its bytes, keeps the
// damaged bytes as a dated copy, tells the user once, and the next change starts afresh without losing the copy.

#include "core/damaged_file.h"
#include "core/settings_file.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"

#include "support/captured_notifier.h"
#include "support/read_file.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <limits>
#include <type_traits>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A listening socket's file at path, held open while the object lives.
struct SocketFile {
    int fd = -1;
    ~SocketFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool BindSocketAt(const QString& path, SocketFile& socket)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.size() >= static_cast<qsizetype>(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return socket.fd >= 0 && ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray ChatsBytes()
{
    TreeChats tree;
    const auto folder = tree.AddFolder(1, "Папка", {}, {});
    const auto chat = tree.AddChat(folder, "Чат", "a.pdf", {});
    const auto model = tree.AddModelNode(chat, "vendor/model", 1, {}, {});
    tree.AddQueryNode(model, "Первый вопрос", 7, {}, {});
    return tree.Serialize();
}

QByteArray TemplatesBytes()
{
    Tree tree;
    const auto folder = tree.AddFolder(1, "Шаблоны");
    tree.AddItem(folder, "Письмо", "Здравствуйте, {имя}!");
    tree.AddItem(folder, "Отчёт", "Итоги недели");
    return tree.Serialize();
}

QByteArray SettingsImage(SettingsTree& store)
{
    auto lock = store.Lock();
    return SerializeSettings(store);
}

QByteArray SettingsBytesWithAccount()
{
    SettingsTree store;
    ResetSettingsToDefaults(store, 1700000000);
    store.SetText(pos::kAccountEmail, "me@mail.ru");
    store.SetText(pos::kLastQueryText, "последний запрос");
    return SettingsImage(store);
}

// Offset of section 7's group count in a settings image: everything before its groups.
qsizetype Section7CountOffset()
{
    SettingsTree store;
    ResetSettingsToDefaults(store, 1700000000);
    store.SetText(pos::kAccountEmail, "me@mail.ru");
    store.SetText(pos::kLastQueryText, "последний запрос");
    store.sections[7].groups.clear();
    return SettingsImage(store).size() - 4;
}

QByteArray FlipBit(QByteArray bytes, qsizetype at, int bit)
{
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
    return bytes;
}

enum class Damage {
    Cut,
    FlippedLength,
    FlippedCount,
    TrailingBytes
};

struct StoredFile {
    const char* name;
    std::function<QByteArray()> goodBytes;
    qsizetype lengthAt; // a string length (its low byte)
    // A record count of 1: the flip makes it 3, two records more than follow (a count lowered at the end of
    // params.dat would only leave bytes after its last section, which are never read).
    std::function<qsizetype()> countAt;
    // Loads the file as the program does and makes one change that is saved; false when the change was refused.
    // damaged: whether the file is expected to be refused by the load.
    std::function<bool(const QString& path, bool damaged)> loadAndChange;
    // Whether the file now on disk is a sound one that holds the change (and none of the damaged content).
    std::function<bool(const QString& path)> holdsOnlyTheChange;
};

template <typename TreeT, typename AddFn> bool ChangeTree(const QString& path, bool damaged, AddFn add)
{
    TreeT probe;
    EXPECT_EQ(probe.Load(path), !damaged);
    return ChangeTreeFile<TreeT>(path, [&](TreeT& tree) { return add(tree) != 0; }) == TreeChange::Saved;
}

const StoredFile kFiles[] = {
    {"params.dat", SettingsBytesWithAccount, 16, Section7CountOffset,
     [](const QString& path, bool damaged) {
         auto store = OpenSettingsStore(path);
         EXPECT_EQ(store->error, damaged);
         store->SetText(pos::kAccountEmail, "new@mail.ru");
         return SaveSettingsTree(*store);
     },
     [](const QString& path) {
         SettingsTree store;
         return ParseSettingsBytes(ReadFile(path), store) == SettingsReadStatus::Ok
                && GetAccountEmail(&store) == "new@mail.ru" && store.Text(pos::kLastQueryText).isEmpty();
     }},
    {"chats.dat", ChatsBytes, 22, [] { return qsizetype(38); },
     [](const QString& path, bool damaged) {
         return ChangeTree<TreeChats>(path, damaged, [](TreeChats& t) { return t.AddFolder(1, "Новая", {}, {}); });
     },
     [](const QString& path) {
         TreeChats tree;
         return tree.Load(path) && !tree.root->children.empty() && tree.root->children[0]->name == "Новая"
                && tree.FindById(5) == nullptr;
     }},
    {"queries.dat", TemplatesBytes, 22, [] { return qsizetype(34); },
     [](const QString& path, bool damaged) {
         return ChangeTree<Tree>(path, damaged, [](Tree& t) { return t.AddFolder(1, "Новая"); });
     },
     [](const QString& path) {
         Tree tree;
         return tree.Load(path) && tree.root->children.size() == 1 && tree.root->children[0]->name == "Новая";
     }},
    {"prompts.dat", TemplatesBytes, 22, [] { return qsizetype(34); },
     [](const QString& path, bool damaged) {
         return ChangeTree<Tree>(path, damaged, [](Tree& t) { return t.AddItem(1, "И", "т"); });
     },
     [](const QString& path) {
         Tree tree;
         return tree.Load(path) && tree.root->children.size() == 1 && tree.root->children[0]->name == "И";
     }},
};

QByteArray Damaged(const StoredFile& file, Damage damage)
{
    const QByteArray good = file.goodBytes();
    switch (damage) {
    case Damage::Cut: return good.left(good.size() - 3);
    case Damage::FlippedLength: return FlipBit(good, file.lengthAt, 0);
    case Damage::FlippedCount: return FlipBit(good, file.countAt(), 1);
    case Damage::TrailingBytes: return good + QByteArray(4, '\0');
    }
    return good;
}

const char* DamageName(Damage d)
{
    switch (d) {
    case Damage::Cut: return "cut";
    case Damage::FlippedLength: return "flipped length";
    case Damage::FlippedCount: return "flipped count";
    case Damage::TrailingBytes: return "trailing bytes";
    }
    return "";
}

TEST(DamagedFiles, EachDamageIsRefusedKeptAsACopyAndReportedOnce)
{
    for (const StoredFile& file : kFiles) {
        for (Damage damage : {Damage::Cut, Damage::FlippedLength, Damage::FlippedCount, Damage::TrailingBytes}) {
            // params.dat is read up to its last section: what follows is never read (see below).
            if (damage == Damage::TrailingBytes && QLatin1String(file.name) == QLatin1String("params.dat"))
                continue;
            SCOPED_TRACE(std::string(file.name) + ": " + DamageName(damage));
            QTemporaryDir dir;
            CapturedNotifier notes;
            const QString path = dir.filePath(file.name);
            const QByteArray damaged = Damaged(file, damage);
            ASSERT_NE(damaged, file.goodBytes());
            Write(path, damaged);

            ASSERT_TRUE(file.loadAndChange(path, true));

            const QStringList copies = DamagedCopiesOf(path);
            ASSERT_EQ(copies.size(), 1);
            EXPECT_EQ(ReadFile(copies[0]), damaged);
            EXPECT_EQ(QFileInfo(copies[0]).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
            ASSERT_EQ(notes.messages().size(), 1) << notes.messages().join(" | ").toStdString();
            EXPECT_TRUE(notes.messages()[0].contains(path));
            EXPECT_TRUE(notes.messages()[0].contains(copies[0]));
            EXPECT_TRUE(file.holdsOnlyTheChange(path));

            // Later changes work on the new file: no further message, the copy stays as it was.
            ASSERT_TRUE(file.loadAndChange(path, false));
            EXPECT_EQ(notes.messages().size(), 1);
            EXPECT_EQ(DamagedCopiesOf(path), copies);
            EXPECT_EQ(ReadFile(copies[0]), damaged);
        }
    }
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Trees whose records read well but break the tree's own rules, made by changing a sound tree in memory.
struct ImpossibleTree {
    const char* what;
    const StoredFile& file;
    std::function<QByteArray()> bytes;
};

template <typename TreeT> QByteArray Changed(const std::function<void(TreeT&)>& change)
{
    TreeT tree;
    EXPECT_TRUE(tree.Deserialize(std::is_same_v<TreeT, TreeChats> ? ChatsBytes() : TemplatesBytes()));
    change(tree);
    return tree.Serialize();
}

// chats.dat: root 1 > folder 2 > chat 3 > model 4 > query 5, counter 6. queries.dat: root 1 > folder 2 > items
// 3 and 4, counter 5.
const ImpossibleTree kImpossibleTrees[] = {
    {"duplicate id", kFiles[1], [] { return Changed<TreeChats>([](TreeChats& t) { t.FindById(4)->id = 3; }); }},
    {"kind 4", kFiles[1],
     [] { return Changed<TreeChats>([](TreeChats& t) { t.FindById(5)->kind = static_cast<NodeKind>(4); }); }},
    {"query under a folder", kFiles[1],
     [] { return Changed<TreeChats>([](TreeChats& t) { t.FindById(2)->children.push_back(t.FindById(5)); }); }},
    {"model under a folder", kFiles[1],
     [] {
         return Changed<TreeChats>([](TreeChats& t) {
             t.root->children.push_back(t.FindById(4));
             t.FindById(3)->children.clear();
         });
     }},
    {"chat under a chat", kFiles[1],
     [] {
         return Changed<TreeChats>([](TreeChats& t) {
             const auto second = t.FindById(t.AddChat(2, "Второй", {}, {}));
             t.FindById(2)->children.pop_back();
             t.FindById(3)->children.push_back(second);
         });
     }},
    {"root id 2", kFiles[1],
     [] {
         return Changed<TreeChats>([](TreeChats& t) {
             t.FindById(2)->id = 6;
             t.root->id = 2;
             t.nextId = 7;
         });
     }},
    {"id 0", kFiles[1], [] { return Changed<TreeChats>([](TreeChats& t) { t.FindById(2)->id = 0; }); }},
    {"duplicate template id", kFiles[2], [] { return Changed<Tree>([](Tree& t) { t.FindById(4)->id = 3; }); }},
    {"negative prompt id", kFiles[3], [] { return Changed<Tree>([](Tree& t) { t.FindById(3)->id = -3; }); }},
    // Ids at the 32-bit limit leave no id for a new node: never renumbered (stored rows, chats and settings name
    // them), such a file is damage, told and kept, and the next node is made in a new file.
    {"chat id INT32_MAX", kFiles[1], [] { return Changed<TreeChats>([](TreeChats& t) { t.FindById(3)->id = kMax; }); }},
    {"chat id INT32_MAX - 1", kFiles[1],
     [] { return Changed<TreeChats>([](TreeChats& t) { t.FindById(3)->id = kMax - 1; }); }},
    {"chats counter INT32_MAX, small ids", kFiles[1],
     [] { return Changed<TreeChats>([](TreeChats& t) { t.nextId = kMax; }); }},
    {"template id INT32_MAX", kFiles[2], [] { return Changed<Tree>([](Tree& t) { t.FindById(2)->id = kMax; }); }},
    {"template id INT32_MAX - 1", kFiles[2],
     [] { return Changed<Tree>([](Tree& t) { t.FindById(2)->id = kMax - 1; }); }},
    {"templates counter INT32_MAX, small ids", kFiles[2],
     [] { return Changed<Tree>([](Tree& t) { t.nextId = kMax; }); }},
    {"prompt id INT32_MAX", kFiles[3], [] { return Changed<Tree>([](Tree& t) { t.FindById(4)->id = kMax; }); }},
    {"prompt id INT32_MAX - 1", kFiles[3], [] { return Changed<Tree>([](Tree& t) { t.FindById(4)->id = kMax - 1; }); }},
    {"prompts counter INT32_MAX, small ids", kFiles[3], [] { return Changed<Tree>([](Tree& t) { t.nextId = kMax; }); }},
};

TEST(DamagedFiles, ImpossibleTreesAreRefusedKeptAsACopyAndReportedOnce)
{
    for (const ImpossibleTree& c : kImpossibleTrees) {
        SCOPED_TRACE(std::string(c.file.name) + ": " + c.what);
        QTemporaryDir dir;
        CapturedNotifier notes;
        const QString path = dir.filePath(c.file.name);
        const QByteArray impossible = c.bytes();
        Write(path, impossible);

        ASSERT_TRUE(c.file.loadAndChange(path, true));
        const QStringList copies = DamagedCopiesOf(path);
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(ReadFile(copies[0]), impossible);
        ASSERT_EQ(notes.messages().size(), 1) << notes.messages().join(" | ").toStdString();
        EXPECT_TRUE(notes.messages()[0].contains(copies[0]));
        EXPECT_TRUE(c.file.holdsOnlyTheChange(path));
        ASSERT_TRUE(c.file.loadAndChange(path, false));
        EXPECT_EQ(notes.messages().size(), 1);
        EXPECT_EQ(DamagedCopiesOf(path), copies);
    }
}

// Counters that a flipped bit or a numbering outside the counter left: the file loads (never set aside), the
// counter goes above every id, and new nodes are made in the file.
TEST(DamagedFiles, OddCountersLoadRaisedOrRecomputedAndNewNodesAreMade)
{
    struct Case {
        std::uint32_t stored;
        std::int32_t largestId;
        std::int32_t next; // the id the next node gets
    };
    const Case cases[] = {{3, 7, 8}, {5, 9, 10}, {20, 9, 20}, {0x80000000u, 7, 8}, {0xFFFFFFFFu, 9, 10}};
    for (const char* name : {"chats.dat", "queries.dat", "prompts.dat"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " counter " + std::to_string(c.stored));
            QTemporaryDir dir;
            CapturedNotifier notes;
            const QString path = dir.filePath(name);
            const bool chats = QLatin1String(name) == QLatin1String("chats.dat");
            if (chats) {
                TreeChats t;
                t.AddFolder(1, "f", {}, {});
                t.FindById(2)->id = c.largestId;
                t.nextId = c.stored;
                QByteArray bytes = t.Serialize(); // also writes the counter into the root's number
                Write(path, bytes);
            } else {
                Tree t;
                t.AddFolder(1, "f");
                t.FindById(2)->id = c.largestId;
                t.nextId = static_cast<std::int32_t>(c.stored);
                Write(path, t.Serialize());
            }
            std::int32_t made = 0;
            const TreeChange change = chats ? ChangeTreeFile<TreeChats>(path,
                                                                        [&made](TreeChats& t) {
                                                                            made = t.AddFolder(1, "new", {}, {});
                                                                            return made != 0;
                                                                        })
                                            : ChangeTreeFile<Tree>(path, [&made](Tree& t) {
                                                  made = t.AddFolder(1, "new");
                                                  return made != 0;
                                              });
            EXPECT_EQ(change, TreeChange::Saved);
            EXPECT_EQ(made, c.next);
            EXPECT_TRUE(DamagedCopiesOf(path).isEmpty());
            EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(" | ").toStdString();
            // And the one after it, from the saved file.
            std::int32_t second = 0;
            if (chats) {
                TreeChats t;
                ASSERT_TRUE(t.Load(path));
                second = t.AddFolder(1, "again", {}, {});
            } else {
                Tree t;
                ASSERT_TRUE(t.Load(path));
                second = t.AddFolder(1, "again");
            }
            EXPECT_EQ(second, c.next + 1);
        }
    }
}

QFileDevice::Permissions ModeOf(const QString& path) { return QFileInfo(path).permissions(); }

TEST(DamagedFiles, FifosAndDevicesAreRefusedAtOnceAndLeftAlone)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QFileDevice::Permissions fifoMode = ModeOf(fifo);
    const QFileDevice::Permissions zeroMode = ModeOf("/dev/zero");
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0); }},
        {"a link to /dev/zero", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); }},
        {"a link to a FIFO", [&](const QString& p) { ASSERT_TRUE(QFile::link(fifo, p)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder of its own: the user is told once per run about each path.
        QTemporaryDir profile;
        const QString path = profile.filePath("chats.dat");
        c.make(path);
        const QFileInfo before(path);
        CapturedNotifier notes;

        TreeChats tree;
        EXPECT_FALSE(tree.Load(path));
        EXPECT_EQ(ChangeTreeFile<TreeChats>(path, [](TreeChats& t) { return t.AddFolder(1, "Новая", {}, {}) != 0; }),
                  TreeChange::LoadFailed);
        QByteArray digest("known");
        EXPECT_EQ(tree.LoadIfChanged(path, digest), TreeChats::LoadChange::Failed); // the quick look too

        ASSERT_EQ(notes.messages().size(), 1) << notes.messages().join(" | ").toStdString();
        EXPECT_TRUE(notes.messages()[0].contains(path));
        EXPECT_TRUE(notes.messages()[0].contains("не является обычным файлом"));
        // Nothing kept, moved or written beside the program's own lock file; no mode changed.
        EXPECT_EQ(QDir(profile.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  (QStringList{"chats.dat", QFileInfo(TreeLockFilePath(path)).fileName()}));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{"pipe"});
        EXPECT_EQ(QFileInfo(path).isSymLink(), before.isSymLink());
        EXPECT_EQ(ModeOf(fifo), fifoMode);
        EXPECT_EQ(ModeOf("/dev/zero"), zeroMode);
    }
}

// params.dat as something that is not a regular file: told once, never read, moved, copied or written over; the run
// keeps its settings in memory.
TEST(DamagedFiles, SpecialFilesAtParamsDatAreRefusedAndLeftAlone)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
        const char* told = "не является обычным файлом";
    } cases[] = {
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0); }},
        {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }},
        {"a link to /dev/zero", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); }},
        {"a link to a FIFO", [&](const QString& p) { ASSERT_TRUE(QFile::link(fifo, p)); }},
        // Nothing is made at its target: the link stays, and the message says so.
        {"a link to nothing", [&](const QString& p) { ASSERT_TRUE(QFile::link(dir.filePath("gone/params.dat"), p)); },
         "ссылка на несуществующий файл. Программа оставила ссылку как есть"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir profile;
        const QString path = profile.filePath("params.dat");
        c.make(path);
        const QFileInfo before(path);
        CapturedNotifier notes;

        auto store = OpenSettingsStore(path, nullptr);
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->SetInt(pos::kExportFormat, 1)); // the run goes on in memory
        EXPECT_EQ(store->Int(pos::kExportFormat), 1);
        EXPECT_FALSE(SaveSettingsTree(*store));

        ASSERT_EQ(notes.messages().size(), 1) << notes.messages().join(" | ").toStdString();
        EXPECT_TRUE(notes.messages()[0].contains(path));
        EXPECT_TRUE(notes.messages()[0].contains(QString::fromUtf8(c.told))) << notes.messages()[0].toStdString();
        EXPECT_FALSE(notes.messages()[0].contains("копия"));
        EXPECT_EQ(QDir(profile.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{"params.dat"});
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone")));
        EXPECT_EQ(QFileInfo(path).isSymLink(), before.isSymLink());
        EXPECT_EQ(QFileInfo(path).isDir(), before.isDir());
        EXPECT_FALSE(QFileInfo(path).isFile() && !before.isFile());
    }
}

// params.dat is read up to the end of section 7 and no further: bytes after it change nothing, and a link to the
// file is written through, the link staying where the user put it.
TEST(DamagedFiles, ParamsDatKeepsItsSettingsWithBytesAfterItsLastSectionAndThroughALink)
{
    const struct {
        const char* what;
        bool link;
        QByteArray tail;
    } cases[] = {
        {"three bytes after section 7", false, QByteArray("\x01\x02\x03", 3)},
        {"a link to the file", true, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        CapturedNotifier notes;
        const QString path = dir.filePath("params.dat");
        const QString file = c.link ? dir.filePath("elsewhere.dat") : path;
        Write(file, SettingsBytesWithAccount() + c.tail);
        if (c.link)
            ASSERT_TRUE(QFile::link(file, path));

        auto store = OpenSettingsStore(path);
        EXPECT_FALSE(store->error);
        EXPECT_EQ(GetAccountEmail(store.get()), "me@mail.ru");
        EXPECT_EQ(store->Text(pos::kLastQueryText), "последний запрос");
        store->SetText(pos::kLastQueryText, "новый запрос");
        EXPECT_TRUE(SaveSettingsTree(*store));

        EXPECT_TRUE(notes.messages().isEmpty()) << notes.messages().join(" | ").toStdString();
        EXPECT_TRUE(DamagedCopiesOf(path).isEmpty());
        EXPECT_EQ(QFileInfo(path).isSymLink(), c.link);
        SettingsTree saved;
        ASSERT_EQ(ParseSettingsBytes(ReadFile(file), saved), SettingsReadStatus::Ok);
        EXPECT_EQ(saved.Text(pos::kLastQueryText), "новый запрос");
        EXPECT_EQ(GetAccountEmail(&saved), "me@mail.ru");
    }
}

TEST(DamagedFiles, ALinkToARegularFileIsReadAndWrittenThroughAndKeptByItsBytes)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere.dat");
    const QString path = dir.filePath("chats.dat");
    Write(target, ChatsBytes());
    ASSERT_TRUE(QFile::link(target, path));
    CapturedNotifier notes;

    // A sound file behind the link: read, and changed in place of the target; the link stays.
    EXPECT_EQ(ChangeTreeFile<TreeChats>(path, [](TreeChats& t) { return t.AddFolder(1, "Новая", {}, {}) != 0; }),
              TreeChange::Saved);
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    TreeChats changed;
    ASSERT_TRUE(changed.Load(target));
    EXPECT_TRUE(changed.FindById(6));

    // A damaged one: its bytes are kept, the link leaves its place, the target is left as it was.
    const QByteArray damaged = ChatsBytes().left(40);
    Write(target, damaged);
    ASSERT_TRUE(
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const QFileDevice::Permissions mode = ModeOf(target);
    ASSERT_EQ(ChangeTreeFile<TreeChats>(path, [](TreeChats& t) { return t.AddFolder(1, "Новая", {}, {}) != 0; }),
              TreeChange::Saved);
    const QStringList copies = DamagedCopiesOf(path);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_FALSE(QFileInfo(copies[0]).isSymLink());
    EXPECT_EQ(ReadFile(copies[0]), damaged);
    EXPECT_EQ(ReadFile(target), damaged);
    EXPECT_EQ(ModeOf(target), mode);
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(notes.messages().size(), 1);
}

TEST(DamagedFiles, SoundFilesLoadWithoutCopyOrMessage)
{
    CapturedNotifier notes;
    QTemporaryDir dir;
    const QString chats = dir.filePath("chats.dat");
    Write(chats, ChatsBytes());
    TreeChats tree;
    EXPECT_TRUE(tree.Load(chats));
    EXPECT_EQ(tree.FindById(5)->number, 7);
    const QString templates = dir.filePath("queries.dat");
    Write(templates, TemplatesBytes());
    Tree items;
    EXPECT_TRUE(items.Load(templates));
    const QString params = dir.filePath("params.dat");
    Write(params, SettingsBytesWithAccount());
    auto store = OpenSettingsStore(params);
    EXPECT_EQ(GetAccountEmail(store.get()), "me@mail.ru");
    EXPECT_TRUE(notes.messages().isEmpty());
    EXPECT_TRUE(DamagedCopiesOf(chats).isEmpty());
    EXPECT_TRUE(DamagedCopiesOf(templates).isEmpty());
    EXPECT_TRUE(DamagedCopiesOf(params).isEmpty());
}

TEST(DamagedFiles, DamagedSettingsHeaderIsReportedToo)
{
    CapturedNotifier notes;
    QTemporaryDir dir;
    const QString path = dir.filePath("params.dat");
    const QByteArray damaged = FlipBit(SettingsBytesWithAccount(), 6, 1); // "ADF0.1" -> "AFF0.1"
    Write(path, damaged);
    auto store = OpenSettingsStore(path);
    EXPECT_EQ(store->GroupCount(1), 4); // defaults
    ASSERT_EQ(notes.messages().size(), 1);
    EXPECT_TRUE(notes.messages()[0].startsWith("Ошибка чтения данных из " + path));
    ASSERT_EQ(DamagedCopiesOf(path).size(), 1);
    EXPECT_EQ(ReadFile(DamagedCopiesOf(path)[0]), damaged);
}

TEST(DamagedFiles, AFewDatedCopiesAreKeptTheFirstNeverDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("chats.dat");
    const std::int64_t start = QDateTime(QDate(2026, 3, 1), QTime(12, 0)).toSecsSinceEpoch();
    QStringList made;
    for (int i = 0; i < kDamagedCopiesKept + 2; ++i) {
        Write(path, QByteArray("damage ") + QByteArray::number(i));
        // Two copies within one second get distinct names.
        const QString copy = KeepDamagedCopy(path, DamagedCopy::Move, start + (i == 1 ? 0 : i * 3600));
        ASSERT_FALSE(copy.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path));
        made << copy;
    }
    EXPECT_TRUE(made[0].endsWith(".bad-20260301-120000"));
    EXPECT_TRUE(made[1].endsWith(".bad-20260301-120000-2"));
    // The first copy holds what the user had when the damage was found; the newest follow it.
    const QStringList kept = DamagedCopiesOf(path);
    ASSERT_EQ(kept.size(), kDamagedCopiesKept);
    EXPECT_EQ(kept, QStringList{made[0]} + made.mid(3));
    EXPECT_EQ(ReadFile(kept.front()), "damage 0");
    EXPECT_EQ(ReadFile(kept.back()), QByteArray("damage ") + QByteArray::number(kDamagedCopiesKept + 1));
}

TEST(DamagedFiles, AFileThatStaysInPlaceIsCopiedOnceWhateverIsWrittenToIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quillora.db");
    const std::int64_t start = QDateTime(QDate(2026, 3, 1), QTime(12, 0)).toSecsSinceEpoch();
    Write(path, "damaged state");
    bool already = true;
    const QString first = KeepDamagedCopy(path, DamagedCopy::Copy, start, &already);
    EXPECT_FALSE(already);
    EXPECT_EQ(ReadFile(first), "damaged state");
    EXPECT_EQ(ReadFile(path), "damaged state");

    // The program goes on writing to the file, start after start: the first copy is the one kept.
    for (int run = 1; run <= kDamagedCopiesKept + 1; ++run) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(" + run " + QByteArray::number(run));
        f.close();
        EXPECT_EQ(KeepDamagedCopy(path, DamagedCopy::Copy, start + run * 3600, &already), first);
        EXPECT_TRUE(already);
    }
    EXPECT_EQ(DamagedCopiesOf(path), QStringList{first});
    EXPECT_EQ(ReadFile(first), "damaged state");

    // Another file in its place is a damage of its own.
    ASSERT_TRUE(QFile::remove(path));
    Write(path, "restored, damaged again");
    const QString second = KeepDamagedCopy(path, DamagedCopy::Copy, start + 99999, &already);
    EXPECT_FALSE(already);
    EXPECT_NE(second, first);
    EXPECT_EQ(ReadFile(second), "restored, damaged again");
    EXPECT_EQ(DamagedCopiesOf(path), (QStringList{first, second}));
}

// What is kept of each kind of file: a regular file moved aside or copied, a link by its target's bytes (the link
// leaves its place on a move, the target never changes), and nothing of what has no bytes to keep.
TEST(DamagedFiles, EachKindOfFileIsKeptByItsBytesOrLeftAlone)
{
    enum class At {
        Nothing,
        File,
        LinkToFile,
        LinkToFifo,
        DanglingLink,
        Fifo,
        Socket,
        Folder
    };
    const struct {
        const char* what;
        At at;
        DamagedCopy how;
        bool kept;
        bool stays; // something is still at the path afterwards
    } cases[] = {
        {"nothing, moved", At::Nothing, DamagedCopy::Move, false, false},
        {"a file, moved", At::File, DamagedCopy::Move, true, false},
        {"a file, copied", At::File, DamagedCopy::Copy, true, true},
        {"a link to a file, moved", At::LinkToFile, DamagedCopy::Move, true, false},
        {"a link to a file, copied", At::LinkToFile, DamagedCopy::Copy, true, true},
        {"a link to a FIFO, moved", At::LinkToFifo, DamagedCopy::Move, false, true},
        {"a link to a FIFO, copied", At::LinkToFifo, DamagedCopy::Copy, false, true},
        {"a link to nothing, moved", At::DanglingLink, DamagedCopy::Move, false, true},
        {"a FIFO, copied", At::Fifo, DamagedCopy::Copy, false, true},
        {"a FIFO, moved", At::Fifo, DamagedCopy::Move, false, true},
        {"a socket, moved", At::Socket, DamagedCopy::Move, false, true},
        {"a folder, moved", At::Folder, DamagedCopy::Move, false, true},
    };
    const std::int64_t now = QDateTime(QDate(2026, 3, 1), QTime(12, 0)).toSecsSinceEpoch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("chats.dat");
        const QString target = dir.filePath("elsewhere.dat");
        const QString fifo = dir.filePath("pipe");
        SocketFile socket;
        Write(target, "damaged bytes");
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        switch (c.at) {
        case At::Nothing: break;
        case At::File: Write(path, "damaged bytes"); break;
        case At::LinkToFile: ASSERT_TRUE(QFile::link(target, path)); break;
        case At::LinkToFifo: ASSERT_TRUE(QFile::link(fifo, path)); break;
        case At::DanglingLink: ASSERT_TRUE(QFile::link(dir.filePath("gone"), path)); break;
        case At::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0); break;
        case At::Socket: ASSERT_TRUE(BindSocketAt(path, socket)); break;
        case At::Folder: ASSERT_TRUE(QDir().mkpath(path)); break;
        }
        const bool wasLink = QFileInfo(path).isSymLink();
        struct stat before { };
        ::lstat(QFile::encodeName(path).constData(), &before);

        const QString copy = KeepDamagedCopy(path, c.how, now);

        EXPECT_EQ(!copy.isEmpty(), c.kept);
        EXPECT_EQ(DamagedCopiesOf(path).size(), c.kept ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), c.stays);
        if (c.stays) {
            EXPECT_EQ(QFileInfo(path).isSymLink(), wasLink);
            struct stat after { };
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT); // the same kind of file, left alone
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_EQ(ReadFile(target), "damaged bytes");
        if (!c.kept)
            continue;
        EXPECT_TRUE(copy.endsWith(".bad-20260301-120000"));
        EXPECT_FALSE(QFileInfo(copy).isSymLink());
        EXPECT_EQ(ReadFile(copy), "damaged bytes");
        EXPECT_EQ(ModeOf(copy), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }
}

TEST(DamagedFiles, EveryTemporaryFileOfTheProgramsOwnFilesIsRemovedWhateverItsAge)
{
    QTemporaryDir dir;
    // One of them written a moment ago: only the profile's owner cleans up, so none can be in use.
    const QStringList leftovers
        = {"params.dat.tmp-Ab12Cd", "chats.dat.tmp-000000", "quillora.db.part", "secrets.json.tmp-Live01"};
    const QStringList kept = {"params.dat",    "params.dat.bad-20260301-120000", "chats.dat.tmp-abc",
                              "notes.txt",     "other.dat.tmp-Ab12Cd",           "chats.dat.backup",
                              "chats.dat.lock"};
    for (const QString& name : leftovers + kept)
        Write(dir.filePath(name), "x");
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& name : leftovers.mid(0, 3) + kept) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-3600), QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(RemoveStaleTempFiles(dir.path(), {"params.dat", "chats.dat", "quillora.db", "secrets.json"}),
              leftovers.size());
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(name))) << name.toStdString();
}

} // namespace
