#pragma once
// The page builders, the query job and the catalogue update the program wires into its documents.

#include "app/page_sources.h"

// The sources the program uses; the application keeps its own copy (tests replace entries of it).
PageSources DefaultPageSources();
