#pragma once
// Delivery of long row tables to the web view: the journal's rows come as tables of a few hundred rows each
// ("parts", in a <div class='rows'>). Shown whole, ten thousand rows hold the window's first page back for
// seconds while the engine parses them, so the view keeps the first part of each table in the page and carries
// the others as script strings, which the page appends a part at a time after it has loaded, yielding to the
// user between parts. Every row still reaches the page, in its order.

#include <QString>

// The page with every part of a rows table after the first moved into a script that appends them after the
// page's load; a page without such tables comes back as it was.
QString RowsAppendedAfterLoad(const QString& page);

// The class of the scripts that still hold rows; none is left once every row is in the page.
inline constexpr char kLaterRowsClass[] = "later-rows";
