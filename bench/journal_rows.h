#pragma once
// What the journal benches ask the journal's page: how many rows the page numbered shown (DocumentView::
// ShownNumber) holds, as rows of its tree or as data (a part of a table in a box of class held-rows) that the rows
// script has taken and makes rows of near the screen; -1 while that page is loading, its rows script has not yet
// taken the data, or the page still shows older content. A refresh of a loaded journal replaces the page's content
// without loading a page (whatever the benches keep on the page's window survives it): only the number the view
// gave the content, set on the page's root element when it was loaded or replaced, tells the new from the old.

#include <QString>

namespace bench {

// The count above as a function of the page's number, for scripts that ask it more than once.
inline QString JournalRowsInPageFunction()
{
    return QStringLiteral(
        "function (shown) {\n"
        "  var held = document.getElementsByClassName('held-rows');\n"
        "  var root = document.documentElement;\n"
        "  if (!root || root.dataset.shown !== String(shown) || document.readyState !== 'complete' ||\n"
        "      (held.length && root.dataset.heldRows !== '1'))\n"
        "    return -1;\n"
        "  var rows = document.querySelectorAll('tr[onclick]').length;\n"
        "  for (var i = 0; i < held.length; ++i)\n"
        "    if (held[i].style.display !== 'none' && "
        "held[i].querySelector('script[type=\"application/json\"]'))\n"
        "      rows += Number(held[i].dataset.rows);\n"
        "  return rows;\n"
        "}");
}

inline QString JournalRowsInPageScript(int shown)
{
    return QStringLiteral("(%1)(%2)").arg(JournalRowsInPageFunction()).arg(shown);
}

} // namespace bench
