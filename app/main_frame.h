#pragma once
// The program's main window: a tabbed MDI area (split into two areas side by side on demand) that hosts the
// document windows, the menu bar, the toolbar with text labels, the application looks, and the commands that
// are not tied to a page. Commands whose dialogs live elsewhere go to the application's commands object.

#include "app/app_core.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>

class AppCommands;
class QAction;
class QActionGroup;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QSplitter;
class QToolBar;

class CMainFrame : public QMainWindow, public DocumentHost {
    Q_OBJECT
public:
    // Takes the look of the last run.
    CMainFrame(AppCore& app, AppCommands& commands, QWidget* parent = nullptr);
    ~CMainFrame() override;

    static QString Caption(); // "Квиллора", whatever document is active

    // DocumentHost: a document window becomes a tab of the active area.
    void AddWindow(QWidget* window) override;
    void ActivateWindow(QWidget* window) override;
    // The active child's window, or while no child is current the top one of the active area.
    QWidget* ActiveWindow() const override;

    // The action of a menu, toolbar or key command; null for an id the frame does not have.
    QAction* Action(int commandId) const;
    // Runs a command as its menu item would; false when the frame has no such command or it is disabled now.
    bool RunCommand(int commandId);
    // Runs the command after the current event, as a posted command would.
    void PostCommand(int commandId);
    // The menus as they stand (without documents: the short form; with one: the document form): command ids in
    // menu order, submenus inline, 0 for a separator, -1 opening and -2 closing a menu or submenu.
    QList<int> MenuLayout() const;
    QList<int> ToolBarCommandIds() const; // 0 for a separator
    QToolBar* ToolBar() const { return toolBar_; }
    // Brings menus, check marks, enabled states and texts up to date.
    void UpdateCommandStates();

    int LookId() const { return lookId_; }
    // Commands 205..219: sets the look and remembers it for the next run.
    void OnApplicationLook(int lookId);

    // Tab groups: one area, or two after a split.
    QList<QMdiArea*> Areas() const;
    QMdiArea* ActiveArea() const;
    // The active document window (MDI child) of the active area, also while the frame itself is inactive.
    QMdiSubWindow* ActiveChild() const;
    QList<QMdiSubWindow*> ChildWindows() const; // every area, in area and tab order
    QMdiSubWindow* SubWindowOf(const QWidget* window) const;

    // 220 and 32784: the request editor and one query window per selected model.
    void OnQuery();

    // The frame's size, place and maximised state, kept in the profile for the next run.
    void SavePlacement();
    // The same, as last seen, without asking the window anything: for a display that is gone.
    void SaveLastSeenPlacement();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QAction* MakeAction(int id, const QString& text);
    void CreateActions();
    void CreateToolBar();
    void BuildMenus(bool documentMenus);
    QMdiArea* NewArea();
    void WatchArea(QMdiArea* area);
    void OnChildrenChanged();
    void RemoveEmptyAreas();
    void MoveWindow(QMdiSubWindow* sub, QMdiArea* to);
    void KeepMaximized(QMdiArea* area);
    void RestorePlacement();
    void FitOntoScreen();
    static QRect RoomForFrame(const QRect& available);
    void CloseWindows(QMdiSubWindow* except, bool all);
    void OnSplitWindows();
    void OnToolbarShow();
    void RouteToView(int commandId);
    void OnEditCommand(int commandId);
    void OnNextPane(bool forward);

    AppCore& app_;
    AppCommands& commands_;
    QSplitter* splitter_ = nullptr;
    QList<QMdiArea*> areas_;
    QPointer<QMdiArea> activeArea_;
    QPointer<QMdiSubWindow> lastActive_;
    QToolBar* toolBar_ = nullptr;
    QHash<int, QAction*> actions_;
    QActionGroup* looks_ = nullptr;
    QList<QPointer<QMenu>> menus_;
    int lookId_ = 0;
    int menuForm_ = -1; // 0 short form, 1 document form
    bool updating_ = false;
    // Notes the frame's placement as it changes (see SaveLastSeenPlacement).
    void NotePlacement();

    bool placementKnown_ = false;
    bool maximizeWhenShown_ = false;
    QByteArray lastPlacement_;
};
