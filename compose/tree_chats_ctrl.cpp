/*
 * A ChatTreeBase view of a TreeChats catalogue that shows only folders and chats and reports the
 * current item through nodeSelected. Expanding a folder and adding a node are built as lambdas
 * that run inside the owner's change function, or straight on the model when none is set. ShowItem
 * sets revealing_ while it opens parent folders, so those expansions are not stored. A drag only
 * selects its item and carries nothing.
 */
#include "compose/tree_chats_ctrl.h"

#include "core/chat_tree_ops.h"

#include <optional>

TreeChatsCtrl::TreeChatsCtrl(QWidget* parent)
    : ChatTreeBase(parent)
{
    setRootIsDecorated(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A drag selects its item; no window of the program takes a drop from this tree.
    setDragEnabled(true);
    // DragOnly, with drops refused, so a drag here never moves anything.
    setDragDropMode(QAbstractItemView::DragOnly);
    setAcceptDrops(false);
    connect(this, &QTreeWidget::currentItemChanged, this, [this] { OnSelChanged(); });
}

void TreeChatsCtrl::SetModel(TreeChats* model, ChangeFunction change)
{
    // The model is not owned; the caller keeps it alive while the control uses it.
    model_ = model;
    change_ = std::move(change);
}

bool TreeChatsCtrl::ShowsNode(const TreeChats::Node& node) const
{
    // True only for folders and chats.
    return node.kind == NodeKind::Folder || node.kind == NodeKind::Chat;
}

QTreeWidgetItem* TreeChatsCtrl::FillAndSelect(std::int32_t chatId)
{
    if (!model_)
        return nullptr;
    QTreeWidgetItem* item = Fill(*model_, chatId);
    // The item is kept only for a nonzero id that names a chat; chatId 0 or a folder id gives
    // null.
    if (item && chatId != 0) {
        const TreeChats::NodePtr node = model_->FindById(chatId);
        if (!node || node->kind != NodeKind::Chat)
            item = nullptr;
    } else {
        item = nullptr;
    }
    return item;
}

void TreeChatsCtrl::ShowItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Opening the folders around a selected chat shows it; the folders' stored state is the user's to change.
    revealing_ = true;
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
        p->setExpanded(true);
    // If the item is already current, no currentItemChanged fires, so nodeSelected is emitted by
    // hand.
    const bool same = currentItem() == item;
    SelectItem(item);
    revealing_ = false;
    if (same)
        OnSelChanged();
}

void TreeChatsCtrl::OnSelChanged() { emit nodeSelected(currentItem()); }

void TreeChatsCtrl::OnItemExpandedChanged(QTreeWidgetItem* item, bool expanded)
{
    // Expansions while revealing, or with no model, change nothing.
    if (revealing_ || !model_)
        return;
    const std::int32_t id = NodeId(item);
    const TreeChats::NodePtr node = id != 0 ? model_->FindById(id) : nullptr;
    if (!node || node->kind != NodeKind::Folder)
        return;
    const std::uint8_t flag = expanded ? 1 : 0;
    // The lambda looks the folder up again in the tree it is given and returns false when the flag
    // already matches, so no change is reported.
    const auto change = [id, flag](TreeChats& tree) {
        const TreeChats::NodePtr folder = tree.FindById(id);
        if (!folder || folder->kind != NodeKind::Folder || folder->expanded == flag)
            return false;
        return tree.SetExpanded(id, flag);
    };
    if (change_)
        change_(change);
    else
        change(*model_);
}

QTreeWidgetItem* TreeChatsCtrl::AddItem(int elementType, const QString& name)
{
    if (!model_)
        return nullptr;
    QTreeWidgetItem* selected = SelectedItem();
    const std::optional<std::int32_t> selectedId
        = selected ? std::optional<std::int32_t>(NodeId(selected)) : std::nullopt;
    AddedNode added;
    // Captures added by reference, so added holds the result only if the change function ran the
    // lambda.
    const auto change = [&](TreeChats& tree) {
        added = AddChatTreeNode(tree, selectedId, elementType, name);
        return added.id != 0;
    };
    const bool applied = change_ ? change_(change) : change(*model_);
    if (!applied || added.id == 0)
        return nullptr;
    // The node is read from model_ after the change, so it reflects what the catalogue now holds.
    const TreeChats::NodePtr node = model_->FindById(added.id);
    if (!node)
        return nullptr;
    QTreeWidgetItem* item = nullptr;
    {
        // Signals are blocked while inserting, so the insertion emits no nodeSelected or expand
        // events.
        const QSignalBlocker block(this);
        switch (added.place) {
        case AddedItemPlace::AfterSelected:
            // A top-level selection has a null parent; the new item goes one place after it.
            item = InsertNodeItem(*node, selected->parent(), IndexInParent(selected) + 1);
            break;
        case AddedItemPlace::FirstChildOfSelected: item = InsertNodeItem(*node, selected, 0); break;
        case AddedItemPlace::LastTopLevel:
        case AddedItemPlace::None: item = InsertNodeItem(*node, nullptr, -1); break;
        }
    }
    // A new folder shows the open picture while it is selected.
    if (node->kind == NodeKind::Folder)
        SetPictures(item, PictureFolderClosed, PictureFolderOpen);
    // ShowItem opens parents, selects and emits nodeSelected.
    ShowItem(item);
    return item;
}

void TreeChatsCtrl::OnBeginDrag(QTreeWidgetItem* item)
{
    if (item)
        ShowItem(item);
}

// No QDrag is started; only the item is selected.
void TreeChatsCtrl::startDrag(Qt::DropActions) { OnBeginDrag(currentItem()); }
