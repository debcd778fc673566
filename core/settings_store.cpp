/*
 * Turns dotted position texts into SettingsPosition values and uses them to read and write single
 * fields of the in-memory settings tree. Each accessor parses the text first, then takes the
 * store's lock, then walks section, group and pair with ResolveNode, which gives null for any
 * index out of range. TextField, IntField and SetIntField map the parsed SettingsField to a member
 * of the node, so asking a text field for a number, or the reverse, gives the fallback or false.
 * Writers count a change only when the node differs afterwards.
 */
#include "core/settings_store.h"

#include <charconv>

namespace {

// The token must be the prefix letter followed only by decimal digits, e.g. "g12" gives 12. The
// 10-character cap leaves at most 9 digits, which always fit an int. "g", "g1x" (ptr stops early)
// and "g-1" (negative) are rejected.
bool ParseIndex(std::string_view token, char prefix, int& out)
{
    if (token.size() < 2 || token.size() > 10 || token[0] != prefix)
        return false;
    const char* first = token.data() + 1;
    const char* last = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last && out >= 0;
}

// A linear search over the 14 names; an unknown name gives None, which the parser treats as a
// malformed position.
SettingsField FieldByName(std::string_view name)
{
    static constexpr std::pair<std::string_view, SettingsField> kFields[] = {
        {"text1", SettingsField::Text1}, {"text2", SettingsField::Text2}, {"word1", SettingsField::Word1},
        {"word2", SettingsField::Word2}, {"int1", SettingsField::Int1},   {"int2", SettingsField::Int2},
        {"int3", SettingsField::Int3},   {"int4", SettingsField::Int4},   {"long1", SettingsField::Long1},
        {"long2", SettingsField::Long2}, {"long3", SettingsField::Long3}, {"long4", SettingsField::Long4},
        {"long5", SettingsField::Long5}, {"long6", SettingsField::Long6},
    };
    for (const auto& [key, field] : kFields) {
        if (key == name)
            return field;
    }
    return SettingsField::None;
}

// Numeric fields and None give null, so Text() falls back for them.
const QString* TextField(const SettingsNode& node, SettingsField field)
{
    switch (field) {
    case SettingsField::Text1: return &node.text1;
    case SettingsField::Text2: return &node.text2;
    default: return nullptr;
    }
}

// Returning through int64 widens word fields without sign and int fields with it; text fields and
// None give nullopt.
std::optional<std::int64_t> IntField(const SettingsNode& node, SettingsField field)
{
    switch (field) {
    case SettingsField::Word1: return node.word1;
    case SettingsField::Word2: return node.word2;
    case SettingsField::Int1: return node.int1;
    case SettingsField::Int2: return node.int2;
    case SettingsField::Int3: return node.int3;
    case SettingsField::Int4: return node.int4;
    case SettingsField::Long1: return node.long1;
    case SettingsField::Long2: return node.long2;
    case SettingsField::Long3: return node.long3;
    case SettingsField::Long4: return node.long4;
    case SettingsField::Long5: return node.long5;
    case SettingsField::Long6: return node.long6;
    default: return std::nullopt;
    }
}

// static_cast keeps only the low bits of the field's width, e.g. 70000 written to word1 reads back
// as 4464.
bool SetIntField(SettingsNode& node, SettingsField field, std::int64_t v)
{
    switch (field) {
    case SettingsField::Word1: node.word1 = static_cast<std::uint16_t>(v); return true;
    case SettingsField::Word2: node.word2 = static_cast<std::uint16_t>(v); return true;
    case SettingsField::Int1: node.int1 = static_cast<std::int32_t>(v); return true;
    case SettingsField::Int2: node.int2 = static_cast<std::int32_t>(v); return true;
    case SettingsField::Int3: node.int3 = static_cast<std::int32_t>(v); return true;
    case SettingsField::Int4: node.int4 = static_cast<std::int32_t>(v); return true;
    case SettingsField::Long1: node.long1 = v; return true;
    case SettingsField::Long2: node.long2 = v; return true;
    case SettingsField::Long3: node.long3 = v; return true;
    case SettingsField::Long4: node.long4 = v; return true;
    case SettingsField::Long5: node.long5 = v; return true;
    case SettingsField::Long6: node.long6 = v; return true;
    default: return false;
    }
}

// One walker serves both const and non-const sections; the return type follows their constness. A
// group or pair of -1 means the position stops at that level, so that level's own node is
// returned. Sub is never reached.
template <typename Sections>
auto ResolveNode(Sections& sections, const SettingsPosition& p) -> decltype(&sections[0].node)
{
    if (p.section < 0 || p.section >= SettingsTree::kSectionCount)
        return nullptr;
    auto& section = sections[static_cast<std::size_t>(p.section)];
    if (p.group < 0)
        return &section.node;
    if (static_cast<std::size_t>(p.group) >= section.groups.size())
        return nullptr;
    auto& group = section.groups[static_cast<std::size_t>(p.group)];
    if (p.pair < 0)
        return &group.node;
    if (static_cast<std::size_t>(p.pair) >= group.pairs.size())
        return nullptr;
    return &group.pairs[static_cast<std::size_t>(p.pair)].Leaf.node;
}

} // namespace

// Tokens come in a fixed order: section, then an optional group, then an optional pair that must
// be followed by "leaf", then an optional field name, then nothing. "s3.g1.p1.leaf.text2" gives
// section 3, group 1, pair 1, Text2. "s1.g0.p1" without "leaf" is rejected. Empty tokens from ""
// or ".." fail their own checks.
std::optional<SettingsPosition> ParseSettingsPosition(std::string_view text)
{
    SettingsPosition p;
    std::vector<std::string_view> tokens;
    while (true) {
        const std::size_t dot = text.find('.');
        tokens.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    std::size_t i = 0;
    if (!ParseIndex(tokens[i++], 's', p.section) || p.section >= SettingsTree::kSectionCount)
        return std::nullopt;
    // A second token that is no group index is tried as a field name instead, so "s6.text1" parses
    // with group -1.
    if (i < tokens.size() && ParseIndex(tokens[i], 'g', p.group)) {
        ++i;
        if (i < tokens.size() && ParseIndex(tokens[i], 'p', p.pair)) {
            ++i;
            if (i >= tokens.size() || tokens[i] != "leaf")
                return std::nullopt;
            ++i;
        }
    }
    // With no field left, the position names a whole node and field stays None.
    if (i < tokens.size()) {
        p.field = FieldByName(tokens[i++]);
        if (p.field == SettingsField::None)
            return std::nullopt;
    }
    if (i != tokens.size())
        return std::nullopt;
    return p;
}

SettingsTree::SettingsTree(QString path)
    : fileName(std::move(path))
{
}

// Parsing happens before locking, so a malformed text returns without taking the lock.
QString SettingsTree::Text(std::string_view position, const QString& fallback) const
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return fallback;
    auto lock = Lock();
    const SettingsNode* node = ResolveNode(sections, *p);
    const QString* value = node ? TextField(*node, p->field) : nullptr;
    return value ? *value : fallback;
}

std::int64_t SettingsTree::Int(std::string_view position, std::int64_t fallback) const
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return fallback;
    auto lock = Lock();
    const SettingsNode* node = ResolveNode(sections, *p);
    if (!node)
        return fallback;
    return IntField(*node, p->field).value_or(fallback);
}

bool SettingsTree::SetText(std::string_view position, const QString& value)
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return false;
    auto lock = Lock();
    SettingsNode* node = ResolveNode(sections, *p);
    if (!node)
        return false;
    QString* field = nullptr;
    switch (p->field) {
    case SettingsField::Text1: field = &node->text1; break;
    case SettingsField::Text2: field = &node->text2; break;
    default: return false;
    }
    // Only a real change counts, so rewriting the stored value does not prompt a save.
    if (*field != value) {
        *field = value;
        ++changes_;
    }
    return true;
}

bool SettingsTree::SetInt(std::string_view position, std::int64_t value)
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return false;
    auto lock = Lock();
    SettingsNode* node = ResolveNode(sections, *p);
    if (!node)
        return false;
    // The whole node is copied so that a value cut to the field's width and equal to the old one
    // counts as no change, e.g. 65536 written over a word1 of 0.
    const SettingsNode before = *node;
    if (!SetIntField(*node, p->field, value))
        return false;
    if (!(*node == before))
        ++changes_;
    return true;
}

// Every field name that parses exists on every node, so the answer depends only on the node being
// reachable.
bool SettingsTree::Has(std::string_view position) const
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return false;
    auto lock = Lock();
    return ResolveNode(sections, *p) != nullptr;
}

std::optional<SettingsNode> SettingsTree::Node(std::string_view position) const
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return std::nullopt;
    auto lock = Lock();
    const SettingsNode* node = ResolveNode(sections, *p);
    if (!node)
        return std::nullopt;
    return *node;
}

// change runs while the lock is held; the lock is recursive, so it may call the other accessors.
// Any difference in the node after the call counts as one change.
bool SettingsTree::UpdateNode(std::string_view position, const std::function<void(SettingsNode&)>& change)
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return false;
    auto lock = Lock();
    SettingsNode* node = ResolveNode(sections, *p);
    if (!node)
        return false;
    const SettingsNode before = *node;
    change(*node);
    if (!(*node == before))
        ++changes_;
    return true;
}

// A section out of range gives 0, the same as a section with no groups.
int SettingsTree::GroupCount(int section) const
{
    if (section < 0 || section >= kSectionCount)
        return 0;
    auto lock = Lock();
    return static_cast<int>(sections[static_cast<std::size_t>(section)].groups.size());
}

// A missing group gives -1, unlike an existing group with no pairs, which gives 0.
int SettingsTree::PairCount(int section, int group) const
{
    if (section < 0 || section >= kSectionCount || group < 0)
        return -1;
    auto lock = Lock();
    const auto& groups = sections[static_cast<std::size_t>(section)].groups;
    if (static_cast<std::size_t>(group) >= groups.size())
        return -1;
    return static_cast<int>(groups[static_cast<std::size_t>(group)].pairs.size());
}
