// The pages that grow with what the user stored, in the web engine form: the longest time the UI thread is kept
// from a timer ticking every 10 ms while the journal over 100,000 stored queries is first opened, and refreshed as
// after each answered query (one more query stored, then the refresh) until its new page is shown with every row
// in it (as rows or held as data), and while the examples page of 500 cards is opened. Prints the median and the
// worst of the repetitions beside goal and floor, with the load. Run under xvfb-run with a window manager
// (scripts/with-wm). The web engine's own start (the first web view of the process, which the program pays at its
// start-up with the journal) is measured apart beside them.
#include "app/application.h"
#include "app/document_view.h"
#include "core/card_store.h"
#include "core/database.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"
#include "bench/journal_rows.h"
#include "bench/stall_trace.h"
#include "bench/ui_stall.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kQueries = 100000;
constexpr int kCards = 500;
constexpr double kGoalSeconds = 0.1;
constexpr double kFloorSeconds = 0.25;
constexpr int kRepetitions = 5;

void FillCards(const QString& path)
{
    CardStore store;
    if (!store.Open(path) || !store.EnsureSchema())
        return;
    // Each save is its own transaction: the store begins and commits it.
    for (int i = 0; i < kCards; ++i) {
        FacadeCardData card;
        card.pos = i + 1;
        card.caption = QStringLiteral("Пример %1").arg(i);
        card.description = QString::fromStdString(bench::Filler(i, 300));
        card.category = QStringLiteral("Раздел %1").arg(i % 12);
        card.subcategory = QStringLiteral("Тема %1").arg(i % 5);
        card.color = QStringLiteral("#%1").arg(0x406080 + i * 97 % 0x8000, 6, 16, QLatin1Char('0'));
        card.image_svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
                                        "<circle cx='12' cy='12' r='%1'/></svg>")
                             .arg(4 + i % 8);
        card.query = QString::fromStdString(bench::Filler(i + 7, 200));
        store.Save(card);
    }
}

void Close(QWidget* window)
{
    if (!window)
        return;
    QPointer<QWidget> view(window);
    if (auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget()))
        sub->close();
    QElapsedTimer waited;
    waited.start();
    do { // gone before the next one opens
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (view && waited.elapsed() < 60000);
}

void Line(const char* what, const std::vector<double>& stalls)
{
    if (stalls.empty()) {
        std::printf("%-58s  not measured\n", what);
        return;
    }
    const double median = bench::Median(stalls);
    const double worst = *std::max_element(stalls.begin(), stalls.end());
    std::printf("%-58s  median %.3f s  worst %.3f s   goal < %.3f s %s   floor < %.3f s %s\n", what, median, worst,
                kGoalSeconds, median < kGoalSeconds ? "met" : "MISSED", kFloorSeconds,
                median < kFloorSeconds ? "held" : "BROKEN");
}

} // namespace

int main(int argc, char** argv)
{
    RegisterAppAssetsScheme(); // before the application object, as in the program
    ChooseSceneGraph();
    QApplication qtApp(argc, argv);
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("share"));
    const QString app = data + QStringLiteral("/Kelvatri/Quillora");
    QDir().mkpath(app + QStringLiteral("/data"));
    bench::FillSampleHistory(app + QStringLiteral("/data/quillora.db"), kQueries, 0);

    AppOptions options;
    options.folders.emplace(data, root.filePath(QStringLiteral("docs")), root.filePath(QStringLiteral("pics")));
    options.installNotifier = false;
    options.openJournal = false;
    CVantorelApp program(std::move(options));
    if (!program.InitInstance() || !program.MainWindow()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    FillCards(program.Context().folders.AssetsPath + QStringLiteral("/assets.db"));
    if (!program.Context().WebView2())
        std::printf("(the web engine did not start: the pages are measured in the light form)\n");
    program.MainWindow()->resize(1400, 900);
    program.MainWindow()->show();
    bench::GapMeter meter;
    // QUILLORA_BENCH_STALL_TRACE=<ms>: the UI thread's stacks during every stall longer than that, on stderr.
    std::unique_ptr<bench::StallTracer> tracer;
    if (qEnvironmentVariableIntValue("QUILLORA_BENCH_STALL_TRACE") > 0)
        tracer = std::make_unique<bench::StallTracer>(qEnvironmentVariableIntValue("QUILLORA_BENCH_STALL_TRACE"));

    DocumentView* journal = nullptr;
    int stored = kQueries;
    QString shown;
    const auto newPage
        = [&] { return journal && !journal->ShownPage().isEmpty() && !journal->ShownPage().isSharedWith(shown); };
    // The page is asked without waiting for its answer, so that asking keeps the UI thread no longer than a tick.
    bool asking = false;
    bool allIn = false;
    const auto everyRowIn = [&] {
        QWebEnginePage* page = journal ? journal->WebPage() : nullptr;
        if (!page)
            return newPage();
        if (!newPage())
            return false;
        if (!asking && !allIn) {
            asking = true;
            page->runJavaScript(bench::JournalRowsInPageScript(journal->ShownNumber()),
                                QWebEngineScript::ApplicationWorld, [&](const QVariant& rows) {
                                    asking = false;
                                    allIn = rows.toInt() == stored;
                                });
        }
        return allIn;
    };
    // The program starts its web engine with the journal it opens at start-up (bench/startup times that start):
    // the first web view of a process holds the UI thread for the engine's own start whatever its page. That is
    // measured apart, on a bare view with one small page, closed again, so that the journal's first opening below
    // starts a render process of its own as a journal reopened by the user does, without the engine's start.
    double engineStart = 0;
    {
        auto* bare = new QWebEngineView(program.MainWindow());
        bool loaded = false;
        QObject::connect(bare, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        engineStart = meter.Measure(
            [&] {
                bare->setGeometry(0, 0, 1000, 700);
                bare->setHtml(
                    QStringLiteral("<html><body><h1>Журнал</h1><p>Одна небольшая страница.</p></body></html>"));
                bare->show();
            },
            [&] { return loaded; }, 1000);
        delete bare;
        QApplication::processEvents();
    }
    // The first opening: the window made and its page built, loaded and filled.
    // Opened a few times, the window closed in between: each opening is a journal's first.
    std::vector<double> first;
    bool firstIn = true;
    for (int k = 0; k < 3; ++k) {
        if (journal) {
            Close(journal);
            journal = nullptr;
        }
        allIn = false;
        shown = QString();
        first.push_back(meter.Measure([&] { journal = program.ViewOf(program.OnFileNew()); }, everyRowIn, 3000));
        firstIn = firstIn && allIn;
    }
    std::vector<double> refresh;
    bool refreshesIn = true;
    for (int k = 0; k < kRepetitions && journal; ++k) {
        shown = journal->ShownPage();
        allIn = false;
        // As after an answered query: one more query stored, the newest, then the refresh the answer asks for.
        QueryRecord query = bench::SampleQuery(stored, 0, 0);
        query.created = static_cast<std::int64_t>(std::time(nullptr));
        query.response.resize(300);
        if (insertRecord(program.Context().db, query) > 0)
            ++stored;
        // The page shown has every row until the new content is in: only the new content counts.
        refresh.push_back(meter.Measure([&] { program.RefreshJournal(); }, everyRowIn, 3000));
        refreshesIn = refreshesIn && allIn;
    }
    if (!firstIn || !refreshesIn) {
        std::printf("the journal's page did not get every row in time: its figures are left out\n");
        refresh.clear();
    }

    std::vector<double> examples;
    for (int k = 0; k < kRepetitions; ++k) {
        DocumentView* view = nullptr;
        examples.push_back(
            meter.Measure([&] { view = program.ViewOf(program.OpenDocument(kDocExamples, -1, nullptr)); },
                          [&] { return view && !view->ShownPage().isEmpty(); }, 1000));
        Close(view);
    }

    std::printf("\nload %s\n", bench::LoadAverage().c_str());
    std::printf("%-58s  %.3f s   (the engine's own start, paid by the program's start-up)\n",
                "web engine's first view, one small page: longest UI block", engineStart);
    if (firstIn)
        Line("journal, 100,000 queries, first opening: longest UI thread block", first);
    else
        std::printf("%-58s  not measured (its page did not get every row in time)\n",
                    "journal, 100,000 queries, first opening");
    Line("journal, 100,000 queries, refresh: longest UI thread block", refresh);
    Line("examples page, 500 cards, opened: longest UI thread block", examples);
    program.ExitInstance();
    return 0;
}
