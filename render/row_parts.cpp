#include "render/row_parts.h"

namespace {

const QString kRowsOpen = QStringLiteral("<div class='rows'>\n");
const QString kPartOpen = QStringLiteral("<div class='part'");
const QString kPartClose = QStringLiteral("</table>\n</div>\n");
const QString kRowsClose = QStringLiteral("</table>\n</div>\n</div>\n");

QString Placeholder(int table, int pageTag)
{
    return QStringLiteral("<div class='%1' id='%1-%2' data-page='%3'></div>\n")
        .arg(QLatin1String(kLaterRowsClass))
        .arg(table)
        .arg(pageTag);
}

// text as a double-quoted script string that nothing in it can end: no quote, backslash or line terminator
// unescaped, and no "</" or "<!", so that it could stand in a page's script as well. Markup is mostly angle
// brackets, so the others stay as they are: the script is half as long as with every one escaped, and handing it
// to the page costs the UI thread in proportion to its length.
void AppendScriptString(QString& out, QStringView text)
{
    out += u'"';
    const QChar* c = text.data();
    const qsizetype n = text.size();
    qsizetype plain = 0; // start of the run copied as it is
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i].unicode();
        const bool tagEnd = u == u'<' && i + 1 < n && (c[i + 1] == u'/' || c[i + 1] == u'!');
        const bool safe = u >= 0x20 && u != u'\\' && u != u'"' && !tagEnd
                          && (u < 0x2028 || (u > 0x2029 && (u < 0xD800 || u > 0xDFFF)));
        if (safe)
            continue;
        out += QStringView(c + plain, i - plain);
        plain = i + 1;
        switch (u) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'"': out += QLatin1String("\\\""); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'<': out += QLatin1String("\\x3c"); break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escaped[]
                = {'\\', 'u', hex[(u >> 12) & 15], hex[(u >> 8) & 15], hex[(u >> 4) & 15], hex[u & 15]};
            out += QLatin1String(escaped, 6);
        }
        }
    }
    out += QStringView(c + plain, n - plain);
    out += u'"';
}

// The rows of the part of page that runs from..to.
int RowsIn(const QString& page, qsizetype from, qsizetype to)
{
    int rows = 0;
    for (qsizetype at = page.indexOf(QLatin1String("<tr"), from); at >= 0 && at < to;
         at = page.indexOf(QLatin1String("<tr"), at + 3))
        ++rows;
    return rows;
}

} // namespace

LaterRows SplitLaterRows(const QString& page, int pageTag)
{
    LaterRows result;
    qsizetype done = 0; // copied into the page up to here
    int tables = 0; // with parts held back
    for (qsizetype open = page.indexOf(kRowsOpen); open >= 0; open = page.indexOf(kRowsOpen, open + 1)) {
        const qsizetype body = open + kRowsOpen.size();
        const qsizetype close = page.indexOf(kRowsClose, body);
        if (close < 0)
            break;
        const qsizetype end = close + kPartClose.size(); // after the last part
        const qsizetype second = page.indexOf(kPartOpen, page.indexOf(kPartOpen, body) + 1);
        if (second < 0 || second >= close)
            continue; // one part: nothing to hold back
        if (result.page.isEmpty())
            result.page.reserve(page.size() / 8);
        result.page += QStringView(page).mid(done, second - done);
        const int table = tables++;
        result.page += Placeholder(table, pageTag);
        for (qsizetype part = second; part < end;) {
            qsizetype next = page.indexOf(kPartOpen, part + 1);
            if (next < 0 || next >= close)
                next = end;
            const int ordinal = static_cast<int>(result.parts.size());
            result.parts.push_back(
                {part, next - part, table, next == end, ordinal, RowsIn(page, part, next), QString()});
            part = next;
        }
        done = end;
    }
    if (result.parts.empty())
        result.page = page;
    else
        result.page += QStringView(page).mid(done);
    return result;
}

void ScriptLaterRows(LaterRows& split, const QString& page, int pageTag)
{
    for (LaterRows::Part& part : split.parts)
        part.script = LaterRowsScript(QStringView(page).mid(part.from, part.size), part, pageTag);
}

QString LaterRowsScript(QStringView partHtml, const LaterRows::Part& part, int pageTag)
{
    QString script;
    script.reserve(partHtml.size() + partHtml.size() / 8 + 1024);
    script += QStringLiteral("(function () {\n"
                             "  var at = document.getElementById('%1-%2');\n"
                             "  if (!at || at.dataset.page !== '%3' || (window.__quilloraPartsIn || 0) !== %4)\n"
                             "    return false;\n"
                             "  window.__quilloraPartsIn = %4 + 1;\n"
                             "  var html = ")
                  .arg(QLatin1String(kLaterRowsClass))
                  .arg(part.table)
                  .arg(pageTag)
                  .arg(part.ordinal);
    AppendScriptString(script, partHtml);
    // A page with the rows script keeps the part as its markup, in a box that is never laid out, until the reader
    // comes near; without it the rows go in at once, drawn only near the screen.
    script += QStringLiteral(";\n"
                             "  if (document.documentElement.dataset.heldRows === '1') {\n"
                             "    var held = document.createElement('div');\n"
                             "    held.className = '%1';\n"
                             "    held.dataset.rows = '%2';\n"
                             "    held.style.contentVisibility = 'hidden';\n"
                             "    held.style.overflow = 'hidden';\n"
                             "    held.textContent = html;\n"
                             "    at.before(held);\n"
                             "    held.dispatchEvent(new Event('quillora-rows', { bubbles: true }));\n"
                             "  } else {\n"
                             "    at.insertAdjacentHTML('beforebegin', html);\n"
                             "    if (!at.dataset.rowHeight) {\n"
                             "      var first = at.parentNode.firstElementChild;\n"
                             "      at.dataset.rowHeight = first.offsetHeight / Math.max(1, "
                             "first.getElementsByTagName('tr').length);\n"
                             "    }\n"
                             "    at.previousElementSibling.style.containIntrinsicSize = 'auto ' + Math.ceil(%2 * "
                             "at.dataset.rowHeight) + 'px';\n"
                             "  }\n")
                  .arg(QLatin1String(kHeldRowsClass))
                  .arg(part.rows);
    if (part.lastOfTable)
        script += QStringLiteral("  at.remove();\n");
    script += QStringLiteral("  return true;\n})()");
    return script;
}

QString LaterRowsEndKeyScript()
{
    return QStringLiteral(
        "(function () {\n"
        "  if (window.__quilloraEndKey) return;\n"
        "  window.__quilloraEndKey = true;\n"
        "  document.addEventListener('keydown', function (e) {\n"
        "    if (e.key !== 'End' || e.altKey || e.shiftKey || e.defaultPrevented || e.target.isContentEditable ||\n"
        "        /^(INPUT|TEXTAREA|SELECT)$/.test(e.target.tagName)) return;\n"
        "    var frames = 0, still = 0;\n"
        "    (function follow() {\n"
        "      requestAnimationFrame(function () {\n"
        "        var end = document.documentElement.scrollHeight - window.innerHeight;\n"
        "        if (window.scrollY < end - 1) { window.scrollTo(window.scrollX, end); still = 0; } else ++still;\n"
        "        if (still < 10 && ++frames < 120) follow();\n"
        "      });\n"
        "    })();\n"
        "  });\n"
        "})()");
}
