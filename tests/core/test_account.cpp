// The account's e-mail check, when it counts as registered, and where its password is kept.
#include "core/account.h"
#include "core/secret_store.h"
#include "core/settings_file.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(Account, EmailCheck)
{
    const struct {
        const char16_t* text;
        bool valid;
    } cases[] = {
        {u"a.b-c_d@x-y.z9", true},
        {u"user@mail.ru", true},
        {u"A1@B2.C3", true},
        {u"", false},
        {u"user.mail.ru", false}, // no at sign
        {u"@mail.ru", false}, // at sign first
        {u"user@", false}, // at sign last
        {u"us er@mail.ru", false}, // blank
        {u"user@mail.ru ", false},
        {u"us@er@mail.ru", false}, // second at sign
        {u".user@mail.ru", false}, // local part starts with a full stop
        {u"user.@mail.ru", false}, // ... ends with one
        {u"us..er@mail.ru", false}, // two side by side
        {u"user@.mail.ru", false}, // domain starts with a full stop
        {u"user@mail.ru.", false}, // ... ends with one
        {u"user@mail..ru", false},
        {u"user@mailru", false}, // no full stop in the domain
        {u"пользователь@mail.ru", false}, // outside the alphabet
        {u"user+tag@mail.ru", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidEmail(QString::fromUtf16(c.text)), c.valid) << QString::fromUtf16(c.text).toStdString();
}

TEST(Account, RegisteredNeedsTheConfirmedFlagAndAPassword)
{
    EXPECT_FALSE(IsAccountRegistered(nullptr));
    SettingsTree store;
    EXPECT_FALSE(IsAccountRegistered(&store)); // no account group
    ResetSettingsToDefaults(store, 1700000000);
    store.SetInt(pos::kAccountConfirmed, 1);
    EXPECT_FALSE(IsAccountRegistered(&store)); // flag without a password
    store.SetText(pos::kAccountPassword, "pw");
    EXPECT_TRUE(IsAccountRegistered(&store));
    store.SetInt(pos::kAccountConfirmed, 0);
    EXPECT_FALSE(IsAccountRegistered(&store)); // password without the flag
}

TEST(Account, PasswordGoesToTheSecretStoreAndNeverIntoParamsDat)
{
    QTemporaryDir dir;
    MemorySecretStore secrets;
    SettingsTree store(dir.filePath("params.dat"));
    store.secrets = &secrets;
    ResetSettingsToDefaults(store, 1700000000);

    ASSERT_TRUE(SetAccountPassword(store, "Zq+/pw=="));
    QString kept;
    ASSERT_EQ(secrets.Read(kAccountPasswordKey, kept), SecretStore::ReadResult::Found);
    EXPECT_EQ(kept, "Zq+/pw==");
    EXPECT_EQ(GetAccountPassword(&store), "Zq+/pw==");
    ASSERT_TRUE(SaveSettingsTree(store));
    QFile file(store.fileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString pw = QStringLiteral("Zq+/pw==");
    EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(pw.utf16()), pw.size() * 2)));
    EXPECT_FALSE(bytes.contains("Zq+/pw=="));

    ASSERT_TRUE(SetAccountPassword(store, QString()));
    EXPECT_EQ(secrets.Read(kAccountPasswordKey, kept), SecretStore::ReadResult::NotFound);
    EXPECT_EQ(GetAccountPassword(&store), "");
}

} // namespace
