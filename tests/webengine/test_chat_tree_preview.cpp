// The chat tree dialog on screen with the web engine: the selected chat's preview shows its models and its
// system prompt. The picture is kept beside the test program (chat_tree_dialog.png) for a look by eye.
#include "app/looks.h"
#include "compose/dlg_tree_chats.h"
#include "compose/html_ctrl.h"
#include "compose/tree_chats_ctrl.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/tree.h"
#include "core/tree_chats.h"
#include "web_test_support.h"
#include "support/included_models.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

// Writes a throw-away data folder with a database of two models, a prompts file and a chats file,
// then opens the chat tree dialog on the chat that names a prompt and two model nodes. Once the
// web preview has loaded, the test checks that its text holds both models, the heading for models
// that took part earlier and the system prompt. It saves a picture of the dialog beside the test
// program, then shows the folder and expects an empty preview.
TEST(ChatTreePreview, TheSelectedChatShowsItsModelsAndItsSystemPrompt)
{
    InitAppResources();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ChatTreeEnv env;
    // The trailing slash is needed because file names are appended straight onto dataPath below.
    env.dataPath = dir.path() + u'/';
    Database db;
    ASSERT_TRUE(openOrCreateDatabase(db, dir.filePath(QStringLiteral("quillora.db"))));
    ASSERT_TRUE(CreateIncludedModels(db.handle(),
                                     {{"maker/alpha", "Alpha Large", "Maker"}, {"maker/beta", "Beta Small", "Other"}}));
    env.db = &db;

    Tree prompts;
    const std::int32_t prompt
        = prompts.AddItem(1, QStringLiteral("Инженер"), QStringLiteral("Ты опытный инженер-двигателист."));
    ASSERT_TRUE(SaveTreeFile(prompts, env.dataPath + QStringLiteral("prompts.dat")));
    TreeChats chats;
    const std::int32_t folder = chats.AddFolder(1, QStringLiteral("Работа"), QString(), QString());
    const std::int32_t chat = chats.AddChat(folder, QStringLiteral("Двигатели"), QString(), QString());
    // The chat's number is the prompt's id, which lets the preview find the system prompt in
    // prompts.dat.
    chats.FindById(chat)->number = prompt;
    chats.AddModelNode(chat, QStringLiteral("maker/alpha"), 0, QString(), QString());
    const std::int32_t excluded = chats.AddModelNode(chat, QStringLiteral("maker/beta"), 0, QString(), QString());
    // A number of 1 sets the second model node apart from the first, which keeps 0; the checks
    // below expect both models in the preview.
    chats.FindById(excluded)->number = 1;
    chats.AddChat(1, QStringLiteral("Прочее"), QString(), QString());
    ASSERT_TRUE(chats.Save(env.dataPath + QStringLiteral("chats.dat")));

    // The dialog gets a tree loaded back from chats.dat, so what is shown is the saved file, not
    // the tree built above.
    TreeChats model;
    ASSERT_TRUE(model.Load(env.dataPath + QStringLiteral("chats.dat")));
    DlgTreeChats dialog(env, model, chat);
    ASSERT_NE(dialog.Preview()->WebView(), nullptr);
    // The spy is attached before show(), so a load that ends during showing is still counted; the
    // wait below passes on an earlier count or a new signal.
    QSignalSpy loaded(dialog.Preview()->WebView()->page(), &QWebEnginePage::loadFinished);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_EQ(dialog.PreviewFrame()->title(), QStringLiteral("Двигатели"));
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(20000));

    const QString text = BodyText(dialog.Preview()->WebView()->page());
    EXPECT_TRUE(text.contains(QStringLiteral("Maker: Alpha Large"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Модели, ранее участвовавшие в этом чате"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Other: Beta Small"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Ты опытный инженер-двигателист."))) << text.toStdString();

    // The short pause gives the page time to be painted before the window is grabbed.
    QTest::qWait(300);
    const QImage shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
    EXPECT_FALSE(shot.isNull());
    shot.save(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("chat_tree_dialog.png")), "PNG");

    // A folder empties the preview.
    dialog.TreeCtrl()->ShowItem(dialog.TreeCtrl()->FindItem(folder));
    // Showing the folder starts a new page load; the spy's wait blocks until that load ends.
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_TRUE(BodyText(dialog.Preview()->WebView()->page()).trimmed().isEmpty());
    dialog.reject();
}
