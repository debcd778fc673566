#pragma once
// Small helpers shared by the model, page and balance dialogs: dialog-unit geometry and the settings shapes the
// dialogs check before they write.

#include "core/settings_tree.h"
#include "dialogs/dialog_units.h"

namespace dlgunits {

// Section 1 holds the chosen models and the choice dialog's search text only in this shape.
inline bool HasChosenModelsLeaf(const SettingsTree* s)
{
    return s && s->GroupCount(1) >= 4 && s->PairCount(1, 0) >= 12;
}

inline bool HasModelChoiceSearchLeaf(const SettingsTree* s)
{
    return s && s->GroupCount(1) >= 4 && s->PairCount(1, 1) >= 6;
}

// Section 5's group 1 (columns and filter of the model table).
inline bool HasModelTableGroup(const SettingsTree* s)
{
    return s && s->GroupCount(5) >= 2 && s->PairCount(5, 1) >= 8;
}

} // namespace dlgunits
