// A stored 1 MB answer full of formulas, opened through the query window as the program opens it, then scrolled
// to its end a screen at a time: the longest frame while formulas and code are typeset as they come near, an
// absolute time beside the longest frame of a 30 KB answer scrolled the same way in the same run, and the
// resident memory of the page's render process at the end. The first screens of both are timed too. Run under
// xvfb-run with a window manager and QTWEBENGINE_DISABLE_SANDBOX=1.
#include "app/application.h"
#include "app/document_view.h"
#include "core/database.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"

#include "bench/bench_ratio.h"
#include "bench/ui_stall.h"
#include "bench/answer_profile.h"
#include "bench/render_memory.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultRepetitions = 3;
constexpr double kFrameGoalMs = 250;
constexpr double kFrameFloorMs = 500;
constexpr double kMemoryGoalMb = 600;
constexpr double kFirstScreenGoal = 2;
constexpr double kFirstScreenFloor = 6;

// An answer of about the given size: paragraphs with inline formulas, a displayed formula and now and then code.
std::string Answer(std::size_t size)
{
    std::string text
        = "Решение: $x_1 = \\frac{-b + \\sqrt{b^2 - 4ac}}{2a}$ и $x_2 = \\frac{-b - \\sqrt{b^2 - 4ac}}{2a}$.\n\n";
    for (int i = 0; text.size() < size; ++i) {
        text += bench::Filler(i, 300) + " $a_{" + std::to_string(i) + "}^2 + \\sum_{k=1}^{n} k^{"
                + std::to_string(i % 7) + "}$ " + bench::Filler(i + 1, 200) + "\n\n";
        text += "$$\\int_0^{" + std::to_string(i) + "} e^{-t^2}\\,dt = \\frac{\\sqrt{\\pi}}{2}\\operatorname{erf}("
                + std::to_string(i) + ")$$\n\n";
        if (i % 10 == 0)
            text += "```cpp\nint f(int x) { return x * " + std::to_string(i) + "; }\n```\n\n";
    }
    return text;
}

// Runs script in the page and waits for its answer; an invalid variant when none came within ms.
QVariant Eval(QWebEnginePage* page, const QString& script, int ms = 60000)
{
    struct Answer {
        bool came = false;
        QVariant value;
    };
    const auto answer = std::make_shared<Answer>(); // outlives this frame if the engine answers late
    page->runJavaScript(script, [answer](const QVariant& v) {
        answer->came = true;
        answer->value = v;
    });
    bench::WaitFor([&] { return answer->came; }, ms);
    return answer->value;
}

bool PollPage(QWebEnginePage* page, const QString& script, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (Eval(page, script, ms).toBool())
            return true;
        bench::WaitFor([] { return false; }, 20);
    }
    return false;
}

// True once MathJax has typeset every formula that is at least partly in view (and there is one).
const QString kTypesetInView = QStringLiteral(
    "(function () { if (!document.querySelector('mjx-container')) return false;"
    " var h = window.innerHeight; var all = document.querySelectorAll('.math-inline, .math-display');"
    " for (var i = 0; i < all.length; ++i) { var r = all[i].getBoundingClientRect();"
    "  if (r.top > h) break; if (r.bottom >= 0 && !all[i].querySelector('mjx-container')) return false; }"
    " return true; })()");

// The first formula in view without its output, as it stands in the page, and where.
const QString kFirstUntypeset = QStringLiteral(
    "(function () { var h = window.innerHeight; var all = document.querySelectorAll('.math-inline, .math-display');"
    " for (var i = 0; i < all.length; ++i) { var r = all[i].getBoundingClientRect(); if (r.top > h) break;"
    "  if (r.bottom >= 0 && !all[i].querySelector('mjx-container')) return 'formula ' + i + ' of ' + all.length"
    "   + ' at ' + Math.round(r.top) + '..' + Math.round(r.bottom) + ': ' + all[i].outerHTML.slice(0, 300); }"
    " return document.querySelector('mjx-container') ? 'none' : 'no output at all'; })()");

// True once no part of the page waits in a template.
const QString kWhole = QStringLiteral("!document.querySelector('template')");

// Scrolls a screen every fourth frame, as a fast wheel does, until the end of the page, recording the longest
// time between two frames. window.benchScroll holds the result once it is done.
const QString kScroll = QStringLiteral(
    "(function () { window.benchScroll = null; window.scrollTo(0, 0);"
    " var last = 0, longest = 0, frames = 0;"
    " function tick(t) { if (last) longest = Math.max(longest, t - last); last = t; ++frames;"
    "  var end = document.scrollingElement.scrollHeight - window.innerHeight;"
    "  if (window.scrollY >= end - 1) { window.benchScroll = { longest: longest, frames: frames }; return; }"
    "  if (frames % 4 === 0) window.scrollBy(0, window.innerHeight);"
    "  requestAnimationFrame(tick); }"
    " requestAnimationFrame(tick); })()");

// QUILLORA_BENCH_FRAME_TRACE set: what the page did around each frame longer than 100 ms (tasks past 50 ms, the
// formula batches typeset and how long they took), printed after each scroll. For finding long frames, not for
// timing them.
const QString kFrameTrace = QStringLiteral(
    "(function () { var log = window.benchTrace = [];"
    " function at() { return Math.round(performance.now()); }"
    " if (window.PerformanceObserver) new PerformanceObserver(function (list) { list.getEntries().forEach("
    "  function (e) { log.push('task ' + Math.round(e.duration) + ' ms from ' + Math.round(e.startTime)); }); })"
    "  .observe({ entryTypes: ['longtask'] });"
    " if (window.MathJax && MathJax.typesetPromise) { var typeset = MathJax.typesetPromise;"
    "  MathJax.typesetPromise = function (els) { var t = performance.now(); var p = typeset.call(MathJax, els);"
    "   var n = els ? els.length : 'all';"
    "   return p.then(function (v) { log.push('typeset ' + n + ' in ' + Math.round(performance.now() - t)"
    "    + ' ms from ' + Math.round(t)); return v; }); }; }"
    " var beat = performance.now(), pulse = setInterval(function () { var t = performance.now();"
    "  if (t - beat > 100) log.push('MAIN busy ' + Math.round(t - beat) + ' ms ending ' + Math.round(t));"
    "  beat = t; if (window.benchScroll) clearInterval(pulse); }, 10);"
    " log.push('clock ' + Math.round(performance.timeOrigin));"
    " var last = 0; (function frame(t) { if (last && t - last > 100) log.push('FRAME ' + Math.round(t - last)"
    "  + ' ms ending ' + Math.round(t) + ' at y ' + Math.round(window.scrollY) + (performance.memory ? ' heap '"
    "  + Math.round(performance.memory.usedJSHeapSize / 1048576) + ' MB' : '')); last = t;"
    "  if (!window.benchScroll) requestAnimationFrame(frame); })(0); })()");

struct ScrollRun {
    bool ran = false;
    double longestMs = 0;
    double rendererMb = 0;
    QString failure;
};

QMdiSubWindow* SubWindowOf(QWidget* w)
{
    for (; w; w = w->parentWidget()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w))
            return sub;
    }
    return nullptr;
}

void Close(DocumentView* view)
{
    if (QMdiSubWindow* sub = SubWindowOf(view))
        sub->close();
    else
        view->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bench::WaitFor([] { return false; }, 500);
}

// With QUILLORA_BENCH_SHOTS set to a folder, the window as the reader sees it is saved there.
void Shot(CVantorelApp& app, const char* name)
{
    const QString folder = qEnvironmentVariable("QUILLORA_BENCH_SHOTS");
    if (!folder.isEmpty() && app.MainWindow())
        app.MainWindow()->grab().save(folder + u'/' + QLatin1StringView(name) + QStringLiteral(".png"));
}

// Opens the stored query, waits for its first screen typeset (the time of that is firstScreenMs) and for its
// whole body, then scrolls it.
ScrollRun OpenAndScroll(CVantorelApp& app, std::int64_t id, bool scroll, double* firstScreenMs, bool shots = false)
{
    ScrollRun run;
    QElapsedTimer clock;
    clock.start();
    CVantorelDoc* doc = app.OpenQueryDocument(id);
    DocumentView* view = doc ? app.ViewOf(doc) : nullptr;
    if (!view || !view->WebPage()) {
        run.failure = QStringLiteral("the query window did not open in the web engine");
        return run;
    }
    QWebEnginePage* page = view->WebPage();
    if (!PollPage(page, kTypesetInView,
                  qEnvironmentVariableIntValue("QUILLORA_BENCH_FIRST_SCREEN_MS") > 0
                      ? qEnvironmentVariableIntValue("QUILLORA_BENCH_FIRST_SCREEN_MS")
                      : 300000)) {
        run.failure
            = QStringLiteral("the formulas in view were not typeset: ") + Eval(page, kFirstUntypeset).toString();
        Close(view);
        return run;
    }
    if (firstScreenMs)
        *firstScreenMs = static_cast<double>(clock.elapsed());
    if (shots)
        Shot(app, "answer_start");
    if (scroll) {
        if (!PollPage(page, kWhole, 300000)) {
            run.failure = QStringLiteral("the page never held the whole answer");
            Close(view);
            return run;
        }
        bench::WaitFor([] { return false; }, 500);
        const bool trace = !qEnvironmentVariableIsEmpty("QUILLORA_BENCH_FRAME_TRACE");
        // Traced, the program's own UI thread is watched too: a frame waits for it.
        QTimer uiBeat;
        QElapsedTimer uiClock;
        qint64 uiLast = 0;
        if (trace) {
            Eval(page, kFrameTrace);
            uiClock.start();
            uiBeat.setInterval(10);
            QObject::connect(&uiBeat, &QTimer::timeout, [&] {
                const qint64 now = uiClock.elapsed();
                if (now - uiLast > 100)
                    std::fprintf(stderr, "UI thread busy %lld ms ending %lld (wall)\n",
                                 static_cast<long long>(now - uiLast),
                                 static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
                uiLast = now;
            });
            uiBeat.start();
        }
        Eval(page, kScroll);
        if (!PollPage(page, QStringLiteral("!!window.benchScroll"), 600000)) {
            run.failure = QStringLiteral("the scroll did not reach the end");
            Close(view);
            return run;
        }
        // Typesetting started near the end finishes before the memory is read.
        PollPage(page, kTypesetInView, 60000);
        run.longestMs = Eval(page, QStringLiteral("window.benchScroll.longest")).toDouble();
        run.rendererMb = bench::RssMb(page->renderProcessPid());
        if (trace) {
            const QStringList lines = Eval(page, QStringLiteral("window.benchTrace")).toStringList();
            std::fprintf(stderr, "== frame trace of answer %lld\n%s\n", static_cast<long long>(id),
                         qPrintable(lines.join(u'\n')));
        }
        if (shots)
            Shot(app, "answer_end");
    }
    run.ran = true;
    Close(view);
    return run;
}

void PrintRatio(const char* caption, const std::vector<double>& ratios, double goal, double floor)
{
    if (ratios.empty()) {
        std::printf("%-58s  not measured\n", caption);
        return;
    }
    const double r = bench::Median(ratios);
    std::printf("%-58s  median %6.2fx   goal <= %.2fx %s   floor <= %.2fx %s\n", caption, r, goal,
                r <= goal ? "met" : "MISSED", floor, r <= floor ? "held" : "BROKEN");
}

// The 1 MB answer's longest frame, absolute, beside the 30 KB answer's of the same run.
void PrintFrames(const std::vector<double>& largeMs, const std::vector<double>& smallMs, int repetitions)
{
    const std::string ranCount = std::to_string(largeMs.size()) + " of " + std::to_string(repetitions) + " runs";
    if (largeMs.empty()) {
        std::printf("%-58s  not measured (0 of %d runs)\n", "longest frame scrolling the 1 MB answer", repetitions);
    } else {
        const double ms = bench::Median(largeMs);
        std::printf("%-58s  median %5.0f ms   goal < %.0f ms %s   floor < %.0f ms %s   (%s; worst %.0f ms)\n",
                    "longest frame scrolling the 1 MB answer", ms, kFrameGoalMs, ms < kFrameGoalMs ? "met" : "MISSED",
                    kFrameFloorMs, ms < kFrameFloorMs ? "held" : "BROKEN", ranCount.c_str(),
                    *std::max_element(largeMs.begin(), largeMs.end()));
    }
    if (smallMs.empty())
        std::printf("%-58s  not measured\n", "longest frame scrolling the 30 KB answer, same run");
    else
        std::printf("%-58s  median %5.0f ms   (beside it, no goal)\n",
                    "longest frame scrolling the 30 KB answer, same run", bench::Median(smallMs));
}

} // namespace

int main(int argc, char** argv)
{
    // Started as the program starts, drawn the way it draws.
    RegisterAppAssetsScheme();
    ChooseSceneGraph();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qtApp(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString assets = bench::BuiltWebAssets({QStringLiteral("math/es5/tex-chtml.js")});
    if (assets.isEmpty())
        return 1;
    const std::string large = Answer(1024 * 1024);
    const std::string small = Answer(30 * 1024);
    QTemporaryDir root;
    const QString data = bench::StoreAnswers(root.path(), {&large, &small});
    constexpr std::int64_t kLargeId = 1;
    constexpr std::int64_t kSmallId = 2;

    // Nothing here may reach a network service.
    qputenv("QUILLORA_SERVICE_URL", "http://127.0.0.1:9");
    AppOptions options;
    options.folders.emplace(data, root.path() + QStringLiteral("/docs"), root.path() + QStringLiteral("/pics"));
    options.webAssetFolders = QStringList{assets};
    options.installNotifier = false;
    options.openJournal = false;
    CVantorelApp app(std::move(options));
    if (!app.InitInstance() || !app.MainWindow() || !app.Context().WebView2()) {
        std::fprintf(stderr, "the program did not start in the web engine form: nothing ran\n");
        return 1;
    }
    app.MainWindow()->resize(1100, 800);
    app.MainWindow()->show();
    bench::WaitFor([] { return false; }, 1000);

    std::printf("answers of %zu and %zu bytes; load average before: %s\n", large.size(), small.size(),
                bench::LoadAverage().c_str());
    std::vector<double> firstScreenRatios, largeMb, largeMs, smallMs;
    const int repetitions = qEnvironmentVariableIntValue("QUILLORA_BENCH_REPETITIONS") > 0
                                ? qEnvironmentVariableIntValue("QUILLORA_BENCH_REPETITIONS")
                                : kDefaultRepetitions;
    for (int k = 0; k < repetitions; ++k) {
        // Interleaved, the order turned each time: the 30 KB answer and the 1 MB one, each opened and scrolled.
        double smallFirst = 0;
        double largeFirst = 0;
        ScrollRun small;
        ScrollRun large;
        if (k % 2 == 0) {
            small = OpenAndScroll(app, kSmallId, true, &smallFirst);
            large = OpenAndScroll(app, kLargeId, true, &largeFirst, k == 0);
        } else {
            large = OpenAndScroll(app, kLargeId, true, &largeFirst);
            small = OpenAndScroll(app, kSmallId, true, &smallFirst);
        }
        const std::string load = bench::LoadAverage();
        for (const ScrollRun* run : {&small, &large}) {
            if (!run->ran)
                std::printf("repetition %d: %s (counted as not measured)\n", k + 1, qPrintable(run->failure));
        }
        if (small.ran) {
            std::printf("repetition %d: 30 KB answer scrolled: longest frame %.0f ms (load %s)\n", k + 1,
                        small.longestMs, load.c_str());
            smallMs.push_back(small.longestMs);
        }
        if (large.ran) {
            std::printf(
                "repetition %d: 1 MB answer scrolled: longest frame %.0f ms, render process %.0f MB (load %s)\n", k + 1,
                large.longestMs, large.rendererMb, load.c_str());
            largeMb.push_back(large.rendererMb);
            largeMs.push_back(large.longestMs);
        }
        if (small.ran && large.ran && smallFirst > 0)
            firstScreenRatios.push_back(largeFirst / smallFirst);
    }
    std::printf("\n");
    PrintFrames(largeMs, smallMs, repetitions);
    PrintRatio("first screen typeset, 1 MB answer / 30 KB one", firstScreenRatios, kFirstScreenGoal, kFirstScreenFloor);
    if (largeMb.empty()) {
        std::printf("%-58s  not measured\n", "render process at the end of the scroll, 1 MB answer");
    } else {
        const double mb = bench::Median(largeMb);
        std::printf("%-58s  median %4.0f MB   goal < %.0f MB %s\n",
                    "render process at the end of the scroll, 1 MB answer", mb, kMemoryGoalMb,
                    mb < kMemoryGoalMb ? "met" : "MISSED");
    }
    std::printf("load average after: %s\n", bench::LoadAverage().c_str());
    app.ExitInstance();
    return 0;
}
