#pragma once
// The tree of a template or prompt collection dialog: its own copy of queries.dat or prompts.dat, one item per
// node below the root (item data: the node id), and moves by drag and drop inside the tree. The dialog hears of
// a new selection (nodeSelected) and of a move (treeChanged) and decides what follows.

#include "core/tree.h"

#include <QPointer>
#include <QString>
#include <QTreeWidget>

#include <cstdint>

class CMyTreeCtrl;

// Image indices of the items.
enum TreeImage : int {
    TreeImageNone = 0,
    TreeImageFolderOpen = 1,
    TreeImageFolderClosed = 8,
    TreeImageElement = 9,
};

// The drop side of the tree's drag and drop. The dragged item is the selected item of the tree that started the
// most recent drag (DragSourceTree); the drop item is the target's drop-highlighted item. A drop always moves.
class CMyDropTarget {
public:
    explicit CMyDropTarget(CMyTreeCtrl* tree)
        : tree_(tree)
    {
    }

    // The effect shown: move while Shift is held, else copy.
    Qt::DropAction OnDragEnter(Qt::KeyboardModifiers keys) const;
    // Remembers the keys and the controls, highlights the item under pos (viewport coordinates) and scrolls
    // one step when pos lies within 10 pixels of an edge.
    Qt::DropAction OnDragOver(CMyTreeCtrl* target, const QPoint& pos, Qt::KeyboardModifiers keys);
    // False refuses the drop; true accepts it (also when the model refused the move and nothing changed).
    bool OnDrop();
    void OnDragLeave(CMyTreeCtrl* target);
    // Re-creates, under newParent, the items of firstOldChild and its following siblings from the model.
    void CopyChildItems(QTreeWidgetItem* firstOldChild, QTreeWidgetItem* newParent);

    Qt::KeyboardModifiers KeyState() const { return keyState_; }
    QTreeWidgetItem* LastDropItem() const { return newItem_; }

private:
    friend class CMyTreeCtrl;
    // Moves the dragged node into the drop folder, first, or after the drop node: in the model, then in the view.
    // The new item, or null when the model refused the move.
    QTreeWidgetItem* MoveNode(CMyTreeCtrl& target, QTreeWidgetItem* dragged, QTreeWidgetItem* drop, bool into,
                              int image);
    void DropElement(CMyTreeCtrl& target, QTreeWidgetItem* dragged, QTreeWidgetItem* drop);
    // A folder moves with its content; with Shift it goes into the drop folder.
    void DropFolder(CMyTreeCtrl& target, QTreeWidgetItem* dragged, QTreeWidgetItem* drop);

    CMyTreeCtrl* tree_;
    Qt::KeyboardModifiers keyState_ = Qt::NoModifier;
    QPointer<CMyTreeCtrl> source_;
    QPointer<CMyTreeCtrl> target_;
    QTreeWidgetItem* newItem_ = nullptr;
};

// The tree control that started the most recent drag; set at drag start and never cleared.
QPointer<CMyTreeCtrl>& DragSourceTree();

class CMyTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    enum class Collection {
        Templates,
        Prompts
    };

    CMyTreeCtrl(Collection collection, const QString& dataPath, QWidget* parent = nullptr);
    ~CMyTreeCtrl() override;

    static constexpr int IdRole = Qt::UserRole;
    static constexpr int ImageRole = Qt::UserRole + 1;

    Collection Kind() const { return collection_; }
    // queries.dat or prompts.dat in the data folder.
    QString FilePath() const;
    Tree& Model() { return model_; }
    const Tree& Model() const { return model_; }

    // Loads the file and fills the items; the item of selectId (or null). A file that cannot be read leaves
    // the control empty with the root alone as its model.
    QTreeWidgetItem* LoadTree(std::int32_t selectId);
    // Whether the last LoadTree read the file.
    bool Loaded() const { return loaded_; }
    // Writes the whole model to the file (atomically; refused when an existing file could not be loaded).
    bool SaveTree();

    // Adds an element or folder (ElementType) next to or into the selected node, selects it and returns it;
    // null when nothing was added.
    QTreeWidgetItem* AddItem(int type, const QString& name);
    // An item with text and image (8 or 9; anything else gives 1) and node id 0.
    QTreeWidgetItem* InsertNodeItem(QTreeWidgetItem* parent, const QString& text, QTreeWidgetItem* insertAfter,
                                    int image, bool asFirst = false);

    // The selected item (the current one) and its node id (0 when none).
    QTreeWidgetItem* SelectedItem() const;
    static std::int32_t ItemId(const QTreeWidgetItem* item);
    static int ItemImage(const QTreeWidgetItem* item);
    void SetItemImage(QTreeWidgetItem* item, int image, int selectedImage = -1);
    // Selects the item, opening its parents and scrolling it into view; runs the selection handler.
    void SelectItem(QTreeWidgetItem* item);
    // Removes the item with its subtree.
    void DeleteItem(QTreeWidgetItem* item);
    // The item whose node id is id, or null.
    QTreeWidgetItem* FindItem(std::int32_t id) const;

    QTreeWidgetItem* DropHighlight() const { return dropHighlight_; }
    void SetDropHighlight(QTreeWidgetItem* item);
    CMyDropTarget& DropTarget() { return dropTarget_; }

    // The selection handler; public so that the owner can run it after it selects an item itself.
    void OnTvnSelchanged();

signals:
    // The current item changed (null: none), or SelectItem selected the item that was already current.
    void nodeSelected(QTreeWidgetItem* item);
    // A drop moved a node; the model holds the change and the file does not yet. A control with no
    // receiver writes the file itself.
    void treeChanged();

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class CMyDropTarget;
    void FillItems(const Tree::NodePtr& folder, QTreeWidgetItem* parentItem, std::int32_t selectId,
                   QTreeWidgetItem*& match);
    void OnItemExpanded(QTreeWidgetItem* item, bool expanded);
    // The new node's item (its node id in newId), null when nothing was added.
    QTreeWidgetItem* AddBesideSelected(QTreeWidgetItem* selected, int type, const QString& name, const QString& text,
                                       std::int32_t& newId);
    QTreeWidgetItem* AddAtTop(int type, const QString& name, const QString& text, std::int32_t& newId);
    QTreeWidgetItem* ParentOrRoot(QTreeWidgetItem* item) const;
    // Hands the write after a move to the dialog (treeChanged), which reports a failure.
    void SaveAfterChange();

    Collection collection_;
    QString dataPath_;
    Tree model_;
    CMyDropTarget dropTarget_;
    QTreeWidgetItem* dropHighlight_ = nullptr;
    bool loaded_ = false;
};

// The MIME type of drags started by a template tree; other drags are never dropped.
extern const char* const kTemplateTreeMime;
