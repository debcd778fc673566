#pragma once
// The commands that pages and views hand to windows and dialogs built elsewhere (main frame, export, print,
// settings dialogs, editors). Each has one handler slot that the part of the program owning it fills; until
// then the user is told that the function is not there yet.

#include <QString>

#include <functional>

class DocumentView;

enum class ShellCommand {
    CardQuery,       // open the request editor on an examples card (id: card id)
    CardSettings,    // the card editor (id: card id), then the examples page is rebuilt
    QueryParameters, // the query card of a stored query (id: queries row id)
    QueriesColumns,  // query history columns and sort
    QueriesFilter,   // query history search and filter
    ModelCard,       // the model parameters dialog (id: models row id)
    ModelColumns,    // model table columns and sort
    ModelsFilter,    // model table search and filter
    TopUp,           // balance top-up
    BalanceSetup,    // balance view settings
    SaveImage,       // save the image of a checked source (text)
    PrintDone,       // the page was printed: show the normal page again
    Export,
    Print,
    PageSetup,
    About,
    SelectModelColumns,
    AddFile,         // request editor side panel
    DeleteFile,      // request editor side panel (text: the path)
    OpenPromptsTree, // request editor side panel
    Catalogue,       // the chat catalogue window
    Query,           // the request editor, then one query window per selected model (id: card id or 0)
    QueryCollection, // the template collection, browse mode
    PromptCollection, // the system prompt collection, browse mode (id: the last chosen prompt)
    FavouriteModels, // the favourite models choice, browse mode
};

struct ShellCommandArgs {
    DocumentView* view = nullptr; // the view the command came from; may be null
    int id = 0;
    QString text;
};

using ShellCommandHandler = std::function<void(const ShellCommandArgs&)>;

// Replaces the handler of one command (an empty function restores the "not yet" message).
void SetShellCommandHandler(ShellCommand command, ShellCommandHandler handler);
// Runs the command's handler now.
void RunShellCommand(ShellCommand command, const ShellCommandArgs& args);
bool HasShellCommandHandler(ShellCommand command);
// The message shown for a command that has no handler yet.
QString NotYetMessage(ShellCommand command);
