// Dialog units to pixels: one rounding rule for every dialog.
#include "dialogs/dialog_units.h"

#include <gtest/gtest.h>

#include <QDialog>

TEST(DialogUnitsRounding, NearestPixelHalvesAwayFromZero)
{
    const struct {
        int baseWidth, baseHeight;
        int units;
        int x, y;
    } cases[] = {
        // units * base / 4 across, units * base / 8 down
        {6, 12, 0, 0, 0},       {6, 12, 1, 2, 2}, // 1.5 and 1.5 go up
        {6, 12, 3, 5, 5}, // 4.5 goes up, never to the even 4
        {6, 12, -1, -2, -2}, // -1.5 goes away from zero
        {6, 12, 2, 3, 3},       {7, 13, 1, 2, 2}, // 1.75 and 1.625
        {7, 13, 2, 4, 3}, // 3.5 up; 3.25 down
        {7, 13, 4, 7, 7}, // 7 exactly; 6.5 up
        {7, 13, 5, 9, 8}, // 8.75; 8.125
        {7, 13, -4, -7, -7}, // -6.5 away from zero
        {7, 13, 477, 835, 775}, // the request editor's width: 834.75; 775.125
        {5, 15, 323, 404, 606}, // 403.75; 605.625
    };
    for (const auto& c : cases) {
        const DialogUnits du(c.baseWidth, c.baseHeight);
        EXPECT_EQ(du.X(c.units), c.x) << c.baseWidth << " " << c.units;
        EXPECT_EQ(du.Y(c.units), c.y) << c.baseHeight << " " << c.units;
    }
}

TEST(DialogUnitsRounding, RectanglesRoundEachSideOnItsOwn)
{
    const DialogUnits du(7, 13);
    // The width comes from the width in units (3.5 up), not from the rounded right edge less the left.
    EXPECT_EQ(du.Rect(1, 4, 2, 12), QRect(2, 7, 4, 20));
    EXPECT_EQ(du.Size(477, 323), QSize(835, 525));

    // Base units never fall below a pixel.
    const DialogUnits tiny(0, -3);
    EXPECT_EQ(tiny.BaseWidth(), 1);
    EXPECT_EQ(tiny.BaseHeight(), 1);
    EXPECT_EQ(tiny.X(8), 2);
    EXPECT_EQ(tiny.Y(8), 1);
}

TEST(DialogUnitsRounding, PlacedControlsAndTheDialogsOwnUnitsAgree)
{
    QDialog dialog;
    const DialogUnits du(&dialog);
    const DialogUnits same(du.BaseWidth(), du.BaseHeight());
    auto* child = dlgunits::Place(new QWidget(&dialog), 13, 27, 61, 15);
    EXPECT_EQ(child->geometry(), same.Rect(13, 27, 61, 15));
    EXPECT_EQ(dlgunits::Size(&dialog, 310, 277), same.Size(310, 277));
}
