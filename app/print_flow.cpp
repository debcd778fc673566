#include "app/print_flow.h"

#include "app/document.h"
#include "app/document_kinds.h"
#include "app/document_view.h"
#include "platform/light_view.h"

#include <QFileInfo>
#include <QMarginsF>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTimer>
#include <QWebEngineView>

namespace {

// Settles once the page's formulas are typeset and their fonts loaded (MathJax loads asynchronously and typesets
// after its start-up); code blocks are highlighted on DOMContentLoaded, before the load ends. Answers "done" or
// "wait".
const char* const kTypesetState = R"JS((function () {
  if (document.readyState !== 'complete') return 'wait';
  if (window.__qrTypesetState) return window.__qrTypesetState;
  if (!document.getElementById('MathJax-script')) return 'done';
  window.__qrTypesetState = 'wait';
  var finish = function () { window.__qrTypesetState = 'done'; };
  var tries = 0;
  var watch = function () {
    if (window.MathJax && MathJax.startup && MathJax.startup.promise) {
      MathJax.startup.promise.then(function () { return document.fonts.ready; }).then(finish, finish);
    } else if (++tries < 100) {
      setTimeout(watch, 100);
    } else {
      finish();
    }
  };
  watch();
  return window.__qrTypesetState;
})())JS";

// Polls for typesetting this often, this many times, and then prints whatever is there.
constexpr int kTypesetPollMs = 100;
constexpr int kTypesetPolls = 300;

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
{
    if (QWebEngineView* web = view_->Web()) {
        connect(web->page(), &QWebEnginePage::loadFinished, this, &PrintFlow::OnLoadFinished);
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
    view_->ShowPage(layout_, true);
    return true;
}

bool PrintFlow::LayoutStillShown() const { return view_->ShownPage() == layout_; }

void PrintFlow::OnLoadFinished(bool ok)
{
    // A load cut short by the layout's own is not the layout's end.
    if (job_ == Job::None || !loading_ || !ok)
        return;
    if (!LayoutStillShown()) {
        // Another page took the view's place (a query's answer arrived): the job is dropped.
        job_ = Job::None;
        loading_ = false;
        emit finished();
        return;
    }
    loading_ = false;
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
        if (state.toString() == QLatin1String("wait") && attempt < kTypesetPolls) {
            QTimer::singleShot(kTypesetPollMs, self, [self, attempt] {
                if (self)
                    self->WaitForTypesetting(attempt + 1);
            });
            return;
        }
        self->Output();
    });
}

void PrintFlow::Output()
{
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
    if (!ok) {
        if (env_.report)
            env_.report(QStringLiteral("Не удалось экспортировать документ в PDF."));
    } else if (env_.openFile) {
        env_.openFile(path);
    }
    Restore();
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
    if (LayoutStillShown() && !before_.isEmpty())
        view_->ShowPage(before_);
    job_ = Job::None;
    loading_ = false;
    layout_.clear();
    before_.clear();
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
