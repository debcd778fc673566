#pragma once
// The template collection (DlgTreeQueries, queries.dat) and the instruction collection (DlgTreePrompts,
// prompts.dat): the tree on the left, the selected element's text in a marker editor on the right, edited in
// place. Every change reaches the file: adds, renames, deletes and moves at once, text edits and folder states
// when the dialog closes, however it is closed. Mode 1 also returns a choice.

#include "compose/template_tree_ctrl.h"

#include <QDialog>
#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class AnchorLayout;
class CMyRichEditCtrl;
class QGroupBox;
class QLabel;
class QPushButton;
class SettingsTree;

// What the collection dialogs take from the application.
struct CollectionEnv {
    SettingsTree* settings = nullptr; // may be null
    QString dataPath; // the data folder, ending in '/'
    // A Yes/No question (true for Yes) and an error message; tests replace them.
    std::function<bool(QWidget*, const QString&)> ask;
    std::function<void(QWidget*, const QString&)> error;
    // Runs the add and rename dialogs modally and returns their result code; tests fill them in instead.
    std::function<int(QDialog&)> runDialog;
};

enum CollectionMode : int {
    CollectionBrowse = 0, // manage only: the OK button is hidden
    CollectionChoose = 1, // "Применить" / "Вставить" returns the choice
};

class DlgTreeCollection : public QDialog {
    Q_OBJECT
public:
    ~DlgTreeCollection() override;

    CMyTreeCtrl* TreeCtrl() const { return tree_; }
    CMyRichEditCtrl* Editor() const { return editor_; }
    QGroupBox* TextBox() const { return textBox_; }
    QLabel* HiddenId() const { return hiddenId_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CloseButton() const { return close_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* EditButton() const { return edit_; }
    QPushButton* DeleteButton() const { return delete_; }
    int Mode() const { return mode_; }
    bool IsTemplates() const { return tree_->Kind() == CMyTreeCtrl::Collection::Templates; }

    // Read after OK.
    QString ResultText() const { return resultText_; }

    SettingsTree* Settings() const { return env_.settings; }
    // Puts a node's text into the editor without writing it back into the node.
    void ShowText(const QString& text);

    // Edit and Delete are enabled while an item is selected.
    void UpdateButtons();
    // Writes the tree; a failed write is reported once per dialog.
    bool SaveTree();

    void OnAdd();
    void OnEdit();
    void OnDelete();
    virtual void OnBnClickedOk() = 0;
    void OnBnClickedCancel();

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

    DlgTreeCollection(CollectionEnv env, CMyTreeCtrl::Collection collection, int mode, std::int32_t selectId,
                      QWidget* parent);
    // The node id and the item flag of the selection, when an item with a node id is selected.
    const Tree::Node* SelectedNode() const;

    CollectionEnv env_;
    QString resultText_;

private:
    void BuildControls();
    void Setup(std::int32_t selectId);
    int ElementKind() const;
    int RunDialog(QDialog& dialog);
    void ReselectAfterDialog(QTreeWidgetItem* item);
    void OnEditorText(const QString& text);
    // Follows the tree's selection: caption, editor text and state, buttons and the remembered node.
    void OnTreeSelection(QTreeWidgetItem* item);
    void SaveRect();

    int mode_;
    CMyTreeCtrl* tree_ = nullptr;
    CMyRichEditCtrl* editor_ = nullptr;
    QGroupBox* textBox_ = nullptr;
    QLabel* hiddenId_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    AnchorLayout* anchors_ = nullptr;
    QFont treeFont_;
    QFont editorFont_;
    bool saveErrorShown_ = false;
    bool showingText_ = false;
    bool rectSaved_ = false;
    bool rectRestored_ = false;
};

// Query templates. Mode 1 ("Вставить") returns the selected template's text.
class DlgTreeQueries : public DlgTreeCollection {
    Q_OBJECT
public:
    // Opens with the template selected last time (LastTemplateId).
    DlgTreeQueries(CollectionEnv env, int mode, QWidget* parent = nullptr);
    void OnBnClickedOk() override;
};

// Instructions (system prompts). Mode 1 ("Применить") returns the selected instruction's id and text (0 and ""
// for a folder or no selection).
class DlgTreePrompts : public DlgTreeCollection {
    Q_OBJECT
public:
    DlgTreePrompts(CollectionEnv env, std::int32_t selectId, int mode, QWidget* parent = nullptr);
    void OnBnClickedOk() override;

    std::int32_t ResultId() const { return resultId_; }

private:
    std::int32_t resultId_ = 0;
};

// The last selected node of each collection.
std::int32_t LastTemplateId(const SettingsTree* settings);
std::int32_t LastPromptId(const SettingsTree* settings);

// The template collection in insert mode: the chosen template's text after "Вставить", nothing after "Закрыть".
std::optional<QString> ChooseTemplateText(QWidget* owner, const CollectionEnv& env);

struct PromptChoice {
    std::int32_t id = 0; // 0: a folder or nothing was chosen
    QString text;
};
// The instruction collection in choose mode, opened on currentId: the choice after "Применить", nothing after
// "Закрыть".
std::optional<PromptChoice> ChoosePrompt(QWidget* owner, const CollectionEnv& env, std::int32_t currentId);

// Both collections in browse mode.
void ShowTemplateCollection(QWidget* owner, const CollectionEnv& env);
void ShowPromptCollection(QWidget* owner, const CollectionEnv& env, std::int32_t selectId);
