#pragma once
// Keeps a window within the screen's available area at any scale: when it is shown, its minimum and opening size
// are cut to the room the screen has for it (less the window manager's frame). A window whose controls need more
// room than that shows them in a scrolling area, so that every button can still be reached; its button row (a button
// box, the last line of buttons of its box layout, or the buttons alone on its lowest line) stays below that area,
// always in sight.

#include <QMargins>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

// Follows the window from now on (once per window). When its controls move onto a scrolling content, scrolled is
// told that widget and the room the window keeps below it for the button row (an anchor layout then follows the
// content's size with that room added instead of the window's, and leaves the row's buttons alone). narrowest,
// when given, is the least width the controls can follow: the content narrows to the screen down to it before it
// scrolls across. Controls a window places itself in side-by-side columns go one under another instead. Either
// way the window takes the screen's height before it scrolls across, and it is moved wholly onto its screen.
void FitToScreen(QWidget* window, std::function<void(QWidget* content, QSize below)> scrolled = {},
                 std::function<int()> narrowest = {});
// Whether the fit had to cut the window's size (or scroll its content) to keep it on the screen: such a rectangle
// says nothing of the size the user wants where the window fits.
bool IsCutToScreen(const QWidget* window);
// Moves the window, frame and all, the least way onto its screen's available area.
void KeepOnScreen(QWidget* window);
// The rectangle shrunk to the area's size where it is larger and moved the least way into it.
QRect FitIntoArea(const QRect& rect, const QRect& area);

// The room for the window's own rectangle on the screen it is on: the available area less the frame.
QSize ScreenRoomFor(const QWidget* window);
// The frame the window manager gives windows, as last seen on a framed window, or a generous guess.
QMargins ExpectedWindowFrame();
