#include "app/query_commands.h"

#include "app/application.h"
#include "app/selected_models.h"
#include "app/shell_commands.h"
#include "compose/dlg_query.h"
#include "compose/query_buffers.h"
#include "core/notifier.h"
#include "core/settings_tree.h"

#include <QMessageBox>
#include <QPointer>

#include <vector>

QueryCommandHooks& QueryHooks()
{
    static QueryCommandHooks hooks;
    return hooks;
}

bool IsAccountConfirmed(const SettingsTree* settings)
{
    if (!settings || GetAccountPassword(settings).isEmpty())
        return false;
    if (settings->GroupCount(0) < 1)
        return false;
    return settings->Int("s0.g0.word1") == 1;
}

int RunQueryCommand(CVantorelApp& app, std::uint64_t cardId, QWidget* parent)
{
    AppContext& ctx = app.Context();
    QueryEditorEnv env;
    env.settings = ctx.Settings();
    env.db = &ctx.db;
    env.dataPath = ctx.folders.DataPath;
    env.assetsPath = ctx.folders.AssetsPath;
    env.selectedModels = &ctx.selectedModels;
    env.catalogueSelection = QueryHooks().catalogueSelection;
    env.useWebEngine = ctx.WebView2();

    QueryRequest common;
    {
        DlgQuery dialog(std::move(env), cardId, parent);
        const int result = QueryHooks().runEditor ? QueryHooks().runEditor(dialog) : dialog.exec();
        if (result != QDialog::Accepted || !IsRealRequest(dialog.RequestText()))
            return 0;
        common.text = dialog.RequestText();
        common.systemPrompt = dialog.InstructionText();
        common.attachments = dialog.Attachments();
        common.chatId = dialog.ChatId();
    }
    // Each window gets its own request; a window that cannot be made is passed over.
    const SelectedModels models = ctx.selectedModels;
    int opened = 0;
    for (const ModelEntry& entry : models) {
        const QueryRequest request =
            MakeQueryRequest(entry, common.chatId, common.text, common.systemPrompt, common.attachments);
        if (app.OpenDocument(kDocQuery, 0, &request))
            ++opened;
    }
    return opened;
}

void RunTopUpCommand(CVantorelApp& app, QWidget* parent)
{
    QueryCommandHooks& hooks = QueryHooks();
    if (IsAccountConfirmed(app.Context().Settings())) {
        if (hooks.payment)
            hooks.payment(parent);
        else
            NotifyUser(NotYetMessage(ShellCommand::TopUp));
        return;
    }
    const QString question = QString::fromUtf8(TopUpRegistrationQuestion());
    const bool yes = hooks.ask ? hooks.ask(parent, question)
                               : QMessageBox::question(parent, QStringLiteral("Quillora"), question,
                                                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (!yes)
        return;
    if (hooks.registerAccount)
        hooks.registerAccount(parent);
    else
        NotifyUser(QStringLiteral("Регистрация адреса электронной почты: эта функция пока не реализована."));
}

namespace {

// The commands this file put on the seam; a handler set there before (a test's recorder) is left alone.
std::vector<ShellCommand>& Installed()
{
    static std::vector<ShellCommand> installed;
    return installed;
}

void Install(ShellCommand command, ShellCommandHandler handler)
{
    if (HasShellCommandHandler(command))
        return;
    SetShellCommandHandler(command, std::move(handler));
    Installed().push_back(command);
}

} // namespace

void InstallQueryCommands(CVantorelApp& app, QWidget* parent)
{
    QPointer<QWidget> owner(parent);
    CVantorelApp* target = &app;
    Install(ShellCommand::Query, [target, owner](const ShellCommandArgs& args) {
        RunQueryCommand(*target, args.id > 0 ? static_cast<std::uint64_t>(args.id) : 0, owner);
    });
    Install(ShellCommand::CardQuery, [target, owner](const ShellCommandArgs& args) {
        if (args.id > 0)
            RunQueryCommand(*target, static_cast<std::uint64_t>(args.id), owner);
    });
    Install(ShellCommand::TopUp, [target, owner](const ShellCommandArgs&) { RunTopUpCommand(*target, owner); });
}

void RemoveQueryCommands()
{
    for (ShellCommand command : Installed())
        SetShellCommandHandler(command, {});
    Installed().clear();
}
