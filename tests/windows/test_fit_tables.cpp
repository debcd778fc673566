// Every fitted window at the scale and on the screen ctest gives this run (1, 1.5 and 2 on 1600x1000, 1.5 on
// 1280x800): its frame lies inside the screen, also when another window opens it; it scrolls sideways only at the
// screen's full height; the request editor's context icon and its two "..." buttons are drawn where the user can
// see them, and the icon's click switches the mode only where the icon is drawn.
#include "desktop_fixture.h"

#include "core/settings_positions.h"
#include "dialogs/dialog_placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <iostream>

namespace {

QRect Outer(QWidget& window) { return window.geometry().marginsAdded(window.windowHandle()->frameMargins()); }

QString Describe(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The part of the widget the window shows: clipped by every scrolling viewport above it, in window pixels.
QRect ShownPart(QWidget* widget, QWidget* window)
{
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget())
        shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    return shown & window->rect();
}

// How many pixels of the rectangle of the window's picture differ from the window's background.
int DrawnPixels(QWidget& window, const QRect& rect)
{
    const QImage picture = window.grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    const QColor background = window.palette().color(QPalette::Window);
    int drawn = 0;
    for (int y = qRound(rect.top() * ratio); y < qRound((rect.bottom() + 1) * ratio); ++y) {
        for (int x = qRound(rect.left() * ratio); x < qRound((rect.right() + 1) * ratio); ++x) {
            if (x < picture.width() && y < picture.height() && QColor(picture.pixel(x, y)) != background)
                ++drawn;
        }
    }
    return drawn;
}

// A left click at a point of the window, delivered to whatever is drawn there.
void ClickAt(QWidget& window, QPoint point)
{
    QWidget* target = window.childAt(point);
    if (!target)
        target = &window;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, point));
}

} // namespace

TEST_F(DesktopDialogs, EveryFittedWindowLiesOnItsScreenAndScrollsAcrossOnlyAtFullHeight)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    std::cout << "available " << Describe(work).toStdString() << " at scale "
              << QGuiApplication::primaryScreen()->devicePixelRatio() << "\n";
    for (const Kind& kind : FittedWindows()) {
        SCOPED_TRACE(kind.name);
        ResetSettingsToDefaults(*settings, 1765500000);
        auto dialog = kind.make();
        ShowFramed(*dialog);
        EXPECT_TRUE(WaitFor([&] { return work.contains(Outer(*dialog)); }, 5000))
            << Describe(Outer(*dialog)).toStdString() << " on " << Describe(work).toStdString();
        if (auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("screenFitScroll"))) {
            const bool across = scroll->horizontalScrollBar()->isVisible();
            std::cout << kind.name << ": " << Describe(Outer(*dialog)).toStdString() << " scrolls"
                      << (across ? " across and" : "") << (scroll->verticalScrollBar()->isVisible() ? " down" : "")
                      << "\n";
            if (across) {
                EXPECT_GE(Outer(*dialog).height(), work.height() - 2) << "scrolls across below the full height";
            }
        }
        dialog->reject();
    }
}

// A window opened from another lies on the screen too, and a rectangle kept while the fit cut the window is not
// stored: it would come back cut where the window fits whole.
TEST_F(DesktopDialogs, AWindowOpenedFromTheEditorLiesOnTheScreenAndACutRectangleIsNotKept)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    DlgQuery editor(QueryEnv());
    ShowFramed(editor);
    for (int opened = 0; opened < 3; ++opened) {
        DlgModelParameters parameters(db, settings.get(), 1, false, &editor);
        if (opened == 2)
            parameters.move(work.right() - parameters.width() / 3, work.top() + 40); // placed partly off the screen
        ShowFramed(parameters);
        EXPECT_TRUE(WaitFor([&] { return work.contains(Outer(parameters)); }, 5000))
            << Describe(Outer(parameters)).toStdString() << " on " << Describe(work).toStdString();
        parameters.reject();
    }
    // Cut: its body scrolls, or its size is less than it asks for.
    const bool cut = editor.findChild<QScrollArea*>(QStringLiteral("screenFitScroll")) != nullptr;
    EXPECT_EQ(IsCutToScreen(&editor), cut);
    editor.reject();
    const auto stored = settings->Node(pos::kDialogRects[0]);
    ASSERT_TRUE(stored);
    if (cut) {
        EXPECT_EQ(stored->int3, 0) << "a cut rectangle was stored";
    } else {
        EXPECT_GT(stored->int3, 0);
    }
}

TEST_F(DesktopDialogs, TheEditorsIconAndChoiceButtonsAreInSightAndTheIconSwitchesOnlyWhereItIsDrawn)
{
    settings->SetInt(pos::kChatMode, 0);
    DlgQuery editor(QueryEnv());
    ShowFramed(editor);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    WaitFor([&] { return work.contains(Outer(editor)); }, 5000);
    // The request text has the focus, also once its body scrolls: the user types at once.
    EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == editor.Editor(); }, 5000));
    QWidget* icon = editor.ContextIcon();
    ASSERT_NE(icon, nullptr);
    for (const char* name : {"chooseChatButton", "chooseModelsButton"}) {
        SCOPED_TRACE(name);
        auto* button = editor.findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        const QRect shown = ShownPart(button, &editor);
        EXPECT_EQ(shown.size(), button->size()) << "shown " << Describe(shown).toStdString();
        EXPECT_GT(DrawnPixels(editor, shown), 0);
    }
    const QRect drawn = ShownPart(icon, &editor);
    ASSERT_EQ(drawn.size(), icon->size()) << "shown " << Describe(drawn).toStdString();
    EXPECT_GT(DrawnPixels(editor, drawn), drawn.width() * drawn.height() / 8);

    // Beside the icon nothing switches; on it the mode flips each time.
    for (const QPoint beside :
         {drawn.topLeft() - QPoint(4, 0), drawn.bottomLeft() + QPoint(0, 4), drawn.topRight() + QPoint(4, 0)}) {
        ClickAt(editor, beside);
        EXPECT_FALSE(editor.ChatMode()) << "a click at " << beside.x() << "," << beside.y();
    }
    ClickAt(editor, drawn.center());
    EXPECT_TRUE(editor.ChatMode());
    ClickAt(editor, drawn.center());
    EXPECT_FALSE(editor.ChatMode());

    // Once the body has scrolled, the place the icon had switches nothing unless the icon is drawn there.
    if (auto* scroll = editor.findChild<QScrollArea*>(QStringLiteral("screenFitScroll"))) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
        QTest::qWait(20);
        const bool iconThere = ShownPart(icon, &editor).contains(drawn.center());
        ClickAt(editor, drawn.center());
        EXPECT_EQ(editor.ChatMode(), iconThere);
    }
    editor.reject();
}
