#pragma once
// The window that document windows live in, as the routing and the commands see it.

class QWidget;

// Where document windows live: the main frame implements it.
class DocumentHost {
public:
    virtual ~DocumentHost() = default;
    // Takes the window (a document view or the catalogue window), shows it and makes it active. The window's
    // title follows its windowTitle.
    virtual void AddWindow(QWidget* window) = 0;
    virtual void ActivateWindow(QWidget* window) = 0;
    // The active document window, also while the host itself is inactive; null when there is none.
    virtual QWidget* ActiveWindow() const = 0;
};
