#include "core/model_names.h"

#include "core/text_utils.h"

ModelNameMap::ModelNameMap() : table_(std::make_shared<const ModelNameTable>()) {}

std::shared_ptr<const ModelNameTable> ModelNameMap::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return table_;
}

void ModelNameMap::Replace(ModelNameTable table)
{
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
    {
        DbLock lock = db.Lock();
        SqliteStatement st(db.handle(), "SELECT model, name, prename FROM models");
        if (st.ok()) {
            while (st.Step() == SQLITE_ROW) {
                if (st.ColumnIsNull(0))
                    continue;
                table[st.ColumnUtf8(0)] = ModelNamePair{st.ColumnUtf8(1), st.ColumnUtf8(2)};
            }
        }
    }
    map.Replace(std::move(table));
}

QString ModelDisplayName(const ModelNameMap& map, const std::string& model)
{
    ModelNamePair names;
    if (!map.Find(model, names))
        return QString();
    if (names.prename.empty())
        return Utf8ToUtf16(names.name);
    return Utf8ToUtf16(names.prename) + QStringLiteral(": ") + Utf8ToUtf16(names.name);
}
