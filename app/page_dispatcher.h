#pragma once
// What the program does with a page command. The command has already been parsed and its members checked for
// type (platform/page_command.h); here ids are checked for range, links and files for what they may touch,
// and the action runs on the UI thread after the page's script has returned.

#include "platform/page_command.h"

class AppCommands;
class AppCore;
class DocumentView;

// Queues the command's action for the view; nothing runs when the view is gone by then.
void DispatchPageCall(AppCore& core, AppCommands& commands, DocumentView* view, const PageCall& call);
// Runs the command's action now (the queued step of DispatchPageCall).
void ExecutePageCall(AppCore& core, AppCommands& commands, DocumentView* view, const PageCall& call);
// Connects what the view signals (page commands, links, the context menu's export and print) to the program.
void ConnectView(AppCore& core, AppCommands& commands, DocumentView* view);
