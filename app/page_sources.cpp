/*
 * Holds the one PageSources that the program reads through Pages(). It is a function-local static,
 * filled by DefaultSources on first use and overwritten with a fresh default set by
 * ResetPageSources. The defaults build the examples page from the assets database and a query
 * block from the request's model and text, and answer the other sections with a notice that they
 * are not available yet.
 */
#include "app/page_sources.h"

#include "app/app_context.h"
#include "core/text_utils.h"
#include "render/facade_content.h"

namespace {

QString PlainWrap(const QString& body)
{
    // A minimal page that declares UTF-8, so that the Cyrillic notices display correctly.
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>") + body +
           QStringLiteral("</body></html>");
}

PageSources DefaultSources()
{
    PageSources s;
    s.examplesPage = [](AppContext& ctx) {
        // The database is opened again on every call, from assets.db under AssetsPath.
        FacadeContent facade(ctx.folders.AssetsPath + QStringLiteral("/assets.db"));
        return facade.Build();
    };
    s.journalBody = [](AppContext&) { return NotYetAvailableBody(QStringLiteral("Журнал запросов")); };
    s.modelsBody = [](AppContext&) { return NotYetAvailableBody(QStringLiteral("Каталог моделей ИИ")); };
    s.balanceBody = [](AppContext&, bool) { return NotYetAvailableBody(QStringLiteral("Баланс")); };
    s.helpPage = [](AppContext&, bool) { return PlainWrap(NotYetAvailableBody(QStringLiteral("Помощь"))); };
    s.queryBlock = [](AppContext&, const QueryRequest& request) {
        // The heading is "prename: name" when modelPrename is set, else the name alone, so "A" and
        // "B" give "A: B"; both parts and the text are escaped, and pre-wrap keeps the text's line
        // breaks.
        return QStringLiteral("<div><b>") + HtmlEscape(request.modelPrename.isEmpty()
                                                           ? request.modelName
                                                           : request.modelPrename + QStringLiteral(": ") +
                                                                 request.modelName) +
               QStringLiteral("</b></div><div style=\"white-space:pre-wrap\">") + HtmlEscape(request.text) +
               QStringLiteral("</div>");
    };
    s.runQuery = [](AppContext&, QueryRun&) {
        return NotYetAvailableBody(QStringLiteral("Отправка запросов"));
    };
    s.downloadCatalogueExportTime = [](AppContext&) -> std::optional<std::int64_t> { return std::nullopt; };
    s.updateCatalogue = [](AppContext&) { return false; };
    s.wrap = [](AppContext&, const QString& body, int, PageWrap wrap) {
        // None returns the body unchanged; every other PageWrap gets the same plain page, and kind
        // is ignored.
        return wrap == PageWrap::None ? body : PlainWrap(body);
    };
    s.waitingGif = [] { return QStringLiteral("<img alt=\"\""); };
    s.modelsUpdateGif = [] { return QStringLiteral("<img alt=\"\">"); };
    return s;
}

PageSources& Storage()
{
    // The static is initialised once, on first use.
    static PageSources sources = DefaultSources();
    return sources;
}

} // namespace

PageSources& Pages()
{
    return Storage();
}

void ResetPageSources()
{
    // Assigning the whole struct replaces every entry, including any that was set after startup.
    Storage() = DefaultSources();
}

QString NotYetAvailableBody(const QString& what)
{
    // Only what is escaped; the rest of the markup is fixed.
    return QStringLiteral("<p style=\"font-family:Segoe UI,sans-serif;font-size:12pt;color:#555\">") +
           HtmlEscape(what) + QStringLiteral(": раздел пока недоступен в этой версии программы.</p>");
}
