#pragma once
// Code-fence language keys and the labels shown above code blocks.

#include <map>
#include <string>

// Key: the info string of a code fence as written (lower case); value: its display label. Both UTF-8.
using LanguageNames = std::map<std::string, std::string>;

// Inserts the 197 known pairs; entries already present keep their labels.
void FillLanguageNames(LanguageNames& names);

// A table filled once on first use and never changed; safe to read from any thread.
const LanguageNames& StandardLanguageNames();
