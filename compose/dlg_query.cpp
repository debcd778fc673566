/*
 * Runs the dialog in which the user writes a request to the AI models and picks its context,
 * models, instruction and attached files. The context is either the single request (0) or a chat
 * id, and it keys the drafts kept by buffers_. Setup takes the context from the catalogue
 * selection first, otherwise from a stored card and the last chat in settings, and only then loads
 * the editor text. In chat mode, models, instruction and files live in the chat's node in
 * chats.dat and are written through SaveChats; for the single request they live in the settings.
 * Every context switch stores the editor text under the old context before loading the new one,
 * and closed_ and rectSaved_ make the final draft and rectangle saves happen once, whichever of
 * accept, reject or the destructor comes first.
 */
#include "compose/dlg_query.h"

#include "compose/dlg_tree_collections.h"
#include "compose/html_ctrl.h"
#include "compose/side_panel.h"
#include "core/card_store.h"
#include "core/chat_record.h"
#include "core/chat_tree_ops.h"
#include "core/db_connection.h"
#include "core/models_table.h"
#include "core/path_list.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree.h"
#include "core/chats_file.h"
#include "core/tree_file_lock.h"
#include "dialogs/dialog_placement.h"
#include "dialogs/dialog_units.h"
#include "platform/message_box.h"
#include "platform/plain_text.h"
#include "render/chat_info_page.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace {

// Setup sets this and the destructor clears it only while it still points to that dialog, so a
// dialog set up later keeps its registration; ActiveQueryDialog hands it out and it is null until
// a dialog is set up.
DlgQuery* g_activeQueryDialog = nullptr;

// Font for the chat line and the model line; UpdateCaptions and UpdateModels set it again after
// each text change.
QFont CaptionFont()
{
    QFont font(QStringLiteral("Calibri"));
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    return font;
}

// The chat or single-request icon: a click on it switches the context.
class ContextIconWidget : public QWidget {
public:
    // The icon getter is called at each paint, so the widget draws whatever icon the caller
    // returns at that moment; NoFocus keeps it out of the tab chain.
    ContextIconWidget(QWidget* parent, std::function<const QIcon&()> icon, std::function<void()> clicked)
        : QWidget(parent)
        , icon_(std::move(icon))
        , clicked_(std::move(clicked))
    {
        setObjectName(QStringLiteral("contextIcon"));
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // A null icon leaves the widget blank; otherwise the icon is scaled to the whole widget
    // rectangle.
    void paintEvent(QPaintEvent*) override
    {
        const QIcon& icon = icon_();
        if (icon.isNull())
            return;
        QPainter painter(this);
        icon.paint(&painter, rect());
    }

    // Only a left press is consumed and runs the callback; other buttons go on to QWidget's own
    // handling.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            event->accept();
            clicked_();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    std::function<const QIcon&()> icon_;
    std::function<void()> clicked_;
};

// Id 0 stands for the single request, so it gives null without a lookup; any node that is not a
// Chat also gives null.
TreeChats::NodePtr ChatNode(const TreeChats& tree, std::int32_t id)
{
    if (id == 0)
        return nullptr;
    auto node = tree.FindById(id);
    return node && node->kind == NodeKind::Chat ? node : nullptr;
}

} // namespace

DlgQuery* ActiveQueryDialog() { return g_activeQueryDialog; }

// Climbs from the selected catalogue node to its chat: a chat is returned as it is, a model node
// climbs one parent, any other non-folder node climbs two, and a folder gives null. If a parent
// has expired or the node reached is not a Chat, the result is null.
TreeChats::NodePtr ChatOfCatalogueNode(const TreeChats& tree, std::int32_t nodeId)
{
    if (nodeId == 0)
        return nullptr;
    TreeChats::NodePtr node = tree.FindById(nodeId);
    if (!node)
        return nullptr;
    int up = 0;
    switch (node->kind) {
    case NodeKind::Folder: return nullptr;
    case NodeKind::Chat: up = 0; break;
    case NodeKind::Model: up = 1; break;
    default: up = 2; break;
    }
    // parent is a weak pointer: lock gives null once the parent is gone, which ends the loop and
    // the function returns null.
    for (; node && up > 0; --up)
        node = node->parent.lock();
    return node && node->kind == NodeKind::Chat ? node : nullptr;
}

// Joins the models with a bullet separator; an entry with neither id nor name shows the notice
// with its model identifier instead.
QString ModelLineText(const std::vector<ModelEntry>& models)
{
    QString line;
    for (const ModelEntry& m : models) {
        if (!line.isEmpty())
            line += QStringLiteral("  •  ");
        if (m.id == 0 && m.name.isEmpty()) {
            // A card or a chat may name a model the catalogue does not hold (yet).
            line += Sentence(u"модель %1 отсутствует в каталоге", SetApart(m.model));
            continue;
        }
        // The prename prefix is shown only for up to three models: two named models give "pre:
        // name  •  pre: name", four give four bare names, which keeps the line short.
        if (models.size() <= 3 && !m.prename.isEmpty())
            line += Sentence(u"%1: %2", SetApart(m.prename), SetApart(m.name));
        else
            line += SetApart(m.name).Text();
    }
    return line;
}

DlgQuery::DlgQuery(QueryEditorEnv env, std::uint64_t cardId, QWidget* parent)
    : QDialog(parent)
    , env_(std::move(env))
    , hooks_(env_.hooks)
    , cardId_(cardId)
{
    // Default callbacks are filled in here so that Message and env_.error can be called everywhere
    // without a null check.
    if (!env_.message)
        env_.message = [](QWidget* owner, const QString& text) { ShowMessageBox(owner, text); };
    if (!env_.error)
        env_.error = [](QWidget* owner, const QString& text) { ShowMessageBox(owner, text, QMessageBox::Critical); };
    if (!env_.db)
        unopenedDb_ = std::make_unique<Database>(); // the buffers' reads and writes fail, as with a lost file
    // buffers_ must exist before Setup, which loads the first draft through it; the name lambda
    // reads chats_ when it is called, so it sees the chats that Setup loads later.
    buffers_ = std::make_unique<QueryBuffers>(env_.db ? *env_.db : *unopenedDb_,
                                              [this](std::int64_t id) { return ChatNameById(id); });
    BuildControls();
    Setup();
}

// SaveRect is once-only; the draft is saved as not-OK only when neither accept nor reject has
// already saved it.
DlgQuery::~DlgQuery()
{
    SaveRect();
    if (!closed_) {
        SaveQueryBuffer(false);
        closed_ = true;
    }
    if (g_activeQueryDialog == this)
        g_activeQueryDialog = nullptr;
}

void DlgQuery::BuildControls()
{
    setWindowTitle(QStringLiteral("Определение запроса к ИИ"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setSizeGripEnabled(true);
    // Sizes are given in dialog units and converted by DialogUnits, so the layout follows the
    // dialog's font.
    const DialogUnits du(this);
    resize(du.Size(477, 323));

    auto button = [this](const char* name, const QString& text, QRect rect) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        // No button becomes default by having focus; only OK is default, so Enter outside the
        // editor goes to OK.
        b->setAutoDefault(false);
        b->setGeometry(rect);
        return b;
    };
    auto group = [this](const char* name, const QString& text, QRect rect) {
        auto* g = new QGroupBox(text, this);
        g->setObjectName(QLatin1String(name));
        g->setGeometry(rect);
        // Lowered so that the frame stays beneath the controls placed over it.
        g->lower();
        return g;
    };

    auto* ok = button("okButton", QStringLiteral("OK"), du.Rect(342, 295, 60, 18));
    ok->setDefault(true);
    auto* cancel = button("cancelButton", QStringLiteral("Отмена"), du.Rect(407, 295, 60, 18));
    auto* modelBox = group("modelBox", QStringLiteral("Модель"), du.Rect(12, 36, 456, 29));
    auto* extraBox = group("extraBox", QStringLiteral("Дополнительно"), du.Rect(296, 70, 171, 217));
    auto* editBox = group("editBox", QStringLiteral("Запрос / Пользовательский промпт"), du.Rect(12, 70, 274, 217));
    chatBox_ = group("chatBox", QStringLiteral("Чат"), du.Rect(38, 3, 429, 29));

    editor_ = new CMyRichEditCtrl(this);
    editor_->setObjectName(QStringLiteral("requestEdit"));
    // The editor is placed inside editBox's frame, inset a little more at the top to clear the
    // group title.
    editor_->setGeometry(du.Rect(13, 80, 272, 206).adjusted(4, 8, -4, -4));
    QFont mono(QStringLiteral("Consolas"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSize(10);
    editor_->setFont(mono);
    editor_->setTextColor(Qt::black);

    modelLabel_ = new TextLabel(this);
    modelLabel_->setObjectName(QStringLiteral("modelLine"));
    modelLabel_->setGeometry(du.Rect(16, 47, 419, 12));
    modelLabel_->setFont(CaptionFont());
    chatLine_ = new TextLabel(this);
    chatLine_->setObjectName(QStringLiteral("chatLine"));
    chatLine_->setGeometry(du.Rect(43, 14, 391, 12));

    auto* templates = button("templatesButton", QStringLiteral("Шаблоны"), du.Rect(12, 295, 60, 18));
    auto* chooseChat = button("chooseChatButton", QStringLiteral("..."), du.Rect(439, 9, 25, 20));
    auto* chooseModels = button("chooseModelsButton", QStringLiteral("..."), du.Rect(440, 42, 25, 20));
    auto* history = button("historyButton", QStringLiteral("История"), du.Rect(205, 295, 60, 18));
    history->hide();
    auto* clear = button("clearButton", QStringLiteral("Очистить"), du.Rect(76, 295, 60, 18));
    auto* restore = button("restoreButton", QStringLiteral("Восстановить"), du.Rect(140, 295, 60, 18));

    connect(ok, &QPushButton::clicked, this, &DlgQuery::accept);
    connect(cancel, &QPushButton::clicked, this, &DlgQuery::reject);
    connect(templates, &QPushButton::clicked, this, &DlgQuery::OnInsertTemplate);
    connect(chooseChat, &QPushButton::clicked, this, &DlgQuery::OnChooseChat);
    connect(chooseModels, &QPushButton::clicked, this, &DlgQuery::OnChooseModels);
    connect(history, &QPushButton::clicked, this, [this] {
        Message(QStringLiteral("История запросов через QueriesHistory отключена.\nИспользуйте кнопки "
                               "Очистить/Восстановить и хранение через ChatData."));
    });
    connect(clear, &QPushButton::clicked, this, &DlgQuery::OnClear);
    connect(restore, &QPushButton::clicked, this, &DlgQuery::OnRestore);

    // Both lambdas read ChatMode on each call, so the icon always follows the chat-mode setting
    // and a click toggles it.
    icon_ = new ContextIconWidget(
        this, [this]() -> const QIcon& { return ChatMode() ? chatIcon_ : singleIcon_; }, [this] { ToggleContext(); });
    icon_->setGeometry(IconRect());

    // The side panel inside the "Дополнительно" frame.
    panel_ = new HtmlCtrl(this, env_.useWebEngine);
    panel_->setObjectName(QStringLiteral("sidePanel"));
    const QRect frame = extraBox->geometry();
    // The panel is fitted inside extraBox's current geometry, 20 px below its top for the title
    // and 1–2 px from the other edges, so it must be placed after extraBox.
    panel_->setGeometry(
        QRect(QPoint(frame.left() + 1, frame.top() + 20), QPoint(frame.right() - 1, frame.bottom() - 2)));
    connect(panel_, &HtmlCtrl::pageCall, this, &DlgQuery::panelCommand);

    // From the request text (or the panel, whose page is for the mouse) straight to OK.
    QWidget* const chain[] = {editor_, panel_, ok, cancel, templates, clear, restore, chooseChat, chooseModels};
    // Each pass puts chain[i+1] after chain[i]; the loop stops before the last element so i+1
    // stays in range.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i)
        setTabOrder(chain[i], chain[i + 1]);

    anchors_ = new AnchorLayout(this);
    anchors_->AddAnchor(ok, 1, 1, 0, 0);
    anchors_->AddAnchor(cancel, 1, 1, 0, 0);
    for (QWidget* w : {static_cast<QWidget*>(templates), static_cast<QWidget*>(history), static_cast<QWidget*>(clear),
                       static_cast<QWidget*>(restore)})
        anchors_->AddAnchor(w, 0, 1, 0, 0);
    // Each frame and the control inside it get the same anchors, so the editor and the side panel
    // resize together with their frames.
    anchors_->AddAnchor(editBox, 0, 0, 0.5, 1);
    anchors_->AddAnchor(editor_, 0, 0, 0.5, 1);
    anchors_->AddAnchor(extraBox, 0.5, 0, 0.5, 1);
    anchors_->AddAnchor(panel_, 0.5, 0, 0.5, 1);
    anchors_->AddAnchor(chatBox_, 0, 0, 1, 0);
    anchors_->AddAnchor(chatLine_, 0, 0, 1, 0);
    anchors_->AddAnchor(chooseChat, 1, 0, 0, 0);
    anchors_->AddAnchor(modelBox, 0, 0, 1, 0);
    anchors_->AddAnchor(modelLabel_, 0, 0, 1, 0);
    anchors_->AddAnchor(chooseModels, 1, 0, 0, 0);
}

// The order matters: chats_ is loaded before anything reads the context, the context is settled
// before LoadQueryBuffer picks the draft by Context, and the marker scan starts only once the text
// is in the editor.
void DlgQuery::Setup()
{
    g_activeQueryDialog = this;

    dialogIcon_ = LoadPngIcon(360, 16);
    if (!dialogIcon_.isNull())
        setWindowIcon(dialogIcon_);
    chatIcon_ = LoadPngIcon(371, 32);
    singleIcon_ = LoadPngIcon(372, 32);

    // A missing database or a failed table creation only warns; the dialog still opens.
    if (!env_.db || !CreateChatsTable(*env_.db))
        Message(QStringLiteral("Не удалось инициализировать таблицу chats."));

    WriteHtmlToView(panel_, PanelPageHeader() + QStringLiteral("</body></html>"));

    chats_.Load(env_.dataPath + QStringLiteral("chats.dat"));

    if (!SetupFromCatalogue()) {
        // A card id loads that stored card: LoadRecordById forces single-request mode and writes
        // the card's models, instruction and text into the settings and buffer 0.
        if (cardId_ != 0) {
            cardDbPath_ = env_.assetsPath + QStringLiteral("/assets.db");
            if (OpenAssetsDatabase())
                LoadRecordById();
        }
        // The last chat is read from the settings even in single mode; if that chat no longer
        // exists, chat mode is turned off, so Context gives 0.
        chatId_ = env_.settings ? static_cast<std::int32_t>(env_.settings->Int(pos::kQueryChatId)) : 0;
        if (chatId_ != 0) {
            if (auto node = chats_.FindById(chatId_))
                chatName_ = node->name;
            else
                SetChatMode(false);
        }
        UpdateCaptions();
    }

    editor_->SetOwner(MarkerOwner::QueryEditor);
    editor_->setFocus();
    // The editor reports marker ranges and they are painted back onto the editor as highlights.
    connect(editor_, &CMyRichEditCtrl::markerRanges, this,
            [this](const QList<MarkerRange>& ranges) { ApplyMarkerHighlights(*editor_, ranges); });
    LoadQueryBuffer();
    editor_->StartMarkerThread();
    editor_->SetFullScan();
    editor_->OnEnChange();

    // Slot 1 is the same slot that SaveRect writes.
    RestoreDialogRect(this, env_.settings, 1);
}

// Returns false, which leaves the setup to the card and the saved chat, when there is no selection
// callback, no tree, no node, or the node is not under a chat; on success it switches the settings
// to chat mode.
bool DlgQuery::SetupFromCatalogue()
{
    if (!env_.catalogueSelection)
        return false;
    const auto selection = env_.catalogueSelection();
    if (!selection || !selection->tree || selection->nodeId == 0)
        return false;
    const auto chat = ChatOfCatalogueNode(*selection->tree, selection->nodeId);
    if (!chat)
        return false;
    SetChatMode(true);
    chatId_ = chat->id;
    chatName_ = chat->name;
    UpdateCaptions();
    return true;
}

// The chat mode is stored in the settings and not in the dialog, so it outlives the dialog; every
// context read goes through here.
bool DlgQuery::ChatMode() const { return GetChatMode(env_.settings) != 0; }

void DlgQuery::SetChatMode(bool on)
{
    // Written only when GroupCount(1) is at least 4; otherwise the call does nothing and ChatMode
    // keeps its old value.
    if (env_.settings && env_.settings->GroupCount(1) >= 4)
        env_.settings->SetInt(pos::kChatMode, on ? 1 : 0);
}

// Keys the drafts: with chat 17 chosen, this gives 17 in chat mode and 0 in single mode.
std::int64_t DlgQuery::Context() const { return ChatMode() ? chatId_ : 0; }

// Used by buffers_; the 64-bit id is narrowed to the 32-bit ids of the chat tree.
QString DlgQuery::ChatNameById(std::int64_t id) const
{
    const auto node = ChatNode(chats_, static_cast<std::int32_t>(id));
    return node ? node->name : QString();
}

void DlgQuery::Message(const QString& text) { env_.message(this, text); }

// One call refreshes everything shown for the current context: icon, chat line, model line
// (through UpdateModels) and side panel (through UpdatePanel).
void DlgQuery::UpdateCaptions()
{
    if (icon_)
        icon_->update();
    if (ChatMode()) {
        chatBox_->setTitle(QStringLiteral("Чат"));
        chatLine_->setText(chatName_);
    } else {
        // In single mode the group title is cleared and the line shows a placeholder instead of a
        // chat name.
        chatBox_->setTitle(QString());
        chatLine_->setText(QStringLiteral("[одиночный запрос]"));
    }
    chatLine_->setFont(CaptionFont());
    UpdateModels();
}

QStringList DlgQuery::ContextModelIds() const
{
    QStringList ids;
    if (ChatMode()) {
        ids = ListActiveModelNames(chats_, chatId_);
    } else {
        // Empty pieces in the stored list are dropped.
        for (const QString& id : MakePathList(GetChosenModels(env_.settings))) {
            // An empty piece names no model: a window for it could only send a query without a model.
            if (!id.isEmpty())
                ids.append(id);
        }
    }
    return ids;
}

// Fills the caller's selectedModels vector in place; nothing happens when the caller gave none.
void DlgQuery::LoadSelectedModels()
{
    if (!env_.selectedModels)
        return;
    LoadModelEntries(env_.db, ContextModelIds(), *env_.selectedModels);
}

void DlgQuery::UpdateModels()
{
    LoadSelectedModels();
    modelLine_ = env_.selectedModels ? ModelLineText(*env_.selectedModels) : QString();
    modelLabel_->setText(modelLine_);
    modelLabel_->setFont(CaptionFont());
    UpdatePanel();
}

QString DlgQuery::ContextAttachments() const
{
    if (ChatMode()) {
        const auto chat = ChatNode(chats_, chatId_);
        return chat ? chat->files : QString();
    }
    return GetQueryAttachments(env_.settings);
}

// Loads prompts.dat from disk on each call; id 0, a file that fails to load, a missing item and an
// empty text all show "[нет]".
QString DlgQuery::InstructionTextOf(std::int32_t id) const
{
    QString text;
    if (id != 0) {
        Tree prompts;
        if (prompts.Load(env_.dataPath + QStringLiteral("prompts.dat"))) {
            if (const auto item = prompts.FindById(id))
                text = item->text;
        }
    }
    return text.isEmpty() ? QStringLiteral("[нет]") : text;
}

// instructionId_ must be set before BuildPanelHtml, which reads it; attachments_ and instruction_
// keep the values just shown.
void DlgQuery::UpdatePanel()
{
    instruction_.clear();
    instructionId_ = ContextInstructionId();
    attachments_ = ContextAttachments();
    instruction_ = InstructionTextOf(instructionId_);
    ShowPanelPage(panel_, BuildPanelHtml());
}

// Reads the attachments and instruction text again instead of using the cached fields; chatId_ is
// passed even in single mode.
QString DlgQuery::BuildPanelHtml() const
{
    static const std::vector<ModelEntry> none;
    return ::BuildPanelHtml(ContextAttachments(), InstructionTextOf(instructionId_),
                            env_.selectedModels ? *env_.selectedModels : none, static_cast<std::uint32_t>(chatId_));
}

// In chat mode the edit goes through SaveChats onto the chat node, and a missing node leaves the
// file as it is; in single mode it is written to the settings only when GroupCount(1) > 0 and is
// otherwise dropped. Either way the captions and panel are refreshed.
void DlgQuery::ChangeAttachments(const std::function<void(PathList&)>& change)
{
    if (ChatMode()) {
        const std::int32_t chatId = chatId_;
        SaveChats([chatId, &change](TreeChats& tree) {
            const auto node = ChatNode(tree, chatId);
            if (!node)
                return false;
            PathList files;
            SplitAttachmentList(files, node->files);
            change(files);
            node->files = JoinPathList(files);
            return true;
        });
    } else if (env_.settings && env_.settings->GroupCount(1) > 0) {
        PathList files;
        SplitAttachmentList(files, GetQueryAttachments(env_.settings));
        change(files);
        env_.settings->SetText(pos::kQueryAttachments, JoinPathList(files));
    }
    UpdateCaptions();
}

void DlgQuery::AddFile()
{
    // The chooseFile hook, when set, replaces the standard file chooser; an empty path means the
    // choice was cancelled.
    const QString path = hooks_.chooseFile ? hooks_.chooseFile(this) : ChooseAttachmentFile(this);
    if (path.isEmpty())
        return;
    if (MakeAttachmentList(path).size() != 1) {
        // The attachments are kept as one ';'-separated list: a ';' before an absolute path's start would bring
        // this one back as pieces.
        Message(QStringLiteral("Файл нельзя приложить: в его пути есть символ «;». Переименуйте файл или папку и "
                               "выберите его снова.\n\n")
                + path);
        return;
    }
    // A path already in the list is not added a second time.
    ChangeAttachments([&path](PathList& files) {
        if (std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    });
}

void DlgQuery::RemoveAttachment(const QString& path)
{
    ChangeAttachments([&path](PathList& files) { RemoveFromPathList(files, path); });
}

// The chooser starts on the current instruction; an empty result means it was cancelled and
// nothing is stored.
void DlgQuery::OpenPromptsTree()
{
    std::optional<std::int32_t> chosen;
    if (hooks_.choosePrompt) {
        chosen = hooks_.choosePrompt(this, instructionId_);
    } else {
        CollectionEnv collections;
        collections.settings = env_.settings;
        collections.dataPath = env_.dataPath;
        if (const auto choice = ChoosePrompt(this, collections, instructionId_))
            chosen = choice->id;
    }
    if (!chosen)
        return;
    StoreInstructionId(*chosen);
    UpdateCaptions();
}

// SetFullScan comes before SetText so the marker scan covers the whole new text; the cursor is put
// at the end for typing on.
void DlgQuery::LoadQueryBuffer()
{
    const QString text = buffers_->Load(Context());
    editor_->SetFullScan();
    editor_->SetText(text);
    editor_->moveCursor(QTextCursor::End);
}

void DlgQuery::StoreQueryBuffer(std::int64_t context, const QString& text) { buffers_->Store(context, text); }

// ok tells buffers_ whether the draft is saved on OK or on a cancel or close.
void DlgQuery::SaveQueryBuffer(bool ok) { buffers_->Save(Context(), editor_->toPlainText(), ok); }

void DlgQuery::OnChooseChat()
{
    // The context and text are captured before the chooser runs, because the chooser can change
    // the chat mode that Context reads.
    const std::int64_t context = Context();
    const QString text = editor_->toPlainText();
    if (!hooks_.chooseChat)
        return;
    // Read before the chooser runs: it stores the chat mode of its choice, through which the context is read.
    const ContextContent left = CurrentContent(text);
    // An empty result means the chooser was closed without a choice; a choice of 0 means the
    // single request.
    const auto chosen = hooks_.chooseChat(this, chats_, chatId_);
    if (!chosen) {
        // The dialog changes the catalogue at once: a chat renamed there shows its new name here, and a chat
        // deleted there gives way to the single request.
        if (!ChatMode())
            return;
        if (const auto node = ChatNode(chats_, chatId_)) {
            chatName_ = node->name;
            UpdateCaptions();
            return;
        }
        // The chat is gone: the draft is stored under the old context captured above, then the
        // dialog falls back to the single request and loads its draft.
        StoreQueryBuffer(context, text);
        chatId_ = 0;
        chatName_.clear();
        SetChatMode(false);
        UpdateCaptions();
        LoadQueryBuffer();
        return;
    }
    // The draft goes under the old context before chatId_ changes; a chosen chat is also stored as
    // the last chat for Setup and ToggleContext.
    StoreQueryBuffer(context, text);
    chatId_ = *chosen;
    if (chatId_ != 0) {
        if (env_.settings)
            env_.settings->SetInt(pos::kQueryChatId, chatId_);
        const auto node = chats_.FindById(chatId_);
        chatName_ = node ? node->name : QString();
        SetChatMode(true);
    } else {
        chatName_.clear();
        SetChatMode(false);
    }
    CarryInto(left);
}

// Snapshot of what the current context holds, read through the current ChatMode, so it must be
// taken before the mode changes.
DlgQuery::ContextContent DlgQuery::CurrentContent(const QString& text) const
{
    ContextContent content;
    content.text = text;
    content.models = ContextModelIds();
    content.attachments = ContextAttachments();
    content.instructionId = ContextInstructionId();
    return content;
}

void DlgQuery::CarryInto(const ContextContent& left)
{
    // What the user set up before choosing the chat goes with the request wherever the chosen context has
    // nothing of its own; what it has stays (a chat's models, a draft kept in its row).
    if (ContextModelIds().isEmpty() && !left.models.isEmpty())
        StoreContextModels(left.models);
    if (ContextInstructionId() == 0 && left.instructionId != 0)
        StoreInstructionId(left.instructionId);
    if (ContextAttachments().isEmpty() && !left.attachments.isEmpty()) {
        // ChangeAttachments refreshes the captions itself; the else branch refreshes them when no
        // attachments are carried.
        ChangeAttachments([&left](PathList& files) { SplitAttachmentList(files, left.attachments); });
    } else {
        UpdateCaptions();
    }
    // The chosen context's draft is loaded first, and the old text only fills it when it is empty:
    // a single-request draft "Hello" carried into a chat with no draft shows "Hello", while a
    // chat's own draft stays.
    LoadQueryBuffer();
    if (editor_->toPlainText().isEmpty() && !left.text.isEmpty()) {
        editor_->SetFullScan();
        editor_->SetText(left.text);
        editor_->moveCursor(QTextCursor::End);
    }
}

// In chat mode the instruction id is kept in the chat node's number field; in single mode it is
// read from the settings only when GroupCount(1) > 0, otherwise it is 0.
std::int32_t DlgQuery::ContextInstructionId() const
{
    if (ChatMode()) {
        const auto chat = ChatNode(chats_, chatId_);
        return chat ? chat->number : 0;
    }
    return env_.settings && env_.settings->GroupCount(1) > 0
               ? static_cast<std::int32_t>(env_.settings->Int(pos::kQueryInstructionId))
               : 0;
}

// instructionId_ changes even if the write is skipped; the root of the chat tree never takes an
// instruction id.
void DlgQuery::StoreInstructionId(std::int32_t id)
{
    instructionId_ = id;
    if (ChatMode()) {
        const std::int32_t chatId = chatId_;
        SaveChats([chatId, id](TreeChats& tree) {
            const auto node = tree.FindById(chatId);
            if (!node || node == tree.root)
                return false;
            node->number = id;
            return true;
        });
    } else if (env_.settings && env_.settings->GroupCount(1) > 0) {
        env_.settings->SetInt(pos::kQueryInstructionId, id);
    }
}

// In single mode the ids are stored as one ';'-joined text, and only when the settings have
// GroupCount(1) >= 4 and PairCount(1, 0) >= 12; otherwise nothing is stored.
void DlgQuery::StoreContextModels(const QStringList& ids)
{
    if (ChatMode()) {
        const std::int32_t chatId = chatId_;
        SaveChats([chatId, ids](TreeChats& tree) { return ApplyChatModelChoice(tree, chatId, ids); });
    } else if (env_.settings && env_.settings->GroupCount(1) >= 4 && env_.settings->PairCount(1, 0) >= 12) {
        env_.settings->SetText(pos::kChosenModels, ids.join(u';'));
    }
}

// Leaving chat mode remembers chatId_ as the last chat, and entering it reads that id back, so
// toggling twice returns to the same chat with its draft.
void DlgQuery::ToggleContext()
{
    StoreQueryBuffer(Context(), editor_->toPlainText());
    if (ChatMode()) {
        if (env_.settings)
            env_.settings->SetInt(pos::kQueryChatId, chatId_);
        SetChatMode(false);
        chatId_ = 0;
    } else {
        SetChatMode(true);
        chatId_ = env_.settings ? static_cast<std::int32_t>(env_.settings->Int(pos::kQueryChatId)) : 0;
    }
    UpdateCaptions();
    LoadQueryBuffer();
}

// On a successful save chats_ is replaced by the tree as saved, which includes changes others made
// to the file; on failure the user is told and the change is applied only to chats_ in memory, so
// the dialog still shows it.
void DlgQuery::SaveChats(const std::function<bool(TreeChats&)>& change)
{
    // Applied to the file's current content, so nodes a running query added meanwhile are kept.
    TreeChats saved;
    const TreeChange result = ChangeChatsFile(
        env_.dataPath + QStringLiteral("chats.dat"), env_.db,
        [&](TreeChats& tree) {
            change(tree);
            return true;
        },
        &saved);
    if (result == TreeChange::Saved) {
        chats_ = std::move(saved);
    } else {
        TellTreeChangeNotSaved(result, env_.dataPath + QStringLiteral("chats.dat"));
        change(chats_);
    }
}

void DlgQuery::OnChooseModels()
{
    // The current choice is read from the chat's choice or from the settings' list, matching where
    // StoreContextModels writes.
    const bool chat = ChatMode();
    QStringList current;
    if (chat) {
        current = ChatModelChoice(chats_, chatId_);
    } else {
        for (const QString& id : MakePathList(GetChosenModels(env_.settings)))
            current.append(id);
    }
    // With no chooseModels hook the button does nothing; an empty result means the choice was
    // cancelled.
    if (!hooks_.chooseModels)
        return;
    const auto chosen = hooks_.chooseModels(this, current);
    if (!chosen)
        return;
    StoreContextModels(*chosen);
    UpdateCaptions();
}

void DlgQuery::OnInsertTemplate()
{
    if (!hooks_.chooseTemplate)
        return;
    const auto chosen = hooks_.chooseTemplate(this);
    if (!chosen)
        return;
    // buffers_ works out the new text from the context, the current text and the chosen template;
    // an empty result leaves the editor untouched.
    if (const auto text = buffers_->InsertTemplate(Context(), editor_->toPlainText(), *chosen)) {
        editor_->SetFullScan();
        editor_->SetText(*text);
    }
}

void DlgQuery::OnClear()
{
    // An empty result from buffers_ leaves the editor as it is.
    if (const auto text = buffers_->Clear(Context(), editor_->toPlainText()))
        editor_->SetText(*text);
}

void DlgQuery::OnRestore()
{
    // As with Clear, an empty result leaves the editor untouched; otherwise the text is rescanned
    // and the cursor moves to its end.
    if (const auto text = buffers_->Restore(Context(), editor_->toPlainText())) {
        editor_->SetFullScan();
        editor_->SetText(*text);
        editor_->moveCursor(QTextCursor::End);
    }
}

namespace {

// The first chosen model without a row in the catalogue; null when every one has its row.
const ModelEntry* UncataloguedModel(const std::vector<ModelEntry>* models)
{
    if (!models)
        return nullptr;
    // Entries with id 0 are those that have no catalogue row.
    const auto it = std::find_if(models->begin(), models->end(), [](const ModelEntry& entry) { return entry.id == 0; });
    return it == models->end() ? nullptr : &*it;
}

} // namespace

// The checks run in order and the first failure shows its message and keeps the dialog open; only
// after every check passes is the text stored, the draft saved as OK and closed_ set, so the
// destructor does not save it again.
void DlgQuery::accept()
{
    request_ = editor_->toPlainText();
    if (IsTooShortRequest(request_)) {
        // Paid models charge for a request of blanks as for any other.
        Message(QStringLiteral("Текст запроса пуст или слишком короток.\n\nНапишите запрос длиннее пяти символов "
                               "(пробелы, табуляции и переводы строк не считаются)."));
        return;
    }
    if (HasTemplateMarkerLeft(request_)) {
        Message(QStringLiteral("В тексте запроса остались шаблонные метки. \n\nЗамените фрагменты текста между "
                               "символами [* и *] включительно на обычный текст, соответствующий конкретному "
                               "содержанию запроса."));
        return;
    }
    if (!ChatMode() && IsBareContinueRequest(request_)) {
        Message(QStringLiteral(
            "Вы предложили продолжить одиночный запрос, т.е. запрос, который не связан с другими вашими "
            "обращениями.\n\nСвяжите одиночный запрос, в котором вы получили неполную информацию, с новым "
            "чатом.\n\nЧтобы одиночный запрос поместить в чат, откройте карточку запроса в Журнале, нажмите "
            "'Связать с чатом' и создайте чат, определив его название."));
        return;
    }
    // The models are reloaded so the checks see the current context's choice; when the caller gave
    // no selectedModels vector, both model checks are skipped.
    LoadSelectedModels();
    if (env_.selectedModels && env_.selectedModels->empty()) {
        // Closing would send the request nowhere.
        Message(QStringLiteral("Не выбрана ни одна модель ИИ.\n\nНажмите кнопку \"...\" справа от строки модели "
                               "и отметьте модели, которым нужно отправить запрос."));
        return;
    }
    // Without its catalogue row a model's answer length, temperature and price are unknown: the request would go
    // out with zeros.
    if (const ModelEntry* uncatalogued = UncataloguedModel(env_.selectedModels)) {
        // Nothing goes out, to this model or to the others chosen with it.
        Message(Sentence(u"Запрос не отправлен: модели %1 нет в каталоге моделей, а без каталога неизвестны её "
                         u"параметры и цена.\n\nОткройте «Модели», чтобы загрузить каталог, или снимите отметку с "
                         u"этой модели (кнопка \"...\" справа от строки модели).",
                         SetApart(QuoteOutside(uncatalogued->model))));
        return;
    }
    if (env_.settings)
        env_.settings->SetText(pos::kLastQueryText, request_);
    SaveQueryBuffer(true);
    closed_ = true;
    SaveRect();
    QDialog::accept();
}

void DlgQuery::reject()
{
    // The draft is saved as not-OK unless accept already saved it.
    if (!closed_) {
        SaveQueryBuffer(false);
        closed_ = true;
    }
    SaveRect();
    QDialog::reject();
}

void DlgQuery::SaveRect()
{
    // rectSaved_ makes this once-only, whether it is reached from accept, reject or the
    // destructor.
    if (rectSaved_)
        return;
    rectSaved_ = true;
    SaveDialogRect(this, env_.settings, 1);
}

bool DlgQuery::OpenAssetsDatabase()
{
    // Reset first, so a failed folder creation or open leaves cardDb_ null and LoadRecordById
    // returns at once.
    cardDb_.reset();
    const QString folder = QFileInfo(cardDbPath_).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    auto db = std::make_unique<Database>();
    if (!db->Open(cardDbPath_))
        return false;
    cardDb_ = std::move(db);
    return true;
}

void DlgQuery::LoadRecordById()
{
    // Ids of 0 and ids above INT64_MAX are skipped, since the id must fit in a signed 64-bit value
    // for the read.
    if (!cardDb_ || !cardDb_->isOpen() || cardId_ == 0 || cardId_ > static_cast<std::uint64_t>(INT64_MAX))
        return;
    FacadeCardData card;
    CardRead read;
    {
        // The database lock is held only for the time of the read.
        auto lock = cardDb_->Lock();
        read = ReadCard(cardDb_->handle(), static_cast<std::int64_t>(cardId_), card);
    }
    if (read == CardRead::NotPrepared) {
        env_.error(this, QStringLiteral("Ошибка подготовки SQL (LoadRecordById)."));
        return;
    }
    // A card that is not found, or any result other than a failed SQL prepare, returns without a
    // message.
    if (read != CardRead::Found)
        return;
    const QString query = card.query;
    const QString model = card.model;
    const std::int64_t promptId = card.prompt_id;
    // The card replaces the single request's settings: its models and instruction, no attachments
    // and its text, and the same text is stored as the draft of context 0, which LoadQueryBuffer
    // later shows.
    SetChatMode(false);
    if (env_.settings) {
        env_.settings->SetText(pos::kChosenModels, model);
        env_.settings->SetInt(pos::kQueryInstructionId, promptId);
        env_.settings->SetText(pos::kQueryAttachments, QString());
        env_.settings->SetText(pos::kLastQueryText, query);
    }
    StoreQueryBuffer(0, query);
}
