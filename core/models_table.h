#pragma once
// The `models` table of quillora.db: the local copy of the model catalogue with the user's settings per model.
// The catalogue download rebuilds it; the catalogue page creates it empty when it is missing.

#include <string>

// "CREATE TABLE IF NOT EXISTS models (...)" with its 32 columns. The rebuild declares `included` without a
// default; the catalogue page declares it with DEFAULT 1.
std::string ModelsTableSql(bool includedDefaultsToOne);
