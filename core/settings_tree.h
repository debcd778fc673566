#pragma once
// params.dat in the sets folder: loading it into a store, the first-start defaults, saving, and the named
// getters of the settings the program reads. The store itself is in core/settings_store.h.

#include "core/settings_store.h"

#include <QString>

#include <cstdint>
#include <memory>

class SecretStore;

// Reads the file at path into a new store. A file that is missing gives an empty store; one that cannot be
// read (bad header, damaged body, bytes after the last section) is moved aside to a dated ".bad-" copy (a few
// are kept) and gives an empty or partly read store, and the user is told. Something at path that is not a
// regular file (a FIFO, a device, a folder, a link to one) is left alone and the user is told: the store then has
// no file name, so nothing is ever written there. secrets: the store for the account password; nullptr takes
// CurrentSecretStore().
std::unique_ptr<SettingsTree> LoadSettingsTree(const QString& path, SecretStore* secrets = nullptr);
// Load, then defaults (saved at once) when no regular file is left at path or the error flag is set: what the
// application does at start-up.
std::unique_ptr<SettingsTree> OpenSettingsStore(const QString& path, SecretStore* secrets = nullptr);
// Default content, with the custom balance period set to the local day holding now; then saves.
void ResetSettingsToDefaults(SettingsTree& store, std::int64_t now);
void ResetSettingsToDefaults(SettingsTree& store);
// Writes the whole store atomically, mode 0600. False when nothing could be written.
bool SaveSettingsTree(SettingsTree& store);
// Empties the store: all sections, the file name.
void FreeSettingsTree(SettingsTree& store);

// Named getters. An absent store or a missing position gives the fallback.
QString GetAccountEmail(const SettingsTree* store);
QString GetAccountPassword(const SettingsTree* store);
int GetChatMode(const SettingsTree* store);
QString GetChosenModels(const SettingsTree* store);
QString GetQueryAttachments(const SettingsTree* store);
QString GetQueryFilterText(const SettingsTree* store);
QString GetAnswerFilterText(const SettingsTree* store);
QString GetModelFilterText(const SettingsTree* store);
QString GetModelSearchText(const SettingsTree* store);
// "0.0" only when there is no store.
QString GetLastBalance(const SettingsTree* store);

// CSS length for the maximum width of a content box on a page of the given document kind: the page width of
// the kind's page group less both side margins and amount, in millimetres, e.g. "178mm;".
QString PageWidthCss(const SettingsTree* store, int kind, int amount);
