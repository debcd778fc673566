/*
 * Tests KeychainSecretStore with no session bus to reach. The store must fall back to a JSON file
 * whose permission bits are 0600. Removing the last secret deletes that file.
 * MakeDesktopSecretStore must build such a store with its file in the folders' SetsPath.
 */
#include "platform/secret_store_keychain.h"

#include "core/app_folders.h"

#include "support/no_session_bus.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// With no session bus to reach, no secret service answers: the store must fall back to its owner-only file and
// still keep, give back and forget the secret.
TEST(KeychainSecretStoreTest, WithoutASecretServiceUsesTheOwnerOnlyFile)
{
    // Hides the session bus for this object's lifetime.
    const NoSessionBus noBus;
    QTemporaryDir dir;
    const QString file = dir.filePath("secrets.json");
    KeychainSecretStore store(QStringLiteral("QuilloraTest"), file, 5000);

    ASSERT_TRUE(store.Write(kAccountPasswordKey, "s3cret"));
    EXPECT_FALSE(store.KeychainUsable());
    ASSERT_TRUE(QFileInfo::exists(file));
    // Zeroed so the mode check reads no stale bits.
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // Masks out the file-type bits: only the owner may read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QString value;
    ASSERT_EQ(store.Read(kAccountPasswordKey, value), SecretStore::ReadResult::Found);
    EXPECT_EQ(value, "s3cret");
    EXPECT_TRUE(store.Remove(kAccountPasswordKey));
    EXPECT_EQ(store.Read(kAccountPasswordKey, value), SecretStore::ReadResult::NotFound);
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(KeychainSecretStoreTest, DesktopStoreKeepsItsFallbackInTheSetsFolder)
{
    QTemporaryDir dir;
    const AppFolders folders(dir.filePath("share"), QString(), QString());
    const auto store = MakeDesktopSecretStore(folders);
    ASSERT_NE(dynamic_cast<KeychainSecretStore*>(store.get()), nullptr);
    // Created after the store but before the first Write, which is the call that takes the file
    // road.
    const NoSessionBus noBus;
    ASSERT_TRUE(store->Write("probe", "x"));
    EXPECT_TRUE(QFileInfo::exists(folders.SetsPath + "secrets.json"));
    EXPECT_TRUE(store->Remove("probe"));
}

} // namespace
