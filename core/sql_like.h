#pragma once
// SQLite's own LIKE ignores case for the 26 Latin letters only: "привет" would not find "Привет". The program's
// connections replace it with one that ignores case for every letter (Cyrillic, ё and Ё included), with the same
// wildcards (% any run of characters, _ one character) and the same ESCAPE clause, so every text filter of the
// program (the journal's, the model tables') finds what the user typed in whatever case it was stored.

#include <QStringView>

struct sqlite3;

// Replaces like(pattern, text) and like(pattern, text, escape) on the connection; false when the library refused.
bool InstallCaseFoldingLike(sqlite3* db);

// Whether text matches the LIKE pattern, case ignored; escape 0 for none.
bool LikeMatches(QStringView pattern, QStringView text, char32_t escape = 0);
