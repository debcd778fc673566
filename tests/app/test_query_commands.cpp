/*
 * Tests of the query and top-up commands run against a started app whose command object is
 * scripted. SetUp seeds two models, picks both in the settings, and replaces the sending of a
 * query with a lambda that records each request under a mutex and answers "<p>ответ " followed by
 * the model id. Each test sets commands->runEditor before calling RunQueryCommand, and that lambda
 * fills the editor and accepts or rejects it. RunQueryCommand returns how many query windows it
 * opened, and the recorded requests show what would have gone out.
 */
#include "app/query_commands.h"

#include "app_fixture.h"
#include "core/settings_positions.h"
#include "support/recording_commands.h"
#include "support/seed_db.h"

#include "compose/dlg_query.h"
#include "compose/html_ctrl.h"
#include "core/models_table.h"
#include "core/settings_tree.h"

#include <QMessageBox>
#include <QTextEdit>

#include <mutex>

namespace {

class QueryCommandsTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Set before Start, which calls the factory while building the app; Factory is given the
        // commands pointer so that the tests can reach the scripted object afterwards.
        makeCommands = ScriptedCommands::Factory(commands);
        Start(false);
        AppContext& ctx = app->Context();
        // max_tokens without reasoning support and level 0 lead to the request's reasoningLevel
        // -1, and the output price of 3.0 makes the first window report PaidModel 1.
        ModelRow gpt = NamedModel("openai/gpt-4o", "GPT-4o", "OpenAI");
        gpt.input_modalities = "text,image";
        gpt.supported_parameters = "max_tokens";
        gpt.level_reasoning = 0;
        gpt.tokens = 2048;
        gpt.temperature = 0.25;
        gpt.top_p = 0.5;
        gpt.output_price = 3.0;
        // Gemini supports reasoning at level 3 and has no output price, so its window carries
        // reasoning level 3 and PaidModel 0.
        ModelRow gemini = NamedModel("google/gemini", "Gemini", "Google");
        gemini.input_modalities = "text";
        gemini.supported_parameters = "reasoning";
        gemini.level_reasoning = 3;
        gemini.tokens = 1024;
        gemini.temperature = 1;
        gemini.top_p = 1;
        SeedModels(ctx.db.handle(), {gpt, gemini});
        settings = ctx.Settings();
        ASSERT_NE(settings, nullptr);
        settings->SetInt(pos::kChatMode, 0);
        // The ids are separated by semicolons, and their order is the order of the windows:
        // docs[0] is GPT-4o and docs[1] is Gemini.
        settings->SetText(pos::kChosenModels, QStringLiteral("openai/gpt-4o;google/gemini"));
        // The requests are kept under the mutex because Sent() reads them from the test while the
        // windows are still sending.
        Sources().runQuery = [this](AppContext&, QueryRun& run) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(run.request);
            return QStringLiteral("<p>ответ ") + run.request.model + QStringLiteral("</p>");
        };
    }
    void Type(const QString& text)
    {
        commands->runEditor = [text](DlgQuery& dialog) {
            dialog.Editor()->setPlainText(text);
            dialog.accept();
            return dialog.result();
        };
    }
    // The editor refuses text on OK: told gets what its message box says; the user then cancels.
    void TypeRefused(const QString& text, QString& told)
    {
        commands->runEditor = [text, &told](DlgQuery& dialog) {
            dialog.Editor()->setPlainText(text);
            // Queued before accept(), so it fires inside the refusal box's own modal loop; there
            // it records the box's text and closes the box so that accept() can return.
            QTimer::singleShot(0, [&told] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    told = box->text();
                    box->accept();
                }
            });
            dialog.accept();
            // The result is read after the refused OK, before reject() closes the dialog for good.
            const int afterOk = dialog.result();
            dialog.reject();
            return afterOk;
        };
    }
    std::vector<QueryRequest> Sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so the caller can use it after the lock is released.
        return sent;
    }
    int QueryWindows() const
    {
        int n = 0;
        for (const auto& doc : app->Documents())
            n += doc->Kind() == kDocQuery;
        return n;
    }

    ScriptedCommands* commands = nullptr;
    SettingsTree* settings = nullptr;
    std::mutex mutex;
    std::vector<QueryRequest> sent;
};

} // namespace

TEST_F(QueryCommandsTest, OneWindowPerSelectedModelOnlyForRealRequests)
{
    // Five characters: the editor says why and stays open; the user then cancels.
    QString told;
    // Five characters are refused and six are accepted, which pins the shortest text the editor
    // takes at six.
    TypeRefused(QStringLiteral("12345"), told);
    EXPECT_EQ(RunQueryCommand(*app, app->Commands(), 0, nullptr), 0);
    EXPECT_TRUE(told.startsWith(QStringLiteral("Текст запроса пуст или слишком короток."))) << told.toStdString();
    EXPECT_EQ(QueryWindows(), 0);

    Type(QStringLiteral("123456"));
    EXPECT_EQ(RunQueryCommand(*app, app->Commands(), 0, nullptr), 2);
    const auto docs = app->Documents();
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0]->Request().model, QStringLiteral("openai/gpt-4o"));
    EXPECT_EQ(docs[1]->Request().model, QStringLiteral("google/gemini"));
    EXPECT_EQ(docs[0]->Title(), QStringLiteral("Новый запрос"));
    // The requests go out asynchronously, so the test waits until both are recorded before reading
    // the requests.
    ASSERT_TRUE(WaitFor([&] { return Sent().size() == 2; }));

    const QueryRequest gpt = docs[0]->Request();
    EXPECT_EQ(gpt.text, QStringLiteral("123456"));
    EXPECT_EQ(gpt.modelName, QStringLiteral("GPT-4o"));
    EXPECT_EQ(gpt.modelPrename, QStringLiteral("OpenAI"));
    EXPECT_EQ(gpt.systemPrompt, QStringLiteral("[нет]"));
    EXPECT_EQ(gpt.reasoningLevel, -1);
    EXPECT_EQ(gpt.maxTokens, 2048);
    EXPECT_DOUBLE_EQ(gpt.temperature, 0.25);
    EXPECT_DOUBLE_EQ(gpt.topP, 0.5);
    EXPECT_DOUBLE_EQ(gpt.outputPrice, 3.0);
    EXPECT_EQ(docs[0]->PaidModel(), 1);
    EXPECT_EQ(docs[1]->Request().reasoningLevel, 3);
    EXPECT_EQ(docs[1]->PaidModel(), 0);
    EXPECT_TRUE(WaitFor([&] { return docs[1]->Html().contains(QStringLiteral("ответ google/gemini")); }));
}

TEST_F(QueryCommandsTest, CancelAndRefusedRequestsOpenNothing)
{
    commands->runEditor = [](DlgQuery& dialog) {
        dialog.Editor()->setPlainText(QStringLiteral("длинный текст запроса"));
        dialog.reject();
        return dialog.result();
    };
    // A cancelled editor opens nothing and returns 0.
    EXPECT_EQ(RunQueryCommand(*app, app->Commands(), 0, nullptr), 0);
    // No model chosen: the editor says why and stays open; the user then cancels.
    settings->SetText(pos::kChosenModels, QString());
    QString told;
    TypeRefused(QStringLiteral("длинный текст запроса"), told);
    EXPECT_EQ(RunQueryCommand(*app, app->Commands(), 0, nullptr), 0);
    EXPECT_TRUE(told.startsWith(QStringLiteral("Не выбрана ни одна модель ИИ."))) << told.toStdString();
    EXPECT_EQ(QueryWindows(), 0);
}

TEST_F(QueryCommandsTest, TheFramesQueryCommandRunsTheEditorAndOpensTheWindows)
{
    Type(QStringLiteral("расскажи о погоде"));
    ASSERT_NE(app->MainWindow(), nullptr);
    // Query(0) is called directly on the commands object instead of through RunQueryCommand, and
    // it must open the same two windows.
    app->Commands().Query(0);
    EXPECT_EQ(QueryWindows(), 2);
}

TEST_F(QueryCommandsTest, TopUpNeedsAConfirmedAccount)
{
    struct Case {
        QString password;
        int confirmed;
        bool payment;
    } cases[] = {
        {QStringLiteral("secret"), 0, false},
        {QString(), 1, false},
        {QStringLiteral("secret"), 1, true},
    };
    // Only the case with a password and confirmed set to 1 goes to payment; the other two ask the
    // registration question once and, since ask answers yes, start one registration.
    for (const auto& c : cases) {
        settings->SetText(pos::kAccountPassword, c.password);
        settings->SetInt(pos::kAccountConfirmed, c.confirmed);
        commands->payments = 0;
        commands->registrations = 0;
        QStringList asked;
        commands->ask = [&](const QString& text) {
            asked.append(text);
            return true;
        };
        RunTopUpCommand(*app, app->Commands(), nullptr);
        EXPECT_EQ(commands->payments, c.payment ? 1 : 0);
        EXPECT_EQ(commands->registrations, c.payment ? 0 : 1);
        EXPECT_EQ(asked.size(), c.payment ? 0 : 1);
        if (!asked.isEmpty())
            EXPECT_EQ(asked[0], QString::fromUtf8(TopUpRegistrationQuestion()));
    }
    // No: nothing happens.
    settings->SetText(pos::kAccountPassword, QString());
    commands->registrations = 0;
    // Answering no to the question starts no registration.
    commands->ask = [](const QString&) { return false; };
    RunTopUpCommand(*app, app->Commands(), nullptr);
    EXPECT_EQ(commands->registrations, 0);
}

TEST_F(AppFixture, TheRequestEditorsSidePanelCommandsReachTheCommandsObject)
{
    struct PanelCommands : ScriptedCommands {
        using ScriptedCommands::ScriptedCommands;
        void AddFile(QWidget* editor) override { seen << QStringLiteral("AddFile") << editor->objectName(); }
        void DeleteFile(QWidget*, const QString& path) override { seen << QStringLiteral("DeleteFile") << path; }
        void OpenPromptsTree(QWidget*) override { seen << QStringLiteral("OpenPromptsTree"); }
        QStringList seen;
    };
    PanelCommands* commands = nullptr;
    // Keeps a raw pointer before the unique_ptr is handed to the app, so the test can read seen
    // afterwards.
    makeCommands = [&commands](CVantorelApp& a) {
        auto made = std::make_unique<PanelCommands>(a);
        commands = made.get();
        return made;
    };
    CVantorelApp& a = Start(false);
    commands->runEditor = [](DlgQuery& dialog) {
        // The name set here must come back as the widget AddFile receives, which shows the editor
        // dialog itself is passed.
        dialog.setObjectName(QStringLiteral("editor"));
        // What the panel's links send.
        dialog.Panel()->TakeExternalCall(QStringLiteral("AddFile"), {});
        dialog.Panel()->TakeExternalCall(QStringLiteral("DeleteFile"), QStringLiteral("/tmp/a b.pdf"));
        // A non-string argument to DeleteFile and the unknown name MakePayment reach no override,
        // so seen records only the three valid calls, in order.
        dialog.Panel()->TakeExternalCall(QStringLiteral("DeleteFile"), 5); // not a path: nothing
        dialog.Panel()->TakeExternalCall(QStringLiteral("OpenPromptsTree"), {});
        dialog.Panel()->TakeExternalCall(QStringLiteral("MakePayment"), {}); // not a panel command
        dialog.reject();
        return dialog.result();
    };
    EXPECT_EQ(RunQueryCommand(a, a.Commands(), 0, nullptr), 0);
    EXPECT_EQ(commands->seen,
              (QStringList{QStringLiteral("AddFile"), QStringLiteral("editor"), QStringLiteral("DeleteFile"),
                           QStringLiteral("/tmp/a b.pdf"), QStringLiteral("OpenPromptsTree")}));
}
