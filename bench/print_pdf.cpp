// PDF export of stored answers full of formulas (30 KB and 1 MB) through the program's own print flow, from the
// Export command of the query window to the written file (made by the program's PDF helper process, whose start
// is counted), against the time a bare page takes to typeset the same formulas (MathJax alone, nothing else on
// the page), in wall time and in the CPU time of the whole process tree (this process, its render processes, the
// helper and every process under it); the longest time the UI thread is kept from a 10 ms timer during the export;
// and the highest total resident memory of the helper's render processes at one moment (every page it prints at
// once), against that of the bare page's. Then all of it again held to two cores (taskset -c 0,1), program and bare
// page alike. Repetitions are interleaved; medians are printed beside goal and floor, with the load. Run under
// xvfb-run with a window manager and QTWEBENGINE_DISABLE_SANDBOX=1.
#include "app/app_commands.h"
#include "app/application.h"
#include "app/document_view.h"
#include "app/print_flow.h"
#include "core/database.h"
#include "platform/detached_process.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"
#include "render/markdown.h"

#include "bench/bench_ratio.h"
#include "bench/answer_profile.h"
#include "bench/render_memory.h"
#include "bench/stall_trace.h"
#include "bench/ui_stall.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QProgressDialog>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kDefaultRepetitions = 3;
constexpr double kPdfGoal = 2;
constexpr double kPdfFloor = 3;
constexpr double kStallGoalMs = 100;
constexpr double kStallFloorMs = 250;
constexpr double kMemoryGoal = 1.5;
constexpr int kCaseLimitMs = 600000;

// The CPU time (user and system) of this process and every process under it, read from /proc by a sampler thread
// every 40 ms while a case runs: each process counts from the first value seen in the case (from 0 for
// one started during it) to the last, so a process that ends is counted up to its last sample. The bench's own
// sampler threads (named "bench-sampler") are left out.
class TreeCpu {
public:
    void Start()
    {
        stop_ = false;
        first_.clear();
        last_.clear();
        Sample(true);
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "bench-sampler");
            while (!stop_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                Sample(false);
            }
            Sample(false);
        });
    }
    // The tree's CPU time in the case, in ms; with QUILLORA_BENCH_CPU_DETAIL set, each process's share on stdout.
    double StopMs()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        double total = 0;
        std::vector<std::pair<double, QString>> shares;
        for (const auto& [key, ms] : last_) {
            const auto first = first_.find(key);
            const double share = ms - (first == first_.end() ? 0 : first->second);
            total += share;
            shares.emplace_back(share, QStringLiteral("%1 %2").arg(key.first).arg(kinds_[key]));
        }
        if (!qEnvironmentVariableIsEmpty("QUILLORA_BENCH_CPU_DETAIL")) {
            std::sort(shares.rbegin(), shares.rend());
            for (const auto& [ms, what] : shares) {
                if (ms >= 100)
                    std::printf("    cpu %8.0f ms  %s\n", ms, qPrintable(what));
            }
        }
        return std::max(0.0, total);
    }

private:
    using Key = std::pair<qint64, unsigned long long>; // pid and start time: a reused pid is another process

    void Sample(bool initial)
    {
        static const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        const qint64 self = QCoreApplication::applicationPid();
        std::map<qint64, qint64> parents;
        std::map<qint64, std::pair<unsigned long long, double>> cpu;
        QDir proc(QStringLiteral("/proc"));
        for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const qsizetype end = text.lastIndexOf(')');
            if (end < 0)
                continue;
            // After the name: state, ppid, ... utime (14th field of the line), stime, ..., starttime (22nd).
            const QList<QByteArray> f = text.mid(end + 2).split(' ');
            if (f.size() < 20)
                continue;
            parents[pid] = f[1].toLongLong();
            cpu[pid] = {f[19].toULongLong(), (f[11].toDouble() + f[12].toDouble()) * tick};
        }
        cpu[self].second = OwnCpuMs(self, tick);
        for (const auto& [pid, value] : cpu) {
            if (pid != self && !bench::DescendsFrom(pid, self, parents))
                continue;
            const Key key{pid, value.first};
            if (initial)
                first_[key] = value.second;
            last_[key] = value.second;
            if (!kinds_.count(key))
                kinds_[key] = KindOf(pid);
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::map<Key, double> first_;
    std::map<Key, double> last_;
    std::map<Key, QString> kinds_;

    // This process's CPU time but that of its sampler threads.
    static double OwnCpuMs(qint64 self, double tick)
    {
        double ms = 0;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(self);
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks + u'/' + task + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const qsizetype open = text.indexOf('(');
            const qsizetype end = text.lastIndexOf(')');
            if (open < 0 || end < 0 || text.mid(open + 1, end - open - 1) == "bench-sampler")
                continue;
            const QList<QByteArray> f = text.mid(end + 2).split(' ');
            if (f.size() > 12)
                ms += (f[11].toDouble() + f[12].toDouble()) * tick;
        }
        return ms;
    }

    static QString KindOf(qint64 pid)
    {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> args = file.readAll().split('\0');
        QString kind = QString::fromLocal8Bit(args.value(0)).section(u'/', -1);
        for (const QByteArray& arg : args) {
            if (arg.startsWith("--type="))
                kind += u' ' + QString::fromLatin1(arg.mid(7));
        }
        return kind;
    }
};

// A worked answer of about the given size: prose with inline formulas, a displayed derivation, now and then a
// table of values and a code block; about five formulas a kilobyte.
std::string FormulaAnswer(std::size_t size)
{
    std::string text = "Разберём задачу по шагам.\n\n";
    for (int i = 0; text.size() < size; ++i) {
        const std::string n = std::to_string(i);
        text += bench::Filler(i * 3, 300) + " При $n = " + n + "$ имеем $\\lambda_{" + n
                + "} = \\sqrt{\\alpha^2 + \\beta_{" + n + "}^2}$. " + bench::Filler(i * 3 + 1, 200) + "\n\n";
        text += "$$\\sum_{k=0}^{" + n + "} \\binom{" + n + "}{k} x^k y^{" + n + "-k} = (x + y)^{" + n
                + "}, \\qquad \\int_{-\\infty}^{\\infty} e^{-" + n + " t^2}\\,dt = \\sqrt{\\frac{\\pi}{" + n
                + "}}$$\n\n";
        if (i % 20 == 0)
            text += "| $k$ | $x_k$ | $f(x_k)$ |\n|---|---|---|\n| 1 | $\\pi/" + n + "$ | $\\sin x_1$ |\n| 2 | $e^{" + n
                    + "}$ | $\\ln x_2$ |\n\n";
        if (i % 15 == 0)
            text += "```python\ndef f(x):\n    return x ** " + n + "\n```\n\n";
    }
    return text;
}

// The program's commands with the exported file recorded and handed to a program that opens nothing, started
// as the program starts the desktop's opener, so that the hand-off is timed as the user meets it.
class RecordingCommands : public AppCommands {
public:
    using AppCommands::AppCommands;
    QStringList exported;
    bool OpenWithDesktop(const QUrl& url, std::function<void(const QString&)>) override
    {
        const QString path = url.toLocalFile();
        exported.append(path);
        return StartDetachedProgram(QStringLiteral("true"), {path});
    }
    void ShowWarning(const QString&, const QString&) override { }
};

struct CaseRun {
    bool ran = false;
    // The export outlasted the case's window: ms is how long it had run by then, a lower bound.
    bool pastWindow = false;
    double ms = 0;
    double cpuMs = 0; // of the whole process tree: this process, its render processes, the helper and its own
    double stallMs = 0;
    double peakMb = 0; // of the render process of the case's page
    qint64 renderPid = 0;
    qint64 helperPid = 0; // the PDF helper's
    double helperMb = 0; // the helper's own peak (its browser side)
    double largestRendererMb = 0; // the largest of the helper's render processes
    std::vector<std::pair<QString, qint64>> stages; // the progress box's texts, each with when it first showed
    qsizetype layoutChars = 0;
    QString failure;
};

// The answer's formulas in a page with MathJax and nothing else (no styles, no highlighting, no bridge), loaded
// and driven by the print layout's own script, in a view drawn as the print flow's is (a window never put on
// screen); the time from the load to MathJax's typesetting and its fonts done.
CaseRun BareTypeset(const QString& body, const QString& tempFolder, bench::RenderMemorySampler& memory)
{
    CaseRun run;
    const QString html
        = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>"
                         "['done', 'failed'].forEach(function (state) {"
                         " document.addEventListener('quillora-typeset-' + state, function () {"
                         " document.title = state === 'done' ? 'typeset' : 'failed'; }); });</script>"
                         // MathJax loaded and driven as in the print layout: the same output, a batch a task.
                         "<script src=\"https://appassets/quillora/print-ready.js\"></script></head><body>")
          + body + QStringLiteral("</body></html>");
    QWebEngineView view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setAttribute(Qt::WA_QuitOnClose, false);
    view.resize(1100, 800);
    auto* page = new QWebEnginePage(WebHost::Instance().Profile(), &view);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    view.setPage(page);
    view.show();
    QString title;
    QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString& t) { title = t; });
    bool died = false;
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, [&] { died = true; });
    const QString file = tempFolder + QStringLiteral("/bare.html");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(html.toUtf8()) <= 0) {
        run.failure = QStringLiteral("the bare page could not be written");
        return run;
    }
    out.close();
    QElapsedTimer clock;
    TreeCpu cpu;
    memory.Start();
    cpu.Start();
    clock.start();
    page->load(WebHost::Instance().ServeFile(file));
    const bool ended = bench::WaitFor(
        [&] { return died || title == QLatin1String("typeset") || title == QLatin1String("failed"); }, kCaseLimitMs);
    const qint64 elapsed = clock.elapsed();
    run.cpuMs = cpu.StopMs();
    memory.Stop();
    run.renderPid = page->renderProcessPid();
    run.peakMb = memory.Peak(run.renderPid);
    if (!ended) {
        run.failure = QStringLiteral("the bare page did not finish typesetting");
        return run;
    }
    if (died) {
        run.failure = QStringLiteral("the bare page's render process died while typesetting");
        return run;
    }
    run.ms = static_cast<double>(elapsed);
    if (title != QLatin1String("typeset")) {
        run.failure = QStringLiteral("MathJax failed in the bare page");
        return run;
    }
    run.ran = true;
    return run;
}

// With QUILLORA_BENCH_KEEP_LAYOUT=<folder>: the layout the helper was given, kept there with the helper's arguments
// (to run the helper alone on it).
void KeepLayout(const PrintFlow& flow)
{
    const QString folder = qEnvironmentVariable("QUILLORA_BENCH_KEEP_LAYOUT");
    if (folder.isEmpty())
        return;
    const QString kept = folder + QStringLiteral("/layout-%1.html").arg(flow.Layout().size());
    QFile::remove(kept);
    QFile::copy(flow.LayoutFile(), kept);
    std::printf("layout kept in %s; helper arguments: %s\n", qPrintable(kept),
                qPrintable(flow.Helper()->arguments().join(u' ')));
}

// The Export command of the query window in PDF, to the exported file; the longest UI-thread stall meanwhile.
CaseRun ExportPdf(AppCommands& commands, RecordingCommands& recorded, DocumentView* view, bench::GapMeter& meter,
                  bench::RenderMemorySampler& memory)
{
    CaseRun run;
    const qsizetype before = recorded.exported.size();
    QElapsedTimer clock;
    qint64 doneAt = -1;
    TreeCpu cpu;
    memory.Start();
    cpu.Start();
    run.stallMs = meter.Measure(
                      [&] {
                          clock.start();
                          commands.Export(view, ExportFormat::Pdf);
                      },
                      [&] {
                          if (const PrintFlow* flow = view->findChild<PrintFlow*>()) {
                              run.layoutChars = std::max(run.layoutChars, flow->Layout().size());
                              if (flow->Helper() && flow->Helper()->processId() > 0) {
                                  if (run.helperPid == 0)
                                      KeepLayout(*flow);
                                  run.helperPid = flow->Helper()->processId();
                              }
                              const QString stage = flow->Progress() ? flow->Progress()->labelText() : QString();
                              if (!stage.isEmpty() && (run.stages.empty() || run.stages.back().first != stage))
                                  run.stages.emplace_back(stage, clock.elapsed());
                          }
                          if (doneAt < 0 && recorded.exported.size() > before)
                              doneAt = clock.elapsed();
                          return doneAt >= 0;
                      },
                      200, kCaseLimitMs)
                  * 1000.0;
    run.cpuMs = cpu.StopMs();
    memory.Stop();
    const auto [renderPid, peakMb] = memory.HighestRendererUnder(run.helperPid);
    run.renderPid = renderPid;
    run.largestRendererMb = peakMb;
    // The helper may print a long layout in several pages at once: all of them count.
    run.peakMb = memory.PeakRenderTotalUnder(run.helperPid);
    run.helperMb = memory.Peak(run.helperPid);
    if (run.helperPid == 0) {
        run.failure = QStringLiteral("the export was made by no helper process");
        return run;
    }
    if (doneAt < 0) {
        const PrintFlow* flow = view->findChild<PrintFlow*>();
        if (flow && flow->Running() != PrintFlow::Job::None) {
            // Still printing at the end of the window: counted as taking at least the window. The job is waited
            // for all the same, so that the next case runs alone.
            run.pastWindow = true;
            run.ms = static_cast<double>(clock.elapsed());
            run.failure = QStringLiteral("the PDF had not come after %1 ms, past the case's window; counted as "
                                         "taking that long")
                              .arg(clock.elapsed());
            bench::WaitFor([&] { return recorded.exported.size() > before || flow->Running() == PrintFlow::Job::None; },
                           kCaseLimitMs);
        } else {
            run.failure = QStringLiteral("the job ended without a PDF");
        }
        if (recorded.exported.size() > before)
            QFile::remove(recorded.exported.last());
        return run;
    }
    QFile pdf(recorded.exported.last());
    if (!pdf.open(QIODevice::ReadOnly) || !pdf.read(5).startsWith("%PDF")) {
        run.failure = QStringLiteral("the exported file is not a PDF");
        return run;
    }
    pdf.close();
    QFile::remove(recorded.exported.last());
    run.ms = static_cast<double>(doneAt);
    run.ran = true;
    return run;
}

void PrintMedianMs(const char* caption, const std::vector<double>& values)
{
    if (values.empty())
        std::printf("%-58s  not measured\n", caption);
    else
        std::printf("%-58s  median %8.0f ms\n", caption, bench::Median(values));
}

struct Answer {
    const char* name = "";
    std::int64_t id = 0;
    const std::string* text = nullptr;
    DocumentView* view = nullptr;
    QString body; // rendered, for the bare page
    std::vector<double> pdfMs, bareMs, ratios, stallMs, memoryRatios;
    std::vector<double> pdfCpuMs, bareCpuMs, cpuRatios;
    int pastWindow = 0; // exports counted at their window's length
    int failed = 0; // runs that gave no time at all
    bool goalled = false; // the goals are the large answer's
};

// The program started as it starts, drawn the way it draws, on the stored answers; exports are recorded.
std::unique_ptr<CVantorelApp> StartProgram(const QString& data, const QString& root, const QString& assets,
                                           RecordingCommands*& recorded)
{
    // Nothing here may reach a network service.
    qputenv("QUILLORA_SERVICE_URL", "http://127.0.0.1:9");
    AppOptions options;
    options.folders.emplace(data, root + QStringLiteral("/docs"), root + QStringLiteral("/pics"));
    options.webAssetFolders = QStringList{assets};
    options.pdfHelper = QStringLiteral(QUILLORA_PDF_HELPER);
    options.installNotifier = false;
    options.openJournal = false;
    options.makeCommands = [&recorded](CVantorelApp& app) {
        auto made = std::make_unique<RecordingCommands>(app);
        recorded = made.get();
        return made;
    };
    auto app = std::make_unique<CVantorelApp>(std::move(options));
    if (!app->InitInstance() || !app->MainWindow() || !app->Context().WebView2() || !recorded) {
        std::fprintf(stderr, "the program did not start in the web engine form: nothing ran\n");
        return nullptr;
    }
    app->MainWindow()->resize(1100, 800);
    app->MainWindow()->show();
    bench::WaitFor([] { return false; }, 1000);
    return app;
}

// The query window of each answer, open in the web engine, and the answer rendered for the bare page.
bool OpenAnswers(CVantorelApp& app, std::vector<Answer>& answers)
{
    CMyMarkdown markdown(app.Context().languageNames);
    for (Answer& a : answers) {
        a.body = QString::fromStdString(markdown.Render(*a.text));
        CVantorelDoc* doc = app.OpenQueryDocument(a.id);
        a.view = doc ? app.ViewOf(doc) : nullptr;
        if (!a.view || !a.view->WebPage()) {
            std::fprintf(stderr, "the query window of the %s answer did not open in the web engine: nothing ran\n",
                         a.name);
            return false;
        }
    }
    bench::WaitFor([] { return false; }, 3000); // the windows' own pages settle
    return true;
}

// The figures of one repetition of an answer, counted and printed.
void Record(int k, Answer& a, const CaseRun& bare, const CaseRun& pdf)
{
    std::printf("repetition %d, %s answer: print layout of %lld characters, bare page body of %lld\n", k + 1, a.name,
                static_cast<long long>(pdf.layoutChars), static_cast<long long>(a.body.size()));
    std::string stages;
    for (const auto& [text, at] : pdf.stages)
        stages += " \"" + text.toStdString() + "\" at " + std::to_string(at) + " ms;";
    std::printf("repetition %d, %s answer: stages of the export:%s\n", k + 1, a.name, stages.c_str());
    for (const CaseRun* run : {&bare, &pdf}) {
        if (!run->ran)
            std::printf("repetition %d, %s answer: %s\n", k + 1, a.name, qPrintable(run->failure));
    }
    if (bare.ran)
        a.bareMs.push_back(bare.ms);
    else
        ++a.failed;
    if (pdf.ran || pdf.pastWindow) {
        a.pdfMs.push_back(pdf.ms);
        a.stallMs.push_back(pdf.stallMs);
        a.pastWindow += pdf.pastWindow ? 1 : 0;
    } else {
        ++a.failed;
    }
    if (bare.ran && (pdf.ran || pdf.pastWindow)) {
        a.ratios.push_back(pdf.ms / bare.ms);
        std::printf("repetition %d, %s answer: PDF %.0f ms, bare typesetting %.0f ms, ratio %.2f, longest "
                    "UI-thread stall %.0f ms (load %s)\n",
                    k + 1, a.name, pdf.ms, bare.ms, pdf.ms / bare.ms, pdf.stallMs, bench::LoadAverage().c_str());
    }
    if (bare.ran && pdf.ran && bare.cpuMs > 0) {
        a.pdfCpuMs.push_back(pdf.cpuMs);
        a.bareCpuMs.push_back(bare.cpuMs);
        a.cpuRatios.push_back(pdf.cpuMs / bare.cpuMs);
        std::printf("repetition %d, %s answer: CPU time of the process tree: PDF %.0f ms, bare typesetting %.0f ms, "
                    "ratio %.2f\n",
                    k + 1, a.name, pdf.cpuMs, bare.cpuMs, pdf.cpuMs / bare.cpuMs);
    }
    std::printf("repetition %d, %s answer: render processes' peak total %.0f MB printing (the largest %.0f MB, pid "
                "%lld, under the helper %lld, whose own peak was %.0f MB), %.0f MB for the bare page (pid %lld)\n",
                k + 1, a.name, pdf.peakMb, pdf.largestRendererMb, static_cast<long long>(pdf.renderPid),
                static_cast<long long>(pdf.helperPid), pdf.helperMb, bare.peakMb,
                static_cast<long long>(bare.renderPid));
    if (bare.ran && pdf.ran && bare.peakMb > 0 && pdf.peakMb > 0)
        a.memoryRatios.push_back(pdf.peakMb / bare.peakMb);
}

// One repetition: the bare page and the export of each answer, in turns whose order changes every repetition.
void RunRepetition(int k, std::vector<Answer>& answers, CVantorelApp& app, RecordingCommands& recorded,
                   const QString& tempFolder, bench::GapMeter& meter, bench::StallTracer* tracer)
{
    bench::RenderMemorySampler memory;
    for (int j = 0; j < 2; ++j) {
        Answer& a = answers[(k + j) % 2];
        CaseRun bare, pdf;
        const auto exportPdf = [&] {
            if (tracer)
                bench::StallTracer::Mark("PDF export begins:", a.name);
            pdf = ExportPdf(app.Commands(), recorded, a.view, meter, memory);
            if (tracer)
                bench::StallTracer::Mark("PDF export ends:", a.name);
        };
        if ((k + j) % 2 == 0) {
            bare = BareTypeset(a.body, tempFolder, memory);
            exportPdf();
        } else {
            exportPdf();
            bare = BareTypeset(a.body, tempFolder, memory);
        }
        Record(k, a, bare, pdf);
    }
}

void PrintGoal(const std::string& caption, const std::vector<double>& values, const char* unit, double goal,
               double floor)
{
    if (values.empty()) {
        std::printf("%-58s  not measured\n", caption.c_str());
        return;
    }
    const double v = bench::Median(values);
    std::printf("%-58s  median %6.2f%s   goal <= %.2f%s %s", caption.c_str(), v, unit, goal, unit,
                v <= goal ? "met" : "MISSED");
    if (floor > 0)
        std::printf("   floor <= %.2f%s %s", floor, unit, v <= floor ? "held" : "BROKEN");
    std::printf("\n");
}

void PrintSummary(const Answer& a, int repetitions)
{
    std::printf("%s answer: %d repetitions, %zu ratios counted, %d of them with the export past its %d s window "
                "(counted at the window), %d runs failed\n",
                a.name, repetitions, a.ratios.size(), a.pastWindow, kCaseLimitMs / 1000, a.failed);
    const std::string caption = std::string("PDF of the ") + a.name + " answer / bare page typesetting it";
    const std::string memory = std::string("render processes' peak, PDF of the ") + a.name + " answer / bare page";
    const std::string cpuCaption = std::string("CPU time, PDF of the ") + a.name + " answer / bare page";
    if (a.goalled) {
        PrintGoal(caption, a.ratios, "x", kPdfGoal, kPdfFloor);
        PrintGoal(cpuCaption, a.cpuRatios, "x", kPdfGoal, kPdfFloor);
        PrintGoal(memory, a.memoryRatios, "x", kMemoryGoal, 0);
    } else {
        for (const auto& [what, values] : {std::pair{&caption, &a.ratios}, std::pair{&cpuCaption, &a.cpuRatios},
                                           std::pair{&memory, &a.memoryRatios}}) {
            if (values->empty())
                std::printf("%-58s  not measured\n", what->c_str());
            else
                std::printf("%-58s  median %6.2fx   (no goal of its own)\n", what->c_str(), bench::Median(*values));
        }
    }
    const std::string stall = std::string("longest UI-thread stall, PDF of the ") + a.name + " answer";
    if (a.stallMs.empty()) {
        std::printf("%-58s  not measured\n", stall.c_str());
    } else {
        const double ms = bench::Median(a.stallMs);
        std::printf("%-58s  median %6.0f ms   goal < %.0f ms %s   floor < %.0f ms %s\n", stall.c_str(), ms,
                    kStallGoalMs, ms < kStallGoalMs ? "met" : "MISSED", kStallFloorMs,
                    ms < kStallFloorMs ? "held" : "BROKEN");
    }
    PrintMedianMs((std::string("PDF of the ") + a.name + " answer").c_str(), a.pdfMs);
    PrintMedianMs((std::string("bare page typesetting the ") + a.name + " answer").c_str(), a.bareMs);
    PrintMedianMs((std::string("CPU time, PDF of the ") + a.name + " answer").c_str(), a.pdfCpuMs);
    PrintMedianMs((std::string("CPU time, bare page typesetting the ") + a.name + " answer").c_str(), a.bareCpuMs);
}

} // namespace

// The same bench again with the program, its helper and the bare page alike held to two cores (taskset), its
// output among this one's; unless this run is that one already (QUILLORA_BENCH_CORES set).
int RunOnTwoCores(const QStringList& arguments)
{
    if (!qEnvironmentVariableIsEmpty("QUILLORA_BENCH_CORES"))
        return 0;
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    if (taskset.isEmpty()) {
        std::printf("\nthe two-core case needs taskset: not measured\n");
        return 0;
    }
    std::printf("\n=== the same on two cores (taskset -c 0,1, program and bare page alike) ===\n");
    QProcess again;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLORA_BENCH_CORES"), QStringLiteral("0,1"));
    again.setProcessEnvironment(env);
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(taskset, QStringList{QStringLiteral("-c"), QStringLiteral("0,1")} + arguments);
    if (!again.waitForFinished(-1) || again.exitStatus() != QProcess::NormalExit) {
        std::printf("the two-core run did not finish\n");
        return 1;
    }
    return again.exitCode();
}

int main(int argc, char** argv)
{
    // Started as the program starts, drawn the way it draws.
    RegisterAppAssetsScheme();
    ChooseSceneGraph();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qtApp(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString assets
        = bench::BuiltWebAssets({QStringLiteral("math/es5/tex-chtml.js"), QStringLiteral("quillora/print-ready.js")});
    if (assets.isEmpty())
        return 1;
    const std::string large = FormulaAnswer(1024 * 1024);
    const std::string small = FormulaAnswer(30 * 1024);
    QTemporaryDir root;
    const QString data = bench::StoreAnswers(root.path(), {&large, &small});
    // QUILLORA_BENCH_KEEP_PROFILE=<folder>: the database of the two answers written there, for the program to be
    // started on; nothing is measured.
    if (const QString keep = qEnvironmentVariable("QUILLORA_BENCH_KEEP_PROFILE"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        const bool kept = QFile::copy(data + QStringLiteral("/Kelvatri/Quillora/data/quillora.db"),
                                      keep + QStringLiteral("/quillora.db"));
        std::printf("%s\n", kept ? "profile kept" : "the profile could not be kept");
        return kept ? 0 : 1;
    }
    std::vector<Answer> answers(2);
    answers[0].name = "30 KB";
    answers[0].id = 2;
    answers[0].text = &small;
    answers[1].name = "1 MB";
    answers[1].id = 1;
    answers[1].text = &large;
    answers[1].goalled = true;
    RecordingCommands* recorded = nullptr;
    const std::unique_ptr<CVantorelApp> app = StartProgram(data, root.path(), assets, recorded);
    if (!app || !OpenAnswers(*app, answers))
        return 1;

    std::printf("answers of %zu and %zu bytes; %d cores to use (%s); load average before: %s\n", small.size(),
                large.size(), QThread::idealThreadCount(),
                qEnvironmentVariableIsEmpty("QUILLORA_BENCH_CORES") ? "all"
                                                                    : qgetenv("QUILLORA_BENCH_CORES").constData(),
                bench::LoadAverage().c_str());
    const int repetitions = qEnvironmentVariableIntValue("QUILLORA_BENCH_REPETITIONS") > 0
                                ? qEnvironmentVariableIntValue("QUILLORA_BENCH_REPETITIONS")
                                : kDefaultRepetitions;
    bench::GapMeter meter;
    // QUILLORA_BENCH_STALL_TRACE=<ms>: the UI thread's stacks during every stall longer than that, on stderr.
    std::unique_ptr<bench::StallTracer> tracer;
    if (qEnvironmentVariableIntValue("QUILLORA_BENCH_STALL_TRACE") > 0)
        tracer = std::make_unique<bench::StallTracer>(qEnvironmentVariableIntValue("QUILLORA_BENCH_STALL_TRACE"));
    for (int k = 0; k < repetitions; ++k)
        RunRepetition(k, answers, *app, *recorded, root.path(), meter, tracer.get());

    std::printf("\n");
    for (const Answer& a : answers)
        PrintSummary(a, repetitions);
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    app->ExitInstance();
    return RunOnTwoCores(QCoreApplication::arguments());
}
