/*
 * Runs the request editor on an environment built from the application's context and, once it is
 * accepted, opens one query window per selected model from a single shared request. The editor's
 * chooser hooks and its side panel's commands are routed back into the commands object and the
 * page dispatcher. The top-up command sends a registered account to payment and offers
 * registration to anyone else. The AppCommands members here only forward to these functions, using
 * the main window as the parent.
 */
#include "app/query_commands.h"

#include "app/app_commands.h"
#include "app/app_core.h"
#include "app/page_dispatcher.h"
#include "app/selected_models.h"
#include "platform/page_command.h"
#include "compose/dlg_query.h"
#include "compose/query_buffers.h"
#include "core/notifier.h"
#include "core/account.h"
#include "core/settings_tree.h"
#include "service/query_job.h"

// Returns 0 when the editor is cancelled or its text is not a real request. The hooks capture
// commands by reference but live only inside the dialog, which is destroyed before the windows
// open.
int RunQueryCommand(AppCore& app, AppCommands& commands, std::uint64_t cardId, QWidget* parent)
{
    AppContext& ctx = app.Context();
    QueryEditorEnv env;
    env.settings = ctx.Settings();
    env.db = &ctx.db;
    env.dataPath = ctx.folders.DataPath;
    env.assetsPath = ctx.folders.AssetsPath;
    env.selectedModels = &ctx.selectedModels;
    env.catalogueSelection = [&commands] { return commands.ActiveCatalogueSelection(); };
    env.useWebEngine = ctx.WebView2();
    env.hooks.chooseChat = [&commands](QWidget* owner, TreeChats& tree, std::int32_t preselected) {
        return commands.ChooseChat(owner, tree, preselected);
    };
    env.hooks.chooseModels
        = [&commands](QWidget* owner, const QStringList& current) { return commands.ChooseModels(owner, current); };
    env.hooks.chooseTemplate = [&commands](QWidget* owner) { return commands.ChooseTemplate(owner); };

    QueryRequest common;
    {
        // The dialog lives only in this block, so every field the windows need is copied into
        // common before it ends.
        DlgQuery dialog(std::move(env), cardId, parent);
        // The side panel's commands go through the one page dispatcher, which knows them as its page's.
        QObject::connect(&dialog, &DlgQuery::panelCommand, &dialog, [&app, &commands, &dialog](const PageCall& call) {
            ExecutePageCall(app, commands, PanelOrigin(&dialog), call);
        });
        const int result = commands.RunRequestEditor(dialog);
        if (result != QDialog::Accepted || !IsRealRequest(dialog.RequestText()))
            return 0;
        common.text = dialog.RequestText();
        common.systemPrompt = dialog.InstructionText();
        common.attachments = dialog.Attachments();
        common.chatId = dialog.ChatId();
    }
    // Each window gets its own request; a window that cannot be made is passed over.
    const SelectedModels models = ctx.selectedModels;
    // All windows of one send share this id; three selected models give three windows with the
    // same sendId.
    const std::uint64_t send = NewSendId();
    int opened = 0;
    // The loop walks a copy of the selection taken after the editor closed; with no model
    // selected, nothing opens and 0 is returned.
    for (const ModelEntry& entry : models) {
        QueryRequest request
            = MakeQueryRequest(entry, common.chatId, common.text, common.systemPrompt, common.attachments);
        request.sendId = send;
        if (app.OpenDocument(kDocQuery, 0, &request))
            ++opened;
    }
    return opened;
}

void RunTopUpCommand(AppCore& app, AppCommands& commands, QWidget* parent)
{
    // Payment is offered only to a registered account; otherwise registration runs only when the
    // user answers yes, and payment does not follow in this call.
    if (IsAccountRegistered(app.Context().Settings())) {
        commands.Payment(parent);
        return;
    }
    if (commands.Ask(parent, QString::fromUtf8(TopUpRegistrationQuestion())))
        commands.RegisterAccount(parent);
}

void AppCommands::Query(std::int64_t cardId)
{
    // A card id of zero or below becomes 0, so the editor opens with no card.
    RunQueryCommand(app_, *this, cardId > 0 ? static_cast<std::uint64_t>(cardId) : 0, app_.MainWindow());
}

void AppCommands::CardQuery(DocumentView*, std::int64_t cardId)
{
    // Unlike Query, a non-positive card id opens nothing here.
    if (cardId > 0)
        RunQueryCommand(app_, *this, static_cast<std::uint64_t>(cardId), app_.MainWindow());
}

void AppCommands::TopUp(QWidget* parent) { RunTopUpCommand(app_, *this, parent ? parent : app_.MainWindow()); }
