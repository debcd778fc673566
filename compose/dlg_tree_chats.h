#pragma once
// The dialog "Чаты": the folders and chats of the catalogue on the left, the selected chat's models and system
// prompt on the right; "Новый", "Изменить" and "Удалить" change the catalogue, "Выбрать" returns a chat. Each
// change is applied at once to the current chats.dat under its lock and the caller's catalogue copy becomes the
// saved result, so nodes that a running query files meanwhile are never lost.

#include "compose/dlg_tree_collections.h"
#include "core/tree_chats.h"

#include <QDialog>
#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>

class AnchorLayout;
class Database;
class HtmlCtrl;
class QGroupBox;
class QPushButton;
class QTreeWidgetItem;
class TreeChatsCtrl;

// What the chat tree dialog takes from the application; ask, error and runDialog as for the collections.
struct ChatTreeEnv : CollectionEnv {
    Database* db = nullptr; // quillora.db: model names of the preview, stored queries to unlink; may be null
    bool useWebEngine = true; // the preview's page view
    // Runs once as the dialog ends when it changed chats.dat; queriesUnlinked when deleted chats had stored
    // queries. The application reloads its catalogue windows (and the history page).
    std::function<void(bool queriesUnlinked)> changed;
};

class DlgTreeChats : public QDialog {
    Q_OBJECT
public:
    // model: the caller's catalogue copy, kept equal to chats.dat by every change made here.
    DlgTreeChats(ChatTreeEnv env, TreeChats& model, std::int32_t currentChatId, QWidget* parent = nullptr);
    ~DlgTreeChats() override;

    // Read after OK: the chosen chat (0 and "" when a folder or nothing was chosen).
    std::int32_t ChosenChatId() const { return chosenId_; }
    QString ChosenChatName() const { return chosenName_; }

    TreeChatsCtrl* TreeCtrl() const { return tree_; }
    QGroupBox* PreviewFrame() const { return frame_; }
    HtmlCtrl* Preview() const { return preview_; }
    QPushButton* ChooseButton() const { return choose_; }
    QPushButton* CloseButton() const { return close_; }
    QPushButton* NewButton() const { return new_; }
    QPushButton* EditButton() const { return edit_; }
    QPushButton* DeleteButton() const { return delete_; }
    // The page last put into the preview.
    const QString& PreviewHtml() const { return previewHtml_; }

    void OnNew();
    void OnEdit();
    void OnDelete();
    void OnChoose();
    void OnClose();

    // Shows the item's label in the frame and its page (a chat's models and prompt, an empty page for a folder).
    void ShowPreview(QTreeWidgetItem* item);

    // Applies the change to chats.dat under its lock and takes the saved catalogue as the model. False when the
    // change changed nothing or the file could not be read or written (the user is told; nothing is written).
    bool ApplyChange(const std::function<bool(TreeChats&)>& change);

    void accept() override;
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void Setup(std::int32_t currentChatId);
    QString ChatsFile() const;
    void Reselect(QTreeWidgetItem* item);
    void SaveRect();

    ChatTreeEnv env_;
    TreeChats& model_;
    std::int32_t chosenId_ = 0;
    QString chosenName_;
    QString previewHtml_;
    TreeChatsCtrl* tree_ = nullptr;
    QGroupBox* frame_ = nullptr;
    HtmlCtrl* preview_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* new_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* prompts_ = nullptr;
    QPushButton* models_ = nullptr;
    AnchorLayout* anchors_ = nullptr;
    QFont treeFont_;
    bool changed_ = false;
    bool unlinked_ = false;
    bool finished_ = false;
    bool rectRestored_ = false;
    bool rectSaved_ = false;
};
