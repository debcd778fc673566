/*
 * CVantorelDoc keeps one document's kind, id, query request, HTML, title, update error and
 * temporary files. A mutex guards the text fields, request and file list; kind and id are set
 * without it. RunQuery hands a snapshot of the request to the context's runQuery source and takes
 * the results back under the lock. OnCloseDocument marks the document closed and raises the
 * closing flag the job watches, and whichever side finishes last removes the temporary files. The
 * loading, waiting and models-update snippets are built here.
 */
#include "app/document.h"

#include "core/html_text.h"

#include "app/app_context.h"
#include "app/page_sources.h"

#include <QFile>

CVantorelDoc::CVantorelDoc(AppContext& ctx)
    : ctx_(ctx)
{
}

CVantorelDoc::~CVantorelDoc() = default;

void CVantorelDoc::SetKindAndId(int kind, std::int64_t id)
{
    kind_ = kind;
    id_ = id;
}

void CVantorelDoc::SetRequest(const QueryRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is skipped when the document's own request_ is passed in; paidModel_ is still
    // recomputed.
    if (&request != &request_)
        request_ = request;
    // A model is paid when its output price is above zero: 0.0 gives 0, 0.002 gives 1.
    paidModel_ = request_.outputPrice > 0.0 ? 1 : 0;
}

void CVantorelDoc::SetTitle(const QString& title)
{
    std::lock_guard<std::mutex> lock(mutex_);
    title_ = title;
}

QString CVantorelDoc::RunQuery(std::int64_t rowId, int mode)
{
    QueryRun run;
    run.rowId = rowId;
    // Request() and PaidModel() each take the lock; the job works on copies and never touches
    // request_ while it runs.
    run.request = Request();
    run.paidModel = PaidModel();
    // A new query (rowId 0) always runs with mode 0; the mode counts only for a stored row.
    run.mode = rowId > 0 ? mode : 0;
    run.stop = &closing_;
    // The lock is not held here, so UI calls such as Html or Title do not wait for the transfer.
    const QString html = ctx_.pages.runQuery(ctx_, run);
    bool closed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rowId > 0)
            request_ = run.request; // a stored query brings its texts back
        // The closed check and the append happen under one lock, so OnCloseDocument cannot swap
        // the list out between them. Either these files join tempFiles_ before the swap and are
        // removed there, or closed is seen and they are removed below.
        closed = closed_;
        if (!closed)
            tempFiles_.append(run.tempFiles);
    }
    // A worker that ends after its window closed removes what it wrote itself.
    if (closed) {
        for (const QString& file : run.tempFiles)
            QFile::remove(file);
    }
    // A new query takes its record id from the job; for example, rowId 0 with the job returning 57
    // sets id_ to 57.
    if (rowId == 0 && run.rowId > 0)
        id_ = run.rowId;
    return html;
}

void CVantorelDoc::OnCloseDocument()
{
    QStringList files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // closed_ is set in the same locked step that takes the list, so a RunQuery that ends
        // later removes its own files.
        closed_ = true;
        files.swap(tempFiles_);
    }
    closing_.store(true); // a query's transfer ends with its window
    for (const QString& file : files)
        QFile::remove(file);
}

QString CVantorelDoc::Html() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return html_;
}

void CVantorelDoc::SetHtml(const QString& html)
{
    std::lock_guard<std::mutex> lock(mutex_);
    html_ = html;
}

QString CVantorelDoc::UpdateError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return updateError_;
}

void CVantorelDoc::SetUpdateError(const QString& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    updateError_ = text;
}

QString CVantorelDoc::Title() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return title_;
}

QueryRequest CVantorelDoc::Request() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return request_;
}

QStringList CVantorelDoc::TempFiles() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tempFiles_;
}

void CVantorelDoc::AddTempFiles(const QStringList& files)
{
    std::lock_guard<std::mutex> lock(mutex_);
    tempFiles_.append(files);
}

QString CVantorelDoc::LoadingPage()
{
    // Fixed markup, with no context needed, so it can be shown before anything else is ready.
    return QStringLiteral("<div style=\"font-family:sans-serif;font-size:11pt;color:#606060;margin:24px;\">"
                          "Загрузка запроса&hellip;</div>");
}

QString CVantorelDoc::WaitingPage() const
{
    const QueryRequest request = Request();
    // Built from a copy of the request; the model's prename is escaped before it goes into the
    // page.
    QString html = ctx_.pages.queryBlock(ctx_, request);
    html += QStringLiteral(
        "<table style=\"width:100%;margin-top:48px;\"><tr><td align=\"center\">"
        "<table style=\"width:25%;border:4px solid #a6c6d6;border-radius:24px;padding:20px 50px 30px 20px;\">"
        "<tr><td align=\"center\">");
    // waitingGif returns an unfinished tag; this appends its style attribute and closing bracket.
    html += ctx_.pages.waitingGif() + QStringLiteral(" style=\"display:block;\">");
    html += QStringLiteral("</td><td align=\"left\">"
                           "<span style=\"font-family:Calibri;font-size:14pt;font-weight:bold;color:#404040;"
                           "white-space:nowrap;\">Ожидание ответа от ");
    html += request.modelPrename.isEmpty() ? QStringLiteral("сервера") : HtmlEscapeText(request.modelPrename);
    html += QStringLiteral("...</span>"
                           "<br><span style=\"font-family:Segoe UI;font-size:9pt;font-weight:300;color:#404040;\">"
                           "<br>Вы можете продолжать работу с программой в других окнах, не закрывая это окно.<br>"
                           "<br>Закрытие этого окна или программы приведет к потере ответа на запрос.</span>"
                           "</td></tr></table></td></tr></table>");
    return html;
}

QString CVantorelDoc::ModelsUpdateBanner(AppContext& ctx)
{
    // Static and given the context, so it can be called without a document; the GIF from the page
    // sources sits between fixed table markup.
    QString html
        = QStringLiteral("<style>@keyframes blink{0%{opacity:1;}50%{opacity:0;}100%{opacity:1;}}"
                         ".blink-text{animation:blink 1s infinite;}</style>"
                         "<table style=\"all:revert;width:100%;border:none;\"><tr style=\"all:revert;\">"
                         "<td style=\"all:revert;width:40%;\"></td><td style=\"all:revert;\" align=\"center\">"
                         "<table style=\"all:revert;margin:40px;width:30%;border-radius:12px;"
                         "background:linear-gradient(135deg, #C13A5B 0%, #9A2C4C 100%);\"><tr style=\"all:revert;\">"
                         "<td style=\"all:revert;\">");
    html += ctx.pages.modelsUpdateGif();
    html += QStringLiteral(
        "</td><td style=\"all:revert;vertical-align:middle;font-family:Segoe UI;font-size:14pt;font-weight:600;"
        "color:white;white-space:nowrap;padding-right:40px;\"><span class=\"blink-text\">"
        "Обновление моделей ИИ...</span></td></tr></table></td>"
        "<td style=\"all:revert;width:40%;\"></td></tr></table>");
    return html;
}
