#include "render/row_parts.h"

namespace {

const QString kRowsOpen = QStringLiteral("<div class='rows'>\n");
const QString kPartEnd = QStringLiteral("</table>\n");
const QString kRowsClose = QStringLiteral("</table>\n</div>\n");
const QString kNextPart = QStringLiteral("</table>\n<table class='part'");

// Appends the parts a job at a time after the page's load, one task per part or two, so that clicks, scrolling
// and painting get their turn between them. The anchor script of each table marks where its parts go and goes
// itself when the last one is in.
const QString kAppender = QStringLiteral(
    "<script>\n"
    "(function () {\n"
    "  var jobs = [];\n"
    "  window.__quilloraLaterRows = function (parts) {\n"
    "    jobs.push({ anchor: document.currentScript, parts: parts, next: 0 });\n"
    "  };\n"
    "  function step() {\n"
    "    var started = performance.now();\n"
    "    while (jobs.length && performance.now() - started < 12) {\n"
    "      var job = jobs[0];\n"
    "      job.anchor.insertAdjacentHTML('beforebegin', job.parts[job.next]);\n"
    "      job.parts[job.next++] = null;\n"
    "      if (job.next >= job.parts.length) { job.anchor.remove(); jobs.shift(); }\n"
    "    }\n"
    "    if (jobs.length) setTimeout(step, 0);\n"
    "  }\n"
    "  window.addEventListener('load', function () {\n"
    "    requestAnimationFrame(function () { setTimeout(step, 0); });\n"
    "  });\n"
    "})();\n"
    "</script>\n");

// text as a double-quoted script string that nothing in it can end: no '<' (so no "</script" or "<!--"), no
// quote, backslash or line terminator unescaped.
void AppendScriptString(QString& out, QStringView text)
{
    out += u'"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'"': out += QLatin1String("\\\""); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'<': out += QLatin1String("\\u003c"); break;
        case u'>': out += QLatin1String("\\u003e"); break;
        default:
            if (u < 0x20 || u == 0x2028 || u == 0x2029 || c.isSurrogate())
                out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
}

} // namespace

QString RowsAppendedAfterLoad(const QString& page)
{
    QString out;
    bool appender = false;
    qsizetype done = 0;
    for (qsizetype open = page.indexOf(kRowsOpen); open >= 0; open = page.indexOf(kRowsOpen, done)) {
        const qsizetype body = open + kRowsOpen.size();
        const qsizetype close = page.indexOf(kRowsClose, body);
        if (close < 0)
            break;
        const qsizetype end = close + kPartEnd.size(); // after the last part
        const qsizetype firstEnd = page.indexOf(kNextPart, body);
        if (firstEnd < 0 || firstEnd >= close) {
            // One part: nothing to hold back.
            out += QStringView(page).mid(done, end - done);
            done = end;
            continue;
        }
        if (out.isEmpty())
            out.reserve(page.size() + page.size() / 8 + kAppender.size());
        if (!appender) {
            // Before the first table, so that its anchor finds the appender defined.
            out += QStringView(page).mid(done, open - done);
            out += kAppender;
            out += QStringView(page).mid(open, firstEnd + kPartEnd.size() - open);
            appender = true;
        } else {
            out += QStringView(page).mid(done, firstEnd + kPartEnd.size() - done);
        }
        out += QStringLiteral("<script class='%1'>__quilloraLaterRows([").arg(QLatin1String(kLaterRowsClass));
        qsizetype part = firstEnd + kPartEnd.size();
        bool first = true;
        while (part < end) {
            qsizetype next = page.indexOf(kNextPart, part);
            next = next < 0 || next >= close ? end : next + kPartEnd.size();
            if (!first)
                out += u',';
            first = false;
            AppendScriptString(out, QStringView(page).mid(part, next - part));
            out += u'\n';
            part = next;
        }
        out += QStringLiteral("]);</script>\n");
        done = end;
    }
    if (!appender)
        return page;
    out += QStringView(page).mid(done);
    return out;
}
