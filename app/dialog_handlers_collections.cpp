/*
 * Installs two collection commands and one request editor hook. Each looks up the application,
 * does nothing when there is none, builds a CollectionEnv from its context and opens the template
 * or prompt collection.
 */
#include "app/dialog_handlers_collections.h"

#include "app/application.h"
#include "app/shell_commands.h"
#include "compose/dlg_query.h"

CollectionEnv CollectionEnvFor(AppContext& ctx)
{
    CollectionEnv env;
    env.settings = ctx.Settings();
    env.dataPath = ctx.folders.DataPath;
    return env;
}

void RegisterCollectionDialogHandlers()
{
    SetShellCommandHandler(ShellCommand::QueryCollection, [](const ShellCommandArgs&) {
        if (CVantorelApp* app = theApp())
            ShowTemplateCollection(app->MainWindow(), CollectionEnvFor(app->Context()));
    });
    // Only the prompt collection uses the command's id argument.
    SetShellCommandHandler(ShellCommand::PromptCollection, [](const ShellCommandArgs& args) {
        if (CVantorelApp* app = theApp())
            ShowPromptCollection(app->MainWindow(), CollectionEnvFor(app->Context()), args.id);
    });
    DefaultQueryEditorHooks().chooseTemplate = [](QWidget* owner) -> std::optional<QString> {
        CVantorelApp* app = theApp();
        if (!app)
            return std::nullopt;
        // Returns whatever ChooseTemplateText gives, so a cancelled choice passes through as it
        // comes.
        return ChooseTemplateText(owner, CollectionEnvFor(app->Context()));
    };
}
