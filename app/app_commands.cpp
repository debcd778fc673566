/*
 * Carries out the application's commands that open dialogs, windows or desktop programs, all
 * through the AppCore it holds. ParentFor picks each dialog's parent: the view while it exists,
 * else the main window. Settings dialogs go through SettingsDialogFor, which rebuilds the view's
 * page only after OK. Print and export first resolve a kind and id with PrintTargetOf, then hand
 * them to the view's PrintFlow or to the Word exporter. Their files go to ExportFolder, whose
 * first call on this object sweeps older exports. Files and links open through a watched xdg-open
 * whose exit code reports failure later, with QDesktopServices as the fallback.
 */
#include "app/app_commands.h"

#include "app/app_core.h"
#include "app/catalogue_window.h"
#include "app/left_tree_ctrl.h"
#include "app/document_view.h"
#include "app/export_files.h"
#include "app/export_word.h"
#include "app/print_flow.h"
#include "app/save_image.h"
#include "app/page_workers.h"
#include "compose/card_editor.h"
#include "compose/dlg_query.h"
#include "compose/dlg_tree_chats.h"
#include "compose/dlg_tree_collections.h"
#include "compose/side_panel.h"
#include "core/database.h"
#include "core/models_table.h"
#include "core/notifier.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "core/text_utils.h"
#include "dialogs/account_dialogs.h"
#include "dialogs/dlg_balance_setup.h"
#include "dialogs/dlg_choice_model.h"
#include "dialogs/dlg_model_columns.h"
#include "dialogs/dlg_model_filter.h"
#include "dialogs/dlg_model_parameters.h"
#include "dialogs/dlg_page_setup.h"
#include "dialogs/dlg_queries_columns.h"
#include "dialogs/dlg_queries_filter.h"
#include "dialogs/dlg_query_card.h"
#include "platform/detached_process.h"
#include "platform/message_box.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QPrintDialog>
#include <QUrl>
#include <QMessageBox>
#include <QPointer>

namespace {

// Fills the settings pointer and data folder, the part shared by the collection, card editor and
// chat tree environments.
CollectionEnv CollectionEnvFor(AppContext& ctx)
{
    CollectionEnv env;
    env.settings = ctx.Settings();
    env.dataPath = ctx.folders.DataPath;
    return env;
}

// The chat tree dialog's view of the application: after it changed chats.dat the catalogue windows reload,
// and the history page too when stored queries were unlinked.
ChatTreeEnv ChatTreeEnvFor(AppCore& app)
{
    AppContext& ctx = app.Context();
    ChatTreeEnv env;
    // Assigning through the base reference fills only the CollectionEnv part; db, useWebEngine and
    // changed are set below.
    static_cast<CollectionEnv&>(env) = CollectionEnvFor(ctx);
    env.db = &ctx.db;
    env.useWebEngine = ctx.WebView2();
    // The chat dialog may call changed after the application object is gone; the guard then turns
    // the call into a no-op.
    QPointer<AppCore> guard(&app);
    env.changed = [guard](bool queriesUnlinked) {
        if (!guard)
            return;
        guard->ReloadCatalogueTrees();
        if (queriesUnlinked)
            guard->RefreshJournal();
    };
    return env;
}

// Runs a settings dialog for the view; after OK the view shows its page rebuilt with the new settings, when it
// is still there and of the kind the dialog is about (-1: any kind).
template <class Run> void SettingsDialogFor(DocumentView* view, QWidget* parent, int kind, Run&& run)
{
    // Taken before the modal dialog, because its event loop can close the view; a closed view
    // leaves target null and the rebuild is skipped.
    QPointer<DocumentView> target = view;
    if (!run(parent))
        return;
    // With kind kDocJournal and the view now showing models, nothing is rebuilt; with kind -1, any
    // document still in the view is rebuilt.
    if (target && target->Document() && (kind < 0 || target->Document()->Kind() == kind))
        target->RebuildPage();
}

} // namespace

namespace {

// The account dialogs open pages through the application (web addresses only).
class AppUrlOpener : public UrlOpener {
public:
    // Holds only a reference, so each caller declares it before the dialog that uses it, and it
    // outlives that dialog.
    explicit AppUrlOpener(AppCore& app)
        : app_(app)
    {
    }
    // The QString is converted to UTF-8 before it reaches the application.
    void OpenUrl(const QString& url) override { app_.OpenUrl(Utf16ToUtf8(url)); }

private:
    AppCore& app_;
};

// Requests run on the application's workers (joined at exit); the purchase notice goes through the application's
// session, which exit cancels.
AccountDialogEnv AccountEnv(AppCore& app, UrlOpener& opener)
{
    AccountDialogEnv env;
    env.settings = app.Context().Settings();
    // Captures the application by reference, so the environment must not outlive it; each dialog
    // request becomes a task on its workers.
    env.runWorker = [&app](std::function<void()> work) { return app.Workers().Start(std::move(work)); };
    env.opener = &opener;
    env.webView2 = app.Context().WebView2();
    env.noticeSession = app.Context().session;
    return env;
}

} // namespace

AppCommands::AppCommands(AppCore& app)
    : app_(app)
{
}

AppCommands::~AppCommands() = default;

// A null view falls back to the main window, so dialogs always get a parent.
QWidget* AppCommands::ParentFor(DocumentView* view) const
{
    if (view)
        return view;
    return app_.MainWindow();
}

// Queries (Query, CardQuery and TopUp are in query_commands.cpp).

void AppCommands::CardSettings(DocumentView* view, std::int64_t cardId)
{
    // Guards the view across the modal editor, which may close it.
    QPointer<DocumentView> target = view;
    AppContext& ctx = app_.Context();
    // The card store is assets.db in the assets folder; the editor's result is not used.
    RunCardEditor(ParentFor(view), ctx.folders.AssetsPath + QStringLiteral("/assets.db"), cardId,
                  CollectionEnvFor(ctx));
    // The editor stores the card on Cancel as well, so the page is built anew however it closed.
    if (target && target->Document() && target->Document()->Kind() == kDocExamples)
        target->RebuildPage();
}

// A virtual hook, so a test double can answer for the modal loop.
int AppCommands::RunRequestEditor(DlgQuery& dialog) { return dialog.exec(); }

// The query history.

void AppCommands::QueryCard(DocumentView* view, std::int64_t queryRowId)
{
    AppContext& ctx = app_.Context();
    // refresh captures the application itself, not this object, and reloads both the journal and
    // the catalogue trees.
    AppCore* app = &app_;
    DlgQueriesParameters dialog(&ctx.db, ctx.Settings(), ctx.ChatsFile(), static_cast<int>(queryRowId),
                                ParentFor(view));
    // Captures the dialog by reference; this is valid because the dialog lives on this frame for
    // the whole exec.
    dialog.chooseChat = [this, &dialog](std::int32_t& chatId, QString& chatName) {
        return ChooseChatForQuery(&dialog, chatId, chatName);
    };
    dialog.refresh = [app] {
        app->RefreshJournal();
        app->ReloadCatalogueTrees();
    };
    // When OnInitDialog fails, the dialog is never shown; only an accepted dialog leads to one of
    // its actions.
    if (!dialog.OnInitDialog() || dialog.exec() != QDialog::Accepted)
        return;
    // The action is read after exec returns, so navigation happens with the card already closed.
    if (dialog.action == QueryCardAction::GoToChat)
        GoToChat(dialog.chatId);
    else if (dialog.action == QueryCardAction::Open)
        app_.OpenDocument(kDocQuery, dialog.queryId, nullptr);
}

void AppCommands::QueriesColumns(DocumentView* view)
{
    SettingsDialogFor(view, ParentFor(view), kDocJournal, [this](QWidget* parent) {
        DlgQueriesColumns dialog(app_.Context().Settings(), parent);
        return dialog.exec() == QDialog::Accepted;
    });
}

void AppCommands::QueriesFilter(DocumentView* view)
{
    SettingsDialogFor(view, ParentFor(view), kDocJournal, [this](QWidget* parent) {
        DlgQueriesFilter dialog(app_.Context().Settings(), {}, parent);
        return dialog.exec() == QDialog::Accepted;
    });
}

// The model catalogue.

void AppCommands::ModelCard(DocumentView* view, std::int64_t modelRowId)
{
    // A non-positive id never opens the dialog; Cancel also leaves the settings untouched.
    if (modelRowId <= 0 || !ModelParameters(modelRowId, ParentFor(view)))
        return;
    AppContext& ctx = app_.Context();
    if (SettingsTree* settings = ctx.Settings()) {
        settings->SetInt(pos::kChatMode, 0); // the new query goes outside chats
        ModelRow row;
        // A row that cannot be read leaves the user's chosen models as they are.
        if (getModelRecord(ctx.db, modelRowId, row) && !row.model.empty())
            settings->SetText(pos::kChosenModels, Utf8ToUtf16(row.model));
    }
    // The editor opens after the card's page command has returned.
    QMetaObject::invokeMethod(
        &app_, [this] { Query(0); }, Qt::QueuedConnection);
}

bool AppCommands::ModelParameters(std::int64_t modelRowId, QWidget* parent)
{
    AppContext& ctx = app_.Context();
    DlgModelParameters dialog(ctx.db, ctx.Settings(), static_cast<int>(modelRowId), true, parent);
    return dialog.exec() == QDialog::Accepted;
}

void AppCommands::ModelColumns(DocumentView* view)
{
    SettingsDialogFor(view, ParentFor(view), kDocModels, [this](QWidget* parent) {
        DlgModelColumns dialog(app_.Context().Settings(), app_.Context().db, parent);
        return dialog.exec() == QDialog::Accepted;
    });
}

void AppCommands::ModelsFilter(DocumentView* view)
{
    SettingsDialogFor(view, ParentFor(view), kDocModels, [this](QWidget* parent) {
        DlgModelsFilter dialog(app_.Context().Settings(), parent);
        return dialog.exec() == QDialog::Accepted;
    });
}

void AppCommands::SelectModelColumns(DocumentView*) { NotifyUser(QStringLiteral("SelectModelColumns")); }

// Non-positive ids are ignored; unlike FlipModelCheck, no page is rebuilt here.
void AppCommands::ChangeModelCheck(DocumentView*, std::int64_t modelRowId, bool included)
{
    if (modelRowId > 0)
        updateModelRecordCheck(app_.Context().db, modelRowId, included);
}

// Reads the stored row first, so the flip is relative to what is stored rather than to what the
// page shows.
void AppCommands::FlipModelCheck(DocumentView* view, std::int64_t modelRowId)
{
    ModelRow row;
    // Unreadable rows and rows named kDeletedModelName are left as they are.
    if (modelRowId <= 0 || !getModelRecord(app_.Context().db, modelRowId, row) || row.name == kDeletedModelName)
        return;
    // included 1 stores false; 0 or any other value stores true.
    updateModelRecordCheck(app_.Context().db, modelRowId, row.included != 1);
    if (view)
        view->RebuildPage();
}

// The balance.

void AppCommands::Payment(QWidget* parent)
{
    // Declared before the dialog, because AccountEnv keeps its address for the dialog's lifetime.
    AppUrlOpener opener(app_);
    // A null parent falls back to the main window.
    DlgPayment dialog(AccountEnv(app_, opener), parent ? parent : app_.MainWindow());
    dialog.exec();
}

void AppCommands::RegisterAccount(QWidget* parent)
{
    AppUrlOpener opener(app_);
    ::RegisterAccount dialog(AccountEnv(app_, opener), parent ? parent : app_.MainWindow());
    dialog.exec();
}

void AppCommands::BalanceSetup(DocumentView* view)
{
    SettingsDialogFor(view, ParentFor(view), kDocBalance, [this](QWidget* parent) {
        DlgBalanceSetup dialog(app_.Context().Settings(), parent);
        return dialog.exec() == QDialog::Accepted;
    });
}

void AppCommands::BalanceRefresh(DocumentView* view)
{
    // Only starts the sync; a null view does nothing.
    if (view)
        view->StartBalanceSync();
}

// The active document.

namespace {

// Shown by PrintTargetOf when the catalogue tree's selection is not a query.
const QString kOnlyQueries
    = QStringLiteral("Печатать и экспортировать можно только запросы: выберите запрос в дереве каталога.");

// What a print or an export of the view acts on: its document's record, or, in the catalogue window, the query
// selected in its tree (nothing when something else is selected; the user is told so).
std::optional<std::pair<int, std::int64_t>> PrintTargetOf(DocumentView* view)
{
    // A missing view or document returns nothing without telling the user.
    if (!view || !view->Document())
        return std::nullopt;
    // In a catalogue window the tree's selection wins over the view's own document: selected query
    // 42 gives {kDocQuery, 42}, while id 0 gives the message and nullopt.
    if (const CLeftView* tree = CatalogueTreeOf(view)) {
        const std::int64_t query = tree->SelectedQueryId();
        if (query <= 0) {
            NotifyUser(kOnlyQueries);
            return std::nullopt;
        }
        return std::pair{static_cast<int>(kDocQuery), query};
    }
    // Any other view acts on its own document's kind and id.
    return std::pair{view->Document()->Kind(), view->Document()->Id()};
}

} // namespace

// Const but sets the mutable exportsSwept_, so the sweep happens once per AppCommands object.
QString AppCommands::ExportFolder() const
{
    // Exports live beside the temporary pages but out of the clean-up at exit, which takes only the files of
    // the temporary folder itself: a file no program could open is still there for the user.
    const QString temp = app_.Context().folders.TempPath;
    // An empty TempPath yields an empty folder: no directory is made and no sweep runs.
    if (temp.isEmpty())
        return temp;
    // TempPath is joined without a separator, so it must already end in one.
    const QString folder = temp + QStringLiteral("exports/");
    // Called each time; it succeeds quietly when the folder already exists.
    QDir().mkpath(folder);
    if (!exportsSwept_) {
        // Before this run's first export: every file there is an earlier run's.
        exportsSwept_ = true;
        // The current time is the reference the sweep measures file ages against.
        RemoveOldExports(folder, QDateTime::currentDateTime());
    }
    return folder;
}

// Builds a fresh environment on each call, and ExportFolder runs here too, so a first print also
// triggers the sweep.
PrintFlow* AppCommands::PrintFlowOf(DocumentView* view)
{
    PrintFlowEnv env;
    env.tempFolder = ExportFolder();
    env.openFile = [this](const QString& path) { OpenFile(path); };
    // Print errors and PDF errors get different captions; warnings from either go through
    // ShowWarning.
    env.report = [this](const QString& text) { ShowError(QStringLiteral("Печать"), text); };
    env.reportPdf = [this](const QString& text) { ShowError(QStringLiteral("Экспорт в PDF"), text); };
    env.warn = [this](const QString& text) { ShowWarning(QStringLiteral("Печать"), text); };
    // The print dialog and the printer's order pass through virtual methods, so a test double can
    // stand in for both.
    env.runDialog = [this](QPrintDialog& dialog) { return RunPrintDialog(dialog); };
    env.orderOf = [this](const QPrinter& printer) { return PaperOrderFor(printer); };
    // Pages are laid out in TempPath itself, which exit clears, while finished files go to the
    // kept exports folder.
    env.pageFolder = app_.Context().folders.TempPath;
    env.pdfHelper = app_.Context().pdfHelper;
    env.workers = &app_.Workers();
    return PrintFlow::Of(view, env);
}

void AppCommands::Export(DocumentView* view, ExportFormat format)
{
    if (!view || !view->Document())
        return;
    SettingsTree* settings = app_.Context().Settings();
    // Chosen leaves the stored format unchanged; Word stores 1 and any other explicit format
    // stores 0. After Export(view, Word), a later Export(view, Chosen) exports Word again.
    if (settings && format != ExportFormat::Chosen)
        settings->SetInt(pos::kExportFormat, format == ExportFormat::Word ? 1 : 0);
    // The format is stored before the target is resolved, so the choice persists even when nothing
    // is exported.
    const auto target = PrintTargetOf(view);
    if (target)
        ExportPage(view, target->first, target->second);
}

void AppCommands::ExportPage(DocumentView* view, int kind, std::int64_t id)
{
    if (!view || !view->Document())
        return;
    CVantorelDoc& doc = *view->Document();
    const SettingsTree* settings = app_.Context().Settings();
    // Without settings the format reads as 0, so the export is a PDF.
    const std::int64_t target = settings ? settings->Int(pos::kExportFormat) : 0;
    if (target == 0) {
        PrintFlowOf(view)->StartPdf(kind, id);
        return;
    }
    // A stored value other than 0 or 1 exports nothing.
    if (target != 1)
        return;
    WordExportEnv env;
    env.tempFolder = ExportFolder();
    env.openFile = [this](const QString& path) { OpenFile(path); };
    // Word errors reach the user through NotifyUser, not a message box.
    env.report = [](const QString& text) { NotifyUser(text); };
    // Gets the view's document even when kind and id name a different record, as with a catalogue
    // selection.
    ExportWordDocument(doc, kind, id, env);
}

void AppCommands::Print(DocumentView* view)
{
    const auto target = PrintTargetOf(view);
    if (target)
        PrintFlowOf(view)->StartPrint(target->first, target->second);
}

void AppCommands::PageSetup(DocumentView* view)
{
    if (!view || !view->Document())
        return;
    // The kind is read before the dialog runs; -1 below rebuilds whatever document the view still
    // holds afterwards.
    const int kind = view->Document()->Kind();
    SettingsDialogFor(view, ParentFor(view), -1, [this, kind](QWidget* parent) {
        DlgPageSetup dialog(app_.Context().Settings(), kind, parent);
        return dialog.exec() == QDialog::Accepted;
    });
}

void AppCommands::SaveImage(DocumentView* view, const QString& source)
{
    // Guarded because the save callback runs during SaveImageFromSource, which may outlast the
    // view; a gone view gives the main window as parent.
    QPointer<DocumentView> owner = view;
    SaveImageFromSource(
        source, app_.Context().folders.AssetsPath,
        [this, owner](const QString& name, const QStringList& filters, int selected) {
            return ChooseSaveFile(ParentFor(owner.data()), name, filters, selected, QStringLiteral("png"));
        },
        [](const QString& text) { NotifyUser(text); });
}

void AppCommands::OpenFile(const QString& path)
{
    // Only a case-insensitive ".doc" ending selects the Word wording: "a.DOC" gives Word, and any
    // other name gives PDF.
    const bool word = path.endsWith(QStringLiteral(".doc"), Qt::CaseInsensitive);
    const QString folder = ExportFolder();
    // Captures by value, because the watcher may call it after OpenFile has returned.
    const auto failed = [this, path, word, folder](const QString& why) {
        // The unopened file stays in the export folder for the user.
        KeepUnopenedExport(folder, path);
        QString text = word ? QStringLiteral("Документ Word создан, но не удалось открыть файл:\n%1")
                            : QStringLiteral("PDF создан, но не удалось открыть файл:\n%1");
        text = text.arg(QDir::toNativeSeparators(path));
        // The reason is empty when no opener could be started at all.
        if (!why.isEmpty())
            text += QStringLiteral("\n\n") + why;
        ShowWarning(word ? QStringLiteral("Экспорт в Word") : QStringLiteral("Экспорт в PDF"), text);
    };
    // There are two failure paths: at once when nothing could start (empty reason), or later when
    // the opener exits with a non-zero code.
    if (!OpenWithDesktop(QUrl::fromLocalFile(path), failed))
        failed(QString());
}

void AppCommands::OpenLink(const QString& url)
{
    const auto failed = [this, url](const QString& why) {
        QString text = QStringLiteral("Не удалось открыть ссылку:\n%1").arg(url);
        if (!why.isEmpty())
            text += QStringLiteral("\n\n") + why;
        ShowWarning(MessageCaption(), text);
    };
    // A failure at once names the missing browser; a later one carries the opener's own reason.
    if (!OpenWithDesktop(QUrl(url), failed))
        failed(QStringLiteral("Не найдена программа, которая открывает ссылки (браузер)."));
}

void AppCommands::OpenAttachment(const QString& path)
{
    const auto failed = [this, path](const QString& why) {
        QString text = QStringLiteral("Не удалось открыть файл:\n%1").arg(QDir::toNativeSeparators(path));
        if (!why.isEmpty())
            text += QStringLiteral("\n\n") + why;
        ShowWarning(MessageCaption(), text);
    };
    if (!OpenWithDesktop(QUrl::fromLocalFile(path), failed))
        failed(QStringLiteral("Не найдена программа для просмотра файлов этого типа."));
}

namespace {

// What the desktop's opener said by its exit code.
QString OpenerFailure(int code)
{
    // Codes 2 to 4 have their own messages; a negative code means the opener was interrupted; any
    // other code, such as 1, appears as a number.
    switch (code) {
    case 2: return QStringLiteral("Файл не найден.");
    case 3: return QStringLiteral("Не найдена программа для просмотра файлов этого типа.");
    case 4: return QStringLiteral("Программа просмотра не смогла открыть его.");
    default: break;
    }
    return code < 0 ? QStringLiteral("Программа открытия файлов была прервана.")
                    : QStringLiteral("Программа открытия файлов завершилась с ошибкой (код %1).").arg(code);
}

} // namespace

bool AppCommands::OpenWithDesktop(const QUrl& url, std::function<void(const QString& why)> failed)
{
    // The desktop's opener, spawned: the toolkit would fork the whole process for it on the UI thread. Its exit
    // code tells whether a program took the file; an opener still running after a while has handed it to one.
    // Without the opener the toolkit looks for the desktop's own way.
    const bool started = StartWatchedProgram(QStringLiteral("xdg-open"), {QString::fromLatin1(url.toEncoded())}, &app_,
                                             20000, [failed](int code) {
                                                 // Exit code 0 reports nothing; the callback holds
                                                 // its own copy of failed.
                                                 if (code != 0 && failed)
                                                     failed(OpenerFailure(code));
                                             });
    // QDesktopServices runs only when spawning failed; on that path failed is never called later,
    // only through the caller's false.
    return started || QDesktopServices::openUrl(url);
}

void AppCommands::ShowWarning(const QString& caption, const QString& text)
{
    // Always parented to the main window, whichever view asked.
    ShowMessageBox(app_.MainWindow(), text, QMessageBox::Warning, caption);
}

void AppCommands::ShowError(const QString& caption, const QString& text)
{
    ShowMessageBox(app_.MainWindow(), text, QMessageBox::Critical, caption);
}

int AppCommands::RunPrintDialog(QPrintDialog& dialog) { return dialog.exec(); }

PaperOrder AppCommands::PaperOrderFor(const QPrinter& printer) { return PaperOrderOf(printer); }

QString AppCommands::ChooseSaveFile(QWidget* parent, const QString& name, const QStringList& filters, int selected,
                                    const QString& suffix)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // An index out of range, such as -1, keeps the dialog's default filter.
    if (selected >= 0 && selected < filters.size())
        dialog.selectNameFilter(filters.at(selected));
    dialog.setDefaultSuffix(suffix);
    // On first use lastSaveFolder_ is empty, and ImageSaveStartFolder chooses the start.
    dialog.setDirectory(ImageSaveStartFolder(lastSaveFolder_));
    dialog.selectFile(name);
    // Cancel or an empty selection returns an empty string and leaves lastSaveFolder_ unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString chosen = dialog.selectedFiles().constFirst();
    // The folder is remembered only after a successful choice.
    lastSaveFolder_ = QFileInfo(chosen).absolutePath();
    return chosen;
}

void AppCommands::About()
{
    // Declared before the dialog that keeps its address.
    AppUrlOpener opener(app_);
    CAboutDlg dialog(AccountEnv(app_, opener), app_.MainWindow());
    dialog.exec();
}

// The request editor's side panel and choices.

// The side panel's commands act on the open request editor, whichever page sent them.

void AppCommands::AddFile(QWidget*)
{
    // The widget argument is ignored; with no request editor open, nothing happens.
    if (DlgQuery* editor = ActiveQueryDialog())
        editor->AddFile();
}

void AppCommands::DeleteFile(QWidget* editor, const QString& path)
{
    // The question comes first; a Yes with no editor open removes nothing.
    if (!Ask(editor, DeleteFileQuestion(path)))
        return;
    if (DlgQuery* open = ActiveQueryDialog())
        open->RemoveAttachment(path);
}

void AppCommands::OpenPromptsTree(QWidget*)
{
    if (DlgQuery* editor = ActiveQueryDialog())
        editor->OpenPromptsTree();
}

std::optional<std::int32_t> AppCommands::ChooseChat(QWidget* owner, TreeChats& tree, std::int32_t preselected)
{
    // Works on the caller's tree copy, whereas ChooseChatForQuery loads chats.dat fresh.
    DlgTreeChats dialog(ChatTreeEnvFor(app_), tree, preselected, owner);
    if (RunChatTree(dialog) != QDialog::Accepted)
        return std::nullopt;
    return dialog.ChosenChatId();
}

std::optional<QStringList> AppCommands::ChooseModels(QWidget* owner, const QStringList& current)
{
    AppContext& ctx = app_.Context();
    // The current ids are passed as one string joined with ';'.
    DlgChoiceModel2 dialog(ctx.Settings(), ctx.db, current.join(u';'), owner);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QStringList chosen;
    // An OK with nothing chosen returns an empty list, not nullopt.
    for (const QString& id : dialog.chosen)
        chosen.append(id);
    return chosen;
}

std::optional<QString> AppCommands::ChooseTemplate(QWidget* owner)
{
    return ChooseTemplateText(owner, CollectionEnvFor(app_.Context()));
}

bool AppCommands::ChooseChatForQuery(QWidget* owner, std::int32_t& chatId, QString& chatName)
{
    // Starts with no chat preselected (0).
    TreeChats tree;
    tree.Load(app_.Context().ChatsFile());
    DlgTreeChats dialog(ChatTreeEnvFor(app_), tree, 0, owner);
    if (RunChatTree(dialog) != QDialog::Accepted)
        return false;
    // Both out-parameters are written only when the dialog is accepted.
    chatId = dialog.ChosenChatId();
    chatName = dialog.ChosenChatName();
    return true;
}

int AppCommands::RunChatTree(DlgTreeChats& dialog) { return dialog.exec(); }

// The chat catalogue window.

QWidget* AppCommands::CreateCatalogueWindow(const DocumentPtr& doc)
{
    // Created without a parent. Each connection below uses the window as its context, so it ends
    // with the window; journalOutdated goes straight to the application.
    auto* window = new CChildFrameTreeQuery(app_.Context(), app_.Workers(), doc);
    // The tree's questions go through the virtual Ask, so a test double answers them too.
    window->LeftView()->Tree()->ask = [this](QWidget* parent, const QString& text) { return Ask(parent, text); };
    QObject::connect(window, &CChildFrameTreeQuery::exportWanted, window,
                     [this](DocumentView* view, ExportFormat format) { Export(view, format); });
    QObject::connect(window, &CChildFrameTreeQuery::printWanted, window, [this](DocumentView* view) { Print(view); });
    QObject::connect(window, &CChildFrameTreeQuery::pageSetupWanted, window,
                     [this](DocumentView* view) { PageSetup(view); });
    QObject::connect(window, &CChildFrameTreeQuery::queryWanted, window, [this] { Query(0); });
    QObject::connect(window, &CChildFrameTreeQuery::journalOutdated, &app_, &AppCore::RefreshJournal);
    return window;
}

void AppCommands::ReloadCatalogueTree(QWidget* window)
{
    // Any other widget casts to null and is left alone.
    if (auto* frame = qobject_cast<CChildFrameTreeQuery*>(window))
        frame->LeftView()->ReloadTree();
}

void AppCommands::ActivateCatalogueWindow(QWidget*) { }

std::optional<CatalogueSelection> AppCommands::ActiveCatalogueSelection()
{
    // Without an active catalogue window there is no selection to return.
    if (CChildFrameTreeQuery* frame = ActiveCatalogueWindow(app_.Host()))
        return frame->Selection();
    return std::nullopt;
}

void AppCommands::GoToChat(std::int32_t chatId)
{
    // Opens the catalogue first, so the active window lookup finds it; without a window or
    // settings the call stops there.
    app_.OpenCatalogue();
    CChildFrameTreeQuery* frame = ActiveCatalogueWindow(app_.Host());
    const SettingsTree* settings = app_.Context().Settings();
    if (frame && settings)
        frame->LeftView()->GoToNode(static_cast<std::int32_t>(settings->Int(pos::kCatalogueSelectedNode)), chatId);
}

// The collections.

void AppCommands::TemplateCollection() { ShowTemplateCollection(app_.MainWindow(), CollectionEnvFor(app_.Context())); }

void AppCommands::PromptCollection(int lastPromptId)
{
    ShowPromptCollection(app_.MainWindow(), CollectionEnvFor(app_.Context()), lastPromptId);
}

void AppCommands::FavouriteModels()
{
    AppContext& ctx = app_.Context();
    DlgChoiceModel dialog(ctx.Settings(), ctx.db, 0, nullptr, 0, app_.MainWindow());
    dialog.exec();
}

// A virtual hook, so tests can answer Yes or No without a box.
bool AppCommands::Ask(QWidget* parent, const QString& text) { return AskYesNo(parent, text); }
