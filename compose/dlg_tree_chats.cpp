/*
 * Runs the chat catalogue dialog over the caller's TreeChats copy. The constructor fills in
 * default ask, error and runDialog hooks, builds the controls, and reloads chats.dat into the copy
 * before filling the tree. Selecting a node shows a chat's info page, or an empty page for a
 * folder, in the preview. Every catalogue edit goes through ApplyChange, whether it comes from the
 * buttons or from the tree control, and a successful save sets changed_. Whichever of done or the
 * destructor runs first reports changed_ and unlinked_ to env_.changed, and does so only once. The
 * window rectangle is saved only if showEvent restored it.
 */
#include "compose/dlg_tree_chats.h"

#include "compose/dlg_add_rename.h"
#include "compose/html_ctrl.h"
#include "compose/tree_chats_ctrl.h"
#include "core/catalogue_ops.h"
#include "core/db_connection.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "dialogs/dialog_placement.h"
#include "dialogs/dialog_units.h"
#include "platform/message_box.h"
#include "platform/plain_text.h"
#include "render/chat_info_page.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>

namespace {

constexpr int kChatsRectSlot = 4;

// The speech bubble, the first picture of the catalogue strip.
QIcon SpeechBubbleIcon()
{
    // Only the top-left 16 by 16 square of the strip is taken. A strip smaller than that, or one
    // that failed to load and so has zero size, gives a null icon, which Setup then leaves unset.
    const QPixmap strip(QStringLiteral(":/icons/339.png"));
    if (strip.width() < 16 || strip.height() < 16)
        return {};
    return QIcon(strip.copy(0, 0, 16, 16));
}

} // namespace

DlgTreeChats::DlgTreeChats(ChatTreeEnv env, TreeChats& model, std::int32_t currentChatId, QWidget* parent)
    : QDialog(parent)
    , env_(std::move(env))
    , model_(model)
{
    // Each missing hook gets a default, so later code calls env_.ask, env_.error and
    // env_.runDialog without checking them. The default question box starts on No, so Enter does
    // not confirm a deletion.
    if (!env_.ask)
        env_.ask = [](QWidget* owner, const QString& text) {
            PlainMessageBox box(QMessageBox::NoIcon, QStringLiteral("Квиллора"), text,
                                QMessageBox::Yes | QMessageBox::No, owner);
            box.setDefaultButton(QMessageBox::No);
            return box.exec() == QMessageBox::Yes;
        };
    if (!env_.error)
        env_.error = [](QWidget* owner, const QString& text) {
            ShowMessageBox(owner, text, QMessageBox::Critical, QStringLiteral("Квиллора"));
        };
    // Child dialogs are run only through runDialog, so replacing it decides how the add and rename
    // dialogs end.
    if (!env_.runDialog)
        env_.runDialog = [](QDialog& dialog) { return dialog.exec(); };
    // BuildControls comes first because Setup connects to, and fills, the tree widget that
    // BuildControls creates.
    BuildControls();
    Setup(currentChatId);
}

DlgTreeChats::~DlgTreeChats()
{
    // This repeats done's bookkeeping for a dialog destroyed without finishing. The rectSaved_ and
    // finished_ flags keep the rectangle save and the changed call to a single run.
    SaveRect();
    // The child tree outlives this destructor body, so it is disconnected and silenced to keep a
    // selection change during teardown from reaching ShowPreview.
    tree_->disconnect(this);
    tree_->blockSignals(true);
    if (!finished_) {
        finished_ = true;
        if (changed_ && env_.changed)
            env_.changed(unlinked_);
    }
}

void DlgTreeChats::BuildControls()
{
    setWindowTitle(QStringLiteral("Чаты"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const DialogUnits du(this);
    resize(du.Size(539, 236));

    auto button = [this](const QString& text, const QRect& rect) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(rect);
        b->setAutoDefault(false);
        return b;
    };
    // Made in tab order: the keyboard starts on "Выбрать".
    choose_ = button(QStringLiteral("Выбрать"), du.Rect(401, 209, 62, 20));
    choose_->setDefault(true);
    close_ = button(QStringLiteral("Закрыть"), du.Rect(468, 209, 62, 20));
    tree_ = new TreeChatsCtrl(this);
    tree_->setGeometry(du.Rect(8, 2, 252, 198));
    frame_ = new QGroupBox(this);
    frame_->setGeometry(du.Rect(267, 0, 263, 201));
    new_ = button(QStringLiteral("Новый"), du.Rect(7, 209, 62, 20));
    edit_ = button(QStringLiteral("Изменить"), du.Rect(73, 209, 62, 20));
    delete_ = button(QStringLiteral("Удалить"), du.Rect(140, 209, 62, 20));
    // The editor offers the chat's instruction and models itself; here they stay hidden.
    prompts_ = button(QStringLiteral("Инструкции"), du.Rect(334, 209, 62, 20));
    prompts_->hide();
    models_ = button(QStringLiteral("Модели ИИ"), du.Rect(267, 209, 62, 20));
    models_->hide();

    // The preview sits inside the group box, 1 pixel in from each side, 20 below its top to leave
    // room for the title, and 2 above its bottom. For example, a box from (400,0) to (794,300)
    // gives a preview from (401,20) to (793,298).
    const QRect box = frame_->geometry();
    preview_ = new HtmlCtrl(this, env_.useWebEngine);
    preview_->setGeometry(QRect(QPoint(box.left() + 1, box.top() + 20), QPoint(box.right() - 1, box.bottom() - 2)));
    // The frame is sent below its siblings so it does not cover the preview and tree drawn over
    // it.
    frame_->lower();

    connect(choose_, &QPushButton::clicked, this, &DlgTreeChats::OnChoose);
    connect(close_, &QPushButton::clicked, this, &DlgTreeChats::OnClose);
    connect(new_, &QPushButton::clicked, this, &DlgTreeChats::OnNew);
    connect(edit_, &QPushButton::clicked, this, &DlgTreeChats::OnEdit);
    connect(delete_, &QPushButton::clicked, this, &DlgTreeChats::OnDelete);
}

void DlgTreeChats::Setup(std::int32_t currentChatId)
{
    const QIcon icon = SpeechBubbleIcon();
    if (!icon.isNull())
        setWindowIcon(icon);

    connect(tree_, &TreeChatsCtrl::nodeSelected, this, &DlgTreeChats::ShowPreview);
    // The tree control gets ApplyChange as its way to change the catalogue, so its own edits pass
    // through the same file lock and changed_ flag as the buttons' edits.
    tree_->SetModel(&model_, [this](const std::function<bool(TreeChats&)>& change) { return ApplyChange(change); });
    treeFont_ = QFont(QStringLiteral("Segoe UI"));
    treeFont_.setStyleHint(QFont::SansSerif);
    treeFont_.setWeight(QFont::Normal);
    treeFont_.setPixelSize(14);
    tree_->setFont(treeFont_);

    // The caller's copy may be older than the file (a query filed meanwhile); a file that cannot be read leaves
    // the copy as it is.
    if (QFileInfo::exists(ChatsFile()))
        model_.Load(ChatsFile());

    // FillAndSelect returns the item of currentChatId if there is one. With none, focus and
    // scrolling stay as they are.
    if (QTreeWidgetItem* current = tree_->FillAndSelect(currentChatId)) {
        tree_->setFocus();
        tree_->ShowItem(current);
    }

    anchors_ = new AnchorLayout(this);
    for (QWidget* w : {choose_, close_, prompts_, models_})
        anchors_->AddAnchor(w, 1, 1, 0, 0);
    for (QWidget* w : {new_, edit_, delete_})
        anchors_->AddAnchor(w, 0, 1, 0, 0);
    anchors_->AddAnchor(tree_, 0, 0, 0.5, 1);
    anchors_->AddAnchor(preview_, 0.5, 0, 0.5, 1);
    anchors_->AddAnchor(frame_, 0.5, 0, 0.5, 1);
}

void DlgTreeChats::showEvent(QShowEvent* event)
{
    // Restored once the window exists, so that the frame around the stored outer rectangle is known.
    if (!rectRestored_) {
        rectRestored_ = true;
        RestoreDialogRect(this, env_.settings, kChatsRectSlot);
    }
    QDialog::showEvent(event);
}

QString DlgTreeChats::ChatsFile() const { return env_.dataPath + QStringLiteral("chats.dat"); }

bool DlgTreeChats::ApplyChange(const std::function<bool(TreeChats&)>& change)
{
    // ChangeCatalogue applies the change to chats.dat and reports one of four outcomes. Only Saved
    // marks changed_. Both failure cases tell the user, naming the file with native separators,
    // and return false without touching changed_.
    switch (ChangeCatalogue(ChatsFile(), env_.db, change, model_, false)) {
    case TreeChange::Saved: changed_ = true; return true;
    case TreeChange::NotChanged: return false;
    case TreeChange::LoadFailed:
        env_.error(this, QStringLiteral("Не удалось прочитать файл %1. Изменение каталога чатов не сохранено.")
                             .arg(QDir::toNativeSeparators(ChatsFile())));
        return false;
    case TreeChange::SaveFailed:
        env_.error(this, QStringLiteral("Не удалось записать файл %1. Изменение каталога чатов не сохранено.")
                             .arg(QDir::toNativeSeparators(ChatsFile())));
        return false;
    }
    // Reached only for a value outside the four handled cases.
    return false;
}

void DlgTreeChats::ShowPreview(QTreeWidgetItem* item)
{
    // The title follows the item even when no node is found for it. In that case the preview keeps
    // its previous page and previewHtml_ is not replaced.
    frame_->setTitle(item ? MnemonicFree(item->text(0)) : QString());
    const std::int32_t id = TreeChatsCtrl::NodeId(item);
    const TreeChats::NodePtr node = id != 0 ? model_.FindById(id) : nullptr;
    if (!node)
        return;
    QString html;
    if (node->kind == NodeKind::Chat) {
        // A chat's page is built from the model, the database (which may be null), and prompts.dat
        // in the data folder.
        ChatInfoPage page(&model_, env_.db, env_.dataPath + QStringLiteral("prompts.dat"));
        page.BuildPlainPage(id, html);
    } else if (node->kind == NodeKind::Folder) {
        html = PanelPageHeader() + QStringLiteral("</body></html>");
    } else {
        // Any other node kind leaves both the preview and previewHtml_ as they were.
        return;
    }
    previewHtml_ = html;
    WriteHtmlToView(preview_, html);
}

void DlgTreeChats::Reselect(QTreeWidgetItem* item)
{
    if (!item)
        return;
    tree_->setFocus();
    tree_->ShowItem(item);
}

void DlgTreeChats::OnNew()
{
    QTreeWidgetItem* selected = tree_->SelectedItem();
    // This tells DlgQueryAdd where the new node can go: nothing selected, a folder selected, or an
    // element selected. A selected item whose node is not found counts as an element.
    int nesting = AddNestingNothing;
    if (selected) {
        const TreeChats::NodePtr node = model_.FindById(TreeChatsCtrl::NodeId(selected));
        nesting = node && node->kind == NodeKind::Folder ? AddNestingFolder : AddNestingElement;
    }
    DlgQueryAdd dialog(nesting, ElementKindChat, this);
    if (env_.runDialog(dialog) == QDialog::Accepted) {
        // The name goes in as typed; only a blank one is refused.
        if (!dialog.name.trimmed().isEmpty()) {
            if (QTreeWidgetItem* item = tree_->AddItem(dialog.elementType, dialog.name))
                Reselect(item);
        }
    } else {
        // On Cancel, focus returns to the item that was selected. An accepted dialog with a blank
        // name changes nothing here.
        Reselect(selected);
    }
}

void DlgTreeChats::OnEdit()
{
    QTreeWidgetItem* selected = tree_->SelectedItem();
    const std::int32_t id = TreeChatsCtrl::NodeId(selected);
    const TreeChats::NodePtr node = id != 0 ? model_.FindById(id) : nullptr;
    const bool folder = node && node->kind == NodeKind::Folder;
    // The rename dialog starts from the label as shown, untrimmed.
    DlgQueryEdit dialog(folder, selected ? selected->text(0) : QString(), ElementKindChat, this);
    if (env_.runDialog(dialog) == QDialog::Accepted) {
        const QString name = dialog.name.trimmed();
        if (!name.isEmpty() && selected && id != 0) {
            // The rename runs on the tree that ApplyChange hands over, finding the node again by
            // id and refusing the root. The item's label and the frame title change only after the
            // file was saved.
            const bool renamed = ApplyChange([id, &name](TreeChats& tree) {
                const TreeChats::NodePtr target = tree.FindById(id);
                if (!target || target == tree.root)
                    return false;
                target->name = name;
                return true;
            });
            if (renamed) {
                selected->setText(0, name);
                frame_->setTitle(MnemonicFree(name));
            }
        }
    }
    // Reselect runs whether the dialog was accepted or cancelled, so focus always comes back to
    // the tree.
    Reselect(selected);
}

void DlgTreeChats::OnDelete()
{
    QTreeWidgetItem* selected = tree_->SelectedItem();
    const std::int32_t id = TreeChatsCtrl::NodeId(selected);
    const TreeChats::NodePtr node = id != 0 ? model_.FindById(id) : nullptr;
    const QString question = node && node->kind == NodeKind::Folder
                                 ? QStringLiteral("Удалить папку и все ее содержимое?")
                                 : QStringLiteral("Удалить чат?");
    // The question is asked before the selection is checked. After Yes with nothing selected, the
    // method returns without a change.
    if (!env_.ask(this, question)) {
        Reselect(selected);
        return;
    }
    if (!selected || id == 0)
        return;
    // The rows are filled inside the change, so they come from the file's tree rather than from
    // the copy.
    std::vector<std::int64_t> rows;
    const bool removed = ApplyChange([id, &rows](TreeChats& tree) {
        // From the file's tree: also what a query filed there just now.
        rows = StoredQueriesUnder(tree.FindById(id));
        return tree.RemoveFromParent(id);
    });
    if (!removed)
        return;
    // The rows are unlinked only once the catalogue no longer holds their nodes.
    if (!rows.empty() && env_.db && env_.db->isOpen()) {
        UnlinkStoredQueries(*env_.db, rows);
        unlinked_ = true;
    }
    // The item is deleted only after the file was saved. Deleting a QTreeWidgetItem also deletes
    // its children.
    delete selected;
}

void DlgTreeChats::OnChoose()
{
    // A folder, a model or query node, or no selection all leave id 0 and an empty name, and the
    // dialog still closes as Accepted.
    chosenId_ = 0;
    chosenName_.clear();
    const std::int32_t id = TreeChatsCtrl::NodeId(tree_->SelectedItem());
    if (const TreeChats::NodePtr node = id != 0 ? model_.FindById(id) : nullptr; node && node->kind == NodeKind::Chat) {
        chosenId_ = node->id;
        chosenName_ = node->name;
    }
    // The chat mode setting becomes 1 only when a chat was chosen, and 0 otherwise.
    if (env_.settings)
        env_.settings->SetInt(pos::kChatMode, chosenId_ != 0 ? 1 : 0);
    QDialog::accept();
}

void DlgTreeChats::OnClose() { QDialog::reject(); }

// Enter and Escape take the same paths as the "Выбрать" and "Закрыть" buttons.
void DlgTreeChats::accept() { OnChoose(); }

void DlgTreeChats::reject() { OnClose(); }

// Both OK and Cancel end here, so the rectangle is saved and env_.changed runs before the dialog
// closes, not later in the destructor.
void DlgTreeChats::done(int result)
{
    SaveRect();
    if (!finished_) {
        finished_ = true;
        if (changed_ && env_.changed)
            env_.changed(unlinked_);
    }
    QDialog::done(result);
}

void DlgTreeChats::SaveRect()
{
    // A dialog that was never shown has no place of its own to remember.
    if (rectSaved_ || !rectRestored_)
        return;
    rectSaved_ = true;
    SaveDialogRect(this, env_.settings, kChatsRectSlot);
}
