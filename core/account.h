#pragma once
// The service account: the e-mail check of the registration and whether the account counts as registered.

#include <QString>

class SettingsTree;

// An address of letters, digits, '-', '_' and '.', one '@' neither first nor last, no blank, no leading, trailing
// or doubled '.' in either part, and at least one '.' after the '@'.
bool IsValidEmail(const QString& text);

// The confirmed flag (pos::kAccountConfirmed) is 1 and a password is stored. False without a store or an account
// group.
bool IsAccountRegistered(const SettingsTree* settings);

// Stores the account password (empty: forgets it). With a secret store the password goes there at once and
// params.dat keeps its field empty at every save; false when the secret store refused it (the password then
// stays in memory only, and the next save decides). Without an account group nothing is stored.
bool SetAccountPassword(SettingsTree& settings, const QString& password);
