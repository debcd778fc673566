// The side panel's road: files attached and an instruction chosen through the panel's page commands reach the
// service with the query, as an image part, a file part and the system message, and the stored query shows them.
#include "app/query_commands.h"

#include "app_fixture.h"
#include "core/settings_positions.h"
#include "support/recording_commands.h"

#include "compose/dlg_query.h"
#include "compose/html_ctrl.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/settings_tree.h"
#include "core/tree.h"
#include "support/router_reply.h"
#include "support/included_models.h"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QTextEdit>

TEST_F(AppFixture, AttachmentsAndTheInstructionChosenInThePanelReachTheService)
{
    using nlohmann::json;
    // Every routed query gets this canned completion, and its text "Готово" is awaited on the
    // shown page below.
    fake.SetReply("POST", "/api/v1/router", RouterCompletion("gen-panel", "Готово", 1));

    // Stays null until Start builds the app's commands through this factory, so it is used only
    // after Start.
    ScriptedCommands* commands = nullptr;
    makeCommands = ScriptedCommands::Factory(commands);
    CVantorelApp& a = Start(false);
    AppContext& ctx = a.Context();
    // The model takes text, images and files, so the panel accepts both attachments.
    ASSERT_TRUE(CreateIncludedModels(ctx.db.handle(), {{"maker/alpha", "Alpha", "Maker", "text,image,file"}}));
    ctx.Settings()->SetInt(pos::kChatMode, 0);
    ctx.Settings()->SetText(pos::kChosenModels, QStringLiteral("maker/alpha"));
    Tree prompts;
    // Written to prompts.dat so that the chosen instruction id can be found. The choosePrompt hook
    // returns this id.
    const std::int32_t prompt
        = prompts.AddItem(1, QStringLiteral("Инженер"), QStringLiteral("Ты инженер-двигателист, отвечай по делу."));
    ASSERT_TRUE(WriteTreeBin1(prompts, ctx.folders.DataPath + QStringLiteral("prompts.dat")));

    const QString png = root.path() + QStringLiteral("/in/схема.png");
    const QString pdf = root.path() + QStringLiteral("/in/отчёт.pdf");
    const QString dropped = root.path() + QStringLiteral("/in/лишний.png");
    // The same 4×4 red picture is saved twice: one copy stays attached, the other is attached and
    // then removed.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QDir().mkpath(root.path() + QStringLiteral("/in"));
    ASSERT_TRUE(image.save(png));
    ASSERT_TRUE(image.save(dropped));
    WriteFile(pdf, QByteArray("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"));

    QStringList asked;
    // Answers yes to every confirmation and records its text. Only the removal should ask.
    commands->ask = [&asked](const QString& text) {
        asked.append(text);
        return true;
    };
    QString panelAfter;
    commands->runEditor = [&](DlgQuery& dialog) {
        // Each AddFile call takes the next path from this queue, so the three calls attach png,
        // pdf and dropped in that order.
        QStringList chooser = {png, pdf, dropped};
        dialog.Hooks().chooseFile = [&chooser](QWidget*) { return chooser.takeFirst(); };
        dialog.Hooks().choosePrompt = [prompt](QWidget*, std::int32_t) { return std::optional<std::int32_t>(prompt); };
        // What the panel's links send.
        for (int i = 0; i < 3; ++i)
            dialog.Panel()->TakeExternalCall(QStringLiteral("AddFile"), QStringLiteral("some parameter"));
        // Removing an attachment asks first, and the yes answer above lets it go.
        dialog.Panel()->TakeExternalCall(QStringLiteral("DeleteFile"), dropped);
        dialog.Panel()->TakeExternalCall(QStringLiteral("OpenPromptsTree"), 0);
        // Built before accept, so it shows the panel as the user last saw it.
        panelAfter = dialog.BuildPanelHtml();
        dialog.Editor()->setPlainText(QStringLiteral("Что на схеме и в отчёте?"));
        dialog.accept();
        return dialog.result();
    };
    // The query command is expected to return 1 once the editor is accepted.
    ASSERT_EQ(RunQueryCommand(a, a.Commands(), 0, nullptr), 1);
    EXPECT_EQ(asked, QStringList{QStringLiteral("Вы действительно хотите исключить из запроса файл ") + dropped});
    EXPECT_TRUE(panelAfter.contains(QStringLiteral("схема.png")));
    EXPECT_TRUE(panelAfter.contains(QStringLiteral("отчёт.pdf")));
    EXPECT_FALSE(panelAfter.contains(QStringLiteral("лишний.png")));
    EXPECT_TRUE(panelAfter.contains(QStringLiteral("Ты инженер-двигателист")));

    const auto docs = a.Documents();
    ASSERT_EQ(docs.size(), 1u);
    DocumentView* view = a.ViewOf(docs[0].get());
    // The document gets a positive id only once it is stored, so its request has been sent.
    ASSERT_TRUE(WaitFor([&] { return docs[0]->Id() > 0; }));
    const auto sent = fake.LastRequest("/api/v1/router");
    ASSERT_TRUE(sent);
    // Parsing without exceptions marks bad JSON as discarded instead of throwing.
    const json envelope = json::parse(sent->body, nullptr, false);
    ASSERT_FALSE(envelope.is_discarded());
    ASSERT_TRUE(envelope.contains("payload") && envelope["payload"].contains("messages")) << sent->body.substr(0, 400);
    const json* messages = &envelope["payload"]["messages"];
    ASSERT_GE(messages->size(), 2u);
    // The chosen instruction goes first, as the system message.
    EXPECT_EQ((*messages)[0]["role"], "system");
    EXPECT_NE((*messages)[0]["content"].get<std::string>().find("Ты инженер-двигателист"), std::string::npos);
    QStringList partTypes;
    // Only user messages whose content is an array of parts are searched for attachment parts.
    for (const json& m : *messages) {
        if (m["role"] != "user" || !m["content"].is_array())
            continue;
        for (const json& part : m["content"])
            partTypes.append(QString::fromStdString(part.value("type", "")));
    }
    EXPECT_TRUE(partTypes.contains(QStringLiteral("image_url"))) << qPrintable(partTypes.join(u','));
    EXPECT_TRUE(partTypes.contains(QStringLiteral("file"))) << qPrintable(partTypes.join(u','));
    // Two pictures were attached but one was removed, so exactly one image part is sent.
    EXPECT_EQ(partTypes.count(QStringLiteral("image_url")), 1); // the removed file is not sent

    // The stored query, opened again, shows its attachments.
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().contains(QStringLiteral("Готово")); }));
    const QString page = view->ShownPage();
    // The reopened page may show the file's name or an inline PNG, and either proves the
    // attachment was stored.
    EXPECT_TRUE(page.contains(QStringLiteral("отчёт.pdf")) || page.contains(QStringLiteral("data:image/png")))
        << qPrintable(page.left(2000));
}
