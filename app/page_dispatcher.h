#pragma once
// What the program does with a page command, whichever page sent it: a document's view or the request editor's
// side panel. The command has already been parsed and its members checked for type (platform/page_command.h);
// here the page it came from is checked against the pages that offer it, ids for range, links and files for what
// they may touch, and one command of AppCommands (or a routing of the application) runs on the UI thread.

#include "platform/page_command.h"

class AppCommands;
class AppCore;
class DocumentView;
class QWidget;

// Where a command came from: the kind of its page (PageKind) and the window its dialogs belong to.
struct PageOrigin {
    int page = -1;
    DocumentView* view = nullptr; // a document's view
    QWidget* editor = nullptr; // the request editor, for its side panel
};
PageOrigin ViewOrigin(DocumentView* view); // the page of the view's document
PageOrigin PanelOrigin(QWidget* editor);

// Queues the command's action for the view, so that it runs after the page's script; nothing runs when the view
// is gone by then.
void DispatchPageCall(AppCore& core, AppCommands& commands, DocumentView* view, const PageCall& call);
// Runs the command's action now when the page it came from offers it.
void ExecutePageCall(AppCore& core, AppCommands& commands, const PageOrigin& from, const PageCall& call);
// Connects what the view signals (page commands, links, the context menu's export and print) to the program.
void ConnectView(AppCore& core, AppCommands& commands, DocumentView* view);
