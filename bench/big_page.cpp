// A page too large for setHtml (about 6 MB), from the load call to loadFinished in a shown view: as the program
// shows it (written to the temporary folder and loaded by its path), beside the same file loaded by path in a
// bare page and through the appassets scheme (the way such pages used to go). Run under xvfb-run with
// QTWEBENGINE_DISABLE_SANDBOX=1.
#include "platform/web_host.h"

#include "bench/bench_ratio.h"
#include "bench/ui_stall.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// One temporary folder for the whole run. Main also makes its path the assets root, so files
// written here are the ones the appassets URL is meant to reach.
QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

const QString& Page()
{
    // Built once. Paragraphs are appended until the text first reaches 3 × 1024 × 1024 UTF-16
    // units. Main prints both that count and the UTF-8 byte size.
    static const QString page = [] {
        QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n");
        for (int i = 0; html.size() < 3 * 1024 * 1024; ++i)
            html += QStringLiteral("<p id='p%1'>Абзац %1: съешь же ещё этих мягких французских булок, да выпей чаю. "
                                   "The quick brown fox jumps over the lazy dog.</p>\n")
                        .arg(i);
        return html + QStringLiteral("<p id='end'>конец</p></body></html>\n");
    }();
    return page;
}

// The file is written only when it is absent, so later repetitions reuse it and the write never
// falls inside a timed load.
QString WrittenFile(const QString& name)
{
    const QString path = Folder().filePath(name);
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(Page().toUtf8());
    }
    return path;
}

struct Shown {
    QWebEngineView view;
    QWebEnginePage* page = nullptr;
    bool loaded = false;
    // loaded holds the ok of the latest loadFinished. Time clears it before each wait, so a finish
    // left over from an earlier load is not counted.
    void Attach(QWebEnginePage* p)
    {
        page = p;
        view.setPage(p);
        view.resize(1000, 700);
        view.show();
        QObject::connect(p, &QWebEnginePage::loadFinished, [this](bool ok) { loaded = ok; });
    }
};

void Time(benchmark::State& state, Shown& shown, const std::function<void()>& load)
{
    for (auto _ : state) {
        // A tiny page is loaded first and waited for, so each timed load replaces a small page
        // rather than reloading the large one. Only the load call through loadFinished is
        // measured, by hand; a load lasting over 120 s skips the benchmark with an error.
        shown.page->setHtml(QStringLiteral("<p>empty</p>"));
        shown.loaded = false;
        bench::WaitFor([&] { return shown.loaded; }, 30000, 2);
        shown.loaded = false;
        const auto started = std::chrono::steady_clock::now();
        load();
        if (!bench::WaitFor([&] { return shown.loaded; }, 120000, 2)) {
            state.SkipWithError("the page did not load");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
}

// The views of the three ways, made in main and gone before the application object.
Shown* g_program = nullptr;
Shown* g_byPath = nullptr;
Shown* g_scheme = nullptr;

void BM_AsTheProgramShowsIt(benchmark::State& state)
{
    // The cast relies on main attaching an AppWebPage to g_program.
    auto* page = static_cast<AppWebPage*>(g_program->page);
    const QString file = Folder().filePath(QStringLiteral("temp-page.html"));
    Time(state, *g_program, [&] { page->ShowHtml(Page(), file); });
}

void BM_ByPath(benchmark::State& state)
{
    const QUrl url = QUrl::fromLocalFile(WrittenFile(QStringLiteral("by-path.html")));
    Time(state, *g_byPath, [&] { g_byPath->page->load(url); });
}

void BM_ThroughTheScheme(benchmark::State& state)
{
    WrittenFile(QStringLiteral("by-scheme.html"));
    // The file is written into the folder that main set as the assets root before the URL is
    // loaded.
    Time(state, *g_scheme, [&] { g_scheme->page->load(QUrl(QStringLiteral("https://appassets/by-scheme.html"))); });
}

} // namespace

// One iteration per repetition, timed by SetIterationTime. The repetitions (9 by default) and
// their interleaving come from RunWithGoals.
BENCHMARK(BM_AsTheProgramShowsIt)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByPath)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThroughTheScheme)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The scheme is registered before the application object is made.
    RegisterAppAssetsScheme();
    QApplication app(argc, argv);
    WebHost::Instance().SetAssetsRoot(Folder().path());
    Shown programView, pathView, schemeView;
    auto* own = new AppWebPage(&programView.view);
    // External openings are replaced with a no-op for the bench.
    own->openExternal = [](const QUrl&) {};
    programView.Attach(own);
    pathView.Attach(new QWebEnginePage(&pathView.view));
    // This page uses WebHost's profile; the by-path page uses a plain QWebEnginePage.
    schemeView.Attach(new QWebEnginePage(WebHost::Instance().Profile(), &schemeView.view));
    g_program = &programView;
    g_byPath = &pathView;
    g_scheme = &schemeView;
    std::printf("page of %lld UTF-16 units, %lld bytes as UTF-8\n", static_cast<long long>(Page().size()),
                static_cast<long long>(Page().toUtf8().size()));
    // These names must match the names the benchmark library reports for the registrations above,
    // because MedianRatio finds times by name.
    const std::string program = "BM_AsTheProgramShowsIt/iterations:1/manual_time";
    const std::string path = "BM_ByPath/iterations:1/manual_time";
    const std::string scheme = "BM_ThroughTheScheme/iterations:1/manual_time";
    bench::MedianRatioReporter reporter;
    // The program's way must stay at or below 1.2 times the by-path load, with no floor.
    const int code = bench::RunWithGoals(
        argc, argv, {{program, path, "large page as the program shows it / same file by path", 1.2, true, 0}}, 9,
        &reporter);
    // These two ratios are read from the same reporter after the run and printed with no goal.
    std::printf("%-58s  median %6.2fx   (the former route)\n", "same file through the appassets scheme / by path",
                reporter.MedianRatio(scheme, path));
    std::printf("%-58s  median %6.2fx\n", "large page as the program shows it / through the scheme",
                reporter.MedianRatio(program, scheme));
    std::fflush(stdout);
    return code;
}
