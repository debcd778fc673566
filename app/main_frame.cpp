/*
 * Runs the program's main window: a horizontal splitter holding one or more tabbed MDI areas, with
 * document windows as their subwindows. Every menu entry, toolbar button and shortcut is a QAction
 * keyed by command id in actions_, and all of them funnel into RunCommand, which dispatches to
 * AppCore, AppCommands or frame methods. UpdateCommandStates resynchronises enabled and checked
 * states after commands, activations and menu openings. BuildMenus switches between a short menu
 * form and a document form whenever OnChildrenChanged finds the document count crossing zero.
 * Window geometry is noted on every move, resize and show, then written to QSettings on close and
 * restored in the constructor.
 */
#include "app/main_frame.h"

#include "app/document_view.h"
#include "app/frame_commands.h"
#include "app/looks.h"
#include "app/app_commands.h"
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "platform/message_box.h"
#include "platform/plain_text.h"
#include "dialogs/dialog_placement.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QWebEngineView>

namespace {

// Toolbar 129 in order, 0 for a separator.
constexpr int kToolBarIds[] = {ID_QUERY, ID_JOURNAL,    ID_CATALOGUE, 0,        ID_MODELS,    ID_BALANCE,
                               0,        ID_PAGE_SETUP, ID_EXPORT,    ID_PRINT, ID_HELP_PAGE, ID_APP_ABOUT};

// The string table's texts of the toolbar commands: prompt, then the label and tool tip after the line break.
struct CommandString {
    int id;
    const char* text;
};
// MakeAction scans this whole table for its id. A command with no entry keeps only its menu text,
// without icon text, tool tip or status tip.
constexpr CommandString kStrings[] = {
    {ID_QUERY, "Запрос к модели искусственного интеллекта\nЗапрос"},
    {ID_JOURNAL, "Журнал запросов\nЖурнал"},
    {ID_CATALOGUE, "Каталог чатов\nКаталог"},
    {ID_MODELS, "Модели\nМодели"},
    {ID_BALANCE, "Баланс\nБаланс"},
    {ID_EXPORT, "Экспорт документа\nЭкспорт"},
    {ID_PRINT, "Печать документа\nПечать"},
    {ID_HELP_PAGE, "Руководство\nПомощь"},
    {ID_PAGE_SETUP, "Параметры страницы\nСтраница"},
    {ID_QUERY_NO_CHAT, "Выполнить запрос, не связанный с чатом\nЗапрос"},
    {ID_APP_ABOUT, "Информация о версии, авторских правах и пользователе программы\nИнфо"},
};

// The commands that act on the active document window's view.
bool IsViewCommand(int id)
{
    // RunCommand lists none of these ids in its switch, so they reach the default branch and are
    // passed to RouteToView only through this check.
    return id == ID_EXPORT || id == ID_PRINT || id == ID_PAGE_SETUP || id == ID_EXPORT_WORD || id == ID_EXPORT_PDF;
}

// Returns signatures in the normalised form indexOfMethod expects. OnEditCommand strips the
// trailing "()" to get the plain name for invokeMethod. nullptr means no slot lookup at all, so
// only web views can receive that command.
const char* EditSlot(int id)
{
    switch (id) {
    case ID_EDIT_COPY: return "copy()";
    case ID_EDIT_CUT: return "cut()";
    case ID_EDIT_PASTE: return "paste()";
    case ID_EDIT_UNDO: return "undo()";
    case ID_EDIT_SELECT_ALL: return "selectAll()";
    default: return nullptr;
    }
}

// The default branch covers ID_EDIT_SELECT_ALL and also any other id, so an unexpected id selects
// all.
QWebEnginePage::WebAction EditWebAction(int id)
{
    switch (id) {
    case ID_EDIT_COPY: return QWebEnginePage::Copy;
    case ID_EDIT_CUT: return QWebEnginePage::Cut;
    case ID_EDIT_PASTE: return QWebEnginePage::Paste;
    case ID_EDIT_UNDO: return QWebEnginePage::Undo;
    default: return QWebEnginePage::SelectAll;
    }
}

// Tabs as wide as their titles, without icons (the subwindow would otherwise show the frame's icon).
void TuneTabBar(QMdiArea* area)
{
    // findChild returns the first QTabBar below the area, which is the area's own tab bar in
    // tabbed view mode. The icon loop must rerun after each added window, because every new tab
    // gets an icon again.
    if (QTabBar* bar = area->findChild<QTabBar*>()) {
        bar->setExpanding(false);
        bar->setElideMode(Qt::ElideRight);
        for (int i = 0; i < bar->count(); ++i)
            bar->setTabIcon(i, QIcon());
    }
}

// Prefers the pane itself if it accepts Tab focus. Otherwise it takes the first descendant in
// findChildren order that accepts Tab focus and is visible within the pane. If none qualifies, it
// returns the pane so setFocus always has a target.
QWidget* FirstFocusable(QWidget* pane)
{
    if (pane->focusPolicy() & Qt::TabFocus)
        return pane;
    for (QWidget* child : pane->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(pane))
            return child;
    }
    return pane;
}

// The frame's place is kept in the program's profile beside its look.
QSettings FrameProfile() { return QSettings(QStringLiteral("Kelvatri"), QStringLiteral("Quillora")); }

} // namespace

QString CMainFrame::Caption() { return MessageCaption(); }

// Order matters here. lookId_ is read before OnApplicationLook applies it, and CreateActions must
// precede CreateToolBar, which fetches actions from actions_. OnChildrenChanged builds the first
// menu form. RestorePlacement comes last so the geometry applies to the finished window.
CMainFrame::CMainFrame(AppCore& app, AppCommands& commands, QWidget* parent)
    : QMainWindow(parent)
    , app_(app)
    , commands_(commands)
    , lookId_(StoredLookId())
{
    InitAppResources();
    // Palettes of the looks are drawn faithfully by the Fusion style only.
    if (QApplication::style() && QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive))
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    setObjectName(QStringLiteral("MainFrame"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/quillora.png")));
    setWindowTitle(Caption());

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setChildrenCollapsible(false);
    setCentralWidget(splitter_);
    // The first area is created before any action exists. If its activation signal fires this
    // early, UpdateCommandStates returns at once because actions_ is still empty.
    activeArea_ = NewArea();

    CreateActions();
    CreateToolBar();
    // Set once here for every look. OnApplicationLook only ever adds these flags, so no look
    // removes them later.
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    OnApplicationLook(lookId_);
    OnChildrenChanged();
    RestorePlacement();
}

CMainFrame::~CMainFrame()
{
    // Closing the children while the frame goes must not reach its half-destroyed members.
    updating_ = true;
    // The document windows go only after this body, in the base class; by then this is no CMainFrame any more.
    for (QMdiSubWindow* sub : ChildWindows())
        sub->disconnect(this);
    for (QMdiArea* area : areas_)
        area->disconnect(this);
    toolBar_->disconnect(this);
    // The pointers are QPointer because BuildMenus deleteLater()s old menus. A menu already gone
    // reads as null and is skipped.
    for (const QPointer<QMenu>& menu : menus_) {
        if (menu)
            menu->disconnect(this);
    }
}

// Each area is appended both to the splitter and to areas_, so both hold the areas in the same
// order. Activation history order lets KeepMaximized pick the most recently active window when the
// area has no current one.
QMdiArea* CMainFrame::NewArea()
{
    auto* area = new QMdiArea(splitter_);
    area->setViewMode(QMdiArea::TabbedView);
    area->setTabsClosable(true);
    area->setTabsMovable(true);
    area->setDocumentMode(true);
    area->setTabShape(QTabWidget::Rounded);
    area->setActivationOrder(QMdiArea::ActivationHistoryOrder);
    splitter_->addWidget(area);
    areas_.append(area);
    WatchArea(area);
    return area;
}

void CMainFrame::WatchArea(QMdiArea* area)
{
    // The area emits a null subwindow when it loses activation. Only non-null values update
    // activeArea_ and lastActive_, so both keep naming the user's last document while focus is
    // elsewhere.
    connect(area, &QMdiArea::subWindowActivated, this, [this, area](QMdiSubWindow* sub) {
        if (sub) {
            activeArea_ = area;
            lastActive_ = sub;
        }
        UpdateCommandStates();
    });
}

// The id goes into the action's data so MenuLayout and ToolBarCommandIds can read it back. The
// icon is optional: id 500, for example, uses ":/icons/toolbar/500.png" only if that resource
// exists. A second call with the same id replaces the map entry.
QAction* CMainFrame::MakeAction(int id, const QString& text)
{
    auto* action = new QAction(text, this);
    action->setData(id);
    for (const CommandString& s : kStrings) {
        if (s.id != id)
            continue;
        const QString string = QString::fromUtf8(s.text);
        const QString label = string.section(u'\n', 1);
        action->setIconText(label);
        action->setToolTip(PlainToolTip(label));
        action->setStatusTip(string.section(u'\n', 0, 0));
    }
    const QString icon = QStringLiteral(":/icons/toolbar/%1.png").arg(id);
    if (QFile::exists(icon))
        action->setIcon(QIcon(icon));
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    actions_.insert(id, action);
    // Adding the action to the frame keeps its shortcut live even when the current menu form does
    // not contain it.
    addAction(action); // its keys work whatever menu form is shown
    return action;
}

void CMainFrame::CreateActions()
{
    MakeAction(ID_QUERY, QStringLiteral("&Запрос\tCtrl+Q"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    MakeAction(ID_QUERY_NO_CHAT, QStringLiteral("Выполнить запрос, не связанный с чатом"));
    MakeAction(ID_EXAMPLES, QStringLiteral("Примеры"));
    MakeAction(ID_EXPORT_PDF, QStringLiteral("документ &PDF\tCtrl+E"))
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    MakeAction(ID_EXPORT_WORD, QStringLiteral("документ MS Word"));
    MakeAction(ID_EXPORT, QStringLiteral("Экспорт документа"));
    MakeAction(ID_PRINT, QStringLiteral("&Печать...\tCtrl+P"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    MakeAction(ID_APP_EXIT, QStringLiteral("В&ыход"));
    MakeAction(ID_JOURNAL, QStringLiteral("&Журнал запросов"));
    MakeAction(ID_CATALOGUE, QStringLiteral("&Каталог чатов"));
    MakeAction(ID_MODELS, QStringLiteral("&Модели ИИ"));
    MakeAction(ID_BALANCE, QStringLiteral("&Баланс пользователя"));
    MakeAction(ID_TREE_QUERIES, QStringLiteral("Шаблоны пользовательских промптов"));
    MakeAction(ID_TREE_PROMPTS, QStringLiteral("Системные промпты"));
    MakeAction(ID_FAVOURITE_MODELS, QStringLiteral("Избранные модели ИИ"));
    MakeAction(ID_PAGE_SETUP, QStringLiteral("Параметры с&траницы"));
    // Starts checked to match the visible toolbar. UpdateCommandStates later mirrors the toolbar's
    // real visibility into this check.
    QAction* toolbar = MakeAction(ID_VIEW_TOOLBAR, QStringLiteral("Панель инструментов"));
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    // The group is exclusive, so checking one look action unchecks the others. The checked one is
    // set from lookId_ in UpdateCommandStates rather than by the user's click alone.
    looks_ = new QActionGroup(this);
    looks_->setExclusive(true);
    for (const LookMenuItem& look : LookMenuItems()) {
        QAction* action = MakeAction(look.id, look.text);
        action->setCheckable(true);
        looks_->addAction(action);
    }
    MakeAction(ID_CLOSE_ACTIVE, QStringLiteral("текущего документа"));
    MakeAction(ID_CLOSE_ALL, QStringLiteral("всех документов"));
    MakeAction(ID_CLOSE_OTHERS, QStringLiteral("всех, кроме активного документа"));
    MakeAction(ID_SPLIT_WINDOWS, QStringLiteral("Разделить окно"));
    MakeAction(ID_HELP_PAGE, QStringLiteral("Помощь\tF1"))->setShortcut(QKeySequence(Qt::Key_F1));
    MakeAction(ID_APP_ABOUT, QStringLiteral("&О программе"));
    MakeAction(ID_TOP_UP, QStringLiteral("Пополнение баланса"));

    // Keys of the accelerator table without menu items.
    MakeAction(ID_FILE_NEW, QStringLiteral("Новый журнал"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    // Documents have no file of their own: a stored query is opened from the journal, and a page is saved as a
    // file by exporting it in the chosen format.
    MakeAction(ID_FILE_OPEN, QStringLiteral("Открыть"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    MakeAction(ID_FILE_SAVE, QStringLiteral("Сохранить"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    MakeAction(ID_EDIT_COPY, QStringLiteral("Копировать"))
        ->setShortcuts({QKeySequence(QStringLiteral("Ctrl+C")), QKeySequence(QStringLiteral("Ctrl+Ins"))});
    MakeAction(ID_EDIT_CUT, QStringLiteral("Вырезать"))
        ->setShortcuts({QKeySequence(QStringLiteral("Ctrl+X")), QKeySequence(QStringLiteral("Shift+Del"))});
    MakeAction(ID_EDIT_PASTE, QStringLiteral("Вставить"))
        ->setShortcuts({QKeySequence(QStringLiteral("Ctrl+V")), QKeySequence(QStringLiteral("Shift+Ins"))});
    MakeAction(ID_EDIT_UNDO, QStringLiteral("Отменить"))
        ->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Z")), QKeySequence(QStringLiteral("Alt+Backspace"))});
    MakeAction(ID_NEXT_PANE, QStringLiteral("Следующая область"))->setShortcut(QKeySequence(Qt::Key_F6));
    MakeAction(ID_PREV_PANE, QStringLiteral("Предыдущая область"))
        ->setShortcut(QKeySequence(QStringLiteral("Shift+F6")));
}

void CMainFrame::CreateToolBar()
{
    toolBar_ = new QToolBar(QStringLiteral("Standard"), this);
    toolBar_->setObjectName(QStringLiteral("Standard"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setMovable(true);
    toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
    // Relies on CreateActions having run: actions_.value returns null for a missing id.
    for (int id : kToolBarIds) {
        if (id == 0)
            toolBar_->addSeparator();
        else
            toolBar_->addAction(actions_.value(id));
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
    // Hiding the toolbar through its own context menu bypasses RunCommand. This connection keeps
    // the View menu's check mark in step with it.
    connect(toolBar_, &QToolBar::visibilityChanged, this, [this] { UpdateCommandStates(); });
}

// Form 1 is the document form and form 0 the short form; if the form is unchanged, the menus are
// left alone. Only the menus are rebuilt: the actions belong to the frame and survive
// bar->clear(). Old menus go through deleteLater so a menu still on the call stack is not
// destroyed under it.
void CMainFrame::BuildMenus(bool documentMenus)
{
    const int form = documentMenus ? 1 : 0;
    if (form == menuForm_)
        return;
    menuForm_ = form;
    QMenuBar* bar = menuBar();
    bar->clear();
    for (const QPointer<QMenu>& menu : menus_) {
        if (menu)
            menu->deleteLater();
    }
    menus_.clear();
    auto top = [&](const QString& title) {
        QMenu* menu = bar->addMenu(title);
        menus_.append(menu);
        // Refreshes enabled and checked states every time a top-level menu is about to open, so
        // items never show stale states.
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
        return menu;
    };
    auto a = [this](int id) { return actions_.value(id); };

    QMenu* file = top(QStringLiteral("&Файл"));
    file->addAction(a(ID_QUERY));
    file->addAction(a(ID_EXAMPLES));
    file->addSeparator();
    if (documentMenus) {
        QMenu* exportMenu = file->addMenu(QStringLiteral("Экспорт"));
        exportMenu->addAction(a(ID_EXPORT_PDF));
        exportMenu->addAction(a(ID_EXPORT_WORD));
        file->addAction(a(ID_PRINT));
        file->addSeparator();
    }
    file->addAction(a(ID_APP_EXIT));

    QMenu* data = top(QStringLiteral("&Данные"));
    data->addAction(a(ID_JOURNAL));
    data->addAction(a(ID_CATALOGUE));
    data->addSeparator();
    data->addAction(a(ID_MODELS));
    data->addAction(a(ID_BALANCE));
    data->addSeparator();
    QMenu* collections = data->addMenu(QStringLiteral("Коллекции"));
    collections->addAction(a(ID_TREE_QUERIES));
    collections->addAction(a(ID_TREE_PROMPTS));
    collections->addAction(a(ID_FAVOURITE_MODELS));

    QMenu* view = top(QStringLiteral("&Вид"));
    // In the document form, Page setup and Toolbar come before the colour-scheme submenu, followed
    // by the window-closing submenu and Split. In the short form, Toolbar follows the submenu.
    if (documentMenus) {
        view->addAction(a(ID_PAGE_SETUP));
        view->addAction(a(ID_VIEW_TOOLBAR));
    }
    QMenu* looks = view->addMenu(QStringLiteral("&Цветовая схема"));
    for (const LookMenuItem& look : LookMenuItems())
        looks->addAction(a(look.id));
    if (documentMenus) {
        view->addSeparator();
        QMenu* close = view->addMenu(QStringLiteral("Закрыть окна"));
        close->addAction(a(ID_CLOSE_ACTIVE));
        close->addAction(a(ID_CLOSE_ALL));
        close->addAction(a(ID_CLOSE_OTHERS));
        view->addAction(a(ID_SPLIT_WINDOWS));
    } else {
        view->addAction(a(ID_VIEW_TOOLBAR));
    }

    QMenu* help = top(QStringLiteral("&Помощь"));
    help->addAction(a(ID_HELP_PAGE));
    help->addSeparator();
    help->addAction(a(ID_APP_ABOUT));
}

namespace {

// Flattens a menu tree into ids: -1 opens a submenu, -2 closes it, 0 marks a separator, and
// anything else is a command id. The File menu starts -1, ID_QUERY, ID_EXAMPLES, 0, .... A
// submenu's own entry records only its brackets, not an id.
void AppendLayout(const QList<QAction*>& actions, QList<int>& out)
{
    for (QAction* action : actions) {
        if (action->menu()) {
            out.append(-1);
            AppendLayout(action->menu()->actions(), out);
            out.append(-2);
        } else if (action->isSeparator()) {
            out.append(0);
        } else {
            out.append(action->data().toInt());
        }
    }
}

} // namespace

QList<int> CMainFrame::MenuLayout() const
{
    QList<int> out;
    AppendLayout(menuBar()->actions(), out);
    return out;
}

// Separators read as 0, so for an unchanged toolbar the list equals kToolBarIds.
QList<int> CMainFrame::ToolBarCommandIds() const
{
    QList<int> out;
    for (QAction* action : toolBar_->actions())
        out.append(action->isSeparator() ? 0 : action->data().toInt());
    return out;
}

QAction* CMainFrame::Action(int commandId) const { return actions_.value(commandId); }

// updating_ blocks re-entry from signals raised while states change. The destructor also sets it,
// so no late signal reaches this method. The empty-map check covers calls that arrive before
// CreateActions.
void CMainFrame::UpdateCommandStates()
{
    if (updating_ || actions_.isEmpty())
        return;
    updating_ = true;
    const QList<QMdiSubWindow*> children = ChildWindows();
    const bool active = ActiveChild() != nullptr;
    for (int id : {ID_EXPORT, ID_FILE_SAVE, ID_PRINT, ID_PAGE_SETUP, ID_EXPORT_WORD, ID_EXPORT_PDF, ID_CLOSE_ACTIVE})
        actions_.value(id)->setEnabled(active);
    actions_.value(ID_CLOSE_ALL)->setEnabled(!children.isEmpty());
    QAction* split = actions_.value(ID_SPLIT_WINDOWS);
    // Enabled when there is something to join (two areas) or something to split (two windows). The
    // label tells which of the two OnSplitWindows will do.
    split->setEnabled(areas_.size() >= 2 || children.size() >= 2);
    split->setText(areas_.size() >= 2 ? QStringLiteral("Объединить окна") : QStringLiteral("Разделить окна"));
    actions_.value(ID_VIEW_TOOLBAR)->setChecked(!toolBar_->isHidden());
    // Only looks offered by the menu have an action. For any other stored look, such as 205,
    // whatever was checked is cleared instead.
    if (QAction* look = actions_.value(lookId_))
        look->setChecked(true);
    else if (QAction* checked = looks_->checkedAction())
        checked->setChecked(false); // a look the menu does not offer: no radio mark
    updating_ = false;
}

// Refreshes states first so the enabled test below reflects the current windows. Look ids skip
// that test and work even without an action. An unknown or disabled command returns false; every
// command that gets past the test returns true, even if its handler then does nothing.
bool CMainFrame::RunCommand(int id)
{
    UpdateCommandStates();
    if (IsLookId(id)) {
        OnApplicationLook(id);
        return true;
    }
    QAction* action = actions_.value(id);
    if (!action || !action->isEnabled())
        return false;
    AppContext& ctx = app_.Context();
    switch (id) {
    case ID_QUERY:
    case ID_QUERY_NO_CHAT: OnQuery(); break;
    case ID_EXAMPLES: app_.OpenDocument(kDocExamples, -1, nullptr); break;
    case ID_JOURNAL:
    case ID_FILE_OPEN: app_.OpenDocument(kDocJournal, -1, nullptr); break;
    case ID_CATALOGUE: app_.OpenCatalogue(); break;
    case ID_MODELS:
        ctx.modelsUpdating = true; // a new models window starts with the update banner
        app_.OpenDocument(kDocModels, -1, nullptr);
        break;
    case ID_BALANCE: app_.OpenDocument(kDocBalance, -1, nullptr); break;
    case ID_HELP_PAGE: app_.OpenDocument(kDocHelp, -1, nullptr); break;
    case ID_APP_ABOUT: commands_.About(); break;
    case ID_APP_EXIT: close(); break;
    case ID_TREE_QUERIES: commands_.TemplateCollection(); break;
    case ID_TREE_PROMPTS: {
        SettingsTree* settings = ctx.Settings();
        // The last chosen system prompt.
        commands_.PromptCollection(settings ? static_cast<int>(settings->Int(pos::kLastPromptId)) : 0);
        break;
    }
    case ID_FAVOURITE_MODELS: commands_.FavouriteModels(); break;
    case ID_TOP_UP: commands_.TopUp(this); break;
    case ID_VIEW_TOOLBAR: OnToolbarShow(); break;
    case ID_CLOSE_ACTIVE:
        if (QMdiSubWindow* sub = ActiveChild())
            QMetaObject::invokeMethod(sub, &QWidget::close, Qt::QueuedConnection);
        break;
    case ID_CLOSE_ALL: CloseWindows(nullptr, true); break;
    case ID_CLOSE_OTHERS:
        if (QMdiSubWindow* sub = ActiveChild())
            CloseWindows(sub, false);
        break;
    case ID_SPLIT_WINDOWS: OnSplitWindows(); break;
    case ID_FILE_NEW: app_.OnFileNew(); break;
    // Save has no file to write, so it is handled as an export in a format the user chooses;
    // RouteToView's default branch does that.
    case ID_FILE_SAVE: RouteToView(ID_EXPORT); break;
    case ID_NEXT_PANE:
    case ID_PREV_PANE: OnNextPane(id == ID_NEXT_PANE); break;
    case ID_EDIT_COPY:
    case ID_EDIT_CUT:
    case ID_EDIT_PASTE:
    case ID_EDIT_UNDO:
    case ID_EDIT_SELECT_ALL: OnEditCommand(id); break;
    default:
        if (IsViewCommand(id))
            RouteToView(id);
        break;
    }
    UpdateCommandStates();
    return true;
}

// Runs the command from the event loop instead of now. The QPointer skips the call if the frame is
// destroyed before the queued call runs.
void CMainFrame::PostCommand(int commandId)
{
    QPointer<CMainFrame> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, commandId] {
            if (self)
                self->RunCommand(commandId);
        },
        Qt::QueuedConnection);
}

// Invalid ids change nothing, not even the stored value. A valid id changes the palette
// application-wide, replaces the frame's style sheet and is written to the profile on every call.
// The wait cursor is pushed and popped in pairs.
void CMainFrame::OnApplicationLook(int lookId)
{
    if (!IsLookId(lookId))
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    lookId_ = lookId;
    QApplication::setPalette(LookPalette(lookId));
    setStyleSheet(LookStyleSheet(lookId));
    // The looks without smart docking leave the docking mode as it was.
    if (LookUsesSmartDocking(lookId))
        setDockOptions(dockOptions() | QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks
                       | QMainWindow::AllowTabbedDocks);
    update();
    StoreLookId(lookId);
    QApplication::restoreOverrideCursor();
    UpdateCommandStates();
}

void CMainFrame::OnToolbarShow()
{
    // Toggles the toolbar: a hidden toolbar is shown and raised, a visible one is hidden.
    toolBar_->setVisible(toolBar_->isHidden());
    if (!toolBar_->isHidden())
        toolBar_->raise();
    UpdateCommandStates();
}

QList<QMdiArea*> CMainFrame::Areas() const { return areas_; }

// activeArea_ may be null after a deferred delete, or already taken out of areas_ by
// RemoveEmptyAreas. In both cases the first area is used, which the constructor creates and
// RemoveEmptyAreas never removes.
QMdiArea* CMainFrame::ActiveArea() const
{
    if (activeArea_ && areas_.contains(activeArea_.data()))
        return activeArea_;
    return areas_.first();
}

QWidget* CMainFrame::ActiveWindow() const
{
    QMdiSubWindow* sub = ActiveChild();
    if (!sub && ActiveArea()) {
        // No window is current while the frame itself is not active: the top one of the active area counts.
        const QList<QMdiSubWindow*> stack = ActiveArea()->subWindowList(QMdiArea::StackingOrder);
        if (!stack.isEmpty())
            sub = stack.last();
    }
    return sub ? sub->widget() : nullptr;
}

// Tries three sources in turn: the active area's current window, then lastActive_ if it still
// belongs to some area, then the first area that has a current window. It returns null only when
// all three fail.
QMdiSubWindow* CMainFrame::ActiveChild() const
{
    if (QMdiSubWindow* sub = ActiveArea()->currentSubWindow())
        return sub;
    // While the frame is hidden or not yet activated the areas report no current window: the last one made
    // active is still the user's document.
    if (lastActive_ && ChildWindows().contains(lastActive_.data()))
        return lastActive_;
    for (QMdiArea* area : areas_) {
        if (QMdiSubWindow* sub = area->currentSubWindow())
            return sub;
    }
    return nullptr;
}

// Areas in splitter order, and within each area in creation order. CloseWindows and SubWindowOf
// depend on this traversal.
QList<QMdiSubWindow*> CMainFrame::ChildWindows() const
{
    QList<QMdiSubWindow*> out;
    for (QMdiArea* area : areas_)
        out += area->subWindowList(QMdiArea::CreationOrder);
    return out;
}

QMdiSubWindow* CMainFrame::SubWindowOf(const QWidget* window) const
{
    for (QMdiSubWindow* sub : ChildWindows()) {
        if (sub->widget() == window)
            return sub;
    }
    return nullptr;
}

// The window joins whichever area ActiveArea returns. The subwindow is deleted when closed, and
// its tab title follows later title changes of the content widget. OnChildrenChanged at the end
// switches to the document menu form when this is the first window.
void CMainFrame::AddWindow(QWidget* window)
{
    QMdiArea* area = ActiveArea();
    QMdiSubWindow* sub = area->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(window->windowTitle());
    connect(window, &QWidget::windowTitleChanged, sub, &QMdiSubWindow::setWindowTitle);
    QPointer<CMainFrame> self(this);
    connect(sub, &QObject::destroyed, this, [self] {
        // The area forgets the window only after it is gone.
        if (self)
            QMetaObject::invokeMethod(self, &CMainFrame::OnChildrenChanged, Qt::QueuedConnection);
    });
    sub->showMaximized();
    area->setActiveSubWindow(sub);
    activeArea_ = area;
    lastActive_ = sub;
    TuneTabBar(area);
    OnChildrenChanged();
}

// A widget not hosted here only brings the frame forward. The frame is raised only while visible,
// so a hidden frame is not shown by this call.
void CMainFrame::ActivateWindow(QWidget* window)
{
    if (QMdiSubWindow* sub = SubWindowOf(window)) {
        sub->show();
        sub->mdiArea()->setActiveSubWindow(sub);
        activeArea_ = sub->mdiArea();
        lastActive_ = sub;
    }
    if (isVisible()) {
        activateWindow();
        raise();
    }
    UpdateCommandStates();
}

void CMainFrame::OnChildrenChanged()
{
    RemoveEmptyAreas();
    BuildMenus(!ChildWindows().isEmpty());
    UpdateCommandStates();
}

// Runs backwards so takeAt never shifts an index still to be visited. The area is hidden at once
// because deleteLater leaves it on screen until the event loop runs.
void CMainFrame::RemoveEmptyAreas()
{
    // The first area stays; a later one goes with its last window.
    for (int i = areas_.size() - 1; i >= 1; --i) {
        if (!areas_[i]->subWindowList().isEmpty())
            continue;
        QMdiArea* area = areas_.takeAt(i);
        area->hide();
        area->deleteLater();
    }
}

void CMainFrame::MoveWindow(QMdiSubWindow* sub, QMdiArea* to)
{
    QMdiArea* from = sub->mdiArea();
    // Does nothing for a subwindow outside any area or already in the target area.
    if (!from || from == to)
        return;
    from->removeSubWindow(sub);
    to->addSubWindow(sub);
    sub->showMaximized();
    to->setActiveSubWindow(sub);
    activeArea_ = to;
    lastActive_ = sub;
    TuneTabBar(to);
    // The group that lost its active window restores the others to their normal size: tabs show whole pages.
    KeepMaximized(from);
    KeepMaximized(to);
}

// Keeps the current window, or failing that the newest one in activation history. After maximising
// every window it reactivates and raises that one, so it stays in front.
void CMainFrame::KeepMaximized(QMdiArea* area)
{
    QMdiSubWindow* current = area->currentSubWindow();
    if (!current) {
        const QList<QMdiSubWindow*> subs = area->subWindowList(QMdiArea::ActivationHistoryOrder);
        current = subs.isEmpty() ? nullptr : subs.last();
    }
    for (QMdiSubWindow* sub : area->subWindowList()) {
        if (!sub->isMaximized())
            sub->showMaximized();
    }
    if (current) {
        area->setActiveSubWindow(current);
        current->raise();
    }
}

// Example: windows [catalogue, doc1, doc2] are closed in the order doc1, doc2, catalogue. All
// closes are queued and except, if given, is skipped.
void CMainFrame::CloseWindows(QMdiSubWindow* except, bool)
{
    // Query documents first, then the catalogue windows; each window is asked once.
    QList<QMdiSubWindow*> order;
    for (QMdiSubWindow* sub : ChildWindows()) {
        if (qobject_cast<DocumentView*>(sub->widget()))
            order.append(sub);
    }
    for (QMdiSubWindow* sub : ChildWindows()) {
        if (!order.contains(sub))
            order.append(sub);
    }
    for (QMdiSubWindow* sub : order) {
        if (sub != except)
            QMetaObject::invokeMethod(sub, &QWidget::close, Qt::QueuedConnection);
    }
}

// With one area, the active window moves into a new area and the splitter is halved: width 1001
// gives sizes 500 and 501. With two or more areas, each last area is emptied into the one before
// it until a single area remains. Updates are off meanwhile so the intermediate states are not
// painted.
void CMainFrame::OnSplitWindows()
{
    if (areas_.size() < 2) {
        if (ChildWindows().size() < 2)
            return;
        QMdiSubWindow* active = ActiveChild();
        if (!active)
            return;
        MoveWindow(active, NewArea());
        const int half = splitter_->width() / 2;
        splitter_->setSizes({half, splitter_->width() - half});
    } else {
        setUpdatesEnabled(false);
        while (areas_.size() > 1) {
            QMdiArea* last = areas_.last();
            QMdiArea* previous = areas_[areas_.size() - 2];
            const QList<QMdiSubWindow*> windows = last->subWindowList();
            // An empty last area ends the loop instead of spinning, since nothing would move out
            // of it.
            if (windows.isEmpty())
                break;
            for (QMdiSubWindow* sub : windows) {
                last->setActiveSubWindow(sub);
                MoveWindow(sub, previous);
            }
            RemoveEmptyAreas();
        }
        setUpdatesEnabled(true);
        update();
    }
    OnChildrenChanged();
}

// A DocumentView gets the command through AppCommands, where the default branch (ID_EXPORT, and
// Save via RunCommand) asks for the format. Other widgets get it only if they have an
// OnFrameCommand(int) slot or invokable; otherwise the command is silently dropped.
void CMainFrame::RouteToView(int commandId)
{
    QMdiSubWindow* sub = ActiveChild();
    QWidget* widget = sub ? sub->widget() : nullptr;
    if (!widget)
        return;
    if (auto* view = qobject_cast<DocumentView*>(widget)) {
        AppCommands& commands = commands_;
        switch (commandId) {
        case ID_PRINT: commands.Print(view); break;
        case ID_PAGE_SETUP: commands.PageSetup(view); break;
        case ID_EXPORT_WORD: commands.Export(view, ExportFormat::Word); break;
        case ID_EXPORT_PDF: commands.Export(view, ExportFormat::Pdf); break;
        default: commands.Export(view, ExportFormat::Chosen); break;
        }
        return;
    }
    // Other document windows (the chat catalogue) take the commands through a slot of their own.
    if (widget->metaObject()->indexOfMethod("OnFrameCommand(int)") >= 0)
        QMetaObject::invokeMethod(widget, "OnFrameCommand", Q_ARG(int, commandId));
}

void CMainFrame::OnEditCommand(int commandId)
{
    // Only the focused widget of this window is touched: dialogs and other windows handle their own keys.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != this)
        return;
    const char* slot = EditSlot(commandId);
    // Walks up from the focused widget toward the frame. The first web view met takes the command
    // as a page action. Otherwise the first ancestor with the slot gets it: "copy()" becomes
    // "copy" via chopped(2).
    for (QWidget* w = focus; w && w != this; w = w->parentWidget()) {
        if (auto* web = qobject_cast<QWebEngineView*>(w)) {
            web->triggerPageAction(EditWebAction(commandId));
            return;
        }
        if (slot && w->metaObject()->indexOfMethod(slot) >= 0) {
            const QByteArray name = QByteArray(slot).chopped(2);
            QMetaObject::invokeMethod(w, name.constData());
            return;
        }
    }
}

// Uses the first splitter found inside the active document. The pane holding the focus is current;
// with no focus inside, pane 0 gets it. Backward adds n-1 instead of subtracting 1 so the modulo
// stays non-negative: n=3, current 0 gives 2.
void CMainFrame::OnNextPane(bool forward)
{
    QMdiSubWindow* sub = ActiveChild();
    QWidget* content = sub ? sub->widget() : nullptr;
    auto* splitter = content ? content->findChild<QSplitter*>() : nullptr;
    if (!splitter || splitter->count() < 2)
        return;
    int current = -1;
    QWidget* focus = QApplication::focusWidget();
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget* pane = splitter->widget(i);
        if (focus && (focus == pane || pane->isAncestorOf(focus)))
            current = i;
    }
    const int n = splitter->count();
    const int next = current < 0 ? 0 : (current + (forward ? 1 : n - 1)) % n;
    FirstFocusable(splitter->widget(next))->setFocus(Qt::ShortcutFocusReason);
}

void CMainFrame::OnQuery() { commands_.Query(0); }

// placementKnown_ lets NotePlacement record from now on. A maximised state saved in
// RestorePlacement is reapplied after a zero-delay timer, once the window is mapped, guarded by a
// QPointer.
void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    placementKnown_ = true;
    NotePlacement();
    if (maximizeWhenShown_) {
        maximizeWhenShown_ = false;
        QPointer<CMainFrame> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->showMaximized();
        });
    }
    // Windows added while the frame was hidden were never activated on screen: the last one comes forward now.
    if (QMdiSubWindow* sub = ActiveChild()) {
        if (QMdiArea* area = sub->mdiArea())
            area->setActiveSubWindow(sub);
    }
    UpdateCommandStates();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Geometry is captured before the base handler runs, while the window still reports its final
    // placement.
    SavePlacement();
    QMainWindow::closeEvent(event);
}

void CMainFrame::SavePlacement()
{
    NotePlacement();
    SaveLastSeenPlacement();
}

// Called on every show, move, resize and state change, so lastPlacement_ holds the last geometry
// the user saw. saveGeometry keeps both the normal geometry and the maximised state.
void CMainFrame::NotePlacement()
{
    if (!placementKnown_ && !isVisible())
        return; // never shown: nothing the user placed
    lastPlacement_ = saveGeometry();
}

void CMainFrame::SaveLastSeenPlacement()
{
    // An empty value means the frame was never shown; then the stored geometry is left as it was.
    if (!lastPlacement_.isEmpty())
        FrameProfile().setValue(QStringLiteral("MainFrame/Geometry"), lastPlacement_);
}

void CMainFrame::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    NotePlacement();
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    NotePlacement();
}

// Without a usable stored geometry, the frame gets 1280x860 bounded by the screen: an available
// area of 1366x728 leaves room of 1358x688, so the frame is 1280x688, centred. Without a primary
// screen it gets 1280x860 at the origin.
void CMainFrame::RestorePlacement()
{
    const QByteArray stored = FrameProfile().value(QStringLiteral("MainFrame/Geometry")).toByteArray();
    if (stored.isEmpty() || !restoreGeometry(stored)) {
        // A fresh profile: the usual size, or less on a small or strongly scaled screen.
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? RoomForFrame(screen->availableGeometry()) : QRect();
        QRect placed(QPoint(0, 0), area.isValid() ? QSize(1280, 860).boundedTo(area.size()) : QSize(1280, 860));
        if (area.isValid())
            placed.moveCenter(area.center());
        setGeometry(placed);
        return;
    }
    placementKnown_ = true;
    FitOntoScreen();
    // The frame is mapped at its normal place first and maximised once shown: a window manager may ignore a
    // maximised state that a window asks for before it is mapped.
    maximizeWhenShown_ = isMaximized();
    if (maximizeWhenShown_)
        setWindowState(windowState() & ~Qt::WindowMaximized);
}

// Removes 4 px left and right, 32 px top and 8 px bottom: an available 1920x1040 leaves 1912x1000.
QRect CMainFrame::RoomForFrame(const QRect& available)
{
    // The window manager's frame is not known before the window is shown: room for a usual one.
    return available.marginsRemoved(QMargins(4, 32, 4, 8));
}

void CMainFrame::FitOntoScreen()
{
    // A place on a screen that is gone, a monitor set-up that changed or a larger scale: the frame comes back
    // whole onto the screen it overlaps most (or the primary one).
    const QRect frame = normalGeometry().isValid() ? normalGeometry() : geometry();
    QList<QRect> areas;
    for (const QRect& area : AvailableScreenAreas())
        areas.append(RoomForFrame(area));
    QScreen* primary = QGuiApplication::primaryScreen();
    const std::optional<QRect> placed
        = PlaceStoredRect(frame.left(), frame.top(), frame.width(), frame.height(), areas,
                          primary ? std::optional<QRect>(RoomForFrame(primary->availableGeometry())) : std::nullopt);
    // Nothing changes when no placement comes back or it equals the current one.
    if (!placed || *placed == frame)
        return;
    // The maximised flag is lifted while the new rectangle is set, then the saved state is
    // restored, so the rectangle lands on the normal placement.
    const Qt::WindowStates state = windowState();
    setWindowState(state & ~Qt::WindowMaximized);
    setGeometry(*placed);
    setWindowState(state);
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        NotePlacement();
    // The MDI area names the active document in the caption; the frame keeps its own.
    if (event->type() == QEvent::WindowTitleChange && windowTitle() != Caption())
        setWindowTitle(Caption());
}
