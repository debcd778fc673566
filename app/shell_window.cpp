/*
 * Hosts each document window as a closable, movable, maximised tab of an MDI area, and brings a
 * given hosted window forward on request.
 */
#include "app/shell_window.h"

#include <QMdiArea>
#include <QMdiSubWindow>

ShellWindow::ShellWindow(QWidget* parent)
    : QMainWindow(parent)
    , area_(new QMdiArea(this))
{
    area_->setViewMode(QMdiArea::TabbedView);
    area_->setTabsClosable(true);
    area_->setTabsMovable(true);
    area_->setDocumentMode(true);
    setCentralWidget(area_);
    setWindowTitle(QStringLiteral("Квиллора"));
    resize(1280, 860);
}

void ShellWindow::AddWindow(QWidget* window)
{
    QMdiSubWindow* sub = area_->addSubWindow(window);
    // Closing the tab deletes the sub-window and, with it, the hosted widget it now parents.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(window->windowTitle());
    // The tab caption follows later title changes of the hosted widget.
    connect(window, &QWidget::windowTitleChanged, sub, &QMdiSubWindow::setWindowTitle);
    sub->showMaximized();
    area_->setActiveSubWindow(sub);
}

QMdiSubWindow* ShellWindow::SubWindowOf(QWidget* window) const
{
    for (QMdiSubWindow* sub : area_->subWindowList()) {
        if (sub->widget() == window)
            return sub;
    }
    return nullptr;
}

void ShellWindow::ActivateWindow(QWidget* window)
{
    // A window not hosted here is skipped, but the main window is still raised below.
    if (QMdiSubWindow* sub = SubWindowOf(window)) {
        sub->show();
        area_->setActiveSubWindow(sub);
    }
    if (isVisible()) {
        activateWindow();
        raise();
    }
}
