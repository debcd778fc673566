/*
 * Binds the fields of the three views to their store positions through one static table per part
 * (sort, columns, filter, balance). Generic loops read and write each table, so a table's position
 * and member always travel together. Read fills a default-constructed view while the store's lock
 * is held. It reads the columns and filter parts only when the matching Has…Group check passes.
 * Each write call takes the lock and writes one part; columns and filter are skipped when the
 * group is absent, while sort and balance parts are always written.
 */
#include "core/settings_views.h"

#include "core/settings_positions.h"
#include "core/settings_tree.h"

#include <initializer_list>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// One stored value of a view: where it lives and which member holds it. Each part of a view is one table, read
// and written by the same two loops, so reading and writing cannot disagree on a position.
template <class View> struct Field {
    const char* position;
    // The variant holds a pointer to a member of one of five types; std::visit hands the lambdas
    // the concrete pointer type, and that type alone picks how the value is stored.
    std::variant<int View::*, bool View::*, std::int64_t View::*, std::uint32_t View::*, QString View::*> member;
};

template <class View> using Fields = std::vector<Field<View>>;

template <class View> void ReadFields(const SettingsTree& store, const Fields<View>& fields, View& view)
{
    for (const Field<View>& f : fields) {
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(view.*member)>;
                // Text goes through Text and everything else through Int: a bool is any nonzero
                // integer, and other types take the stored integer with only a static_cast to the
                // member's type, with no range check.
                if constexpr (std::is_same_v<T, QString>)
                    view.*member = store.Text(f.position);
                else if constexpr (std::is_same_v<T, bool>)
                    view.*member = store.Int(f.position) != 0;
                else
                    view.*member = static_cast<T>(store.Int(f.position));
            },
            f.member);
    }
}

template <class View> void WriteFields(SettingsTree& store, const Fields<View>& fields, const View& view)
{
    for (const Field<View>& f : fields) {
        std::visit(
            [&](auto member) {
                using T = std::remove_cv_t<std::remove_reference_t<decltype(view.*member)>>;
                if constexpr (std::is_same_v<T, QString>)
                    store.SetText(f.position, view.*member);
                else if constexpr (std::is_same_v<T, bool>)
                    store.SetInt(f.position, view.*member ? 1 : 0);
                else
                    store.SetInt(f.position, static_cast<std::int64_t>(view.*member));
            },
            f.member);
    }
}

using M = ModelTableSettings;
using Q = QueryTableSettings;
using B = BalanceViewSettings;

const Fields<M>& ModelSort()
{
    // Built once on first call (a function-local static) and returned by reference; the position
    // beside each member is the only place that pairing is written down.
    static const Fields<M> fields = {
        {pos::kModelSortKey, &M::sortKey},     {pos::kModelSortDescending, &M::sortDirection},
        {pos::kModelSecondKey, &M::secondKey}, {pos::kModelSecondDescending, &M::secondDirection},
        {pos::kModelGrouping, &M::grouping},
    };
    return fields;
}

const Fields<M>& ModelColumns()
{
    static const Fields<M> fields = {
        {pos::kModelColumnLogo, &M::showLogo},           {pos::kModelColumnDescription, &M::showDescription},
        {pos::kModelColumnDate, &M::showDate},           {pos::kModelColumnContext, &M::showContext},
        {pos::kModelColumnMaxOutput, &M::showMaxOutput}, {pos::kModelColumnCost, &M::showPrice},
        {pos::kModelColumnInputPrice, &M::showInput},    {pos::kModelColumnOutputPrice, &M::showOutput},
    };
    return fields;
}

const Fields<M>& ModelFilter()
{
    // Each bound sits beside its own on/off flag; a flag and its value are separate positions, so
    // a bound can keep its value while switched off.
    static const Fields<M> fields = {
        {pos::kModelSearchText, &M::searchText},     {pos::kModelSearchOn, &M::searchOn},
        {pos::kModelDateLower, &M::dateLower},       {pos::kModelDateLowerOn, &M::dateLowerOn},
        {pos::kModelDateUpper, &M::dateUpper},       {pos::kModelDateUpperOn, &M::dateUpperOn},
        {pos::kModelContextLower, &M::contextLower}, {pos::kModelContextLowerOn, &M::contextLowerOn},
        {pos::kModelContextUpper, &M::contextUpper}, {pos::kModelContextUpperOn, &M::contextUpperOn},
        {pos::kModelPriceLower, &M::priceLower},     {pos::kModelPriceLowerOn, &M::priceLowerOn},
        {pos::kModelPriceUpper, &M::priceUpper},     {pos::kModelPriceUpperOn, &M::priceUpperOn},
    };
    return fields;
}

const Fields<Q>& QuerySort()
{
    static const Fields<Q> fields = {
        {pos::kQuerySortKey, &Q::sortKey},     {pos::kQuerySortDescending, &Q::sortDescending},
        {pos::kQuerySecondKey, &Q::secondKey}, {pos::kQuerySecondDescending, &Q::secondDescending},
        {pos::kQueryGrouping, &Q::grouping},
    };
    return fields;
}

const Fields<Q>& QueryColumns()
{
    static const Fields<Q> fields = {
        {pos::kQueryColumnQuery, &Q::showQuery}, {pos::kQueryColumnTokens, &Q::showTokens},
        {pos::kQueryColumnModel, &Q::showModel}, {pos::kQueryColumnChat, &Q::showChat},
        {pos::kQueryColumnLink, &Q::showLink},
    };
    return fields;
}

const Fields<Q>& QueryFilter()
{
    static const Fields<Q> fields = {
        {pos::kQueryTextFilter, &Q::queryFilter},   {pos::kQueryTextFilterOn, &Q::queryFilterOn},
        {pos::kAnswerTextFilter, &Q::answerFilter}, {pos::kAnswerTextFilterOn, &Q::answerFilterOn},
        {pos::kQueryModelFilter, &Q::modelFilter},  {pos::kQueryModelFilterOn, &Q::modelFilterOn},
        {pos::kQueryPeriodStart, &Q::periodStart},  {pos::kQueryPeriodStartOn, &Q::periodStartOn},
        {pos::kQueryPeriodEnd, &Q::periodEnd},      {pos::kQueryPeriodEndOn, &Q::periodEndOn},
    };
    return fields;
}

const Fields<B>& BalanceView()
{
    // The balance view has no group condition: all four positions are read and written
    // unconditionally.
    static const Fields<B> fields = {
        {pos::kBalanceRowLimit, &B::rowLimit},
        {pos::kBalancePeriod, &B::period},
        {pos::kBalancePeriodStart, &B::periodStart},
        {pos::kBalancePeriodEnd, &B::periodEnd},
    };
    return fields;
}

// Reads the view's parts; the group parts only when the store holds the group.
template <class View>
View ReadTable(const SettingsTree* store, bool (*hasGroup)(const SettingsTree*), const Fields<View>& sort,
               std::initializer_list<const Fields<View>*> groupParts)
{
    // Default construction supplies the result for a null store, e.g. a query view with
    // sortDescending 1 and only the link column shown.
    View view;
    if (!store)
        return view;
    // The lock lives to the end of the function, so the group check and the reads that depend on
    // it run under the same lock.
    auto lock = store->Lock();
    ReadFields(*store, sort, view);
    // With no group the columns and filter members keep their initializers: all off for the model
    // table, every filter off and only the link column for the query table.
    view.hasGroup = hasGroup(store);
    if (view.hasGroup) {
        for (const Fields<View>* part : groupParts)
            ReadFields(*store, *part, view);
    }
    return view;
}

template <class View>
void WriteGroupPart(SettingsTree& store, bool (*hasGroup)(const SettingsTree*), const Fields<View>& part,
                    const View& view)
{
    // The group check and the write run under one lock; when the group is absent the call writes
    // nothing and reports nothing.
    auto lock = store.Lock();
    if (hasGroup(&store))
        WriteFields(store, part, view);
}

template <class View> void WritePart(SettingsTree& store, const Fields<View>& part, const View& view)
{
    auto lock = store.Lock();
    WriteFields(store, part, view);
}

} // namespace

bool HasChosenModelsLeaf(const SettingsTree* store)
{
    // Needs at least 4 groups in section 1 and at least 12 pairs in its group 0; e.g. 3 groups
    // gives false whatever the pair count, and a null store gives false.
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
    // For integer counts, > 1 and > 4 are the same tests as >= 2 and >= 5.
    return store && store->GroupCount(3) > 1 && store->PairCount(3, 1) > 4;
}

ModelTableSettings ModelTableSettings::Read(const SettingsTree* store)
{
    // Sort is always read; columns then filter only when section 5 has group 1.
    return ReadTable(store, HasModelTableGroup, ModelSort(), {&ModelColumns(), &ModelFilter()});
}

// Sort is written with no group check, unlike the columns and filter below.
void ModelTableSettings::WriteSort(SettingsTree& store) const { WritePart(store, ModelSort(), *this); }

void ModelTableSettings::WriteColumns(SettingsTree& store) const
{
    WriteGroupPart(store, HasModelTableGroup, ModelColumns(), *this);
}

void ModelTableSettings::WriteFilter(SettingsTree& store) const
{
    WriteGroupPart(store, HasModelTableGroup, ModelFilter(), *this);
}

QueryTableSettings QueryTableSettings::Read(const SettingsTree* store)
{
    return ReadTable(store, HasQueryTableGroup, QuerySort(), {&QueryColumns(), &QueryFilter()});
}

void QueryTableSettings::WriteSort(SettingsTree& store) const { WritePart(store, QuerySort(), *this); }

void QueryTableSettings::WriteColumns(SettingsTree& store) const
{
    WriteGroupPart(store, HasQueryTableGroup, QueryColumns(), *this);
}

void QueryTableSettings::WriteFilter(SettingsTree& store) const
{
    WriteGroupPart(store, HasQueryTableGroup, QueryFilter(), *this);
}

BalanceViewSettings BalanceViewSettings::Read(const SettingsTree* store)
{
    BalanceViewSettings view;
    // A null store leaves rowLimit 10, period 1 and both period bounds 0.
    if (store) {
        auto lock = store->Lock();
        ReadFields(*store, BalanceView(), view);
    }
    return view;
}

void BalanceViewSettings::Write(SettingsTree& store) const { WritePart(store, BalanceView(), *this); }
