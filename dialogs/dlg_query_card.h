#pragma once
// The card of one stored query: its id, time, model, token counts and chat, with buttons to open its answer,
// to link a single query to a chat (or go to the chat of a linked one) and to delete it. What the caller is
// to do afterwards stays in `action`.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class Database;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsTree;

enum class QueryCardAction : std::int32_t {
    None = 0,
    LinkStarted = 1, // a link to a chat was started; the dialog stays open
    GoToChat = 2, // show the chat catalogue at the node remembered in pos::kCatalogueSelectedNode
    Deleted = 3,
    Open = 4, // open the query's document
};

class DlgQueriesParameters : public QDialog {
    Q_OBJECT
public:
    // Runs the chat choice on chats.dat (saving it itself); true with the chosen chat's id and name.
    using ChatChooser = std::function<bool(std::int32_t& chatId, QString& chatName)>;

    DlgQueriesParameters(Database* db, SettingsTree* settings, QString chatsFile, int queryId,
                         QWidget* parent = nullptr);

    // Fills the card; false (after telling the user) when it cannot be shown: the caller ends with Cancel.
    bool OnInitDialog();
    void OnOpen();
    void OnLinkToChat();
    void OnDelete();

    // Hooks the caller sets: the chat choice (none: the link button does nothing), the refresh of the
    // history page and catalogue trees, and the delete question (none: a Yes/No box).
    ChatChooser chooseChat;
    std::function<void()> refresh;
    std::function<bool(const QString&)> confirm;

    int queryId;
    QueryCardAction action = QueryCardAction::None;
    int chatId = 0;
    int nodeId = 0;
    std::string modelCode;
    std::string name;

    QLabel* idText = nullptr; // 1010
    QLabel* timeText = nullptr; // 1011
    QLabel* modelText = nullptr; // 1014
    QLabel* tokensText = nullptr; // 1016
    QLineEdit* chatText = nullptr; // 1061
    QPushButton* openButton = nullptr; // 1056
    QPushButton* chatButton = nullptr; // 1060
    QPushButton* deleteButton = nullptr; // 1059

private:
    void Refresh();

    Database* db_;
    SettingsTree* settings_;
    QString chatsFile_;
};

// The caption of a query linked to a chat from its card: its name, cut to 106 characters (no mark) when longer
// than 108.
QString LinkedQueryTitle(const QString& name);
