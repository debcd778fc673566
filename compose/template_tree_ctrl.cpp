/*
 * A QTreeWidget that mirrors a Tree model read from a data file. Each item below the invisible
 * root stands for one model node and keeps the node id in IdRole and its image index in ImageRole.
 * Loading and adding change the model first and then build matching items. Expanding or collapsing
 * a folder writes its flag back into the model. In a drag, startDrag records the source tree and
 * selects the dragged item, and CMyDropTarget tracks the highlighted drop item. On a drop it moves
 * the node in the model, re-creates the item and its subtree from the model, deletes the old item,
 * and then signals or saves.
 */
#include "compose/template_tree_ctrl.h"

#include "compose/dlg_add_rename.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMetaMethod>
#include <QMimeData>
#include <QScrollBar>
#include <QStyle>

// Only the presence of this format marks a drag; its payload is always empty.
const char* const kTemplateTreeMime = "application/x-quillora-template-tree";

// A function-local static shared by every tree control; being a QPointer, it reads null once that
// control is destroyed.
QPointer<CMyTreeCtrl>& DragSourceTree()
{
    static QPointer<CMyTreeCtrl> source;
    return source;
}

namespace {

// Unknown indices, TreeImageNone among them, give an empty icon.
QIcon ImageIcon(int image)
{
    QStyle* style = QApplication::style();
    switch (image) {
    case TreeImageElement: return style->standardIcon(QStyle::SP_FileIcon);
    case TreeImageFolderClosed: return style->standardIcon(QStyle::SP_DirClosedIcon);
    case TreeImageFolderOpen: return style->standardIcon(QStyle::SP_DirOpenIcon);
    default: return {};
    }
}

bool IsFolderImage(int image) { return image == TreeImageFolderClosed || image == TreeImageFolderOpen; }

// Whether item lies inside ancestor's subtree (ancestor itself excluded).
bool IsInside(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor)
{
    // The walk starts at the parent, so an item is never inside itself; a null item gives false.
    for (const QTreeWidgetItem* p = item ? item->parent() : nullptr; p; p = p->parent()) {
        if (p == ancestor)
            return true;
    }
    return false;
}

} // namespace

// --- CMyTreeCtrl ---

CMyTreeCtrl::CMyTreeCtrl(Collection collection, const QString& dataPath, QWidget* parent)
    : QTreeWidget(parent)
    , collection_(collection)
    , dataPath_(dataPath)
    , dropTarget_(this)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(true);
    setIconSize(QSize(16, 16));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The drop target is shown by SetDropHighlight colouring an item instead of Qt's indicator
    // line.
    setDropIndicatorShown(false);
    // Scrolling during a drag is done by the drop target, one step per drag-over.
    setAutoScroll(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    // With SingleSelection, the current item is also forced to be selected before nodeSelected
    // goes out.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
        if (current && !current->isSelected())
            current->setSelected(true);
        OnTvnSelchanged();
    });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnItemExpanded(item, false); });
}

CMyTreeCtrl::~CMyTreeCtrl() = default;

QString CMyTreeCtrl::FilePath() const
{
    // dataPath_ is concatenated as it is, so it must already end with a separator, e.g. "/data/"
    // gives "/data/queries.dat".
    return dataPath_
           + (collection_ == Collection::Templates ? QStringLiteral("queries.dat") : QStringLiteral("prompts.dat"));
}

QTreeWidgetItem* CMyTreeCtrl::LoadTree(std::int32_t selectId)
{
    QTreeWidgetItem* match = nullptr;
    // On a failed load the method returns before clear(), so the items already shown are left in
    // place.
    loaded_ = model_.Load(FilePath());
    if (!loaded_)
        return nullptr;
    // Blocking signals keeps the refill from running the expand handler for every opened folder
    // and from emitting nodeSelected for each item.
    const QSignalBlocker block(this);
    // clear() deletes every item, so the raw pointers into the old items are dropped first.
    dropHighlight_ = nullptr;
    dropTarget_.newItem_ = nullptr;
    clear();
    // The model's root gets no item; its children become top-level items.
    FillItems(model_.root, invisibleRootItem(), selectId, match);
    return match;
}

void CMyTreeCtrl::FillItems(const Tree::NodePtr& folder, QTreeWidgetItem* parentItem, std::int32_t selectId,
                            QTreeWidgetItem*& match)
{
    for (const Tree::NodePtr& node : folder->children) {
        int image = TreeImageElement;
        if (node->IsFolder())
            image = node->expanded == 1 ? TreeImageFolderOpen : TreeImageFolderClosed;
        QTreeWidgetItem* item = InsertNodeItem(parentItem, node->name, nullptr, image);
        item->setData(0, IdRole, node->id);
        if (node->IsFolder()) {
            // The children are inserted before the folder is expanded.
            FillItems(node, item, selectId, match);
            if (node->expanded == 1)
                item->setExpanded(true);
        }
        // The check runs after the recursion, so if ids repeat, a match inside a folder's subtree
        // wins over the folder itself, and later matches are ignored.
        if (node->id == selectId && !match)
            match = item;
    }
}

// Writes the whole model, not only the items on screen.
bool CMyTreeCtrl::SaveTree() { return WriteTreeBin1(model_, FilePath()); }

QTreeWidgetItem* CMyTreeCtrl::InsertNodeItem(QTreeWidgetItem* parent, const QString& text, QTreeWidgetItem* insertAfter,
                                             int image, bool asFirst)
{
    if (!parent)
        parent = invisibleRootItem();
    auto* item = new QTreeWidgetItem(QStringList{text});
    // The id stays 0 until the caller sets it.
    item->setData(0, IdRole, 0);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    // Only 8 and 9 are kept; any other value, TreeImageNone included, becomes the open folder
    // picture (1).
    SetItemImage(item, image == TreeImageFolderClosed || image == TreeImageElement ? image : TreeImageFolderOpen);
    int index = parent->childCount();
    // Top-level items report a null parent, hence the comparison with nullptr for the invisible
    // root. An insertAfter that is not a child of parent is ignored. Example: insertAfter at index
    // 1 gives index 2; otherwise asFirst gives 0, and without it the item is appended.
    if (insertAfter && insertAfter->parent() == (parent == invisibleRootItem() ? nullptr : parent))
        index = parent->indexOfChild(insertAfter) + 1;
    else if (asFirst)
        index = 0;
    parent->insertChild(index, item);
    return item;
}

void CMyTreeCtrl::SaveAfterChange()
{
    // The dialog writes and reports a failure; a control no one listens to writes the file itself.
    if (isSignalConnected(QMetaMethod::fromSignal(&CMyTreeCtrl::treeChanged)))
        emit treeChanged();
    else
        SaveTree();
}

void CMyTreeCtrl::SetItemImage(QTreeWidgetItem* item, int image, int selectedImage)
{
    if (!item)
        return;
    // The logical index is stored apart from the icon, since the icon alone cannot tell folders
    // from elements.
    item->setData(0, ImageRole, image);
    QIcon icon = ImageIcon(image);
    // With a different selectedImage, the icon combines the Normal pixmaps of image with the
    // Selected pixmaps of selectedImage, so the picture changes while the item is selected.
    if (selectedImage >= 0 && selectedImage != image) {
        QIcon both;
        for (const QSize& size : icon.availableSizes())
            both.addPixmap(icon.pixmap(size), QIcon::Normal);
        const QIcon selected = ImageIcon(selectedImage);
        for (const QSize& size : selected.availableSizes())
            both.addPixmap(selected.pixmap(size), QIcon::Selected);
        icon = both;
    }
    item->setIcon(0, icon);
}

QTreeWidgetItem* CMyTreeCtrl::SelectedItem() const { return currentItem(); }

// An item with no IdRole data also gives 0, because an invalid QVariant converts to 0.
std::int32_t CMyTreeCtrl::ItemId(const QTreeWidgetItem* item) { return item ? item->data(0, IdRole).toInt() : 0; }

int CMyTreeCtrl::ItemImage(const QTreeWidgetItem* item)
{
    return item ? item->data(0, ImageRole).toInt() : TreeImageNone;
}

QTreeWidgetItem* CMyTreeCtrl::ParentOrRoot(QTreeWidgetItem* item) const
{
    // Top-level items have a null parent, so they map to the invisible root, which is what
    // InsertNodeItem and insertChild need.
    return item && item->parent() ? item->parent() : invisibleRootItem();
}

void CMyTreeCtrl::SelectItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Opening the parents stores their expanded flags through the expand handler.
    for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) {
        if (!p->isExpanded())
            p->setExpanded(true);
    }
    // If the item is already current, currentItemChanged will not fire, so the handler is run
    // directly to still emit nodeSelected.
    if (currentItem() == item) {
        item->setSelected(true);
        OnTvnSelchanged();
    } else {
        // This fires currentItemChanged, whose handler selects the item and emits nodeSelected.
        setCurrentItem(item);
    }
    scrollToItem(item);
}

void CMyTreeCtrl::DeleteItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Deleting an item also deletes its children, so any stored pointer to the item or anything
    // under it is cleared first. The model is not touched.
    if (dropHighlight_ && (dropHighlight_ == item || IsInside(dropHighlight_, item)))
        dropHighlight_ = nullptr;
    if (dropTarget_.newItem_ && (dropTarget_.newItem_ == item || IsInside(dropTarget_.newItem_, item)))
        dropTarget_.newItem_ = nullptr;
    delete item;
}

QTreeWidgetItem* CMyTreeCtrl::FindItem(std::int32_t id) const
{
    // The iterator needs a non-const widget. It visits every item depth-first, and the first item
    // with the id is returned.
    for (QTreeWidgetItemIterator it(const_cast<CMyTreeCtrl*>(this)); *it; ++it) {
        if (ItemId(*it) == id)
            return *it;
    }
    return nullptr;
}

void CMyTreeCtrl::SetDropHighlight(QTreeWidgetItem* item)
{
    // At most one item is highlighted; the previous one gets its default colours back by clearing
    // the role data.
    if (dropHighlight_ == item)
        return;
    if (dropHighlight_) {
        dropHighlight_->setData(0, Qt::BackgroundRole, QVariant());
        dropHighlight_->setData(0, Qt::ForegroundRole, QVariant());
    }
    dropHighlight_ = item;
    if (item) {
        // The highlight uses the palette's selection brushes, so the drop item looks selected.
        item->setData(0, Qt::BackgroundRole, palette().brush(QPalette::Highlight));
        item->setData(0, Qt::ForegroundRole, palette().brush(QPalette::HighlightedText));
    }
}

void CMyTreeCtrl::OnTvnSelchanged() { emit nodeSelected(SelectedItem()); }

QTreeWidgetItem* CMyTreeCtrl::AddItem(int type, const QString& name)
{
    // The model receives the name wrapped as content, e.g. "Intro" gives " [* Intro *]", while the
    // item shows the bare name.
    const QString text = QStringLiteral(" [* ") + name + QStringLiteral(" *]");
    QTreeWidgetItem* selected = SelectedItem();
    std::int32_t newId = 0;
    QTreeWidgetItem* item
        = selected ? AddBesideSelected(selected, type, name, text, newId) : AddAtTop(type, name, text, newId);
    if (!item)
        return nullptr;
    // InsertNodeItem leaves the id at 0, so the model's new id is set here.
    item->setData(0, IdRole, newId);
    if (type != ElementTypeElement)
        SetItemImage(item, TreeImageFolderClosed, TreeImageFolderOpen);
    // SelectItem opens the parents, scrolls to the item and emits nodeSelected.
    SelectItem(item);
    return item;
}

QTreeWidgetItem* CMyTreeCtrl::AddBesideSelected(QTreeWidgetItem* selected, int type, const QString& name,
                                                const QString& text, std::int32_t& newId)
{
    const std::int32_t selectedId = ItemId(selected);
    // A selected item without an id, or one missing from the model, adds nothing.
    if (selectedId == 0)
        return nullptr;
    const Tree::NodePtr node = model_.FindById(selectedId);
    if (!node)
        return nullptr;
    switch (type) {
    case ElementTypeFolderNext:
        // Every branch changes the model first and creates an item only for a nonzero id, so the
        // view never gets an item the model lacks.
        newId = model_.InsertFolderAfter(selectedId, name);
        // The folder goes right after the selected item, in the same parent.
        return newId ? InsertNodeItem(ParentOrRoot(selected), name, selected, TreeImageFolderClosed) : nullptr;
    case ElementTypeFolderNested:
        newId = model_.AddFolder(selectedId, name);
        // The new folder is appended as the last child of the selected item; whether the selection
        // may take children is left to the model.
        return newId ? InsertNodeItem(selected, name, nullptr, TreeImageFolderClosed) : nullptr;
    case ElementTypeElement:
        // After a selected element, into a selected folder.
        if (node->IsItem()) {
            newId = model_.InsertItemAfter(selectedId, name, text);
            return newId ? InsertNodeItem(ParentOrRoot(selected), name, selected, TreeImageElement) : nullptr;
        }
        newId = model_.AddItem(selectedId, name, text);
        return newId ? InsertNodeItem(selected, name, nullptr, TreeImageElement) : nullptr;
    default: return nullptr;
    }
}

QTreeWidgetItem* CMyTreeCtrl::AddAtTop(int type, const QString& name, const QString& text, std::int32_t& newId)
{
    if (type == ElementTypeFolderNext) {
        // The model call gets parent id 1, while the item is appended as the last top-level item.
        newId = model_.AddFolder(1, name);
        return newId ? InsertNodeItem(invisibleRootItem(), name, nullptr, TreeImageFolderClosed) : nullptr;
    }
    if (type == ElementTypeElement) {
        newId = model_.AddItem(1, name, text);
        return newId ? InsertNodeItem(invisibleRootItem(), name, nullptr, TreeImageElement) : nullptr;
    }
    return nullptr; // a nested folder wants a folder selected
}

void CMyTreeCtrl::OnItemExpanded(QTreeWidgetItem* item, bool expanded)
{
    // Only items whose stored image is a folder picture count; elements and imageless items are
    // ignored.
    if (!item || !IsFolderImage(ItemImage(item)))
        return;
    // This replaces any dual icon from AddItem with a single picture.
    SetItemImage(item, expanded ? TreeImageFolderOpen : TreeImageFolderClosed);
    const std::int32_t id = ItemId(item);
    // Items whose id is not yet set leave the model alone; the flag is changed in memory and not
    // written here.
    if (id != 0)
        model_.SetExpanded(id, expanded ? 1 : 0);
}

// This replaces QTreeWidget's own drag: only the current item is dragged, carried by the MIME
// marker alone.
void CMyTreeCtrl::startDrag(Qt::DropActions)
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return;
    // OnDrop takes the source's selected item as the dragged one, so it must be selected here; the
    // highlight starts on the dragged item itself.
    SelectItem(item);
    SetDropHighlight(item);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kTemplateTreeMime), QByteArray());
    DragSourceTree() = this;
    // The control may be gone when exec returns, so the pointer is checked afterwards.
    QPointer<CMyTreeCtrl> self(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // exec blocks until the drag ends with a drop or a cancel; the default action is copy.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    // A successful drop has already re-created the moved node and removed the old item.
    if (self)
        self->SetDropHighlight(nullptr);
}

void CMyTreeCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    // Every drag entering is accepted; only dropEvent checks the format.
    event->setDropAction(dropTarget_.OnDragEnter(event->modifiers()));
    event->accept();
}

void CMyTreeCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    // The position is passed in viewport coordinates, which itemAt and the viewport rectangle use.
    event->setDropAction(dropTarget_.OnDragOver(this, event->position().toPoint(), event->modifiers()));
    event->accept();
}

void CMyTreeCtrl::dragLeaveEvent(QDragLeaveEvent* event)
{
    dropTarget_.OnDragLeave(this);
    event->accept();
}

void CMyTreeCtrl::dropEvent(QDropEvent* event)
{
    // Only drags that a template tree started move nodes; anything else (files from another program) is refused.
    const bool ours = event->mimeData() && event->mimeData()->hasFormat(QString::fromLatin1(kTemplateTreeMime));
    // A refused or foreign drop is ignored, so the source sees no move.
    if (ours && dropTarget_.OnDrop()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// --- CMyDropTarget ---

Qt::DropAction CMyDropTarget::OnDragEnter(Qt::KeyboardModifiers keys) const
{
    // Only the shown effect depends on Shift; the drop itself always moves.
    return keys & Qt::ShiftModifier ? Qt::MoveAction : Qt::CopyAction;
}

Qt::DropAction CMyDropTarget::OnDragOver(CMyTreeCtrl* target, const QPoint& pos, Qt::KeyboardModifiers keys)
{
    // The keys are kept for DropFolder, where Shift means into the drop folder.
    keyState_ = keys;
    source_ = DragSourceTree();
    target_ = target;
    if (target) {
        // Over empty space the previous highlight stays, so a drop there targets the last item
        // passed over.
        if (QTreeWidgetItem* item = target->itemAt(pos))
            target->SetDropHighlight(item);
        const QRect area = target->viewport()->rect();
        // One step per drag-move event when within 10 pixels of an edge. Example: viewport height
        // 300 gives bottom() 299, so y 290 (>= 289) scrolls down. Vertical and horizontal are
        // tested apart, so a corner scrolls both ways.
        if (pos.y() >= area.bottom() - 10)
            target->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        else if (pos.y() <= area.top() + 10)
            target->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        if (pos.x() <= area.left() + 10)
            target->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        else if (pos.x() >= area.right() - 10)
            target->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    return keys & Qt::ShiftModifier ? Qt::MoveAction : Qt::CopyAction;
}

void CMyDropTarget::OnDragLeave(CMyTreeCtrl* target)
{
    // Clears the highlight so no item stays coloured once the drag has left.
    target_ = target;
    if (target)
        target->SetDropHighlight(nullptr);
}

bool CMyDropTarget::OnDrop()
{
    // When no drag-over has been seen, the shared source and this drop target's own tree are used.
    CMyTreeCtrl* source = source_ ? source_.data() : DragSourceTree().data();
    CMyTreeCtrl* target = target_ ? target_.data() : tree_;
    // Ids are only meaningful inside one tree: a drag from another tree control is refused.
    if (!source || !target || source != target)
        return false;
    // The dragged item is the source's selected item, which startDrag selected.
    QTreeWidgetItem* dragged = source->SelectedItem();
    QTreeWidgetItem* drop = target->DropHighlight();
    if (!dragged || !drop)
        return false;
    const int draggedImage = CMyTreeCtrl::ItemImage(dragged);
    // Dropping on itself, or dragging an item with no image, is refused.
    if (dragged == drop || draggedImage == TreeImageNone)
        return false;
    // Elements use DropElement; both folder pictures go to DropFolder.
    if (draggedImage == TreeImageElement)
        DropElement(*target, dragged, drop);
    else
        DropFolder(*target, dragged, drop);
    return true;
}

QTreeWidgetItem* CMyDropTarget::MoveNode(CMyTreeCtrl& target, QTreeWidgetItem* dragged, QTreeWidgetItem* drop,
                                         bool into, int image)
{
    // The model is changed first; when it refuses, the view is left untouched and null is
    // returned.
    Tree& model = target.model_;
    const std::int32_t draggedId = CMyTreeCtrl::ItemId(dragged);
    const std::int32_t dropId = CMyTreeCtrl::ItemId(drop);
    QTreeWidgetItem* created = nullptr;
    if (into) {
        if (!model.MoveInto(draggedId, dropId))
            return nullptr;
        // The drop folder gets the open picture and the moved node becomes its first child
        // (asFirst, no insertAfter).
        target.SetItemImage(drop, TreeImageFolderOpen);
        created = target.InsertNodeItem(drop, dragged->text(0), nullptr, image, true);
    } else {
        if (!model.MoveAfter(draggedId, dropId))
            return nullptr;
        // Outside a folder, the new item goes right after the drop item in the same parent.
        created = target.InsertNodeItem(target.ParentOrRoot(drop), dragged->text(0), drop, image);
    }
    // The old item is not removed here; the callers delete it after this succeeds.
    created->setData(0, CMyTreeCtrl::IdRole, draggedId);
    return created;
}

void CMyDropTarget::DropElement(CMyTreeCtrl& target, QTreeWidgetItem* dragged, QTreeWidgetItem* drop)
{
    // Dropped on a folder an element goes in as the first child; dropped on an element it goes
    // after it.
    const bool into = IsFolderImage(CMyTreeCtrl::ItemImage(drop));
    QTreeWidgetItem* created = MoveNode(target, dragged, drop, into, TreeImageElement);
    if (!created)
        return;
    // The old item goes only after the new one exists; newItem_ then records the new one for
    // LastDropItem.
    target.DeleteItem(dragged);
    newItem_ = created;
    target.SelectItem(created);
    target.SaveAfterChange();
}

void CMyDropTarget::DropFolder(CMyTreeCtrl& target, QTreeWidgetItem* dragged, QTreeWidgetItem* drop)
{
    // A folder never goes into itself or its own content.
    if (drop == dragged || IsInside(drop, dragged))
        return;
    // The open state is read from the model before the move.
    const Tree::NodePtr node = target.model_.FindById(CMyTreeCtrl::ItemId(dragged));
    const bool open = node && node->expanded == 1;
    // Only with Shift does a folder go into the drop item, which must not be an element; without
    // Shift it goes after the drop item even when that is a folder.
    const bool into = (keyState_ & Qt::ShiftModifier) && CMyTreeCtrl::ItemImage(drop) != TreeImageElement;
    QTreeWidgetItem* created
        = MoveNode(target, dragged, drop, into, open ? TreeImageFolderOpen : TreeImageFolderClosed);
    if (!created)
        return;
    // The subtree is rebuilt under the new item from the old item's children, so it must run
    // before the old item is deleted.
    if (dragged->childCount() > 0)
        CopyChildItems(dragged->child(0), created);
    target.DeleteItem(dragged);
    newItem_ = created;
    // Expanding after the children exist runs the expand handler, which sets the open picture and
    // the stored flag 1 again.
    if (open)
        created->setExpanded(true);
    target.SelectItem(created);
    target.SetDropHighlight(nullptr);
    // Resetting the keys keeps an old Shift from counting in the next drop.
    keyState_ = Qt::NoModifier;
    target.SaveAfterChange();
}

void CMyDropTarget::CopyChildItems(QTreeWidgetItem* firstOldChild, QTreeWidgetItem* newParent)
{
    if (!firstOldChild || !newParent)
        return;
    // The siblings are walked by index in the old parent, starting at firstOldChild.
    QTreeWidgetItem* oldParent = firstOldChild->parent();
    if (!oldParent)
        return;
    const Tree& model = tree_->model_;
    for (int i = oldParent->indexOfChild(firstOldChild); i >= 0 && i < oldParent->childCount(); ++i) {
        QTreeWidgetItem* old = oldParent->child(i);
        const Tree::NodePtr node = model.FindById(CMyTreeCtrl::ItemId(old));
        // The first item whose id is missing from the model ends the copy, and the siblings after
        // it are left out.
        if (!node)
            return;
        int image = TreeImageElement;
        if (node->IsFolder())
            image = node->expanded == 1 ? TreeImageFolderOpen : TreeImageFolderClosed;
        // Names and pictures come from the model node, not from the old item's text or icon.
        QTreeWidgetItem* item = tree_->InsertNodeItem(newParent, node->name, nullptr, image);
        item->setData(0, CMyTreeCtrl::IdRole, node->id);
        // Recursion needs children both in the model and among the old items, since the old items
        // supply the ids.
        if (node->IsFolder() && !node->children.empty() && old->childCount() > 0) {
            CopyChildItems(old->child(0), item);
            if (node->expanded == 1)
                item->setExpanded(true);
        }
    }
}
