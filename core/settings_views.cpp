#include "core/settings_views.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"

namespace {

int IntAt(const SettingsTree& store, const char* position)
{
    return static_cast<int>(store.Int(position));
}

bool FlagAt(const SettingsTree& store, const char* position)
{
    return store.Int(position) != 0;
}

} // namespace

bool HasChosenModelsLeaf(const SettingsTree* store)
{
    return store && store->GroupCount(1) >= 4 && store->PairCount(1, 0) >= 12;
}

bool HasModelChoiceSearchLeaf(const SettingsTree* store)
{
    return store && store->GroupCount(1) >= 4 && store->PairCount(1, 1) >= 6;
}

bool HasModelTableGroup(const SettingsTree* store)
{
    return store && store->GroupCount(5) >= 2 && store->PairCount(5, 1) >= 8;
}

bool HasQueryTableGroup(const SettingsTree* store)
{
    return store && store->GroupCount(3) > 1 && store->PairCount(3, 1) > 4;
}

ModelTableSettings ModelTableSettings::Read(const SettingsTree* store)
{
    ModelTableSettings s;
    if (!store)
        return s;
    auto lock = store->Lock();
    s.sortKey = IntAt(*store, pos::kModelSortKey);
    s.sortDirection = IntAt(*store, pos::kModelSortDescending);
    s.secondKey = IntAt(*store, pos::kModelSecondKey);
    s.secondDirection = IntAt(*store, pos::kModelSecondDescending);
    s.grouping = store->Int(pos::kModelGrouping);
    s.hasGroup = HasModelTableGroup(store);
    if (!s.hasGroup)
        return s;
    s.showLogo = FlagAt(*store, pos::kModelColumnLogo);
    s.showDescription = FlagAt(*store, pos::kModelColumnDescription);
    s.showDate = FlagAt(*store, pos::kModelColumnDate);
    s.showContext = FlagAt(*store, pos::kModelColumnContext);
    s.showMaxOutput = FlagAt(*store, pos::kModelColumnMaxOutput);
    s.showPrice = FlagAt(*store, pos::kModelColumnCost);
    s.showInput = FlagAt(*store, pos::kModelColumnInputPrice);
    s.showOutput = FlagAt(*store, pos::kModelColumnOutputPrice);
    s.searchOn = IntAt(*store, pos::kModelSearchOn);
    s.searchText = store->Text(pos::kModelSearchText);
    s.dateLowerOn = IntAt(*store, pos::kModelDateLowerOn);
    s.dateLower = store->Int(pos::kModelDateLower);
    s.dateUpperOn = IntAt(*store, pos::kModelDateUpperOn);
    s.dateUpper = store->Int(pos::kModelDateUpper);
    s.contextLowerOn = IntAt(*store, pos::kModelContextLowerOn);
    s.contextLower = static_cast<std::uint32_t>(store->Int(pos::kModelContextLower));
    s.contextUpperOn = IntAt(*store, pos::kModelContextUpperOn);
    s.contextUpper = static_cast<std::uint32_t>(store->Int(pos::kModelContextUpper));
    s.priceLowerOn = IntAt(*store, pos::kModelPriceLowerOn);
    s.priceLower = static_cast<std::uint32_t>(store->Int(pos::kModelPriceLower));
    s.priceUpperOn = IntAt(*store, pos::kModelPriceUpperOn);
    s.priceUpper = static_cast<std::uint32_t>(store->Int(pos::kModelPriceUpper));
    return s;
}

void ModelTableSettings::WriteSort(SettingsTree& store) const
{
    auto lock = store.Lock();
    store.SetInt(pos::kModelSortKey, sortKey);
    store.SetInt(pos::kModelSortDescending, sortDirection);
    store.SetInt(pos::kModelSecondKey, secondKey);
    store.SetInt(pos::kModelSecondDescending, secondDirection);
    store.SetInt(pos::kModelGrouping, grouping);
}

void ModelTableSettings::WriteColumns(SettingsTree& store) const
{
    auto lock = store.Lock();
    if (!HasModelTableGroup(&store))
        return;
    store.SetInt(pos::kModelColumnLogo, showLogo ? 1 : 0);
    store.SetInt(pos::kModelColumnDescription, showDescription ? 1 : 0);
    store.SetInt(pos::kModelColumnDate, showDate ? 1 : 0);
    store.SetInt(pos::kModelColumnContext, showContext ? 1 : 0);
    store.SetInt(pos::kModelColumnMaxOutput, showMaxOutput ? 1 : 0);
    store.SetInt(pos::kModelColumnCost, showPrice ? 1 : 0);
    store.SetInt(pos::kModelColumnInputPrice, showInput ? 1 : 0);
    store.SetInt(pos::kModelColumnOutputPrice, showOutput ? 1 : 0);
}

void ModelTableSettings::WriteFilter(SettingsTree& store) const
{
    auto lock = store.Lock();
    if (!HasModelTableGroup(&store))
        return;
    store.SetText(pos::kModelSearchText, searchText);
    store.SetInt(pos::kModelSearchOn, searchOn);
    store.SetInt(pos::kModelDateLower, dateLower);
    store.SetInt(pos::kModelDateLowerOn, dateLowerOn);
    store.SetInt(pos::kModelDateUpper, dateUpper);
    store.SetInt(pos::kModelDateUpperOn, dateUpperOn);
    store.SetInt(pos::kModelContextLower, contextLower);
    store.SetInt(pos::kModelContextLowerOn, contextLowerOn);
    store.SetInt(pos::kModelContextUpper, contextUpper);
    store.SetInt(pos::kModelContextUpperOn, contextUpperOn);
    store.SetInt(pos::kModelPriceLower, priceLower);
    store.SetInt(pos::kModelPriceLowerOn, priceLowerOn);
    store.SetInt(pos::kModelPriceUpper, priceUpper);
    store.SetInt(pos::kModelPriceUpperOn, priceUpperOn);
}

QueryTableSettings QueryTableSettings::Read(const SettingsTree* store)
{
    QueryTableSettings s;
    if (!store)
        return s;
    auto lock = store->Lock();
    s.sortKey = IntAt(*store, pos::kQuerySortKey);
    s.sortDescending = IntAt(*store, pos::kQuerySortDescending);
    s.secondKey = IntAt(*store, pos::kQuerySecondKey);
    s.secondDescending = IntAt(*store, pos::kQuerySecondDescending);
    s.grouping = store->Int(pos::kQueryGrouping);
    s.hasGroup = HasQueryTableGroup(store);
    if (!s.hasGroup)
        return s;
    s.periodStartOn = IntAt(*store, pos::kQueryPeriodStartOn);
    s.periodStart = store->Int(pos::kQueryPeriodStart);
    s.periodEndOn = IntAt(*store, pos::kQueryPeriodEndOn);
    s.periodEnd = store->Int(pos::kQueryPeriodEnd);
    s.queryFilterOn = IntAt(*store, pos::kQueryTextFilterOn);
    s.queryFilter = store->Text(pos::kQueryTextFilter);
    s.answerFilterOn = IntAt(*store, pos::kAnswerTextFilterOn);
    s.answerFilter = store->Text(pos::kAnswerTextFilter);
    s.modelFilterOn = IntAt(*store, pos::kQueryModelFilterOn);
    s.modelFilter = store->Text(pos::kQueryModelFilter);
    s.showQuery = FlagAt(*store, pos::kQueryColumnQuery);
    s.showTokens = FlagAt(*store, pos::kQueryColumnTokens);
    s.showModel = FlagAt(*store, pos::kQueryColumnModel);
    s.showChat = FlagAt(*store, pos::kQueryColumnChat);
    s.showLink = FlagAt(*store, pos::kQueryColumnLink);
    return s;
}

void QueryTableSettings::WriteSort(SettingsTree& store) const
{
    auto lock = store.Lock();
    store.SetInt(pos::kQuerySortKey, sortKey);
    store.SetInt(pos::kQuerySortDescending, sortDescending);
    store.SetInt(pos::kQuerySecondKey, secondKey);
    store.SetInt(pos::kQuerySecondDescending, secondDescending);
    store.SetInt(pos::kQueryGrouping, grouping);
}

void QueryTableSettings::WriteColumns(SettingsTree& store) const
{
    auto lock = store.Lock();
    if (!HasQueryTableGroup(&store))
        return;
    store.SetInt(pos::kQueryColumnQuery, showQuery ? 1 : 0);
    store.SetInt(pos::kQueryColumnTokens, showTokens ? 1 : 0);
    store.SetInt(pos::kQueryColumnModel, showModel ? 1 : 0);
    store.SetInt(pos::kQueryColumnChat, showChat ? 1 : 0);
    store.SetInt(pos::kQueryColumnLink, showLink ? 1 : 0);
}

void QueryTableSettings::WriteFilter(SettingsTree& store) const
{
    auto lock = store.Lock();
    if (!HasQueryTableGroup(&store))
        return;
    store.SetText(pos::kQueryTextFilter, queryFilter);
    store.SetInt(pos::kQueryTextFilterOn, queryFilterOn);
    store.SetText(pos::kAnswerTextFilter, answerFilter);
    store.SetInt(pos::kAnswerTextFilterOn, answerFilterOn);
    store.SetText(pos::kQueryModelFilter, modelFilter);
    store.SetInt(pos::kQueryModelFilterOn, modelFilterOn);
    store.SetInt(pos::kQueryPeriodStart, periodStart);
    store.SetInt(pos::kQueryPeriodStartOn, periodStartOn);
    store.SetInt(pos::kQueryPeriodEnd, periodEnd);
    store.SetInt(pos::kQueryPeriodEndOn, periodEndOn);
}

BalanceViewSettings BalanceViewSettings::Read(const SettingsTree* store)
{
    BalanceViewSettings s;
    if (!store)
        return s;
    auto lock = store->Lock();
    s.rowLimit = IntAt(*store, pos::kBalanceRowLimit);
    s.period = IntAt(*store, pos::kBalancePeriod);
    s.periodStart = store->Int(pos::kBalancePeriodStart);
    s.periodEnd = store->Int(pos::kBalancePeriodEnd);
    return s;
}

void BalanceViewSettings::Write(SettingsTree& store) const
{
    auto lock = store.Lock();
    store.SetInt(pos::kBalanceRowLimit, rowLimit);
    store.SetInt(pos::kBalancePeriod, period);
    store.SetInt(pos::kBalancePeriodStart, periodStart);
    store.SetInt(pos::kBalancePeriodEnd, periodEnd);
}
