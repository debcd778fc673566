#pragma once
// The settings store: params.dat in the sets folder, eight fixed sections of small trees of values, addressed
// by position. A position is written as a dotted path: "s3.g1.p1.leaf.text2" is field text2 of the Leaf node
// of pair 1 of group 1 of section 3; "s6.text1" is field text1 of section 6's own node; "s1.g0.p1.leaf" (no
// field) names a whole node. Readers fall back to a default when a position does not exist; writers skip it.
//
// The store is shared with worker threads: every accessor below takes the store's lock. Code that walks the
// sections directly holds Lock() while it does.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

class SecretStore;

struct SettingsNode {
    QString text1;
    QString text2;
    std::uint16_t word1 = 0;
    std::uint16_t word2 = 0;
    std::int32_t int1 = 0;
    std::int32_t int2 = 0;
    std::int32_t int3 = 0;
    std::int32_t int4 = 0;
    std::int64_t long1 = 0;
    std::int64_t long2 = 0;
    std::int64_t long3 = 0;
    std::int64_t long4 = 0;
    std::int64_t long5 = 0;
    std::int64_t long6 = 0;

    bool operator==(const SettingsNode&) const = default;
};

struct SettingsGroup;

struct SettingsSection {
    SettingsNode node;
    std::vector<SettingsGroup> groups;
};

struct SettingsLeaf {
    SettingsNode node;
    std::vector<SettingsNode> nodes; // at most 65,535 (the file holds a 16-bit count)
};

struct SettingsPair {
    SettingsLeaf Leaf;
    SettingsSection Sub; // carried by the format, used by no setting
};

struct SettingsGroup {
    SettingsNode node;
    std::vector<SettingsPair> pairs;
};

enum class SettingsField {
    None,
    Text1,
    Text2,
    Word1,
    Word2,
    Int1,
    Int2,
    Int3,
    Int4,
    Long1,
    Long2,
    Long3,
    Long4,
    Long5,
    Long6,
};

// A parsed position; group and pair are -1 when the position stops above them.
struct SettingsPosition {
    int section = -1;
    int group = -1;
    int pair = -1;
    SettingsField field = SettingsField::None;
};

// std::nullopt for a malformed position text.
std::optional<SettingsPosition> ParseSettingsPosition(std::string_view text);

class SettingsTree {
public:
    static constexpr int kSectionCount = 8;

    explicit SettingsTree(QString path = {});
    SettingsTree(const SettingsTree&) = delete;
    SettingsTree& operator=(const SettingsTree&) = delete;

    // Typed access by position. Text() of a numeric field and Int() of a text field give the fallback.
    // Int() widens u16 fields without sign and i32 fields with it; SetInt() cuts the value to the field's width.
    QString Text(std::string_view position, const QString& fallback = {}) const;
    std::int64_t Int(std::string_view position, std::int64_t fallback = 0) const;
    bool SetText(std::string_view position, const QString& value);
    bool SetInt(std::string_view position, std::int64_t value);
    // Whether the node (and field) of the position exists.
    bool Has(std::string_view position) const;
    // A copy of the node at a position, fields ignored.
    std::optional<SettingsNode> Node(std::string_view position) const;
    // Changes the node at a position under the lock; false (nothing called) when it does not exist.
    bool UpdateNode(std::string_view position, const std::function<void(SettingsNode&)>& change);

    int GroupCount(int section) const;
    // -1 when the group does not exist.
    int PairCount(int section, int group) const;

    // The store's lock is recursive, so the accessors above may be called while it is held.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock<std::recursive_mutex>(mutex_); }

    std::array<SettingsSection, kSectionCount> sections;
    QString fileName;
    // Set when the body of the file could not be read.
    bool error = false;

    // Where the account password is kept instead of the file (not owned; null keeps it in the file).
    SecretStore* secrets = nullptr;
    // The password value known to be in the secret store; nullopt while unknown.
    std::optional<QString> storedPassword;

private:
    mutable std::recursive_mutex mutex_;
};

// Reads the file at path into a new store. A file that is missing gives an empty store; one that cannot be
// read (bad header, damaged body, bytes after the last section) is moved aside to a dated ".bad-" copy (a few
// are kept) and gives an empty or partly read store, and the user is told. secrets: the store for the account
// password; nullptr takes CurrentSecretStore().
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
