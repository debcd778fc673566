#pragma once
// Keeps a window within the screen's available area at any scale: when it is shown, its minimum and opening size
// are cut to the room the screen has for it (less the window manager's frame). A window whose controls need more
// room than that shows them in a scrolling area filling the window, so that every button can still be reached.

#include <QMargins>
#include <QSize>

#include <functional>

class QWidget;

// Follows the window from now on (once per window). When its controls move onto a scrolling content, scrolled is
// told that widget (an anchor layout then follows its size instead of the window's).
void FitToScreen(QWidget* window, std::function<void(QWidget* content)> scrolled = {});

// The room for the window's own rectangle on the screen it is on: the available area less the frame.
QSize ScreenRoomFor(const QWidget* window);
// The frame the window manager gives windows, as last seen on a framed window, or a generous guess.
QMargins ExpectedWindowFrame();
