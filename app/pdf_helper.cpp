#include "app/pdf_helper.h"

#include "platform/web_host.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>

QString DefaultPdfHelper()
{
    const QString dir = QCoreApplication::instance()
                            ? QCoreApplication::applicationDirPath()
                            : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    return dir + u'/' + QLatin1String(kPdfHelperName);
}

QStringList PdfJobArguments(const PdfJobOptions& options)
{
    QStringList args{QStringLiteral("--layout"),
                     options.layoutFile,
                     QStringLiteral("--output"),
                     options.output,
                     QStringLiteral("--assets"),
                     options.assetsRoot,
                     QStringLiteral("--web-assets"),
                     options.webAssets,
                     QStringLiteral("--load-timeout"),
                     QString::number(options.loadTimeoutMs),
                     QStringLiteral("--view"),
                     QStringLiteral("%1x%2").arg(options.viewSize.width()).arg(options.viewSize.height())};
    if (options.landscape)
        args << QStringLiteral("--landscape");
    if (options.waitsForTypesetting)
        args << QStringLiteral("--typeset");
    return args;
}

std::optional<PdfJobOptions> ParsePdfJobArguments(const QStringList& arguments)
{
    PdfJobOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        if (name == QLatin1String("--landscape")) {
            options.landscape = true;
            continue;
        }
        if (name == QLatin1String("--typeset")) {
            options.waitsForTypesetting = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const QString& value = arguments[++i];
        bool ok = true;
        if (name == QLatin1String("--layout"))
            options.layoutFile = value;
        else if (name == QLatin1String("--output"))
            options.output = value;
        else if (name == QLatin1String("--assets"))
            options.assetsRoot = value;
        else if (name == QLatin1String("--web-assets"))
            options.webAssets = value;
        else if (name == QLatin1String("--load-timeout"))
            options.loadTimeoutMs = value.toInt(&ok);
        else if (name == QLatin1String("--view"))
            options.viewSize = QSize(value.section(u'x', 0, 0).toInt(&ok), value.section(u'x', 1, 1).toInt());
        else
            return std::nullopt;
        if (!ok)
            return std::nullopt;
    }
    if (options.layoutFile.isEmpty() || options.output.isEmpty())
        return std::nullopt;
    options.viewSize = options.viewSize.expandedTo(QSize(800, 600));
    return options;
}

PdfJob::PdfJob(const PdfJobOptions& options, QObject* parent)
    : QObject(parent)
    , options_(options)
    , loadTimer_(new QTimer(this))
{
    loadTimer_->setSingleShot(true);
    connect(loadTimer_, &QTimer::timeout, this, [this] {
        if (!loaded_)
            End(false, QLatin1String(pdf_job::kLoad));
    });
}

PdfJob::~PdfJob() { delete view_; }

void PdfJob::Start()
{
    // Shown as far as the engine can tell, so that the page runs at full pace (a hidden page's timers are
    // throttled), yet never on screen.
    view_ = new QWebEngineView;
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setAttribute(Qt::WA_ShowWithoutActivating);
    view_->setAttribute(Qt::WA_QuitOnClose, false);
    view_->resize(options_.viewSize);
    // The program's profile, policy and walls; the bridge is heard only for the end of typesetting.
    page_ = new AppWebPage(view_);
    page_->openExternal = nullptr;
    view_->setPage(page_);
    connect(page_, &QWebEnginePage::loadFinished, this, &PdfJob::OnLoadFinished);
    connect(page_, &QWebEnginePage::loadProgress, this, [this](int progress) {
        if (!loaded_ && progress > 0)
            loadTimer_->start(options_.loadTimeoutMs);
    });
    connect(page_->Bridge(), &PageBridge::typesetFinished, this, &PdfJob::OnTypesetFinished);
    connect(page_, &QWebEnginePage::pdfPrintingFinished, this,
            [this](const QString&, bool ok) { End(ok, ok ? QString() : QLatin1String(pdf_job::kPrint)); });
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    End(false, QLatin1String(pdf_job::kCrashed));
            });
    view_->show();
    emit stageReached(QLatin1String(pdf_job::kLoading));
    PreparedPage prepared;
    prepared.file = options_.layoutFile;
    page_->ShowPrepared(prepared);
    loadTimer_->start(options_.loadTimeoutMs);
}

void PdfJob::OnLoadFinished(bool ok)
{
    if (ended_ || loaded_)
        return;
    if (!ok) {
        // A load cut short is followed by another; one that ends with nothing loading after it failed.
        QTimer::singleShot(0, this, [this] {
            if (!ended_ && !loaded_ && !page_->isLoading())
                End(false, QLatin1String(pdf_job::kLoad));
        });
        return;
    }
    loadTimer_->stop();
    loaded_ = true;
    if (options_.waitsForTypesetting && !typeset_)
        emit stageReached(QLatin1String(pdf_job::kTypesetting));
    OutputWhenReady();
}

void PdfJob::OnTypesetFinished(bool done)
{
    if (ended_ || !options_.waitsForTypesetting || typeset_)
        return;
    if (!done) {
        End(false, QLatin1String(pdf_job::kTypeset)); // formulas left as TeX source are never output
        return;
    }
    typeset_ = true;
    OutputWhenReady();
}

void PdfJob::OutputWhenReady()
{
    if (ended_ || writing_ || !loaded_ || (options_.waitsForTypesetting && !typeset_))
        return;
    writing_ = true;
    emit stageReached(QLatin1String(pdf_job::kWriting));
    const QPageLayout layout(QPageSize(QPageSize::A4),
                             options_.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 8, 0, 8),
                             QPageLayout::Millimeter);
    page_->printToPdf(options_.output, layout);
}

void PdfJob::End(bool ok, const QString& cause)
{
    if (ended_)
        return;
    ended_ = true;
    loadTimer_->stop();
    emit ended(ok, cause);
}

namespace {

void Say(const QString& line)
{
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int RunPdfJob(const PdfJobOptions& options)
{
    WebHost::Instance().SetAssetsRoot(options.assetsRoot);
    if (!options.webAssets.isEmpty())
        WebHost::Instance().SetWebAssetsFolder(options.webAssets);
    auto* job = new PdfJob(options);
    QObject::connect(job, &PdfJob::stageReached, job, &Say);
    QObject::connect(job, &PdfJob::ended, job, [](bool ok, const QString& cause) {
        if (ok) {
            Say(QLatin1String(pdf_job::kWritten));
            // The file is whole and nothing else is kept: the engine's slow teardown of a large page would only
            // hold the process, and its render processes end with it.
            std::_Exit(0);
        }
        Say(QLatin1String(pdf_job::kFailed) + u' ' + cause);
        std::_Exit(1);
    });
    job->Start();
    return QCoreApplication::exec();
}
