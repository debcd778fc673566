/*
 * Runs the template and instruction collections as one dialog class, specialised by DlgTreeQueries
 * and DlgTreePrompts. The two differ in the collection the tree control loads, the settings key
 * and rectangle slot they use, and what OK returns. Selecting a node shows its text in the marker
 * editor, read-only for folders. Typing writes the text straight into the selected node in the
 * tree control's model, and it reaches the file on the next SaveTree: after add, rename or delete,
 * or on OK or Close. SaveTree reports only its first failure. The entry functions at the end run
 * one of the dialogs modally and turn Accepted into the chosen text or id.
 */
#include "compose/dlg_tree_collections.h"

#include "compose/dlg_add_rename.h"
#include "compose/marker_edit.h"
#include "compose/marker_scanner.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "dialogs/dialog_placement.h"
#include "dialogs/dialog_units.h"
#include "platform/message_box.h"
#include "platform/plain_text.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>

namespace {

constexpr int kTemplatesRectSlot = 2;
constexpr int kPromptsRectSlot = 5;

// Builds a normal-weight font of the given family, sized in pixels rather than points, with a
// style hint as fallback when the family is missing.
QFont CollectionFont(const QString& family, int pixelHeight, QFont::StyleHint hint)
{
    QFont font(family);
    font.setStyleHint(hint);
    font.setWeight(QFont::Normal);
    font.setPixelSize(pixelHeight);
    return font;
}

} // namespace

std::int32_t LastTemplateId(const SettingsTree* settings)
{
    // Returns 0 when there are no settings. The stored value is narrowed to 32 bits.
    return settings ? static_cast<std::int32_t>(settings->Int(pos::kLastTemplateId, 0)) : 0;
}

std::int32_t LastPromptId(const SettingsTree* settings)
{
    return settings ? static_cast<std::int32_t>(settings->Int(pos::kLastPromptId, 0)) : 0;
}

DlgTreeCollection::DlgTreeCollection(CollectionEnv env, CMyTreeCtrl::Collection collection, int mode,
                                     std::int32_t selectId, QWidget* parent)
    : QDialog(parent)
    , env_(std::move(env))
    , mode_(mode)
{
    // The defaults let later code call ask, error and runDialog unchecked. The default question
    // answers No on Enter.
    if (!env_.ask)
        env_.ask = [](QWidget* owner, const QString& text) { return AskYesNo(owner, text, QMessageBox::No); };
    if (!env_.error)
        env_.error = [](QWidget* owner, const QString& text) { ShowMessageBox(owner, text, QMessageBox::Critical); };
    if (!env_.runDialog)
        env_.runDialog = [](QDialog& dialog) { return dialog.exec(); };
    // The tree control is created before BuildControls, which places it and starts the tab order
    // from it.
    tree_ = new CMyTreeCtrl(collection, env_.dataPath, this);
    BuildControls();
    Setup(selectId);
}

DlgTreeCollection::~DlgTreeCollection()
{
    SaveRect();
    // The tree and the editor outlive this part of the object while the widget tears its children down.
    tree_->disconnect(this);
    tree_->blockSignals(true);
    // onTextEdited is cleared so that a late text change does not call OnEditorText on a
    // half-destroyed dialog. The marker thread is stopped while the editor still exists.
    editor_->onTextEdited = nullptr;
    editor_->StopMarkerThread();
}

void DlgTreeCollection::BuildControls()
{
    const bool templates = IsTemplates();
    setWindowTitle(templates ? QStringLiteral("Шаблоны запросов (пользовательских промптов)")
                             : QStringLiteral("Коллекция инструкций для ИИ (системные промпты)"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    const DialogUnits du(this);
    resize(du.Size(520, 234));

    auto button = [this](const QString& text, const QRect& rect) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(rect);
        b->setAutoDefault(false);
        return b;
    };
    ok_ = button(templates ? QStringLiteral("Вставить") : QStringLiteral("Применить"), du.Rect(381, 207, 62, 20));
    ok_->setDefault(true);
    close_ = button(QStringLiteral("Закрыть"), du.Rect(448, 207, 62, 20));
    tree_->setGeometry(du.Rect(8, 2, 245, 198));
    textBox_ = new QGroupBox(this);
    textBox_->setGeometry(du.Rect(258, 0, 252, 201));
    editor_ = new CMyRichEditCtrl(this);
    // The editor is inset 4 pixels on the left, right and bottom from its template rectangle, to
    // sit inside the group box.
    editor_->setGeometry(du.Rect(260, 13, 249, 187).adjusted(4, 0, -4, -4));
    editor_->setLineWrapMode(QTextEdit::WidgetWidth);
    editor_->setTabChangesFocus(false);
    add_ = button(QStringLiteral("Добавить"), du.Rect(7, 207, 62, 20));
    edit_ = button(QStringLiteral("Изменить"), du.Rect(73, 207, 62, 20));
    delete_ = button(QStringLiteral("Удалить"), du.Rect(140, 207, 62, 20));
    // Holds the selected node's id as text and is never shown. OnTreeSelection keeps it current.
    hiddenId_ = new TextLabel(QStringLiteral(" 0"), this);
    hiddenId_->setGeometry(du.Rect(486, 0, 16, 8));
    hiddenId_->hide();
    textBox_->lower();
    // An explicit tab order is set because the tree was created before BuildControls and would
    // otherwise come first in creation order only by chance of construction.
    setTabOrder(tree_, editor_);
    setTabOrder(editor_, add_);
    setTabOrder(add_, edit_);
    setTabOrder(edit_, delete_);
    setTabOrder(delete_, ok_);
    setTabOrder(ok_, close_);

    connect(ok_, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(close_, &QPushButton::clicked, this, &DlgTreeCollection::OnBnClickedCancel);
    connect(add_, &QPushButton::clicked, this, &DlgTreeCollection::OnAdd);
    connect(edit_, &QPushButton::clicked, this, &DlgTreeCollection::OnEdit);
    connect(delete_, &QPushButton::clicked, this, &DlgTreeCollection::OnDelete);
}

void DlgTreeCollection::Setup(std::int32_t selectId)
{
    const bool templates = IsTemplates();
    setWindowIcon(LoadPngIcon(templates ? 362 : 363, 16));
    connect(tree_, &CMyTreeCtrl::nodeSelected, this, &DlgTreeCollection::OnTreeSelection);
    connect(tree_, &CMyTreeCtrl::treeChanged, this, &DlgTreeCollection::SaveTree);
    // In Browse mode OK is hidden, so only Close, which saves, ends the dialog.
    if (mode_ == CollectionBrowse)
        ok_->hide();
    treeFont_ = CollectionFont(QStringLiteral("Segoe UI"), 14, QFont::SansSerif);
    tree_->setFont(treeFont_);

    editor_->SetOwner(templates ? MarkerOwner::TemplateCollection : MarkerOwner::PromptCollection);
    editor_->onTextEdited = [this](const QString& text) { OnEditorText(text); };
    // Marker ranges found by the scanner are coloured in the editor's own context.
    connect(editor_, &CMyRichEditCtrl::markerRanges, editor_,
            [editor = editor_](const QList<MarkerRange>& ranges) { ApplyMarkerHighlights(*editor, ranges); });

    // LoadTree returns the item for selectId, if that item exists.
    if (QTreeWidgetItem* item = tree_->LoadTree(selectId)) {
        tree_->setFocus();
        tree_->SelectItem(item);
    }

    editorFont_ = CollectionFont(QStringLiteral("Consolas"), 16, QFont::TypeWriter);
    editor_->setFont(editorFont_);
    editor_->document()->setDefaultFont(editorFont_);
    // The marker thread starts only after the editor font is set.
    editor_->StartMarkerThread();
    editor_->OnEnChange();

    anchors_ = new AnchorLayout(this);
    anchors_->AddAnchor(ok_, 1, 1, 0, 0);
    anchors_->AddAnchor(close_, 1, 1, 0, 0);
    for (QWidget* w : {add_, edit_, delete_})
        anchors_->AddAnchor(w, 0, 1, 0, 0);
    anchors_->AddAnchor(tree_, 0, 0, 0.5, 1);
    anchors_->AddAnchor(hiddenId_, 1, 0, 0, 0);
    anchors_->AddAnchor(editor_, 0.5, 0, 0.5, 1);
    anchors_->AddAnchor(textBox_, 0.5, 0, 0.5, 1);

    // Edit and Delete start disabled when LoadTree selected nothing.
    UpdateButtons();
}

void DlgTreeCollection::showEvent(QShowEvent* event)
{
    // Restored once the window exists, so that the frame around the stored outer rectangle is known.
    if (!rectRestored_) {
        rectRestored_ = true;
        RestoreDialogRect(this, env_.settings, IsTemplates() ? kTemplatesRectSlot : kPromptsRectSlot);
    }
    QDialog::showEvent(event);
}

int DlgTreeCollection::ElementKind() const { return IsTemplates() ? ElementKindTemplate : ElementKindInstruction; }

int DlgTreeCollection::RunDialog(QDialog& dialog) { return env_.runDialog(dialog); }

void DlgTreeCollection::ShowText(const QString& text)
{
    // The flag makes OnEditorText ignore the SetText below, so showing a node never writes its
    // text back into the model.
    showingText_ = true;
    editor_->SetText(text);
    // Coloured at once: the scanner's full-scan flag can be taken by a scan of the text shown before.
    ApplyMarkerHighlights(*editor_, ScanAllMarkers(text));
    showingText_ = false;
}

void DlgTreeCollection::OnEditorText(const QString& text)
{
    if (showingText_)
        return;
    // Only the selected element's text changes, and never the root's. The change lives in memory
    // until SaveTree runs.
    const Tree::NodePtr node = tree_->Model().FindById(CMyTreeCtrl::ItemId(tree_->SelectedItem()));
    if (node && node->IsItem() && node != tree_->Model().root)
        node->text = text;
}

const Tree::Node* DlgTreeCollection::SelectedNode() const
{
    const std::int32_t id = CMyTreeCtrl::ItemId(tree_->SelectedItem());
    if (id == 0)
        return nullptr;
    return tree_->Model().FindById(id).get();
}

void DlgTreeCollection::OnTreeSelection(QTreeWidgetItem* item)
{
    textBox_->setTitle(item ? MnemonicFree(item->text(0)) : QString());
    if (!item)
        return;
    const std::int32_t id = CMyTreeCtrl::ItemId(item);
    hiddenId_->setText(QString::number(id));
    // Id 0 shows empty text and leaves buttons and settings as they were.
    if (id == 0) {
        ShowText(QString());
        return;
    }
    // Id 1 leaves the editor, buttons and settings unchanged.
    if (id == 1)
        return;
    const Tree::NodePtr node = tree_->Model().FindById(id);
    if (!node) {
        // A node missing from the model shows a placeholder text instead.
        ShowText(QStringLiteral("[данные пункта удалены из-за сбоя при переносе]"));
        return;
    }
    editor_->SetFullScan();
    const bool element = node->IsItem();
    // Only the templates dialog disables OK on folders. In the prompts dialog OK stays enabled on
    // a folder and returns id 0.
    if (IsTemplates())
        ok_->setEnabled(element);
    editor_->setReadOnly(!element);
    ShowText(element ? node->text : QString());
    UpdateButtons();
    // The id is read back by LastTemplateId or LastPromptId the next time the dialog opens.
    if (env_.settings)
        env_.settings->SetInt(IsTemplates() ? pos::kLastTemplateId : pos::kLastPromptId, id);
}

void DlgTreeCollection::UpdateButtons()
{
    const bool selected = tree_->SelectedItem() != nullptr;
    edit_->setEnabled(selected);
    delete_->setEnabled(selected);
}

bool DlgTreeCollection::SaveTree()
{
    if (tree_->SaveTree())
        return true;
    // Only the first failure in the dialog's life is shown. Later failures return false silently.
    if (!saveErrorShown_) {
        saveErrorShown_ = true;
        env_.error(this, QStringLiteral("Не удалось записать файл %1. Изменения коллекции не сохранены.")
                             .arg(QDir::toNativeSeparators(tree_->FilePath())));
    }
    return false;
}

void DlgTreeCollection::ReselectAfterDialog(QTreeWidgetItem* item)
{
    if (!item)
        return;
    tree_->setFocus();
    tree_->SelectItem(item);
}

void DlgTreeCollection::OnAdd()
{
    QTreeWidgetItem* selected = tree_->SelectedItem();
    int nesting = AddNestingNothing;
    if (selected) {
        const Tree::Node* node = SelectedNode();
        nesting = node && node->IsFolder() ? AddNestingFolder : AddNestingElement;
    }
    DlgQueryAdd dialog(nesting, ElementKind(), this);
    if (RunDialog(dialog) == QDialog::Accepted) {
        if (!dialog.name.trimmed().isEmpty()) {
            // The name goes in as typed; only a blank one is refused.
            if (QTreeWidgetItem* item = tree_->AddItem(dialog.elementType, dialog.name)) {
                tree_->setFocus();
                tree_->SelectItem(item);
                SaveTree();
            }
        }
    } else if (selected) {
        ReselectAfterDialog(selected);
    }
}

void DlgTreeCollection::OnEdit()
{
    QTreeWidgetItem* selected = tree_->SelectedItem();
    const QString current = selected ? selected->text(0) : QString();
    const Tree::Node* found = SelectedNode();
    const bool folder = found && found->IsFolder();
    DlgQueryEdit dialog(folder, current, ElementKind(), this);
    if (RunDialog(dialog) == QDialog::Accepted) {
        const QString name = dialog.name.trimmed();
        // The node is found again from the current selection after the dialog closes, and the root
        // is never renamed.
        const Tree::NodePtr node = tree_->Model().FindById(CMyTreeCtrl::ItemId(tree_->SelectedItem()));
        if (!name.isEmpty() && selected && node && node != tree_->Model().root) {
            node->name = name;
            selected->setText(0, name);
            textBox_->setTitle(MnemonicFree(name));
            SaveTree();
        }
    }
    ReselectAfterDialog(selected);
}

void DlgTreeCollection::OnDelete()
{
    QTreeWidgetItem* selected = tree_->SelectedItem();
    const Tree::Node* node = SelectedNode();
    QString question;
    if (node && node->IsFolder())
        question = QStringLiteral("Удалить папку и все ее содержимое?");
    else
        question = IsTemplates() ? QStringLiteral("Удалить шаблон запроса?") : QStringLiteral("Удалить инструкцию?");
    if (env_.ask(this, question)) {
        const std::int32_t id = CMyTreeCtrl::ItemId(selected);
        if (selected && id != 0) {
            // The node leaves the model first, then the item leaves the tree, and the whole tree
            // is saved.
            tree_->Model().RemoveFromParent(id);
            tree_->DeleteItem(selected);
            SaveTree();
        }
    } else {
        ReselectAfterDialog(selected);
    }
}

void DlgTreeCollection::OnBnClickedCancel()
{
    // Close saves too, so edits typed into the editor are kept without OK.
    SaveTree();
    QDialog::reject();
}

void DlgTreeCollection::accept() { OnBnClickedOk(); }

void DlgTreeCollection::reject() { OnBnClickedCancel(); }

void DlgTreeCollection::SaveRect()
{
    // A dialog that was never shown has no place of its own to remember.
    if (rectSaved_ || !rectRestored_)
        return;
    rectSaved_ = true;
    SaveDialogRect(this, env_.settings, IsTemplates() ? kTemplatesRectSlot : kPromptsRectSlot);
}

// --- DlgTreeQueries ---

DlgTreeQueries::DlgTreeQueries(CollectionEnv env, int mode, QWidget* parent)
    : DlgTreeCollection(std::move(env), CMyTreeCtrl::Collection::Templates, mode, LastTemplateId(env.settings), parent)
{
}

void DlgTreeQueries::OnBnClickedOk()
{
    SaveTree();
    const Tree::Node* node = SelectedNode();
    // For a folder or no selection, resultText_ keeps whatever value it had before.
    if (node && node->IsItem())
        resultText_ = Editor()->toPlainText();
    QDialog::accept();
}

// --- DlgTreePrompts ---

DlgTreePrompts::DlgTreePrompts(CollectionEnv env, std::int32_t selectId, int mode, QWidget* parent)
    : DlgTreeCollection(std::move(env), CMyTreeCtrl::Collection::Prompts, mode, selectId, parent)
{
}

void DlgTreePrompts::OnBnClickedOk()
{
    SaveTree();
    // The id is 0 unless an element is selected. A folder clears the text, while no selection
    // leaves the text as it was.
    resultId_ = 0;
    if (const Tree::Node* node = SelectedNode()) {
        if (node->IsItem()) {
            resultText_ = Editor()->toPlainText();
            resultId_ = node->id;
        } else {
            resultText_.clear();
        }
    }
    QDialog::accept();
}

// --- Entry points ---

std::optional<QString> ChooseTemplateText(QWidget* owner, const CollectionEnv& env)
{
    // Choose mode shows OK ("Вставить"). Cancel, Escape or closing the window gives nothing.
    DlgTreeQueries dialog(env, CollectionChoose, owner);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.ResultText();
}

std::optional<PromptChoice> ChoosePrompt(QWidget* owner, const CollectionEnv& env, std::int32_t currentId)
{
    DlgTreePrompts dialog(env, currentId, CollectionChoose, owner);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // After OK on a folder, this is id 0 with empty text. A caller treats that as no instruction.
    return PromptChoice{dialog.ResultId(), dialog.ResultText()};
}

void ShowTemplateCollection(QWidget* owner, const CollectionEnv& env)
{
    // Browse mode returns nothing: edits reach the file through SaveTree while the dialog runs and
    // when it closes.
    DlgTreeQueries dialog(env, CollectionBrowse, owner);
    dialog.exec();
}

void ShowPromptCollection(QWidget* owner, const CollectionEnv& env, std::int32_t selectId)
{
    DlgTreePrompts dialog(env, selectId, CollectionBrowse, owner);
    dialog.exec();
}
