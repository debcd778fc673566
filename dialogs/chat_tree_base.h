#pragma once
// What the two trees of chats.dat share (the catalogue window's tree and the chat tree dialog's): filling the
// items from a catalogue model with signals blocked, the labels (a model item shows the model's names from the
// models table, read once per fill), the pictures of the catalogue strip, the expanded flags, the node id in
// an item role, finding and selecting a node's item (through an id index built by the fill and kept as items are
// added or removed), re-creating an item elsewhere, and drag data that only the tree that made it accepts.

#include "core/tree_chats.h"

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QTreeWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class Database;
class ModelNameMap;
class QMimeData;

class ChatTreeBase : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int IdRole = Qt::UserRole; // the node id
    static constexpr int PictureRole = Qt::UserRole + 1; // index into the strip, -1 for none
    static constexpr int SelectedPictureRole = Qt::UserRole + 2;

    // The pictures of the strip (resource 339, five 16 x 16 pictures).
    enum Picture : int {
        PictureNone = -1,
        PictureChat = 0,
        PictureModel = 1,
        PictureQuery = 2,
        PictureFolderClosed = 3,
        PictureFolderOpen = 4,
    };

    // The MIME type of a drag started in one of these trees: this widget's token, then the node id.
    static const char* const kDragMime;

    explicit ChatTreeBase(QWidget* parent = nullptr);
    ~ChatTreeBase() override;

    // The models table that gives model items their labels (null: every model item is "[deleted]").
    void SetDatabase(Database* db) { db_ = db; }

    // Deletes every item and inserts one per shown node below the root, in the model's order, with signals
    // blocked; an item whose node has the expanded flag is expanded. Returns the item of selectId (null when
    // it is not shown); nothing is selected here.
    QTreeWidgetItem* Fill(const TreeChats& model, std::int32_t selectId);
    // The same fill in steps, for a tree too large to fill at once: BeginFill deletes every item and takes the
    // model's top-level nodes; each FillStep adds the items of the next ones until budgetMs have passed and says
    // whether any are left. The caller keeps the user's hands off the tree (and the model unchanged) meanwhile.
    void BeginFill(const TreeChats& model);
    bool FillStep(int budgetMs);

    // The node id of an item (0 for none).
    static std::int32_t NodeId(const QTreeWidgetItem* item);
    static int PictureOf(const QTreeWidgetItem* item);
    // The picture of a node's kind: chat 0, model 1, query 2, folder 4 when expanded, else 3.
    static int PictureFor(const TreeChats::Node& node);
    // Sets the item's picture and its selected picture (the same when selected is -1).
    void SetPictures(QTreeWidgetItem* item, int picture, int selected = -1);
    // The strip's picture; null when the strip is missing or undecodable.
    static QPixmap StripPicture(int index);

    QTreeWidgetItem* FindItem(std::int32_t id) const;
    // Items read by look-ups since the widget was made: one per item the fill indexes, a rebuild of the index
    // walks or an insertion or removal indexes, one per look-up. A look-up never walks the tree while the index
    // is current.
    std::uint64_t ItemVisits() const { return itemVisits_; }
    // Makes the item current and selected and scrolls it into view; the selection signals run.
    void SelectItem(QTreeWidgetItem* item);
    // Takes every item out at once; they are freed a slice at a time after, so that a large tree goes without
    // holding the window.
    void DropAllItems();
    // Selects the item of the node; false when no item has that id.
    bool SelectNode(std::int32_t id);
    // The current item when it is selected, else null.
    QTreeWidgetItem* SelectedItem() const;
    std::int32_t SelectedNodeId() const { return NodeId(SelectedItem()); }

    // An item for a node (label, pictures, id, flags), in no tree yet.
    QTreeWidgetItem* MakeNodeItem(const TreeChats::Node& node);
    // An item for a node (label, pictures, id, flags); inserted under parent (null: the top level) at index (-1: last).
    QTreeWidgetItem* InsertNodeItem(const TreeChats::Node& node, QTreeWidgetItem* parent, int index = -1);
    // Re-creates the item with its children (labels, pictures, ids, expanded state) under parent (null: the
    // top level) at index; the old item stays. Returns the new item.
    QTreeWidgetItem* CopyItemTree(QTreeWidgetItem* item, QTreeWidgetItem* parent, int index);
    // The index of item among its parent's (or the top level's) items.
    int IndexInParent(QTreeWidgetItem* item) const;

    // Drag data for the node, carrying this widget's token.
    QMimeData* MakeDragData(std::int32_t id) const;
    // The node id of drag data made by this widget; nothing for any other data (other widgets, files, text).
    std::optional<std::int32_t> DraggedNodeId(const QMimeData* data) const;
    const QByteArray& DragToken() const { return token_; }

protected:
    // Whether a node gets an item (its subtree is left out with it). Default: every node.
    virtual bool ShowsNode(const TreeChats::Node& node) const;
    // The label of a node's item: the name; for a model, prename + ": " + name from the models table.
    virtual QString LabelFor(const TreeChats::Node& node);
    // The flags of a node's item. Default: the defaults given.
    virtual Qt::ItemFlags FlagsFor(const TreeChats::Node& node, Qt::ItemFlags defaults) const;
    // The user expanded or collapsed an item (never during a fill). A folder's pictures are switched already.
    virtual void OnItemExpandedChanged(QTreeWidgetItem* item, bool expanded);

private:
    // Builds the items of the node's shown children under parentItem (null: into top); the items whose node
    // has the expanded flag are added to expanded.
    void BuildChildren(const TreeChats::Node& node, QTreeWidgetItem* parentItem, QList<QTreeWidgetItem*>& top,
                       std::int32_t selectId, QTreeWidgetItem*& match, std::vector<QTreeWidgetItem*>& expanded);
    // The item of one node with its subtree's items.
    void BuildNode(const TreeChats::Node& child, QTreeWidgetItem* parentItem, QList<QTreeWidgetItem*>& top,
                   std::int32_t selectId, QTreeWidgetItem*& match, std::vector<QTreeWidgetItem*>& expanded);
    void OnExpandedSignal(QTreeWidgetItem* item, bool expanded);
    // The icon of a picture and its selected picture, made once and shared by every item showing them.
    static QIcon PictureIcon(int picture, int selected);
    void RebuildIndex() const;
    // Indexes the items of the rows inserted under parent, or takes out those about to be removed.
    void IndexRows(const QModelIndex& parent, int first, int last, bool inserted);
    void IndexItem(std::int32_t id, QTreeWidgetItem* item);
    void UnindexItem(std::int32_t id, QTreeWidgetItem* item);

    Database* db_ = nullptr;
    QByteArray token_;
    // The model names, read at the first model item of a fill and dropped when the fill ends.
    std::unique_ptr<ModelNameMap> fillNames_;
    std::optional<bool> fillCatalogueMissing_; // whether the models table is empty, asked once per fill
    bool filling_ = false;
    // The top-level nodes a fill in steps has still to add, from stepNext_ on.
    std::vector<TreeChats::NodePtr> stepTop_;
    std::size_t stepNext_ = 0;
    // The item of each node id, kept as items are inserted and removed; rebuilt by a walk after anything else.
    mutable QHash<std::int32_t, QTreeWidgetItem*> index_;
    // Items whose id the index gives to another item still standing: a moved item's copy.
    mutable QMultiHash<std::int32_t, QTreeWidgetItem*> copies_;
    mutable bool indexCurrent_ = false;
    mutable std::uint64_t itemVisits_ = 0;
};
