/*
 * Registers three query history commands. The columns and filter commands run their dialog through
 * WithJournalView, which rebuilds the view's page only when the dialog was accepted and the view
 * is still open and shows the journal. The query card runs on its own. After OK it either opens
 * the catalogue or opens the chosen query in a document window.
 */
#include "app/dialog_handlers_queries.h"

#include "app/application.h"
#include "app/dialog_handlers_models.h"
#include "app/document.h"
#include "app/document_view.h"
#include "app/shell_commands.h"
#include "dialogs/dlg_queries_columns.h"
#include "dialogs/dlg_queries_filter.h"
#include "dialogs/dlg_query_card.h"

#include <QPointer>

namespace {

// The view may close while its modal dialog runs; the page then goes nowhere.
template <class Run>
void WithJournalView(const ShellCommandArgs& args, Run&& run)
{
    CVantorelApp* app = theApp();
    if (!app)
        return;
    QPointer<DocumentView> view = args.view;
    // The parent is the view while it exists, else the main window; the QPointer turns null if the
    // view closes during exec.
    if (!run(*app, view ? static_cast<QWidget*>(view.data()) : app->MainWindow()))
        return;
    // Unlike WithView, the kind is fixed to the journal here.
    if (view && view->Document() && view->Document()->Kind() == kDocJournal)
        RebuildViewPage(view);
}

} // namespace

void RegisterQueryDialogHandlers()
{
    SetShellCommandHandler(ShellCommand::QueriesColumns, [](const ShellCommandArgs& args) {
        WithJournalView(args, [](CVantorelApp& app, QWidget* parent) {
            DlgQueriesColumns dialog(app.Context().Settings(), parent);
            return dialog.exec() == QDialog::Accepted;
        });
    });

    SetShellCommandHandler(ShellCommand::QueriesFilter, [](const ShellCommandArgs& args) {
        WithJournalView(args, [](CVantorelApp& app, QWidget* parent) {
            DlgQueriesFilter dialog(app.Context().Settings(), {}, parent);
            return dialog.exec() == QDialog::Accepted;
        });
    });

    SetShellCommandHandler(ShellCommand::QueryParameters, [](const ShellCommandArgs& args) {
        CVantorelApp* app = theApp();
        if (!app)
            return;
        AppContext& ctx = app->Context();
        // The card's parent is held as a QPointer; the dialog is given the database, settings,
        // chats file and the command's query id.
        QPointer<QWidget> parent = args.view ? static_cast<QWidget*>(args.view) : app->MainWindow();
        DlgQueriesParameters dialog(&ctx.db, ctx.Settings(), ctx.ChatsFile(), args.id, parent);
        // The chat tree dialog is not built yet: the link button tells the user so.
        dialog.refresh = [app] {
            // The card can call this while it is still open, so the history page and the catalogue
            // trees reload after changes made from inside it.
            app->RefreshJournal();
            app->ReloadCatalogueTrees();
        };
        // When OnInitDialog returns false the dialog is never shown, and no action runs.
        if (!dialog.OnInitDialog() || dialog.exec() != QDialog::Accepted)
            return;
        // Only GoToChat and Open act after OK; Open uses the dialog's queryId, and any other
        // action does nothing more.
        if (dialog.action == QueryCardAction::GoToChat)
            app->OpenCatalogue();
        else if (dialog.action == QueryCardAction::Open)
            app->OpenDocument(kDocQuery, dialog.queryId, nullptr);
    });
}
