#pragma once
// The settings store in memory: eight fixed sections of small trees of values, addressed by position. A
// position is written as a dotted path: "s3.g1.p1.leaf.text2" is field text2 of the Leaf node of pair 1 of
// group 1 of section 3; "s6.text1" is field text1 of section 6's own node; "s1.g0.p1.leaf" (no field) names a
// whole node. Readers fall back to a default when a position does not exist; writers skip it.
//
// The store is shared with worker threads: every accessor below takes the store's lock. Code that walks the
// sections directly holds Lock() while it does.

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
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

    // Grows with every change made through the writers above (a write of the value already there is none), so
    // that the program can save soon after a change instead of only at exit.
    std::uint64_t Changes() const { return changes_.load(); }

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
    std::atomic<std::uint64_t> changes_{0};
};
