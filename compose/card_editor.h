#pragma once
// The card editor as the program runs it: marker editors for the request and the instruction (without their
// scanner), and the template and instruction collections behind its two buttons.

#include "compose/dlg_tree_collections.h"
#include "dialogs/dlg_facade_card_data.h"

#include <cstdint>

CardEditorHooks MarkerCardEditorHooks(const CollectionEnv& env);

// Runs the editor modally on the card, or on a new blank card when cardId is 0; returns its result code (the card
// on screen is saved either way, except a new card left by Cancel).
int RunCardEditor(QWidget* owner, const QString& databasePath, std::int64_t cardId, const CollectionEnv& env);
