/*
 * Implements the catalogue tree view and its edit commands on top of ChatTreeBase. Each command
 * changes the shown model (model_) and its items at once. It then passes WriteFile a CatalogueEdit
 * whose change lambda repeats the edit, by node id, on the file's own tree. Every change resets
 * the drop-plan cache (lastPlan_), which drag events fill and which is keyed on the dragged node,
 * the target and Shift. Fill or StartFill must run first, because most commands and drag handlers
 * do nothing while model_ is null.
 */
#include "app/left_tree_ctrl.h"

#include "core/catalogue_ops.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "platform/message_box.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QStyledItemDelegate>

namespace {

// Hands a finished in-place edit to the tree, which renames the node and saves chats.dat.
class LabelEditDelegate : public QStyledItemDelegate {
public:
    // The delegate reaches items through a lambda, because QTreeWidget::itemFromIndex is protected
    // and only the tree can call it.
    LabelEditDelegate(LeftTreeCtrl* tree, std::function<QTreeWidgetItem*(const QModelIndex&)> item)
        : QStyledItemDelegate(tree)
        , tree_(tree)
        , item_(std::move(item))
    {
    }

    // The model is never written here: the text goes to OnEndLabelEdit, which decides whether to
    // rename and sets the item text itself. Editors other than a line edit are ignored.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line)
            tree_->OnEndLabelEdit(item_(index), line->text());
    }

private:
    LeftTreeCtrl* tree_;
    std::function<QTreeWidgetItem*(const QModelIndex&)> item_;
};

} // namespace

LeftTreeCtrl::LeftTreeCtrl(QString chatsPath, Database* storedRows, SettingsTree* settings, QWidget* parent)
    : ChatTreeBase(parent)
    , chatsPath_(std::move(chatsPath))
    , storedRows_(storedRows)
    , settings_(settings)
{
    // Editing starts only on a click on the already selected item or on the platform's edit key,
    // never on a double click.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // The delegate is parented to the tree and is deleted with it.
    setItemDelegate(new LabelEditDelegate(this, [this](const QModelIndex& index) { return itemFromIndex(index); }));
    setDragEnabled(true);
    setAcceptDrops(true);
    // The built-in indicator is off; drawRow paints the item under the drag as selected instead.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setAutoScroll(false); // the tree does not scroll during a drag
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ask = [](QWidget* parent, const QString& text) {
        return AskYesNo(parent, text, QMessageBox::NoButton, QStringLiteral("Квиллора"));
    };
    keyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    showMenu = [](QMenu& menu, const QPoint& globalPos) { menu.exec(globalPos); };
    // The default writer works synchronously on this thread. On success it runs afterSaved and
    // then replaces *model_ with the saved tree, leaving the items alone. On failure the user is
    // told. In both cases done receives the result.
    writeFile = [this](CatalogueEdit edit) {
        // A tree on its own: the saved tree becomes the model; the items stay as they are.
        CatalogueFileChange out = ChangeCatalogueFile(ChatsPath(), StoredRows(), edit.change);
        if (out.result == TreeChange::Saved) {
            if (edit.afterSaved)
                edit.afterSaved();
            if (model_ && out.tree)
                *model_ = std::move(*out.tree);
        } else {
            TellTreeChangeNotSaved(out.result, ChatsPath());
        }
        if (edit.done)
            edit.done(out.result);
    };
    // Both keyboard moves and SelectItem change the current item, so both reach OnSelChanged
    // through this one connection.
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnSelChanged(current); });
}

QString LeftTreeCtrl::ChatsPath() const { return chatsPath_; }

Database* LeftTreeCtrl::StoredRows() const { return storedRows_; }

QTreeWidgetItem* LeftTreeCtrl::Fill(TreeChats* model, std::int32_t selectId)
{
    model_ = model;
    // The model may differ from the one a cached drop plan was made for.
    lastPlan_.reset();
    if (storedRows_)
        SetDatabase(storedRows_);
    QTreeWidgetItem* match = model ? ChatTreeBase::Fill(*model, selectId) : nullptr;
    // With no model, the items are cleared with signals blocked, so no currentItemChanged reaches
    // OnSelChanged.
    if (!model) {
        const QSignalBlocker blocker(this);
        clear();
    }
    // Focus comes before selection, so the selected row shows as active.
    if (match) {
        setFocus(Qt::OtherFocusReason);
        SelectItem(match);
    }
    return match;
}

void LeftTreeCtrl::StartFill(TreeChats* model)
{
    model_ = model;
    lastPlan_.reset();
    if (storedRows_)
        SetDatabase(storedRows_);
    if (model)
        BeginFill(*model);
}

QTreeWidgetItem* LeftTreeCtrl::FinishFill(std::int32_t selectId)
{
    // FindItem only works once every fill step has created the items.
    QTreeWidgetItem* match = FindItem(selectId);
    if (match) {
        setFocus(Qt::OtherFocusReason);
        SelectItem(match);
    }
    return match;
}

Qt::ItemFlags LeftTreeCtrl::FlagsFor(const TreeChats::Node& node, Qt::ItemFlags) const
{
    // The defaults passed in are ignored and the flags are built from scratch. For example, a chat
    // is selectable, enabled, editable, draggable and a drop target; a model is only selectable
    // and enabled; a query is editable but neither dragged nor dropped on.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (node.kind != NodeKind::Model)
        flags |= Qt::ItemIsEditable; // a model's label is not its id
    if (node.kind == NodeKind::Folder || node.kind == NodeKind::Chat)
        flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    return flags;
}

void LeftTreeCtrl::OnSelChanged(QTreeWidgetItem* item)
{
    if (!item || !model_)
        return;
    const std::int32_t id = NodeId(item);
    // The id is remembered even when the node is then not found in the model.
    if (settings_)
        settings_->SetInt(pos::kCatalogueSelectedNode, id);
    const TreeChats::NodePtr node = model_->FindById(id);
    if (!node)
        return;
    switch (node->kind) {
    case NodeKind::Folder: emit folderSelected(id); break;
    case NodeKind::Chat: emit chatSelected(id); break;
    // A model node's parent item is passed as its chat.
    case NodeKind::Model: emit modelSelected(id, NodeId(item->parent())); break;
    // Query nodes, and any kind not listed above, signal their record number rather than their
    // node id.
    default: emit querySelected(node->number); break;
    }
}

void LeftTreeCtrl::OnItemExpandedChanged(QTreeWidgetItem* item, bool expanded)
{
    const std::int32_t id = NodeId(item);
    // Items with id 0 have no node to store the state on.
    if (id == 0 || !model_)
        return;
    const std::uint8_t flag = expanded ? 1 : 0;
    // The same lambda runs twice: first on model_, then on the file's tree. It returns false when
    // there is nothing to change. For example, collapsing a node the model already holds as
    // collapsed writes nothing.
    const auto change = [id, flag](TreeChats& tree) {
        const TreeChats::NodePtr node = tree.FindById(id);
        if (!node || !node->HasChildren() || node->expanded == flag)
            return false;
        return tree.SetExpanded(id, flag);
    };
    if (change(*model_))
        WriteFile({change, {}, {}, {}});
}

std::vector<std::pair<int, QString>> LeftTreeCtrl::MenuEntries(QTreeWidgetItem* item) const
{
    // A null item means the empty area, which gets a fixed two-entry menu.
    if (!item)
        return {{ID_TREE_NEW_FOLDER, QStringLiteral("Новая папка")},
                {ID_TREE_RUN_QUERY, QStringLiteral("Выполнить запрос")}};
    const TreeChats::NodePtr node = model_ ? model_->FindById(NodeId(item)) : nullptr;
    // An item whose node is missing from the model gets no menu; OpenMenu then shows nothing.
    if (!node)
        return {};
    switch (node->kind) {
    case NodeKind::Folder:
        return {{ID_TREE_NEW_FOLDER, QStringLiteral("Новая папка")},
                {ID_TREE_RENAME_FOLDER, QStringLiteral("Переименовать папку")},
                {ID_TREE_DELETE_FOLDER, QStringLiteral("Удалить папку")}};
    case NodeKind::Chat:
        return {{ID_TREE_RUN_QUERY, QStringLiteral("Новый запрос")},
                {ID_TREE_RENAME_CHAT, QStringLiteral("Переименовать чат")},
                {ID_TREE_DELETE_CHAT, QStringLiteral("Удалить чат")}};
    case NodeKind::Model:
        return {{ID_TREE_RUN_QUERY, QStringLiteral("Новый запрос")},
                {ID_TREE_EXCLUDE_MODEL, QStringLiteral("Исключить модель")}};
    default:
        return {{ID_TREE_RUN_QUERY, QStringLiteral("Новый запрос")},
                {ID_TREE_RENAME_QUERY, QStringLiteral("Переименовать запрос")},
                {ID_TREE_EXCLUDE_QUERY, QStringLiteral("Исключить запрос")}};
    }
}

void LeftTreeCtrl::RunCommand(int command)
{
    switch (command) {
    case ID_TREE_RUN_QUERY: OnRunQuery(); break;
    case ID_TREE_NEW_FOLDER: OnNewFolder(); break;
    case ID_TREE_RENAME_FOLDER:
    case ID_TREE_RENAME_CHAT:
    case ID_TREE_RENAME_QUERY: OnRename(); break;
    case ID_TREE_DELETE_FOLDER:
    case ID_TREE_DELETE_CHAT:
    case ID_TREE_EXCLUDE_MODEL:
    case ID_TREE_EXCLUDE_QUERY: OnDeleteItem(); break;
    // Unknown ids are ignored.
    default: break;
    }
}

void LeftTreeCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard)
        OpenMenuOfCurrent();
    else
        OnRClick(viewport()->mapFromGlobal(event->globalPos()));
    event->accept();
}

void LeftTreeCtrl::keyPressEvent(QKeyEvent* event)
{
    // The menu key and Shift+F10 open the menu of the node the keyboard is on, under it.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Menu && mods == Qt::NoModifier)
        || (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        OpenMenuOfCurrent();
        event->accept();
        return;
    }
    ChatTreeBase::keyPressEvent(event);
}

void LeftTreeCtrl::OpenMenuOfCurrent()
{
    QTreeWidgetItem* item = currentItem();
    // A current item that is not selected counts as none, which gives the empty-area menu at the
    // viewport origin.
    if (item && !item->isSelected())
        item = nullptr;
    if (item)
        scrollToItem(item);
    const QRect box = item ? visualItemRect(item) : QRect();
    // The menu opens one row height to the right of the label's left edge, at its bottom. For
    // example, a row at (20, 40) with height 18 gives (38, 57).
    OpenMenu(item, item ? QPoint(box.left() + box.height(), box.bottom()) : QPoint(0, 0));
}

void LeftTreeCtrl::OnRClick(const QPoint& viewportPos) { OpenMenu(itemAt(viewportPos), viewportPos); }

void LeftTreeCtrl::OpenMenu(QTreeWidgetItem* item, const QPoint& viewportPos)
{
    if (!model_)
        return;
    // The item is selected before the menu is built, because RunCommand acts on the selected item.
    if (item)
        SelectItem(item);
    const auto entries = MenuEntries(item);
    if (entries.empty())
        return;
    QMenu menu(this);
    // The QPointer lets the queued command notice that the tree was destroyed while the menu was
    // open or before the call ran.
    QPointer<LeftTreeCtrl> self(this);
    for (const auto& [command, text] : entries) {
        const int id = command;
        menu.addAction(text, this, [self, id] {
            // The command runs after the menu has closed, as a posted command would.
            QMetaObject::invokeMethod(
                self.data(),
                [self, id] {
                    if (self)
                        self->RunCommand(id);
                },
                Qt::QueuedConnection);
        });
    }
    // The default hook runs the menu modally; entries chosen only queue their command.
    showMenu(menu, viewport()->mapToGlobal(viewportPos));
}

void LeftTreeCtrl::OnRunQuery() { emit runQueryRequested(); }

void LeftTreeCtrl::OnNewFolder()
{
    if (!model_)
        return;
    QTreeWidgetItem* selected = SelectedItem();
    // An item with id 0 cannot anchor a new folder.
    if (selected && NodeId(selected) == 0)
        return;
    // With a chat's model or query selected the folder goes after that chat.
    const std::int32_t selectedId = NewFolderAnchor(*model_, NodeId(selected));
    // When the anchor was moved from a model or query to its chat, Shift is ignored and the folder
    // goes after the chat.
    const bool anchorSelected = selectedId == NodeId(selected);
    // Shift counts as held when the command runs, not when the menu opened.
    const bool shift = selected && anchorSelected && (keyboardModifiers() & Qt::ShiftModifier);
    const QString name = QStringLiteral("Новая папка");
    const std::int32_t newId = AddFolderAtSelection(*model_, selectedId, shift, name);
    // Zero means the model refused the folder; nothing is shown or written.
    if (newId == 0)
        return;
    // The file gives the folder the same id unless something filed meanwhile took it: then the window is out of
    // step and shows the file's tree when the change comes back.
    auto filedAs = std::make_shared<std::int32_t>(0);
    WriteFile({[selectedId, shift, name, newId, filedAs](TreeChats& tree) {
                   // Raises the file tree's next id to newId when that id is free there. For
                   // example, nextId 10 and newId 12 with no node 12 make nextId 12.
                   if (tree.nextId < static_cast<std::uint32_t>(newId) && !tree.FindById(newId))
                       tree.nextId = static_cast<std::uint32_t>(newId);
                   *filedAs = AddFolderAtSelection(tree, selectedId, shift, name);
                   return *filedAs != 0;
               },
               {},
               [newId, filedAs] { return *filedAs == newId; },
               {}});
    // Looked up again because selectedId may be the chat rather than the selected model or query.
    selected = FindItem(selectedId); // the anchor: the chat of a selected model or query
    QTreeWidgetItem* item = nullptr;
    TreeChats::Node folder;
    folder.id = newId;
    folder.kind = NodeKind::Folder;
    folder.name = name;
    // Without an anchor the folder goes last at the top level; otherwise it goes right after the
    // anchor among its siblings.
    if (!selected)
        item = InsertNodeItem(folder, nullptr, -1);
    else if (shift)
        item = InsertNodeItem(folder, selected, 0); // shown first; stored last
    else
        item = InsertNodeItem(folder, selected->parent(), IndexInParent(selected) + 1);
    SetPictures(item, PictureFolderClosed, PictureFolderOpen);
    SelectItem(item);
    // The label edit starts at once; its end, in OnEndLabelEdit, files the real name as a second
    // change.
    BeginRename(item);
}

void LeftTreeCtrl::OnRename()
{
    if (!model_)
        return;
    QTreeWidgetItem* item = SelectedItem();
    if (!item)
        return;
    SelectItem(item);
    BeginRename(item);
}

void LeftTreeCtrl::BeginRename(QTreeWidgetItem* item)
{
    // Model items are not editable, so they never open an editor.
    if (!item || !(item->flags() & Qt::ItemIsEditable))
        return;
    scrollToItem(item);
    editItem(item, 0);
}

void LeftTreeCtrl::OnEndLabelEdit(QTreeWidgetItem* item, const QString& text)
{
    if (!item || !model_)
        return;
    const std::int32_t id = NodeId(item);
    const TreeChats::NodePtr shown = model_->FindById(id);
    if (!shown || shown->kind == NodeKind::Model)
        return; // a model's name is its id, never its label
    // An editor closed without a change (a click on the selected item, focus taken by a dialog) changes nothing:
    // rewriting the file and the page here would replace a print layout that is waiting for its dialog.
    if (text == shown->name)
        return;
    // The shown model is renamed first, so a later refill from it agrees with the item.
    shown->name = text;
    WriteFile({[id, text](TreeChats& tree) {
                   const TreeChats::NodePtr node = tree.FindById(id);
                   if (!node || node->kind == NodeKind::Model)
                       return false;
                   node->name = text;
                   return true;
               },
               {},
               {},
               {}});
    // A change the file refuses comes back as the file's tree, with the old name.
    item->setText(0, text);
    // Only a selected item re-signals its page.
    if (item == SelectedItem())
        OnSelChanged(item); // the page shows the new name
}

QString LeftTreeCtrl::DeleteQuestion(QTreeWidgetItem* item) const
{
    const std::int32_t id = NodeId(item);
    // Id 0 and the root cannot be deleted; an empty question tells OnDeleteItem to stop.
    if (!model_ || id == 0 || (model_->root && id == model_->root->id))
        return {};
    const TreeChats::NodePtr node = model_->FindById(id);
    if (!node)
        return {};
    // The wording depends on whether the item shows children, not on the model.
    const bool children = item->childCount() > 0;
    switch (node->kind) {
    case NodeKind::Folder:
        return children ? QStringLiteral("Удалить эту папку со всем содержимым?") : QStringLiteral("Удалить папку?");
    case NodeKind::Chat: return children ? QStringLiteral("Удалить этот чат?") : QStringLiteral("Удалить чат?");
    case NodeKind::Model:
        return children ? QStringLiteral("Исключить эту модель из чата и запросы к ней?")
                        : QStringLiteral("Исключить модель из чата?");
    default: return QStringLiteral("Исключить этот запрос из чата?");
    }
}

void LeftTreeCtrl::OnDeleteItem()
{
    if (!model_)
        return;
    QTreeWidgetItem* item = SelectedItem();
    const QString question = DeleteQuestion(item);
    if (question.isEmpty())
        return;
    const std::int32_t id = NodeId(item);
    // The user is asked before the model changes, so a No leaves everything as it was.
    if (!ask(this, question))
        return;
    // When the model cannot remove the node, nothing is written and the item stays.
    if (!model_->RemoveFromParent(id))
        return;
    // The stored queries unlinked are those of the file's tree: also what a worker filed just now.
    auto rows = std::make_shared<std::vector<std::int64_t>>();
    Database* db = StoredRows();
    QPointer<LeftTreeCtrl> self(this);
    WriteFile({[id, rows](TreeChats& tree) {
                   const TreeChats::NodePtr node = tree.FindById(id);
                   // A node without a parent is the root, or detached, and cannot be removed.
                   if (!node || node->parent.expired())
                       return false;
                   *rows = StoredQueriesUnder(node);
                   return TreeChats::RemoveById(tree.root, id);
               },
               [db, rows] {
                   if (db)
                       UnlinkStoredQueries(*db, *rows);
               },
               {},
               [self](TreeChange result) {
                   // Signalled only for a saved change, and only while the tree still exists.
                   if (self && result == TreeChange::Saved)
                       emit self->queriesUnlinked();
               }});
    // The item is deleted after the edit has been handed over; its subtree goes with it.
    if (QTreeWidgetItem* gone = FindItem(id))
        delete gone; // the tree selects another item, whose page is shown
}

void LeftTreeCtrl::WriteFile(CatalogueEdit edit)
{
    // Every write resets the cache, because drop plans depend on the model.
    lastPlan_.reset(); // the model has changed
    if (writeFile)
        writeFile(std::move(edit));
}

// Drag and drop. The drag carries this tree's token and the node id; a drop reads both from the data and
// finds the items again by id, so nothing from outside (files, text, another window's drag) can move a node.

void LeftTreeCtrl::startDrag(Qt::DropActions)
{
    QTreeWidgetItem* item = currentItem();
    if (!item || !model_)
        return;
    const std::int32_t id = NodeId(item);
    const TreeChats::NodePtr node = model_->FindById(id);
    // Only folders and chats start a drag; the flags agree, but the model decides here.
    if (!node || (node->kind != NodeKind::Folder && node->kind != NodeKind::Chat))
        return;
    SelectItem(item);
    SetDropHighlight(item);
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData(id));
    // exec blocks until the drag ends; dropEvent has already moved the node by the time it
    // returns.
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    SetDropHighlight(nullptr); // the drop did all the work
}

bool LeftTreeCtrl::AcceptsDrop(const QMimeData* data, const QPoint& pos, bool shift, std::int32_t& dragged,
                               std::int32_t& target) const
{
    const std::optional<std::int32_t> id = DraggedNodeId(data);
    if (!id || !model_)
        return false;
    // pos is in viewport coordinates; a drop on the empty area is refused.
    QTreeWidgetItem* over = itemAt(pos);
    if (!over)
        return false;
    dragged = *id;
    target = NodeId(over);
    return PlanDrop(dragged, target, shift).Accepted();
}

CatalogueDropPlan LeftTreeCtrl::PlanDrop(std::int32_t dragged, std::int32_t target, bool shift) const
{
    // The drag events over one item and the drop there plan once.
    if (!lastPlan_ || lastPlan_->dragged != dragged || lastPlan_->target != target || lastPlan_->shift != shift)
        lastPlan_ = PlannedDrop{dragged, target, shift, PlanCatalogueDrop(*model_, dragged, target, shift)};
    return lastPlan_->plan;
}

void LeftTreeCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    // Foreign data is rejected on entry, so no move or drop events follow for it.
    if (!DraggedNodeId(event->mimeData())) {
        event->ignore();
        return;
    }
    SetDropHighlight(itemAt(event->position().toPoint()));
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void LeftTreeCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint pos = event->position().toPoint();
    std::int32_t dragged = 0;
    std::int32_t target = 0;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // The highlight follows the cursor even over items where the drop is refused.
    if (DraggedNodeId(event->mimeData()))
        SetDropHighlight(itemAt(pos));
    if (!AcceptsDrop(event->mimeData(), pos, shift, dragged, target)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void LeftTreeCtrl::dragLeaveEvent(QDragLeaveEvent* event)
{
    SetDropHighlight(nullptr);
    event->accept();
}

void LeftTreeCtrl::dropEvent(QDropEvent* event)
{
    SetDropHighlight(nullptr);
    const QPoint pos = event->position().toPoint();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    std::int32_t dragged = 0;
    std::int32_t target = 0;
    if (!AcceptsDrop(event->mimeData(), pos, shift, dragged, target)) {
        event->ignore();
        return;
    }
    const CatalogueDropPlan plan = PlanDrop(dragged, target, shift);
    QTreeWidgetItem* oldItem = FindItem(dragged);
    QTreeWidgetItem* targetItem = FindItem(target);
    // Reset before the move, because the cached plan describes the model as it was.
    lastPlan_.reset(); // the model changes
    // Both items must still exist, and the model is moved first; if it refuses, the items stay as
    // they are.
    const bool moved = oldItem && targetItem
                       && (plan.op == CatalogueDropOp::MoveInto ? model_->MoveInto(dragged, target)
                                                                : model_->MoveAfter(dragged, target));
    if (!moved) {
        event->ignore();
        return;
    }
    QTreeWidgetItem* copy = nullptr;
    // MoveInto puts the copy first under the target; MoveAfter puts it right after the target
    // among its siblings.
    if (plan.op == CatalogueDropOp::MoveInto)
        copy = CopyItemTree(oldItem, targetItem, 0);
    else
        copy = CopyItemTree(oldItem, targetItem->parent(), IndexInParent(targetItem) + 1);
    {
        // Deleting the current item would change the selection and signal a page; the blocker
        // keeps that from happening.
        const QSignalBlocker blocker(this); // the moved item is selected below
        delete oldItem;
    }
    // Selected (its page shown) on the next turn of the event loop, so that the window draws the move in between;
    // unless something else has been selected by then.
    const QPersistentModelIndex movedIndex(indexFromItem(copy));
    const QPersistentModelIndex currentNow(currentIndex());
    QTimer::singleShot(0, this, [this, movedIndex, currentNow] {
        if (!movedIndex.isValid() || QPersistentModelIndex(currentIndex()) != currentNow)
            return;
        QTreeWidgetItem* item = itemFromIndex(movedIndex);
        SelectItem(item);
        scrollToItem(item);
    });
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Filed last, as a repeat of the drop on the file's tree by the ids and Shift of the planned
    // drop.
    WriteFile({[dragged, target, shift](TreeChats& tree) { return ApplyCatalogueDrop(tree, dragged, target, shift); },
               {},
               {},
               {}});
}

QTreeWidgetItem* LeftTreeCtrl::DropHighlight() const
{
    // A persistent index turns invalid when its item is deleted, which gives null here.
    return dropHighlight_.isValid() ? itemFromIndex(dropHighlight_) : nullptr;
}

void LeftTreeCtrl::SetDropHighlight(QTreeWidgetItem* item)
{
    const QPersistentModelIndex next = item ? QPersistentModelIndex(indexFromItem(item)) : QPersistentModelIndex();
    // Repaints only when the highlighted row actually changes.
    if (next == dropHighlight_)
        return;
    dropHighlight_ = next;
    viewport()->update();
}

void LeftTreeCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (dropHighlight_.isValid() && index == dropHighlight_) {
        QStyleOptionViewItem highlighted = option;
        // Painting the row as selected takes the place of the disabled drop indicator.
        highlighted.state |= QStyle::State_Selected;
        ChatTreeBase::drawRow(painter, highlighted, index);
        return;
    }
    ChatTreeBase::drawRow(painter, option, index);
}
