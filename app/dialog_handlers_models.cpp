/*
 * Wires the model, column, filter, balance and page setup dialogs to shell commands and to the
 * request editor's hooks. Each handler fetches the application and runs its dialog modally.
 * Handlers that go through WithView then rebuild the asking view's page, but only when the dialog
 * was accepted. The favourite models and model card dialogs open on the main window and rebuild
 * nothing. RebuildViewPage is also used by the query history handlers.
 */
#include "app/dialog_handlers_models.h"

#include "app/application.h"
#include "app/document.h"
#include "app/document_view.h"
#include "app/frame_commands.h"
#include "app/shell_commands.h"
#include "compose/dlg_query.h"
#include "dialogs/dlg_balance_setup.h"
#include "dialogs/dlg_choice_model.h"
#include "dialogs/dlg_model_columns.h"
#include "dialogs/dlg_model_filter.h"
#include "dialogs/dlg_model_parameters.h"
#include "dialogs/dlg_page_setup.h"

#include <QPointer>

namespace {

// The view may close while its modal dialog runs; the page then goes nowhere.
template <class Run>
void WithView(const ShellCommandArgs& args, int requiredKind, Run&& run)
{
    // The run callback returns whether the dialog was accepted. Its parent is the view when there
    // is one, else the main window.
    CVantorelApp* app = theApp();
    if (!app)
        return;
    QPointer<DocumentView> view = args.view;
    // The QPointer turns null if the view closes during exec, so the check below skips the
    // rebuild. requiredKind -1 accepts any kind; otherwise the document must be of that kind, so a
    // model columns command sent from a balance view changes settings but rebuilds nothing.
    if (!run(*app, view ? static_cast<QWidget*>(view.data()) : app->MainWindow()))
        return;
    if (view && view->Document() && (requiredKind < 0 || view->Document()->Kind() == requiredKind))
        RebuildViewPage(view);
}

} // namespace

void RebuildViewPage(DocumentView* view)
{
    if (!view || !view->Document())
        return;
    CVantorelDoc& doc = *view->Document();
    const int kind = doc.Kind();
    // The catalogue window's page is left as it is.
    if (kind == kDocCatalogue)
        return;
    // A query document with id 0 or less has no stored record yet, because RunQuery sets the id
    // only after the job returns a row. Building it would run the query again, so only the current
    // page is wrapped anew.
    if (!(kind == kDocQuery && doc.Id() <= 0))
        doc.BuildPage(kind, doc.Id());
    view->ShowPage(view->WrappedDocumentPage());
}

void RegisterModelDialogHandlers()
{
    // The request editor's "..." of the model frame.
    DefaultQueryEditorHooks().chooseModels = [](QWidget* owner, const QStringList& current) -> std::optional<QStringList> {
        CVantorelApp* app = theApp();
        if (!app)
            return std::nullopt;
        AppContext& ctx = app->Context();
        // The current models go in joined by ';', so ["a","b"] becomes "a;b"; the ids the dialog
        // chose are copied into a new list.
        DlgChoiceModel2 dialog(ctx.Settings(), ctx.db, current.join(u';'), owner);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        QStringList chosen;
        for (const QString& id : dialog.chosen)
            chosen.append(id);
        return chosen;
    };

    SetModelCardDialog([](std::int64_t modelRowId) {
        CVantorelApp* app = theApp();
        if (!app)
            return false;
        AppContext& ctx = app->Context();
        // The model row id is narrowed to int for the dialog; the lambda reports whether the card
        // was accepted.
        DlgModelParameters dialog(ctx.db, ctx.Settings(), static_cast<int>(modelRowId), true, app->MainWindow());
        return dialog.exec() == QDialog::Accepted;
    });

    SetShellCommandHandler(ShellCommand::FavouriteModels, [](const ShellCommandArgs&) {
        CVantorelApp* app = theApp();
        if (!app)
            return;
        AppContext& ctx = app->Context();
        DlgChoiceModel dialog(ctx.Settings(), ctx.db, 0, nullptr, 0, app->MainWindow());
        // The result is ignored and no page is rebuilt.
        dialog.exec();
    });

    SetShellCommandHandler(ShellCommand::ModelColumns, [](const ShellCommandArgs& args) {
        WithView(args, kDocModels, [](CVantorelApp& app, QWidget* parent) {
            DlgModelColumns dialog(app.Context().Settings(), app.Context().db, parent);
            return dialog.exec() == QDialog::Accepted;
        });
    });

    SetShellCommandHandler(ShellCommand::ModelsFilter, [](const ShellCommandArgs& args) {
        WithView(args, kDocModels, [](CVantorelApp& app, QWidget* parent) {
            DlgModelsFilter dialog(app.Context().Settings(), parent);
            return dialog.exec() == QDialog::Accepted;
        });
    });

    SetShellCommandHandler(ShellCommand::BalanceSetup, [](const ShellCommandArgs& args) {
        WithView(args, kDocBalance, [](CVantorelApp& app, QWidget* parent) {
            DlgBalanceSetup dialog(app.Context().Settings(), parent);
            return dialog.exec() == QDialog::Accepted;
        });
    });

    SetShellCommandHandler(ShellCommand::PageSetup, [](const ShellCommandArgs& args) {
        // Page setup needs a document, because the dialog is given the document's kind; without
        // one nothing opens. The kind is captured before the dialog runs, while the view is
        // certain to be there.
        if (!args.view || !args.view->Document())
            return;
        const int kind = args.view->Document()->Kind();
        WithView(args, -1, [kind](CVantorelApp& app, QWidget* parent) {
            DlgPageSetup dialog(app.Context().Settings(), kind, parent);
            return dialog.exec() == QDialog::Accepted;
        });
    });
}
