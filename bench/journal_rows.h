#pragma once
// What the journal benches ask the journal's page: how many rows it holds, as rows of its tree or as data (a part
// of a table in a box of class held-rows) that the rows script has taken and makes rows of near the screen; -1
// while the page is loading or its rows script has not yet taken the data.

#include <QString>

namespace bench {

inline QString JournalRowsInPageScript()
{
    return QStringLiteral(
        "(function () {\n"
        "  var held = document.getElementsByClassName('held-rows');\n"
        "  if (document.readyState !== 'complete' || (held.length && document.documentElement.dataset.heldRows !== "
        "'1'))\n"
        "    return -1;\n"
        "  var rows = document.querySelectorAll('tr[onclick]').length;\n"
        "  for (var i = 0; i < held.length; ++i)\n"
        "    if (held[i].style.display !== 'none' && held[i].querySelector('script[type=\"application/json\"]'))\n"
        "      rows += Number(held[i].dataset.rows);\n"
        "  return rows;\n"
        "})()");
}

} // namespace bench
