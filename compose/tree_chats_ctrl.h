#pragma once
// The tree of the chat tree dialog: the folders and chats of the dialog's catalogue copy, the selected chat
// reported to the dialog (nodeSelected), folders' expanded flags kept in the catalogue, and adds at the
// selected place. Every change goes through the owner's change function, which applies it to chats.dat at once.

#include "dialogs/chat_tree_base.h"

#include <cstdint>
#include <functional>

class TreeChatsCtrl : public ChatTreeBase {
    Q_OBJECT
public:
    // Applies a change to the catalogue and makes the model show the result; false when nothing changed.
    using ChangeFunction = std::function<bool(const std::function<bool(TreeChats&)>&)>;

    explicit TreeChatsCtrl(QWidget* parent = nullptr);

    // The catalogue shown (not owned) and how changes reach it; without a change function they are made in
    // the model alone.
    void SetModel(TreeChats* model, ChangeFunction change = {});
    TreeChats* Model() const { return model_; }

    // Fills the folders and chats and selects the item of the chat chatId (opening its folders on screen
    // only); that item, or null when the chat is not shown.
    QTreeWidgetItem* FillAndSelect(std::int32_t chatId);

    // Adds a chat (0), a folder after the selection (1) or a folder inside the selected folder (2) and selects
    // its item; null when nothing was added.
    QTreeWidgetItem* AddItem(int elementType, const QString& name);

    // Selects the item; folders opened to show it keep their stored state.
    void ShowItem(QTreeWidgetItem* item);

    // A drag started on the item: it only becomes the selected item; nothing is dropped anywhere.
    void OnBeginDrag(QTreeWidgetItem* item);

signals:
    // The current item changed (null: none), or ShowItem selected the item that was already current.
    void nodeSelected(QTreeWidgetItem* item);

protected:
    bool ShowsNode(const TreeChats::Node& node) const override;
    void OnItemExpandedChanged(QTreeWidgetItem* item, bool expanded) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void OnSelChanged();

    TreeChats* model_ = nullptr;
    ChangeFunction change_;
    bool revealing_ = false;
};
