// The chat tree dialog in the running program: the request editor's chat choice (to a chat and back to a single
// request, then a query sent in the chat with its history) and the query card's link to a chat.
#include "app/app_commands.h"
#include "app/query_commands.h"

#include "app_fixture.h"
#include "core/settings_positions.h"
#include "support/recording_commands.h"

#include "compose/dlg_add_rename.h"
#include "compose/dlg_query.h"
#include "compose/dlg_tree_chats.h"
#include "compose/tree_chats_ctrl.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/settings_tree.h"
#include "core/tree.h"
#include "core/tree_chats.h"
#include "core/tree_file_lock.h"
#include "dialogs/dlg_query_card.h"
#include "support/router_reply.h"
#include "support/included_models.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>

namespace {

// Fixture that starts the app with scripted commands and a small catalogue: the folder holds
// `chat` with the Alpha model, `other` holds Beta, and settings start in single-request mode with
// Beta chosen. The tests reach the editor and the chat dialog only through the `commands` hooks,
// so every dialog is driven by a lambda rather than by a user.
class ChatChoiceTest : public AppFixture {
protected:
    void StartWithCatalogue()
    {
        // Set before Start so the app is built with the scripted commands; `commands` is then
        // dereferenced by every test, so Start must leave it pointing at them.
        makeCommands = ScriptedCommands::Factory(commands);
        CVantorelApp& a = Start(false);
        AppContext& ctx = a.Context();
        // Both codes must exist in the catalogue, or the editor's model line could not show the
        // "Maker: Alpha" and "Maker: Beta" labels the tests compare against.
        ASSERT_TRUE(CreateIncludedModels(ctx.db.handle(),
                                         {{"maker/alpha", "Alpha", "Maker"}, {"maker/beta", "Beta", "Maker"}}));
        TreeChats chats;
        folder = chats.AddFolder(1, QStringLiteral("Работа"), QString(), QString());
        chat = chats.AddChat(folder, QStringLiteral("Двигатели"), QString(), QString());
        chats.AddModelNode(chat, QStringLiteral("maker/alpha"), 0, QString(), QString());
        other = chats.AddChat(1, QStringLiteral("Прочее"), QString(), QString());
        chats.AddModelNode(other, QStringLiteral("maker/beta"), 0, QString(), QString());
        // The file is written before any dialog opens, because the editor and the chat dialog load
        // the chats from disk.
        ASSERT_TRUE(chats.Save(ctx.ChatsFile()));
        // Single-request mode with Beta chosen: this is what the editor must return to when a
        // folder is picked instead of a chat.
        ctx.Settings()->SetInt(pos::kChatMode, 0);
        ctx.Settings()->SetText(pos::kChosenModels, QStringLiteral("maker/beta"));
    }

    // The chat dialog picks the node `pick` and chooses it.
    void ChooseInDialog()
    {
        // `pick` is read each time the dialog runs, not when the hook is set, so a test can change
        // it between runs; `dialogs` counts the runs.
        commands->runChatTree = [this](DlgTreeChats& d) {
            ++dialogs;
            d.TreeCtrl()->ShowItem(d.TreeCtrl()->FindItem(pick));
            d.OnChoose();
            return d.result();
        };
    }

    void ReplyWith(const std::string& text)
    {
        // The same completion answers every router POST until ReplyWith is called again.
        fake.SetReply("POST", "/api/v1/router", RouterCompletion("gen-chat", text));
    }

    // Types `text` into the editor, accepts it, and waits until the new document has a positive
    // id, meaning its record exists in the database.
    std::int64_t SendAndWait(const QString& text)
    {
        const auto before = app->Documents().size();
        commands->runEditor = [text](DlgQuery& dialog) {
            dialog.Editor()->setPlainText(text);
            dialog.accept();
            return dialog.result();
        };
        EXPECT_EQ(RunQueryCommand(*app, app->Commands(), 0, nullptr), 1);
        const auto docs = app->Documents();
        EXPECT_EQ(docs.size(), before + 1);
        // Returning 0 avoids docs.back() on a short list, and the caller's ASSERT_GT on the result
        // then fails.
        if (docs.size() != before + 1)
            return 0;
        CVantorelDoc* doc = docs.back().get();
        EXPECT_TRUE(WaitFor([&] { return doc->Id() > 0; }));
        return doc->Id();
    }

    ScriptedCommands* commands = nullptr;
    // `pick` is the node id the scripted chat dialog selects and chooses.
    std::int32_t folder = 0, chat = 0, other = 0, pick = 0;
    int dialogs = 0;
};

} // namespace

TEST_F(ChatChoiceTest, TheEditorGoesToTheChosenChatAndBackAndAQueryThereCarriesItsHistory)
{
    StartWithCatalogue();
    ChooseInDialog();
    commands->runEditor = [this](DlgQuery& dialog) {
        auto* line = dialog.findChild<QLabel*>(QStringLiteral("chatLine"));
        dialog.Editor()->setPlainText(QStringLiteral("single draft"));
        pick = chat;
        // The button runs the chat dialog through runChatTree, which is why `dialogs` ends at 3:
        // this click plus the two OnChooseChat calls below.
        dialog.findChild<QPushButton*>(QStringLiteral("chooseChatButton"))->click();
        EXPECT_TRUE(dialog.ChatMode());
        EXPECT_EQ(dialog.ChatId(), chat);
        EXPECT_EQ(line->text(), QStringLiteral("Двигатели"));
        EXPECT_EQ(dialog.ModelLine(), QStringLiteral("Maker: Alpha"));
        EXPECT_EQ(dialog.Editor()->toPlainText(), QStringLiteral("single draft")); // the chat has no draft of its own
        dialog.Editor()->setPlainText(QStringLiteral("chat draft"));

        // A folder is no chat: back to the single request with its own models and text.
        pick = folder;
        // Picking the folder leaves the chat. The checks that follow show that each mode keeps its
        // own draft and models: "chat draft" is set aside, and the single request's Beta and text
        // come back.
        dialog.OnChooseChat();
        EXPECT_FALSE(dialog.ChatMode());
        EXPECT_EQ(dialog.ChatId(), 0);
        EXPECT_EQ(line->text(), QStringLiteral("[одиночный запрос]"));
        EXPECT_EQ(dialog.ModelLine(), QStringLiteral("Maker: Beta"));
        EXPECT_EQ(dialog.Editor()->toPlainText(), QStringLiteral("single draft"));

        pick = chat;
        dialog.OnChooseChat();
        // Returning to the chat restores the draft typed while it was chosen last time.
        EXPECT_EQ(dialog.Editor()->toPlainText(), QStringLiteral("chat draft"));
        dialog.Editor()->setPlainText(QStringLiteral("First question about engines"));
        dialog.accept();
        return dialog.result();
    };
    ReplyWith("Engine answer one");
    ASSERT_EQ(RunQueryCommand(*app, app->Commands(), 0, nullptr), 1);
    EXPECT_EQ(dialogs, 3);
    ASSERT_EQ(app->Documents().size(), 1u);
    CVantorelDoc* first = app->Documents()[0].get();
    // The request carries the chat id, so the query is sent in that chat.
    EXPECT_EQ(first->Request().chatId, chat);
    ASSERT_TRUE(WaitFor([&] { return first->Id() > 0; }));

    // The editor opens in the chat again; the next query sends the first one as history.
    ReplyWith("Engine answer two");
    const std::int64_t second = SendAndWait(QStringLiteral("Second question"));
    ASSERT_GT(second, 0);
    ASSERT_EQ(fake.Requests().size(), 2u);
    // The first request had no earlier exchange, so its answer cannot appear in its own body. The
    // second body must hold both the first question and its answer.
    EXPECT_EQ(fake.Requests()[0].body.find("Engine answer one"), std::string::npos);
    const std::string& body = fake.Requests()[1].body;
    EXPECT_NE(body.find("First question about engines"), std::string::npos);
    EXPECT_NE(body.find("Engine answer one"), std::string::npos);
    EXPECT_NE(body.find("Second question"), std::string::npos);

    // Both answers are filed under the chat's model.
    TreeChats saved;
    ASSERT_TRUE(saved.Load(app->Context().ChatsFile()));
    // The chat's only child is the Alpha model node; each query is filed beneath it as a node
    // whose number is the record id, in the order the queries were sent.
    const auto model = saved.FindById(chat)->children.at(0);
    std::vector<std::int64_t> rows;
    for (const auto& q : model->children)
        rows.push_back(q->number);
    EXPECT_EQ(rows, (std::vector<std::int64_t>{first->Id(), second}));
    QueryRecord row;
    ASSERT_TRUE(getRecordById(app->Context().db, second, row));
    // The database row is linked to the chat too, not only the tree.
    EXPECT_EQ(row.idchat, chat);
}

// A single request set up with two models, an attachment and an instruction, then "..." → "Чаты" → a chat →
// "Выбрать" in the real chat dialog: what the chat has of its own stays, what it lacks comes from the request,
// in the editor's lines and in chats.dat.
TEST_F(ChatChoiceTest, ChoosingAChatCarriesWhatTheSingleRequestSetUpWhereTheChatHasNone)
{
    StartWithCatalogue();
    AppContext& ctx = app->Context();
    Tree prompts;
    // `mine` is the instruction the single request uses; `chats` is given to "Прочее" below, so a
    // chat's own instruction must win over the request's.
    const std::int32_t mine = prompts.AddItem(1, QStringLiteral("Инженер"), QStringLiteral("Ты инженер."));
    const std::int32_t chats = prompts.AddItem(1, QStringLiteral("Историк"), QStringLiteral("Ты историк."));
    // Written where the editor looks up instructions, so InstructionText can resolve the id to its
    // text.
    ASSERT_TRUE(WriteTreeBin1(prompts, ctx.folders.DataPath + QStringLiteral("prompts.dat")));
    const QString attachment = root.path() + QStringLiteral("/отчёт.pdf");
    WriteFile(attachment, QByteArray("%PDF-1.4\n"));
    std::int32_t bare = 0;
    // Adds "Пустой", a chat with no models, and gives `other` an instruction, all in one locked
    // edit; returning true asks for the save that the Saved result confirms.
    ASSERT_EQ(ChangeTreeFile<TreeChats>(ctx.ChatsFile(),
                                        [&](TreeChats& tree) {
                                            bare = tree.AddChat(folder, QStringLiteral("Пустой"), {}, {});
                                            tree.FindById(other)->number = chats; // "Прочее" has an instruction
                                            return bare != 0;
                                        }),
              TreeChange::Saved);

    struct Case {
        const char* what;
        std::int32_t* pick; // null: a chat made in the dialog
        QString models; // the editor's model line afterwards
        QStringList nodes; // the chat's Model nodes in chats.dat
        // The instruction id the chosen chat must hold afterwards.
        std::int32_t instruction;
    };
    // A new chat and an empty chat take both models and `mine` from the request. `other` keeps its
    // Beta model and its own instruction.
    const Case cases[] = {
        {"a new chat", nullptr, QStringLiteral("Maker: Alpha  •  Maker: Beta"), {"maker/alpha", "maker/beta"}, mine},
        {"a chat without models",
         &bare,
         QStringLiteral("Maker: Alpha  •  Maker: Beta"),
         {"maker/alpha", "maker/beta"},
         mine},
        {"a chat with its own", &other, QStringLiteral("Maker: Beta"), {"maker/beta"}, chats},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsTree* settings = ctx.Settings();
        // Every case starts from the same single request: two models, instruction `mine` and the
        // attachment.
        settings->SetInt(pos::kChatMode, 0);
        settings->SetText(pos::kChosenModels, QStringLiteral("maker/alpha;maker/beta"));
        settings->SetInt(pos::kQueryInstructionId, mine);
        settings->SetText(pos::kQueryAttachments, attachment);
        std::int32_t chosen = 0;
        commands->runChatTree = [&](DlgTreeChats& d) {
            if (c.pick) {
                d.TreeCtrl()->ShowItem(d.TreeCtrl()->FindItem(*c.pick));
            } else {
                // "Новый" with the name typed in its dialog.
                d.TreeCtrl()->ShowItem(d.TreeCtrl()->FindItem(folder));
                // OnNew runs its add dialog modally, so the name is filled in from a zero-delay
                // timer that fires inside that modal loop. ASSERT_NE there ends only this lambda.
                QTimer::singleShot(0, [] {
                    auto* add = qobject_cast<DlgQueryAdd*>(QApplication::activeModalWidget());
                    ASSERT_NE(add, nullptr);
                    add->NameEdit()->setText(QStringLiteral("Новый чат"));
                    add->ElementRadio()->click();
                    add->OnBnClickedOk();
                });
                d.OnNew();
            }
            d.ChooseButton()->click();
            // Kept so the editor hook and the file checks can find the chat the dialog ended on.
            chosen = d.ChosenChatId();
            return d.result();
        };
        commands->runEditor = [&](DlgQuery& dialog) {
            dialog.Editor()->setPlainText(QStringLiteral("Расскажи о двигателях"));
            dialog.findChild<QPushButton*>(QStringLiteral("chooseChatButton"))->click();
            EXPECT_TRUE(dialog.ChatMode());
            EXPECT_NE(chosen, 0);
            EXPECT_EQ(dialog.ChatId(), chosen);
            EXPECT_EQ(dialog.Editor()->toPlainText(), QStringLiteral("Расскажи о двигателях"));
            EXPECT_EQ(dialog.ModelLine(), c.models);
            if (dialog.ModelLine().isEmpty())
                return int(QDialog::Rejected); // OK would stop at its message
            dialog.accept();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.InstructionText(), prompts.FindById(c.instruction)->text);
            EXPECT_EQ(dialog.Attachments(), attachment);
            // Rejecting sends no query. The chat was already given the models, instruction and
            // files in chats.dat, which the checks below read back.
            return int(QDialog::Rejected); // nothing is sent
        };
        RunQueryCommand(*app, app->Commands(), 0, nullptr);
        TreeChats saved;
        ASSERT_TRUE(saved.Load(ctx.ChatsFile()));
        const auto node = saved.FindById(chosen);
        ASSERT_NE(node, nullptr);
        QStringList models;
        // Model nodes are named by model code, so the list compares directly with the codes in
        // `nodes`.
        for (const auto& child : node->children)
            models.append(child->name);
        EXPECT_EQ(models, c.nodes);
        EXPECT_EQ(node->number, c.instruction);
        EXPECT_EQ(node->files, attachment);
    }
}

TEST_F(ChatChoiceTest, TheQueryCardLinksToAChatWithOrWithoutTheModel)
{
    StartWithCatalogue();
    AppContext& ctx = app->Context();
    // Inserts a finished Alpha query that is not yet in any chat and returns its id, which is
    // positive on success.
    const auto addRow = [&](const char* name) {
        QueryRecord r;
        r.created = 1700000000;
        r.model_code = "maker/alpha";
        r.model_name = "Alpha";
        r.name = name;
        r.query = "q";
        r.response = "a";
        return insertRecord(ctx.db, r);
    };
    const std::int64_t held = addRow("В чате с моделью");
    const std::int64_t fresh = addRow("В новом чате");
    ASSERT_GT(held, 0);
    ASSERT_GT(fresh, 0);

    // The chat already holds the model: only a Query node is added under it.
    ChooseInDialog();
    pick = chat;
    {
        // The card opens on the `held` record. Its chooseChat goes through the app's commands, so
        // the runChatTree script from ChooseInDialog picks `chat`.
        DlgQueriesParameters card(&ctx.db, ctx.Settings(), ctx.ChatsFile(), static_cast<int>(held));
        card.chooseChat = [&](std::int32_t& chatId, QString& name) {
            return app->Commands().ChooseChatForQuery(&card, chatId, name);
        };
        ASSERT_TRUE(card.OnInitDialog());
        // OnLinkToChat asks chooseChat for a chat, files the record there and shows the chat's
        // name in chatText.
        card.OnLinkToChat();
        EXPECT_EQ(card.chatText->text(), QStringLiteral("Двигатели"));
    }
    // A chat made in the dialog (scripted add dialog): a Model node and a Query node.
    std::int32_t made = 0;
    // A chat dialog built directly on this environment routes its nested dialogs through
    // runDialog. The add dialog is therefore filled in synchronously, with no timer; any other
    // dialog is rejected.
    ChatTreeEnv scripted;
    scripted.dataPath = ctx.folders.DataPath;
    scripted.db = &ctx.db;
    scripted.useWebEngine = false;
    scripted.runDialog = [](QDialog& dialog) {
        auto* add = qobject_cast<DlgQueryAdd*>(&dialog);
        if (!add)
            return int(QDialog::Rejected);
        add->NameEdit()->setText(QStringLiteral("Новый чат"));
        add->ElementRadio()->click();
        add->OnBnClickedOk();
        return add->result();
    };
    {
        DlgQueriesParameters card(&ctx.db, ctx.Settings(), ctx.ChatsFile(), static_cast<int>(fresh));
        card.chooseChat = [&](std::int32_t& chatId, QString& name) {
            TreeChats tree;
            tree.Load(ctx.ChatsFile());
            DlgTreeChats d(scripted, tree, 0, &card);
            d.TreeCtrl()->ShowItem(d.TreeCtrl()->FindItem(other));
            d.OnNew();
            // After OnNew the new chat is the selected item, so its id is read from the selection
            // before OnChoose.
            made = TreeChatsCtrl::NodeId(d.TreeCtrl()->SelectedItem());
            d.OnChoose();
            chatId = d.ChosenChatId();
            name = d.ChosenChatName();
            return d.result() == QDialog::Accepted;
        };
        ASSERT_TRUE(card.OnInitDialog());
        card.OnLinkToChat();
        EXPECT_EQ(card.chatText->text(), QStringLiteral("Новый чат"));
    }
    ASSERT_NE(made, 0);

    TreeChats saved;
    ASSERT_TRUE(saved.Load(ctx.ChatsFile()));
    const auto withModel = saved.FindById(chat);
    // Linking to a chat that already has Alpha adds no second Model node, only one Query node
    // numbered with the record id.
    ASSERT_EQ(withModel->children.size(), 1u);
    ASSERT_EQ(withModel->children[0]->children.size(), 1u);
    EXPECT_EQ(withModel->children[0]->children[0]->number, held);
    const auto created = saved.FindById(made);
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(created->children.size(), 1u);
    // The new chat had no models, so linking gives it a Model node named after the record's model
    // code.
    EXPECT_EQ(created->children[0]->kind, NodeKind::Model);
    EXPECT_EQ(created->children[0]->name, QStringLiteral("maker/alpha"));
    ASSERT_EQ(created->children[0]->children.size(), 1u);
    EXPECT_EQ(created->children[0]->children[0]->number, fresh);

    QueryRecord row;
    ASSERT_TRUE(getRecordById(ctx.db, held, row));
    EXPECT_EQ(row.idchat, chat);
    // The record points at both the chat and the exact Query node made for it.
    EXPECT_EQ(row.idnode, withModel->children[0]->children[0]->id);
    ASSERT_TRUE(getRecordById(ctx.db, fresh, row));
    EXPECT_EQ(row.idchat, made);
}

TEST_F(ChatChoiceTest, OpenCatalogueWindowsReloadOnceTheDialogChangedChats)
{
    StartWithCatalogue();
    // A plain widget stands in for the catalogue window, so only the reload count is observed.
    commands->createCatalogue = [](const DocumentPtr&) -> QWidget* { return new QWidget; };
    app->OpenCatalogue();
    const int opened = commands->catalogueReloads;
    EXPECT_EQ(opened, 0); // the window fills itself from the file as it is made

    TreeChats tree;
    // Looking only: nothing to reload.
    commands->runChatTree = [](DlgTreeChats& d) {
        // Closing without choosing yields no chat and, with nothing changed, no reload.
        d.OnClose();
        return d.result();
    };
    EXPECT_EQ(app->Commands().ChooseChat(nullptr, tree, chat), std::nullopt);
    EXPECT_EQ(commands->catalogueReloads, opened);

    // Opening a folder is written at once; the windows reload when the dialog ends.
    const int before = commands->catalogueReloads;
    commands->runChatTree = [this, before](DlgTreeChats& d) {
        // Collapsing and then expanding the folder changes its stored state. That change is
        // written to the file at once, but reloads wait until the dialog closes, as the check
        // inside the hook shows.
        d.TreeCtrl()->FindItem(folder)->setExpanded(false);
        d.TreeCtrl()->FindItem(folder)->setExpanded(true);
        EXPECT_EQ(commands->catalogueReloads, before);
        d.OnClose();
        return d.result();
    };
    EXPECT_EQ(app->Commands().ChooseChat(nullptr, tree, chat), std::nullopt);
    // Exactly one reload for the whole dialog session.
    EXPECT_EQ(commands->catalogueReloads, before + 1);
    TreeChats saved;
    ASSERT_TRUE(saved.Load(app->Context().ChatsFile()));
    EXPECT_EQ(saved.FindById(folder)->expanded, 1);
    // The caller's tree is updated as well as the file on disk.
    EXPECT_EQ(tree.FindById(folder)->expanded, 1);
}
