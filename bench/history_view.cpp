// The query history page as the user waits for it after an answered query: a new query stored, then the journal
// window refreshed until its page shows the new
// content (a loaded journal takes it in place, no page is loaded; the content is told from the old by the number
// the view gave it) with every stored query's row (as rows in its tree, or as data its rows script has taken,
// ready to become rows near the screen) and the frame that drew it has been drawn (the page itself notes when the
// next frame begins, so that the bench's asking adds nothing), ungrouped and grouped by date, as a ratio to a bare
// SELECT of the same rows and columns in the same run. The cases run interleaved: a refresh after an answered query
// keeps the grouping shown, so a page shown with the other grouping is regrouped first, untimed; the regrouping
// itself (by date and back, no query stored) is timed as a case of its own, and so is a refresh with the reader in
// the middle of the list. And the journal's first opening (a new window until its page holds every row and
// has drawn two frames) as a ratio to the same road without the journal: a new window with a small page, until it
// has drawn two frames, and the bare SELECT (its ratio to the SELECT alone is shown too). The number of stored queries is the first argument (10000 by default; 100000 too).
// Then the memory of the whole process tree (PSS) after the journal has been scrolled through to its end and
// refreshed, a few rounds. Run under xvfb-run with a window manager (scripts/with-wm). QUILLORA_BENCH_TIMELINE=1
// prints each refresh's road: when the new content reached the view, when every row was in and drawn, and when the
// bench, asking the page from outside as it does for the first opening, would have known it.
#include "app/application.h"
#include "app/document_view.h"
#include "app/startup_probe.h"
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"
#include "bench/journal_rows.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

int g_queries = 10000;
int g_added = 0; // queries stored since the history was filled
CVantorelApp* g_app = nullptr;
DocumentView* g_journal = nullptr;
int g_grouping = 0; // the grouping in the settings
int g_shownGrouping = 0; // the grouping of the journal's page shown

// The grouping in the settings, as the journal's settings dialog stores it.
void SetGrouping(int grouping)
{
    g_app->Context().Settings()->SetInt(pos::kQueryGrouping, grouping);
    g_grouping = grouping;
}

// Runs script in page's script world and waits for its answer.
QVariant EvalIn(QWebEnginePage* page, const QString& script)
{
    QVariant value;
    bool answered = false;
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        value = v;
        answered = true;
    });
    QElapsedTimer waited;
    waited.start();
    while (!answered && waited.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    return value;
}

// Runs script in the journal's script world and waits for its answer.
QVariant Eval(const QString& script) { return EvalIn(g_journal->WebPage(), script); }

// Two frames of page have been drawn since this was asked. The engine answers a script with its value at once,
// never the outcome of a promise: the frames are told by a flag the page sets and is asked for.
void WaitForFramesOf(QWebEnginePage* page)
{
    EvalIn(page, QStringLiteral("window.benchDrawn = false; requestAnimationFrame(function () {"
                                " requestAnimationFrame(function () { window.benchDrawn = true; }); })"));
    QElapsedTimer waited;
    waited.start();
    while (!EvalIn(page, QStringLiteral("window.benchDrawn === true")).toBool() && waited.elapsed() < 10000) { }
}

void WaitForFrames() { WaitForFramesOf(g_journal->WebPage()); }

// Every stored query is a row of the new content, in the page's tree or held as data ready to become rows.
bool AllRowsIn()
{
    if (!g_journal || !g_journal->WebPage())
        return false;
    return Eval(bench::JournalRowsInPageScript(g_journal->ShownNumber())).toInt() == g_queries + g_added;
}

// Waits until the journal's page holds every row and has drawn two frames.
void AllShown()
{
    QElapsedTimer waited;
    waited.start();
    while (!AllRowsIn() && waited.elapsed() < 300000) {
        QElapsedTimer pause; // the page is asked every 10 ms, so that asking costs it little
        pause.start();
        while (pause.elapsed() < 10)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    WaitForFrames();
}

// Milliseconds of the wall clock, the clock a page's Date.now() reads.
double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Set on the journal's page before a refresh: once content other than the shown one holds want rows, the page notes
// (window.benchDrawnAt, Date.now()) when the frame after it begins, by which time the frame that drew it is drawn.
// Asking the page from outside instead would add its round trips and pauses to every refresh.
QString WatchScript(int shown, int want)
{
    return QStringLiteral(
               "(function (rowsIn, old, want) {\n"
               "  window.benchDrawnAt = 0;\n"
               "  if (window.benchWatch) window.benchWatch.disconnect();\n"
               "  var seen = false;\n"
               "  window.benchWatch = new MutationObserver(function () {\n"
               "    var root = document.documentElement;\n"
               "    if (seen || !root || root.dataset.shown === old || rowsIn(root.dataset.shown) !== want)\n"
               "      return;\n"
               "    seen = true;\n"
               "    window.benchWatch.disconnect();\n"
               "    requestAnimationFrame(function () {\n"
               "      requestAnimationFrame(function () { window.benchDrawnAt = Date.now(); }); });\n"
               "  });\n"
               "  window.benchWatch.observe(document, {childList: true, subtree: true, attributes: true});\n"
               "})(%1, '%2', %3)")
        .arg(bench::JournalRowsInPageFunction())
        .arg(shown)
        .arg(want);
}

// A refresh of the journal, grouped as given, after one more stored query (the newest, as after an answered query)
// or, without one, after the grouping changed; its time in milliseconds from the query's store (or the setting's)
// until the new content holding every row has been drawn, or a negative number when it never was.
double Refresh(int grouping, bool newQuery)
{
    const int want = g_queries + g_added + (newQuery ? 1 : 0);
    Eval(WatchScript(g_journal->ShownNumber(), want));
    const double started = WallMs();
    QElapsedTimer waited;
    waited.start();
    if (newQuery) {
        QueryRecord query = bench::SampleQuery(++g_added, 0, 0);
        query.created = static_cast<std::int64_t>(std::time(nullptr));
        query.response.resize(300);
        insertRecord(g_app->Context().db, query);
    }
    SetGrouping(grouping);
    // The page shown holds every row until the new content is in: only the new content counts.
    const QString before = g_journal->ShownPage();
    g_app->RefreshJournal();
    const qint64 asked = waited.nsecsElapsed();
    // New content, even with the same text as the old.
    while (g_journal->ShownPage().isSharedWith(before) && waited.elapsed() < 300000)
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    const qint64 shown = waited.nsecsElapsed();
    double drawnAt = 0;
    while (drawnAt == 0 && waited.elapsed() < 300000) {
        QElapsedTimer pause; // asked every 5 ms, so that asking costs the page little
        pause.start();
        while (pause.elapsed() < 5)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        drawnAt = Eval(QStringLiteral("window.benchWatch ? window.benchDrawnAt : -1")).toDouble();
    }
    if (drawnAt <= 0 || !AllRowsIn()) // a page loaded anew loses the watch; a refresh is expected to keep it
        return -1;
    g_shownGrouping = grouping;
    if (qEnvironmentVariableIsSet("QUILLORA_BENCH_TIMELINE"))
        std::printf("%s: stored and asked %.1f ms, new content %.1f ms, every row in and drawn %.1f ms, the "
                    "bench told %.1f ms\n",
                    newQuery ? "refresh" : "regrouped", asked / 1e6, shown / 1e6, drawnAt - started,
                    waited.nsecsElapsed() / 1e6);
    return drawnAt - started;
}

// A refresh as after an answered query, which leaves the grouping as it is: a journal shown with another grouping
// (the cases run interleaved) is first shown with this one, untimed, as after the settings dialog.
double ShowAgain(int grouping)
{
    if (grouping != g_shownGrouping && Refresh(grouping, false) < 0)
        return -1;
    return Refresh(grouping, true);
}

// Times refreshes of the journal, grouped as given.
void TimeRefreshes(benchmark::State& state, int grouping)
{
    for (auto _ : state) {
        const double ms = ShowAgain(grouping);
        if (ms < 0) {
            state.SkipWithError("the refreshed journal never showed every row");
            break;
        }
        state.SetIterationTime(ms / 1000);
    }
}

// The journal window closed and gone.
void CloseJournal()
{
    QPointer<DocumentView> view(g_journal);
    if (auto* sub = view ? qobject_cast<QMdiSubWindow*>(view->parentWidget()) : nullptr)
        sub->close();
    QElapsedTimer waited;
    waited.start();
    while (view && waited.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 2);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    g_journal = nullptr;
}

// Scrolls the journal a screen a frame down to its end, as a reader dragging the scroll bar does, so that every
// part has been drawn once.
bool ScrollThrough()
{
    QWebEnginePage* page = g_journal ? g_journal->WebPage() : nullptr;
    if (!page)
        return false;
    page->runJavaScript(QStringLiteral("(function () { window.benchScrolled = false; window.scrollTo(0, 0);"
                                       " (function down() { requestAnimationFrame(function () {"
                                       "  var end = document.documentElement.scrollHeight - window.innerHeight;"
                                       "  if (window.scrollY >= end - 1) { window.benchScrolled = true; return; }"
                                       "  window.scrollBy(0, window.innerHeight); down(); }); })(); })()"),
                        QWebEngineScript::ApplicationWorld);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300000) {
        if (Eval(QStringLiteral("window.benchScrolled === true")).toBool())
            return true;
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 50)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return false;
}

// Process tree PSS after each round of a scroll through the journal and a refresh; empty when a scroll did not
// reach the end.
std::vector<double> PssAfterScrollAndRefresh(int rounds)
{
    std::vector<double> mb;
    for (int k = 0; k < rounds; ++k) {
        if (!ScrollThrough())
            return {};
        if (ShowAgain(0) < 0)
            return {};
        mb.push_back(ProcessTreePssKb(getpid()) / 1024.0);
        std::printf("round %d: process tree PSS %.0f MB after a scroll through and a refresh\n", k + 1, mb.back());
    }
    return mb;
}

void BM_BareSelect(benchmark::State& state)
{
    Database& db = g_app->Context().db;
    for (auto _ : state) {
        std::size_t bytes = 0;
        const int rows = bench::BareHistorySelect(db.handle(), bytes);
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = rows;
    }
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HistoryView(benchmark::State& state) { TimeRefreshes(state, 0); }
BENCHMARK(BM_HistoryView)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_HistoryViewByDate(benchmark::State& state) { TimeRefreshes(state, 2); }
BENCHMARK(BM_HistoryViewByDate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// The journal's page regrouped, by date or back to none, as after its settings dialog: the tables change, the
// rows stay.
void BM_HistoryRegrouped(benchmark::State& state)
{
    for (auto _ : state) {
        const double ms = Refresh(g_shownGrouping == 2 ? 0 : 2, false);
        if (ms < 0) {
            state.SkipWithError("the regrouped journal never showed every row");
            break;
        }
        state.SetIterationTime(ms / 1000);
    }
}
BENCHMARK(BM_HistoryRegrouped)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// Scrolls the journal to y (a script's expression) and waits until the rows there have been made and drawn.
void ScrollJournalTo(const QString& y)
{
    Eval(QStringLiteral("window.scrollTo(0, %1)").arg(y));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    WaitForFrames();
}

// A refresh as after an answered query with the reader in the middle of the list, among rows made of held data.
void BM_HistoryViewInTheMiddle(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        if (g_shownGrouping != 0 && Refresh(0, false) < 0) {
            state.SkipWithError("the regrouped journal never showed every row");
            break;
        }
        ScrollJournalTo(QStringLiteral("(document.documentElement.scrollHeight - window.innerHeight) / 2"));
        state.ResumeTiming();
        const double ms = Refresh(0, true);
        state.PauseTiming();
        ScrollJournalTo(QStringLiteral("0")); // where the other cases read
        state.ResumeTiming();
        if (ms < 0) {
            state.SkipWithError("the refreshed journal never showed every row");
            break;
        }
        state.SetIterationTime(ms / 1000);
    }
}
BENCHMARK(BM_HistoryViewInTheMiddle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// A journal window opened anew: made, its page built, loaded and filled with every row, two frames drawn.
void BM_HistoryFirstOpening(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        CloseJournal();
        SetGrouping(0);
        state.ResumeTiming();
        g_journal = g_app->ViewOf(g_app->OnFileNew());
        AllShown();
        g_shownGrouping = g_grouping;
    }
}
BENCHMARK(BM_HistoryFirstOpening)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first opening's baseline, on the same road without the journal: a new window of the main frame's tab area
// with a web view showing one small page, until it has loaded and drawn two frames, then the bare SELECT. A new
// window costs the engine a render process and a first frame whatever its page holds; the ratio is what the
// journal's rows add to that.
void BM_BareWindowAndSelect(benchmark::State& state)
{
    QMdiArea* area = g_app->MainWindow()->findChild<QMdiArea*>();
    for (auto _ : state) {
        state.PauseTiming();
        CloseJournal(); // as before a first opening: no page of the program is left
        state.ResumeTiming();
        auto* view = new QWebEngineView;
        bool loaded = false;
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        view->setHtml(QStringLiteral("<html><body><h1>Журнал</h1><p>Одна небольшая страница.</p></body></html>"));
        QMdiSubWindow* sub = area ? area->addSubWindow(view) : nullptr;
        if (sub)
            sub->showMaximized();
        else
            view->show();
        QElapsedTimer waited;
        waited.start();
        while (!loaded && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        WaitForFramesOf(view->page()); // as the journal's case waits for its frames
        std::size_t bytes = 0;
        state.counters["rows"] = bench::BareHistorySelect(g_app->Context().db.handle(), bytes);
        benchmark::DoNotOptimize(bytes);
        state.PauseTiming();
        QPointer<QWidget> gone(sub ? static_cast<QWidget*>(sub) : view);
        gone->close();
        gone->deleteLater();
        while (gone && waited.elapsed() < 120000) {
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        g_journal = g_app->ViewOf(g_app->OnFileNew()); // the other cases refresh it
        AllShown();
        g_shownGrouping = g_grouping;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareWindowAndSelect)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args = bench::ArgumentsBesideRows(argc, argv, g_queries);
    int count = static_cast<int>(args.size());
    RegisterAppAssetsScheme(); // before the application object, as in the program
    ChooseSceneGraph();
    QApplication qtApp(count, args.data());
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("share"));
    const QString folder = data + QStringLiteral("/Kelvatri/Quillora/data");
    QDir().mkpath(folder);
    bench::FillSampleHistory(folder + QStringLiteral("/quillora.db"), g_queries, 300);

    AppOptions options;
    options.folders.emplace(data, root.filePath(QStringLiteral("docs")), root.filePath(QStringLiteral("pics")));
    options.installNotifier = false;
    options.openJournal = false;
    CVantorelApp program(std::move(options));
    g_app = &program;
    if (!program.InitInstance() || !program.MainWindow() || !program.Context().WebView2()) {
        std::fprintf(stderr, "the program did not start with the web engine\n");
        return 1;
    }
    program.MainWindow()->resize(1400, 900);
    program.MainWindow()->show();
    g_journal = program.ViewOf(program.OnFileNew());
    AllShown();
    if (ShowAgain(0) < 0) {
        std::fprintf(stderr, "the journal did not show every row\n");
        return 1;
    }
    std::printf("%d stored queries; a refresh's time runs from the new query's store until the new content holds every "
                "row (in its tree or as data ready to become rows) and has been drawn\n",
                g_queries);
    const int code
        = bench::RunWithGoals(count, args.data(),
                              {{"BM_HistoryView/iterations:1/manual_time", "BM_BareSelect/iterations:1",
                                "history page through the view / bare SELECT", 3, true, 4},
                               {"BM_HistoryViewByDate/iterations:1/manual_time", "BM_BareSelect/iterations:1",
                                "history page grouped by date, through the view / bare SELECT", 3, true, 4},
                               {"BM_HistoryRegrouped/iterations:1/manual_time", "BM_BareSelect/iterations:1",
                                "(history page regrouped, through the view / bare SELECT)", 0, true, 0},
                               {"BM_HistoryViewInTheMiddle/iterations:1/manual_time", "BM_BareSelect/iterations:1",
                                "(history page, reader in the middle, through the view / bare SELECT)", 0, true, 0},
                               {"BM_HistoryFirstOpening/iterations:1", "BM_BareWindowAndSelect/iterations:1",
                                "history page first opened / bare window and SELECT", 3, true, 4},
                               {"BM_HistoryFirstOpening/iterations:1", "BM_BareSelect/iterations:1",
                                "(history page first opened / bare SELECT alone)", 0, true, 0}},
                              7);
    std::printf("load %s\n", bench::LoadAverage().c_str());
    constexpr double kMemoryGoalMb = 400;
    const std::vector<double> pss = g_queries == 10000 ? PssAfterScrollAndRefresh(3) : std::vector<double>();
    const char* memory = "journal of 10,000 rows: process tree PSS, scrolled, refreshed";
    if (g_queries != 10000)
        std::printf("%-58s  not measured (this run has %d rows)\n", memory, g_queries);
    else if (pss.empty())
        std::printf("%-58s  not measured (a scroll or a refresh did not finish)\n", memory);
    else
        std::printf("%-58s  median %4.0f MB   goal < %.0f MB %s\n", memory, bench::Median(pss), kMemoryGoalMb,
                    bench::Median(pss) < kMemoryGoalMb ? "met" : "MISSED");
    program.ExitInstance();
    return code;
}
