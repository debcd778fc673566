/*
 * Tests the chat information page, which lists a chat's name, its model nodes by display name from
 * the SQLite models table, and the chat's system prompt from prompts.dat. The fixture builds a
 * folder of chats, seeds three models and writes the prompts file on demand; each test builds a
 * page and compares HTML pieces. A chat node's number holds its prompt item id, and a model node's
 * number set to 1 moves the model to the earlier-models section. BuildPlainPage switches the
 * object to the plain styles, which its later Build calls keep.
 */
#include "render/chat_info_page.h"

#include "support/captured_notifier.h"
#include "support/seed_db.h"
#include "core/database.h"
#include "core/db_connection.h"
#include "core/tree.h"
#include "core/tree_chats.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sqlite3.h>

#include <string>

namespace {

// Expected HTML is built from the default styles, so the tests do not depend on the style text
// itself.
const QString kList = ChatInfoPage::DefaultListStyle();
const QString kHeading = ChatInfoPage::DefaultHeadingStyle();

class ChatInfoFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        promptsFile_ = dir_.path() + "/prompts.dat";
        ASSERT_TRUE(db_.Open(dir_.path() + "/quillora.db"));
        // x/plain has no prefix, so it is shown by its name alone.
        SeedModels(db_.handle(), {NamedModel("openai/gpt-4o", "GPT-4o", "OpenAI"), NamedModel("x/plain", "Plain"),
                                  NamedModel("y/old", "Old One", "Y")});
        folder_ = tree_.AddFolder(1, QStringLiteral("Папка"), {}, {});
    }

    std::int32_t AddChat(const QString& name, std::int32_t promptId = 0)
    {
        const std::int32_t id = tree_.AddChat(folder_, name, {}, {});
        // The chat's number is the prompt item id; 0 means no prompt.
        tree_.FindById(id)->number = promptId;
        return id;
    }

    void AddModel(std::int32_t chat, const char* code, bool excluded = false)
    {
        const std::int32_t id = tree_.AddModelNode(chat, QString::fromUtf8(code), 0, {}, {});
        // A number of 1 marks a model that earlier took part in the chat.
        tree_.FindById(id)->number = excluded ? 1 : 0;
    }

    // A prompts.dat with one folder and items; returns the id of the item holding text.
    std::int32_t WritePrompts(const QString& text)
    {
        Tree prompts;
        const std::int32_t folder = prompts.AddFolder(1, QStringLiteral("Промпты"));
        prompts.AddItem(folder, QStringLiteral("Другой"), QStringLiteral("другой текст"));
        const std::int32_t id = prompts.AddItem(folder, QStringLiteral("Мой"), text);
        // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(WriteTreeBin1(prompts, promptsFile_));
        return id;
    }

    // A fresh ChatInfoPage for each call, so styles changed by one page do not carry over.
    QString Page(std::int32_t chat)
    {
        ChatInfoPage page(&tree_, &db_, promptsFile_);
        QString html;
        page.Build(chat, html);
        return html;
    }

    QString Models(std::int32_t chat)
    {
        ChatInfoPage page(&tree_, &db_, promptsFile_);
        return page.ModelsBlock(*tree_.FindById(chat));
    }

    QTemporaryDir dir_;
    QString promptsFile_;
    Database db_;
    TreeChats tree_;
    std::int32_t folder_ = 0;
};

} // namespace

// Each case adds its own chat to the same folder. The heading is singular when the chat has at
// most one model node, excluded ones included. No current model shows [не выбрано], a code missing
// from the table shows [deleted], and excluded models go under a second heading.
TEST_F(ChatInfoFixture, ModelsBlockLists)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, bool>> models;
        QString expected;
    };
    const Case cases[] = {
        {"no models", {}, QStringLiteral("Модель ИИ<hr></div><div><div ") + kList + "[не выбрано]</div><br><br>"},
        {"one model",
         {{"openai/gpt-4o", false}},
         QStringLiteral("Модель ИИ<hr></div><div><div ") + kList + "OpenAI: GPT-4o<br /></div><br><br>"},
        {"empty prename and unknown code",
         {{"x/plain", false}, {"gone/model", false}},
         QStringLiteral("Модели ИИ<hr></div><div><div ") + kList + "Plain<br />[deleted]<br /></div><br><br>"},
        {"one current, one excluded",
         {{"openai/gpt-4o", false}, {"y/old", true}},
         QStringLiteral("Модели ИИ<hr></div><div><div ") + kList + "OpenAI: GPT-4o<br /></div><br></div><div "
             + kHeading + "Модели, ранее участвовавшие в этом чате <hr></div><div " + kList
             + "Y: Old One<br /><br><br><br>"},
        {"all excluded",
         {{"openai/gpt-4o", true}, {"y/old", true}},
         QStringLiteral("Модели ИИ<hr></div><div><div ") + kList + "[не выбрано]</div><br></div><div " + kHeading
             + "Модели, ранее участвовавшие в этом чате <hr></div><div " + kList
             + "OpenAI: GPT-4o<br />Y: Old One<br /><br><br><br>"},
    };
    for (const Case& c : cases) {
        const std::int32_t chat = AddChat(QString::fromUtf8(c.what));
        for (const auto& [code, excluded] : c.models)
            AddModel(chat, code, excluded);
        EXPECT_EQ(Models(chat), c.expected) << c.what;
    }
}

// The chat name is HTML-escaped, and the prompt's Markdown becomes HTML with no ** left and no
// style block. Only the chat's own prompt item appears, not the other item.
TEST_F(ChatInfoFixture, PageWithNameModelsAndRenderedPrompt)
{
    const std::int32_t promptId = WritePrompts(QStringLiteral("Будь **кратким**."));
    const std::int32_t chat = AddChat(QStringLiteral("Мой <i>чат</i>"), promptId);
    AddModel(chat, "openai/gpt-4o");

    const QString html = Page(chat);
    EXPECT_TRUE(html.startsWith(QStringLiteral("<table style=\"width: 100%; border-spacing: 0;")));
    EXPECT_TRUE(
        html.contains(QStringLiteral("<sup>Чат</sup></span><br>Мой &lt;i&gt;чат&lt;/i&gt;</td></tr></table><br><br>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div ") + kHeading + "Модель ИИ<hr></div><div><div " + kList
                              + "OpenAI: GPT-4o<br /></div><br><br></div>"));
    const qsizetype prompt
        = html.indexOf(QStringLiteral("<div ") + kHeading + "Инструкции / Системный промпт</div><hr><div " + kList);
    ASSERT_GT(prompt, 0);
    EXPECT_TRUE(html.indexOf(QStringLiteral("<strong>кратким</strong>"), prompt) > prompt);
    EXPECT_FALSE(html.contains(QStringLiteral("**")));
    EXPECT_FALSE(html.contains(QStringLiteral("<style")));
    EXPECT_TRUE(html.endsWith(QStringLiteral("</div><br />")));
    EXPECT_FALSE(html.contains(QStringLiteral("другой текст")));
}

// The prompt section is left out when prompts.dat does not exist yet, when the id is 0 and when no
// item has that id. The page then ends right after the models block.
TEST_F(ChatInfoFixture, PromptLeftOutWhenMissing)
{
    const std::int32_t noPromptFile = AddChat(QStringLiteral("a"), 3);
    EXPECT_FALSE(Page(noPromptFile).contains(QStringLiteral("Системный промпт")));

    WritePrompts(QStringLiteral("текст"));
    const std::int32_t zero = AddChat(QStringLiteral("b"), 0);
    const std::int32_t unknown = AddChat(QStringLiteral("c"), 999);
    for (std::int32_t chat : {zero, unknown}) {
        const QString html = Page(chat);
        EXPECT_FALSE(html.contains(QStringLiteral("Системный промпт")));
        EXPECT_TRUE(html.endsWith(QStringLiteral("<br><br></div>")));
    }
}

// An unknown id, zero, a negative id, a folder and a model node each replace whatever html held
// with the not-found line. The plain page then holds only the header and closing tags. A null tree
// also gives not found.
TEST_F(ChatInfoFixture, UnknownChatGivesNotFound)
{
    const std::int32_t chat = AddChat(QStringLiteral("a"));
    const std::int32_t model = tree_.AddModelNode(chat, QStringLiteral("openai/gpt-4o"), 0, {}, {});
    for (std::int32_t id : {12345, 0, -1, folder_, model}) {
        QString html = QStringLiteral("old");
        ChatInfoPage page(&tree_, &db_, promptsFile_);
        page.Build(id, html);
        EXPECT_EQ(html, QStringLiteral("<div ") + kHeading + "Чат не найден</div>") << id;
        page.BuildPlainPage(id, html);
        EXPECT_EQ(html, PanelPageHeader() + "</body></html>") << id;
    }
    ChatInfoPage noTree(nullptr, &db_, promptsFile_);
    QString html;
    noTree.Build(chat, html);
    EXPECT_TRUE(html.contains(QStringLiteral("Чат не найден")));
}

// The plain page leaves out the name table and shows the prompt as escaped text, with newlines
// turned into <br> and the Markdown left unrendered. It is wrapped in PanelPageHeader and closing
// tags.
TEST_F(ChatInfoFixture, PlainPageShowsThePromptAsText)
{
    const std::int32_t promptId = WritePrompts(QStringLiteral("**жирно** <script>alert(1)</script>\nвторая"));
    const std::int32_t chat = AddChat(QStringLiteral("Имя чата"), promptId);
    AddModel(chat, "x/plain");

    ChatInfoPage page(&tree_, &db_, promptsFile_);
    QString html;
    page.BuildPlainPage(chat, html);

    const QString list = ChatInfoPage::PlainListStyle();
    const QString heading = ChatInfoPage::PlainHeadingStyle();
    EXPECT_EQ(html, PanelPageHeader() + "<div " + heading + "Модель ИИ<hr></div><div><div " + list
                        + "Plain<br /></div><br><br></div><div " + heading
                        + "Инструкции / Системный промпт</div><hr><div " + list
                        + "**жирно** &lt;script&gt;alert(1)&lt;/script&gt;<br>вторая</div><br /></body></html>");
    EXPECT_FALSE(html.contains(QStringLiteral("Имя чата")));
    // The smaller styles stay for later pages.
    EXPECT_EQ(page.ListStyle(), list);
    EXPECT_EQ(page.HeadingStyle(), heading);
    // A later Build on the same object keeps the plain heading style.
    page.Build(chat, html);
    EXPECT_TRUE(html.contains(QStringLiteral("<div ") + heading + "Модель ИИ"));
}

// An empty table and a missing table give the same result. Every model, current or excluded, shows
// its code with a not-loaded note, with no SQLite error text and no notification.
TEST_F(ChatInfoFixture, BeforeTheCatalogueExistsTheChatShowsModelCodesAndSaysSoWithoutAMessage)
{
    const std::int32_t chat = AddChat(QStringLiteral("Чат до каталога"));
    AddModel(chat, "openai/gpt-4o");
    AddModel(chat, "y/old", true);
    // The models window makes the table empty before its first download; without it there is none.
    for (const char* sql : {"DELETE FROM models", "DROP TABLE models"}) {
        SCOPED_TRACE(sql);
        // Runs on the fixture's connection, so the next page sees the change; the table is first
        // emptied, then dropped.
        ASSERT_EQ(sqlite3_exec(db_.handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
        CapturedNotifier notifier;
        const QString html = Page(chat);
        EXPECT_TRUE(html.contains(QStringLiteral("Чат до каталога")));
        EXPECT_TRUE(html.contains(QStringLiteral("<div ") + kList
                                  + "openai/gpt-4o — каталог моделей ещё не загружен<br /></div>"))
            << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("y/old — каталог моделей ещё не загружен<br />")));
        EXPECT_FALSE(html.contains(QStringLiteral("no such table")));
        EXPECT_TRUE(notifier.messages().isEmpty()) << notifier.messages().join(u'|').toStdString();
    }
}

// A Database that was never opened leaves the name blank, so the list line is only <br />, and the
// failure reaches the notifier.
TEST_F(ChatInfoFixture, ClosedDatabaseLeavesNamesEmpty)
{
    const std::int32_t chat = AddChat(QStringLiteral("a"));
    AddModel(chat, "openai/gpt-4o");
    CapturedNotifier notifier;
    Database closed;
    ChatInfoPage page(&tree_, &closed, promptsFile_);
    EXPECT_EQ(page.ModelsBlock(*tree_.FindById(chat)),
              QStringLiteral("Модель ИИ<hr></div><div><div ") + kList + "<br /></div><br><br>");
    EXPECT_FALSE(notifier.messages().isEmpty());
}

// Pins the header's exact length and fixed fragments at its start, middle and end, and checks that
// it has no DOCTYPE.
TEST(PanelPageHeaderText, Shape)
{
    const QString& header = PanelPageHeader();
    EXPECT_EQ(header.size(), 667);
    EXPECT_TRUE(header.startsWith(QStringLiteral("\n<html>\n<head>\n  <style>\n")));
    EXPECT_TRUE(header.contains(QStringLiteral("        margin: 8;\n        padding: 0; \n")));
    EXPECT_TRUE(header.endsWith(QStringLiteral("  </style>\n</head>\n<body>")));
    EXPECT_FALSE(header.contains(QStringLiteral("DOCTYPE"), Qt::CaseInsensitive));
}
