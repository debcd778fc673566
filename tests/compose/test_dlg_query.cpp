/*
 * Tests the query editor dialog, which holds one request either as a single request or inside a
 * chat. Each test runs against a temporary data folder with a settings tree, a database seeded
 * with four catalogue models and a chats file with two chats. Env builds each dialog's
 * environment: settings, database, paths, the vector the dialog fills with the selected models,
 * and callbacks that only record messages and errors. The dialog reads models, chat id, chat mode
 * and attachments from settings and keeps text buffers per context in chat rows, row 0 being the
 * single request. It writes chat changes back into the chats file without losing nodes added
 * meanwhile.
 */
#include "compose/dlg_query.h"
#include "compose/html_ctrl.h"
#include "compose/marker_edit.h"
#include "platform/light_view.h"

#include "core/card_store.h"
#include "core/chat_record.h"
#include "core/chat_tree_ops.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/tree.h"

#include "support/captured_notifier.h"
#include "support/seed_db.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

namespace {

class DlgQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dataPath = dir.filePath(QStringLiteral("data/"));
        assetsPath = dir.filePath(QStringLiteral("assets"));
        QDir().mkpath(dataPath);
        settings = std::make_unique<SettingsTree>(dir.filePath(QStringLiteral("params.dat")));
        ResetSettingsToDefaults(*settings, 1765500000);
        settings->SetText(pos::kChosenModels, QStringLiteral("meta/llama")); // OK needs a model to send to
        ASSERT_TRUE(openOrCreateDatabase(db, dataPath + QStringLiteral("quillora.db")));
        // Arguments after the modalities are the supported parameters, the reasoning level and the
        // output price; only the second and third models list reasoning.
        AddModel("openai/gpt-4o", "GPT-4o", "OpenAI", "text,image", "max_tokens,temperature", 3, 2.5);
        AddModel("anthropic/claude", "Claude", "Anthropic", "text,image,file", "reasoning,max_tokens", 2, 0);
        AddModel("google/gemini", "Gemini", "Google", "text", "reasoning", 4, 1);
        AddModel("meta/llama", "Llama", "Meta", "text", "", 0, 0);

        // The first chat gets two model children, the first with a query under it and the second
        // bare; the second chat gets none. The tree is saved because the dialog reads the file.
        chatId = chats.AddChat(1, QStringLiteral("Чат о коде"), QString(), QString());
        modelWithQuery = chats.AddModelNode(chatId, QStringLiteral("openai/gpt-4o"), 0, QString(), QString());
        queryId = chats.AddQueryNode(modelWithQuery, QStringLiteral("вопрос"), 7, QString(), QString());
        modelBare = chats.AddModelNode(chatId, QStringLiteral("google/gemini"), 0, QString(), QString());
        otherChat = chats.AddChat(1, QStringLiteral("Второй чат"), QString(), QString());
        ASSERT_TRUE(chats.Save(ChatsFile()));
    }

    // Seeds one catalogue row with fixed token, temperature and top_p values plus the given names,
    // modalities, parameters, reasoning level and output price.
    void AddModel(const char* model, const char* name, const char* prename, const char* modalities,
                  const char* parameters, int level, double outputPrice)
    {
        ModelRow row = NamedModel(model, name, prename);
        row.provider = prename;
        row.input_modalities = modalities;
        row.supported_parameters = parameters;
        row.level_reasoning = level;
        row.tokens = 4096;
        row.temperature = 0.5;
        row.top_p = 0.9;
        row.output_price = outputPrice;
        SeedModels(db.handle(), {row});
    }
    QString ChatsFile() const { return dataPath + QStringLiteral("chats.dat"); }

    // A fresh environment per dialog; catalogueSelection is set only when a test fills selection,
    // so otherwise the dialog takes its context from settings alone.
    QueryEditorEnv Env()
    {
        QueryEditorEnv env;
        env.settings = settings.get();
        env.db = &db;
        env.dataPath = dataPath;
        env.assetsPath = assetsPath;
        env.selectedModels = &selected;
        env.useWebEngine = false;
        env.message = [this](QWidget*, const QString& text) { messages.append(text); };
        env.error = [this](QWidget*, const QString& text) { errors.append(text); };
        if (selection)
            env.catalogueSelection = [this] { return selection; };
        return env;
    }
    void SetChatMode(bool on) { settings->SetInt(pos::kChatMode, on ? 1 : 0); }
    // A failed load fails the test, but the empty record is still returned so the comparison can
    // go on.
    ChatRecord Row(std::int64_t context)
    {
        ChatRecord r;
        EXPECT_TRUE(r.Load(db, context));
        return r;
    }

    CapturedNotifier notifier;
    QTemporaryDir dir;
    QString dataPath, assetsPath;
    std::unique_ptr<SettingsTree> settings;
    Database db;
    TreeChats chats;
    std::int32_t chatId = 0, modelWithQuery = 0, queryId = 0, modelBare = 0, otherChat = 0;
    std::vector<ModelEntry> selected;
    std::optional<CatalogueSelection> selection;
    QStringList messages, errors;
};

} // namespace

TEST_F(DlgQueryTest, SingleRequestFillsTheSelectedModelsFromTheSetting)
{
    // The setting is split at ';': the empty piece names no model, and an unknown code is kept as
    // an entry with id 0 and no name, giving three entries.
    settings->SetText(pos::kChosenModels, QStringLiteral("openai/gpt-4o;;gone/model;anthropic/claude"));
    DlgQuery dlg(Env());
    // ActiveQueryDialog points at the open dialog while it lives and is null once it is gone.
    EXPECT_EQ(ActiveQueryDialog(), &dlg);
    EXPECT_FALSE(dlg.ChatMode());
    EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("chatLine"))->text(), QStringLiteral("[одиночный запрос]"));
    ASSERT_EQ(selected.size(), 3u); // the empty piece names no model
    EXPECT_EQ(selected[0].name, QStringLiteral("GPT-4o"));
    EXPECT_EQ(selected[0].reasoningLevel, -1); // no "reasoning" among its parameters
    EXPECT_EQ(selected[0].tokens, 4096);
    EXPECT_FLOAT_EQ(selected[0].top_p, 0.9f);
    EXPECT_DOUBLE_EQ(selected[0].outputPrice, 2.5);
    EXPECT_EQ(selected[1].model, QStringLiteral("gone/model"));
    EXPECT_EQ(selected[1].id, 0);
    EXPECT_TRUE(selected[1].name.isEmpty());
    EXPECT_EQ(selected[2].reasoningLevel, 2);
    EXPECT_EQ(selected[2].inputModalities, QStringLiteral("text,image,file"));
    EXPECT_EQ(dlg.ModelLine(),
              QStringLiteral("OpenAI: GPT-4o  •  модель gone/model отсутствует в каталоге  •  Anthropic: Claude"));
    EXPECT_EQ(dlg.InstructionText(), QStringLiteral("[нет]"));
}

TEST_F(DlgQueryTest, ModelsTheCatalogueLacksAreNamedWithTheirCode)
{
    // A starter card's model.
    settings->SetText(pos::kChosenModels, QStringLiteral("starter/model-x"));
    {
        DlgQuery dlg(Env());
        ASSERT_FALSE(dlg.ChatMode());
        EXPECT_EQ(dlg.ModelLine(), QStringLiteral("модель starter/model-x отсутствует в каталоге"));
        EXPECT_EQ(dlg.findChild<QLabel*>(QStringLiteral("modelLine"))->text(), dlg.ModelLine());
        dlg.reject();
    }
    // A chat whose model has left the catalogue, beside one that is there.
    chats.AddModelNode(otherChat, QStringLiteral("gone/chat-model"), 0, QString(), QString());
    chats.AddModelNode(otherChat, QStringLiteral("meta/llama"), 0, QString(), QString());
    ASSERT_TRUE(chats.Save(ChatsFile()));
    settings->SetInt(pos::kQueryChatId, otherChat);
    SetChatMode(true);
    DlgQuery dlg(Env());
    ASSERT_TRUE(dlg.ChatMode());
    // In a chat the line follows the chat's model children in order, an unknown code shown the
    // same way.
    EXPECT_EQ(dlg.ModelLine(), QStringLiteral("модель gone/chat-model отсутствует в каталоге  •  Meta: Llama"));
    dlg.reject();
}

// ModelLineText adds the maker only while there are at most three models and the maker is not
// empty; a fourth drops every prefix, and an empty list gives an empty line.
TEST(ModelLine, PrenamesOnlyUpToThreeModels)
{
    auto entry = [](const char* pre, const char* name) {
        ModelEntry e;
        e.prename = QString::fromUtf8(pre);
        e.name = QString::fromUtf8(name);
        return e;
    };
    std::vector<ModelEntry> three = {entry("A", "a"), entry("", "b"), entry("C", "c")};
    EXPECT_EQ(ModelLineText(three), QStringLiteral("A: a  •  b  •  C: c"));
    three.push_back(entry("D", "d"));
    EXPECT_EQ(ModelLineText(three), QStringLiteral("a  •  b  •  c  •  d"));
    EXPECT_EQ(ModelLineText({}), QString());
}

TEST_F(DlgQueryTest, CatalogueSelectionLinksToTheChatOfTheNode)
{
    settings->SetInt(pos::kQueryChatId, otherChat);
    SetChatMode(false);
    // The catalogue's selected node is a query two levels below chatId, so the dialog climbs to
    // that chat and opens in chat mode though the setting says single request.
    selection = CatalogueSelection{&chats, queryId};
    DlgQuery dlg(Env());
    EXPECT_TRUE(dlg.ChatMode());
    EXPECT_EQ(dlg.ChatId(), chatId);
    EXPECT_EQ(dlg.ChatName(), QStringLiteral("Чат о коде"));
    EXPECT_EQ(settings->Int(pos::kQueryChatId), otherChat); // the remembered chat is not changed
    // Only the chat's own models, in child order.
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].model, QStringLiteral("openai/gpt-4o"));
    EXPECT_EQ(selected[1].model, QStringLiteral("google/gemini"));

    // ChatOfCatalogueNode climbs from a model node to its chat and returns a chat itself, but
    // gives null for anything else or an unknown id.
    EXPECT_EQ(ChatOfCatalogueNode(chats, modelBare)->id, chatId);
    EXPECT_EQ(ChatOfCatalogueNode(chats, chatId)->id, chatId);
    EXPECT_EQ(ChatOfCatalogueNode(chats, 1), nullptr); // a folder
    EXPECT_EQ(ChatOfCatalogueNode(chats, 999), nullptr);
}

TEST_F(DlgQueryTest, DeletedRememberedChatOpensAsSingleRequestUntilToggled)
{
    SetChatMode(true);
    // The id 4242 names no chat in the file, so the dialog opens as a single request but keeps the
    // id; toggling enters chat mode on it with no models.
    settings->SetInt(pos::kQueryChatId, 4242);
    {
        DlgQuery dlg(Env());
        EXPECT_FALSE(dlg.ChatMode());
        EXPECT_EQ(dlg.ChatId(), 4242);
        dlg.ToggleContext();
        EXPECT_TRUE(dlg.ChatMode());
        EXPECT_EQ(dlg.ChatId(), 4242);
        EXPECT_TRUE(selected.empty());
        dlg.reject();
    }
    EXPECT_EQ(ActiveQueryDialog(), nullptr);
}

// Each case gives a text, the mode and whether OK must accept it. A refusal shows a message and
// leaves the last query text setting as it was.
TEST_F(DlgQueryTest, OkRefusesMarkersAndBareContinueOutsideChats)
{
    struct Case {
        QString text;
        bool chat;
        bool accepted;
    } cases[] = {
        {QStringLiteral("Расскажи про [ *тему*]"), false, false},
        {QStringLiteral("Звёздочка *\n] в конце"), false, false},
        {QStringLiteral("Скобки [ ] и * * не метки"), false, true},
        {QStringLiteral("  продолжите!!  "), false, false},
        {QStringLiteral("продолжите, пожалуйста"), false, true},
        {QStringLiteral("...продолжи"), false, true},
        {QStringLiteral("Продолжай."), true, true},
    };
    // Every case uses chatId as the remembered chat, so chat-mode cases open inside it.
    settings->SetInt(pos::kQueryChatId, chatId);
    for (const auto& c : cases) {
        SetChatMode(c.chat);
        messages.clear();
        DlgQuery dlg(Env());
        dlg.Editor()->setPlainText(c.text);
        dlg.accept();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.text.toStdString();
        EXPECT_EQ(messages.isEmpty(), c.accepted) << c.text.toStdString();
        if (c.accepted) {
            EXPECT_EQ(dlg.RequestText(), c.text);
            // An accepted text is returned and also stored as the last query text.
            EXPECT_EQ(settings->Text(pos::kLastQueryText), c.text);
        } else {
            EXPECT_NE(settings->Text(pos::kLastQueryText), c.text);
            dlg.reject();
        }
    }
}

// A request never goes out to no model, nor to a model whose answer length, temperature and price the catalogue
// did not give: it would be sent with zeros.
TEST_F(DlgQueryTest, OkWithoutAModelOrWithAModelOutsideTheCatalogueSaysWhyAndStaysOpen)
{
    // Each case gives the chat mode, the chosen-models setting used outside chats and the start of
    // the expected message, null when OK must succeed.
    struct Case {
        const char* name;
        bool chat;
        QString chosen; // outside chats
        const char* told; // the start of the message; none when accepted
    } cases[] = {
        {"no model outside chats", false, QString(), "Не выбрана ни одна модель ИИ."},
        {"a model the catalogue lacks", false, QStringLiteral("openai/gpt-4o;maker/unknown"),
         "Запрос не отправлен: модели maker/unknown нет в каталоге моделей"},
        {"catalogued models only", false, QStringLiteral("openai/gpt-4o;meta/llama"), nullptr},
        {"a chat without models", true, QString(), "Не выбрана ни одна модель ИИ."},
        {"a chat with a model the catalogue lacks", true, QString(),
         "Запрос не отправлен: модели vendor/gone нет в каталоге моделей"},
    };
    const std::int32_t emptyChat = chats.AddChat(1, QStringLiteral("Пустой чат"), QString(), QString());
    const std::int32_t goneChat = chats.AddChat(1, QStringLiteral("Чат с пропавшей моделью"), QString(), QString());
    chats.AddModelNode(goneChat, QStringLiteral("vendor/gone"), 0, QString(), QString());
    ASSERT_TRUE(chats.Save(ChatsFile()));
    for (const auto& c : cases) {
        SetChatMode(c.chat);
        // Cases whose name holds "lacks" use the chat whose only model is unknown; the rest use
        // the chat with no models.
        const std::int32_t chat = QByteArray(c.name).contains("lacks") ? goneChat : emptyChat;
        settings->SetInt(pos::kQueryChatId, chat);
        settings->SetText(pos::kChosenModels, c.chosen);
        messages.clear();
        DlgQuery dlg(Env());
        dlg.Editor()->setPlainText(QStringLiteral("Расскажи о погоде"));
        dlg.accept();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.told == nullptr) << c.name;
        if (c.told) {
            ASSERT_EQ(messages.size(), 1) << c.name;
            EXPECT_TRUE(messages[0].startsWith(QString::fromUtf8(c.told))) << messages[0].toStdString();
            if (QByteArray(c.name).contains("lacks")) {
                // The message about an unknown model also names the «Модели» list.
                EXPECT_TRUE(messages[0].contains(QStringLiteral("«Модели»"))) << messages[0].toStdString();
            }
            // A refused send leaves the saved query of the context's row empty, row 0 outside
            // chats, so nothing is taken as sent.
            EXPECT_TRUE(Row(c.chat ? chat : 0).query_saved.isEmpty()) << c.name << ": nothing taken as sent";
            dlg.reject();
        } else {
            EXPECT_TRUE(messages.isEmpty()) << c.name;
        }
    }
}

TEST_F(DlgQueryTest, BuffersFollowTheContextAcrossTogglesAndOpenings)
{
    settings->SetInt(pos::kQueryChatId, chatId);
    SetChatMode(false);
    {
        DlgQuery dlg(Env());
        dlg.Editor()->setFocus();
        // keyClicks types through the editor as a user would, rather than setting the text.
        QTest::keyClicks(dlg.Editor(), QStringLiteral("single text"));
        EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("single text"));
        dlg.ToggleContext(); // into the chat: its row is created, named after the chat
        EXPECT_TRUE(dlg.ChatMode());
        EXPECT_TRUE(dlg.Editor()->toPlainText().isEmpty());
        EXPECT_EQ(Row(chatId).chat, QStringLiteral("Чат о коде"));
        dlg.Editor()->setPlainText(QStringLiteral("текст чата"));
        dlg.ToggleContext(); // back: the chat's text is kept in its row
        EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("single text"));
        EXPECT_EQ(Row(chatId).query_buffer, QStringLiteral("текст чата"));
        dlg.Editor()->setPlainText(QStringLiteral("ещё"));
    } // closed without OK or Cancel: the buffer is saved once
    EXPECT_EQ(Row(0).query_buffer, QStringLiteral("ещё"));
    // Closing without OK saves the buffer but leaves query_saved empty.
    EXPECT_TRUE(Row(0).query_saved.isEmpty());

    DlgQuery again(Env());
    EXPECT_EQ(again.Editor()->toPlainText(), QStringLiteral("ещё"));
    again.Editor()->setPlainText(QStringLiteral("длинный запрос"));
    // OK writes the text into the buffer, the saved and the completed query of row 0.
    again.accept();
    const ChatRecord row = Row(0);
    EXPECT_EQ(row.query_buffer, QStringLiteral("длинный запрос"));
    EXPECT_EQ(row.query_saved, QStringLiteral("длинный запрос"));
    EXPECT_EQ(row.query_completed, QStringLiteral("длинный запрос"));
}

TEST_F(DlgQueryTest, ClearAndRestoreButtonsWorkOnTheRow)
{
    SetChatMode(false);
    DlgQuery dlg(Env());
    dlg.Editor()->setPlainText(QStringLiteral("шесть!"));
    // Clear empties the editor, and Restore brings back the text Clear removed; after reject the
    // row's buffer holds it.
    dlg.findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    EXPECT_TRUE(dlg.Editor()->toPlainText().isEmpty());
    dlg.findChild<QPushButton*>(QStringLiteral("restoreButton"))->click();
    EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("шесть!"));
    dlg.reject();
    EXPECT_EQ(Row(0).query_buffer, QStringLiteral("шесть!"));
}

TEST_F(DlgQueryTest, EditorTakesPlainTextAndMarkersTurnRed)
{
    SetChatMode(false);
    DlgQuery dlg(Env());
    dlg.show();
    auto* edit = dlg.Editor();
    // The clipboard offers bold HTML and plain text; PasteText must take only the plain text, so
    // no character comes out bold.
    auto* data = new QMimeData;
    data->setHtml(QStringLiteral("<b>жирный</b>"));
    data->setText(QStringLiteral("Напиши [*тема*]"));
    QApplication::clipboard()->setMimeData(data);
    edit->setFocus();
    edit->PasteText();
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("Напиши [*тема*]"));
    QTextCursor probe(edit->document());
    probe.setPosition(2);
    EXPECT_NE(probe.charFormat().fontWeight(), QFont::Bold);
    // The scanner's report is coloured by the dialog.
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            QTextCursor c(edit->document());
            c.setPosition(10);
            return c.charFormat().foreground().color();
        }(),
        QColor(255, 0, 0), 5000);
    dlg.accept(); // a marker is left
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(messages.size(), 1);
    // The message about leftover markers is the only one shown, and OK is refused.
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("В тексте запроса остались шаблонные метки.")));
    dlg.reject();
}

TEST_F(DlgQueryTest, CardSetsTheSingleRequestContext)
{
    QDir().mkpath(assetsPath);
    FacadeCardData card;
    card.query = QStringLiteral("Текст карточки");
    card.prompt_id = 3;
    card.model = QStringLiteral("google/gemini");
    {
        CardStore cards;
        // The card, naming one model and prompt id 3, is saved where the dialog looks for cards,
        // in assets.db under the assets path.
        ASSERT_TRUE(cards.Open(assetsPath + QStringLiteral("/assets.db")));
        ASSERT_TRUE(cards.EnsureSchema());
        ASSERT_TRUE(cards.Save(card));
    }
    Tree prompts;
    const std::int32_t promptId = prompts.AddItem(1, QStringLiteral("Кратко"), QStringLiteral("Отвечай кратко."));
    // The first item added to a fresh tree gets id 2, so the card's prompt 3 names nothing in the
    // collection.
    ASSERT_EQ(promptId, 2);
    ASSERT_TRUE(WriteTreeBin1(prompts, dataPath + QStringLiteral("prompts.dat")));
    settings->SetInt(pos::kQueryChatId, chatId);
    SetChatMode(true);
    settings->SetText(pos::kQueryAttachments, QStringLiteral("/tmp/a.png"));

    // Opening with a card id forces the single request, writes the card's model and prompt id into
    // settings, shows no attachments and loads the card's query.
    DlgQuery dlg(Env(), card.id);
    EXPECT_FALSE(dlg.ChatMode());
    EXPECT_EQ(settings->Text(pos::kChosenModels), QStringLiteral("google/gemini"));
    EXPECT_EQ(settings->Int(pos::kQueryInstructionId), 3);
    EXPECT_TRUE(dlg.Attachments().isEmpty());
    EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("Текст карточки"));
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].name, QStringLiteral("Gemini"));
    EXPECT_EQ(dlg.InstructionText(), QStringLiteral("[нет]")); // prompt 3 is not in the collection
    dlg.reject();

    // The prompt id the card wrote is replaced with a real one, which the next dialog shows as the
    // instruction.
    settings->SetInt(pos::kQueryInstructionId, promptId);
    DlgQuery second(Env());
    EXPECT_EQ(second.InstructionText(), QStringLiteral("Отвечай кратко."));
    second.reject();
}

TEST_F(DlgQueryTest, CardDatabaseWithoutTheTableReportsThePrepare)
{
    // The fresh assets path holds no card table, so loading card 9 reports one prepare error, and
    // the dialog still opens.
    DlgQuery dlg(Env(), 9);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("Ошибка подготовки SQL (LoadRecordById)."));
    dlg.reject();
}

TEST_F(DlgQueryTest, ChoosingModelsInAChatKeepsAnsweredModelsAndConcurrentNodes)
{
    settings->SetInt(pos::kQueryChatId, chatId);
    SetChatMode(true);
    DlgQuery dlg(Env());
    ASSERT_TRUE(dlg.ChatMode());
    QStringList offered;
    // The hook receives the chat's current model codes and returns the new choice.
    dlg.Hooks().chooseModels = [&](QWidget*, const QStringList& current) {
        offered = current;
        return std::optional<QStringList>(QStringList{QStringLiteral("meta/llama")});
    };
    // A query job adds a node to the file while the editor is open.
    std::int32_t added = 0;
    {
        TreeChats file;
        ASSERT_TRUE(file.Load(ChatsFile()));
        // A node is saved to the file through a separate tree after the dialog opened, so
        // OnChooseModels must write on top of the file's current content.
        added = file.AddQueryNode(modelWithQuery, QStringLiteral("ответ пришёл"), 8, QString(), QString());
        ASSERT_TRUE(file.Save(ChatsFile()));
    }
    dlg.OnChooseModels();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("openai/gpt-4o"), QStringLiteral("google/gemini")}));

    TreeChats saved;
    ASSERT_TRUE(saved.Load(ChatsFile()));
    ASSERT_NE(saved.FindById(added), nullptr);
    EXPECT_EQ(saved.FindById(modelWithQuery)->number, 1); // answered: kept, marked excluded
    EXPECT_EQ(saved.FindById(modelBare), nullptr); // never answered: removed
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].model, QStringLiteral("meta/llama"));

    // Ticking it again clears the mark and adds no second node.
    dlg.Hooks().chooseModels = [](QWidget*, const QStringList&) {
        return std::optional<QStringList>(QStringList{QStringLiteral("meta/llama"), QStringLiteral("openai/gpt-4o")});
    };
    dlg.OnChooseModels();
    ASSERT_TRUE(saved.Load(ChatsFile()));
    const auto chat = saved.FindById(chatId);
    int gpt = 0;
    for (const auto& child : chat->children)
        gpt += child->name == QStringLiteral("openai/gpt-4o");
    EXPECT_EQ(gpt, 1);
    EXPECT_EQ(saved.FindById(modelWithQuery)->number, 0);
    EXPECT_EQ(selected.size(), 2u);
    dlg.reject();
}

TEST_F(DlgQueryTest, ChoiceButtonsWithoutChoosersChangeNothing)
{
    SetChatMode(false);
    DlgQuery dlg(Env());
    // With empty hooks the three choice buttons change nothing and show no message.
    dlg.Hooks() = QueryEditorHooks();
    dlg.Editor()->setPlainText(QStringLiteral("текст остаётся"));
    const QString models = settings->Text(pos::kChosenModels);
    dlg.findChild<QPushButton*>(QStringLiteral("chooseModelsButton"))->click();
    dlg.findChild<QPushButton*>(QStringLiteral("chooseChatButton"))->click();
    dlg.findChild<QPushButton*>(QStringLiteral("templatesButton"))->click();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    EXPECT_FALSE(dlg.ChatMode());
    EXPECT_EQ(settings->Text(pos::kChosenModels), models);
    EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("текст остаётся"));
    dlg.reject();
}

TEST_F(DlgQueryTest, ChoosingAChatAndATemplateMoveTheBuffers)
{
    SetChatMode(false);
    DlgQuery dlg(Env());
    dlg.Editor()->setPlainText(QStringLiteral("одиночный запрос"));
    dlg.Hooks().chooseChat = [&](QWidget*, TreeChats&, std::int32_t) { return std::optional<std::int32_t>(otherChat); };
    // Choosing a chat stores the single request's text in row 0, remembers the chat in settings
    // and switches to the chat's buffer.
    dlg.OnChooseChat();
    EXPECT_TRUE(dlg.ChatMode());
    EXPECT_EQ(dlg.ChatName(), QStringLiteral("Второй чат"));
    EXPECT_EQ(settings->Int(pos::kQueryChatId), otherChat);
    EXPECT_EQ(Row(0).query_buffer, QStringLiteral("одиночный запрос"));

    dlg.Editor()->setPlainText(QStringLiteral("мой текст чата"));
    dlg.Hooks().chooseTemplate = [](QWidget*) { return std::optional<QString>(QStringLiteral("Шаблон [*x*]")); };
    // Inserting a template first saves the chat's current text as its row's saved query, then
    // replaces the editor's text.
    dlg.OnInsertTemplate();
    EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("Шаблон [*x*]"));
    EXPECT_EQ(Row(otherChat).query_saved, QStringLiteral("мой текст чата"));

    dlg.Hooks().chooseChat = [](QWidget*, TreeChats&, std::int32_t) { return std::optional<std::int32_t>(0); };
    // Choosing id 0 returns to the single request and its buffered text.
    dlg.OnChooseChat();
    EXPECT_FALSE(dlg.ChatMode());
    EXPECT_TRUE(dlg.ChatName().isEmpty());
    EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("одиночный запрос"));
    dlg.reject();
}

TEST_F(DlgQueryTest, SamePathAddedTwiceGivesOneEntryAndCaseMatters)
{
    // Six picks: a repeat, a case variant, an empty string and two paths holding ';'. Only
    // "/a/c;/d.png" is refused with a message.
    QStringList chooser
        = {QStringLiteral("/a/b.png"),    QStringLiteral("/a/b.png"),  QStringLiteral("/a/B.png"), QString(),
           QStringLiteral("/a/c;/d.png"), QStringLiteral("/a/c;d.png")};
    auto env = Env();
    env.hooks.chooseFile = [&chooser](QWidget*) { return chooser.takeFirst(); };
    DlgQuery dlg(std::move(env));
    for (int i = 0; i < 6; ++i)
        dlg.AddFile();
    EXPECT_EQ(settings->Text(pos::kQueryAttachments), QStringLiteral("/a/b.png;/a/B.png;/a/c;d.png"));
    ASSERT_EQ(messages.size(), 1); // the path that would come back as two is refused with a message
    EXPECT_TRUE(messages[0].contains(QStringLiteral("/a/c;/d.png")));
    // Three attachments give an img02 element in the panel HTML but no img03.
    EXPECT_TRUE(dlg.BuildPanelHtml().contains(QStringLiteral("id=\"img02\"")));
    EXPECT_FALSE(dlg.BuildPanelHtml().contains(QStringLiteral("id=\"img03\"")));
    // Removing by path drops that one entry and rewrites the setting.
    dlg.RemoveAttachment(QStringLiteral("/a/b.png"));
    EXPECT_EQ(settings->Text(pos::kQueryAttachments), QStringLiteral("/a/B.png;/a/c;d.png"));
    // A name holding ';' is one attachment: removed whole.
    dlg.RemoveAttachment(QStringLiteral("/a/c;d.png"));
    EXPECT_EQ(settings->Text(pos::kQueryAttachments), QStringLiteral("/a/B.png"));
    EXPECT_EQ(dlg.Attachments(), QStringLiteral("/a/B.png"));
}

TEST_F(DlgQueryTest, ChatAttachmentsAndInstructionKeepNodesFiledMeanwhile)
{
    SetChatMode(true);
    settings->SetInt(pos::kQueryChatId, chatId);
    Tree prompts;
    const auto prompt = prompts.AddItem(1, QStringLiteral("Строгий"), QStringLiteral("Отвечай кратко"));
    ASSERT_TRUE(WriteTreeBin1(prompts, dataPath + QStringLiteral("prompts.dat")));
    auto env = Env();
    env.hooks.chooseFile = [](QWidget*) { return QStringLiteral("/home/u/doc.pdf"); };
    env.hooks.choosePrompt = [prompt](QWidget*, std::int32_t) { return std::optional<std::int32_t>(prompt); };
    DlgQuery dlg(std::move(env));
    ASSERT_TRUE(dlg.ChatMode());

    // A query worker files a new query under the chat while the editor is open.
    TreeChats worker;
    ASSERT_TRUE(worker.Load(ChatsFile()));
    const auto filed = worker.AddQueryNode(modelWithQuery, QStringLiteral("ответ рабочего"), 8, QString(), QString());
    ASSERT_TRUE(worker.Save(ChatsFile()));

    dlg.AddFile();
    dlg.OpenPromptsTree();
    TreeChats after;
    ASSERT_TRUE(after.Load(ChatsFile()));
    EXPECT_TRUE(after.FindById(filed)) << "a node filed meanwhile was lost";
    EXPECT_EQ(after.FindById(chatId)->files, QStringLiteral("/home/u/doc.pdf"));
    // In chat mode the file goes into the chat node's files and the instruction into its number.
    EXPECT_EQ(after.FindById(chatId)->number, prompt);
    EXPECT_EQ(dlg.InstructionText(), QStringLiteral("Отвечай кратко"));
    EXPECT_TRUE(settings->Text(pos::kQueryAttachments).isEmpty()); // the single request's list is not touched
    dlg.RemoveAttachment(QStringLiteral("/home/u/doc.pdf"));
    ASSERT_TRUE(after.Load(ChatsFile()));
    EXPECT_TRUE(after.FindById(chatId)->files.isEmpty());
    EXPECT_TRUE(after.FindById(filed));
}

TEST_F(DlgQueryTest, AClosedChatChoiceShowsWhatTheDialogChanged)
{
    SetChatMode(false);
    DlgQuery dlg(Env());
    dlg.Editor()->setPlainText(QStringLiteral("одиночный запрос"));
    dlg.Hooks().chooseChat = [&](QWidget*, TreeChats&, std::int32_t) { return std::optional<std::int32_t>(otherChat); };
    dlg.OnChooseChat();
    dlg.Editor()->setPlainText(QStringLiteral("текст чата"));

    // Renamed in the dialog, then closed.
    dlg.Hooks().chooseChat = [&](QWidget*, TreeChats& tree, std::int32_t) {
        tree.FindById(otherChat)->name = QStringLiteral("Новое имя");
        return std::optional<std::int32_t>();
    };
    dlg.OnChooseChat();
    EXPECT_TRUE(dlg.ChatMode());
    EXPECT_EQ(dlg.ChatName(), QStringLiteral("Новое имя"));
    EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("текст чата"));

    // Deleted in the dialog, then closed: back to the single request.
    dlg.Hooks().chooseChat = [&](QWidget*, TreeChats& tree, std::int32_t) {
        tree.RemoveFromParent(otherChat);
        return std::optional<std::int32_t>();
    };
    dlg.OnChooseChat();
    EXPECT_FALSE(dlg.ChatMode());
    // The chat deleted in the chooser is dropped entirely: id 0, no name, and the single request's
    // buffer is back.
    EXPECT_EQ(dlg.ChatId(), 0);
    EXPECT_TRUE(dlg.ChatName().isEmpty());
    EXPECT_EQ(dlg.Editor()->toPlainText(), QStringLiteral("одиночный запрос"));
    dlg.reject();
}

TEST_F(DlgQueryTest, BlankOrFiveCharacterRequestsAreRefusedAndTheEditorStaysOpen)
{
    // Texts are refused when five characters or fewer are left once the blanks around them are
    // dropped; six characters pass.
    const QString refusal = QStringLiteral("Текст запроса пуст или слишком короток.");
    struct Case {
        const char* name;
        QString text;
        bool sent;
    } cases[] = {
        {"eight spaces", QString(8, u' '), false},
        {"tabs", QStringLiteral("\t\t\t\t\t\t\t\t"), false},
        {"blanks and line breaks", QStringLiteral(" \t\n \t\n  "), false},
        {"five characters", QStringLiteral("2+2?!"), false},
        {"four characters", QStringLiteral("2+2?"), false},
        {"a short word among blanks", QStringLiteral("   \tабв\t   "), false},
        {"six characters", QStringLiteral("2+2=?!"), true},
        {"a real request", QStringLiteral("Привет, мир"), true},
    };
    // Every case runs once outside chats and once inside chatId.
    for (const bool chat : {false, true}) {
        SetChatMode(chat);
        settings->SetInt(pos::kQueryChatId, chatId);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (chat ? " in a chat" : " outside chats"));
            messages.clear();
            settings->SetText(pos::kLastQueryText, QStringLiteral("прежний"));
            DlgQuery dlg(Env());
            dlg.show();
            dlg.Editor()->setPlainText(c.text);
            // Clicking OK runs the same check as accept(); a refusal keeps the dialog shown and
            // the last query text untouched.
            dlg.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
            if (c.sent) {
                EXPECT_EQ(dlg.result(), QDialog::Accepted);
                EXPECT_TRUE(messages.isEmpty());
                EXPECT_EQ(dlg.RequestText(), c.text);
                continue;
            }
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_NE(dlg.result(), QDialog::Accepted);
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].startsWith(refusal)) << messages[0].toStdString();
            EXPECT_EQ(settings->Text(pos::kLastQueryText), QStringLiteral("прежний"));
            EXPECT_EQ(dlg.Editor()->toPlainText(), c.text); // nothing the user typed is taken away
            dlg.reject();
        }
    }
}

TEST_F(DlgQueryTest, ChoosingAChatKeepsTheTextModelsAttachmentAndInstruction)
{
    Tree prompts;
    const auto prompt = prompts.AddItem(1, QStringLiteral("Строгий"), QStringLiteral("Отвечай кратко"));
    const auto chatPrompt = prompts.AddItem(1, QStringLiteral("Чатовый"), QStringLiteral("Отвечай подробно"));
    ASSERT_TRUE(WriteTreeBin1(prompts, dataPath + QStringLiteral("prompts.dat")));
    const std::int32_t fresh = chats.AddChat(1, QStringLiteral("Новый чат"), QString(), QString());
    // chatId already carries its own instruction, while the fresh chat has neither models nor
    // instruction.
    chats.FindById(chatId)->number = chatPrompt;
    ASSERT_TRUE(chats.Save(ChatsFile()));
    const QString models = QStringLiteral("anthropic/claude;meta/llama");
    const QString files = QStringLiteral("/home/u/схема.png;/home/u/отчёт.pdf");
    const QString typed = QStringLiteral("Объясни эту схему");

    struct Case {
        const char* name;
        std::int32_t chosen;
        QString modelLine; // the chat's own models stay where it has some
        QString instruction;
    } cases[] = {
        {"a chat with nothing of its own", fresh, QStringLiteral("Anthropic: Claude  •  Meta: Llama"),
         QStringLiteral("Отвечай кратко")},
        {"a chat with models and an instruction", chatId, QStringLiteral("OpenAI: GPT-4o  •  Google: Gemini"),
         QStringLiteral("Отвечай подробно")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetChatMode(false);
        settings->SetText(pos::kChosenModels, models);
        settings->SetText(pos::kQueryAttachments, files);
        settings->SetInt(pos::kQueryInstructionId, prompt);
        DlgQuery dlg(Env());
        dlg.Editor()->setPlainText(typed);
        dlg.Hooks().chooseChat
            = [&](QWidget*, TreeChats&, std::int32_t) { return std::optional<std::int32_t>(c.chosen); };
        // Through the button, the typed text and the attachments move to the chosen chat; the
        // single request's models and instruction go along only where the chat has none of its
        // own.
        dlg.findChild<QPushButton*>(QStringLiteral("chooseChatButton"))->click();
        ASSERT_TRUE(dlg.ChatMode());
        EXPECT_EQ(dlg.ChatId(), c.chosen);
        EXPECT_EQ(dlg.Editor()->toPlainText(), typed);
        EXPECT_EQ(dlg.ModelLine(), c.modelLine);
        EXPECT_EQ(dlg.Attachments(), files);
        EXPECT_EQ(dlg.InstructionText(), c.instruction);
        // Kept on the chat itself, so the request sent from it carries them.
        TreeChats saved;
        ASSERT_TRUE(saved.Load(ChatsFile()));
        EXPECT_EQ(saved.FindById(c.chosen)->files, files);
        // Two active models either way: those carried over for the fresh chat, chatId's own two
        // otherwise.
        EXPECT_EQ(ListActiveModelNames(saved, c.chosen).size(), 2);
        // The single request keeps its own.
        EXPECT_EQ(settings->Text(pos::kChosenModels), models);
        EXPECT_EQ(settings->Text(pos::kQueryAttachments), files);
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.RequestText(), typed);
    }
}

// Without the web engine the side panel is reached by keyboard too: from the request text Ctrl+Tab, then Tab to
// the panel, Tab through its links in their order, Enter on a file removes it.
TEST_F(DlgQueryTest, TheLightSidePanelsLinksAreReachedByKeyboard)
{
    settings->SetText(pos::kQueryAttachments, QStringLiteral("/tmp/первый.png;/tmp/второй.pdf"));
    DlgQuery dialog(Env());
    QStringList deleted;
    // Records the path of every DeleteFile command the panel emits.
    QObject::connect(&dialog, &DlgQuery::panelCommand, &dialog, [&](const PageCall& call) {
        if (call.kind == PageCommandKind::DeleteFile)
            deleted.append(call.text);
    });
    dialog.show();
    // Keys are sent only once the panel is filled, the window is active and the light view shows
    // the second file.
    dialog.UpdatePanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &dialog; }));
    LightView* light = dialog.Panel()->Light();
    ASSERT_NE(light, nullptr);
    ASSERT_TRUE(WaitFor([&] { return light->toPlainText().contains(QStringLiteral("второй.pdf")); }));
    dialog.Editor()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(dialog.Editor(), Qt::Key_Tab, Qt::ControlModifier);
    QStringList passed;
    // Tab is pressed up to 12 times until the light view has focus; each widget passed is noted
    // for the failure message.
    for (int i = 0; i < 12 && QApplication::focusWidget() != light; ++i) {
        passed << QString::fromLatin1(QApplication::focusWidget()->metaObject()->className()) + u':'
                      + QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), light)
        << "the panel is no stop of the dialog: " << passed.join(u' ').toStdString();
    // The links in the panel's order: the add link, the two files.
    const auto focusedLink = [&] { return light->textCursor().charFormat().anchorHref(); };
    QStringList links;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(light, Qt::Key_Tab);
        links << focusedLink();
    }
    ASSERT_EQ(links.size(), 3);
    EXPECT_TRUE(links[0].contains(QStringLiteral("AddFile"))) << links.join(u' ').toStdString();
    EXPECT_TRUE(links[1].contains(QStringLiteral("DeleteFile"))) << links.join(u' ').toStdString();
    EXPECT_TRUE(links[2].contains(QStringLiteral("DeleteFile"))) << links.join(u' ').toStdString();
    // The third link is the second file's delete link, so Enter emits DeleteFile with that path.
    QTest::keyClick(light, Qt::Key_Return);
    ASSERT_EQ(deleted, QStringList{QStringLiteral("/tmp/второй.pdf")});
}
