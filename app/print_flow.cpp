#include "app/print_flow.h"

#include "app/document.h"
#include "app/document_kinds.h"
#include "app/document_view.h"
#include "platform/light_view.h"
#include "platform/web_host.h"

#include <QFileInfo>
#include <QMarginsF>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QTextDocument>
#include <QTimer>
#include <QWebEngineView>

namespace {

// Settles once the page's formulas are typeset and their fonts loaded (MathJax loads asynchronously and typesets
// after its start-up); code blocks are highlighted on DOMContentLoaded, before the load ends. Answers "done",
// "failed" (MathJax never started or its typesetting failed) or "wait".
const char* const kTypesetState = R"JS((function () {
  if (document.readyState !== 'complete') return 'wait';
  if (window.__qrTypesetState) return window.__qrTypesetState;
  if (!document.getElementById('MathJax-script') || !document.querySelector('.math-inline, .math-display'))
    return 'done';
  window.__qrTypesetState = 'wait';
  var tries = 0;
  var watch = function () {
    if (window.MathJax && MathJax.startup && MathJax.startup.promise) {
      MathJax.startup.promise.then(function () { return document.fonts.ready; })
        .then(function () { window.__qrTypesetState = 'done'; }, function () { window.__qrTypesetState = 'failed'; });
    } else if (++tries < 300) {
      setTimeout(watch, 100);
    } else {
      window.__qrTypesetState = 'failed';
    }
  };
  watch();
  return window.__qrTypesetState;
})())JS";

constexpr int kTypesetPollMs = 100;

QPageLayout::Orientation OrientationOf(PageWrap wrap)
{
    // The plain page asks for A4 landscape, the plain page with code and formulas for A4 portrait.
    return wrap == PageWrap::Plain ? QPageLayout::Landscape : QPageLayout::Portrait;
}

} // namespace

QString MakePdfExportPath(const QString& folder, const QDateTime& now)
{
    QString path = folder;
    if (!path.isEmpty() && !path.endsWith(u'/') && !path.endsWith(u'\\'))
        path += u'/';
    return path + now.toString(QStringLiteral("'export_'yyyyMMdd_HHmmss_zzz'.pdf'"));
}

PrintFlow::PrintFlow(DocumentView* view, const PrintFlowEnv& env)
    : QObject(view)
    , view_(view)
    , env_(env)
    , printer_(std::make_unique<QPrinter>(QPrinter::HighResolution))
    , loadTimer_(new QTimer(this))
{
    loadTimer_->setSingleShot(true);
    connect(loadTimer_, &QTimer::timeout, this, [this] {
        if (job_ != Job::None && loading_)
            Fail();
    });
    if (QWebEngineView* web = view_->Web()) {
        connect(web->page(), &QWebEnginePage::loadFinished, this, &PrintFlow::OnLoadFinished);
        // A long layout loads for long, its formulas typeset meanwhile: once it makes progress, only the user's
        // cancel ends the wait.
        connect(web->page(), &QWebEnginePage::loadProgress, this, [this](int progress) {
            if (job_ != Job::None && loading_ && progress > 0)
                loadTimer_->stop();
        });
        connect(web, &QWebEngineView::pdfPrintingFinished, this, &PrintFlow::OnPdfDone);
        connect(web, &QWebEngineView::printFinished, this, &PrintFlow::OnPrintDone);
    }
}

PrintFlow::~PrintFlow() = default;

PrintFlow* PrintFlow::Of(DocumentView* view, const PrintFlowEnv& env)
{
    if (!view)
        return nullptr;
    for (QObject* child : view->children()) {
        if (auto* flow = qobject_cast<PrintFlow*>(child))
            return flow;
    }
    return new PrintFlow(view, env);
}

bool PrintFlow::StartPdf(std::int64_t id)
{
    return view_->Document() && Start(Job::Pdf, view_->Document()->Kind(), id);
}

bool PrintFlow::StartPdf(int kind, std::int64_t id) { return Start(Job::Pdf, kind, id); }

bool PrintFlow::StartPrint(std::int64_t id)
{
    return view_->Document() && Start(Job::Print, view_->Document()->Kind(), id);
}

bool PrintFlow::StartPrint(int kind, std::int64_t id) { return Start(Job::Print, kind, id); }

bool PrintFlow::Start(Job job, int kind, std::int64_t id)
{
    if (job_ != Job::None || !view_->Document())
        return false;
    CVantorelDoc& doc = *view_->Document();
    const DocumentKindInfo* info = KindInfo(kind);
    if (!info || !info->printPage)
        return false;
    if (job == Job::Pdf && !info->pdfApplies)
        return false;
    if (job == Job::Print && !info->printApplies)
        return false;
    if (!view_->Web()) {
        if (!view_->Light())
            return false;
        PrintLight(job);
        return true;
    }
    orientation_ = OrientationOf(info->printWrap);
    layout_ = PrintLayout(doc, kind, id);
    before_ = view_->ShownPage();
    job_ = job;
    loading_ = true;
    outputBegun_ = false;
    typesetBeforeOutput_ = false;
    if (!view_->ShowPage(layout_, true)) {
        Fail(); // its file could not be written
        return true;
    }
    loadTimer_->start(env_.loadTimeoutMs);
    QPointer<PrintFlow> self(this);
    QTimer::singleShot(env_.progressDelayMs, this, [self] {
        // Not once the output has begun: the box would stand over the modal print dialog and take its input.
        if (self && self->job_ != Job::None && !self->outputBegun_)
            self->ShowProgress();
    });
    return true;
}

bool PrintFlow::LayoutStillShown() const { return view_->ShownPage() == layout_; }

void PrintFlow::OnLoadFinished(bool ok)
{
    if (job_ == Job::None || !loading_)
        return;
    if (!ok) {
        // A load cut short by the layout's own is not the layout's end; one that ends with nothing loading after
        // it is the layout's own failure.
        QPointer<PrintFlow> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->job_ != Job::None && self->loading_ && self->view_->WebPage()
                && !self->view_->WebPage()->isLoading())
                self->Fail();
        });
        return;
    }
    loadTimer_->stop();
    if (!LayoutStillShown()) {
        // Another page took the view's place (a query's answer arrived): the job is dropped.
        job_ = Job::None;
        loading_ = false;
        emit finished();
        return;
    }
    loading_ = false;
    typesetClock_.start();
    WaitForTypesetting(0);
}

void PrintFlow::WaitForTypesetting(int attempt)
{
    QWebEngineView* web = view_->Web();
    if (job_ == Job::None || !web)
        return;
    QPointer<PrintFlow> self(this);
    web->page()->runJavaScript(QString::fromUtf8(kTypesetState), [self, attempt](const QVariant& state) {
        if (!self || self->job_ == Job::None)
            return;
        const QString text = state.toString();
        if (text == QLatin1String("done")) {
            self->typesetBeforeOutput_ = true;
            // Out of the engine's callback: printing opens a modal dialog.
            QTimer::singleShot(0, self, [self] {
                if (self && self->job_ != Job::None)
                    self->Output();
            });
            return;
        }
        const bool timedOut
            = self->env_.typesetTimeoutMs > 0 && self->typesetClock_.elapsed() >= self->env_.typesetTimeoutMs;
        if (text != QLatin1String("wait") || timedOut) {
            // Formulas left as TeX source are never put on paper.
            self->Fail(QStringLiteral("Формулы документа не удалось набрать."));
            return;
        }
        QTimer::singleShot(kTypesetPollMs, self, [self, attempt] {
            if (self)
                self->WaitForTypesetting(attempt + 1);
        });
    });
}

void PrintFlow::ShowProgress()
{
    if (progress_)
        return;
    progress_ = new QProgressDialog(QStringLiteral("Подготовка документа: загрузка и набор формул…"),
                                    QStringLiteral("Отмена"), 0, 0, view_);
    progress_->setWindowTitle(job_ == Job::Pdf ? QStringLiteral("Экспорт в PDF") : QStringLiteral("Печать"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(0);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, this, &PrintFlow::Cancel);
    progress_->show();
}

void PrintFlow::Cancel()
{
    if (job_ != Job::None)
        Restore();
}

void PrintFlow::Fail(const QString& reason)
{
    if (job_ == Job::None)
        return;
    QString text = job_ == Job::Pdf ? QStringLiteral("Не удалось экспортировать документ в PDF.")
                                    : QStringLiteral("Не удалось напечатать документ.");
    if (!reason.isEmpty())
        text += u'\n' + reason;
    Restore();
    if (env_.report)
        env_.report(text);
}

void PrintFlow::CloseProgress()
{
    if (!progress_)
        return;
    progress_->disconnect(this);
    progress_->hide();
    progress_->deleteLater();
    progress_ = nullptr;
}

void PrintFlow::Output()
{
    outputBegun_ = true;
    CloseProgress();
    QWebEngineView* web = view_->Web();
    if (!web || !LayoutStillShown()) {
        job_ = Job::None;
        emit finished();
        return;
    }
    const QPageLayout layout(QPageSize(QPageSize::A4), orientation_, QMarginsF(0, 8, 0, 8), QPageLayout::Millimeter);
    if (job_ == Job::Pdf) {
        pdfPath_ = MakePdfExportPath(env_.tempFolder);
        web->printToPdf(pdfPath_, layout);
        return;
    }
    printer_->setPageLayout(layout);
    QPrintDialog dialog(printer_.get(), view_);
    const int result = env_.runDialog ? env_.runDialog(dialog) : dialog.exec();
    if (result != QDialog::Accepted || !LayoutStillShown()) {
        Restore();
        return;
    }
    web->print(printer_.get());
}

void PrintFlow::OnPdfDone(const QString& path, bool ok)
{
    if (job_ != Job::Pdf)
        return;
    Restore(); // the page is back before any box about the file
    if (!ok) {
        if (env_.report)
            env_.report(QStringLiteral("Не удалось экспортировать документ в PDF."));
    } else if (env_.openFile) {
        env_.openFile(path);
    }
}

void PrintFlow::OnPrintDone(bool ok)
{
    if (job_ != Job::Print)
        return;
    if (!ok && env_.report)
        env_.report(QStringLiteral("Не удалось напечатать документ."));
    Restore();
}

void PrintFlow::Restore()
{
    const bool ours = LayoutStillShown();
    const QString before = std::move(before_);
    job_ = Job::None;
    loading_ = false;
    loadTimer_->stop();
    layout_.clear();
    before_.clear();
    CloseProgress();
    // The page of what is selected now, which need not be the page shown when the job began.
    if (ours && !(env_.restorePage && env_.restorePage(view_)) && !before.isEmpty())
        view_->ShowPage(before);
    emit finished();
}

void PrintFlow::PrintLight(Job job)
{
    // The light view has no print layout of its own: its document goes to paper or into the PDF file as shown.
    LightView* light = view_->Light();
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                             QPageLayout::Millimeter);
    if (job == Job::Pdf) {
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setOutputFormat(QPrinter::PdfFormat);
        pdf.setOutputFileName(MakePdfExportPath(env_.tempFolder));
        pdf.setPageLayout(layout);
        light->document()->print(&pdf);
        if (QFileInfo(pdf.outputFileName()).isFile()) {
            if (env_.openFile)
                env_.openFile(pdf.outputFileName());
        } else if (env_.report) {
            env_.report(QStringLiteral("Не удалось экспортировать документ в PDF."));
        }
    } else {
        printer_->setPageLayout(layout);
        QPrintDialog dialog(printer_.get(), view_);
        const int result = env_.runDialog ? env_.runDialog(dialog) : dialog.exec();
        if (result == QDialog::Accepted && view_->Light())
            view_->Light()->document()->print(printer_.get());
    }
    emit finished();
}
