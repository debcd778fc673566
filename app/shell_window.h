#pragma once
// A plain main window with a tabbed MDI area that hosts the document windows until the main frame with its
// menus and toolbar takes its place.

#include "app/application.h"

#include <QMainWindow>

class QMdiArea;
class QMdiSubWindow;

class ShellWindow : public QMainWindow, public DocumentHost {
    Q_OBJECT
public:
    explicit ShellWindow(QWidget* parent = nullptr);

    void AddWindow(QWidget* window) override;
    void ActivateWindow(QWidget* window) override;

    QMdiArea* Area() const { return area_; }
    QMdiSubWindow* SubWindowOf(QWidget* window) const;

private:
    QMdiArea* area_;
};
