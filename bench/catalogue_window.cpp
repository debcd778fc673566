// The chat catalogue window over 500, 5,000 and 20,000 chats of ten stored queries each, every folder expanded,
// each query node filing a row of a real quillora.db (200,000 rows): opened (until its tree is filled and drawn)
// as a ratio to the chat tree dialog shown on the same file, its growth from 500 to 5,000 chats, and a document
// window opened while the catalogue window is open as a ratio to one opened without it. Then, at 20,000 chats,
// the longest time the UI thread is kept from a timer ticking every 10 ms by each thing the user does in the
// window (open, select, expand, rename, drag, delete, close), made with real input (xdotool's clicks, keys and
// drags through the X server; only the delete question is answered by the bench), until what it started has
// settled (the file written, the page shown): the worst of the rounds beside goal and floor (a freeze is judged by
// its longest block), the median beside it. And how long after each edit shows in the window chats.dat has it (the
// file replaced), the worst round beside its goal. The program's own
// windows in the web engine form, drawn the way the program draws them; run under xvfb-run with a window manager
// (scripts/with-wm). QUILLORA_BENCH_STALL_TRACE=N prints the UI thread's stacks through every stall over N ms.
#include "app/application.h"
#include "app/catalogue_window.h"
#include "app/document_view.h"
#include "app/left_tree_ctrl.h"
#include "compose/dlg_tree_chats.h"
#include "compose/tree_chats_ctrl.h"
#include "core/database.h"
#include "core/tree_chats.h"
#include "platform/scene_graph.h"
#include "platform/web_host.h"

#include "bench/bench_ratio.h"
#include "bench/history_fill.h"
#include "bench/stall_trace.h"
#include "bench/ui_stall.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kQueriesPerChat = 10;
constexpr int kChatsPerFolder = 50;
// The catalogue the user's edits are timed on.
constexpr int kLargest = 20000;

struct Setup {
    QTemporaryDir root;
    std::unique_ptr<CVantorelApp> app;
};

Setup* g = nullptr;

QString CatalogueCopy(int chats) { return g->root.filePath(QStringLiteral("chats-%1.dat").arg(chats)); }

// chats chats in folders of 50 (every folder expanded), each with one model and ten queries filing the rows
// 1, 2, ... of the database.
void WriteCatalogue(int chats)
{
    TreeChats tree;
    std::int32_t folder = 0;
    for (int c = 0; c < chats; ++c) {
        if (c % kChatsPerFolder == 0) {
            folder = tree.AddFolder(1, QStringLiteral("Папка %1").arg(c / kChatsPerFolder), {}, {});
            tree.SetExpanded(folder, 1);
        }
        const std::int32_t chat = tree.AddChat(folder, QStringLiteral("Чат %1").arg(c), {}, {});
        const std::int32_t model = tree.AddModelNode(chat, QStringLiteral("maker/alpha"), 0, {}, {});
        for (int q = 0; q < kQueriesPerChat; ++q)
            tree.AddQueryNode(model, QStringLiteral("Вопрос %1 о чате %2").arg(q).arg(c), c * kQueriesPerChat + q + 1,
                              {}, {});
    }
    tree.Save(CatalogueCopy(chats));
}

// The rows the largest catalogue files, each linked to its chat and query node, in the database at path (the
// smaller catalogues are its beginning, with the same ids).
void WriteStoredRows(const QString& path)
{
    TreeChats tree;
    tree.Load(CatalogueCopy(kLargest));
    Database db;
    openOrCreateDatabase(db, path);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    sqlite3_exec(db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    int i = 0;
    for (const TreeChats::NodePtr& folder : tree.root->children)
        for (const TreeChats::NodePtr& chat : folder->children)
            for (const TreeChats::NodePtr& model : chat->children)
                for (const TreeChats::NodePtr& query : model->children) {
                    QueryRecord r = bench::SampleQuery(i++, now, chat->id);
                    r.idnode = query->id;
                    r.response.resize(400);
                    r.response_edited = r.response;
                    insertRecord(db, r);
                }
    sqlite3_exec(db.handle(), "COMMIT;", nullptr, nullptr, nullptr);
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
        if (!Settle([&drawn, window] { return drawn.Drawn() && !window->LeftView()->ReadingFile(); })) {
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

// The longest UI thread block of each thing done in the window, one value per round.
using Stalls = std::map<std::string, std::vector<double>>;

// The identity of a file: a writer replaces chats.dat whole, so each write gives it another.
QString FileIdentity(const QString& path)
{
    const QFileInfo info(path);
    return QString::number(info.size()) + u'/' + QString::number(info.lastModified().toMSecsSinceEpoch()) + u'/'
           + QString::number(info.metadataChangeTime().toMSecsSinceEpoch()) + u'/'
           + QString::number(info.fileTime(QFileDevice::FileBirthTime).toMSecsSinceEpoch());
}

// How long after an edit shows in the window the file is replaced: a 5 ms timer on the UI thread notes the
// moment shown() first holds, then the moment the file's identity changes.
class FileLag : public QObject {
public:
    FileLag(QString path, std::function<bool()> shown)
        : path_(std::move(path))
        , shown_(std::move(shown))
        , before_(FileIdentity(path_))
    {
        clock_.start();
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (shownAt_ < 0 && shown_())
                shownAt_ = clock_.elapsed();
            if (shownAt_ >= 0 && writtenAt_ < 0 && FileIdentity(path_) != before_)
                writtenAt_ = clock_.elapsed();
        });
        timer_.start(5);
    }
    // Seconds from the edit shown to the file replaced; negative when either never came.
    double Seconds() const { return shownAt_ >= 0 && writtenAt_ >= 0 ? (writtenAt_ - shownAt_) / 1000.0 : -1; }
    bool Written() const { return writtenAt_ >= 0; }

private:
    QString path_;
    std::function<bool()> shown_;
    QString before_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 shownAt_ = -1;
    qint64 writtenAt_ = -1;
};

// Real input: xdotool's commands (one run after another), made against the X server the window is on while the
// UI thread goes on with its events; its end is looked at by the caller.
class Input {
public:
    explicit Input(QString xdotool)
        : xdotool_(std::move(xdotool))
    {
    }
    bool Available() const { return !xdotool_.isEmpty(); }
    void Run(const QList<QStringList>& runs)
    {
        QString script;
        for (const QStringList& run : runs) {
            script += xdotool_;
            for (const QString& arg : run)
                script += QStringLiteral(" '") + QString(arg).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
            script += QStringLiteral("\n");
        }
        process_ = std::make_unique<QProcess>();
        process_->start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    }
    bool Done() const { return !process_ || process_->state() == QProcess::NotRunning; }

private:
    QString xdotool_;
    std::unique_ptr<QProcess> process_;
};

QPoint OnScreen(LeftTreeCtrl* tree, QTreeWidgetItem* item)
{
    const QRect rect = tree->visualItemRect(item);
    return tree->viewport()->mapToGlobal(QPoint(rect.left() + std::min(40, rect.width() / 2), rect.center().y()));
}

QStringList MoveTo(const QPoint& at)
{
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())};
}

QStringList Pause(double seconds) { return {QStringLiteral("sleep"), QString::number(seconds)}; }

// The mouse pressed on from, moved in small steps to to and released there, as a hand drags.
QStringList DragCommands(const QPoint& from, const QPoint& to)
{
    QStringList c = MoveTo(from) + Pause(0.1) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")};
    constexpr int kSteps = 12;
    for (int i = 1; i <= kSteps; ++i)
        c += MoveTo(from + (to - from) * i / kSteps) + Pause(0.03);
    c += Pause(0.2) + MoveTo(to + QPoint(1, 0)) + Pause(0.2);
    return c + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
}

// A right click on the item, then the entry of its context menu chosen with the keys.
QStringList MenuCommands(LeftTreeCtrl* tree, QTreeWidgetItem* item, int command)
{
    const auto entries = tree->MenuEntries(item);
    int downs = 0;
    for (const auto& [id, text] : entries) {
        if (!text.isEmpty())
            ++downs;
        if (id == command)
            break;
    }
    QStringList c = MoveTo(OnScreen(tree, item)) + Pause(0.1)
                    + QStringList{QStringLiteral("click"), QStringLiteral("3")} + Pause(0.4);
    for (int i = 0; i < downs; ++i)
        c += {QStringLiteral("key"), QStringLiteral("Down")};
    return c + QStringList{QStringLiteral("key"), QStringLiteral("Return")};
}

// The close button of the window's tab.
QPoint CloseButtonOf(QWidget* window)
{
    for (QMdiArea* area : g->app->MainWindow()->findChildren<QMdiArea*>()) {
        QTabBar* tabs = area->findChild<QTabBar*>();
        const QList<QMdiSubWindow*> subs = area->subWindowList();
        for (int i = 0; tabs && i < subs.size() && i < tabs->count(); ++i) {
            if (subs[i]->widget() != window)
                continue;
            if (QWidget* button = tabs->tabButton(i, QTabBar::RightSide))
                return button->mapToGlobal(button->rect().center());
        }
    }
    return {};
}

// One round on folder f of the file as the rounds before left it, every step made with real input; false when a
// step could not be done (its figure is then left out).
bool Round(int f, Input& input, bench::GapMeter& meter, Stalls& stalls)
{
    CVantorelApp& app = *g->app;
    CChildFrameTreeQuery* window = nullptr;
    std::unique_ptr<TreeDrawn> drawn;
    stalls["open"].push_back(meter.Measure(
        [&] {
            app.OpenCatalogue();
            window = CatalogueWindow();
            if (window)
                drawn = std::make_unique<TreeDrawn>(window->LeftView()->Tree());
        },
        [&] { return window && drawn->Drawn() && !window->LeftView()->ReadingFile(); }, 200));
    if (!window || window->LeftView()->Tree()->topLevelItemCount() <= f + 1)
        return false;
    CLeftView* left = window->LeftView();
    LeftTreeCtrl* tree = left->Tree();
    const auto settled
        = [&] { return input.Done() && !left->WritingFile() && !left->ReadingFile() && app.Workers().Running() == 0; };
    const QString chatsFile = app.Context().ChatsFile();
    const auto act = [&](const char* action, const QList<QStringList>& runs, const std::function<bool()>& until) {
        bench::StallTracer::Mark("step", action);
        // An edit of the file (anything but a look) is timed until the file has it too.
        const bool edit = std::string(action) != "select" && std::string(action) != "expand";
        std::unique_ptr<FileLag> lag = edit ? std::make_unique<FileLag>(chatsFile, until) : nullptr;
        stalls[action].push_back(meter.Measure(
            [&] { input.Run(runs); }, [&] { return settled() && until() && (!lag || lag->Written()); }, 150, 20000));
        if (!until())
            std::printf("round %d: %s did not come about\n", f, action);
        if (lag && lag->Seconds() >= 0)
            stalls[std::string(action) + " written"].push_back(lag->Seconds());
    };
    QTreeWidgetItem* folder = tree->topLevelItem(f);
    QTreeWidgetItem* chat = folder->child(1);
    if (!chat || chat->childCount() == 0)
        return false;
    tree->scrollToItem(chat, QAbstractItemView::PositionAtCenter);
    bench::WaitFor(settled, 2000);
    // The chat clicked, then its folder shut and opened again with the arrow keys, as the chat's own.
    const QString before = window->PageView()->ShownPage();
    act("select", {MoveTo(OnScreen(tree, folder)) + QStringList{QStringLiteral("click"), QStringLiteral("1")}},
        [&] { return tree->currentItem() == folder && window->PageView()->ShownPage() != before; });
    act("expand", {{QStringLiteral("key"), QStringLiteral("Left")}}, [&] { return !folder->isExpanded(); });
    act("expand", {{QStringLiteral("key"), QStringLiteral("Right")}}, [&] { return folder->isExpanded(); });
    tree->scrollToItem(chat, QAbstractItemView::PositionAtCenter);
    bench::WaitFor(settled, 2000);
    act("select", {MoveTo(OnScreen(tree, chat)) + QStringList{QStringLiteral("click"), QStringLiteral("1")}},
        [&] { return tree->currentItem() == chat; });
    act("expand", {{QStringLiteral("key"), QStringLiteral("Right")}}, [&] { return chat->isExpanded(); });
    // Renamed through its menu, the new name typed.
    const QString name = QStringLiteral("Renamed %1").arg(f);
    act("rename",
        {MenuCommands(tree, chat, ID_TREE_RENAME_CHAT) + Pause(0.2)
             + QStringList{QStringLiteral("key"), QStringLiteral("ctrl+a")},
         {QStringLiteral("type"), name},
         {QStringLiteral("key"), QStringLiteral("Return")}},
        [&] { return chat->text(0) == name; });
    // The folder's last but one chat dragged onto the next folder (it becomes its first chat).
    QTreeWidgetItem* next = tree->topLevelItem(f + 1);
    QTreeWidgetItem* dragged = folder->child(folder->childCount() - 2);
    const std::int32_t moved = ChatTreeBase::NodeId(dragged);
    tree->scrollToItem(dragged, QAbstractItemView::PositionAtCenter);
    bench::WaitFor(settled, 2000);
    // The next folder's row, in view below the dragged chat.
    if (!tree->viewport()->rect().contains(tree->visualItemRect(next).center()))
        return false;
    const auto droppedIn = [&] {
        const QTreeWidgetItem* item = tree->FindItem(moved);
        return item && item->parent() && tree->indexOfTopLevelItem(item->parent()) == f + 1;
    };
    act("drag", {DragCommands(OnScreen(tree, dragged), OnScreen(tree, next))}, droppedIn);
    const bool dropped = droppedIn();
    // This folder's third chat deleted through its menu, its stored queries unlinked.
    tree->ask = [](QWidget*, const QString&) { return true; };
    QTreeWidgetItem* doomed = tree->topLevelItem(f)->child(3);
    const std::int32_t doomedId = ChatTreeBase::NodeId(doomed);
    tree->scrollToItem(doomed, QAbstractItemView::PositionAtCenter);
    bench::WaitFor(settled, 2000);
    act("delete", {MenuCommands(tree, doomed, ID_TREE_DELETE_CHAT)}, [&] { return !tree->FindItem(doomedId); });
    // Closed with its tab's close button.
    QPointer<QWidget> gone(window);
    const QPoint close = CloseButtonOf(window);
    if (close.isNull())
        return false;
    bench::StallTracer::Mark("step", "close");
    stalls["close"].push_back(meter.Measure(
        [&] {
            input.Run({MoveTo(close) + Pause(0.1) + QStringList{QStringLiteral("click"), QStringLiteral("1")}});
        },
        [&] { return input.Done() && gone.isNull() && app.Workers().Running() == 0; }, 200, 20000));
    return dropped && gone.isNull();
}

void PrintStalls(const Stalls& stalls)
{
    constexpr double kGoal = 0.100;
    constexpr double kFloor = 0.250;
    constexpr double kWrittenGoal = 1.0;
    std::printf("\nlongest UI thread block at %d chats, real input, the worst round judged (load %s):\n", kLargest,
                bench::LoadAverage().c_str());
    const auto line = [&stalls](const std::string& what, double goal, double floor) {
        const auto it = stalls.find(what);
        if (it == stalls.end() || it->second.empty()) {
            std::printf("  %-16s not measured\n", what.c_str());
            return;
        }
        const double median = bench::Median(it->second);
        const double worst = *std::max_element(it->second.begin(), it->second.end());
        std::printf("  %-16s worst %.3f s = %.2f x goal (goal < %.3f s %s", what.c_str(), worst, worst / goal, goal,
                    worst < goal ? "met" : "MISSED");
        if (floor > 0)
            std::printf(", floor < %.3f s %s", floor, worst < floor ? "held" : "BROKEN");
        std::printf(")   median %.3f s  (%zu rounds)\n", median, it->second.size());
    };
    for (const char* action : {"open", "expand", "select", "rename", "drag", "delete", "close"})
        line(action, kGoal, kFloor);
    std::printf("edit shown in the window -> chats.dat replaced:\n");
    for (const char* action : {"rename written", "drag written", "delete written"})
        line(action, kWrittenGoal, 0);
}

} // namespace

int main(int argc, char** argv)
{
    RegisterAppAssetsScheme(); // before the application object, as in the program
    ChooseSceneGraph();
    QApplication qtApp(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Setup setup;
    g = &setup;
    const QString data = setup.root.filePath(QStringLiteral("share"));
    for (int chats : {500, 5000, kLargest})
        WriteCatalogue(chats);
    const QString dataFolder = data + QStringLiteral("/Kelvatri/Quillora/data");
    QDir().mkpath(dataFolder);
    WriteStoredRows(dataFolder + QStringLiteral("/quillora.db"));
    // QUILLORA_BENCH_KEEP_PROFILE=<folder>: the largest catalogue and its database written there, for the program
    // to be started on; nothing is measured.
    if (const QString keep = qEnvironmentVariable("QUILLORA_BENCH_KEEP_PROFILE"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        const bool kept
            = QFile::copy(CatalogueCopy(kLargest), keep + QStringLiteral("/chats.dat"))
              && QFile::copy(dataFolder + QStringLiteral("/quillora.db"), keep + QStringLiteral("/quillora.db"));
        std::printf("%s\n", kept ? "profile kept" : "the profile could not be kept");
        return kept ? 0 : 1;
    }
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
    std::printf("catalogues of 500, 5,000 and %d chats, %d queries each (%lld bytes at %d), %d stored rows\n", kLargest,
                kQueriesPerChat, static_cast<long long>(QFile(CatalogueCopy(kLargest)).size()), kLargest,
                kLargest * kQueriesPerChat);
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
                              9);
    std::printf("load %s\n", bench::LoadAverage().c_str());
    Input input(QStandardPaths::findExecutable(QStringLiteral("xdotool")));
    if (!input.Available() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("the edits need xdotool and an X display (xvfb-run with scripts/with-wm): not measured\n");
        setup.app->ExitInstance();
        return code;
    }
    UseCatalogue(kLargest);
    std::unique_ptr<bench::StallTracer> tracer;
    if (qEnvironmentVariableIntValue("QUILLORA_BENCH_STALL_TRACE") > 0)
        tracer = std::make_unique<bench::StallTracer>(qEnvironmentVariableIntValue("QUILLORA_BENCH_STALL_TRACE"));
    bench::GapMeter meter;
    Stalls stalls;
    int done = 0;
    for (int round = 0; round < 7; ++round)
        done += Round(2 * round, input, meter, stalls) ? 1 : 0;
    if (done < 7)
        std::printf("%d of 7 rounds could not do every step\n", 7 - done);
    PrintStalls(stalls);
    setup.app->ExitInstance();
    return code;
}
