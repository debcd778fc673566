// A stored 1 MB answer full of formulas against a 30 KB one: from rendering the text to the page shown with the
// formulas in view typeset, in the real web engine, and the peak resident memory of the page's renderer process
// (sampled). A long answer's later parts still arrive after that; the time until the page holds all of it is
// reported beside. Run under xvfb-run with QTWEBENGINE_DISABLE_SANDBOX=1.
#include "app/application.h"
#include "platform/web_host.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::vector<double>> g_rendererMb; // benchmark name -> sampled renderer peaks
std::map<std::string, std::vector<double>> g_wholeMs; // benchmark name -> time until every part is in the page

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

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

long RssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// True once MathJax has typeset every formula that is at least partly in view (and there is one).
const QString kTypesetInView = QStringLiteral(
    "(function () { if (!document.querySelector('mjx-container')) return false;"
    " var h = window.innerHeight; var all = document.querySelectorAll('.math-inline, .math-display');"
    " for (var i = 0; i < all.length; ++i) { var r = all[i].getBoundingClientRect();"
    "  if (r.top > h) break; if (r.bottom >= 0 && !all[i].querySelector('mjx-container')) return false; }"
    " return true; })()");

// True once no part of the page waits in a template.
const QString kWhole = QStringLiteral("!document.querySelector('.page template')");

QString AssetsFolder()
{
    for (const QString& folder : DefaultWebAssetFolders()) {
        if (QFileInfo::exists(folder + QStringLiteral("/math/es5/tex-chtml.js")))
            return folder;
    }
    return {};
}

// Polls the page with script until it answers true; false when it did not within ms. peakKb follows the
// renderer's resident memory meanwhile.
bool WaitForPage(AppWebPage* page, const QString& script, long& peakKb, int ms)
{
    struct Answer {
        bool asked = false;
        bool holds = false;
    };
    const auto answer = std::make_shared<Answer>(); // outlives this frame if the engine answers late
    return WaitFor(
        [&] {
            peakKb = std::max(peakKb, RssKb(page->renderProcessPid()));
            if (!answer->asked) {
                answer->asked = true;
                page->runJavaScript(script, [answer](const QVariant& v) {
                    answer->holds = answer->holds || v.toBool();
                    answer->asked = false;
                });
            }
            return answer->holds;
        },
        ms);
}

void ShowAnswer(benchmark::State& state, const std::string& markdown, const std::string& name)
{
    QTemporaryDir temp;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        CMyMarkdown md;
        const QString body = QString::fromStdString(md.Render(markdown));
        QWebEngineView view;
        auto* page = new AppWebPage(&view);
        page->openExternal = [](const QUrl&) {};
        view.setPage(page);
        view.resize(1000, 700);
        view.show();
        bool loaded = false;
        QObject::connect(page, &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
        page->ShowHtml(SheetPageHtmlWithHighlight(body, PageSetup{}, true), temp.filePath(QStringLiteral("a.html")));
        long peakKb = 0;
        const bool done = WaitFor(
                              [&] {
                                  peakKb = std::max(peakKb, RssKb(page->renderProcessPid()));
                                  return loaded;
                              },
                              300000)
                          && WaitForPage(page, kTypesetInView, peakKb, 300000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!done || !WaitForPage(page, kWhole, peakKb, 300000)) {
            state.SkipWithError(done ? "the page never held the whole answer"
                                     : "the formulas in view were not typeset");
            break;
        }
        const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        state.counters["renderer_MB"] = peakKb / 1024.0;
        g_rendererMb[name].push_back(peakKb / 1024.0);
        g_wholeMs[name].push_back(whole * 1000);
    }
}

const std::string& Small()
{
    static const std::string text = Answer(30 * 1024);
    return text;
}

const std::string& Large()
{
    static const std::string text = Answer(1024 * 1024);
    return text;
}

void BM_Answer30KB(benchmark::State& state) { ShowAnswer(state, Small(), "BM_Answer30KB/iterations:1/manual_time"); }

void BM_Answer1MB(benchmark::State& state) { ShowAnswer(state, Large(), "BM_Answer1MB/iterations:1/manual_time"); }

} // namespace

BENCHMARK(BM_Answer30KB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Answer1MB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    RegisterAppAssetsScheme();
    QApplication app(argc, argv);
    const QString assets = AssetsFolder();
    if (assets.isEmpty()) {
        std::fprintf(stderr, "no built web assets beside the program (scripts/build fetches them)\n");
        return 1;
    }
    WebHost::Instance().SetAssetsRoot(assets);
    std::printf("answers of %zu and %zu bytes\n", Small().size(), Large().size());
    bench::MedianRatioReporter reporter;
    const int code
        = bench::RunWithGoals(argc, argv,
                              {{"BM_Answer1MB/iterations:1/manual_time", "BM_Answer30KB/iterations:1/manual_time",
                                "1 MB answer with formulas / 30 KB one, shown and typeset in view", 2, true, 6}},
                              7, &reporter);
    const double mb = bench::Median(g_rendererMb["BM_Answer1MB/iterations:1/manual_time"]);
    std::printf("renderer peak, 1 MB answer: median %.0f MB   goal < 600 MB %s   (30 KB: %.0f MB)\n", mb,
                mb < 600 ? "met" : "MISSED", bench::Median(g_rendererMb["BM_Answer30KB/iterations:1/manual_time"]));
    std::printf("every part in the page, 1 MB answer: median %.0f ms (30 KB: %.0f ms)\n",
                bench::Median(g_wholeMs["BM_Answer1MB/iterations:1/manual_time"]),
                bench::Median(g_wholeMs["BM_Answer30KB/iterations:1/manual_time"]));
    return code;
}
