/*
 * Shows one stored query record and acts on it. The constructor only lays out the controls.
 * OnInitDialog must run before the dialog is shown: it loads the row by queryId, fills the labels,
 * and caches chatId, nodeId, the model code and the name that the button handlers use.
 * OnLinkToChat and OnDelete change both the database and the chats file, the file through
 * ChangeChatsFile, and then call the caller's refresh hook. The outcome for the caller is left in
 * action.
 */
#include "dialogs/screen_fit.h"
#include "dialogs/dlg_query_card.h"

#include "core/chats_file.h"
#include "core/database.h"
#include "core/notifier.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"
#include "dialogs/dialog_units.h"
#include "platform/message_box.h"
#include "platform/plain_text.h"

#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using dlgunits::Place;

namespace {

// Builds a group box around a label whose text can be selected with the mouse but not edited. The
// label is returned so the caller can fill it later.
QLabel* FramedValue(QWidget* parent, const QString& caption, int x, int y, int w)
{
    Place(new QGroupBox(caption, parent), x, y, w, 30);
    auto* value = Place(new TextLabel(parent), x + 8, y + 13, w - 16, 10);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return value;
}

} // namespace

// Example: a 109-character name is cut to its first 106 characters, while a 108-character name is
// kept whole.
QString LinkedQueryTitle(const QString& name) { return name.size() > 108 ? name.left(106) : name; }

DlgQueriesParameters::DlgQueriesParameters(Database* db, SettingsTree* settings, QString chatsFile, int queryId,
                                           QWidget* parent)
    : QDialog(parent)
    , queryId(queryId)
    , db_(db)
    , settings_(settings)
    , chatsFile_(std::move(chatsFile))
{
    setWindowTitle(QStringLiteral("Карточка запроса"));
    setFixedSize(dlgunits::Size(this, 300, 200));
    FitToScreen(this);

    idText = FramedValue(this, QStringLiteral("Идентификатор запроса"), 8, 4, 140);
    timeText = FramedValue(this, QStringLiteral("Дата / время запроса"), 152, 4, 140);
    modelText = FramedValue(this, QStringLiteral("Используемая модель ИИ"), 8, 38, 284);
    tokensText = FramedValue(this, QStringLiteral("Количество токенов"), 8, 72, 284);
    Place(new QGroupBox(QStringLiteral("Чат"), this), 8, 106, 284, 56);
    chatText = Place(new QLineEdit(this), 16, 120, 268, 14);
    // The chat name is for display only. It is read-only and disabled, and it changes only through
    // OnInitDialog and a successful link.
    chatText->setReadOnly(true);
    chatText->setEnabled(false);
    chatButton = Place(new QPushButton(QStringLiteral("Открыть в чате"), this), 16, 140, 100, 16);

    openButton = Place(new QPushButton(QStringLiteral("Открыть"), this), 8, 174, 64, 18);
    deleteButton = Place(new QPushButton(QStringLiteral("Удалить"), this), 76, 174, 64, 18);
    auto* cancel = Place(new QPushButton(QStringLiteral("Отмена"), this), 228, 174, 64, 18);
    // Enter opens the query: the card opens with the focus on that button, the default one.
    openButton->setDefault(true);
    openButton->setFocus(Qt::OtherFocusReason);
    connect(openButton, &QPushButton::clicked, this, &DlgQueriesParameters::OnOpen);
    connect(chatButton, &QPushButton::clicked, this, &DlgQueriesParameters::OnLinkToChat);
    connect(deleteButton, &QPushButton::clicked, this, &DlgQueriesParameters::OnDelete);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool DlgQueriesParameters::OnInitDialog()
{
    // Each failure tells the user and returns false before any field is filled, so the cached ids
    // keep their initial values.
    if (!db_ || !db_->isOpen()) {
        NotifyUser(QStringLiteral("База данных недоступна."));
        return false;
    }
    QueryRecord row;
    if (!getRecordById(*db_, queryId, row)) {
        NotifyUser(QStringLiteral("Запись не найдена."));
        return false;
    }
    chatId = row.idchat;
    nodeId = row.idnode;
    modelCode = row.model_code;
    name = row.name;

    idText->setText(QString::number(queryId));
    timeText->setText(QDateTime::fromSecsSinceEpoch(row.created).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    const QString modelName = Utf8ToUtf16(row.model_name);
    // With no prename only the model name is shown; otherwise both are joined as "prename: name".
    modelText->setText(row.model_prename.empty()
                           ? SetApart(modelName).Text()
                           : Sentence(u"%1: %2", SetApart(Utf8ToUtf16(row.model_prename)), SetApart(modelName)));
    tokensText->setText(QString::number(row.prompt_tokens) + QStringLiteral(" → ")
                        + QString::number(row.completion_tokens));

    // A missing node is reported, but the card still opens with the chat line empty. A node that
    // is not a chat gets a placeholder text instead.
    if (chatId != 0) {
        TreeChats tree;
        tree.Load(chatsFile_);
        const TreeChats::NodePtr node = tree.FindById(chatId);
        if (!node)
            NotifyUser(QStringLiteral("Невозможно найти узел чата #") + QString::number(chatId));
        else if (node->kind == NodeKind::Chat)
            chatText->setText(node->name);
        else
            chatText->setText(QStringLiteral("[чат не найден]"));
    } else {
        chatText->setText(QStringLiteral("одиночный запрос"));
        chatButton->setText(QStringLiteral("Связать с чатом"));
    }
    setWindowTitle(QStringLiteral("Параметры запроса #") + QString::number(queryId));
    return true;
}

void DlgQueriesParameters::OnOpen()
{
    action = QueryCardAction::Open;
    accept();
}

void DlgQueriesParameters::OnLinkToChat()
{
    // For a linked query only its node is remembered for the catalogue; the caller does the
    // navigation after accept.
    if (chatId != 0) {
        if (settings_)
            settings_->SetInt(pos::kCatalogueSelectedNode, nodeId);
        action = QueryCardAction::GoToChat;
        accept();
        return;
    }
    // For a single query the action is set before the chooser runs, and every early return below
    // leaves the dialog open with that action.
    action = QueryCardAction::LinkStarted;
    if (!chooseChat)
        return;
    std::int32_t chosen = 0;
    QString chatName;
    if (!chooseChat(chosen, chatName) || chosen == 0)
        return;

    const QString title = LinkedQueryTitle(Utf8ToUtf16(name));
    const QString model = Utf8ToUtf16(modelCode);
    std::int32_t queryNode = 0;
    // The edit runs inside ChangeChatsFile on the loaded tree. Returning false, when the chosen id
    // is not a chat, stops it before any save. A model node whose name equals the query's model
    // code is reused; otherwise a new one is created under the chat. The query node is then added
    // beneath that model node.
    const TreeChange change = ChangeChatsFile(chatsFile_, db_, [&](TreeChats& tree) {
        const TreeChats::NodePtr chat = tree.FindById(chosen);
        if (!chat || chat->kind != NodeKind::Chat)
            return false;
        std::int32_t modelNode = 0;
        for (const TreeChats::NodePtr& child : chat->children) {
            if (child->name == model) {
                modelNode = child->id;
                break;
            }
        }
        if (modelNode == 0)
            modelNode = AddModelNode(tree, chosen, model, 1, QString(), QString());
        queryNode = AddQueryNode(tree, modelNode, title, queryId, QString(), QString());
        return queryNode != 0;
    });
    // Only load and save failures are reported; a change the lambda declined ends without a
    // message.
    if (change != TreeChange::Saved || queryNode == 0) {
        if (change == TreeChange::LoadFailed || change == TreeChange::SaveFailed)
            NotifyUser(QStringLiteral("Не удалось сохранить каталог чатов."));
        return;
    }
    // The tree is written first, so a row never points at a node the file does not have.
    chatId = chosen;
    nodeId = queryNode;
    updateQueryRec4Idchat(*db_, queryId, chatId, nodeId);
    if (settings_)
        settings_->SetInt(pos::kCatalogueSelectedNode, nodeId);
    chatText->setText(chatName);
    chatButton->setText(QStringLiteral("Перейти к чату"));
    Refresh();
}

void DlgQueriesParameters::OnDelete()
{
    // The action is set before the id check and the question, so declining the question still
    // leaves Deleted in action while the dialog stays open.
    action = QueryCardAction::Deleted;
    if (queryId <= 0)
        return;
    const QString question = QStringLiteral("Вы действительно хотите удалить этот запрос?");
    const bool yes = confirm ? confirm(question) : AskYesNo(this, question);
    if (!yes)
        return;
    // The database row is deleted first, then the query's node is removed from the chats file. The
    // result of that file change is passed, with the file path, to TellTreeChangeNotSaved.
    if (db_)
        deleteQueryRecord(*db_, queryId);
    const std::int32_t node = nodeId;
    TellTreeChangeNotSaved(ChangeChatsFile(chatsFile_, db_,
                                           [node](TreeChats& tree) {
                                               tree.RemoveFromParent(node);
                                               return true;
                                           }),
                           chatsFile_);
    Refresh();
    accept();
}

void DlgQueriesParameters::Refresh()
{
    if (refresh)
        refresh();
}
