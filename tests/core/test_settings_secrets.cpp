// The account password lives in the secret store; params.dat keeps its field empty.
#include "core/secret_store.h"
#include "core/settings_file.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"

#include "support/captured_notifier.h"
#include "test_settings_bytes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

namespace {

// Fixed time handed to ResetSettingsToDefaults so the files are built the same on every run.
constexpr std::int64_t kNow = 1700000000;

// A secret store whose answers a test can spoil.
class FlakySecretStore : public MemorySecretStore {
public:
    // Set by a test to make every Write report failure while still counting the call.
    bool refuseWrites = false;
    // Set by a test to make every Read report Failed without touching what is stored.
    bool failReads = false;
    int writes = 0;
    int removes = 0;

    ReadResult Read(const QString& key, QString& value) override
    {
        // Reading is only spoiled, never changed, so a value stored before failReads is set is
        // still there once it is cleared.
        return failReads ? ReadResult::Failed : MemorySecretStore::Read(key, value);
    }
    bool Write(const QString& key, const QString& value) override
    {
        ++writes;
        // The counter rises even for refused writes, so a test can tell whether a save reached the
        // store at all.
        return !refuseWrites && MemorySecretStore::Write(key, value);
    }
    bool Remove(const QString& key) override
    {
        ++removes;
        return MemorySecretStore::Remove(key);
    }
    QString Stored()
    {
        QString value;
        return MemorySecretStore::Read(kAccountPasswordKey, value) == ReadResult::Found ? value : "<none>";
    }
};

// The password field of params.dat as it is on disk.
QString PasswordInFile(const QString& path)
{
    // The file is parsed with no secret store involved; the password is text2 of the node of
    // section 0's first group.
    SettingsTree raw;
    if (ParseSettingsBytes(ReadBytes(path), raw) != SettingsReadStatus::Ok || raw.sections[0].groups.empty())
        return "<unreadable>";
    return raw.sections[0].groups[0].node.text2;
}

class SettingsPassword : public ::testing::Test {
protected:
    QString Path() const { return dir.filePath("params.dat"); }

    // A params.dat with the defaults' shape and the given account values, written without any secret store.
    void WriteFileWithPassword(const QString& password)
    {
        // The store is saved with no secret store in play, so the password lands in the file, as
        // the assertion below confirms.
        SettingsTree store(Path());
        ResetSettingsToDefaults(store, kNow);
        store.SetText(pos::kAccountEmail, "me@mail.ru");
        store.SetText(pos::kAccountPassword, password);
        store.SetInt(pos::kAccountConfirmed, 1);
        ASSERT_TRUE(SaveSettingsTree(store));
        ASSERT_EQ(PasswordInFile(Path()), password);
    }

    QTemporaryDir dir;
    FlakySecretStore secrets;
    CapturedNotifier notifier;
};

TEST_F(SettingsPassword, PasswordOfAnOlderFileMovesToTheSecretStoreOnLoad)
{
    WriteFileWithPassword("p@ss");
    // Loading alone moves the password: the secret store gets it and the file's field is rewritten
    // empty.
    auto store = LoadSettingsTree(Path(), &secrets);

    EXPECT_EQ(GetAccountPassword(store.get()), "p@ss");
    EXPECT_EQ(secrets.Stored(), "p@ss");
    EXPECT_EQ(PasswordInFile(Path()), "");
    EXPECT_EQ(store->Text(pos::kAccountEmail), "me@mail.ru");
}

TEST_F(SettingsPassword, PasswordIsReadBackFromTheSecretStore)
{
    WriteFileWithPassword("");
    secrets.Write(kAccountPasswordKey, "from keyring");
    auto store = LoadSettingsTree(Path(), &secrets);
    EXPECT_EQ(GetAccountPassword(store.get()), "from keyring");

    // Saving unchanged touches neither the secret store nor the empty field.
    const int writes = secrets.writes;
    ASSERT_TRUE(SaveSettingsTree(*store));
    EXPECT_EQ(secrets.writes, writes);
    EXPECT_EQ(PasswordInFile(Path()), "");
}

TEST_F(SettingsPassword, ChangedPasswordGoesToTheSecretStoreAtSave)
{
    WriteFileWithPassword("");
    auto store = LoadSettingsTree(Path(), &secrets);
    store->SetText(pos::kAccountPassword, "new secret");
    ASSERT_TRUE(SaveSettingsTree(*store));
    EXPECT_EQ(secrets.Stored(), "new secret");
    EXPECT_EQ(PasswordInFile(Path()), "");

    // Cleared by the user: removed from the secret store as well.
    store->SetText(pos::kAccountPassword, "");
    ASSERT_TRUE(SaveSettingsTree(*store));
    EXPECT_EQ(secrets.Stored(), "<none>");
}

TEST_F(SettingsPassword, RefusedSecretStoreKeepsThePasswordInTheFile)
{
    WriteFileWithPassword("keep me");
    // While writes are refused, the password stays in the file so it is not lost.
    secrets.refuseWrites = true;
    auto store = LoadSettingsTree(Path(), &secrets);
    EXPECT_EQ(GetAccountPassword(store.get()), "keep me");
    ASSERT_TRUE(SaveSettingsTree(*store));
    EXPECT_EQ(PasswordInFile(Path()), "keep me");

    // Once the secret store takes it, the file loses it.
    secrets.refuseWrites = false;
    // The next save after the secret store accepts it moves the password and empties the field.
    ASSERT_TRUE(SaveSettingsTree(*store));
    EXPECT_EQ(secrets.Stored(), "keep me");
    EXPECT_EQ(PasswordInFile(Path()), "");
}

TEST_F(SettingsPassword, UnreadableSecretStoreIsNotWipedByDefaultsOrSaves)
{
    // Stored before reads are spoiled, so the value exists but cannot be seen while loading.
    secrets.Write(kAccountPasswordKey, "still there");
    secrets.failReads = true;
    WriteFileWithPassword("");
    auto store = LoadSettingsTree(Path(), &secrets);
    // A failed read gives an empty password, and the save that follows must not remove the stored
    // one.
    EXPECT_EQ(GetAccountPassword(store.get()), "");
    ASSERT_TRUE(SaveSettingsTree(*store));

    // A damaged file replaced by defaults does not wipe it either.
    SettingsBytes{ReadBytes(Path()).left(100)}.WriteTo(Path());
    secrets.failReads = false;
    auto reset = OpenSettingsStore(Path(), &secrets);
    EXPECT_TRUE(reset->error);
    EXPECT_EQ(notifier.messages().size(), 1);
    ASSERT_TRUE(SaveSettingsTree(*reset));
    // No removal at all across both loads and saves: neither defaults nor an unreadable store
    // clears the stored password.
    EXPECT_EQ(secrets.removes, 0);
    EXPECT_EQ(secrets.Stored(), "still there");
}

TEST_F(SettingsPassword, WithoutASecretStoreThePasswordStaysInTheFile)
{
    // No process-wide secret store is set, so the file is the only place the password can live.
    ASSERT_EQ(CurrentSecretStore(), nullptr);
    WriteFileWithPassword("plain");
    auto store = LoadSettingsTree(Path());
    EXPECT_EQ(GetAccountPassword(store.get()), "plain");
    ASSERT_TRUE(SaveSettingsTree(*store));
    EXPECT_EQ(PasswordInFile(Path()), "plain");
}

TEST_F(SettingsPassword, ProcessWideStoreIsUsedWhenNoneIsGiven)
{
    WriteFileWithPassword("global");
    SetSecretStore(&secrets);
    auto store = LoadSettingsTree(Path());
    // Cleared right after the load so later tests again run with no process-wide store.
    SetSecretStore(nullptr);
    EXPECT_EQ(secrets.Stored(), "global");
    EXPECT_EQ(PasswordInFile(Path()), "");
}

// The store's file appears only on the first write, is owner-only, is read back by a new instance,
// and is deleted once the last key is removed.
TEST(FileSecretStoreTest, KeepsSecretsInAnOwnerOnlyFile)
{
    QTemporaryDir dir;
    FileSecretStore store(dir.filePath(kSecretFileName));
    QString value;
    EXPECT_EQ(store.Read(kAccountPasswordKey, value), SecretStore::ReadResult::NotFound);
    EXPECT_FALSE(QFileInfo::exists(store.Path()));

    ASSERT_TRUE(store.Write(kAccountPasswordKey, "пароль \"quoted\""));
    ASSERT_TRUE(store.Write("other", "x"));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(store.Path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    FileSecretStore again(store.Path());
    ASSERT_EQ(again.Read(kAccountPasswordKey, value), SecretStore::ReadResult::Found);
    EXPECT_EQ(value, "пароль \"quoted\"");

    EXPECT_TRUE(again.Remove(kAccountPasswordKey));
    EXPECT_EQ(again.Read(kAccountPasswordKey, value), SecretStore::ReadResult::NotFound);
    EXPECT_TRUE(again.Remove("other"));
    EXPECT_FALSE(QFileInfo::exists(store.Path())); // nothing left, no file
}

TEST(FileSecretStoreTest, DamagedFileIsNeitherTrustedNorOverwritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kSecretFileName);
    // A JSON object cut off mid-string.
    SettingsBytes{QByteArray("{\"account-password\": \"trunc")}.WriteTo(path);
    FileSecretStore store(path);
    QString value;
    // Unparsable contents give Failed, and writes and removes are refused so the file keeps its
    // bytes.
    EXPECT_EQ(store.Read(kAccountPasswordKey, value), SecretStore::ReadResult::Failed);
    EXPECT_FALSE(store.Write(kAccountPasswordKey, "new"));
    EXPECT_FALSE(store.Remove(kAccountPasswordKey));
    EXPECT_EQ(ReadBytes(path), "{\"account-password\": \"trunc");
}

// A FIFO and a link to a device are not regular files; each call must fail without blocking and
// the user must be told.
TEST(FileSecretStoreTest, SpecialFileIsRefusedWithoutBlocking)
{
    const struct {
        const char* what;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"a FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }},
        {"a link to /dev/zero", [](const QString& p) { ASSERT_TRUE(QFile::link("/dev/zero", p)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir sets;
        const QString path = sets.filePath(kSecretFileName);
        c.make(path);
        CapturedNotifier notes;
        FileSecretStore store(path);
        QString value;
        // Opening a FIFO with no writer would wait here for ever.
        EXPECT_EQ(store.Read(kAccountPasswordKey, value), SecretStore::ReadResult::Failed);
        EXPECT_FALSE(store.Write(kAccountPasswordKey, "new"));
        EXPECT_FALSE(store.Remove(kAccountPasswordKey));
        ASSERT_FALSE(notes.messages().isEmpty());
        EXPECT_TRUE(notes.messages().front().contains("не является обычным файлом"));
        // Left where it was: not replaced by a regular file.
        struct stat st { };
        // lstat looks at the path itself, not where a link points, so this shows the FIFO or link
        // was left in place.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

} // namespace
