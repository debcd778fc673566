#pragma once
// The tree of the chat catalogue window: folders, chats, the models of each chat and the queries sent to each
// model. Selecting a node remembers it in the settings and signals it, so the pane that owns the tree shows its
// page; the context menu adds folders, renames, deletes and starts a new query; folders and chats move by drag
// and drop. Every change is made at once to the shown model and its items, then handed to the owner's writer,
// which makes it again on the file's current tree (the locked load-change-save of chats.dat). The tree knows
// neither its window nor the application: what follows a signal is theirs.

#include "dialogs/chat_tree_base.h"

#include "core/catalogue_ops.h"
#include "core/tree_file_lock.h"

#include <QPersistentModelIndex>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QMenu;
class SettingsTree;

// The commands of the context menu.
enum LeftTreeCommand : int {
    ID_TREE_RUN_QUERY = 41004,
    ID_TREE_NEW_FOLDER = 41012,
    ID_TREE_RENAME_FOLDER = 41013,
    ID_TREE_DELETE_FOLDER = 41014,
    ID_TREE_RENAME_CHAT = 41020,
    ID_TREE_DELETE_CHAT = 41021,
    ID_TREE_EXCLUDE_MODEL = 41023,
    ID_TREE_RENAME_QUERY = 41025,
    ID_TREE_EXCLUDE_QUERY = 41026,
};

// A change the tree has made to its model already, for chats.dat: change makes it again on the file's current
// tree (under the file's lock, usually on a worker); afterSaved runs there once the file holds it; inStep (may be
// empty) tells, on the tree's thread, whether the file took it as the model did; done (may be empty) gets the
// outcome on the tree's thread.
struct CatalogueEdit {
    std::function<bool(TreeChats&)> change;
    std::function<void()> afterSaved;
    std::function<bool()> inStep;
    std::function<void(TreeChange)> done;
};

class LeftTreeCtrl : public ChatTreeBase {
    Q_OBJECT
public:
    // chatsPath: chats.dat; storedRows: quillora.db, whose rows name ids no new node may take; settings: where
    // the selected node is remembered (may be null).
    LeftTreeCtrl(QString chatsPath, Database* storedRows, SettingsTree* settings, QWidget* parent = nullptr);

    // Shows the model (the owner's, kept by pointer) and selects the node of selectId, which shows its page.
    // Returns the item of that node, or null.
    QTreeWidgetItem* Fill(TreeChats* model, std::int32_t selectId);
    // The same in steps (ChatTreeBase::FillStep between the two): StartFill takes the model and deletes the
    // items; FinishFill selects the node of selectId once every step is done.
    void StartFill(TreeChats* model);
    QTreeWidgetItem* FinishFill(std::int32_t selectId);
    TreeChats* Model() const { return model_; }
    // Lays out the rows now rather than at the next paint or scroll.
    void LayOutRows() { executeDelayedItemsLayout(); }
    // chats.dat in the data folder.
    QString ChatsPath() const;
    // quillora.db, whose rows name ids no new node may take.
    Database* StoredRows() const;

    // The context menu of an item's node (null: the empty area): (command, text) in menu order; empty when
    // the item's node is not in the model.
    std::vector<std::pair<int, QString>> MenuEntries(QTreeWidgetItem* item) const;
    // Runs a context menu command on the selected item.
    void RunCommand(int command);
    // The right click at a point of the viewport: selects the item there and shows its menu.
    void OnRClick(const QPoint& viewportPos);
    // The menu the menu key and Shift+F10 open: that of the selected node, under its label.
    void OpenMenuOfCurrent();

    void OnRunQuery();
    void OnNewFolder();
    void OnRename();
    void OnDeleteItem();
    // Starts the in-place edit of the item's label.
    void BeginRename(QTreeWidgetItem* item);
    // The text of a finished in-place edit: the node's new name (an empty one too).
    void OnEndLabelEdit(QTreeWidgetItem* item, const QString& text);

    // Signals the selected node's page again (after a refill that kept the selection).
    void ShowSelectedPage() { OnSelChanged(SelectedItem()); }

    // The question for deleting the item's node; empty when it cannot be deleted.
    QString DeleteQuestion(QTreeWidgetItem* item) const;

    // Yes/No question (true for Yes); the keys held now. Tests replace them.
    std::function<bool(QWidget* parent, const QString& text)> ask;
    std::function<Qt::KeyboardModifiers()> keyboardModifiers;
    // Shows a built menu at a global position; tests replace it.
    std::function<void(QMenu& menu, const QPoint& globalPos)> showMenu;
    // Takes the tree's changes to chats.dat, in order. By default each is written at once on this thread; the
    // window hands them to a worker and brings the model in step with the file when they come back.
    std::function<void(CatalogueEdit edit)> writeFile;

    // The item under the cursor of a drag in progress (null: none).
    QTreeWidgetItem* DropHighlight() const;

signals:
    // The selected node's page is wanted.
    void folderSelected(std::int32_t id);
    void chatSelected(std::int32_t id);
    void modelSelected(std::int32_t modelNodeId, std::int32_t chatId);
    void querySelected(std::int64_t recordId);
    // The context menu's new query.
    void runQueryRequested();
    // Queries left their chat: the history page shows them unlinked now.
    void queriesUnlinked();

protected:
    void OnItemExpandedChanged(QTreeWidgetItem* item, bool expanded) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OpenMenu(QTreeWidgetItem* item, const QPoint& viewportPos);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Model items are never edited in place; only folders and chats are dragged.
    Qt::ItemFlags FlagsFor(const TreeChats::Node& node, Qt::ItemFlags defaults) const override;

private:
    void OnSelChanged(QTreeWidgetItem* item);
    void SetDropHighlight(QTreeWidgetItem* item);
    // The drop plan of a drag event at pos; the dragged and target ids through the out values.
    bool AcceptsDrop(const QMimeData* data, const QPoint& pos, bool shift, std::int32_t& dragged,
                     std::int32_t& target) const;
    // The plan of a drop, kept for the drag events and the drop that follow over the same item while the model
    // stays as it is.
    CatalogueDropPlan PlanDrop(std::int32_t dragged, std::int32_t target, bool shift) const;
    void WriteFile(CatalogueEdit edit);

    QString chatsPath_;
    Database* storedRows_ = nullptr;
    SettingsTree* settings_ = nullptr;
    TreeChats* model_ = nullptr;
    QPersistentModelIndex dropHighlight_;
    struct PlannedDrop {
        std::int32_t dragged = 0;
        std::int32_t target = 0;
        bool shift = false;
        CatalogueDropPlan plan;
    };
    mutable std::optional<PlannedDrop> lastPlan_;
};
