/*
 * Turns page commands from a document view or from the request editor's side panel into actions of
 * AppCommands or AppCore. A view's pageCall signal reaches DispatchPageCall, which queues the work
 * on the view and, when it runs, rebuilds the view's origin and calls ExecutePageCall.
 * ExecutePageCall drops any command the origin's page does not offer, lets the side panel run its
 * three commands when an editor is set, and otherwise hands the call to RunViewCommand, which
 * splits it among four groups. Each group checks the call's id or text before it acts.
 */
#include "app/page_dispatcher.h"

#include "app/app_commands.h"
#include "app/app_core.h"
#include "app/document_view.h"
#include "app/save_image.h"
#include "core/notifier.h"
#include "core/text_utils.h"

#include <QPointer>
#include <QUrl>

namespace {

// The balance document is looked up with -1 as its second key, the same key OpenBalance opens it
// with; callers act only on a non-null result, so balance commands do nothing while no balance
// window is open.
DocumentView* BalanceView(AppCore& app) { return app.ViewOf(app.FindDocument(kDocBalance, -1)); }

// The side panel's commands act on the editor that shows it; false for any other command.
bool RunPanelCommand(AppCommands& commands, QWidget* editor, const PageCall& call)
{
    // Returning true ends ExecutePageCall's handling, so a panel command never also reaches
    // RunViewCommand, where these kinds do nothing.
    switch (call.kind) {
    case PageCommandKind::AddFile: commands.AddFile(editor); return true;
    case PageCommandKind::DeleteFile: commands.DeleteFile(editor, call.text); return true;
    case PageCommandKind::OpenPromptsTree: commands.OpenPromptsTree(editor); return true;
    default: return false;
    }
}

// Declared ahead so ExecutePageCall can call it; it is defined in the second unnamed namespace
// below.
void RunViewCommand(AppCore& app, AppCommands& commands, DocumentView* view, const PageCall& call);

} // namespace

PageOrigin ViewOrigin(DocumentView* view)
{
    // A null view, or one without a document, leaves page at -1, and the page check in
    // ExecutePageCall then runs against that value.
    PageOrigin origin;
    origin.view = view;
    if (view && view->Document())
        origin.page = view->Document()->Kind();
    return origin;
}

PageOrigin PanelOrigin(QWidget* editor)
{
    PageOrigin origin;
    // The page kind is always the side panel's, whatever editor is passed.
    origin.page = kPageRequestPanel;
    origin.editor = editor;
    return origin;
}

void DispatchPageCall(AppCore& core, AppCommands& commands, DocumentView* view, const PageCall& call)
{
    if (!view)
        return;
    // The QPointer turns null if the view is destroyed before the queued call runs, which is what
    // the check inside the lambda tests.
    QPointer<DocumentView> target(view);
    // Plain pointers are captured, so core and commands must outlive every call still queued; the
    // call itself is captured by value.
    AppCore* app = &core;
    AppCommands* to = &commands;
    QMetaObject::invokeMethod(
        view,
        [app, to, target, call] {
            // The origin is built when the call runs, so it reflects the view's document kind at
            // that time rather than when the signal was sent.
            if (target)
                ExecutePageCall(*app, *to, ViewOrigin(target), call);
        },
        Qt::QueuedConnection);
}

void ConnectView(AppCore& core, AppCommands& commands, DocumentView* view)
{
    AppCore* app = &core;
    AppCommands* to = &commands;
    // Each connection has the view as its context, so it ends with the view; the sender passed as
    // from is what gets dispatched.
    QObject::connect(view, &DocumentView::pageCall, view,
                     [app, to](DocumentView* from, const PageCall& call) { DispatchPageCall(*app, *to, from, call); });
    QObject::connect(view, &DocumentView::linkClicked, app, &AppCore::OpenUrl);
    QObject::connect(view, &DocumentView::exportWanted, view,
                     [to](DocumentView* from) { to->Export(from, ExportFormat::Chosen); });
    QObject::connect(view, &DocumentView::printWanted, view, [to](DocumentView* from) { to->Print(from); });
}

void ExecutePageCall(AppCore& app, AppCommands& commands, const PageOrigin& from, const PageCall& call)
{
    // The page check comes first, so even a side panel command is refused when its origin's page
    // does not offer it.
    if (!PageOffers(from.page, call.kind))
        return;
    // With both an editor and a view set, panel commands go to the editor and every other command
    // to the view.
    if (from.editor && RunPanelCommand(commands, from.editor, call))
        return;
    if (from.view)
        RunViewCommand(app, commands, from.view, call);
}

namespace {

// The cards and the tables' own dialogs and ticks.
void RunCardCommand(AppCommands& commands, DocumentView* view, const PageCall& call)
{
    // Ids of 0 or below are ignored, except for OnFacadeNewCard, which always passes 0 to
    // CardSettings.
    switch (call.kind) {
    case PageCommandKind::OnFacadeCard:
        if (call.id > 0)
            commands.CardQuery(view, call.id);
        break;
    case PageCommandKind::OnFacadeSettings:
        if (call.id > 0)
            commands.CardSettings(view, call.id);
        break;
    case PageCommandKind::OnFacadeNewCard: commands.CardSettings(view, 0); break;
    case PageCommandKind::QueryParameters:
        if (call.id > 0)
            commands.QueryCard(view, call.id);
        break;
    case PageCommandKind::OpenModelCard:
        if (call.id > 0)
            commands.ModelCard(view, call.id);
        break;
    default: break;
    }
}

void RunTableCommand(AppCommands& commands, DocumentView* view, const PageCall& call)
{
    switch (call.kind) {
    case PageCommandKind::QueriesDialog:
        // The id picks the dialog: 1 the columns, 2 the filter; any other id does nothing.
        // ModelsDialog below uses the same numbering.
        if (call.id == 1)
            commands.QueriesColumns(view);
        else if (call.id == 2)
            commands.QueriesFilter(view);
        break;
    case PageCommandKind::ModelsDialog:
        if (call.id == 1)
            commands.ModelColumns(view);
        else if (call.id == 2)
            commands.ModelsFilter(view);
        break;
    case PageCommandKind::ChangeCheckOnModel:
        // The light view's call carries no state: its cell did not turn over by itself, the stored tick does.
        if (call.id > 0 && call.flip)
            commands.FlipModelCheck(view, call.id);
        else if (call.id > 0)
            commands.ChangeModelCheck(view, call.id, call.state);
        break;
    // Unlike the other table commands, this one takes no id and is not checked.
    case PageCommandKind::SelectModelColumns: commands.SelectModelColumns(view); break;
    default: break;
    }
}

void RunBalanceCommand(AppCore& app, AppCommands& commands, DocumentView* view, const PageCall& call)
{
    switch (call.kind) {
    // The sending view plays no part here: the balance document is opened through the application.
    case PageCommandKind::OpenBalance: app.OpenDocument(kDocBalance, -1, nullptr); break;
    case PageCommandKind::BalanceDialog:
        // Ids 1, 2 and 3 pick top-up, refresh and setup on the sending view; any other id does
        // nothing.
        if (call.id == 1) {
            commands.TopUp(view);
        } else if (call.id == 2) {
            // Only a balance window refreshes: the same refresh in a query window would send its query again.
            if (view->Document() && view->Document()->Kind() == kDocBalance)
                commands.BalanceRefresh(view);
        } else if (call.id == 3) {
            commands.BalanceSetup(view);
        }
        break;
    // Has the same effect as BalanceDialog with id 1.
    case PageCommandKind::MakePayment: commands.TopUp(view); break;
    case PageCommandKind::BalanceSetup:
        // BalanceSetup and BalanceUpdate act on the open balance window, not on the sending view,
        // and do nothing when no balance window is found.
        if (DocumentView* balance = BalanceView(app))
            commands.BalanceSetup(balance);
        break;
    case PageCommandKind::BalanceUpdate:
        if (DocumentView* balance = BalanceView(app))
            commands.BalanceRefresh(balance);
        break;
    default: break;
    }
}

// Links, files and images the page points at, and the queries it names.
void RunOpenCommand(AppCore& app, AppCommands& commands, DocumentView* view, const PageCall& call)
{
    AppContext& ctx = app.Context();
    switch (call.kind) {
    // The text is converted from UTF-16 to UTF-8 and passed on without further checks here.
    case PageCommandKind::OpenExternalBrowser: app.OpenUrl(Utf16ToUtf8(call.text)); break;
    case PageCommandKind::SaveImage: {
        // The image's file is handed on as its address: the save reads data: and file addresses only.
        const QString source = SavableImageSource(call.text, ctx.folders.AssetsPath);
        // An empty result means the image cannot be saved: the user is told and nothing is saved.
        if (source.isEmpty())
            NotifyUser(ImageNotSavableMessage());
        else
            commands.SaveImage(view, source.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)
                                         ? source
                                         : QUrl::fromLocalFile(source).toString(QUrl::FullyEncoded));
        break;
    }
    case PageCommandKind::OpenAttachedPdf:
        // The file opens only when it passes the check against the files folder and the
        // openLocalFile hook is set.
        if (IsOpenableAttachedPdf(call.text, ctx.FilesFolder()) && app.openLocalFile)
            app.openLocalFile(call.text);
        break;
    case PageCommandKind::OpenQueryDoc:
        if (call.id > 0)
            app.OpenQueryDocument(call.id);
        break;
    case PageCommandKind::OpenQueryByIdAswer: app.OpenQueryByAnswerId(Utf16ToUtf8(call.text)); break;
    default: break;
    }
}

// Every command is named here, so that a new one is a compile error until it has its place.
void RunViewCommand(AppCore& app, AppCommands& commands, DocumentView* view, const PageCall& call)
{
    switch (call.kind) {
    case PageCommandKind::OnFacadeCard:
    case PageCommandKind::OnFacadeSettings:
    case PageCommandKind::OnFacadeNewCard:
    case PageCommandKind::QueryParameters:
    case PageCommandKind::OpenModelCard: RunCardCommand(commands, view, call); break;
    case PageCommandKind::QueriesDialog:
    case PageCommandKind::ModelsDialog:
    case PageCommandKind::ChangeCheckOnModel:
    case PageCommandKind::SelectModelColumns: RunTableCommand(commands, view, call); break;
    case PageCommandKind::OpenBalance:
    case PageCommandKind::BalanceDialog:
    case PageCommandKind::MakePayment:
    case PageCommandKind::BalanceSetup:
    case PageCommandKind::BalanceUpdate: RunBalanceCommand(app, commands, view, call); break;
    case PageCommandKind::OpenExternalBrowser:
    case PageCommandKind::SaveImage:
    case PageCommandKind::OpenAttachedPdf:
    case PageCommandKind::OpenQueryDoc:
    case PageCommandKind::OpenQueryByIdAswer: RunOpenCommand(app, commands, view, call); break;
    case PageCommandKind::AddFile:
    case PageCommandKind::DeleteFile:
    // Reached only when no editor handled the call, so these kinds do nothing for a view.
    case PageCommandKind::OpenPromptsTree: break; // the side panel's, run above
    }
}

} // namespace
