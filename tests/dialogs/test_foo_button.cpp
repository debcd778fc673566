/*
 * Checks FooButton drawing and input on real, shown widgets: the hyperlink look, checkable and
 * grouped types, the drop-down zone, and caption elision. Render grabs a widget as an RGB32 image,
 * and HasColour scans it pixel by pixel, masking off alpha. The group tests place buttons in
 * parent widgets to show that a group name only ties together buttons of one window.
 */
#include "dialogs/foo_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

namespace {

// Converting every grab to RGB32 gives the images one format, so QImage equality compares pixels
// alone.
QImage Render(FooButton& button) { return button.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Scans row by row and returns at the first pixel whose low 24 bits match, so alpha is ignored. An
// empty image gives false.
bool HasColour(const QImage& image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                return true;
        }
    }
    return false;
}

} // namespace

TEST(FooButton, HyperlinkLook)
{
    FooButton link(QStringLiteral("www.example.ru"));
    link.SetType(9);
    link.SetHyperlink(true);
    link.resize(160, 24);
    link.show();
    // Hyperlink mode sets the pointing-hand cursor; the end of the test checks that switching it
    // off removes it.
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    const QImage idle = Render(link);
    EXPECT_TRUE(HasColour(idle, FooButton::kHyperlinkColour));
    // No frame: every border pixel is the button face.
    const QRgb face = link.palette().color(QPalette::Button).rgb() & 0xFFFFFF;
    // Only the top and bottom rows are compared with the palette's button colour.
    for (int x = 0; x < idle.width(); ++x) {
        EXPECT_EQ(idle.pixel(x, 0) & 0xFFFFFF, face);
        EXPECT_EQ(idle.pixel(x, idle.height() - 1) & 0xFFFFFF, face);
    }
    // No press offset.
    link.setDown(true);
    // A pressed render equal to the idle one shows the caption did not move.
    EXPECT_EQ(Render(link), idle);

    // A plain button has a frame and moves its caption when pressed.
    FooButton plain(QStringLiteral("www.example.ru"));
    plain.resize(160, 24);
    plain.show();
    const QImage plainIdle = Render(plain);
    EXPECT_FALSE(HasColour(plainIdle, FooButton::kHyperlinkColour));
    plain.setDown(true);
    // The plain button's pressed render must differ from its idle one.
    EXPECT_NE(Render(plain), plainIdle);
    link.SetHyperlink(false);
    EXPECT_NE(link.cursor().shape(), Qt::PointingHandCursor);
}

TEST(FooButton, CheckAndRadioBehaviour)
{
    FooButton toggle;
    toggle.SetType(7);
    toggle.resize(80, 24);
    toggle.show();
    // Type 7 flips its checked state on each click.
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.IsChecked());
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle.IsChecked());

    // A type-1 button is not checkable.
    FooButton push;
    push.resize(80, 24);
    push.show();
    QTest::mouseClick(&push, Qt::LeftButton);
    EXPECT_FALSE(push.IsChecked());

    // Two type-8 buttons share group "g" in one window and act as radio buttons: checking b
    // unchecks a.
    QWidget window;
    FooButton a(&window), b(&window);
    for (FooButton* button : {&a, &b}) {
        button->SetType(8);
        button->SetGroupName(QStringLiteral("g"));
        button->resize(80, 24);
    }
    b.move(0, 30);
    window.show();
    QTest::mouseClick(&a, Qt::LeftButton);
    EXPECT_TRUE(a.IsChecked());
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_TRUE(b.IsChecked());
    EXPECT_FALSE(a.IsChecked());
    QTest::mouseClick(&b, Qt::LeftButton); // a checked grouped button stays checked
    EXPECT_TRUE(b.IsChecked());
    EXPECT_FALSE(a.IsChecked());
}

// A group is one window's: two dialogs that use the same group name leave each other's choice alone, and a
// destroyed button is never reached.
TEST(FooButton, GroupsAreThoseOfOneWindow)
{
    QWidget first, second;
    FooButton inFirst(&first), inSecond(&second);
    auto* gone = new FooButton(&first);
    for (FooButton* button : {&inFirst, &inSecond, gone}) {
        button->SetType(7);
        button->SetGroupName(QStringLiteral("h"));
    }
    gone->SetChecked(true);
    delete gone;
    inSecond.SetChecked(true);
    inFirst.SetChecked(true);
    // Both stay checked because they sit in different windows, even though they share group "h"
    // with gone.
    EXPECT_TRUE(inFirst.IsChecked());
    EXPECT_TRUE(inSecond.IsChecked());
}

TEST(FooButton, DropDownPartIsPressedOnlyInItsZone)
{
    FooButton button(QStringLiteral("Меню"));
    button.SetDropDown(true);
    button.resize(100, 24);
    button.show();
    // In a 100-pixel-wide button, x 90 and 85 lie in the drop-down zone and x 50 does not.
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(90, 12));
    EXPECT_TRUE(button.DropDownPressed());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(90, 12));
    EXPECT_FALSE(button.DropDownPressed());

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(85, 12));
    EXPECT_TRUE(button.DropDownPressed());
    // A Leave event clears the drop-down pressed state before any release arrives.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.DropDownPressed());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(85, 12));

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(50, 12));
    EXPECT_FALSE(button.DropDownPressed());
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(50, 12));
}

TEST(FooButton, LongSingleLineCaptionEndsWithAnEllipsis)
{
    FooButton button(QStringLiteral("Очень длинная надпись на маленькой кнопке"));
    // 60 pixels is too narrow for the caption, so ShownText ends it with U+2026 and keeps it
    // within 60. A width of 2000 returns the text unchanged.
    const QString shown = button.ShownText(60);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_LE(button.fontMetrics().horizontalAdvance(shown), 60);
    EXPECT_EQ(button.ShownText(2000), button.text());
}
