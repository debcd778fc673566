// The main road: a query composed in the request editor for two models of a chat opens two query windows; each
// sends to the fake service, stores its answer in quillora.db and files it under the chat in chats.dat.
#include "app/query_commands.h"

#include "app_fixture.h"
#include "core/settings_positions.h"
#include "support/recording_commands.h"

#include "compose/dlg_query.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "support/router_reply.h"
#include "support/included_models.h"

#include <QTextEdit>

// One query composed for a chat in chat mode opens one window per model of that chat, and the test
// follows both windows from the answer page to the stored row and the chat tree.
TEST_F(AppFixture, AQueryForTwoModelsOfAChatIsSentStoredAndFiledTwice)
{
    // Every router POST gets this same completion, so both windows show the same rendered bold
    // text.
    fake.SetReply("POST", "/api/v1/router", RouterCompletion("gen-road", "Ответ **модели**"));

    ScriptedCommands* commands = nullptr;
    // The factory is installed before Start, and commands is used only after Start has run.
    makeCommands = ScriptedCommands::Factory(commands);
    CVantorelApp& a = Start(false);
    AppContext& ctx = a.Context();
    ASSERT_TRUE(
        CreateIncludedModels(ctx.db.handle(), {{"maker/alpha", "Alpha", "Maker"}, {"maker/beta", "Beta", "Maker"}}));
    TreeChats chats;
    // AddChat returns the chat's id, which the model nodes, the settings and the later lookup all
    // use.
    const std::int32_t chat = chats.AddChat(1, QStringLiteral("Двигатели"), QString(), QString());
    chats.AddModelNode(chat, QStringLiteral("maker/alpha"), 0, QString(), QString());
    chats.AddModelNode(chat, QStringLiteral("maker/beta"), 0, QString(), QString());
    ASSERT_TRUE(chats.Save(ctx.ChatsFile()));
    ctx.Settings()->SetInt(pos::kChatMode, 1);
    // With chat mode 1 and this chat as the query chat, the query command is expected to fan out
    // to the chat's two models.
    ctx.Settings()->SetInt(pos::kQueryChatId, chat);

    // The scripted editor types the question and accepts, so the command goes on as if the dialog
    // were confirmed.
    commands->runEditor = [](DlgQuery& dialog) {
        dialog.Editor()->setPlainText(QStringLiteral("Как устроен двигатель?"));
        dialog.accept();
        return dialog.result();
    };
    const int opened = RunQueryCommand(a, a.Commands(), 0, nullptr);
    ASSERT_EQ(opened, 2);

    const auto docs = a.Documents();
    ASSERT_EQ(docs.size(), 2u);
    for (const auto& doc : docs) {
        DocumentView* view = a.ViewOf(doc.get());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(doc->Request().chatId, chat);
        ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("<strong>модели</strong>")); }));
        // The page can show before the answer is stored, so the test also waits for a positive id
        // before it reads the row.
        ASSERT_TRUE(WaitFor([&] { return doc->Id() > 0; }));
        QueryRecord row;
        ASSERT_TRUE(getRecordById(ctx.db, doc->Id(), row));
    }
    // Two requests mean one per window and none sent twice; distinct ids mean two rows.
    EXPECT_EQ(fake.Requests().size(), 2u);
    EXPECT_NE(docs[0]->Id(), docs[1]->Id());

    // Each answer is a query node under its own model of the chat.
    TreeChats saved;
    ASSERT_TRUE(saved.Load(ctx.ChatsFile()));
    const auto chatNode = saved.FindById(chat);
    ASSERT_NE(chatNode, nullptr);
    QStringList filed;
    for (const auto& model : chatNode->children) {
        for (const auto& query : model->children) {
            if (query->kind == NodeKind::Query && (query->number == docs[0]->Id() || query->number == docs[1]->Id()))
                filed.append(model->name);
        }
    }
    // Sorting makes the check independent of child order; one name per model means each answer was
    // filed under a different model.
    filed.sort();
    EXPECT_EQ(filed, (QStringList{QStringLiteral("maker/alpha"), QStringLiteral("maker/beta")}));
}
