#include "app/page_dispatcher.h"

#include "app/application.h"
#include "app/document_view.h"
#include "app/page_workers.h"
#include "app/shell_commands.h"
#include "core/database.h"
#include "core/notifier.h"
#include "core/text_utils.h"

#include <QPointer>

namespace {

void Run(ShellCommand command, DocumentView* view, int id = 0, const QString& text = {})
{
    ShellCommandArgs args;
    args.view = view;
    args.id = id;
    args.text = text;
    RunShellCommand(command, args);
}

DocumentView* BalanceView(CVantorelApp& app)
{
    return app.ViewOf(app.FindDocument(kDocBalance, -1));
}

} // namespace

void DispatchPageCall(DocumentView* view, const PageCall& call)
{
    if (!view)
        return;
    QPointer<DocumentView> target(view);
    QMetaObject::invokeMethod(
        view,
        [target, call] {
            if (target)
                ExecutePageCall(target, call);
        },
        Qt::QueuedConnection);
}

void ExecutePageCall(DocumentView* view, const PageCall& call)
{
    if (!view)
        return;
    CVantorelApp& app = view->App();
    AppContext& ctx = app.Context();
    switch (call.kind) {
    case PageCommandKind::OnFacadeCard:
        if (call.id > 0)
            Run(ShellCommand::CardQuery, view, call.id);
        break;
    case PageCommandKind::OnFacadeSettings:
        if (call.id > 0)
            Run(ShellCommand::CardSettings, view, call.id);
        break;
    case PageCommandKind::OpenExternalBrowser:
        app.OpenUrl(Utf16ToUtf8(call.text));
        break;
    case PageCommandKind::OpenBalance:
        app.OpenDocument(kDocBalance, -1, nullptr);
        break;
    case PageCommandKind::SaveImage: {
        const QString source = SavableImageSource(call.text, ctx.folders.AssetsPath);
        if (!source.isEmpty())
            Run(ShellCommand::SaveImage, view, 0, source);
        break;
    }
    case PageCommandKind::PrintDone:
        Run(ShellCommand::PrintDone, view);
        break;
    case PageCommandKind::OpenAttachedPdf:
        if (IsOpenableAttachedPdf(call.text, ctx.FilesFolder()) && app.openLocalFile)
            app.openLocalFile(call.text);
        break;
    case PageCommandKind::OpenQueryDoc:
        if (call.id > 0)
            app.OpenQueryDocument(call.id);
        break;
    case PageCommandKind::QueriesDialog:
        if (call.id == 1)
            Run(ShellCommand::QueriesColumns, view);
        else if (call.id == 2)
            Run(ShellCommand::QueriesFilter, view);
        break;
    case PageCommandKind::QueryParameters:
        if (call.id > 0)
            Run(ShellCommand::QueryParameters, view, call.id);
        break;
    case PageCommandKind::OpenModelCard:
        if (call.id > 0)
            Run(ShellCommand::ModelCard, view, call.id);
        break;
    case PageCommandKind::ChangeCheckOnModel:
        if (call.id > 0)
            updateModelRecordCheck(ctx.db, call.id, call.state);
        break;
    case PageCommandKind::ModelsDialog:
        if (call.id == 1)
            Run(ShellCommand::ModelColumns, view);
        else if (call.id == 2)
            Run(ShellCommand::ModelsFilter, view);
        break;
    case PageCommandKind::OpenQueryByIdAswer:
        app.OpenQueryByAnswerId(Utf16ToUtf8(call.text));
        break;
    case PageCommandKind::BalanceDialog:
        if (call.id == 1) {
            Run(ShellCommand::TopUp, view);
        } else if (call.id == 2) {
            // Only a balance window refreshes: the same refresh in a query window would send its query again.
            if (view->Document() && view->Document()->Kind() == kDocBalance)
                StartBalanceRefresh(app.Workers(), ctx, view);
        } else if (call.id == 3) {
            Run(ShellCommand::BalanceSetup, view);
        }
        break;
    case PageCommandKind::MakePayment:
        Run(ShellCommand::TopUp, view);
        break;
    case PageCommandKind::BalanceSetup:
        if (DocumentView* balance = BalanceView(app))
            Run(ShellCommand::BalanceSetup, balance);
        break;
    case PageCommandKind::BalanceUpdate:
        if (DocumentView* balance = BalanceView(app))
            StartBalanceRefresh(app.Workers(), ctx, balance);
        break;
    case PageCommandKind::SelectModelColumns:
        NotifyUser(QStringLiteral("SelectModelColumns"));
        break;
    case PageCommandKind::AddFile:
        Run(ShellCommand::AddFile, view);
        break;
    case PageCommandKind::DeleteFile:
        Run(ShellCommand::DeleteFile, view, 0, call.text);
        break;
    case PageCommandKind::OpenPromptsTree:
        Run(ShellCommand::OpenPromptsTree, view);
        break;
    }
}
