// Outside text (catalogue values, chat names, stored rows, card fields, the account e-mail, error texts quoting
// them) in the program's own windows: each window shows it as it stands, never as markup, a link or a mnemonic,
// and opens at once however the text is made.
#include "app/left_tree_ctrl.h"
#include "app/ui_notifier.h"
#include "compose/dlg_query.h"
#include "compose/dlg_tree_chats.h"
#include "compose/tree_chats_ctrl.h"
#include "core/account.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/notifier.h"
#include "core/secret_store.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "core/tree_chats.h"
#include "dialogs/account_dialogs.h"
#include "dialogs/dlg_facade_card_data.h"
#include "dialogs/dlg_model_parameters.h"
#include "dialogs/dlg_query_card.h"
#include "platform/message_box.h"
#include "platform/plain_text.h"
#include "service/account_flows.h"
#include "service/model_catalogue.h"
#include "support/catalogue_fixtures.h"
#include "support/seed_db.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Builds depth nested single-cell tables around an x. For depth 2 that is
// "<table><tr><td><table><tr><td>x</td></tr></table></td></tr></table>". HostileTexts uses depth
// 25, so a widget that lays it out as rich text nests 25 tables.
QString NestedTables(int depth)
{
    return QStringLiteral("<table><tr><td>").repeated(depth) + u'x'
           + QStringLiteral("</td></tr></table>").repeated(depth);
}

// One sample of outside text. The name labels SCOPED_TRACE output, so a failure says which sample
// caused it.
struct Hostile {
    const char* name;
    QString text;
};

const std::vector<Hostile>& HostileTexts()
{
    // Built once on first call and shared by both fixture tests. The last entry is 13 characters
    // repeated 1000 times and cut to 10000, and 10000 = 769 × 13 + 3, so it ends mid-pattern on
    // "<i>".
    static const std::vector<Hostile> texts = {
        {"link", QStringLiteral("<a href=\"file:///etc/passwd\">x</a>")},
        {"nested tables", NestedTables(25)},
        {"style", QStringLiteral("<b style=\"color:red; font-size:30px\">ВНИМАНИЕ: оплатите долг</b>")},
        {"ampersand", QStringLiteral("&x")},
        {"bidi override", QStringLiteral("abc\u202Etxt.exe")},
        {"10000 characters", QStringLiteral("<i>&amp;ы</i>").repeated(1000).left(10000)},
    };
    return texts;
}

// The text a widget that takes "&" as a mnemonic draws.
QString WithoutMnemonics(QString text)
{
    // Each "&&" is parked as \x01 before single ampersands are removed, then turned back into one
    // "&". So "a&&b" draws "a&b" and "&x" draws "x". Removing first would lose the literal
    // ampersand.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

// Whether the widget draws exactly `shown` as text: a label in plain text whose links could not be followed
// anyway, a title or button caption whose mnemonic marks leave the text whole, a field that holds the text.
::testing::AssertionResult DrawsLiterally(const QWidget* w, const QString& shown)
{
    // A null pointer here usually means findChild found no widget with the expected object name.
    if (!w)
        return ::testing::AssertionFailure() << "no widget";
    QString drawn;
    if (const auto* box = qobject_cast<const QMessageBox*>(w)) {
        // A message box must be plain text and must also not let the mouse reach links.
        if (box->textFormat() != Qt::PlainText)
            return ::testing::AssertionFailure() << "message box not in plain text";
        if (box->textInteractionFlags() & Qt::LinksAccessibleByMouse)
            return ::testing::AssertionFailure() << "message box follows links";
        drawn = box->text();
    } else if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->textFormat() != Qt::PlainText)
            return ::testing::AssertionFailure() << label->objectName().toStdString() << ": label not in plain text";
        drawn = label->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        // Group titles and button captions draw "&" as a mnemonic mark. For shown "&x" to pass,
        // the widget must hold "&&x", so the window has to double ampersands in outside text.
        drawn = WithoutMnemonics(group->title());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        drawn = WithoutMnemonics(button->text());
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        drawn = edit->text();
    } else {
        return ::testing::AssertionFailure() << "unexpected widget " << w->metaObject()->className();
    }
    // Only the first 120 characters are quoted, which keeps the 10000-character sample readable in
    // failure output.
    if (drawn != shown)
        return ::testing::AssertionFailure()
               << "draws \"" << drawn.left(120).toStdString() << "\", not \"" << shown.left(120).toStdString() << '"';
    return ::testing::AssertionSuccess();
}

// Every label of a window is plain unless it says it carries the program's own markup.
::testing::AssertionResult LabelsArePlain(const QWidget& window)
{
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // A label with empty text passes whatever its format, so only labels showing something are
        // checked.
        if (label->textFormat() != Qt::PlainText && !label->text().isEmpty())
            return ::testing::AssertionFailure() << window.metaObject()->className() << ": label \""
                                                 << label->text().left(60).toStdString() << "\" is not plain";
    }
    return ::testing::AssertionSuccess();
}

QTreeWidgetItem* ItemWithText(QTreeWidget* tree, const QString& text)
{
    // Walks every item, nested ones too, and compares column 0 exactly. It returns the first
    // match, or nullptr.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->text(0) == text)
            return *it;
    }
    return nullptr;
}

// Shows a modal message box through `show`, and hands the box to `look` once it is up.
void WithMessageBox(const std::function<void()>& show, const std::function<void(QMessageBox&)>& look)
{
    // show() blocks inside the box's own event loop, so a 5 ms timer polls activeModalWidget from
    // within that loop. seen keeps look from running twice on the same box. done(Ok) ends the loop
    // so show() can return. If show() never opens a modal box, seen stays false and the final
    // check fails.
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || seen)
            return;
        seen = true;
        look(*box);
        box->done(QMessageBox::Ok);
    });
    poll.start();
    show();
    poll.stop();
    EXPECT_TRUE(seen) << "no message box";
}

class OutsideTextWindows : public ::testing::Test {
public: // the table's windows open themselves over the fixture's profile
    // A fresh profile holding the text everywhere outside text reaches a window: a model's name and prename, a
    // chat's name, a stored query's model and chat, the account e-mail.
    void Seed(const QString& text)
    {
        // The previous profile's database is closed before reassigning dir removes its temporary
        // folder.
        db.Close();
        dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir->isValid());
        dataPath = dir->filePath(QStringLiteral("data/"));
        QDir().mkpath(dataPath);
        settings = std::make_unique<SettingsTree>(dir->filePath(QStringLiteral("params.dat")));
        // settings keeps a pointer to secrets, so secrets is declared before settings and outlives
        // it.
        settings->secrets = &secrets;
        ResetSettingsToDefaults(*settings, 1765500000);
        ASSERT_TRUE(openOrCreateDatabase(db, dataPath + QStringLiteral("quillora.db")));

        // The text is converted once because the row fields are UTF-8 std::string. Model 1 carries
        // the text as name with an empty prename. Model 2 has the fixed name "n" and the text as
        // prename.
        const std::string utf8 = Utf16ToUtf8(text);
        ModelRow named = NamedModel("evil/named", utf8, "");
        named.id = 1;
        ModelRow prenamed = NamedModel("evil/prenamed", "n", utf8);
        prenamed.id = 2;
        SeedModels(db.handle(), {named, prenamed});

        TreeChats chats;
        // The chat stores the text as its name and holds a node for evil/prenamed. Its id goes
        // into kQueryChatId so the chat-mode editor shows this chat.
        chatId = chats.AddChat(1, text, QString(), QString());
        chats.AddModelNode(chatId, QStringLiteral("evil/prenamed"), 0, QString(), QString());
        ASSERT_TRUE(chats.Save(ChatsFile()));
        settings->SetInt(pos::kQueryChatId, chatId);

        // The stored query points at evil/named with the text as model_name and at the chat. That
        // way the query card's model and chat fields both come from outside text.
        QueryRecord r;
        r.created = 1765500000;
        r.model_code = "evil/named";
        r.model_name = utf8;
        r.name = "вопрос";
        r.query = "вопрос";
        r.response = "ответ";
        r.idchat = chatId;
        // insertRecord's id is narrowed to int, and must be positive for the query card to open a
        // real row.
        queryId = static_cast<int>(insertRecord(db, r));
        ASSERT_GT(queryId, 0);

        // The e-mail is the text, marked confirmed with a password, which is what the top-up and
        // about windows read.
        settings->SetText(pos::kAccountEmail, text);
        settings->SetInt(pos::kAccountConfirmed, 1);
        ASSERT_TRUE(SetAccountPassword(*settings, QStringLiteral("pw")));
    }

    QString ChatsFile() const { return dataPath + QStringLiteral("chats.dat"); }

    QueryEditorEnv QueryEnv(bool chatMode)
    {
        // Chat mode and the chosen model are written into settings before the editor is built. The
        // model line then describes evil/prenamed, and the chat line the seeded chat.
        settings->SetInt(pos::kChatMode, chatMode ? 1 : 0);
        settings->SetText(pos::kChosenModels, QStringLiteral("evil/prenamed"));
        QueryEditorEnv env;
        env.settings = settings.get();
        env.db = &db;
        env.dataPath = dataPath;
        env.assetsPath = dir->filePath(QStringLiteral("assets"));
        env.selectedModels = &selected;
        env.useWebEngine = false;
        // Both callbacks do nothing, so no modal box interrupts opening the editor.
        env.message = [](QWidget*, const QString&) {};
        env.error = [](QWidget*, const QString&) {};
        return env;
    }

    ChatTreeEnv TreeEnv()
    {
        ChatTreeEnv env;
        env.settings = settings.get();
        env.dataPath = dataPath;
        // ask answers no and runDialog rejects without running, so the chat tree never opens a
        // nested dialog.
        env.ask = [](QWidget*, const QString&) { return false; };
        env.error = [](QWidget*, const QString&) {};
        env.runDialog = [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
        env.db = &db;
        env.useWebEngine = false;
        return env;
    }

    AccountDialogEnv AccountEnv()
    {
        AccountDialogEnv env;
        env.settings = settings.get();
        // A null session and a worker runner that returns false without running keep the account
        // windows from doing any network work.
        env.makeSession = [] { return std::shared_ptr<ServiceSession>(); };
        env.runWorker = [](std::function<void()>) { return false; };
        env.message = [](QWidget*, const QString&) {};
        env.opener = &opener;
        env.homePage = QStringLiteral("https://home.example/ai/");
        env.registerAccount = [](QWidget*) { return false; };
        return env;
    }

    class NoOpener : public UrlOpener {
    public:
        // Ignores every URL, so no account window can launch a browser.
        void OpenUrl(const QString&) override { }
    };

    std::unique_ptr<QTemporaryDir> dir;
    QString dataPath;
    MemorySecretStore secrets;
    std::unique_ptr<SettingsTree> settings;
    Database db;
    std::vector<ModelEntry> selected;
    // Reloaded from the chats file for each tree window, because every Seed rewrites that file.
    TreeChats chatsModel;
    NoOpener opener;
    std::int32_t chatId = 0;
    int queryId = 0;
};

// One window that shows outside text: how the program opens it over the seeded profile, and the widgets in it that
// must draw the text, each with the text it must draw.
struct Showing {
    // Points into the opened window, which owns it, and is valid only until that window is
    // destroyed.
    const QWidget* widget;
    QString shown;
};
struct Window {
    const char* name;
    // Returns ownership of the top-level window and appends, for each widget to check, the exact
    // text it must draw.
    std::function<std::unique_ptr<QWidget>(OutsideTextWindows&, const QString& text, std::vector<Showing>& out)> open;
};

} // namespace

TEST_F(OutsideTextWindows, EveryWindowDrawsOutsideTextAsItStandsAndOpensAtOnce)
{
    using Self = OutsideTextWindows;
    // Nine windows, run against each of six samples, give 54 runs. Each run reseeds a fresh
    // profile so nothing one window stores reaches the next.
    const std::vector<Window> windows = {
        {"model card",
         [](Self& t, const QString& text, std::vector<Showing>& out) {
             auto card = std::make_unique<DlgModelParameters>(t.db, t.settings.get(), 1, false);
             out.push_back({card->title, SetApart(text).Text()}); // set apart beside the program's words
             return card;
         }},
        {"request editor, model line",
         [](Self& t, const QString& text, std::vector<Showing>& out) {
             auto editor = std::make_unique<DlgQuery>(t.QueryEnv(false));
             // Expected: the prename (the text) then the name "n" of evil/prenamed, each set
             // apart, in the "%1: %2" sentence.
             out.push_back({editor->findChild<QLabel*>(QStringLiteral("modelLine")),
                            Sentence(u"%1: %2", SetApart(text), SetApart(u"n"))});
             return editor;
         }},
        {"request editor, chat line",
         [](Self& t, const QString& text, std::vector<Showing>& out) {
             auto editor = std::make_unique<DlgQuery>(t.QueryEnv(true));
             out.push_back({editor->findChild<QLabel*>(QStringLiteral("chatLine")), text});
             return editor;
         }},
        {"chat tree dialog",
         [](Self& t, const QString& text, std::vector<Showing>& out) {
             t.chatsModel.Load(t.ChatsFile());
             auto dialog = std::make_unique<DlgTreeChats>(t.TreeEnv(), t.chatsModel, t.chatId);
             // Selecting the chat's item is what makes the preview frame show its name.
             QTreeWidgetItem* item = ItemWithText(dialog->TreeCtrl(), text);
             EXPECT_NE(item, nullptr) << "no tree item draws the name";
             dialog->TreeCtrl()->setCurrentItem(item);
             out.push_back({dialog->PreviewFrame(), text});
             return dialog;
         }},
        {"catalogue window tree",
         [](Self& t, const QString& text, std::vector<Showing>&) {
             // This tree has no Showing entries. It only checks that an item draws the name
             // exactly and carries no tooltip, plus the label check common to all windows.
             t.chatsModel.Load(t.ChatsFile());
             auto tree = std::make_unique<LeftTreeCtrl>(t.ChatsFile(), &t.db, t.settings.get());
             tree->Fill(&t.chatsModel, t.chatId);
             QTreeWidgetItem* item = ItemWithText(tree.get(), text);
             EXPECT_NE(item, nullptr) << "no tree item draws the name";
             if (item)
                 EXPECT_TRUE(item->toolTip(0).isEmpty());
             return tree;
         }},
        {"query card",
         [](Self& t, const QString& text, std::vector<Showing>& out) {
             auto card = std::make_unique<DlgQueriesParameters>(&t.db, t.settings.get(), t.ChatsFile(), t.queryId);
             // The card fills its fields in OnInitDialog, so the call must come before the fields
             // are read. It must also succeed for the stored query id.
             EXPECT_TRUE(card->OnInitDialog());
             out.push_back({card->modelText, SetApart(text).Text()});
             out.push_back({card->chatText, text});
             return card;
         }},
        {"card editor",
         [](Self& t, const QString& text, std::vector<Showing>& out) {
             auto editor = std::make_unique<DlgFacadeCardData>(t.dir->filePath(QStringLiteral("assets.db")), 0);
             FacadeCardData card;
             // All five fields get the same text, and each line edit must hold it unchanged after
             // ShowRecord.
             card.caption = card.category = card.subcategory = card.model = card.prompt_name = text;
             editor->ShowRecord(card);
             for (const QLineEdit* edit : {editor->captionEdit, editor->categoryEdit, editor->subcategoryEdit,
                                           editor->modelEdit, editor->promptNameEdit})
                 out.push_back({edit, text});
             return editor;
         }},
        {"top-up dialog",
         [](Self& t, const QString& text, std::vector<Showing>& out) {
             auto dialog = std::make_unique<DlgPayment>(t.AccountEnv());
             out.push_back({dialog->UserEdit(), text});
             return dialog;
         }},
        {"about box",
         [](Self& t, const QString& text, std::vector<Showing>& out) {
             auto about = std::make_unique<CAboutDlg>(t.AccountEnv());
             // The status line is a space followed by the e-mail, so for "&x" it must read " &x".
             out.push_back({about->StatusLine(), u' ' + text});
             return about;
         }},
    };

    for (const Hostile& hostile : HostileTexts()) {
        for (const Window& window : windows) {
            SCOPED_TRACE(std::string(window.name) + " / " + hostile.name);
            Seed(hostile.text);
            std::vector<Showing> showing;
            QElapsedTimer opening;
            // The timer runs from before construction, so building, showing and one round of
            // events all count toward the limit.
            opening.start();
            std::unique_ptr<QWidget> shown = window.open(*this, hostile.text, showing);
            shown->show();
            QCoreApplication::processEvents();
            // A generous limit: markup laid out as rich text takes minutes here, plain text milliseconds.
            EXPECT_LT(opening.elapsed(), 1000);
            EXPECT_TRUE(LabelsArePlain(*shown));
            for (const Showing& s : showing)
                EXPECT_TRUE(DrawsLiterally(s.widget, s.shown));
            // The window is destroyed before the next Seed closes the database it may be using.
            shown.reset();
        }
    }
}

TEST_F(OutsideTextWindows, MessageBoxesQuotingOutsideTextShowItPlainAndShort)
{
    // The messages the program builds around outside text, with the part of the text each must show.
    const struct {
        const char* name;
        // Builds the message the program shows for a text. The last source passes the text through
        // unchanged.
        std::function<QString(const QString&)> message;
    } sources[] = {
        {"catalogue price",
         [](const QString& text) {
             nlohmann::json record = CatalogueRecord(1, "m/x");
             // A price field holding the text must make the parser refuse the catalogue and write
             // the error that gets shown.
             record["input_price_ru"] = Utf16ToUtf8(text);
             QString error;
             EXPECT_FALSE(TryParseModelCatalogue(CatalogueJson(900, {record}), error).has_value());
             return error;
         }},
        {"catalogue that is not JSON",
         [](const QString& text) {
             QString error;
             // The sample itself is fed as the whole catalogue. None of the six samples is valid
             // JSON, so each must be refused.
             EXPECT_FALSE(TryParseModelCatalogue(Utf16ToUtf8(text), error).has_value());
             return error;
         }},
        {"registration address",
         [](const QString& text) {
             RegistrationFlow flow(nullptr, nullptr);
             QString email;
             // CheckEmail returns the message about the address. The non-empty check below
             // requires every sample to be refused as an address.
             return flow.CheckEmail(text, email);
         }},
        {"any message", [](const QString& text) { return text; }},
    };
    // Every road by which the program shows a message: a window's own box, and the notifier's box that errors of
    // the stores and workers reach.
    const struct {
        const char* name;
        std::function<void(const QString&)> show;
    } roads[] = {
        {"a window's box", [](const QString& message) { ShowMessageBox(nullptr, message, QMessageBox::Warning); }},
        {"the notifier",
         [](const QString& message) {
             // The test relies on NotifyUser reaching the box through a queued call on the
             // application object. Sending posted MetaCall events opens the box inside show(),
             // while WithMessageBox is polling.
             UiNotifier notifier;
             NotifyUser(message);
             QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
         }},
    };
    for (const Hostile& hostile : HostileTexts()) {
        for (const auto& source : sources) {
            const QString message = source.message(hostile.text);
            // An empty message would let DrawsLiterally pass trivially, so each source must
            // produce a message.
            ASSERT_FALSE(message.isEmpty());
            for (const auto& road : roads) {
                SCOPED_TRACE(std::string(source.name) + " / " + hostile.name + " / " + road.name);
                QElapsedTimer opening;
                opening.start();
                WithMessageBox([&] { road.show(message); },
                               [&](QMessageBox& box) {
                                   EXPECT_LT(opening.elapsed(), 1000);
                                   // The box must show the message exactly. Any shortening has to
                                   // come from the source that built the message, not from the
                                   // box.
                                   EXPECT_TRUE(DrawsLiterally(&box, message));
                                   EXPECT_TRUE(LabelsArePlain(box));
                               });
            }
        }
    }
}

TEST(QuotedOutsideText, CatalogueErrorsQuoteAShortEscapedPrefix)
{
    // 206 characters: "1", U+202E, "0", a newline, a BEL, 200 nines and a "z". The leading "z"
    // below makes the field 207 characters, too long and too unprintable to quote as it stands.
    const QString rlo = QStringLiteral("1\u202E0\n\x07") + QString(200, u'9') + u'z';
    nlohmann::json record = CatalogueRecord(1, "m/x");
    record["output_price_ru"] = Utf16ToUtf8(QStringLiteral("z") + rlo);
    QString error;
    ASSERT_FALSE(TryParseModelCatalogue(CatalogueJson(900, {record}), error).has_value());
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("Ошибка в каталоге моделей: поле output_price_ru — не число: \"z1\\u202E0\\u000A\\u0007999")))
        << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("…\""))) << error.toStdString();
    EXPECT_LT(error.size(), 160);

    // An unterminated string: the library's error quotes all of it.
    const std::string notJson = "\"<a href='smb://host/share'>" + std::string(300, 'x');
    ASSERT_FALSE(TryParseModelCatalogue(notJson, error).has_value());
    EXPECT_FALSE(error.contains(QStringLiteral("xxxxxxxxxx").repeated(10))) << error.toStdString();
    EXPECT_LT(error.size(), 400);
}
