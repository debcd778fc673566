#include "app/print_flow.h"

#include "app/app_context.h"
#include "app/worker_pool.h"
#include "app/document.h"
#include "app/document_kinds.h"
#include "app/document_view.h"
#include "app/pdf_helper.h"
#include "dialogs/screen_fit.h"
#include "platform/message_box.h"
#include "platform/web_host.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageRanges>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QRegularExpression>
#include <QPrinter>
#include <QProcess>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// The helper's output and the parts of a long export it writes beside it (PdfJob).
void RemovePdfParts(const QString& output)
{
    QFile::remove(output);
    for (int i = 0; i < kPdfMostParts; ++i) {
        QFile::remove(PdfPartFile(output, i));
        QFile::remove(PdfPartLayoutFile(output, i));
    }
}

QPageLayout::Orientation OrientationOf(PageWrap wrap)
{
    // The plain page asks for A4 landscape, the plain page with code and formulas for A4 portrait.
    return wrap == PageWrap::Plain ? QPageLayout::Landscape : QPageLayout::Portrait;
}

// The helper loads its layout from the file whatever the layout's size; written under a new name and renamed,
// so that it is never seen half written.
bool WriteLayoutFile(const QString& html, const QString& path)
{
    const QString fresh = path + QStringLiteral(".new");
    const QByteArray utf8 = html.toUtf8();
    QFile file(fresh);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(utf8) == utf8.size();
    file.close();
    ok = ok && file.error() == QFileDevice::NoError
         && std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        QFile::remove(fresh);
    return ok;
}

// Why a written PDF could not be put where the user gets it, in words: the folder is named, not the call.
QString WhyNotPlaced(const QString& pdf, int error)
{
    const QString folder = QFileInfo(pdf).absolutePath();
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return QStringLiteral("На месте папки «%1» находится файл.").arg(folder);
    if (!info.exists())
        return QStringLiteral("Папку «%1» не удалось создать.").arg(folder);
    if (error == EACCES || error == EPERM || error == EROFS)
        return QStringLiteral("Нет прав на запись в папку «%1».").arg(folder);
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("Недостаточно места на диске.");
    return QStringLiteral("Не удалось записать файл «%1».").arg(pdf);
}

// What a print queue's program said on failing: its last lines, short, as plain text.
QString SenderSaid(QProcess& lp)
{
    QString said = QString::fromLocal8Bit(lp.readAllStandardError()).trimmed();
    if (said.isEmpty())
        said = QString::fromLocal8Bit(lp.readAllStandardOutput()).trimmed();
    constexpr qsizetype kMost = 300;
    if (said.size() > kMost)
        said = said.right(kMost);
    for (QChar& c : said) {
        if (c.category() == QChar::Other_Control && c != u'\n')
            c = u' ';
        else if (c.category() == QChar::Other_Format)
            c = u' ';
    }
    return said;
}

} // namespace

PaperOrder PaperOrderOf(const QPrinter& printer)
{
    PaperOrder order;
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        order.toFile = true;
        order.file = printer.outputFileName();
    } else {
        order.queue = printer.printerName();
    }
    order.title = printer.docName();
    order.copies = std::max(1, printer.copyCount());
    order.collate = printer.collateCopies();
    if (printer.printRange() == QPrinter::PageRange) {
        for (const QPageRanges::Range& range : printer.pageRanges().toRangeList())
            order.pages.append({range.from, range.to});
    }
    switch (printer.duplex()) {
    case QPrinter::DuplexNone: order.sides = PaperOrder::Sides::One; break;
    case QPrinter::DuplexLongSide: order.sides = PaperOrder::Sides::LongEdge; break;
    case QPrinter::DuplexShortSide: order.sides = PaperOrder::Sides::ShortEdge; break;
    case QPrinter::DuplexAuto: order.sides = PaperOrder::Sides::AsQueue; break;
    }
    order.reverse = printer.pageOrder() == QPrinter::LastPageFirst;
    order.queueOptions = DialogQueueOptions(printer);
    return order;
}

QList<QPair<QString, QString>> DialogQueueOptions(const QPrinter& printer)
{
    // The toolkit's print dialog keeps what it sets for the print system (odd or even sheets, banner sheets, sheets
    // per side, a range the server cuts) on its printer's engine as name, value, name, value.
    constexpr auto kQueueOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);
    QPrintEngine* engine = printer.printEngine();
    const QStringList list = engine ? engine->property(kQueueOptions).toStringList() : QStringList();
    QList<QPair<QString, QString>> options;
    static const QRegularExpression kName(QStringLiteral("^[a-z][a-z0-9-]{0,63}$"));
    for (qsizetype i = 0; i + 1 < list.size(); i += 2) {
        const QString& value = list[i + 1];
        const bool plain = std::none_of(value.begin(), value.end(), [](QChar c) {
            return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        });
        if (kName.match(list[i]).hasMatch() && !value.isEmpty() && value.size() <= 256 && plain)
            options.append({list[i], value});
    }
    return options;
}

bool SameSheets(const QPageLayout& a, const QPageLayout& b)
{
    const auto near = [](double x, double y) { return std::abs(x - y) < 0.1; };
    const QSizeF sa = a.pageSize().size(QPageSize::Millimeter);
    const QSizeF sb = b.pageSize().size(QPageSize::Millimeter);
    const QMarginsF ma = a.margins(QPageLayout::Millimeter);
    const QMarginsF mb = b.margins(QPageLayout::Millimeter);
    return a.orientation() == b.orientation() && near(sa.width(), sb.width()) && near(sa.height(), sb.height())
           && near(ma.left(), mb.left()) && near(ma.top(), mb.top()) && near(ma.right(), mb.right())
           && near(ma.bottom(), mb.bottom());
}

QStringList LpArguments(const PaperOrder& order, const QString& file)
{
    QStringList args{QStringLiteral("-d"), order.queue};
    if (!order.title.isEmpty())
        args << QStringLiteral("-t") << order.title;
    args << QStringLiteral("-n") << QString::number(std::max(1, order.copies));
    if (order.copies > 1)
        args << QStringLiteral("-o")
             << (order.collate ? QStringLiteral("collate=true") : QStringLiteral("collate=false"));
    QStringList ranges;
    for (const auto& [from, to] : order.pages) {
        if (from >= 1 && to >= from)
            ranges << (from == to ? QString::number(from) : QStringLiteral("%1-%2").arg(from).arg(to));
    }
    QStringList named; // the options set here; the dialog's own of the same name give way
    const auto option = [&](const QString& name, const QString& value) {
        args << QStringLiteral("-o") << name + u'=' + value;
        named << name;
    };
    if (!ranges.isEmpty())
        option(QStringLiteral("page-ranges"), ranges.join(u','));
    switch (order.sides) {
    case PaperOrder::Sides::AsQueue: break;
    case PaperOrder::Sides::One: option(QStringLiteral("sides"), QStringLiteral("one-sided")); break;
    case PaperOrder::Sides::LongEdge: option(QStringLiteral("sides"), QStringLiteral("two-sided-long-edge")); break;
    case PaperOrder::Sides::ShortEdge: option(QStringLiteral("sides"), QStringLiteral("two-sided-short-edge")); break;
    }
    if (order.reverse)
        option(QStringLiteral("outputorder"), QStringLiteral("reverse"));
    named << QStringLiteral("copies") << QStringLiteral("collate") << QStringLiteral("job-name");
    for (const auto& [name, value] : order.queueOptions) {
        if (!named.contains(name))
            option(name, value);
    }
    // The file is the program's own absolute path: it never reads as an option.
    args << QFileInfo(file).absoluteFilePath();
    return args;
}

// The workers of the flow's jobs write its layout file one at a time, and only for the job that runs now: one
// cancelled while its layout was being built never overwrites the next one's.
struct LayoutWriteGate {
    std::mutex mutex;
    std::atomic<std::uint64_t> latest{0};
};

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
    , gate_(std::make_shared<LayoutWriteGate>())
{
    static int flows = 0;
    serial_ = ++flows;
}

PrintFlow::~PrintFlow()
{
    for (QProcess* process : {helper_, lp_}) {
        if (process) {
            process->disconnect(this);
            process->kill();
            process->waitForFinished(3000);
        }
    }
    if (!pdfPart_.isEmpty())
        RemovePdfParts(pdfPart_);
    if (!layout_.isEmpty())
        QFile::remove(LayoutFile());
}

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

QString PrintFlow::LayoutFile() const
{
    if (env_.pageFolder.isEmpty())
        return {};
    QString path = env_.pageFolder;
    if (!path.endsWith(u'/'))
        path += u'/';
    return path + QStringLiteral("print_%1.html").arg(serial_);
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
    const DocumentKindInfo* info = KindInfo(kind);
    if (!Applies(job, info))
        return false;
    const std::uint64_t ticket = Begin(job, *info);
    if (!BuildLayout(kind, id, ticket)) {
        End(); // the program is closing
        return true;
    }
    ShowProgressLater(ticket);
    return true;
}

bool PrintFlow::Applies(Job job, const DocumentKindInfo* info)
{
    if (!info || !info->printPage)
        return false;
    return job == Job::Pdf ? info->pdfApplies : info->printApplies;
}

std::uint64_t PrintFlow::Begin(Job job, const DocumentKindInfo& info)
{
    orientation_ = OrientationOf(info.printWrap);
    sheets_ = QPageLayout(QPageSize(QPageSize::A4), orientation_, QMarginsF(0, 8, 0, 8), QPageLayout::Millimeter);
    remadeFor_.reset();
    // Only the layout with formulas loads MathJax and the script that tells when it is done.
    waitsForTypesetting_ = info.printWrap == PageWrap::PlainWithHighlight;
    job_ = job;
    layout_.clear();
    SetStage(Stage::Building);
    gate_->latest = ++ticket_;
    return ticket_;
}

bool PrintFlow::BuildLayout(int kind, std::int64_t id, std::uint64_t ticket)
{
    if (!env_.workers)
        return false;
    // A long answer takes a while to render: the layout is built off the UI thread, and a large one is written to
    // its file there too (the file is synced to disk).
    const DocumentPtr doc = view_->Document();
    AppContext* ctx = &view_->Context();
    QPointer<PrintFlow> self(this);
    return env_.workers->Start([doc, ctx, kind, id, self, ticket, gate = gate_, file = LayoutFile()] {
        QString layout = PrintLayout(*doc, kind, id);
        PreparedPage page;
        if (!layout.isEmpty()) {
            const std::lock_guard<std::mutex> lock(gate->mutex);
            if (gate->latest.load() != ticket)
                return; // cancelled meanwhile
            page = PreparePage(layout, file);
            if (page.written && page.file.isEmpty()) {
                page.file = file;
                page.written = !file.isEmpty() && WriteLayoutFile(page.html, file);
                page.html.clear();
            }
        }
        QCoreApplication* qt = QCoreApplication::instance();
        if (ctx->exiting.load() || !qt)
            return;
        QMetaObject::invokeMethod(
            qt,
            [self, ticket, layout = std::move(layout), page = std::move(page)] {
                if (self)
                    self->OnLayoutBuilt(ticket, layout, page);
            },
            Qt::QueuedConnection);
    });
}

void PrintFlow::ShowProgressLater(std::uint64_t ticket)
{
    QPointer<PrintFlow> self(this);
    QTimer::singleShot(env_.progressDelayMs, this, [self, ticket] {
        // Not while the print dialog is up (the PDF is whole, nothing is being sent): the box would stand over the
        // modal dialog and take its input.
        if (self && self->job_ != Job::None && self->ticket_ == ticket && !self->inDialog_)
            self->ShowProgress();
    });
}

void PrintFlow::OnLayoutBuilt(std::uint64_t ticket, const QString& layout, const PreparedPage& page)
{
    if (job_ == Job::None || ticket != ticket_ || stage_ != Stage::Building)
        return; // cancelled meanwhile
    if (layout.isEmpty()) {
        Fail();
        return;
    }
    layout_ = layout;
    if (!page.written || page.file.isEmpty()) {
        SetStage(Stage::Loading);
        Fail(LayoutNotWritten());
        return;
    }
    preparedFile_ = page.file;
    StartHelper(page.file);
}

void PrintFlow::StartHelper(const QString& layoutFile)
{
    SetStage(Stage::Loading);
    pdfPath_ = MakePdfExportPath(env_.tempFolder);
    // Beside the layout, in the temporary folder the exit empties: a helper killed with the program leaves
    // nothing among the exports.
    pdfPart_ = QStringLiteral("%1.%2.pdf.part").arg(LayoutFile()).arg(ticket_);
    PdfJobOptions options;
    options.layoutFile = layoutFile;
    options.output = pdfPart_;
    options.assetsRoot = WebHost::Instance().AssetsRoot();
    options.webAssets = WebHost::Instance().WebAssetsFolder();
    options.landscape = sheets_.orientation() == QPageLayout::Landscape;
    options.sheetMm = sheets_.pageSize().size(QPageSize::Millimeter);
    options.marginsMm = sheets_.margins(QPageLayout::Millimeter);
    options.waitsForTypesetting = waitsForTypesetting_;
    options.loadTimeoutMs = env_.loadTimeoutMs;
    options.viewSize = view_->size();
    auto* helper = new QProcess(this);
    helper_ = helper;
    helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(helper, &QProcess::readyReadStandardOutput, this, &PrintFlow::ReadHelper);
    connect(helper, &QProcess::finished, this, &PrintFlow::OnHelperEnded);
    connect(helper, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Fail(QStringLiteral("Не удалось запустить программу подготовки PDF."));
    });
    helper->start(env_.pdfHelper.isEmpty() ? DefaultPdfHelper() : env_.pdfHelper, PdfJobArguments(options));
}

QString PrintFlow::LayoutNotWritten() const
{
    return QStringLiteral("Не удалось записать страницу документа во временную папку «%1».").arg(env_.pageFolder);
}

void PrintFlow::ReadHelper()
{
    while (helper_ && helper_->canReadLine())
        OnHelperLine(helper_->readLine().trimmed());
}

void PrintFlow::OnHelperLine(const QByteArray& line)
{
    if (job_ == Job::None)
        return;
    if (line == pdf_job::kLoading) {
        SetStage(Stage::Loading);
    } else if (line == pdf_job::kTypesetting) {
        SetStage(Stage::Typesetting);
    } else if (line == pdf_job::kWriting) {
        SetStage(Stage::Writing);
    } else if (line == pdf_job::kWritten) {
        if (job_ == Job::Pdf)
            PdfWritten();
        else
            PaperWritten();
    } else if (line.startsWith(pdf_job::kFailed)) {
        const QByteArray cause = line.mid(qstrlen(pdf_job::kFailed)).trimmed();
        if (cause == pdf_job::kTypeset)
            Fail(QStringLiteral("Формулы документа не удалось набрать."));
        else if (cause == pdf_job::kCrashed)
            Fail(QStringLiteral("Документ слишком велик: процесс подготовки страниц завершился аварийно."));
        else if (cause == pdf_job::kLoad)
            Fail(QStringLiteral("Страница документа не загрузилась."));
        else if (cause == pdf_job::kPrint)
            Fail(QStringLiteral("Не удалось записать PDF-файл во временную папку «%1».").arg(env_.pageFolder));
        else
            Fail();
    }
}

void PrintFlow::OnHelperEnded()
{
    ReadHelper(); // its last lines
    if (job_ != Job::None && helper_)
        Fail(); // ended without its file: it crashed or was killed
}

void PrintFlow::PdfWritten()
{
    const QString part = pdfPart_;
    const QString pdf = pdfPath_;
    const bool placed = std::rename(QFile::encodeName(part).constData(), QFile::encodeName(pdf).constData()) == 0;
    const int error = placed ? 0 : errno;
    End();
    if (!placed)
        Report(true, QStringLiteral("Не удалось экспортировать документ в PDF.\n") + WhyNotPlaced(pdf, error));
    else if (env_.openFile)
        env_.openFile(pdf);
}

void PrintFlow::StopHelper()
{
    if (!helper_)
        return;
    QProcess* helper = std::exchange(helper_, nullptr);
    helper->disconnect(this);
    const QString part = pdfPart_;
    RemovePdfParts(part);
    if (helper->state() == QProcess::NotRunning) {
        helper->deleteLater();
        return;
    }
    // Reaped when it has ended, never waited for here; whatever it wrote meanwhile goes too.
    helper->kill();
    connect(helper, &QProcess::finished, helper, [helper, part] {
        RemovePdfParts(part);
        helper->deleteLater();
    });
}

void PrintFlow::PaperWritten()
{
    // The helper has said its last; it ends by itself, and the PDF stays until the queue has it.
    if (helper_) {
        QProcess* helper = std::exchange(helper_, nullptr);
        helper->disconnect(this);
        if (helper->state() == QProcess::NotRunning)
            helper->deleteLater();
        else
            connect(helper, &QProcess::finished, helper, &QObject::deleteLater);
    }
    if (remadeFor_) {
        // Made again on the sheets the dialog chose: it goes where the dialog said, with no second dialog.
        const PaperOrder order = *std::exchange(remadeFor_, nullptr);
        Deliver(order);
        return;
    }
    CloseProgress();
    inDialog_ = true;
    // Out of the helper's signal: the modal dialog's own event loop does not nest in the dispatch of the helper's
    // output, whose reading goes on meanwhile.
    QPointer<PrintFlow> self(this);
    const std::uint64_t ticket = ticket_;
    QTimer::singleShot(0, this, [self, ticket] {
        if (self && self->job_ == Job::Print && self->ticket_ == ticket)
            self->RunPaperDialog();
    });
}

void PrintFlow::RunPaperDialog()
{
    QPrinter& printer = PaperPrinter();
    printer.setPageLayout(sheets_);
    if (view_->Document())
        printer.setDocName(view_->Document()->Title());
    QPointer<PrintFlow> self(this);
    const std::uint64_t ticket = ticket_;
    QPrintDialog dialog(&printer, view_);
    const int result = env_.runDialog ? env_.runDialog(dialog) : dialog.exec();
    if (!self)
        return; // the window closed meanwhile
    inDialog_ = false;
    if (job_ != Job::Print || ticket_ != ticket)
        return; // the job ended meanwhile
    if (result != QDialog::Accepted) {
        End();
        return;
    }
    const PaperOrder order = env_.orderOf ? env_.orderOf(printer) : PaperOrderOf(printer);
    const QPageLayout chosen = printer.pageLayout();
    if (!SameSheets(chosen, sheets_) && chosen.isValid()) {
        // Another size, orientation or margins: the PDF is made again on those sheets, then goes on its way.
        sheets_ = chosen;
        remadeFor_ = std::make_unique<PaperOrder>(order);
        RemovePdfParts(pdfPart_);
        ShowProgress();
        StartHelper(preparedFile_);
        return;
    }
    Deliver(order);
}

void PrintFlow::Deliver(const PaperOrder& order)
{
    if (!order.toFile) {
        SendToQueue(order);
        return;
    }
    // A file gets the document whole, in order, once: what only a print queue does is said, not silently dropped.
    const bool queueOnly = order.reverse || !order.pages.isEmpty() || order.copies > 1 || !order.queueOptions.isEmpty();
    if (WriteToFile(order.file) && queueOnly && env_.warn)
        env_.warn(QStringLiteral("Документ записан в файл целиком, по порядку и в одном экземпляре: выбор страниц, "
                                 "обратный порядок и число копий применяются только при печати на принтер."));
}

bool PrintFlow::WriteToFile(const QString& target)
{
    // Printing into a file writes the document's PDF there whole, as the export makes it.
    if (target.isEmpty()) {
        Fail(QStringLiteral("Не указан файл, в который печатать."));
        return false;
    }
    QFile pdf(pdfPart_);
    QSaveFile out(target);
    bool ok = pdf.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly);
    while (ok && !pdf.atEnd()) {
        const QByteArray chunk = pdf.read(1 << 20);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    ok = ok && out.commit();
    if (!ok) {
        Fail(WhyNotPlaced(target, out.error() == QFileDevice::NoError ? 0 : EACCES));
        return false;
    }
    End();
    return true;
}

void PrintFlow::SendToQueue(const PaperOrder& order)
{
    if (order.queue.isEmpty()) {
        Fail(QStringLiteral("Принтер не выбран."));
        return;
    }
    const QString lp = env_.lp.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("lp")) : env_.lp;
    if (lp.isEmpty()) {
        // The dialog listed the queue, so the print system runs: only its program for handing jobs over is missing.
        Fail(QStringLiteral("Не найдена программа печати «lp», которая передаёт задания в очередь "
                            "(в Debian она входит в пакет cups-client)."));
        return;
    }
    SetStage(Stage::Sending);
    auto* sender = new QProcess(this);
    lp_ = sender;
    connect(sender, &QProcess::finished, this, &PrintFlow::OnSent);
    connect(sender, &QProcess::errorOccurred, this, [this, lp](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Fail(QStringLiteral("Не удалось запустить программу печати «%1».").arg(lp));
    });
    ShowProgress();
    sender->start(lp, LpArguments(order, pdfPart_));
}

void PrintFlow::OnSent()
{
    if (!lp_ || job_ != Job::Print)
        return;
    const bool ok = lp_->exitStatus() == QProcess::NormalExit && lp_->exitCode() == 0;
    if (ok) {
        End(); // the queue has its own copy of the file
        return;
    }
    const QString said = SenderSaid(*lp_);
    QString reason = lp_->exitStatus() == QProcess::NormalExit
                         ? QStringLiteral("Очередь печати не приняла задание.")
                         : QStringLiteral("Программа печати завершилась аварийно.");
    if (!said.isEmpty())
        reason += u'\n' + said;
    Fail(reason);
}

void PrintFlow::StopSender()
{
    if (!lp_)
        return;
    QProcess* lp = std::exchange(lp_, nullptr);
    lp->disconnect(this);
    if (lp->state() == QProcess::NotRunning) {
        lp->deleteLater();
        return;
    }
    lp->kill();
    connect(lp, &QProcess::finished, lp, &QObject::deleteLater);
}

void PrintFlow::SetStage(Stage stage)
{
    stage_ = stage;
    if (!progress_)
        return;
    switch (stage) {
    case Stage::Building: progress_->setLabelText(QStringLiteral("Подготовка документа…")); break;
    case Stage::Loading: progress_->setLabelText(QStringLiteral("Загрузка документа…")); break;
    case Stage::Typesetting: progress_->setLabelText(QStringLiteral("Набор формул…")); break;
    case Stage::Writing: progress_->setLabelText(QStringLiteral("Запись PDF-файла…")); break;
    case Stage::Sending: progress_->setLabelText(QStringLiteral("Отправка в очередь печати…")); break;
    }
}

void PrintFlow::ShowProgress()
{
    if (progress_)
        return;
    progress_ = MakeProgressBox(QStringLiteral("Отмена"), view_);
    const QString title = job_ == Job::Pdf ? QStringLiteral("Экспорт в PDF") : QStringLiteral("Печать");
    progress_->setWindowTitle(title);
    // The box is as narrow as its texts: wide enough that the title bar shows the caption whole beside its icon
    // and buttons (the window manager draws it in a bold font, somewhat larger), with the program's name that the
    // toolkit puts after it.
    QString shown = title;
    if (!QGuiApplication::applicationDisplayName().isEmpty())
        shown += QStringLiteral(" — ") + QGuiApplication::applicationDisplayName();
    QFont bold = progress_->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    progress_->setMinimumWidth(metrics.horizontalAdvance(shown) * 3 / 2 + 8 * metrics.height());
    FitToScreen(progress_);
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(0);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    SetStage(stage_);
    connect(progress_, &QProgressDialog::canceled, this, &PrintFlow::Cancel);
    progress_->show();
}

void PrintFlow::Cancel()
{
    if (job_ != Job::None)
        End(); // the helper or the sender is killed and the unfinished file removed
}

void PrintFlow::Fail(const QString& reason)
{
    if (job_ == Job::None)
        return;
    QString text = job_ == Job::Pdf ? QStringLiteral("Не удалось экспортировать документ в PDF.")
                                    : QStringLiteral("Не удалось напечатать документ.");
    if (!reason.isEmpty())
        text += u'\n' + reason;
    const bool pdf = job_ == Job::Pdf;
    End();
    Report(pdf, text);
}

void PrintFlow::Report(bool pdf, const QString& text)
{
    if (pdf && env_.reportPdf)
        env_.reportPdf(text);
    else if (env_.report)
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

QPrinter& PrintFlow::PaperPrinter()
{
    // Made for the first printout: making one loads the system's print support, which a PDF never needs.
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer_;
}

void PrintFlow::End()
{
    job_ = Job::None;
    inDialog_ = false;
    gate_->latest = 0; // a layout still being built is not written
    CloseProgress();
    StopSender();
    StopHelper();
    if (!pdfPart_.isEmpty())
        RemovePdfParts(pdfPart_);
    pdfPart_.clear();
    if (!layout_.isEmpty()) {
        const QString file = LayoutFile();
        if (!file.isEmpty())
            QFile::remove(file);
    }
    layout_.clear();
    emit finished();
}
