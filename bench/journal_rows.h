#pragma once
// What the journal benches ask the journal's page: how many rows it has, as rows of its tree or held as markup
// ready to become rows near the screen; -1 while a part is still on its way or the page is loading.

#include <QString>

namespace bench {

inline QString JournalRowsInPageScript()
{
    return QStringLiteral("(function () {\n"
                          "  if (document.readyState !== 'complete' ||\n"
                          "      document.getElementsByClassName('later-rows').length) return -1;\n"
                          "  var rows = document.querySelectorAll('tr[onclick]').length;\n"
                          "  var held = document.getElementsByClassName('held-rows');\n"
                          "  for (var i = 0; i < held.length; ++i)\n"
                          "    if (held[i].style.display !== 'none') rows += Number(held[i].dataset.rows);\n"
                          "  return rows;\n"
                          "})()");
}

} // namespace bench
