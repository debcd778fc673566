/*
 * Builds a throw-away profile for dialog tests and hands out makers for the program's dialogs.
 * SetUp fills a temporary folder with settings reset to defaults, a database seeded with two
 * models and one stored query, and a chat file whose one chat names the seeded model. QueryEnv and
 * Collections give dialogs those paths and settings, with callbacks that show nothing and decline
 * every question. RememberingDialogs, TemplateDialogs and FittedWindows each extend the list
 * before them; every maker builds a fresh dialog when called. ShowFramed returns once the shown
 * window is exposed and, under a window manager, framed.
 */
#pragma once
// The program's dialogs as the running program makes them, over a throw-away profile (settings, quillora.db with
// a few models and a stored query, chats.dat), for tests on a display with a window manager.

#include "support/seed_db.h"
#include "support/wait_for.h"
#include "compose/dlg_add_rename.h"
#include "compose/dlg_query.h"
#include "compose/dlg_tree_chats.h"
#include "compose/dlg_tree_collections.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/settings_tree.h"
#include "core/tree_chats.h"
#include "dialogs/account_dialogs.h"
#include "dialogs/dlg_balance_setup.h"
#include "dialogs/dlg_choice_model.h"
#include "dialogs/dlg_facade_card_data.h"
#include "dialogs/dlg_model_columns.h"
#include "dialogs/dlg_model_filter.h"
#include "dialogs/dlg_model_parameters.h"
#include "dialogs/dlg_page_setup.h"
#include "dialogs/dlg_queries_columns.h"
#include "dialogs/dlg_queries_filter.h"
#include "dialogs/dlg_query_card.h"
#include "dialogs/screen_fit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>
#include <vector>

class DesktopDialogs : public ::testing::Test {
protected:
    // A failed ASSERT here ends the test before its body runs, so no dialog ever sees a half-built
    // profile.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dataPath = dir.filePath(QStringLiteral("data/"));
        QDir().mkpath(dataPath);
        settings = std::make_unique<SettingsTree>(dir.filePath(QStringLiteral("params.dat")));
        // The settings are reset with the same fixed time value that the query record and the
        // queries filter's clock use, so every dialog sees one consistent moment.
        ResetSettingsToDefaults(*settings, 1765500000);
        ASSERT_TRUE(openOrCreateDatabase(db, dataPath + QStringLiteral("quillora.db")));
        ModelRow gpt = NamedModel("openai/gpt-4o", "GPT-4o", "OpenAI");
        gpt.provider = "OpenAI";
        gpt.input_modalities = "text,image";
        gpt.output_price = 2.5;
        // The two models differ in inclusion, modalities and price, so model lists and filters
        // have more than one case to show.
        ModelRow llama = NamedModel("meta/llama:free", "Llama", "Meta");
        llama.included = 0;
        llama.provider = "Meta";
        llama.input_modalities = "text";
        SeedModels(db.handle(), {gpt, llama});
        TreeChats chats;
        const auto chat = chats.AddChat(1, QStringLiteral("Чат о коде"), QString(), QString());
        // The chat's model node names the code seeded above, so the chat file and the database
        // agree.
        chats.AddModelNode(chat, QStringLiteral("openai/gpt-4o"), 0, QString(), QString());
        ASSERT_TRUE(chats.Save(dataPath + QStringLiteral("chats.dat")));
        QueryRecord r;
        r.created = 1765500000;
        r.model_code = "openai/gpt-4o";
        r.model_name = "GPT-4o";
        r.model_prename = "OpenAI";
        r.name = "Вопрос о коде";
        r.query = "вопрос";
        r.response = "ответ";
        // The id is kept for the query card maker; a failed insert gives a value that is not
        // positive and stops the test here.
        queryId = static_cast<int>(insertRecord(db, r));
        ASSERT_GT(queryId, 0);
    }

    // Builds a fresh environment on each call; selectedModels points at the fixture's one vector,
    // so every editor made here shares it.
    QueryEditorEnv QueryEnv()
    {
        QueryEditorEnv env;
        env.settings = settings.get();
        env.db = &db;
        env.dataPath = dataPath;
        env.assetsPath = dir.filePath(QStringLiteral("assets"));
        env.selectedModels = &selected;
        // Without the web engine the editor is shown with widgets only, and message and error
        // swallow their text so no message box blocks the test.
        env.useWebEngine = false;
        env.message = [](QWidget*, const QString&) {};
        env.error = [](QWidget*, const QString&) {};
        return env;
    }

    // ask always answers no and runDialog reports Rejected without showing anything, so a
    // confirmation or nested dialog never waits for a user.
    CollectionEnv Collections()
    {
        CollectionEnv env;
        env.settings = settings.get();
        env.dataPath = dataPath;
        env.ask = [](QWidget*, const QString&) { return false; };
        env.error = [](QWidget*, const QString&) {};
        env.runDialog = [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
        return env;
    }

    // One kind of dialog: its name (for messages and screenshot files) and how the program makes it.
    struct Kind {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
    };

    // The resizable dialogs that remember their place, with their rectangle slot.
    std::vector<std::pair<Kind, int>> RememberingDialogs()
    {
        // The number beside each maker is the dialog's rectangle slot in the settings; both model
        // choice dialogs share slot 6.
        return {
            {{"DlgQuery", [this] { return std::make_unique<DlgQuery>(QueryEnv()); }}, 1},
            {{"DlgTreeQueries", [this] { return std::make_unique<DlgTreeQueries>(Collections(), CollectionBrowse); }},
             2},
            {{"DlgTreePrompts",
              [this] { return std::make_unique<DlgTreePrompts>(Collections(), 0, CollectionBrowse); }},
             5},
            {{"DlgChoiceModel", [this] { return std::make_unique<DlgChoiceModel>(settings.get(), db, 0); }}, 6},
            {{"DlgChoiceModel2",
              [this] {
                  return std::make_unique<DlgChoiceModel2>(settings.get(), db, QStringLiteral("openai/gpt-4o"));
              }},
             6},
            {{"DlgModelParameters",
              [this] { return std::make_unique<DlgModelParameters>(db, settings.get(), 1, false); }},
             7},
            {{"DlgTreeChats",
              [this] {
                  ChatTreeEnv env;
                  // Assigning through the base reference copies only the CollectionEnv part; the
                  // chat-specific fields are set after it.
                  static_cast<CollectionEnv&>(env) = Collections();
                  env.db = &db;
                  env.useWebEngine = false;
                  // The tree is reloaded from the file SetUp wrote each time the maker runs, so
                  // every dialog starts from the saved tree; it lives in the fixture so it
                  // outlives this lambda.
                  chatsModel.Load(dataPath + QStringLiteral("chats.dat"));
                  return std::make_unique<DlgTreeChats>(env, chatsModel, 0);
              }},
             4},
        };
    }

    // Every dialog the program builds from a template.
    std::vector<Kind> TemplateDialogs()
    {
        std::vector<Kind> kinds;
        // The remembering dialogs come first in the list, with their slot numbers dropped.
        for (const auto& [kind, slot] : RememberingDialogs())
            kinds.push_back(kind);
        const auto add = [&](const char* name, std::function<std::unique_ptr<QDialog>()> make) {
            kinds.push_back({name, std::move(make)});
        };
        add("DlgQueryAdd_Template", [] { return std::make_unique<DlgQueryAdd>(0, ElementKindTemplate); });
        add("DlgQueryAdd_Chat", [] { return std::make_unique<DlgQueryAdd>(1, ElementKindChat); });
        add("DlgQueryAdd_Instruction", [] { return std::make_unique<DlgQueryAdd>(0, ElementKindInstruction); });
        add("DlgQueryEdit",
            [] { return std::make_unique<DlgQueryEdit>(false, QStringLiteral("Шаблон"), ElementKindTemplate); });
        add("DlgModelColumns", [this] { return std::make_unique<DlgModelColumns>(settings.get(), db); });
        add("DlgModelsFilter", [this] { return std::make_unique<DlgModelsFilter>(settings.get()); });
        add("DlgPageSetup", [this] { return std::make_unique<DlgPageSetup>(settings.get(), 1); });
        add("DlgBalanceSetup", [this] { return std::make_unique<DlgBalanceSetup>(settings.get(), 1765500000); });
        add("DlgQueriesColumns", [this] { return std::make_unique<DlgQueriesColumns>(settings.get()); });
        add("DlgQueriesFilter", [this] {
            return std::make_unique<DlgQueriesFilter>(settings.get(), [] { return std::int64_t{1765500000}; });
        });
        add("DlgQueriesParameters", [this] {
            auto card = std::make_unique<DlgQueriesParameters>(&db, settings.get(), dataPath + "chats.dat", queryId);
            // The card is initialised here, for the query SetUp stored, before the test shows it.
            card->OnInitDialog();
            return card;
        });
        return kinds;
    }

    // Every window the program keeps within the screen: the template dialogs, the account dialogs, the card
    // editor and the export's progress box.
    std::vector<Kind> FittedWindows()
    {
        // The account dialog makers capture this and read account only when they run, so these
        // fields are set on every call, before any maker in the returned list is used.
        account.settings = settings.get();
        account.opener = &opener;
        account.runWorker = [](std::function<void()>) { return false; };
        account.homePage = QStringLiteral("https://home.example/ai/");
        std::vector<Kind> kinds = TemplateDialogs();
        kinds.push_back({"RegisterAccount", [this] { return std::make_unique<RegisterAccount>(account); }});
        kinds.push_back({"DlgPayment", [this] { return std::make_unique<DlgPayment>(account); }});
        kinds.push_back({"CAboutDlg", [this] { return std::make_unique<CAboutDlg>(account); }});
        kinds.push_back({"DlgFacadeCardData", [this] {
                             return std::make_unique<DlgFacadeCardData>(dir.filePath(QStringLiteral("assets.db")), 0);
                         }});
        kinds.push_back({"QProgressDialog", [] {
                             // A range of 0 to 0 makes the progress dialog a busy indicator with
                             // no percentage.
                             auto box = std::make_unique<QProgressDialog>(QStringLiteral("Запись PDF-файла…"),
                                                                          QStringLiteral("Отмена"), 0, 0);
                             box->setWindowTitle(QStringLiteral("Экспорт в PDF"));
                             FitToScreen(box.get());
                             return std::unique_ptr<QDialog>(std::move(box));
                         }});
        return kinds;
    }

    // Shows the dialog and waits until the window manager has framed it (when one runs).
    static void ShowFramed(QDialog& dialog)
    {
        dialog.show();
        // A window that is never exposed fails the test here rather than in a later geometry
        // check.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Frame margins stay null until the window manager has decorated the window; without a
        // manager there is nothing to wait for.
        if (HasWindowManager())
            WaitFor([&] { return !dialog.windowHandle()->frameMargins().isNull(); });
        // A short wait lets pending layout and move events run before the caller measures the
        // window.
        QTest::qWait(50);
    }

    // A window manager frames the windows: the toolkit speaks to X and the root window names a manager.
    static bool HasWindowManager()
    {
        // Only the X platform can be asked; any other platform counts as unmanaged.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return false;
        // The answer is computed once and kept for the whole process, since every ShowFramed call
        // asks.
        static const bool managed = [] {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            // xprop prints "window id" only when the root window names a supporting manager; a
            // failed start or a run longer than ten seconds counts as no manager.
            return xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains("window id");
        }();
        return managed;
    }

    QTemporaryDir dir;
    QString dataPath;
    std::unique_ptr<SettingsTree> settings;
    Database db;
    std::vector<ModelEntry> selected;
    TreeChats chatsModel; // the chat tree dialog's catalogue copy
    // Ignores every link, so the account dialogs open nothing outside the test.
    class NoOpener : public UrlOpener {
    public:
        void OpenUrl(const QString&) override { }
    } opener;
    AccountDialogEnv account;
    // Stays 0 until SetUp stores the query.
    int queryId = 0;
};
