#pragma once
// The request editor: the chat the request belongs to (or a single request), the chosen models, the request
// text in the marker editor and the side panel with attachments and the instruction. After OK the caller reads
// the request text, the instruction text, the attachment list and the chat id, and the selected models list the
// dialog filled.

#include "compose/marker_edit.h"
#include "compose/query_buffers.h"
#include "core/path_list.h"
#include "core/model_entry.h"
#include "core/tree_chats.h"
#include "platform/page_command.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AnchorLayout;
class Database;
class HtmlCtrl;
class QGroupBox;
class QLabel;
class QPushButton;
class SettingsTree;

// The node selected in the chat catalogue window when the editor opens (tree: that window's model).
struct CatalogueSelection {
    const TreeChats* tree = nullptr;
    std::int32_t nodeId = 0;
};

// The dialogs the editor opens that live elsewhere. An empty slot tells the user the function is not there yet.
struct QueryEditorHooks {
    // The chat tree dialog on the editor's own catalogue copy: the chosen chat id (0: single request), or
    // nothing on Cancel.
    std::function<std::optional<std::int32_t>(QWidget* owner, TreeChats& tree, std::int32_t preselected)> chooseChat;
    // The model choice dialog: the chosen model ids, or nothing on Cancel.
    std::function<std::optional<QStringList>(QWidget* owner, const QStringList& current)> chooseModels;
    // The template collection in insert mode: the chosen template's text, or nothing on Cancel.
    std::function<std::optional<QString>(QWidget* owner)> chooseTemplate;
    // The attachment file chooser (empty: ChooseAttachmentFile): the chosen path, or the empty text.
    std::function<QString(QWidget* owner)> chooseFile;
    // The instruction collection in choose mode (empty: ChoosePrompt): the chosen instruction's id (0 for a
    // folder), or nothing on Cancel.
    std::function<std::optional<std::int32_t>(QWidget* owner, std::int32_t current)> choosePrompt;
};

// What the editor takes from the application.
struct QueryEditorEnv {
    SettingsTree* settings = nullptr; // may be null
    Database* db = nullptr; // quillora.db; may be closed
    QString dataPath; // data folder, ending in '/'
    QString assetsPath; // assets folder, no trailing '/'
    std::vector<ModelEntry>* selectedModels = nullptr; // the application's list of models for the next query
    std::function<std::optional<CatalogueSelection>()> catalogueSelection;
    QueryEditorHooks hooks; // the editor's copy: Hooks()
    bool useWebEngine = true; // the side panel's page view
    // Message boxes; tests replace them. question returns true for Yes.
    std::function<void(QWidget*, const QString&)> message;
    std::function<void(QWidget*, const QString&)> error;
};

class DlgQuery : public QDialog {
    Q_OBJECT
public:
    DlgQuery(QueryEditorEnv env, std::uint64_t cardId = 0, QWidget* parent = nullptr);
    ~DlgQuery() override;

    // Results, read after OK.
    QString RequestText() const { return request_; }
    QString InstructionText() const { return instruction_; }
    QString Attachments() const { return attachments_; }
    std::int32_t ChatId() const { return chatId_; }

    bool ChatMode() const;
    QString ChatName() const { return chatName_; }
    QString ModelLine() const { return modelLine_; }
    std::int32_t InstructionId() const { return instructionId_; }
    CMyRichEditCtrl* Editor() const { return editor_; }
    HtmlCtrl* Panel() const { return panel_; }
    TreeChats& Chats() { return chats_; }
    QueryEditorHooks& Hooks() { return hooks_; }

    void UpdateCaptions();
    void UpdateModels();
    void UpdatePanel();
    // The panel page of the current context, its attachments read afresh from their store.
    QString BuildPanelHtml() const;
    // The ';'-separated attachments of the current context as stored.
    QString ContextAttachments() const;

    // The side panel's commands: a chosen file joins the context's attachments, a path leaves them, a chosen
    // instruction becomes the context's.
    void AddFile();
    void RemoveAttachment(const QString& path);
    void OpenPromptsTree();
    void LoadSelectedModels();

    void LoadQueryBuffer();
    void StoreQueryBuffer(std::int64_t context, const QString& text);
    void SaveQueryBuffer(bool ok);

    // Buttons and the icon square, callable by tests as the user would use them.
    void OnChooseChat();
    void OnChooseModels();
    void OnInsertTemplate();
    void OnClear();
    void OnRestore();
    void ToggleContext();

    void accept() override;
    void reject() override;

    // The context icon's square in the dialog's template pixels; the icon is a control of its own there, so it
    // scrolls with the body of a dialog that cannot fit the screen.
    static QRect IconRect() { return QRect(28, 22, 32, 32); }
    QWidget* ContextIcon() const { return icon_; }

signals:
    // A command of the side panel's page (AddFile, DeleteFile, OpenPromptsTree), read once; the page dispatcher
    // checks that the panel offers it.
    void panelCommand(const PageCall& call);

private:
    // What a context holds for the request: the editor text, the chosen models, attachments and instruction.
    struct ContextContent {
        QString text;
        QStringList models;
        QString attachments;
        std::int32_t instructionId = 0;
    };
    ContextContent CurrentContent(const QString& text) const;
    void CarryInto(const ContextContent& left);
    std::int32_t ContextInstructionId() const;
    void StoreInstructionId(std::int32_t id);
    void StoreContextModels(const QStringList& ids);

    void BuildControls();
    void Setup();
    bool SetupFromCatalogue();
    void SetChatMode(bool on);
    std::int64_t Context() const;
    QString ChatNameById(std::int64_t id) const;
    QStringList ContextModelIds() const;
    bool OpenAssetsDatabase();
    void LoadRecordById();
    void Message(const QString& text);
    void SaveRect();
    void SaveChats(const std::function<bool(TreeChats&)>& change);
    void ChangeAttachments(const std::function<void(PathList&)>& change);
    QString InstructionTextOf(std::int32_t id) const;

    QueryEditorEnv env_;
    QueryEditorHooks hooks_;
    std::uint64_t cardId_ = 0;
    HtmlCtrl* panel_ = nullptr;
    QIcon dialogIcon_, chatIcon_, singleIcon_;
    AnchorLayout* anchors_ = nullptr;
    QString request_, chatName_, modelLine_, instruction_, attachments_;
    TreeChats chats_;
    std::int32_t chatId_ = 0;
    std::int32_t instructionId_ = 0;
    CMyRichEditCtrl* editor_ = nullptr;
    QWidget* icon_ = nullptr;
    bool closed_ = false;
    bool rectSaved_ = false;
    std::unique_ptr<Database> unopenedDb_; // the buffers' database when the editor is given none
    std::unique_ptr<QueryBuffers> buffers_;
    std::unique_ptr<Database> cardDb_;
    QString cardDbPath_;

    QGroupBox* chatBox_ = nullptr;
    QLabel* chatLine_ = nullptr;
    QLabel* modelLabel_ = nullptr;
};

// The open request editor, or null.
DlgQuery* ActiveQueryDialog();

// The chat a catalogue node belongs to: a Chat itself, a Model's parent chat, a Query's grandparent chat.
// Nothing for a Folder, a missing node or a node whose chat is not found.
TreeChats::NodePtr ChatOfCatalogueNode(const TreeChats& tree, std::int32_t nodeId);

// The line of models shown in the editor: names joined by "  •  ", with "prename: " in front while there
// are at most three models.
QString ModelLineText(const std::vector<ModelEntry>& models);
