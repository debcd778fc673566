#pragma once
// Keeps a window within the screen's available area at any scale: when it is shown, its minimum and opening size
// are cut to the room the screen has for it (less the window manager's frame). A window whose controls need more
// room than that shows them in a scrolling area, so that every button can still be reached; its button row (a button
// box, the last line of buttons of its box layout, or the buttons alone on its lowest line) stays below that area,
// always in sight.

#include <QMargins>
#include <QSize>

#include <functional>

class QWidget;

// Follows the window from now on (once per window). When its controls move onto a scrolling content, scrolled is
// told that widget and the room the window keeps below it for the button row (an anchor layout then follows the
// content's size with that room added instead of the window's, and leaves the row's buttons alone).
void FitToScreen(QWidget* window, std::function<void(QWidget* content, QSize below)> scrolled = {});

// The room for the window's own rectangle on the screen it is on: the available area less the frame.
QSize ScreenRoomFor(const QWidget* window);
// The frame the window manager gives windows, as last seen on a framed window, or a generous guess.
QMargins ExpectedWindowFrame();
