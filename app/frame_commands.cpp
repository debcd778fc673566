#include "app/frame_commands.h"

#include "app/shell_commands.h"
#include "core/notifier.h"

namespace {

ModelCardDialog& Dialog()
{
    static ModelCardDialog dialog;
    return dialog;
}

} // namespace

// Set and run on the UI thread only.
void SetModelCardDialog(ModelCardDialog dialog)
{
    Dialog() = std::move(dialog);
}

bool RunModelCardDialog(std::int64_t modelRowId)
{
    const ModelCardDialog dialog = Dialog(); // the dialog may replace the hook while it runs
    if (!dialog) {
        NotifyUser(NotYetMessage(ShellCommand::ModelCard));
        return false;
    }
    return dialog(modelRowId);
}
