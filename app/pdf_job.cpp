#include "app/pdf_job.h"

#include "app/pdf_join.h"
#include "platform/web_host.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QThread>
#include <QTimer>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

QString SheetData(const PdfJobOptions& options)
{
    QSizeF sheet = options.sheetMm;
    if (options.landscape)
        sheet.transpose();
    const QMarginsF& m = options.marginsMm;
    const QString rule = QStringLiteral("@page { size: %1mm %2mm; margin: %3mm %4mm %5mm %6mm; }")
                             .arg(sheet.width())
                             .arg(sheet.height())
                             .arg(m.top())
                             .arg(m.right())
                             .arg(m.bottom())
                             .arg(m.left());
    // The text's height on a sheet in CSS pixels, less the first sheet's top padding, for the print script's fit.
    constexpr double kPxPerMm = 96 / 25.4;
    const double height = (sheet.height() - m.top() - m.bottom() - 15) * kPxPerMm;
    return QStringLiteral("window.quilloraSheet = {height: %2, page: '%1'};")
        .arg(rule)
        .arg(std::max(100, static_cast<int>(height)));
}

} // namespace

struct PdfJob::Part {
    int index = 0;
    QWebEngineView* view = nullptr;
    AppWebPage* page = nullptr;
    QTimer* loadTimer = nullptr;
    bool loaded = false;
    bool typeset = false;
    bool printing = false;
};

PdfJob::PdfJob(const PdfJobOptions& options, QObject* parent)
    : QObject(parent)
    , options_(options)
{
}

PdfJob::~PdfJob()
{
    for (const auto& part : parts_)
        delete part->view;
}

void PdfJob::Start()
{
    count_ = PdfPartCount(QFileInfo(options_.layoutFile).size(), options_);
    emit stageReached(QLatin1String(pdf_job::kLoading));
    if (count_ > 1) {
        StartSplit();
        return;
    }
    toMake_ = {0};
    atOnce_ = 1;
    StartParts();
}

void PdfJob::StartParts()
{
    while (!ended_ && running_ < atOnce_ && started_ < static_cast<int>(toMake_.size())) {
        ++running_;
        StartPart(toMake_[started_++]);
    }
}

// A page in a window never put on screen; the place script runs before the layout's own.
PdfJob::Part* PdfJob::NewPage(int index, const QString& file, const QString& place)
{
    parts_.push_back(std::make_unique<Part>());
    Part* part = parts_.back().get();
    part->index = index;
    // Shown as far as the engine can tell, so that the page runs at full pace (a hidden page's timers are
    // throttled), yet never on screen.
    part->view = new QWebEngineView;
    part->view->setAttribute(Qt::WA_DontShowOnScreen);
    part->view->setAttribute(Qt::WA_ShowWithoutActivating);
    part->view->setAttribute(Qt::WA_QuitOnClose, false);
    part->view->resize(options_.viewSize);
    // The program's profile, policy and walls; the bridge is heard only for the end of typesetting.
    part->page = new AppWebPage(part->view);
    part->page->openExternal = nullptr;
    part->view->setPage(part->page);
    // The sheet the job was given, over the one the layout's own rules ask for (the print dialog may have chosen
    // another size, orientation or margins); put last among the page's rules, so that it wins.
    // The page's fit reads the sheet in its world, print-sheet.js puts the rule in in the program's.
    for (const quint32 world : {quint32(QWebEngineScript::MainWorld), quint32(QWebEngineScript::ApplicationWorld)}) {
        QWebEngineScript sheet;
        sheet.setName(QStringLiteral("quillora-print-sheet-data"));
        sheet.setInjectionPoint(QWebEngineScript::DocumentCreation);
        sheet.setWorldId(world);
        sheet.setSourceCode(SheetData(options_));
        part->page->scripts().insert(sheet);
    }
    AddProgramScript(part->page, QStringLiteral("print-sheet.js"));
    if (!place.isEmpty()) {
        QWebEngineScript script;
        script.setName(QStringLiteral("quillora-print-part"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setSourceCode(place);
        part->page->scripts().insert(script);
    }
    part->loadTimer = new QTimer(this);
    part->loadTimer->setSingleShot(true);
    connect(part->loadTimer, &QTimer::timeout, this, [this, part] {
        if (!part->loaded)
            End(false, QLatin1String(pdf_job::kLoad));
    });
    connect(part->page, &QWebEnginePage::loadProgress, this, [this, part](int progress) {
        if (!part->loaded && progress > 0)
            part->loadTimer->start(options_.loadTimeoutMs);
    });
    connect(part->page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    End(false, QLatin1String(pdf_job::kCrashed));
            });
    connect(part->page, &QWebEnginePage::loadFinished, this, [this, part](bool ok) { OnLoadFinished(*part, ok); });
    part->view->show();
    PreparedPage prepared;
    prepared.file = file;
    part->page->ShowPrepared(prepared);
    part->loadTimer->start(options_.loadTimeoutMs);
    return part;
}

// The whole layout is read once, in a page that typesets nothing, and shared out; each part's page then reads
// only its share.
void PdfJob::StartSplit()
{
    NewPage(-1, options_.layoutFile,
            QStringLiteral("window.quilloraPrintPart = {count: %1, split: true};").arg(count_));
}

void PdfJob::OnShares(const QVariant& shares)
{
    if (ended_)
        return;
    const QVariantMap map = shares.toMap();
    const QVariantList texts = map.value(QStringLiteral("parts")).toList();
    if (texts.size() != count_) {
        End(false, QLatin1String(pdf_job::kLoad));
        return;
    }
    texChars_ = map.value(QStringLiteral("tex")).toInt();
    for (int i = 0; i < count_; ++i) {
        if (texts[i].isNull())
            continue; // nothing of its own: it would be a blank sheet
        QFile file(PdfPartLayoutFile(options_.output, i));
        const QByteArray bytes = texts[i].toString().toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush()) {
            End(false, QLatin1String(pdf_job::kLoad));
            return;
        }
        toMake_.push_back(i);
    }
    if (toMake_.empty()) {
        End(false, QLatin1String(pdf_job::kLoad));
        return;
    }
    // The whole layout's page goes before any part's starts.
    parts_.front()->view->deleteLater();
    parts_.front()->view = nullptr;
    parts_.front()->page = nullptr;
    atOnce_ = std::min(PdfPartsAtOnce(options_), static_cast<int>(toMake_.size()));
    StartParts();
}

void PdfJob::StartPart(int index)
{
    const bool whole = count_ == 1;
    Part* part = NewPage(index, whole ? options_.layoutFile : PdfPartLayoutFile(options_.output, index),
                         whole ? QString()
                               : QStringLiteral("window.quilloraPrintPart = {index: %1, count: %2, tex: %3};")
                                     .arg(index)
                                     .arg(count_)
                                     .arg(texChars_));
    connect(part->page->Bridge(), &PageBridge::typesetFinished, this,
            [this, part](bool done) { OnTypesetFinished(*part, done); });
    connect(part->page, &QWebEnginePage::pdfPrintingFinished, this,
            [this, part](const QString&, bool ok) { OnPrinted(*part, ok); });
}

void PdfJob::OnLoadFinished(Part& part, bool ok)
{
    if (ended_ || part.loaded)
        return;
    if (!ok) {
        // A load cut short is followed by another; one that ends with nothing loading after it failed.
        QTimer::singleShot(0, this, [this, p = &part] {
            if (!ended_ && !p->loaded && p->page && !p->page->isLoading())
                End(false, QLatin1String(pdf_job::kLoad));
        });
        return;
    }
    part.loadTimer->stop();
    part.loaded = true;
    if (part.index < 0) {
        part.page->runJavaScript(QStringLiteral("window.quilloraPrintShares || null"), QWebEngineScript::MainWorld,
                                 [this](const QVariant& shares) { OnShares(shares); });
        return;
    }
    if (!std::exchange(loadedAny_, true) && options_.waitsForTypesetting)
        emit stageReached(QLatin1String(pdf_job::kTypesetting));
    OutputWhenReady(part);
}

void PdfJob::OnTypesetFinished(Part& part, bool done)
{
    if (ended_ || !options_.waitsForTypesetting || part.typeset)
        return;
    if (!done) {
        End(false, QLatin1String(pdf_job::kTypeset)); // formulas left as TeX source are never output
        return;
    }
    part.typeset = true;
    OutputWhenReady(part);
}

void PdfJob::OutputWhenReady(Part& part)
{
    if (ended_ || part.printing || !part.loaded || (options_.waitsForTypesetting && !part.typeset))
        return;
    part.printing = true;
    if (++typeset_ == static_cast<int>(toMake_.size()))
        emit stageReached(QLatin1String(pdf_job::kWriting));
    Print(part);
}

void PdfJob::Print(Part& part)
{
    const QPageLayout layout(QPageSize(options_.sheetMm, QPageSize::Millimeter),
                             options_.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, options_.marginsMm,
                             QPageLayout::Millimeter);
    part.page->printToPdf(count_ == 1 ? options_.output : PartFile(part.index), layout);
}

void PdfJob::OnPrinted(Part& part, bool ok)
{
    if (ended_)
        return;
    if (!ok) {
        End(false, QLatin1String(pdf_job::kPrint));
        return;
    }
    // The part's page and its render process go before the next part starts.
    part.view->deleteLater();
    part.view = nullptr;
    part.page = nullptr;
    --running_;
    if (++finished_ < static_cast<int>(toMake_.size())) {
        StartParts();
        return;
    }
    if (count_ == 1) {
        End(true);
        return;
    }
    QStringList printed;
    for (int i = 0; i < count_; ++i) {
        if (QFileInfo::exists(PartFile(i)))
            printed << PartFile(i);
    }
    // Kept to its owner, as the engine keeps a PDF it writes whole.
    const bool joined = !printed.isEmpty() && JoinPdfFiles(printed, options_.output)
                        && QFile::setPermissions(options_.output, QFile::ReadOwner | QFile::WriteOwner);
    End(joined, joined ? QString() : QLatin1String(pdf_job::kPrint));
}

QString PdfJob::PartFile(int index) const { return PdfPartFile(options_.output, index); }

void PdfJob::RemovePartFiles() const
{
    for (int i = 0; i < count_ && count_ > 1; ++i) {
        QFile::remove(PartFile(i));
        QFile::remove(PdfPartLayoutFile(options_.output, i));
    }
}

void PdfJob::End(bool ok, const QString& cause)
{
    if (ended_)
        return;
    ended_ = true;
    for (const auto& part : parts_) {
        if (part->loadTimer)
            part->loadTimer->stop();
    }
    RemovePartFiles();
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
