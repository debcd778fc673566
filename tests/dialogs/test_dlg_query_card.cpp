/*
 * Exercises the query card dialog against a real database and a real chat tree file in a temporary
 * directory. SetUp creates the database, resets settings, and saves a tree holding one chat with
 * one model node plus a folder. Each test inserts rows with AddQuery, builds a card with Card, and
 * calls OnInitDialog before any handler. It then drives OnLinkToChat, OnDelete or the buttons. The
 * chooseChat and confirm hooks are replaced with lambdas, and refresh only counts calls, so
 * results are read back from the tree file, the rows and the settings.
 */
#include "dialogs/dlg_query_card.h"

#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "support/captured_notifier.h"

#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Fixture giving each test its own directory, database and tree file. dir is declared before db,
// so by member destruction order the database is closed before the directory is removed.
class QueryCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT in a void function returns from it, so a bad temporary directory stops SetUp
        // before any file is opened.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(openOrCreateDatabase(db, dir.filePath(QStringLiteral("quillora.db"))));
        settings = std::make_unique<SettingsTree>();
        ResetSettingsToDefaults(*settings, 1700000000);
        chats = dir.filePath(QStringLiteral("chats.dat"));
        // The tree is built in memory and written to chats. Tests that need nodes reload it from
        // that file, so this local copy is not used after SetUp.
        TreeChats tree;
        chatA = tree.AddChat(1, QStringLiteral("Проект"), {}, {});
        folder = tree.AddFolder(1, QStringLiteral("Папка"), {}, {});
        // Model node with code "gpt-4o" under chatA. Linking a query with the same code must reuse
        // it, while another code adds a second model node.
        modelInA = tree.AddModelNode(chatA, QStringLiteral("gpt-4o"), 1, {}, {});
        ASSERT_TRUE(tree.Save(chats));
    }

    // Inserts a row with fixed tokens (12 and 345) and fixed model names, and returns the new id.
    // idchat 0 leaves the row unlinked, which the card shows as "одиночный запрос".
    std::int64_t AddQuery(const std::string& name, const std::string& model = "gpt-4o", int idchat = 0, int idnode = 0)
    {
        QueryRecord r;
        r.created = 1700000000;
        r.prompt_tokens = 12;
        r.completion_tokens = 345;
        r.model_code = model;
        r.model_name = "GPT-4o";
        r.model_prename = "OpenAI";
        r.name = name;
        r.query = "вопрос";
        r.response = "ответ";
        r.idchat = idchat;
        r.idnode = idnode;
        return insertRecord(db, r);
    }

    // Builds a card over the fixture's database, settings and tree path, with the id narrowed to
    // int. refresh only counts calls, so tests can check when the card asks its caller to reload.
    std::unique_ptr<DlgQueriesParameters> Card(std::int64_t id)
    {
        auto card = std::make_unique<DlgQueriesParameters>(&db, settings.get(), chats, static_cast<int>(id));
        card->refresh = [this] { ++refreshes; };
        return card;
    }

    // Reads the raw tree file, so tests can prove it stays byte for byte the same.
    QByteArray ChatsBytes()
    {
        QFile f(chats);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir dir;
    Database db;
    std::unique_ptr<SettingsTree> settings;
    QString chats;
    // Node ids from the tree saved in SetUp; they are 0 until SetUp assigns them.
    std::int32_t chatA = 0, folder = 0, modelInA = 0;
    int refreshes = 0;
    // Collects the messages the card raises; tests read them with messages() and empty them with
    // clear().
    CapturedNotifier notes;
};

TEST_F(QueryCardTest, SingleQueryCardShowsTheRow)
{
    const std::int64_t id = AddQuery("Заголовок");
    auto card = Card(id);
    ASSERT_TRUE(card->OnInitDialog());
    EXPECT_EQ(card->windowTitle(), QStringLiteral("Параметры запроса #") + QString::number(id));
    EXPECT_EQ(card->idText->text(), QString::number(id));
    EXPECT_EQ(card->timeText->text(), QStringLiteral("15.11.2023 01:13:20")); // Moscow time
    EXPECT_EQ(card->modelText->text(), QStringLiteral("OpenAI: GPT-4o"));
    // Prompt tokens come first, then completion tokens, so 12 and 345 from AddQuery give "12 →
    // 345".
    EXPECT_EQ(card->tokensText->text(), QStringLiteral("12 → 345"));
    EXPECT_EQ(card->chatText->text(), QStringLiteral("одиночный запрос"));
    EXPECT_EQ(card->chatButton->text(), QStringLiteral("Связать с чатом"));
}

// Id 999 was never inserted, so OnInitDialog returns false and reports the missing row. A null
// database pointer fails the same way with its own message.
TEST_F(QueryCardTest, MissingRowOrDatabaseEndTheCard)
{
    auto card = Card(999);
    EXPECT_FALSE(card->OnInitDialog());
    EXPECT_TRUE(notes.messages().contains(QStringLiteral("Запись не найдена.")));
    DlgQueriesParameters closed(nullptr, settings.get(), chats, 1);
    EXPECT_FALSE(closed.OnInitDialog());
    EXPECT_TRUE(notes.messages().contains(QStringLiteral("База данных недоступна.")));
}

// Three linked rows, all with node 77. chatA shows its name. The folder id is not a chat, so the
// field shows "[чат не найден]". Id 4242 is absent from the tree, which leaves the field empty and
// raises a message.
TEST_F(QueryCardTest, ChatFieldForLinkedQueries)
{
    const struct {
        int idchat;
        QString field;
        bool message;
    } cases[] = {
        {chatA, QStringLiteral("Проект"), false},
        {folder, QStringLiteral("[чат не найден]"), false},
        {4242, QString(), true},
    };
    for (const auto& c : cases) {
        // Cleared so each case checks only the messages of its own card.
        notes.clear();
        auto card = Card(AddQuery("q", "gpt-4o", c.idchat, 77));
        ASSERT_TRUE(card->OnInitDialog());
        EXPECT_EQ(card->chatText->text(), c.field) << c.idchat;
        // Any nonzero idchat switches the button to "Открыть в чате", even when the chat cannot be
        // found.
        EXPECT_EQ(card->chatButton->text(), QStringLiteral("Открыть в чате"));
        EXPECT_EQ(notes.messages().contains(QStringLiteral("Невозможно найти узел чата #4242")), c.message);
    }
}

TEST_F(QueryCardTest, LinkUnderAnExistingModelNodeThenGoToTheChat)
{
    const std::int64_t id = AddQuery("Про звёзды");
    auto card = Card(id);
    ASSERT_TRUE(card->OnInitDialog());
    // Stands in for the chat picker: it reports chatA as chosen and returns true as an accepted
    // choice.
    card->chooseChat = [this](std::int32_t& chat, QString& name) {
        chat = chatA;
        name = QStringLiteral("Проект");
        return true;
    };
    // First call on an unlinked card: it links the row, switches the button to "Перейти к чату"
    // and calls refresh once.
    card->OnLinkToChat();
    EXPECT_EQ(card->action, QueryCardAction::LinkStarted);
    EXPECT_EQ(card->chatText->text(), QStringLiteral("Проект"));
    EXPECT_EQ(card->chatButton->text(), QStringLiteral("Перейти к чату"));
    EXPECT_EQ(refreshes, 1);

    TreeChats tree;
    ASSERT_TRUE(tree.Load(chats));
    const auto model = tree.FindById(modelInA);
    // The model code matches the existing node, so the query node goes under modelInA and no new
    // model node is made.
    ASSERT_EQ(model->children.size(), 1u);
    const auto node = model->children[0];
    EXPECT_EQ(node->kind, NodeKind::Query);
    EXPECT_EQ(node->name, QStringLiteral("Про звёзды"));
    EXPECT_EQ(node->number, id);
    EXPECT_EQ(tree.FindById(chatA)->children.size(), 1u); // no second model node

    QueryRecord row;
    ASSERT_TRUE(getRecordById(db, id, row));
    EXPECT_EQ(row.idchat, chatA);
    EXPECT_EQ(row.idnode, node->id);
    // Linking also selects the new query node in the catalogue position settings.
    EXPECT_EQ(settings->Int(pos::kCatalogueSelectedNode), node->id);

    // Cleared so the second call must set the selection again by itself.
    settings->SetInt(pos::kCatalogueSelectedNode, 0);
    // On a linked card the same handler goes to the chat: it sets GoToChat and accepts the dialog.
    card->OnLinkToChat();
    EXPECT_EQ(card->action, QueryCardAction::GoToChat);
    EXPECT_EQ(card->result(), QDialog::Accepted);
    EXPECT_EQ(settings->Int(pos::kCatalogueSelectedNode), node->id);
}

TEST_F(QueryCardTest, LinkAddsAModelNodeAndCutsLongTitles)
{
    // 109 characters; after linking, the node name holds only the first 106 of them.
    const QString long109 = QString(109, QChar(u'я'));
    const std::int64_t id = AddQuery(long109.toStdString(), "claude-3");
    auto card = Card(id);
    ASSERT_TRUE(card->OnInitDialog());
    card->chooseChat = [this](std::int32_t& chat, QString& name) {
        chat = chatA;
        name = QStringLiteral("Проект");
        return true;
    };
    card->OnLinkToChat();
    TreeChats tree;
    ASSERT_TRUE(tree.Load(chats));
    const auto chat = tree.FindById(chatA);
    // "claude-3" differs from the existing model code, so a second model node named by the code is
    // appended after it.
    ASSERT_EQ(chat->children.size(), 2u);
    const auto model = chat->children[1];
    EXPECT_EQ(model->kind, NodeKind::Model);
    EXPECT_EQ(model->name, QStringLiteral("claude-3"));
    ASSERT_EQ(model->children.size(), 1u);
    EXPECT_EQ(model->children[0]->name, long109.left(106));

    // A 108-character title passes through LinkedQueryTitle whole, so cutting starts only above
    // that length.
    EXPECT_EQ(LinkedQueryTitle(QString(108, QChar(u'x'))).size(), 108);
}

TEST_F(QueryCardTest, CancelledOrWrongChoiceStoresNothing)
{
    const std::int64_t id = AddQuery("q");
    const QByteArray before = ChatsBytes();
    for (int chosenNode : {-1, 0, 1}) { // -1: cancelled; 0: nothing chosen; 1: the root folder
        auto card = Card(id);
        ASSERT_TRUE(card->OnInitDialog());
        // Only case 1 picks the folder; cases -1 and 0 report node 0.
        const std::int32_t pick = chosenNode == 1 ? folder : 0;
        card->chooseChat = [&](std::int32_t& chat, QString&) {
            chat = pick;
            // Returning false for -1 acts as a cancel. Node 0 and the folder are accepted choices
            // that the card must still refuse, since neither is a chat.
            return chosenNode >= 0;
        };
        card->OnLinkToChat();
        // action is LinkStarted even when nothing gets stored.
        EXPECT_EQ(card->action, QueryCardAction::LinkStarted);
        EXPECT_EQ(card->chatButton->text(), QStringLiteral("Связать с чатом"));
        QueryRecord row;
        ASSERT_TRUE(getRecordById(db, id, row));
        EXPECT_EQ(row.idchat, 0);
        EXPECT_EQ(ChatsBytes(), before);
    }
    // No case stored anything, so refresh was never called across all three cards.
    EXPECT_EQ(refreshes, 0);
}

TEST_F(QueryCardTest, LinkWithoutTheChatChoiceChangesNothing)
{
    auto card = Card(AddQuery("q"));
    ASSERT_TRUE(card->OnInitDialog());
    const QString chatText = card->chatText->text();
    TreeChats before;
    ASSERT_TRUE(before.Load(chats));
    // chooseChat is not assigned here. The test expects no message, an unchanged chat field, no
    // refresh and the same serialized tree.
    card->OnLinkToChat();
    EXPECT_TRUE(notes.messages().empty());
    EXPECT_EQ(card->chatText->text(), chatText);
    EXPECT_EQ(refreshes, 0);
    TreeChats after;
    ASSERT_TRUE(after.Load(chats));
    EXPECT_EQ(after.Serialize(), before.Serialize());
}

TEST_F(QueryCardTest, DeleteRemovesRowAndNodeOnlyAfterYes)
{
    TreeChats tree;
    ASSERT_TRUE(tree.Load(chats));
    // The row is linked to chatA first with node 0. The query node is then added under modelInA,
    // and the row is pointed at it, giving the same state that linking stores.
    const std::int64_t id = AddQuery("q", "gpt-4o", chatA, 0);
    const std::int32_t node = tree.AddQueryNode(modelInA, QStringLiteral("q"), static_cast<int>(id), {}, {});
    ASSERT_TRUE(tree.Save(chats));
    ASSERT_TRUE(updateQueryRec4Idchat(db, id, chatA, node));

    auto card = Card(id);
    ASSERT_TRUE(card->OnInitDialog());
    // The first confirm refuses, so the row must stay, the dialog must not be accepted and refresh
    // must not run.
    card->confirm = [](const QString& q) {
        EXPECT_EQ(q, QStringLiteral("Вы действительно хотите удалить этот запрос?"));
        return false;
    };
    card->OnDelete();
    QueryRecord row;
    EXPECT_TRUE(getRecordById(db, id, row));
    EXPECT_NE(card->result(), QDialog::Accepted);
    EXPECT_EQ(refreshes, 0);

    card->confirm = [](const QString&) { return true; };
    card->OnDelete();
    EXPECT_EQ(card->action, QueryCardAction::Deleted);
    EXPECT_EQ(card->result(), QDialog::Accepted);
    EXPECT_FALSE(getRecordById(db, id, row));
    TreeChats after;
    ASSERT_TRUE(after.Load(chats));
    // Only the query node is removed; its model node stays in the tree.
    EXPECT_FALSE(after.FindById(node));
    EXPECT_TRUE(after.FindById(modelInA));
    EXPECT_EQ(refreshes, 1);
}

TEST_F(QueryCardTest, DeletingASingleQueryKeepsTheTree)
{
    // Captured before the insert, which shows that adding and deleting an unlinked row never write
    // the tree file.
    const QByteArray before = ChatsBytes();
    const std::int64_t id = AddQuery("q");
    auto card = Card(id);
    ASSERT_TRUE(card->OnInitDialog());
    card->confirm = [](const QString&) { return true; };
    card->OnDelete();
    QueryRecord row;
    EXPECT_FALSE(getRecordById(db, id, row));
    EXPECT_EQ(ChatsBytes(), before);
}

TEST_F(QueryCardTest, OpenEndsWithOpenAction)
{
    auto card = Card(AddQuery("q"));
    ASSERT_TRUE(card->OnInitDialog());
    // Clicking the open button sets Open and accepts the dialog.
    card->openButton->click();
    EXPECT_EQ(card->action, QueryCardAction::Open);
    EXPECT_EQ(card->result(), QDialog::Accepted);
}

// The card opens ready for the keyboard: Enter opens the query, Escape cancels.
TEST_F(QueryCardTest, EnterOpensTheQueryAndEscapeCancels)
{
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Escape");
        auto card = Card(AddQuery("q"));
        ASSERT_TRUE(card->OnInitDialog());
        card->show();
        // Key clicks need a shown, exposed and active window. Focus arrives asynchronously, so
        // WaitFor polls until the open button holds it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
        card->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == card->openButton; }));
        // Enter triggers the default button, which is how Return reaches the open action.
        EXPECT_TRUE(card->openButton->isDefault());
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_FALSE(card->isVisible());
        // Escape rejects the dialog and leaves action at None.
        EXPECT_EQ(card->action, key == Qt::Key_Return ? QueryCardAction::Open : QueryCardAction::None);
        EXPECT_EQ(card->result(), key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
    }
}

} // namespace
