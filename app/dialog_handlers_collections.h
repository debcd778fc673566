#pragma once
// Connects the template and instruction collections to the program: the main frame's two collection commands
// (browse mode) and the request editor's "Шаблоны" button (insert mode).

#include "compose/dlg_tree_collections.h"

struct AppContext;

// The collections' view of the application: its settings store and data folder, real message boxes.
CollectionEnv CollectionEnvFor(AppContext& ctx);

// Installs the handlers; called once at start-up, after the application object is initialised.
void RegisterCollectionDialogHandlers();
