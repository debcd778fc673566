#pragma once
// Connects the query history dialogs to the commands of the views: the table's columns and filter (the history
// page is rebuilt after OK) and the card of one stored query.

// Installs the handlers; called once at start-up, after the application object is initialised.
void RegisterQueryDialogHandlers();
