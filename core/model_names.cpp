/*
 * Keeps the id-to-names table behind a mutex-guarded shared pointer. LoadModelNames builds a whole
 * new table from the database and Replace swaps it in, while Find and ModelDisplayName read
 * through a snapshot taken under the lock, so lookups run without holding the lock.
 */
#include "core/model_names.h"

#include "core/models_table.h"
#include "core/text_utils.h"

ModelNameMap::ModelNameMap()
    : table_(std::make_shared<const ModelNameTable>())
{
}

std::shared_ptr<const ModelNameTable> ModelNameMap::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return table_;
}

void ModelNameMap::Replace(ModelNameTable table)
{
    // The new table is built before the lock is taken, so the lock covers only the pointer swap.
    auto fresh = std::make_shared<const ModelNameTable>(std::move(table));
    std::lock_guard<std::mutex> lock(mutex_);
    table_.swap(fresh);
    // The old table is released outside the lock when the last reader lets it go.
}

bool ModelNameMap::Find(const std::string& model, ModelNamePair& names) const
{
    const auto table = Snapshot();
    const auto it = table->find(model);
    if (it == table->end())
        return false;
    names = it->second;
    return true;
}

void LoadModelNames(ModelNameMap& map, Database& db)
{
    ModelNameTable table;
    ForEachModelName(db, [&table](std::string model, std::string name, std::string prename) {
        table[std::move(model)] = ModelNamePair{std::move(name), std::move(prename)};
    });
    map.Replace(std::move(table));
}

QString ModelDisplayName(const ModelNameMap& map, const std::string& model)
{
    ModelNamePair names;
    // For example prename "A" with name "B" gives "A: B", and an empty prename gives "B".
    if (!map.Find(model, names))
        return QString();
    if (names.prename.empty())
        return Utf8ToUtf16(names.name);
    return Utf8ToUtf16(names.prename) + QStringLiteral(": ") + Utf8ToUtf16(names.name);
}
