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
// unescaped. The string travels in a script of its own, never in a page's markup, so angle brackets stay as they
// are: markup is mostly made of them, and handing the script to the page costs the UI thread in proportion to its
// length. Gives the number of rows ("<tr") in text.
int AppendScriptString(QString& out, QStringView text)
{
    int rows = 0;
    out += u'"';
    const QChar* c = text.data();
    const qsizetype n = text.size();
    qsizetype plain = 0; // start of the run copied as it is
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i].unicode();
        if (u == u'<' && i + 2 < n && c[i + 1] == u't' && c[i + 2] == u'r')
            ++rows;
        const bool safe
            = u >= 0x20 && u != u'\\' && u != u'"' && (u < 0x2028 || (u > 0x2029 && (u < 0xD800 || u > 0xDFFF)));
        if (safe)
            continue;
        out += QStringView(c + plain, i - plain);
        plain = i + 1;
        switch (u) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'"': out += QLatin1String("\\\""); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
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
    return rows;
}

// The page script that keeps held parts and makes rows of them near the screen.
constexpr char kRowsScriptTag[] = "<script defer src=\"https://appassets/quillora/rows.js\"></script>\n";

} // namespace

LaterRows SplitLaterRows(const QString& page, int pageTag, qsizetype charsPerScript)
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
        if (table == 0)
            result.page += QLatin1String(kRowsScriptTag);
        // Parts travel together up to a script's worth of text: each script costs a round trip between the
        // processes, and the page keeps each part apart all the same.
        for (qsizetype part = second; part < end;) {
            qsizetype next = part;
            do {
                next = page.indexOf(kPartOpen, next + 1);
                if (next < 0 || next >= close)
                    next = end;
            } while (next < end && next - part < charsPerScript);
            const int ordinal = static_cast<int>(result.parts.size());
            result.parts.push_back({part, next - part, table, next == end, ordinal, QString()});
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

QString LaterRowsScript(QStringView partsHtml, const LaterRows::Part& part, int pageTag)
{
    QString script;
    script.reserve(partsHtml.size() + partsHtml.size() / 8 + 1024);
    script += QStringLiteral("(function () {\n"
                             "  var at = document.getElementById('%1-%2');\n"
                             "  if (!at || at.dataset.page !== '%3' || (window.__quilloraPartsIn || 0) !== %4)\n"
                             "    return false;\n"
                             "  window.__quilloraPartsIn = %4 + 1;\n"
                             "  var html = [")
                  .arg(QLatin1String(kLaterRowsClass))
                  .arg(part.table)
                  .arg(pageTag)
                  .arg(part.ordinal);
    // One string per part of the table, each with its number of rows.
    QString rows;
    for (qsizetype from = 0; from < partsHtml.size();) {
        qsizetype next = partsHtml.indexOf(kPartOpen, from + 1);
        if (next < 0)
            next = partsHtml.size();
        const QStringView piece = partsHtml.mid(from, next - from);
        if (from > 0) {
            script += QLatin1String(", ");
            rows += QLatin1String(", ");
        }
        rows += QString::number(AppendScriptString(script, piece));
        from = next;
    }
    // A page with the rows script keeps each part as its markup, in a box that is never laid out, until the
    // reader comes near; without it the rows go in at once, drawn only near the screen.
    script += QStringLiteral("];\n"
                             "  var rows = [%1];\n"
                             "  var held = document.documentElement.dataset.heldRows === '1';\n"
                             "  for (var k = 0; k < html.length; ++k) {\n"
                             "    if (held) {\n"
                             "      var box = document.createElement('div');\n"
                             "      box.className = '%2';\n"
                             "      box.dataset.rows = rows[k];\n"
                             "      box.style.contentVisibility = 'hidden';\n"
                             "      box.style.overflow = 'hidden';\n"
                             "      box.textContent = html[k];\n"
                             "      at.before(box);\n"
                             "      box.dispatchEvent(new Event('quillora-rows', { bubbles: true }));\n"
                             "      continue;\n"
                             "    }\n"
                             "    at.insertAdjacentHTML('beforebegin', html[k]);\n"
                             "    if (!at.dataset.rowHeight) {\n"
                             "      var first = at.parentNode.firstElementChild;\n"
                             "      at.dataset.rowHeight = first.offsetHeight / "
                             "Math.max(1, first.getElementsByTagName('tr').length);\n"
                             "    }\n"
                             "    at.previousElementSibling.style.containIntrinsicSize =\n"
                             "      'auto ' + Math.ceil(rows[k] * at.dataset.rowHeight) + 'px';\n"
                             "  }\n")
                  .arg(rows, QLatin1String(kHeldRowsClass));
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
