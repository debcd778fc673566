#include "core/settings_tree.h"

#include "core/app_folders.h"
#include "core/damaged_file.h"
#include "core/notifier.h"
#include "quillora_version.h"
#include "core/secret_store.h"
#include "core/settings_positions.h"
#include "core/settings_file.h"
#include "core/text_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

#include <sys/stat.h>

namespace {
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
    if (!node)
        return {};
    return field == SettingsField::Text2 ? node->text2 : node->text1;
}

} // namespace

std::unique_ptr<SettingsTree> LoadSettingsTree(const QString& path, SecretStore* secrets)
{
    auto store = std::make_unique<SettingsTree>(path);
    store->secrets = secrets ? secrets : CurrentSecretStore();
    struct stat st { };
    if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A FIFO, a device, a folder or a link to one: never read, moved or written over. The run goes on with
        // settings in memory only (no file name: nothing is saved).
        ReportNotRegularFile(path);
        store->fileName.clear();
        return store;
    }
    if (!path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode)
        && ::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // A link to nothing: no file is made at its target and the link stays; the run keeps its settings in
        // memory only.
        NotifyUser(QStringLiteral("Файл настроек ") + QDir::toNativeSeparators(path)
                   + QStringLiteral(" — ссылка на несуществующий файл. Программа оставила ссылку как есть и "
                                    "работает с настройками по умолчанию; изменения настроек в этом сеансе не "
                                    "сохраняются.\n\nВосстановите файл, на который указывает ссылка, или удалите "
                                    "ссылку, чтобы настройки снова сохранялись."));
        store->fileName.clear();
        return store;
    }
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
