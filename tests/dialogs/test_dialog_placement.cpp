/*
 * Tests the helpers that place dialogs and the AnchorLayout. PlaceStoredRect fits a stored
 * rectangle onto the monitor work areas, or rejects it, and PlaceStoredRectOverOwner moves it over
 * the owner window when the screens changed or it straddles them. ScreenSetupMark reduces a
 * monitor layout to a number that tells layouts apart. SaveDialogRect and RestoreDialogRect pass a
 * dialog's frame rectangle through numbered slots of a SettingsTree, while AnchorLayout moves and
 * stretches child widgets as the dialog is resized.
 */
#include "dialogs/dialog_placement.h"

#include "core/settings_tree.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>

// Worked limits from the cases: a width of 20000 is accepted and shrunk to the 1920 of the work
// area, while 20001 is rejected; a left edge of -20000 is accepted and -20001 is rejected. A zero
// size or a negative height gives nullopt.
TEST(DialogPlacement, StoredRectangleLimitsAndRescue)
{
    // Two monitors side by side; the primary's work area leaves room for a panel.
    const QList<QRect> areas = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    const QRect work(0, 0, 1920, 1040);
    struct Case {
        int l, t, w, h;
        std::optional<QRect> expected;
    } cases[] = {
        {100, 100, 20000, 300, QRect(0, 100, 1920, 300)},
        {100, 100, 20001, 300, std::nullopt},
        {-20000, 100, 400, 300, QRect(0, 100, 400, 300)}, // on no screen: moved into the work area
        {-20001, 100, 400, 300, std::nullopt},
        {0, 0, 0, 0, std::nullopt}, // the default: nothing stored yet
        {100, 100, 400, -1, std::nullopt},
        {200, 150, 400, 300, QRect(200, 150, 400, 300)}, // inside: kept as stored
        {1500, 900, 400, 300, QRect(1500, 740, 400, 300)}, // partly off the bottom: moved up into the area
        {1800, 100, 400, 300, QRect(1920, 100, 400, 300)}, // mostly on the second monitor: moved onto it
        {5000, 3000, 400, 300, QRect(1520, 740, 400, 300)},
        {5000, 3000, 3000, 2000, QRect(0, 0, 1920, 1040)}, // larger than the work area: shrunk to it
        // Stored at scale 1 on 1600x1000, shown at 1.5: the area is 1066x666 now; OK and Cancel stay on it.
        {220, 130, 1100, 710, QRect(0, 0, 1066, 666)},
    };
    // One work area of 1066x666, standing for a 1600x1000 screen seen at scale 1.5 (1600/1.5 and
    // 1000/1.5, cut to whole pixels).
    const QList<QRect> scaled = {QRect(0, 0, 1066, 666)};
    for (const auto& c : cases) {
        // The 1100-wide case is the only one placed against the scaled area.
        const QList<QRect>& on = c.w == 1100 ? scaled : areas;
        // The last argument is the work area used to rescue a rectangle that lies on no screen.
        // For 5000,3000 at 400x300 that gives 1920-400=1520 and 1040-300=740.
        const auto got = PlaceStoredRect(c.l, c.t, c.w, c.h, on, on.front());
        EXPECT_EQ(got, c.expected) << c.l << "," << c.t << " " << c.w << "x" << c.h;
    }
    // Without a known area a lost rectangle stays as stored.
    EXPECT_EQ(PlaceStoredRect(5000, 3000, 400, 300, {}, std::nullopt), QRect(5000, 3000, 400, 300));
}

// The owner's centre is 500,400, so a 400x300 rectangle centred on it lands at 300,250. For the
// owner at the edge, centring gives -50,820, which is clamped to 0,740 to stay whole on the
// primary area. For the owner on the second monitor, the centre is 2500,300, giving 2300,150.
TEST(DialogPlacement, AStoredRectangleFromOtherScreensComesOverItsOwner)
{
    const QList<QRect> areas = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    // The primary work area, also used when there is no owner.
    const QRect work = areas.front();
    const QRect owner(100, 100, 800, 600); // centre 500,400
    struct Case {
        const char* what;
        QRect stored;
        bool sameScreens;
        QRect owner;
        std::optional<QRect> expected;
    } cases[] = {
        {"same screens, whole on one: where it was left", QRect(1400, 300, 400, 300), true, owner,
         QRect(1400, 300, 400, 300)},
        {"other screens: over the owner", QRect(1400, 300, 400, 300), false, owner, QRect(300, 250, 400, 300)},
        {"same screens, past the edge: over the owner", QRect(1700, 300, 400, 300), true, owner,
         QRect(300, 250, 400, 300)},
        {"other screens, owner by the edge: over it, whole on its screen", QRect(1400, 300, 400, 300), false,
         QRect(0, 900, 300, 140), QRect(0, 740, 400, 300)},
        {"owner on the second monitor: on that one", QRect(100, 100, 400, 300), false, QRect(2200, 100, 600, 400),
         QRect(2300, 150, 400, 300)},
        {"larger than the owner's screen: its size there", QRect(0, 0, 1500, 1200), false, QRect(2200, 100, 600, 400),
         QRect(1920, 0, 1280, 1024)},
        {"no owner: fitted where it was", QRect(1700, 300, 400, 300), false, QRect(), QRect(1520, 300, 400, 300)},
        {"nothing stored", QRect(0, 0, 0, 0), false, owner, std::nullopt},
    };
    for (const Case& c : cases) {
        // With a null owner rectangle, the stored one is only fitted: its right edge of 2100 is
        // pulled back to 1920, so its left edge becomes 1520.
        EXPECT_EQ(PlaceStoredRectOverOwner(c.stored, c.sameScreens, c.owner, areas, work), c.expected) << c.what;
    }
}

// The mark is stable for equal input and positive. It changes with geometry, with scale alone and
// with the number of monitors, and stays nonzero even for an empty list.
TEST(DialogPlacement, TheScreenMarkTellsSetUpsApart)
{
    const QList<std::pair<QRect, qreal>> one = {{QRect(0, 0, 1280, 1024), 1.0}};
    EXPECT_EQ(ScreenSetupMark(one), ScreenSetupMark({{QRect(0, 0, 1280, 1024), 1.0}}));
    EXPECT_NE(ScreenSetupMark(one), 0);
    EXPECT_GT(ScreenSetupMark(one), 0);
    EXPECT_NE(ScreenSetupMark(one), ScreenSetupMark({{QRect(0, 0, 853, 683), 1.5}}));
    EXPECT_NE(ScreenSetupMark(one), ScreenSetupMark({{QRect(0, 0, 1280, 1024), 1.5}}));
    EXPECT_NE(ScreenSetupMark(one), ScreenSetupMark({{QRect(0, 0, 1280, 1024), 1.0}, {QRect(1280, 0, 800, 600), 1.0}}));
    EXPECT_NE(ScreenSetupMark({}), 0);
}

TEST(DialogPlacement, RectangleRoundTripsThroughTheSettingsStore)
{
    // The store lives in a temporary directory, so the test leaves no file behind.
    QTemporaryDir dir;
    SettingsTree store(dir.filePath(QStringLiteral("params.dat")));
    // Resetting to defaults creates the slot positions that SaveDialogRect writes into.
    ResetSettingsToDefaults(store, 1700000000);

    QDialog first;
    first.setGeometry(120, 140, 500, 400);
    first.show();
    // Saved after show, so the frame geometry includes the window frame; slot 1 keeps its width
    // and height at the two keys read below.
    SaveDialogRect(&first, &store, 1);
    const QRect outer = first.frameGeometry();
    EXPECT_EQ(store.Int("s1.g0.p1.leaf.int3"), outer.width());
    EXPECT_EQ(store.Int("s1.g0.p1.leaf.int4"), outer.height());

    QDialog second;
    second.show();
    // Restore succeeds and gives the second dialog the same frame size as the first.
    ASSERT_TRUE(RestoreDialogRect(&second, &store, 1));
    EXPECT_EQ(second.frameGeometry().size(), outer.size());

    // Slots that are out of range or not yet stored leave the dialog alone.
    EXPECT_FALSE(RestoreDialogRect(&second, &store, 8));
    EXPECT_FALSE(RestoreDialogRect(&second, &store, 6));
    SettingsTree empty;
    // An empty tree has no slot positions, so the save does nothing and the restore below returns
    // false.
    SaveDialogRect(&first, &empty, 1); // no such position: skipped without harm
    EXPECT_FALSE(RestoreDialogRect(&second, &empty, 1));
}

// Each anchor takes four fractions of the change from the size the dialog had when the anchors
// were added (400x300). For half at 0.5, a 500-wide dialog adds 100, which moves it 50 to 150. For
// stretch at 1,1, 500x400 grows it by 100 each way to 480x300. A null widget is accepted and
// affects no other anchor.
TEST(AnchorLayout, MovesAndStretchesByTheRule)
{
    QDialog dialog;
    dialog.resize(400, 300);
    auto* fixed = new QPushButton(&dialog);
    auto* half = new QPushButton(&dialog);
    auto* whole = new QPushButton(&dialog);
    auto* stretch = new QPushButton(&dialog);
    fixed->setGeometry(10, 10, 50, 20);
    half->setGeometry(100, 100, 50, 20);
    whole->setGeometry(300, 250, 80, 30);
    stretch->setGeometry(10, 40, 380, 200);
    AnchorLayout anchors(&dialog);
    anchors.AddAnchor(fixed, 0, 0, 0, 0);
    anchors.AddAnchor(half, 0.5, 0.5, 0, 0);
    anchors.AddAnchor(whole, 0.6, 1, 0, 0);
    anchors.AddAnchor(stretch, 0, 0, 1, 1);
    anchors.AddAnchor(nullptr, 1, 1, 1, 1);
    // After the anchors are added, the dialog's minimum size is the size it had at that point.
    EXPECT_EQ(dialog.minimumSize(), QSize(400, 300));

    struct Case {
        int w, h;
        QRect half, whole, stretch;
    } cases[] = {
        {500, 400, QRect(150, 150, 50, 20), QRect(400, 350, 80, 30), QRect(10, 40, 480, 300)},
        {401, 301, QRect(100, 100, 50, 20), QRect(301, 251, 80, 30), QRect(10, 40, 381, 201)},
        {350, 250, QRect(75, 75, 50, 20), QRect(250, 200, 80, 30), QRect(10, 40, 330, 150)},
        {400, 300, QRect(100, 100, 50, 20), QRect(300, 250, 80, 30), QRect(10, 40, 380, 200)},
    };
    for (const auto& c : cases) {
        // ApplyAnchors is driven with sizes directly, including 350x250, which is smaller than the
        // minimum; the last case returns every widget to its starting rectangle.
        anchors.ApplyAnchors(c.w, c.h);
        EXPECT_EQ(fixed->geometry(), QRect(10, 10, 50, 20)) << c.w;
        EXPECT_EQ(half->geometry(), c.half) << c.w;
        EXPECT_EQ(whole->geometry(), c.whole) << c.w;
        EXPECT_EQ(stretch->geometry(), c.stretch) << c.w;
    }
    // A real resize of the dialog goes through the same rule.
    dialog.show();
    // A 200-pixel widening moves whole by the full 200 to 500, the same as at 500 wide where it
    // moved the full 100.
    dialog.resize(600, 300);
    EXPECT_EQ(whole->geometry(), QRect(500, 250, 80, 30));
}

// An id with no resource gives a null icon rather than failing.
TEST(PngIcons, MissingResourceGivesNoIcon) { EXPECT_TRUE(LoadPngIcon(99999, 16).isNull()); }
