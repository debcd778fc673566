#pragma once
// Small helpers shared by the model, page and balance dialogs: dialog-unit geometry (the templates are drawn in
// the units of an 8-point dialog font) and the settings shapes the dialogs check before they write.

#include "core/settings_tree.h"

#include <QRect>
#include <QWidget>

namespace dlgunits {

// One horizontal dialog unit is a quarter of the average character width, one vertical unit an eighth of the
// character height; 6 x 13 pixels is the 8-point dialog font at 96 dpi.
inline QRect Rect(int x, int y, int w, int h)
{
    return QRect(x * 3 / 2, y * 13 / 8, w * 3 / 2, h * 13 / 8);
}

inline QSize Size(int w, int h)
{
    return QSize(w * 3 / 2, h * 13 / 8);
}

template <class W>
W* Place(W* widget, int x, int y, int w, int h)
{
    widget->setGeometry(Rect(x, y, w, h));
    return widget;
}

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
