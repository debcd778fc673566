/*
 * Maps the look ids 205..219 to colours and persists the chosen id. A table of colour strings, one
 * row per look, feeds two builders: LookPalette makes the application-wide QPalette and
 * LookStyleSheet makes the style sheet for the frame's menu bar, toolbar and MDI tabs.
 * StoredLookId and StoreLookId read and write the id in the shared QSettings store. LookMenuItems
 * lists the subset of ids the frame turns into menu actions.
 */
#include "app/looks.h"

#include <QColor>
#include <QSettings>

#include <array>

namespace {

// One row of colour strings per look, parsed into QColor by LookPalette or pasted as text into
// LookStyleSheet's rules.
struct LookColours {
    const char* window; // frame, dialogs and bars
    // Passed as the first argument to QPalette's two-colour constructor, which derives the
    // button-related roles from it.
    const char* button;
    const char* text; // text on window and button
    const char* highlight; // selected items
    const char* highlighted; // text on the highlight
    const char* barTop; // menu bar and toolbar gradient
    // Lower gradient stop of the bars, and also the background of the tabs that are not selected.
    const char* barBottom;
    const char* hover; // menu and toolbar items under the mouse
    const char* tab; // the active tab
};

// 205..219 in order. 211..214 stand for the Office 2007 look in its current colour style, which is the blue
// one until another is chosen.
constexpr std::array<LookColours, 15> kLooks = {{
    {"#ececec", "#e4e4e4", "#000000", "#3875d7", "#ffffff", "#f4f4f4", "#e2e2e2", "#c8d8f0", "#ffffff"}, // 205
    {"#eeeeee", "#e6e6e6", "#000000", "#b6bdd2", "#000000", "#f6f6f4", "#dcdcd8", "#c1d2ee", "#ffffff"}, // 206
    {"#f0f0f0", "#f0f0f0", "#000000", "#0078d7", "#ffffff", "#f7f7f7", "#e8e8e8", "#cce4f7", "#ffffff"}, // 207
    {"#dce8f9", "#c4d8f4", "#000000", "#316ac5", "#ffffff", "#e3effd", "#9ebef5", "#ffd68c", "#ffffff"}, // 208
    {"#ece9d8", "#f5f4ea", "#000000", "#316ac5", "#ffffff", "#fafaf7", "#e0ddcc", "#c1d2ee", "#ffffff"}, // 209
    {"#d6dbe9", "#e0e4ef", "#000000", "#3399ff", "#ffffff", "#e9ecf5", "#c2c9de", "#c1d2ee", "#ffffff"}, // 210
    {"#d5e4f2", "#dbe7f4", "#15428b", "#3d80df", "#ffffff", "#e3edf8", "#c4daf2", "#ffe38c", "#ffffff"}, // 211
    {"#d5e4f2", "#dbe7f4", "#15428b", "#3d80df", "#ffffff", "#e3edf8", "#c4daf2", "#ffe38c", "#ffffff"}, // 212
    {"#d5e4f2", "#dbe7f4", "#15428b", "#3d80df", "#ffffff", "#e3edf8", "#c4daf2", "#ffe38c", "#ffffff"}, // 213
    {"#d5e4f2", "#dbe7f4", "#15428b", "#3d80df", "#ffffff", "#e3edf8", "#c4daf2", "#ffe38c", "#ffffff"}, // 214
    {"#d5e4f2", "#dbe7f4", "#15428b", "#3d80df", "#ffffff", "#e3edf8", "#c4daf2", "#ffe38c", "#ffffff"}, // 215
    {"#4b4b4b", "#5a5a5a", "#ffffff", "#e8a33d", "#000000", "#6a6a6a", "#3a3a3a", "#ffc85a", "#f0f0f0"}, // 216
    {"#e8eaee", "#eef0f3", "#1b263b", "#5b7fb5", "#ffffff", "#f3f4f6", "#d2d6de", "#ffe38c", "#ffffff"}, // 217
    {"#d8e5ec", "#e3edf2", "#1b3a4b", "#3f8fa8", "#ffffff", "#e6f0f4", "#bcd3de", "#ffe38c", "#ffffff"}, // 218
    {"#f0f0f0", "#f0f0f0", "#000000", "#3399ff", "#ffffff", "#f5f8fc", "#dbe6f4", "#d8e6f6", "#ffffff"}, // 219
}};

// Index is the id minus kLookFirst, so 217 gives row 12. Any id outside 205..219, such as 300,
// falls back to kDefaultLook and also gives row 12, so the array is never read out of range.
const LookColours& ColoursOf(int lookId)
{
    return kLooks[static_cast<std::size_t>((IsLookId(lookId) ? lookId : kDefaultLook) - kLookFirst)];
}

// Builds a fresh QSettings object on each call. FrameProfile in main_frame.cpp opens the same
// organisation and application pair, so the look id and the frame geometry live in one store.
QSettings Profile() { return QSettings(QStringLiteral("Kelvatri"), QStringLiteral("Quillora")); }

} // namespace

// Built once on first call (a function-local static) and returned by reference. The frame makes a
// checkable action only for these six ids, so 205, 207-209, 211-214 and 219 can be applied but
// have no menu entry.
const QList<LookMenuItem>& LookMenuItems()
{
    static const QList<LookMenuItem> items = {
        {206, QStringLiteral("Серая")},  {210, QStringLiteral("Серо-голубая")}, {215, QStringLiteral("Голубая")},
        {216, QStringLiteral("Черная")}, {217, QStringLiteral("Серебро")},      {218, QStringLiteral("Аква")},
    };
    return items;
}

// Both bounds are inclusive: 205 and 219 pass, 204 and 220 fail.
bool IsLookId(int id) { return id >= kLookFirst && id <= kLookLast; }

// Unknown ids are not rejected here. ColoursOf substitutes the default look, unlike
// LookStyleSheet, which returns an empty string for them.
QPalette LookPalette(int lookId)
{
    const LookColours& c = ColoursOf(lookId);
    const QColor window(QLatin1String(c.window));
    const QColor text(QLatin1String(c.text));
    // The two-colour constructor derives light, dark, mid and the other shading roles from the
    // button colour. The setColor calls after it then override only the roles listed.
    QPalette p(QColor(QLatin1String(c.button)), window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::ButtonText, text);
    // Edit fields and pages stay light in every look, as the document area does.
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf4, 0xf6, 0xf8));
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Highlight, QColor(QLatin1String(c.highlight)));
    p.setColor(QPalette::HighlightedText, QColor(QLatin1String(c.highlighted)));
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    // A dark window needs a lighter grey for disabled text. Look 216's window #4b4b4b has
    // lightness 75, below 128, so it gets 0xa0. Look 217's light window gets 0x80.
    p.setColor(QPalette::Disabled, QPalette::WindowText,
               window.lightness() < 128 ? QColor(0xa0, 0xa0, 0xa0) : QColor(0x80, 0x80, 0x80));
    // Disabled button labels copy whatever grey was just chosen for disabled window text, so both
    // react the same way to dark looks.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, p.color(QPalette::Disabled, QPalette::WindowText));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    // A field switched off must not look like one to type into.
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0xec, 0xec, 0xec));
    return p;
}

// Placeholders: %1 barTop and %2 barBottom (the gradient stops, %2 also used for unselected tabs),
// %3 text, %4 hover, %5 the selected tab. Hovered and selected items always get black text
// regardless of the look.
QString LookStyleSheet(int lookId)
{
    if (!IsLookId(lookId))
        return {};
    const LookColours& c = ColoursOf(lookId);
    return QStringLiteral(
               "QMenuBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); color: %3; }\n"
               "QMenuBar::item { background: transparent; padding: 3px 8px; }\n"
               "QMenuBar::item:selected { background: %4; color: #000000; }\n"
               "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2);"
               " border: none; spacing: 2px; }\n"
               "QToolBar QToolButton { color: %3; }\n"
               "QToolBar QToolButton:hover { background: %4; color: #000000; }\n"
               "QMdiArea QTabBar::tab { background: %2; color: %3; padding: 4px 10px; }\n"
               "QMdiArea QTabBar::tab:selected { background: %5; color: #000000; }\n")
        .arg(QLatin1String(c.barTop), QLatin1String(c.barBottom), QLatin1String(c.text), QLatin1String(c.hover),
             QLatin1String(c.tab));
}

// Inclusive range 208..219, so 12 of the 15 looks qualify and 205-207 do not.
bool LookUsesSmartDocking(int lookId) { return lookId >= 208 && lookId <= kLookLast; }

// A missing key yields kDefaultLook through the value() default. A non-numeric value leaves ok
// false, and an out-of-range number such as 300 fails IsLookId; both fall back to kDefaultLook.
int StoredLookId()
{
    bool ok = false;
    const int id = Profile().value(QStringLiteral("ApplicationLook"), kDefaultLook).toInt(&ok);
    return ok && IsLookId(id) ? id : kDefaultLook;
}

// Stores the id without checking its range; StoredLookId filters bad values on the way back.
// sync() writes to disk at once rather than waiting for the object's destruction.
void StoreLookId(int lookId)
{
    QSettings profile = Profile();
    profile.setValue(QStringLiteral("ApplicationLook"), lookId);
    profile.sync();
}

// Registers the compiled quillora resource bundle. CMainFrame's constructor calls this before it
// loads its ":/icons/..." window icon.
void InitAppResources() { Q_INIT_RESOURCE(quillora); }
