/*
 * Checks the syntax of an email address, tells whether an account counts as registered, and stores
 * its password in the settings and, when present, the secret store.
 */
#include "core/account.h"

#include "core/secret_store.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"

namespace {

bool InEmailAlphabet(QChar c)
{
    const char16_t u = c.unicode();
    // Letters and digits only in ASCII, plus hyphen, underscore and dot.
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' || u == u'_'
           || u == u'.';
}

bool IsValidEmailPart(QStringView part)
{
    // No empty part, no dot at either end and no two dots in a row.
    if (part.isEmpty() || part.front() == u'.' || part.back() == u'.')
        return false;
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (!InEmailAlphabet(part[i]))
            return false;
        if (part[i] == u'.' && i > 0 && part[i - 1] == u'.')
            return false;
    }
    return true;
}

} // namespace

bool IsValidEmail(const QString& text)
{
    if (text.isEmpty() || text.contains(u' '))
        return false;
    const qsizetype at = text.indexOf(u'@');
    if (at <= 0 || at == text.size() - 1)
        return false;
    const QStringView local = QStringView(text).left(at);
    const QStringView domain = QStringView(text).mid(at + 1);
    return IsValidEmailPart(local) && IsValidEmailPart(domain) && domain.contains(u'.');
}

bool IsAccountRegistered(const SettingsTree* settings)
{
    if (!settings || settings->GroupCount(0) < 1)
        return false;
    // Needs group data, the confirmed flag equal to 1 and a nonempty password.
    return settings->Int(pos::kAccountConfirmed) == 1 && !GetAccountPassword(settings).isEmpty();
}

bool SetAccountPassword(SettingsTree& settings, const QString& password)
{
    // The settings text is written first; with no secret store, that alone succeeds.
    if (!settings.SetText(pos::kAccountPassword, password))
        return false;
    SecretStore* secrets = settings.secrets;
    if (!secrets)
        return true;
    const bool kept
        = password.isEmpty() ? secrets->Remove(kAccountPasswordKey) : secrets->Write(kAccountPasswordKey, password);
    if (kept) {
        // storedPassword changes under the settings lock, and only when the store succeeded.
        auto lock = settings.Lock();
        settings.storedPassword = password;
    }
    return kept;
}
