#pragma once
// Connects the model, page setup and balance display dialogs to the commands of the views and the main frame:
// the model card, the favourite models, the model table's columns and filter, page setup and the balance
// display settings. After OK the view that asked shows its page again, built with the new settings.

class DocumentView;

// Installs the handlers; called once at start-up, after the application object is initialised.
void RegisterModelDialogHandlers();

// Builds the view's page again from its document and shows it (page setup, table and balance settings after
// OK). The catalogue's page is left alone, and a query that is still waiting for its answer is only wrapped
// anew, so that nothing is sent twice.
void RebuildViewPage(DocumentView* view);
