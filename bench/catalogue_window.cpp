// The chat catalogue window over 500 and 5,000 chats of ten stored queries each: opened (until its tree is filled
// and drawn) as a ratio to the chat tree dialog shown on the same file, its growth from 500 to 5,000 chats, and a
// document window opened while the catalogue window is open as a ratio to one opened without it. The program's
// own windows in the web engine form, drawn the way the program draws them; run under xvfb-run with a window
// manager (scripts/with-wm).
#include "app/application.h"
#include "app/catalogue_window.h"
#include "app/document_view.h"
#include "app/left_tree_ctrl.h"
#include "compose/dlg_tree_chats.h"
#include "compose/tree_chats_ctrl.h"
#include "core/tree_chats.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"

#include "bench/bench_ratio.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kQueriesPerChat = 10;
constexpr int kChatsPerFolder = 50;

struct Setup {
    QTemporaryDir root;
    std::unique_ptr<CVantorelApp> app;
};

Setup* g = nullptr;

QString CatalogueCopy(int chats) { return g->root.filePath(QStringLiteral("chats-%1.dat").arg(chats)); }

// chats chats in folders of 50, each with one model and ten queries.
void WriteCatalogue(int chats)
{
    TreeChats tree;
    std::int32_t folder = 0;
    for (int c = 0; c < chats; ++c) {
        if (c % kChatsPerFolder == 0)
            folder = tree.AddFolder(1, QStringLiteral("Папка %1").arg(c / kChatsPerFolder), {}, {});
        const std::int32_t chat = tree.AddChat(folder, QStringLiteral("Чат %1").arg(c), {}, {});
        const std::int32_t model = tree.AddModelNode(chat, QStringLiteral("maker/alpha"), 0, {}, {});
        for (int q = 0; q < kQueriesPerChat; ++q)
            tree.AddQueryNode(model, QStringLiteral("Вопрос %1 о чате %2").arg(q).arg(c), c * kQueriesPerChat + q + 1,
                              {}, {});
    }
    tree.Save(CatalogueCopy(chats));
}

void UseCatalogue(int chats)
{
    const QString path = g->app->Context().ChatsFile();
    QFile::remove(path);
    QFile::copy(CatalogueCopy(chats), path);
}

// Runs events until done (true) or two minutes have passed (false).
bool Settle(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // closed windows go at once
    }
    const bool reached = done();
    QApplication::processEvents(); // and what the last step left, painting included
    return reached;
}

// Whether a tree has been drawn on screen with its items in it: both windows are timed until then.
class TreeDrawn : public QObject {
public:
    explicit TreeDrawn(QTreeWidget* tree)
        : tree_(tree)
    {
        tree->viewport()->installEventFilter(this);
    }
    bool Drawn() const { return drawn_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && tree_->topLevelItemCount() > 0 && tree_->isVisible())
            drawn_ = true;
        return false;
    }

private:
    QTreeWidget* tree_;
    bool drawn_ = false;
};

CChildFrameTreeQuery* CatalogueWindow() { return g->app->MainWindow()->findChild<CChildFrameTreeQuery*>(); }

void CloseWindowOf(QWidget* window)
{
    if (!window)
        return;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget()))
        sub->close();
    else
        window->close();
    Settle([window = QPointer<QWidget>(window)] { return window.isNull(); });
}

void BM_CatalogueWindow(benchmark::State& state)
{
    const int chats = static_cast<int>(state.range(0));
    UseCatalogue(chats);
    for (auto _ : state) {
        g->app->OpenCatalogue();
        CChildFrameTreeQuery* window = CatalogueWindow();
        if (!window) {
            state.SkipWithError("the catalogue window did not open");
            break;
        }
        const TreeDrawn drawn(window->LeftView()->Tree());
        if (!Settle([&drawn] { return drawn.Drawn(); })) {
            state.SkipWithError("the catalogue tree was never drawn");
            break;
        }
        state.PauseTiming();
        CloseWindowOf(window);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CatalogueWindow)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChatTreeDialog(benchmark::State& state)
{
    const int chats = static_cast<int>(state.range(0));
    UseCatalogue(chats);
    AppContext& ctx = g->app->Context();
    for (auto _ : state) {
        // As the request editor shows it: the caller's copy of the file, then the dialog over it.
        TreeChats tree;
        tree.Load(ctx.ChatsFile());
        ChatTreeEnv env;
        env.settings = ctx.Settings();
        env.dataPath = ctx.folders.DataPath;
        env.db = &ctx.db;
        env.useWebEngine = ctx.WebView2();
        auto dialog = std::make_unique<DlgTreeChats>(env, tree, 0, g->app->MainWindow());
        const TreeDrawn drawn(dialog->TreeCtrl());
        dialog->show();
        const bool shown = Settle([&drawn] { return drawn.Drawn(); });
        if (!shown) {
            state.SkipWithError("the chat tree dialog was never drawn");
            break;
        }
        state.PauseTiming();
        dialog->done(0);
        dialog.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChatTreeDialog)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A journal window opened and shown, with or without the catalogue window of 5,000 chats open beside it.
// False when the journal's page never came.
bool OpenJournal()
{
    CVantorelDoc* doc = g->app->OnFileNew();
    DocumentView* view = g->app->ViewOf(doc);
    CChildFrameTreeQuery* catalogue = CatalogueWindow();
    return Settle(
        [&] { return view && !view->ShownPage().isEmpty() && (!catalogue || !catalogue->LeftView()->ReadingFile()); });
}

void BM_DocumentAlone(benchmark::State& state)
{
    UseCatalogue(5000);
    for (auto _ : state) {
        if (!OpenJournal()) {
            state.SkipWithError("the journal window did not show its page");
            break;
        }
        state.PauseTiming();
        CloseWindowOf(g->app->ViewOf(g->app->FindDocument(kDocJournal, -1)));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DocumentAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DocumentBeside(benchmark::State& state)
{
    UseCatalogue(5000);
    g->app->OpenCatalogue();
    if (!Settle([] { return CatalogueWindow() && CatalogueWindow()->LeftView()->Tree()->topLevelItemCount() > 0; })) {
        state.SkipWithError("the catalogue window did not open");
        return;
    }
    for (auto _ : state) {
        if (!OpenJournal()) {
            state.SkipWithError("the journal window did not show its page");
            break;
        }
        state.PauseTiming();
        CloseWindowOf(g->app->ViewOf(g->app->FindDocument(kDocJournal, -1)));
        state.ResumeTiming();
    }
    CloseWindowOf(CatalogueWindow());
}
BENCHMARK(BM_DocumentBeside)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    RegisterAppAssetsScheme(); // before the application object, as in the program
    ChooseSceneGraph();
    QApplication qtApp(argc, argv);
    Setup setup;
    g = &setup;
    const QString data = setup.root.filePath(QStringLiteral("share"));
    AppOptions options;
    options.folders.emplace(data, setup.root.filePath(QStringLiteral("docs")),
                            setup.root.filePath(QStringLiteral("pics")));
    options.installNotifier = false;
    options.openJournal = false;
    setup.app = std::make_unique<CVantorelApp>(std::move(options));
    if (!setup.app->InitInstance() || !setup.app->MainWindow()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    if (!setup.app->Context().WebView2())
        std::printf("(the web engine did not start: the windows are measured in the light form)\n");
    setup.app->MainWindow()->resize(1400, 900);
    setup.app->MainWindow()->show();
    for (int chats : {500, 5000})
        WriteCatalogue(chats);
    std::printf("catalogues of 500 and 5,000 chats, %d queries each (%lld bytes at 5,000)\n", kQueriesPerChat,
                static_cast<long long>(QFile(CatalogueCopy(5000)).size()));
    const int code
        = bench::RunWithGoals(argc, argv,
                              {{"BM_CatalogueWindow/500/iterations:1", "BM_ChatTreeDialog/500/iterations:1",
                                "catalogue window, 500 chats / chat tree dialog", 3, true, 10},
                               {"BM_CatalogueWindow/5000/iterations:1", "BM_ChatTreeDialog/5000/iterations:1",
                                "catalogue window, 5,000 chats / chat tree dialog", 3, true, 10},
                               {"BM_CatalogueWindow/5000/iterations:1", "BM_CatalogueWindow/500/iterations:1",
                                "catalogue window growth, 5,000 / 500 chats", 12, true, 15},
                               {"BM_DocumentBeside/iterations:1", "BM_DocumentAlone/iterations:1",
                                "document opened beside the catalogue / without it", 1.2, true, 0}},
                              21);
    setup.app->ExitInstance();
    return code;
}
