#include "dialogs/chat_tree_base.h"

#include "core/database.h"
#include "core/models_table.h"
#include "core/model_names.h"
#include "core/text_utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <vector>

const char* const ChatTreeBase::kDragMime = "application/x-quillora-chat-node";

namespace {

constexpr int kStripPictures = 5;
constexpr int kPictureSize = 16;

const std::vector<QPixmap>& Strip()
{
    static const std::vector<QPixmap> pictures = [] {
        std::vector<QPixmap> list;
        QPixmap strip;
        if (!strip.load(QStringLiteral(":/icons/339.png"), "PNG") || strip.width() < kStripPictures * kPictureSize
            || strip.height() < kPictureSize)
            return list;
        for (int i = 0; i < kStripPictures; ++i)
            list.push_back(strip.copy(i * kPictureSize, 0, kPictureSize, kPictureSize));
        return list;
    }();
    return pictures;
}

// Frees items taken out of a tree a slice at a time on later turns of the event loop: the items of thousands of
// chats take longer to free than the window may stand still.
void FreeInSlices(QList<QTreeWidgetItem*> items)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qDeleteAll(items);
        return;
    }
    if (items.isEmpty())
        return;
    constexpr int kSliceMs = 8;
    auto* timer = new QTimer(app);
    auto pending = std::make_shared<QList<QTreeWidgetItem*>>(std::move(items));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pending] {
        QElapsedTimer clock;
        clock.start();
        while (!pending->isEmpty() && clock.elapsed() < kSliceMs)
            delete pending->takeLast();
        if (pending->isEmpty()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(0);
}

} // namespace

ChatTreeBase::ChatTreeBase(QWidget* parent)
    : QTreeWidget(parent)
    , token_(QUuid::createUuid().toByteArray(QUuid::WithoutBraces))
{
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(kPictureSize, kPictureSize));
    // Every row is one line beside a picture of the same size: the view lays out hundreds of thousands of rows
    // without asking each for its height.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnExpandedSignal(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnExpandedSignal(item, false); });
    // Items come and go through the model whoever adds or deletes them; ids are set before an item is inserted.
    // The index follows each insertion and removal (a drop or a delete in a catalogue of thousands of chats must
    // not cost a walk of every item); anything else makes it be rebuilt at the next look-up.
    const auto stale = [this] {
        if (!filling_)
            indexCurrent_ = false;
    };
    connect(model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) { IndexRows(parent, first, last, true); });
    connect(model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) { IndexRows(parent, first, last, false); });
    connect(model(), &QAbstractItemModel::rowsMoved, this, stale);
    connect(model(), &QAbstractItemModel::modelReset, this, stale);
    connect(model(), &QAbstractItemModel::layoutChanged, this, stale);
}

ChatTreeBase::~ChatTreeBase()
{
    // The item model goes only after this body, in the base class, and tells of its last rows as it goes.
    model()->disconnect(this);
}

QTreeWidgetItem* ChatTreeBase::Fill(const TreeChats& model, std::int32_t selectId)
{
    const QSignalBlocker blocker(this);
    filling_ = true;
    selectionModel()->clear();
    FreeInSlices(invisibleRootItem()->takeChildren());
    index_.clear();
    copies_.clear();
    QTreeWidgetItem* match = nullptr;
    // The items are built apart from the widget, so that neither the item model nor the view hears of each one,
    // and handed over at once.
    QList<QTreeWidgetItem*> top;
    std::vector<QTreeWidgetItem*> expanded;
    if (model.root)
        BuildChildren(*model.root, nullptr, top, selectId, match, expanded);
    addTopLevelItems(top);
    for (QTreeWidgetItem* item : expanded)
        item->setExpanded(true); // only an item in the widget keeps the flag
    filling_ = false;
    indexCurrent_ = true;
    fillNames_.reset();
    fillCatalogueMissing_.reset();
    return match;
}

void ChatTreeBase::BeginFill(const TreeChats& model)
{
    {
        const QSignalBlocker blocker(this);
        filling_ = true;
        selectionModel()->clear();
        FreeInSlices(invisibleRootItem()->takeChildren());
        index_.clear();
        // Room for every node at once: the index growing step by step would copy itself whole in one of them.
        qsizetype nodes = 0;
        std::vector<const TreeChats::Node*> stack;
        if (model.root)
            stack.push_back(model.root.get());
        while (!stack.empty()) {
            const TreeChats::Node* node = stack.back();
            stack.pop_back();
            ++nodes;
            for (const TreeChats::NodePtr& child : node->children) {
                if (child)
                    stack.push_back(child.get());
            }
        }
        index_.reserve(nodes);
        copies_.clear();
        filling_ = false;
    }
    indexCurrent_ = true;
    stepTop_.clear();
    if (model.root && model.root->HasChildren())
        stepTop_ = model.root->children;
    stepNext_ = 0;
}

bool ChatTreeBase::FillStep(int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    const QSignalBlocker blocker(this);
    filling_ = true;
    QList<QTreeWidgetItem*> top;
    std::vector<QTreeWidgetItem*> expanded;
    QTreeWidgetItem* match = nullptr;
    while (stepNext_ < stepTop_.size() && (top.isEmpty() || clock.elapsed() < budgetMs)) {
        const TreeChats::NodePtr node = std::move(stepTop_[stepNext_++]);
        if (node && ShowsNode(*node))
            BuildNode(*node, nullptr, top, 0, match, expanded);
    }
    addTopLevelItems(top);
    for (QTreeWidgetItem* item : expanded)
        item->setExpanded(true); // only an item in the widget keeps the flag
    filling_ = false;
    if (stepNext_ < stepTop_.size())
        return true;
    stepTop_.clear();
    stepNext_ = 0;
    fillNames_.reset();
    fillCatalogueMissing_.reset();
    return false;
}

void ChatTreeBase::BuildChildren(const TreeChats::Node& node, QTreeWidgetItem* parentItem, QList<QTreeWidgetItem*>& top,
                                 std::int32_t selectId, QTreeWidgetItem*& match,
                                 std::vector<QTreeWidgetItem*>& expanded)
{
    if (!node.HasChildren())
        return;
    for (const TreeChats::NodePtr& child : node.children) {
        if (child && ShowsNode(*child))
            BuildNode(*child, parentItem, top, selectId, match, expanded);
    }
}

void ChatTreeBase::BuildNode(const TreeChats::Node& child, QTreeWidgetItem* parentItem, QList<QTreeWidgetItem*>& top,
                             std::int32_t selectId, QTreeWidgetItem*& match, std::vector<QTreeWidgetItem*>& expanded)
{
    QTreeWidgetItem* item = MakeNodeItem(child);
    if (parentItem)
        parentItem->addChild(item);
    else
        top.push_back(item);
    ++itemVisits_;
    if (!index_.contains(child.id))
        index_.insert(child.id, item);
    if (child.id == selectId && !match)
        match = item;
    BuildChildren(child, item, top, selectId, match, expanded);
    if (child.HasChildren() && child.expanded == 1)
        expanded.push_back(item);
}

bool ChatTreeBase::ShowsNode(const TreeChats::Node&) const { return true; }

Qt::ItemFlags ChatTreeBase::FlagsFor(const TreeChats::Node&, Qt::ItemFlags defaults) const { return defaults; }

QString ChatTreeBase::LabelFor(const TreeChats::Node& node)
{
    if (node.kind != NodeKind::Model)
        return node.name;
    // One read of the models table per fill; outside a fill, one for this item.
    std::unique_ptr<ModelNameMap> single;
    ModelNameMap* names = fillNames_.get();
    if (!names) {
        single = std::make_unique<ModelNameMap>();
        names = single.get();
        if (db_)
            LoadModelNames(*names, *db_);
        if (filling_) {
            fillNames_ = std::move(single);
            names = fillNames_.get();
        }
    }
    const std::string model = Utf16ToUtf8(node.name);
    ModelNamePair found;
    if (!names->Find(model, found)) {
        // Before the first catalogue download no model is known, and none was deleted: the code stands in.
        // Asked once per fill, as the names are read.
        std::optional<bool> missing = fillCatalogueMissing_;
        if (!missing) {
            missing = db_ && ModelCatalogueMissing(*db_);
            if (filling_)
                fillCatalogueMissing_ = missing;
        }
        if (*missing)
            return node.name;
        return QString::fromLatin1(kDeletedModelName);
    }
    return ModelDisplayName(*names, model);
}

void ChatTreeBase::OnItemExpandedChanged(QTreeWidgetItem*, bool) { }

void ChatTreeBase::OnExpandedSignal(QTreeWidgetItem* item, bool expanded)
{
    if (!item)
        return;
    const int picture = PictureOf(item);
    if (picture == PictureFolderClosed || picture == PictureFolderOpen) {
        const int now = expanded ? PictureFolderOpen : PictureFolderClosed;
        SetPictures(item, now, now);
    }
    OnItemExpandedChanged(item, expanded);
}

std::int32_t ChatTreeBase::NodeId(const QTreeWidgetItem* item) { return item ? item->data(0, IdRole).toInt() : 0; }

int ChatTreeBase::PictureOf(const QTreeWidgetItem* item)
{
    if (!item)
        return PictureNone;
    const QVariant value = item->data(0, PictureRole);
    return value.isValid() ? value.toInt() : PictureNone;
}

int ChatTreeBase::PictureFor(const TreeChats::Node& node)
{
    switch (node.kind) {
    case NodeKind::Folder: return node.expanded == 1 ? PictureFolderOpen : PictureFolderClosed;
    case NodeKind::Chat: return PictureChat;
    case NodeKind::Model: return PictureModel;
    case NodeKind::Query: return PictureQuery;
    }
    return PictureQuery; // kinds above 3 behave as queries
}

QPixmap ChatTreeBase::StripPicture(int index)
{
    const auto& strip = Strip();
    if (index < 0 || index >= static_cast<int>(strip.size()))
        return {};
    return strip[static_cast<std::size_t>(index)];
}

void ChatTreeBase::SetPictures(QTreeWidgetItem* item, int picture, int selected)
{
    if (!item)
        return;
    if (selected < 0)
        selected = picture;
    item->setData(0, PictureRole, picture);
    item->setData(0, SelectedPictureRole, selected);
    item->setIcon(0, PictureIcon(picture, selected));
}

QIcon ChatTreeBase::PictureIcon(int picture, int selected)
{
    // Every item shares one of a few icons: an icon of its own per item costs more than the item.
    static QHash<std::pair<int, int>, QIcon> made;
    const std::pair<int, int> key(picture, selected);
    const auto found = made.constFind(key);
    if (found != made.constEnd())
        return *found;
    QIcon icon;
    const QPixmap normal = StripPicture(picture);
    if (!normal.isNull()) {
        icon.addPixmap(normal, QIcon::Normal);
        const QPixmap chosen = StripPicture(selected);
        icon.addPixmap(chosen.isNull() ? normal : chosen, QIcon::Selected);
    }
    made.insert(key, icon);
    return icon;
}

QTreeWidgetItem* ChatTreeBase::MakeNodeItem(const TreeChats::Node& node)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, LabelFor(node));
    item->setData(0, IdRole, node.id);
    SetPictures(item, PictureFor(node));
    item->setFlags(FlagsFor(node, item->flags()));
    return item;
}

QTreeWidgetItem* ChatTreeBase::InsertNodeItem(const TreeChats::Node& node, QTreeWidgetItem* parent, int index)
{
    QTreeWidgetItem* item = MakeNodeItem(node);
    const int count = parent ? parent->childCount() : topLevelItemCount();
    const int at = index < 0 || index > count ? count : index;
    if (parent)
        parent->insertChild(at, item);
    else
        insertTopLevelItem(at, item);
    return item;
}

QTreeWidgetItem* ChatTreeBase::CopyItemTree(QTreeWidgetItem* item, QTreeWidgetItem* parent, int index)
{
    if (!item)
        return nullptr;
    auto* copy = new QTreeWidgetItem;
    copy->setText(0, item->text(0));
    copy->setData(0, IdRole, item->data(0, IdRole));
    copy->setFlags(item->flags());
    SetPictures(copy, PictureOf(item), item->data(0, SelectedPictureRole).toInt());
    copy->setFont(0, item->font(0));
    const int count = parent ? parent->childCount() : topLevelItemCount();
    const int at = index < 0 || index > count ? count : index;
    if (parent)
        parent->insertChild(at, copy);
    else
        insertTopLevelItem(at, copy);
    for (int i = 0; i < item->childCount(); ++i)
        CopyItemTree(item->child(i), copy, -1);
    if (item->isExpanded()) {
        const QSignalBlocker blocker(this); // the node's flag has not changed
        copy->setExpanded(true);
    }
    return copy;
}

int ChatTreeBase::IndexInParent(QTreeWidgetItem* item) const
{
    if (!item)
        return -1;
    return item->parent() ? item->parent()->indexOfChild(item) : indexOfTopLevelItem(item);
}

QTreeWidgetItem* ChatTreeBase::FindItem(std::int32_t id) const
{
    if (id == 0)
        return nullptr;
    if (!indexCurrent_)
        RebuildIndex();
    ++itemVisits_;
    return index_.value(id, nullptr);
}

void ChatTreeBase::DropAllItems()
{
    const QSignalBlocker blocker(this);
    filling_ = true; // the index goes whole, not item by item
    selectionModel()->clear();
    FreeInSlices(invisibleRootItem()->takeChildren());
    filling_ = false;
    index_.clear();
    copies_.clear();
    indexCurrent_ = true;
}

void ChatTreeBase::IndexRows(const QModelIndex& parent, int first, int last, bool inserted)
{
    if (filling_ || !indexCurrent_)
        return;
    QTreeWidgetItem* parentItem = parent.isValid() ? itemFromIndex(parent) : invisibleRootItem();
    if (!parentItem)
        return;
    std::vector<QTreeWidgetItem*> stack;
    for (int row = first; row <= last && row < parentItem->childCount(); ++row)
        stack.push_back(parentItem->child(row));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        ++itemVisits_;
        const std::int32_t id = NodeId(item);
        if (id != 0) {
            if (inserted)
                IndexItem(id, item);
            else
                UnindexItem(id, item);
        }
        for (int i = 0; i < item->childCount(); ++i)
            stack.push_back(item->child(i));
    }
}

void ChatTreeBase::IndexItem(std::int32_t id, QTreeWidgetItem* item)
{
    const auto found = index_.constFind(id);
    if (found == index_.constEnd())
        index_.insert(id, item);
    else if (found.value() != item)
        copies_.insert(id, item); // the copy of a moved item, while the item itself still stands
}

void ChatTreeBase::UnindexItem(std::int32_t id, QTreeWidgetItem* item)
{
    if (copies_.remove(id, item) > 0)
        return;
    const auto found = index_.find(id);
    if (found == index_.end() || found.value() != item)
        return;
    const auto copy = copies_.find(id);
    if (copy == copies_.end()) {
        index_.erase(found);
        return;
    }
    found.value() = copy.value(); // the copy takes the moved item's place
    copies_.erase(copy);
}

void ChatTreeBase::RebuildIndex() const
{
    index_.clear();
    copies_.clear();
    std::vector<QTreeWidgetItem*> stack;
    for (int i = topLevelItemCount() - 1; i >= 0; --i)
        stack.push_back(topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        ++itemVisits_;
        const std::int32_t id = NodeId(item);
        if (id != 0 && !index_.contains(id))
            index_.insert(id, item); // the first in tree order, when a copy is still there
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack.push_back(item->child(i));
    }
    indexCurrent_ = true;
}

void ChatTreeBase::SelectItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    setCurrentItem(item);
    item->setSelected(true);
    scrollToItem(item);
}

bool ChatTreeBase::SelectNode(std::int32_t id)
{
    QTreeWidgetItem* item = FindItem(id);
    if (!item)
        return false;
    SelectItem(item);
    return true;
}

QTreeWidgetItem* ChatTreeBase::SelectedItem() const
{
    QTreeWidgetItem* item = currentItem();
    return item && item->isSelected() ? item : nullptr;
}

QMimeData* ChatTreeBase::MakeDragData(std::int32_t id) const
{
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kDragMime), token_ + ' ' + QByteArray::number(id));
    return data;
}

std::optional<std::int32_t> ChatTreeBase::DraggedNodeId(const QMimeData* data) const
{
    const QString mime = QString::fromLatin1(kDragMime);
    if (!data || !data->hasFormat(mime))
        return std::nullopt;
    const QByteArray bytes = data->data(mime);
    const int space = bytes.indexOf(' ');
    if (space < 0 || bytes.left(space) != token_)
        return std::nullopt;
    bool ok = false;
    const int id = bytes.mid(space + 1).toInt(&ok);
    if (!ok || id == 0)
        return std::nullopt;
    return id;
}
