// The desktop keyring path of the secret store, against a keyring double: a private session bus with a stand-in
// for the KDE wallet service that the keychain library talks to when no other keyring is installed.
#include "app_fixture.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "platform/secret_store_keychain.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

// Just enough of org.kde.KWallet for passwords: one open wallet, entries by folder and key.
class WalletDouble : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KWallet")
public:
    // The adaptor hangs off its parent object, and it is the parent that gets registered on the
    // bus, so these slots answer calls made to the parent's path.
    explicit WalletDouble(QObject* parent)
        : QDBusAbstractAdaptor(parent)
    {
    }
    // Each key joins folder and key with a slash, so a test can look up "Quillora/" plus the
    // account key directly in this map.
    QHash<QString, QString> entries; // folder + '/' + key

public slots:
    bool isEnabled() { return true; }
    QString networkWallet() { return QStringLiteral("kdewallet"); }
    QString localWallet() { return QStringLiteral("kdewallet"); }
    // Every open returns the same handle, 7, and no later slot reads its handle argument, so
    // however many times the client opens the wallet, it works on this one map.
    int open(const QString&, qlonglong, const QString&) { return 7; }
    int close(int, bool, const QString&) { return 0; }
    // Folder checks and creation always succeed, so the client can write into any folder without
    // creating it first.
    bool hasFolder(int, const QString&, const QString&) { return true; }
    bool createFolder(int, const QString&, const QString&) { return true; }
    bool hasEntry(int, const QString& folder, const QString& key, const QString&)
    {
        return entries.contains(folder + u'/' + key);
    }
    int entryType(int, const QString& folder, const QString& key, const QString&)
    {
        // The double holds only passwords, so an existing entry reports type 1 and a missing one
        // reports 0.
        return entries.contains(folder + u'/' + key) ? 1 : 0; // 1: a password
    }
    QString readPassword(int, const QString& folder, const QString& key, const QString&)
    {
        // A missing entry reads back as an empty string, because QHash::value returns a
        // default-constructed value.
        return entries.value(folder + u'/' + key);
    }
    int writePassword(int, const QString& folder, const QString& key, const QString& value, const QString&)
    {
        // insert replaces any existing value, so writing one key twice leaves a single entry
        // holding the last value.
        entries.insert(folder + u'/' + key, value);
        return 0;
    }
    int removeEntry(int, const QString& folder, const QString& key, const QString&)
    {
        // The result is 0 when an entry was erased and -1 when there was none, so a second remove
        // of the same key fails.
        return entries.remove(folder + u'/' + key) > 0 ? 0 : -1;
    }
};

class KeyringDouble : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Qt connects a process to its session bus once: a second private bus in the same process cannot be
        // reached (ctest runs every test in a process of its own).
        static bool busTaken = false;
        if (busTaken)
            GTEST_SKIP() << "the session bus of this process is already taken; run this test on its own";
        // The flag is set before the daemon is looked for, so once any test has got this far,
        // every later test in the process skips, even if this one then skipped for lack of a
        // daemon.
        busTaken = true;
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // With --nofork the daemon stays a child that TearDown can kill, and --print-address=1
        // makes it write its bus address to standard output, which is read here as the first line.
        bus_.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        ASSERT_TRUE(bus_.waitForReadyRead(10000));
        const QByteArray address = bus_.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        // The address must be in the environment before QDBusConnection::sessionBus() is first
        // called, because that call connects to the address it finds there.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        // Both desktop variables are cleared so that the desktop the tests happen to run under
        // does not steer the keychain library's choice of keyring.
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("KDE_SESSION_VERSION");
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected());
        // holder_ owns the adaptor, so the adaptor dies with the fixture; wallet_ is kept only so
        // tests can read its entries.
        wallet_ = new WalletDouble(&holder_);
        // The object path and service name are where the keychain library looks for the KWallet 5
        // service.
        ASSERT_TRUE(
            bus.registerObject(QStringLiteral("/modules/kwalletd5"), &holder_, QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.kwalletd5")));
    }

    void TearDown() override
    {
        // The fixture's own teardown runs first, while the bus is still up; the daemon is then
        // killed and waited on for up to five seconds.
        AppFixture::TearDown();
        bus_.kill();
        bus_.waitForFinished(5000);
    }

    QProcess bus_;
    QObject holder_;
    WalletDouble* wallet_ = nullptr;
};

TEST_F(KeyringDouble, SecretsRoundTripThroughTheKeyringAndNoFileIsWritten)
{
    const QString fallback = root.filePath("secrets.json");
    // The test checks that the store writes to the wallet double and never creates the fallback
    // file.
    KeychainSecretStore store(QStringLiteral("Quillora"), fallback, 5000);
    ASSERT_TRUE(store.Write(kAccountPasswordKey, "s3cret+/="));
    EXPECT_TRUE(store.KeychainUsable());
    // The entry is filed under the store's service name as its folder.
    EXPECT_EQ(wallet_->entries.value("Quillora/" + kAccountPasswordKey), "s3cret+/=");
    EXPECT_FALSE(QFileInfo::exists(fallback));
    QString value;
    ASSERT_EQ(store.Read(kAccountPasswordKey, value), SecretStore::ReadResult::Found);
    EXPECT_EQ(value, "s3cret+/=");
    EXPECT_TRUE(store.Remove(kAccountPasswordKey));
    // Remove erased the only entry, so the double's map is empty again.
    EXPECT_TRUE(wallet_->entries.isEmpty());
}

TEST_F(KeyringDouble, PasswordOfParamsDatMovesIntoTheKeyringAtStartAndComesBack)
{
    const QString params = AppDir() + "sets/params.dat";
    {
        const AppFolders folders = *Options().folders;
        SettingsTree store(params);
        ResetSettingsToDefaults(store, 1700000000);
        store.SetText(pos::kAccountEmail, "me@mail.ru");
        store.SetText(pos::kAccountPassword, "Пароль-1");
        ASSERT_TRUE(SaveSettingsTree(store));
    }
    AppOptions options = Options();
    options.secrets = nullptr; // the program's own choice: here the keyring
    // Constructing the app alone moves the password: the wallet holds it before the app is used in
    // any way.
    app = std::make_unique<CVantorelApp>(options);
    EXPECT_EQ(wallet_->entries.value("Quillora/" + kAccountPasswordKey), "Пароль-1");
    app.reset();
    EXPECT_FALSE(QFileInfo::exists(AppDir() + "sets/secrets.json"));
    QFile file(params);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString pw = QStringLiteral("Пароль-1");
    // The password is searched for as raw UTF-16 code units in host byte order, pw.size() * 2
    // bytes long; the 8 characters of "Пароль-1" give 16 bytes.
    EXPECT_FALSE(file.readAll().contains(QByteArray(reinterpret_cast<const char*>(pw.utf16()), pw.size() * 2)));

    // A second app built from the same options gets the password back even though params.dat no
    // longer holds it.
    app = std::make_unique<CVantorelApp>(options);
    EXPECT_EQ(GetAccountPassword(app->Context().Settings()), "Пароль-1");
}

} // namespace

#include "test_keyring_double.moc"
