#pragma once
// The model catalogue page (document kind 4): a header with the settings button, a statistics card, a card of
// chips showing the filter, the sort order and the groups, and the tables of models read from `models`, flat
// or grouped by series, data types or categories. Also the small model card of a chat's model node.
//
// A ModelsPage lives for one build: construct, Build() once, destroy. The settings of section 5 are read once,
// at construction.

#include "core/settings_views.h"
#include "render/page_group.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class Database;
class SettingsTree;
class TreeChats;
struct ModelEntry;
struct ModelRow;

// What the page takes from section 5 of the settings store.
using ModelsPageSettings = ModelTableSettings;

// Grouping values of the model table.
enum ModelsGrouping : int {
    kGroupNone = 0,
    kGroupSeries = 1,
    kGroupDataTypes = 2,
    kGroupCategories = 3
};

class ModelsPage {
public:
    // Makes sure the `models` table exists (created empty when missing). webView2 chooses the command form.
    ModelsPage(Database& db, const SettingsTree* settings, bool webView2);
    ModelsPage(Database& db, const ModelsPageSettings& settings, bool webView2);

    // The page body: style sheet and content, no html or body element.
    QString Build();

    // A failed catalogue update: shown above the tables of the catalogue as it stands.
    void SetUpdateError(const QString& text) { updateError_ = text; }

    // The filter's condition (ModelsFilterCondition), empty when no filter is on.
    std::string FilterSql() const;
    // The order of the sort settings (ModelsOrderClause).
    std::string OrderSql() const;
    // The local date of the newest catalogue record, "7 Мар 2025", or "нет данных".
    QString UpdatedText();
    static QString StyleSheet();
    QString FilterCaptionHtml() const;
    QString SortCaptionHtml() const;
    QString GroupChipHtml(PageGroup group) const;
    QString ListHtml();
    QString GroupedListHtml();
    // Runs a statement of ModelsPageStatement (core/models_table.h) and renders its table; sets the group's
    // count. Empty (count 0) when the statement fails or selects nothing.
    QString TableHtml(const std::string& statement, PageGroup& group);
    QString HeaderRowHtml() const;
    // The row of the page's columns of a model (the columns ModelsPageStatement selects).
    QString RowHtml(const ModelRow& row) const;
    QString RowHtmlExternal(const ModelRow& row) const;

    // The group lists, fixed at construction: 0 no grouping ("нет"), 1 series, 2 data types, 3 categories.
    // Any other grouping value gives the no-grouping list.
    const std::vector<PageGroup>& Groups(std::int64_t grouping) const;
    // The statement selecting the group's models (row columns, filter and order appended).
    std::string GroupStatement(std::int64_t grouping, const PageGroup& group) const;

    const ModelsPageSettings& Settings() const { return settings_; }

private:
    std::vector<PageGroup>& MutableGroups(std::int64_t grouping);

    Database& db_;
    ModelsPageSettings settings_;
    bool webView2_;
    std::string filter_;
    std::string order_;
    QString updateError_;
    std::vector<PageGroup> noGrouping_;
    std::vector<PageGroup> series_;
    std::vector<PageGroup> dataTypes_;
    std::vector<PageGroup> categories_;
};

// The card of the model of a chat's model node; the not-found message when the model node (or the chat's tree)
// has no model id. `entry` is filled from the model's row.
QString ModelInfoCard(const TreeChats& tree, std::int32_t chatNodeId, std::int32_t modelNodeId, ModelEntry& entry,
                      Database& db);
