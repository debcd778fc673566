#pragma once
// One group of rows of a list page (the model catalogue, the query history): the value that selects its rows
// in SQL, the caption of its chip and title, the id its chip links to, and how many rows the current build
// listed in it.

#include <QString>

#include <cstdint>
#include <string>

struct PageGroup {
    std::string key; // UTF-8
    QString label; // may hold HTML entities
    QString anchor;
    std::int32_t count = 0;
};
