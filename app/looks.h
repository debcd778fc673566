#pragma once
// The application looks (colour schemes) of the main frame, commands 205..219, as Qt palettes and a style
// sheet for the frame's menu bar, toolbar and tabs. The chosen look is kept in the program's QSettings profile
// under "ApplicationLook".

#include <QList>
#include <QPalette>
#include <QString>

constexpr int kLookFirst = 205;
constexpr int kLookLast = 219;
constexpr int kDefaultLook = 217; // "Серебро"

struct LookMenuItem {
    int id;
    QString text;
};

// The six looks that the menu offers, in menu order.
const QList<LookMenuItem>& LookMenuItems();
bool IsLookId(int id);

QPalette LookPalette(int lookId);
// Colours of the frame's own bars; empty for an unknown id.
QString LookStyleSheet(int lookId);
// The looks that use smart docking in the frame (animated docking, tabbed and nested docks).
bool LookUsesSmartDocking(int lookId);

// The look of the last run: the stored id, the default when none or an unknown one is stored.
int StoredLookId();
void StoreLookId(int lookId);

// The program's icons (resources/quillora.qrc, linked into the app library).
void InitAppResources();
