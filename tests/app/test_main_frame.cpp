/*
 * Checks the main frame of the application: its menu layouts in a short and a document form, which
 * commands are enabled, the texts, shortcuts and tips of its actions, the toolbar toggle, the
 * looks and how they persist, the caption, splitting into two window groups, the close commands,
 * where data commands go, edit keys and the icon resources. Each fixture test starts the app
 * through Start and reaches the frame with FrameOf. Close commands are queued, so Settle must run
 * before the window list is checked. ForgetLook clears the stored look before each fixture test,
 * so every start begins from kDefaultLook.
 */
#include "app_fixture.h"

#include "app/frame_commands.h"
#include "app/looks.h"
#include "app/main_frame.h"
#include "core/settings_positions.h"
#include "dialogs/dialog_placement.h"
#include "support/recording_commands.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSet>
#include <QSettings>
#include <QToolBar>

namespace {

// dynamic_cast gives null when the host is not a CMainFrame, so each test asserts the result
// before using it.
CMainFrame* FrameOf(CVantorelApp& app) { return dynamic_cast<CMainFrame*>(app.Host()); }

// Runs the queued closes and deletions that the close commands post.
void Settle()
{
    // Several rounds let events that were posted while earlier ones ran also be handled. The
    // explicit DeferredDelete pass delivers deleteLater requests, which processEvents alone leaves
    // pending.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void ForgetLook()
{
    // With the key gone the next start has no stored look, which is the "first run" case checked
    // against kDefaultLook.
    QSettings(QStringLiteral("Kelvatri"), QStringLiteral("Quillora")).remove(QStringLiteral("ApplicationLook"));
}

// -1 opens a menu, -2 closes it, 0 is a separator.
const QList<int> kShortMenus = {
    -1, 220, 32803, 0,   57665, -2,  -1,  221, 222, 0,  223,   224, 0,  -1,  32797, 32798, 32799, -2,
    -2, -1,  -1,    206, 210,   215, 216, 217, 218, -2, 32786, -2,  -1, 227, 0,     57664, -2,
};
// Against the short form this adds a submenu with 32802 and 32801, the items 226 and 228, and a
// submenu with 32788, 32790 and 32794, whose texts are checked in the next test.
const QList<int> kDocumentMenus = {
    -1,  220, 32803, 0,     -1,    32802, 32801, -2, 226,   0,   57665, -2,  -1,  221,   222, 0,   223,
    224, 0,   -1,    32797, 32798, 32799, -2,    -2, -1,    228, 32786, -1,  206, 210,   215, 216, 217,
    218, -2,  0,     -1,    32788, 32790, 32794, -2, 32800, -2,  -1,    227, 0,   57664, -2,
};

// Drops the -1, -2 and 0 markers and keeps the command ids in order, e.g. {-1, 220, 32803, 0}
// gives {220, 32803}.
QList<int> CommandsOf(const QList<int>& layout)
{
    QList<int> out;
    for (int id : layout) {
        if (id > 0)
            out.append(id);
    }
    return out;
}

} // namespace

class MainFrameTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // The look test stores 216, so without this a later test would start in that look instead
        // of the default.
        ForgetLook();
    }
};

TEST_F(MainFrameTest, MenusHoldEveryCommandInBothFormsAndEnableThemAsTheWindowsAllow)
{
    // With false no journal window is opened, so the frame starts without any document window.
    CVantorelApp& a = Start(/*openJournal=*/false);
    CMainFrame* frame = FrameOf(a);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(a.MainWindow(), frame);

    // Without a document window: the short form, every item enabled.
    EXPECT_EQ(frame->MenuLayout(), kShortMenus);
    for (int id : CommandsOf(kShortMenus))
        EXPECT_TRUE(frame->Action(id)->isEnabled()) << id;
    // These three belong to no menu layout, and with no view there is nothing for them to act on.
    for (int id : {ID_EXPORT, ID_PRINT, ID_PAGE_SETUP})
        EXPECT_FALSE(frame->Action(id)->isEnabled()) << id; // toolbar buttons of the view
    QStringList titles;
    for (QAction* menu : frame->menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("&Файл"), QStringLiteral("&Данные"), QStringLiteral("&Вид"),
                                   QStringLiteral("&Помощь")}));

    // One document window: the document form; split needs a second window.
    ASSERT_NE(a.OnFileNew(), nullptr);
    EXPECT_EQ(frame->MenuLayout(), kDocumentMenus);
    for (int id : CommandsOf(kDocumentMenus))
        EXPECT_EQ(frame->Action(id)->isEnabled(), id != ID_SPLIT_WINDOWS) << id;
    // RunCommand returns false when a command is disabled and does not run.
    EXPECT_FALSE(frame->RunCommand(ID_SPLIT_WINDOWS));

    // Closing the last window brings the short form back.
    ASSERT_TRUE(frame->RunCommand(ID_CLOSE_ACTIVE));
    // The close is posted, not done at once, so the window list is read only after Settle.
    Settle();
    EXPECT_TRUE(frame->ChildWindows().isEmpty());
    EXPECT_EQ(frame->MenuLayout(), kShortMenus);
    // With no windows left, close-all has nothing to act on and reports false.
    EXPECT_FALSE(frame->RunCommand(ID_CLOSE_ALL));
}

TEST_F(MainFrameTest, ItemsAndToolbarCarryTheirTextsKeysAndTips)
{
    CMainFrame* frame = FrameOf(Start(false));
    ASSERT_NE(frame, nullptr);
    const struct {
        int id;
        const char* text;
    } texts[] = {
        {220, "&Запрос\tCtrl+Q"},
        {32803, "Примеры"},
        {32802, "документ &PDF\tCtrl+E"},
        {32801, "документ MS Word"},
        {226, "&Печать...\tCtrl+P"},
        {57665, "В&ыход"},
        {221, "&Журнал запросов"},
        {222, "&Каталог чатов"},
        {223, "&Модели ИИ"},
        {224, "&Баланс пользователя"},
        {32797, "Шаблоны пользовательских промптов"},
        {32798, "Системные промпты"},
        {32799, "Избранные модели ИИ"},
        {228, "Параметры с&траницы"},
        {32786, "Панель инструментов"},
        {206, "Серая"},
        {210, "Серо-голубая"},
        {215, "Голубая"},
        {216, "Черная"},
        {217, "Серебро"},
        {218, "Аква"},
        {32788, "текущего документа"},
        {32790, "всех документов"},
        {32794, "всех, кроме активного документа"},
        {227, "Помощь\tF1"},
        {57664, "&О программе"},
    };
    // The text after a tab is the shortcut shown at the right of the menu item; the action's own
    // shortcuts are checked separately below.
    for (const auto& t : texts)
        EXPECT_EQ(frame->Action(t.id)->text(), QString::fromUtf8(t.text)) << t.id;

    // Here 0 marks a toolbar separator; 225 appears only on the toolbar and in neither menu
    // layout.
    EXPECT_EQ(frame->ToolBarCommandIds(), (QList<int>{220, 221, 222, 0, 223, 224, 0, 228, 225, 226, 227, 57664}));
    EXPECT_EQ(frame->ToolBar()->windowTitle(), QStringLiteral("Standard"));
    EXPECT_EQ(frame->ToolBar()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    const struct {
        int id;
        const char* label;
        const char* prompt;
    } tips[] = {
        {220, "Запрос", "Запрос к модели искусственного интеллекта"},
        {221, "Журнал", "Журнал запросов"},
        {222, "Каталог", "Каталог чатов"},
        {223, "Модели", "Модели"},
        {224, "Баланс", "Баланс"},
        {225, "Экспорт", "Экспорт документа"},
        {226, "Печать", "Печать документа"},
        {227, "Помощь", "Руководство"},
        {228, "Страница", "Параметры страницы"},
        {57664, "Инфо", "Информация о версии, авторских правах и пользователе программы"},
    };
    // The short label serves as both the button text and the tooltip, the longer prompt goes to
    // the status bar, and every button needs an icon.
    for (const auto& t : tips) {
        QAction* action = frame->Action(t.id);
        EXPECT_EQ(action->iconText(), QString::fromUtf8(t.label)) << t.id;
        EXPECT_EQ(action->toolTip(), QString::fromUtf8(t.label)) << t.id;
        EXPECT_EQ(action->statusTip(), QString::fromUtf8(t.prompt)) << t.id;
        EXPECT_FALSE(action->icon().isNull()) << t.id;
    }
    const struct {
        int id;
        const char* keys;
    } keys[] = {{220, "Ctrl+Q"},
                {226, "Ctrl+P"},
                {32802, "Ctrl+E"},
                {227, "F1"},
                {57600, "Ctrl+N"},
                {57601, "Ctrl+O"},
                {57603, "Ctrl+S"},
                {57634, "Ctrl+C; Ctrl+Ins"},
                {57635, "Ctrl+X; Shift+Del"},
                {57637, "Ctrl+V; Shift+Ins"},
                {57643, "Ctrl+Z; Alt+Backspace"},
                {57680, "F6"},
                {57681, "Shift+F6"}};
    // An action with several shortcuts is compared as one string, e.g. 57634 gives "Ctrl+C;
    // Ctrl+Ins". PortableText keeps the key names independent of the platform.
    for (const auto& k : keys) {
        QStringList got;
        for (const QKeySequence& seq : frame->Action(k.id)->shortcuts())
            got << seq.toString(QKeySequence::PortableText);
        EXPECT_EQ(got.join(QStringLiteral("; ")), QString::fromLatin1(k.keys)) << k.id;
    }

    // The toolbar command hides and shows the bar, with its check mark.
    ASSERT_TRUE(frame->RunCommand(ID_VIEW_TOOLBAR));
    EXPECT_TRUE(frame->ToolBar()->isHidden());
    EXPECT_FALSE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
    ASSERT_TRUE(frame->RunCommand(ID_VIEW_TOOLBAR));
    EXPECT_FALSE(frame->ToolBar()->isHidden());
    EXPECT_TRUE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
}

TEST_F(MainFrameTest, ALookChangesThePaletteAndIsTheLookOfTheNextRun)
{
    {
        CMainFrame* frame = FrameOf(Start(false));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->LookId(), kDefaultLook); // a first run
        EXPECT_TRUE(frame->Action(217)->isChecked());
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), LookPalette(217).color(QPalette::Window));

        ASSERT_TRUE(frame->RunCommand(216));
        EXPECT_EQ(frame->LookId(), 216);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), LookPalette(216).color(QPalette::Window));
        EXPECT_EQ(frame->palette().color(QPalette::WindowText), LookPalette(216).color(QPalette::WindowText));
        EXPECT_NE(LookPalette(216).color(QPalette::Window), LookPalette(217).color(QPalette::Window));
        EXPECT_TRUE(frame->Action(216)->isChecked());
        EXPECT_FALSE(frame->Action(217)->isChecked());
        // Resetting the app ends the first run inside the block, and the stored look is then read
        // straight from the settings profile.
        app.reset();
    }
    EXPECT_EQ(
        QSettings(QStringLiteral("Kelvatri"), QStringLiteral("Quillora")).value(QStringLiteral("ApplicationLook")),
        QVariant(216));
    // A different palette is set here, so the second run has to apply the stored look itself
    // rather than keep the palette left by the first run.
    QApplication::setPalette(LookPalette(205));

    CMainFrame* frame = FrameOf(Start(false));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->LookId(), 216);
    EXPECT_TRUE(frame->Action(216)->isChecked());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), LookPalette(216).color(QPalette::Window));

    // A look that the menu does not offer is applied with no radio mark.
    ASSERT_TRUE(frame->RunCommand(208));
    EXPECT_EQ(frame->LookId(), 208);
    for (const LookMenuItem& item : LookMenuItems())
        EXPECT_FALSE(frame->Action(item.id)->isChecked()) << item.id;
}

TEST(Looks, StoredValuesOutsideTheLooksGiveTheDefault)
{
    QSettings profile(QStringLiteral("Kelvatri"), QStringLiteral("Quillora"));
    // Two numbers outside the looks, a string and a missing key must all give kDefaultLook; sync
    // writes each value out before StoredLookId reads it.
    for (const QVariant& stored : {QVariant(204), QVariant(220), QVariant(QStringLiteral("abc")), QVariant()}) {
        if (stored.isValid())
            profile.setValue(QStringLiteral("ApplicationLook"), stored);
        else
            profile.remove(QStringLiteral("ApplicationLook"));
        profile.sync();
        EXPECT_EQ(StoredLookId(), kDefaultLook) << stored.toString().toStdString();
    }
    // Every id from kLookFirst to kLookLast must survive a store and read, and each must have a
    // style sheet.
    for (int id = kLookFirst; id <= kLookLast; ++id) {
        StoreLookId(id);
        EXPECT_EQ(StoredLookId(), id);
        EXPECT_FALSE(LookStyleSheet(id).isEmpty());
    }
    // Clears the value left by the loop, since this plain test has no fixture SetUp to do it.
    ForgetLook();
    // The six looks of the menu look different from each other.
    QSet<QRgb> windows;
    for (const LookMenuItem& item : LookMenuItems())
        windows.insert(LookPalette(item.id).color(QPalette::Window).rgb());
    // A set of window colours has six entries only if no two menu looks share one.
    EXPECT_EQ(windows.size(), 6);
}

// In every look a field switched off is filled otherwise than one to type into, whose text stays black on white.
TEST(Looks, AFieldSwitchedOffLooksSwitchedOffInEveryLook)
{
    // Text fields stay white while active or inactive. A disabled field must differ from an active
    // one, and its text must differ from its fill so it can still be read.
    for (int id = kLookFirst; id <= kLookLast; ++id) {
        SCOPED_TRACE(id);
        const QPalette p = LookPalette(id);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Base), QColor(Qt::white));
        EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Base), QColor(Qt::white));
        EXPECT_NE(p.color(QPalette::Disabled, QPalette::Base), p.color(QPalette::Active, QPalette::Base));
        EXPECT_NE(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Disabled, QPalette::Base));
    }
}

TEST_F(MainFrameTest, TheCaptionStaysWhenDocumentsAreSwitched)
{
    CVantorelApp& a = Start();
    CMainFrame* frame = FrameOf(a);
    ASSERT_NE(frame, nullptr);
    // Start() with its default opens the journal, so the journal is found here rather than opened.
    CVantorelDoc* journal = a.FindDocument(kDocJournal, -1);
    CVantorelDoc* examples = a.OpenDocument(kDocExamples, -1, nullptr);
    ASSERT_TRUE(journal && examples);
    for (const CVantorelDoc* doc : {journal, examples, journal}) {
        a.ActivateDocumentFrame(doc);
        // Activation takes effect through queued events, so they are processed before the active
        // child is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(frame->ActiveChild()->widget(), a.ViewOf(doc));
        EXPECT_EQ(frame->windowTitle(), QStringLiteral("Квиллора"));
    }
    // A view's own title reaches only its sub window, never the frame's caption.
    a.ViewOf(examples)->setWindowTitle(QStringLiteral("Другое"));
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Квиллора"));
    EXPECT_EQ(frame->SubWindowOf(a.ViewOf(examples))->windowTitle(), QStringLiteral("Другое"));
}

TEST_F(MainFrameTest, SplitMovesTheActiveWindowBesideTheFirstAndMergeBringsAllBack)
{
    CVantorelApp& a = Start();
    CMainFrame* frame = FrameOf(a);
    ASSERT_NE(frame, nullptr);
    QAction* split = frame->Action(ID_SPLIT_WINDOWS);
    // Only the journal is open at this point, and one window cannot be split.
    frame->UpdateCommandStates();
    EXPECT_FALSE(split->isEnabled());
    EXPECT_EQ(split->text(), QStringLiteral("Разделить окна"));

    CVantorelDoc* help = a.OpenDocument(kDocHelp, -1, nullptr);
    CVantorelDoc* examples = a.OpenDocument(kDocExamples, -1, nullptr);
    ASSERT_TRUE(help && examples);
    EXPECT_TRUE(split->isEnabled());
    // With the journal, help and examples windows open, the active examples window moves into a
    // second group and the first group keeps two windows.
    ASSERT_TRUE(frame->RunCommand(ID_SPLIT_WINDOWS));
    ASSERT_EQ(frame->Areas().size(), 2);
    EXPECT_EQ(frame->Areas()[0]->subWindowList().size(), 2);
    ASSERT_EQ(frame->Areas()[1]->subWindowList().size(), 1);
    EXPECT_EQ(frame->Areas()[1]->subWindowList()[0]->widget(), a.ViewOf(examples));
    EXPECT_EQ(frame->ActiveChild()->widget(), a.ViewOf(examples));
    EXPECT_EQ(split->text(), QStringLiteral("Объединить окна"));

    // A new window goes to the active group; merging brings every window back into one.
    CVantorelDoc* balance = a.OpenDocument(kDocBalance, -1, nullptr);
    ASSERT_NE(balance, nullptr);
    // The new balance window joins the active second group, so that group grows to two while the
    // first keeps two.
    EXPECT_EQ(frame->Areas()[1]->subWindowList().size(), 2);
    ASSERT_TRUE(frame->RunCommand(ID_SPLIT_WINDOWS));
    ASSERT_EQ(frame->Areas().size(), 1);
    // Merging gathers all four windows (journal, help, examples, balance) into the single
    // remaining group.
    EXPECT_EQ(frame->Areas()[0]->subWindowList().size(), 4);
    EXPECT_EQ(split->text(), QStringLiteral("Разделить окна"));
    for (const CVantorelDoc* doc : {help, examples, balance})
        EXPECT_NE(frame->SubWindowOf(a.ViewOf(doc)), nullptr);

    // The second group goes away with its last window.
    ASSERT_TRUE(frame->RunCommand(ID_SPLIT_WINDOWS));
    ASSERT_EQ(frame->Areas().size(), 2);
    // Closing the only window of the second group removes the group once Settle has run the queued
    // close.
    frame->Areas()[1]->subWindowList()[0]->close();
    Settle();
    EXPECT_EQ(frame->Areas().size(), 1);
    // The test waits here for the app's workers before the fixture tears the app down.
    a.Workers().JoinAll();
}

TEST_F(MainFrameTest, CloseCommandsCloseTheActiveAllOrAllButTheActiveIncludingTheCatalogue)
{
    ScriptedCommands* commands = nullptr;
    // The factory has to be set before Start so that the app builds ScriptedCommands; it stores
    // the created object in commands.
    makeCommands = ScriptedCommands::Factory(commands);
    CVantorelApp& a = Start();
    CMainFrame* frame = FrameOf(a);
    ASSERT_NE(frame, nullptr);
    QPointer<QWidget> catalogue;
    // A QPointer becomes null when its widget is deleted, so it shows whether close-others removed
    // the catalogue.
    commands->createCatalogue = [&catalogue](const DocumentPtr&) {
        catalogue = new QWidget;
        return catalogue.data();
    };
    a.OpenCatalogue();
    ASSERT_TRUE(catalogue);
    CVantorelDoc* examples = a.OpenDocument(kDocExamples, -1, nullptr);
    ASSERT_NE(examples, nullptr);
    // The three windows are the journal opened by Start, the catalogue and the examples window.
    EXPECT_EQ(frame->ChildWindows().size(), 3);

    // All but the active one: the journal and the catalogue go.
    ASSERT_TRUE(frame->RunCommand(ID_CLOSE_OTHERS));
    Settle();
    EXPECT_FALSE(catalogue);
    ASSERT_EQ(frame->ChildWindows().size(), 1);
    EXPECT_EQ(frame->ChildWindows()[0]->widget(), a.ViewOf(examples));
    EXPECT_EQ(a.Documents().size(), 1u);

    // Two new documents join the examples window, giving three windows, so close-active and
    // close-all each have something to act on.
    a.OnFileNew();
    a.OnFileNew();
    ASSERT_EQ(frame->ChildWindows().size(), 3);
    ASSERT_TRUE(frame->RunCommand(ID_CLOSE_ACTIVE));
    Settle();
    EXPECT_EQ(frame->ChildWindows().size(), 2);
    ASSERT_TRUE(frame->RunCommand(ID_CLOSE_ALL));
    Settle();
    EXPECT_TRUE(frame->ChildWindows().isEmpty());
    EXPECT_TRUE(a.Documents().empty());
    // Without an active window nothing is closed and the document-only commands are gone.
    EXPECT_FALSE(frame->RunCommand(ID_CLOSE_ACTIVE));
    EXPECT_FALSE(frame->RunCommand(ID_EXPORT));
    EXPECT_FALSE(frame->RunCommand(ID_FILE_SAVE));
}

TEST_F(MainFrameTest, DataCommandsOpenTheirSingleDocumentsAndOthersGoToTheCommandsObject)
{
    RecordingCommands* commands = nullptr;
    // RecordingCommands keeps one RecordedCommand for each call in seen, in the order the calls
    // were made.
    makeCommands = RecordingCommands::Factory(commands);
    CVantorelApp& a = Start(false);
    CMainFrame* frame = FrameOf(a);
    ASSERT_NE(frame, nullptr);
    const struct {
        int id;
        int kind;
    } opens[] = {{ID_EXAMPLES, kDocExamples}, {ID_JOURNAL, kDocJournal},
                 {ID_FILE_OPEN, kDocJournal}, // Ctrl+O: stored queries are opened from the journal
                 {ID_BALANCE, kDocBalance},   {ID_HELP_PAGE, kDocHelp},
                 {ID_MODELS, kDocModels}};
    // Each command runs twice. The first run opens its document and makes it active; the second
    // only brings that window forward and adds no document. ID_FILE_OPEN shares the journal with
    // ID_JOURNAL, so six commands leave five documents.
    for (const auto& o : opens) {
        ASSERT_TRUE(frame->RunCommand(o.id));
        CVantorelDoc* doc = a.FindDocument(o.kind, -1);
        ASSERT_NE(doc, nullptr) << o.id;
        EXPECT_EQ(frame->ActiveChild()->widget(), a.ViewOf(doc)) << o.id;
        ASSERT_TRUE(frame->RunCommand(o.id)); // the open window comes forward
    }
    EXPECT_EQ(a.Documents().size(), 5u);

    commands->seen.clear();
    // The stored prompt id 12 must reach the PromptCollection call as its id.
    a.Context().settings->SetInt(pos::kLastPromptId, 12);
    for (int id : {ID_QUERY, ID_QUERY_NO_CHAT, ID_TREE_QUERIES, ID_TREE_PROMPTS, ID_FAVOURITE_MODELS, ID_EXPORT,
                   ID_FILE_SAVE, ID_EXPORT_PDF, ID_EXPORT_WORD, ID_PRINT, ID_PAGE_SETUP, ID_APP_ABOUT, ID_TOP_UP})
        EXPECT_TRUE(frame->RunCommand(id)) << id;
    // The last opened window, the models document, is the active view that the document commands
    // receive.
    QWidget* active = frame->ActiveChild()->widget();
    // Builds an expected record with an empty third field; it defaults to id 0 and no view.
    auto row = [](const char* name, std::int64_t id = 0, QWidget* view = nullptr) {
        return RecordedCommand{QString::fromLatin1(name), id, {}, view};
    };
    const std::vector<RecordedCommand> expected = {
        row("Query"),
        row("Query"),
        row("TemplateCollection"),
        row("PromptCollection", 12),
        row("FavouriteModels"),
        row("Export", static_cast<int>(ExportFormat::Chosen), active),
        row("Export", static_cast<int>(ExportFormat::Chosen), active), // Ctrl+S: the page saved as a file
        row("Export", static_cast<int>(ExportFormat::Pdf), active),
        row("Export", static_cast<int>(ExportFormat::Word), active),
        row("Print", 0, active),
        row("PageSetup", 0, active),
        row("About"),
        row("TopUp", 0, frame),
    };
    // The records must match in order, so each command maps to exactly one call; both query
    // commands give "Query".
    EXPECT_EQ(commands->seen, expected);
    a.Workers().JoinAll();
}

TEST_F(MainFrameTest, EditKeysActOnTheFocusedWidgetOnly)
{
    CVantorelApp& a = Start(false);
    CMainFrame* frame = FrameOf(a);
    ASSERT_NE(frame, nullptr);
    auto* field = new QLineEdit(QStringLiteral("frame text"));
    field->setWindowTitle(QStringLiteral("Поле"));
    // The field becomes an MDI child of the frame, so the frame's edit commands can reach it once
    // it has focus.
    frame->AddWindow(field);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    // Focus and key events need the frame to be shown and active, so the test waits for both
    // before typing.
    QApplication::setActiveWindow(frame);
    field->setFocus();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == field; }));
    QClipboard* clipboard = QApplication::clipboard();

    field->setSelection(0, 5);
    clipboard->setText(QStringLiteral("-"));
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("frame"));
    // The frame's command reaches the same focused field.
    field->setSelection(6, 4);
    ASSERT_TRUE(frame->RunCommand(ID_EDIT_COPY));
    EXPECT_EQ(clipboard->text(), QStringLiteral("text"));

    // A dialog's own field keeps Ctrl+C, and the frame's command leaves the dialog alone.
    QDialog dialog(frame);
    auto* own = new QLineEdit(QStringLiteral("dialog text"), &dialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QApplication::setActiveWindow(&dialog);
    own->setFocus();
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == own; }));
    own->setSelection(0, 6);
    QTest::keyClick(own, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("dialog"));
    clipboard->setText(QStringLiteral("-"));
    // Both commands report that they ran, yet with the dialog active they must change neither the
    // clipboard nor either field.
    ASSERT_TRUE(frame->RunCommand(ID_EDIT_COPY));
    ASSERT_TRUE(frame->RunCommand(ID_EDIT_CUT));
    EXPECT_EQ(clipboard->text(), QStringLiteral("-"));
    EXPECT_EQ(own->text(), QStringLiteral("dialog text"));
    EXPECT_EQ(field->text(), QStringLiteral("frame text"));
    dialog.close();
    frame->hide();
}

TEST(AppIcons, EveryDialogIconAndTheCataloguePicturesLoadAtTheirSizes)
{
    // Registers the application's resources so that the ":/icons" paths and LoadPngIcon can find
    // the images.
    InitAppResources();
    const struct {
        int id;
        int size;
    } icons[] = {{358, 16}, {359, 16}, {360, 16}, {361, 16}, {362, 16}, {363, 16}, {364, 16},
                 {365, 16}, {366, 16}, {367, 16}, {368, 16}, {371, 32}, {372, 32}};
    for (const auto& icon : icons) {
        const QString path = QStringLiteral(":/icons/%1.png").arg(icon.id);
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << icon.id;
        EXPECT_EQ(image.size(), QSize(icon.size, icon.size)) << icon.id;
        EXPECT_TRUE(image.hasAlphaChannel()) << icon.id;
        const QIcon loaded = LoadPngIcon(icon.id, icon.size);
        ASSERT_FALSE(loaded.isNull()) << icon.id;
        const QImage drawn = loaded.pixmap(icon.size, icon.size).toImage();
        // Counts pixels with alpha above 128. The check needs more than an eighth of them, e.g.
        // more than 32 of 256 at 16 x 16 and more than 128 of 1024 at 32 x 32.
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                opaque += qAlpha(drawn.pixel(x, y)) > 128;
        }
        EXPECT_GT(opaque, icon.size * icon.size / 8) << icon.id; // a picture, not an empty square
    }
    // 357 is not in the list, and LoadPngIcon returns a null icon for it.
    EXPECT_TRUE(LoadPngIcon(357, 16).isNull());
    // The catalogue strip: five pictures of 16 x 16 side by side, none of them empty.
    const QImage strip(QStringLiteral(":/icons/339.png"));
    // 80 x 16 holds the five 16 x 16 pictures side by side, so piece i starts at x = i * 16.
    ASSERT_EQ(strip.size(), QSize(80, 16));
    for (int i = 0; i < 5; ++i) {
        const QImage piece = strip.copy(i * 16, 0, 16, 16);
        EXPECT_NE(piece, QImage(16, 16, piece.format())) << i;
        // At least one of two pixels near the centre of each piece must be non-transparent.
        EXPECT_GT(qAlpha(piece.pixel(8, 8)) + qAlpha(piece.pixel(8, 10)), 0) << i;
    }
}
