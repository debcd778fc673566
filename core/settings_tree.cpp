#include "core/settings_tree.h"

#include "core/app_folders.h"
#include "core/damaged_file.h"
#include "core/notifier.h"
#include "quillora_version.h"
#include "core/secret_store.h"
#include "core/settings_positions.h"
#include "core/settings_file.h"
#include "core/text_utils.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <charconv>

namespace {

bool ParseIndex(std::string_view token, char prefix, int& out)
{
    if (token.size() < 2 || token.size() > 10 || token[0] != prefix)
        return false;
    const char* first = token.data() + 1;
    const char* last = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last && out >= 0;
}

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

const QString* TextField(const SettingsNode& node, SettingsField field)
{
    switch (field) {
    case SettingsField::Text1: return &node.text1;
    case SettingsField::Text2: return &node.text2;
    default: return nullptr;
    }
}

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

// A legacy file's password moves to the secret store; otherwise the password comes from there.
void SyncPasswordAfterLoad(SettingsTree& store)
{
    if (!store.secrets)
        return;
    QString inFile;
    {
        auto lock = store.Lock();
        if (store.sections[0].groups.empty())
            return;
        inFile = store.sections[0].groups[0].node.text2;
    }
    if (!inFile.isEmpty()) {
        if (store.secrets->Write(kAccountPasswordKey, inFile)) {
            {
                auto lock = store.Lock();
                store.storedPassword = inFile;
            }
            SaveSettingsTree(store); // drops the clear copy from the file now
        }
        return;
    }
    QString value;
    switch (store.secrets->Read(kAccountPasswordKey, value)) {
    case SecretStore::ReadResult::Found: {
        auto lock = store.Lock();
        if (!store.sections[0].groups.empty())
            store.sections[0].groups[0].node.text2 = value;
        store.storedPassword = value;
        break;
    }
    case SecretStore::ReadResult::NotFound: {
        auto lock = store.Lock();
        store.storedPassword = QString();
        break;
    }
    case SecretStore::ReadResult::Failed: break;
    }
}

SettingsGroup PageGroup(std::int64_t width, std::int64_t height)
{
    SettingsGroup group;
    group.node.long1 = width;
    group.node.long2 = height;
    group.node.int1 = group.node.int2 = group.node.int3 = group.node.int4 = 10;
    return group;
}

const SettingsNode* NodeIfShape(const SettingsTree& store, int section, int minGroups, int group, int minPairs,
                                int pair)
{
    const SettingsSection& s = store.sections[static_cast<std::size_t>(section)];
    if (static_cast<int>(s.groups.size()) < minGroups)
        return nullptr;
    const SettingsGroup& g = s.groups[static_cast<std::size_t>(group)];
    if (pair < 0)
        return &g.node;
    if (static_cast<int>(g.pairs.size()) < minPairs)
        return nullptr;
    return &g.pairs[static_cast<std::size_t>(pair)].Leaf.node;
}

QString TextIfShape(const SettingsTree* store, int section, int minGroups, int group, int minPairs, int pair,
                    SettingsField field)
{
    if (!store)
        return {};
    auto lock = store->Lock();
    const SettingsNode* node = NodeIfShape(*store, section, minGroups, group, minPairs, pair);
    return node ? *TextField(*node, field) : QString();
}

} // namespace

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
    if (i < tokens.size() && ParseIndex(tokens[i], 'g', p.group)) {
        ++i;
        if (i < tokens.size() && ParseIndex(tokens[i], 'p', p.pair)) {
            ++i;
            if (i >= tokens.size() || tokens[i] != "leaf")
                return std::nullopt;
            ++i;
        }
    }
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
    switch (p->field) {
    case SettingsField::Text1: node->text1 = value; return true;
    case SettingsField::Text2: node->text2 = value; return true;
    default: return false;
    }
}

bool SettingsTree::SetInt(std::string_view position, std::int64_t value)
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return false;
    auto lock = Lock();
    SettingsNode* node = ResolveNode(sections, *p);
    return node && SetIntField(*node, p->field, value);
}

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

bool SettingsTree::UpdateNode(std::string_view position, const std::function<void(SettingsNode&)>& change)
{
    const auto p = ParseSettingsPosition(position);
    if (!p)
        return false;
    auto lock = Lock();
    SettingsNode* node = ResolveNode(sections, *p);
    if (!node)
        return false;
    change(*node);
    return true;
}

int SettingsTree::GroupCount(int section) const
{
    if (section < 0 || section >= kSectionCount)
        return 0;
    auto lock = Lock();
    return static_cast<int>(sections[static_cast<std::size_t>(section)].groups.size());
}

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

std::unique_ptr<SettingsTree> LoadSettingsTree(const QString& path, SecretStore* secrets)
{
    auto store = std::make_unique<SettingsTree>(path);
    store->secrets = secrets ? secrets : CurrentSecretStore();
    SettingsFile file(path);
    int result = 0;
    {
        auto lock = store->Lock();
        result = file.Read(*store);
    }
    if (result == -1 || store->error) {
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink()) {
            // Kept for the user instead of deleted (the defaults are about to take its place), and reported
            // whether the header or the body was damaged.
            const QString copy = KeepDamagedCopy(path, DamagedCopy::Move);
            NotifyUser(QStringLiteral("Ошибка чтения данных из ") + path + DamagedCopyNote(copy));
        }
        return store;
    }
    SyncPasswordAfterLoad(*store);
    return store;
}

std::unique_ptr<SettingsTree> OpenSettingsStore(const QString& path, SecretStore* secrets)
{
    auto store = LoadSettingsTree(path, secrets);
    if (!IsRegularFile(store->fileName) || store->error)
        ResetSettingsToDefaults(*store);
    return store;
}

namespace {

// The group arrays a new store starts with: per section, each group's paper (0 for a group that is no page) and
// number of pairs. Stored files rely on this shape: params.dat is written byte for byte from it.
struct GroupDefault {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int pairs = 0;
};
const std::array<std::vector<GroupDefault>, SettingsTree::kSectionCount>& DefaultGroups()
{
    static const std::array<std::vector<GroupDefault>, SettingsTree::kSectionCount> groups = {{
        {{}, {}}, // account
        {{0, 0, 12}, {0, 0, 6}, {0, 0, 6}, {0, 0, 8}}, // request editor, dialog rectangles
        {{210, 297}}, // query page
        {{297, 210}, {0, 0, 5}}, // journal page, its table
        {{210, 297}}, // catalogue page
        {{297, 210}, {0, 0, 8}}, // models page, its table
        {{297, 210}}, // balance page
        {{210, 297, 1}}, // help page
    }};
    return groups;
}

struct TextDefault {
    const char* position;
    QString value;
};
struct IntDefault {
    const char* position;
    std::int64_t value;
};

const std::vector<TextDefault>& TextDefaults()
{
    static const std::vector<TextDefault> values = {
        {pos::kSignature, QStringLiteral("Quillora/" QUILLORA_VERSION)},
        {pos::kLastQueryText, {}},
        {pos::kCarriedQueryText2, {}},
        {pos::kLastBalance, QStringLiteral("0.0")},
        {pos::kLastTopUpAmount, QStringLiteral("50")},
        {pos::kCarriedHelpText, QStringLiteral("test")},
    };
    return values;
}

constexpr IntDefault kIntDefaults[] = {
    {pos::kExportFormat, 0},           {pos::kLastTemplateId, 0},        {pos::kQueryChatId, 0},
    {pos::kLastPromptId, 0},           {pos::kQuerySortKey, 0},          {pos::kQuerySortDescending, 1},
    {pos::kQuerySecondKey, 0},         {pos::kQuerySecondDescending, 0}, {pos::kQueryGrouping, 0},
    {pos::kQueryColumnQuery, 1},       {pos::kQueryColumnModel, 1},      {pos::kQueryColumnLink, 1},
    {pos::kCatalogueTreeWidth, 300},   {pos::kCatalogueSelectedNode, 0}, {pos::kModelSortKey, 0},
    {pos::kModelSortDescending, 1},    {pos::kModelSecondKey, 0},        {pos::kModelSecondDescending, 0},
    {pos::kCatalogueExportedAt, 0},    {pos::kModelGrouping, 0},         {pos::kModelColumnLogo, 1},
    {pos::kModelColumnDescription, 1}, {pos::kModelColumnCost, 1},       {pos::kCarriedModelPair6Int1, 1},
    {pos::kBalancePeriod, 5},          {pos::kBalanceRowLimit, 10},      {pos::kHelpDownloadedAt, 0},
};

} // namespace

void ResetSettingsToDefaults(SettingsTree& store, std::int64_t now)
{
    {
        auto lock = store.Lock();
        for (std::size_t s = 0; s < store.sections.size(); ++s) {
            auto& groups = store.sections[s].groups;
            groups.clear();
            for (const GroupDefault& g : DefaultGroups()[s])
                groups.push_back(g.width ? PageGroup(g.width, g.height) : SettingsGroup{});
            for (std::size_t g = 0; g < groups.size(); ++g)
                groups[g].pairs.resize(static_cast<std::size_t>(DefaultGroups()[s][g].pairs));
        }
        // Section fields not in the tables keep their values.
        for (const TextDefault& d : TextDefaults())
            store.SetText(d.position, d.value);
        for (const IntDefault& d : kIntDefaults)
            store.SetInt(d.position, d.value);
        const DateRange today = TodayRange(now);
        store.SetInt(pos::kBalancePeriodStart, today.first);
        store.SetInt(pos::kBalancePeriodEnd, today.second);
    }
    SaveSettingsTree(store);
}

void ResetSettingsToDefaults(SettingsTree& store)
{
    ResetSettingsToDefaults(store, static_cast<std::int64_t>(std::time(nullptr)));
}

bool SaveSettingsTree(SettingsTree& store)
{
    QString path;
    QString password;
    bool hasAccount = false;
    std::optional<QString> stored;
    {
        auto lock = store.Lock();
        path = store.fileName;
        hasAccount = !store.sections[0].groups.empty();
        if (hasAccount)
            password = store.sections[0].groups[0].node.text2;
        stored = store.storedPassword;
    }
    if (path.isEmpty())
        return false;

    // What goes into the file's password field: empty once the secret store holds the password; the password
    // itself when there is no secret store or it refused it, so that it is never lost.
    std::optional<QString> field;
    if (hasAccount && store.secrets) {
        if (stored && *stored == password) {
            field = QString();
        } else if (password.isEmpty()) {
            // Unknown means the secret store could not be read: leave whatever it holds alone.
            if (stored && store.secrets->Remove(kAccountPasswordKey))
                stored = QString();
            field = QString();
        } else if (store.secrets->Write(kAccountPasswordKey, password)) {
            stored = password;
            field = QString();
        }
    }

    auto lock = store.Lock();
    store.storedPassword = stored;
    // A password changed meanwhile by another thread is written as it stands.
    if (field && hasAccount && !store.sections[0].groups.empty() && store.sections[0].groups[0].node.text2 != password)
        field.reset();
    SettingsFile file(path);
    return file.Write(store, field);
}

void FreeSettingsTree(SettingsTree& store)
{
    auto lock = store.Lock();
    for (SettingsSection& section : store.sections)
        section = SettingsSection{};
    store.fileName.clear();
}

QString GetAccountEmail(const SettingsTree* store) { return TextIfShape(store, 0, 1, 0, 0, -1, SettingsField::Text1); }

QString GetAccountPassword(const SettingsTree* store)
{
    return TextIfShape(store, 0, 1, 0, 0, -1, SettingsField::Text2);
}

int GetChatMode(const SettingsTree* store)
{
    if (!store)
        return 0;
    auto lock = store->Lock();
    const SettingsNode* node = NodeIfShape(*store, 1, 4, 0, 0, -1);
    return node ? static_cast<int>(node->word1) : 0;
}

QString GetChosenModels(const SettingsTree* store) { return TextIfShape(store, 1, 4, 0, 12, 1, SettingsField::Text1); }

QString GetQueryAttachments(const SettingsTree* store)
{
    return TextIfShape(store, 1, 1, 0, 0, -1, SettingsField::Text2);
}

QString GetQueryFilterText(const SettingsTree* store)
{
    return TextIfShape(store, 3, 2, 1, 5, 1, SettingsField::Text1);
}

QString GetAnswerFilterText(const SettingsTree* store)
{
    return TextIfShape(store, 3, 2, 1, 5, 1, SettingsField::Text2);
}

QString GetModelFilterText(const SettingsTree* store)
{
    return TextIfShape(store, 3, 2, 1, 5, 3, SettingsField::Text1);
}

QString GetModelSearchText(const SettingsTree* store)
{
    return TextIfShape(store, 5, 2, 1, 8, 0, SettingsField::Text1);
}

QString GetLastBalance(const SettingsTree* store)
{
    if (!store)
        return QStringLiteral("0.0");
    auto lock = store->Lock();
    return store->sections[6].node.text1;
}

QString PageWidthCss(const SettingsTree* store, int kind, int amount)
{
    std::int64_t width = 210;
    std::int64_t left = 19;
    std::int64_t right = 19;
    if (store) {
        auto lock = store->Lock();
        const SettingsSection& section = store->sections[kind == 3 ? 4 : 2];
        if (!section.groups.empty()) {
            const SettingsNode& page = section.groups[0].node;
            width = static_cast<std::int32_t>(page.long1);
            left = page.int3;
            right = page.int4;
        }
    }
    const std::int64_t value = width - right - left - amount;
    QString text = value != 0 ? QString::number(value) + QStringLiteral("mm;") : QStringLiteral("616mm;");
    while (text.size() < 6)
        text += u' ';
    return text;
}
