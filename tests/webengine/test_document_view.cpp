// Document windows in the web engine: assets through https://appassets/, page commands reaching the
// dispatcher, pages over the setHtml limit, and an answer with formulas and highlighted code actually drawn.
#include "app/application.h"
#include "app/catalogue_window.h"
#include "app/document_view.h"

#include "web_test_support.h"
#include "app/page_sources.h"
#include "app/worker_pool.h"
#include "platform/web_host.h"
#include "render/markdown.h"
#include "support/catalogue_fixtures.h"
#include "support/fake_service.h"
#include "support/recording_commands.h"
#include "core/database.h"
#include "core/settings_positions.h"
#include "core/settings_tree.h"
#include "render/queries_page.h"
#include "core/models_table.h"
#include "support/seed_db.h"
#include "support/temporary_app.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <ostream>
#include <string_view>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef QUILLORA_TEST_WEB_ASSETS
#define QUILLORA_TEST_WEB_ASSETS ""
#endif

namespace {

class DocumentViewTest : public TemporaryAppTest {
protected:
    DocumentViewTest()
        : TemporaryAppTest(QStringLiteral(QUILLORA_TEST_WEB_ASSETS))
    {
    }

    void SetUp() override
    {
        AppOptions options = Options();
        options.makeCommands = RecordingCommands::Factory(recorder);
        ASSERT_NO_FATAL_FAILURE(Start(options));
    }

    PageSources& Sources() { return app->Context().pages; }

    bool Saw(const QString& command, int id) const
    {
        for (const auto& c : recorder->seen) {
            if (c.name == command && c.id == id)
                return true;
        }
        return false;
    }

    QString AssetsPath() const { return app->Context().folders.AssetsPath; }

    // Stores `rows` queries (ids 1..rows, created in that order, named by nameOf) and opens the journal.
    DocumentView* OpenJournalOf(int rows, const std::function<std::string(int)>& nameOf)
    {
        Database& db = app->Context().db;
        sqlite3_exec(db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i) {
            QueryRecord r;
            r.created = 1760000000 + i;
            r.name = nameOf(i);
            r.query = "текст " + std::to_string(i);
            r.model_name = "gpt";
            EXPECT_EQ(insertRecord(db, r), i + 1);
        }
        sqlite3_exec(db.handle(), "COMMIT;", nullptr, nullptr, nullptr);
        if (!app->OnFileNew())
            return nullptr;
        DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
        return view && view->WebPage() ? view : nullptr;
    }

    // Stores `rows` queries, one every three hours up to now: every date group, whatever the time of day.
    void StoreEveryThreeHours(int rows, std::int64_t now)
    {
        Database& db = app->Context().db;
        sqlite3_exec(db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i) {
            QueryRecord r;
            r.created = now - std::int64_t(rows - 1 - i) * 3 * 3600;
            r.name = "Запрос " + std::to_string(i);
            r.query = "текст";
            r.model_name = "gpt";
            ASSERT_EQ(insertRecord(db, r), i + 1);
        }
        sqlite3_exec(db.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    }

    RecordingCommands* recorder = nullptr;
};

} // namespace

TEST_F(DocumentViewTest, AnAssetLoadsAndAClickReachesTheDispatcher)
{
    QDir().mkpath(AssetsPath() + QStringLiteral("/img"));
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(AssetsPath() + QStringLiteral("/img/dot.png")));
    Sources().journalHead = nullptr; // the whole journal comes from the page below
    Sources().journalBody = [](AppContext&, bool, const HeldPartSink&) {
        return QStringLiteral(
            "<img id=\"dot\" src=\"https://appassets/img/dot.png\">"
            "<button id=\"b\" onclick=\"window.chrome.webview.postMessage({command: 'QueriesDialog', id: 2})\">"
            "Фильтр</button>"
            "<button id=\"m\" onclick=\"window.chrome.webview.postMessage({command: 'OpenModelCard', id: 17})\">"
            "Модель</button>");
    };
    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_NE(view->WebPage(), nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("(function () { var d = document.getElementById('dot');"
                                                      " return d ? d.naturalWidth : 0; })()"))
                   .toInt()
               == 4;
    }));
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#b")));
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("QueriesFilter"), 0); }));
    // The journal does not offer the model card: the click is dropped. Clicks reach the dispatcher in order, so
    // once the next one has arrived, the dropped one would have too.
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#m")));
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#b")));
    ASSERT_TRUE(WaitFor([&] {
        return std::count_if(recorder->seen.begin(), recorder->seen.end(),
                             [](const auto& c) { return c.name == QStringLiteral("QueriesFilter"); })
               == 2;
    }));
    EXPECT_FALSE(Saw(QStringLiteral("ModelCard"), 17));
}

TEST_F(DocumentViewTest, APageLargerThanTheSetHtmlLimitShows)
{
    Sources().journalHead = nullptr; // the whole journal comes from the page below
    Sources().journalBody = [](AppContext&, bool, const HeldPartSink&) {
        QString body = QStringLiteral("<a id='jump' href='#p59990'>вниз</a>");
        for (int i = 0; i < 60000; ++i)
            body += QStringLiteral("<p id='p%1'>Строка журнала №%1</p>").arg(i);
        return body;
    };
    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_TRUE(WaitFor([&] { return view->ShownPage().toUtf8().size() > 2 * 1024 * 1024; }));
    // Every paragraph arrived.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("document.getElementsByTagName('p').length")).toInt() == 60000;
    }));
    // The journal's large page goes through log.html in the temp folder, loaded by its path.
    const QString logFile = app->Context().folders.TempPath + QStringLiteral("log.html");
    EXPECT_TRUE(QFileInfo(logFile).isFile());
    EXPECT_EQ(view->WebPage()->url(), QUrl::fromLocalFile(QFileInfo(logFile).absoluteFilePath()));
    // Its in-page links move within it.
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#jump")));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), QStringLiteral("window.scrollY")).toInt() > 1000; }));
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("document.getElementsByTagName('p').length")).toInt(), 60000);
}

namespace {

// Every row of the journal's page, in its tree or held as data that the rows script has taken and sized: their
// number.
const QString kRowsInPage
    = QStringLiteral("(function () {\n"
                     "  var held = document.getElementsByClassName('held-rows'), root = document.documentElement;\n"
                     "  if (document.readyState !== 'complete' ||\n"
                     "      (held.length && (root.dataset.heldRows !== '1' || root.dataset.rowsSized !== '1')))\n"
                     "    return -1;\n"
                     "  var rows = document.querySelectorAll('tr[onclick]').length;\n"
                     "  for (var i = 0; i < held.length; ++i)\n"
                     "    if (held[i].style.display !== 'none') rows += Number(held[i].dataset.rows);\n"
                     "  return rows;\n"
                     "})()");

// The numbers of the page's rows in page order, whether rows or held data, and the group titles among them.
const QString kPageOrder = QStringLiteral(
    "(function () {\n"
    "  var out = [];\n"
    "  document.querySelectorAll('h3.group-title, .rows > .part, .rows > .held-rows').forEach(function (box) {\n"
    "    if (box.tagName === 'H3') { out.push(box.firstChild.textContent); return; }\n"
    "    if (box.classList.contains('held-rows')) {\n"
    "      if (box.style.display === 'none') return;\n"
    "      JSON.parse(box.firstChild.textContent).forEach(function (r) { out.push(String(r[0])); });\n"
    "      return;\n"
    "    }\n"
    "    box.querySelectorAll('td.qn').forEach(function (td) { out.push(td.textContent); });\n"
    "  });\n"
    "  return out.join(',');\n"
    "})()");

// The numbers of the rows the window shows, top to bottom.
const QString kRowsOnScreen = QStringLiteral(
    "[].filter.call(document.querySelectorAll('.rows tr[onclick]'), function (tr) {\n"
    "  var b = tr.getBoundingClientRect(); return b.height > 0 && b.bottom > 0 && b.top < window.innerHeight;\n"
    "}).map(function (tr) { return tr.cells[0].textContent; }).join(',')");

// The number of the row at the top of the window.
const QString kTopRow = QStringLiteral("(function () {\n"
                                       "  var e = document.elementFromPoint(60, 40);\n"
                                       "  var row = e && e.closest('tr[onclick]');\n"
                                       "  return row ? parseInt(row.cells[0].textContent, 10) : -1;\n"
                                       "})()");

// True once the page has loaded and been drawn at rest: two frames drawn since its scroll position and height were
// last seen to change. A page with held rows is at rest only when they have been taken and no stand-in for them
// is left in the window or just around it, so that the rows near the window have been made and measured.
const QString kAtRest = QStringLiteral(
    "(function () {\n"
    "  var root = document.documentElement, held = document.getElementsByClassName('held-rows');\n"
    "  if (document.readyState !== 'complete' || (held.length && root.dataset.heldRows !== '1')) return false;\n"
    "  for (var i = 0; i < held.length; ++i) {\n"
    "    var b = held[i].getBoundingClientRect();\n"
    "    if (held[i].style.display !== 'none' && b.bottom > -200 && b.top < window.innerHeight + 200) return false;\n"
    "  }\n"
    "  var at = window.scrollX + ',' + window.scrollY + ',' + root.scrollHeight + ',' + window.innerHeight;\n"
    "  var rest = window.__testRest;\n"
    "  if (rest && rest.at === at) return rest.frames >= 2;\n"
    "  rest = window.__testRest = {at: at, frames: 0};\n"
    "  requestAnimationFrame(function () { ++rest.frames; requestAnimationFrame(function () { ++rest.frames; }); });\n"
    "  return false;\n"
    "})()");

bool AtRest(QWebEnginePage* page)
{
    return WaitFor([&] { return EvalIn(page, kAtRest).toBool(); });
}

// Scrolls the page to fraction of its height and, once the rows around have been made and measured, the number of
// the row at the window's top; 0 when none shows.
int TopRowAfterScrollingTo(QWebEnginePage* page, double fraction)
{
    EvalIn(page, QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight * %1)").arg(fraction));
    if (!WaitFor([&] { return EvalIn(page, kTopRow).toInt() > 0; }) || !AtRest(page))
        return 0;
    return EvalIn(page, kTopRow).toInt();
}

// No page build is running or has a result still queued for the view, and the page the view numbered last is
// shown, at rest.
bool NothingMoreOnTheWay(WorkerPool& workers, DocumentView* view)
{
    if (!WaitFor([&] { return workers.Running() == 0; }))
        return false;
    QCoreApplication::sendPostedEvents();
    return WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("document.documentElement.dataset.shown")).toString()
                   == QString::number(view->ShownNumber())
               && EvalIn(view->WebPage(), kAtRest).toBool();
    });
}

std::vector<int> Numbers(const QVariant& joined)
{
    std::vector<int> out;
    for (const QString& n : joined.toString().split(u',', Qt::SkipEmptyParts))
        out.push_back(n.toInt());
    return out;
}

// Scrolls to the page's end until it stays there with rows drawn at the bottom of the window.
bool ScrollToTheEnd(QWebEnginePage* page)
{
    return WaitFor([&] {
        EvalIn(page, QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight)"));
        return EvalIn(page, kAtRest).toBool()
               && EvalIn(page, QStringLiteral("window.scrollY > 0 && window.scrollY >= "
                                              "document.documentElement.scrollHeight - window.innerHeight - 1"))
                      .toBool()
               && !Numbers(EvalIn(page, kRowsOnScreen)).empty();
    });
}

} // namespace

TEST_F(DocumentViewTest, ALongJournalHoldsEveryRowInOrderAndShowsOnlyThoseNearTheScreen)
{
    constexpr int kRows = 3000;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    // The page is shown again while its parts are still coming: none of the first page's parts reach the second.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll("
                                                      "'tr[onclick]').length"))
                   .toInt()
               > 0;
    }));
    EvalIn(view->WebPage(), QStringLiteral("document.body.dataset.first = 'yes'"));
    view->RebuildPage();
    ASSERT_TRUE(WaitFor([&] {
        return !EvalIn(view->WebPage(), QStringLiteral("!!document.body.dataset.first")).toBool()
               && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows;
    })) << EvalIn(view->WebPage(), QStringLiteral("[!!document.body.dataset.first, document.readyState, "
                                                  "document.getElementsByClassName('later-rows').length, "
                                                  "document.querySelectorAll('tr[onclick]').length, "
                                                  "document.getElementsByClassName('held-rows').length].join(' ')"))
               .toString()
               .toStdString()
        << " " << EvalIn(view->WebPage(), kRowsInPage).toInt();
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    EXPECT_EQ(EvalIn(view->WebPage(), kRowsInPage).toInt(), kRows);
    // Newest first, each once.
    const std::vector<int> numbers = Numbers(EvalIn(view->WebPage(), kPageOrder));
    ASSERT_EQ(numbers.size(), std::size_t(kRows));
    for (int k = 0; k < kRows; ++k)
        ASSERT_EQ(numbers[k], kRows - k) << k;
    // Only the rows near the screen are rows of the page's tree.
    const int inTree
        = EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('tr[onclick]').length")).toInt();
    EXPECT_GT(inTree, 0);
    EXPECT_LT(inTree, kRows / 3);

    // At the end the window shows the oldest rows, in order; back at the top, the newest.
    ASSERT_TRUE(ScrollToTheEnd(view->WebPage()));
    std::vector<int> shown = Numbers(EvalIn(view->WebPage(), kRowsOnScreen));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 1);
    for (std::size_t k = 1; k < shown.size(); ++k)
        EXPECT_EQ(shown[k], shown[k - 1] - 1);
    EXPECT_LT(EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('tr[onclick]').length")).toInt(),
              kRows / 3);
    // The last row answers the user's click like the first.
    EvalIn(view->WebPage(), QStringLiteral("[].filter.call(document.querySelectorAll('td.qn'), function (td) {"
                                           " return td.textContent === '1'; })[0].parentNode.id = 'oldest'"));
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#oldest td:nth-child(2)")));
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("QueryCard"), 1); }));

    EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, 0)"));
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<int> top = Numbers(EvalIn(view->WebPage(), kRowsOnScreen));
        return !top.empty() && top.front() == kRows;
    }));
    shown = Numbers(EvalIn(view->WebPage(), kRowsOnScreen));
    for (std::size_t k = 1; k < shown.size(); ++k)
        EXPECT_EQ(shown[k], shown[k - 1] - 1);
    // A row of a middle part, made rows when scrolled to, answers a click too.
    EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight / 2)"));
    // The row at the top is named and read in one go: the page may still move as the rows around are made.
    const QString nameTopRow = QStringLiteral("(function () {\n"
                                              "  var e = document.elementFromPoint(60, 40);\n"
                                              "  var row = e && e.closest('tr[onclick]');\n"
                                              "  if (!row) return -1;\n"
                                              "  row.id = 'middle';\n"
                                              "  return parseInt(row.cells[0].textContent, 10);\n"
                                              "})()");
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), nameTopRow).toInt() > 0; }));
    const int middle = EvalIn(view->WebPage(), QStringLiteral("parseInt(document.getElementById('middle')"
                                                              ".cells[0].textContent, 10)"))
                           .toInt();
    EXPECT_LT(middle, kRows - 200);
    EXPECT_GT(middle, 200);
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#middle td:nth-child(2)")));
    EXPECT_TRUE(WaitFor([&] { return Saw(QStringLiteral("QueryCard"), middle); }));
}

// A field of a row is text however it reads, in the rows the page had at its load and in those it held.
TEST_F(DocumentViewTest, AHostileFieldInARowShowsAsText)
{
    constexpr int kRows = 800;
    const std::string hostile = "<img src=x onerror=\"document.title='hit'\">";
    DocumentView* view = OpenJournalOf(kRows, [&](int i) { return i == 0 || i == kRows - 1 ? hostile : "Запрос"; });
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(ScrollToTheEnd(view->WebPage()));
    const QString cellOf = QStringLiteral("[].filter.call(document.querySelectorAll('td.qn'), function (td) {"
                                          " return td.textContent === '%1'; }).map(function (td) {"
                                          " return td.parentNode.cells[2].textContent; }).join('')");
    EXPECT_EQ(EvalIn(view->WebPage(), cellOf.arg(1)).toString().toStdString(), hostile);
    EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, 0)"));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), cellOf.arg(kRows)).toString().size() > 0; }));
    EXPECT_EQ(EvalIn(view->WebPage(), cellOf.arg(kRows)).toString().toStdString(), hostile);
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('.rows img').length")).toInt(), 0);
    EXPECT_NE(EvalIn(view->WebPage(), QStringLiteral("document.title")).toString(), QStringLiteral("hit"));
}

namespace {

// A node as a normalised text: tag, sorted attributes, children; white space between elements left out.
const QString kNormalise = QStringLiteral(
    "function norm(n) {\n"
    "  if (n.nodeType === 3) return /^\\s*$/.test(n.data) ? '' : JSON.stringify(n.data);\n"
    "  if (n.nodeType !== 1) return '';\n"
    // The mark the rows script puts on the parts it makes is no part of their markup.
    "  var attrs = [].filter.call(n.attributes, function (a) { return a.name !== 'data-made'; })\n"
    "    .map(function (a) { return a.name + '=' + JSON.stringify(a.value); });\n"
    "  return '<' + n.tagName + ' ' + attrs.sort().join(' ') + '>' + [].map.call(n.childNodes, norm).join('') +\n"
    "         '</' + n.tagName + '>';\n"
    "}\n");

} // namespace

// Rows made from held data are the rows the markup of the same rows makes, in parts laid out as the markup's,
// whatever their fields hold.
TEST_F(DocumentViewTest, RowsMadeOfDataAreTheRowsTheMarkupMakes)
{
    for (const char* p : {pos::kQueryColumnQuery, pos::kQueryColumnTokens, pos::kQueryColumnModel,
                          pos::kQueryColumnChat, pos::kQueryColumnLink})
        app->Context().Settings()->SetInt(p, 1);
    const std::string hostile
        = std::string("<img src=x onerror=\"document.title='hit'\"></script><!-- \\\" &amp;\t\x01")
          + "\u2028\u202E\xF0\x9F\x98\x80";
    constexpr int kRows = 260; // the first screen as markup, then the rest as data
    Database& db = app->Context().db;
    sqlite3_exec(db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
        QueryRecord r;
        r.created = 1760000000 + i;
        switch (i % 5) {
        case 0: r.name = hostile + "\nвторая строка\r\n\nчетвёртая"; break;
        case 1: r.query = hostile + std::string(600, 'x'); break; // cut, on one line
        case 2: break; // untitled
        case 3: r.query = "\n\nперевод\tстроки\n"; break;
        default: r.name = "Запрос " + std::to_string(i);
        }
        r.model_name = i % 3 ? hostile + "\nмодель" : "";
        r.model_prename = i % 2 ? hostile : "";
        r.idchat = i % 4 ? 7 : 0;
        r.prompt_tokens = i;
        r.completion_tokens = 2 * i;
        ASSERT_EQ(insertRecord(db, r), i + 1);
    }
    sqlite3_exec(db.handle(), "COMMIT;", nullptr, nullptr, nullptr);
    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_TRUE(view && view->WebPage());
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    // The rows of parts, in page order, and the first part's box and table without its rows (and without the
    // size it stands in at off screen, which is its own rows'.
    const QString rowsAndShell = QStringLiteral("  var rows = [], shell = '';\n"
                                                "  parts.forEach(function (part) {\n"
                                                "    part.querySelectorAll('tr.qr').forEach(function (tr) {"
                                                " rows.push(norm(tr)); });\n"
                                                "    var empty = part.cloneNode(true);\n"
                                                "    empty.style.containIntrinsicSize = '';\n"
                                                "    empty.querySelectorAll('tbody').forEach(function (b) {"
                                                " b.textContent = ''; });\n"
                                                "    shell = shell || norm(empty);\n"
                                                "  });\n"
                                                "  return [rows.join('\\n'), shell, String(rows.length)];\n");
    // Every held part made rows.
    const QStringList made
        = EvalIn(view->WebPage(),
                 QStringLiteral("(function () {\n") + kNormalise
                     + QStringLiteral("  var parts = [].slice.call(document.getElementsByClassName("
                                      "'held-rows')).map(function (held) {\n"
                                      "    var first = JSON.parse(held.firstChild.textContent)[0][0];\n"
                                      "    document.documentElement.dataset.showRow = String(first);\n"
                                      "    document.dispatchEvent(new Event('quillora-show-row'));\n"
                                      "    return held.previousElementSibling;\n"
                                      "  });\n")
                     + rowsAndShell + QStringLiteral("})()"))
              .toStringList();
    ASSERT_EQ(made.size(), 3);
    EXPECT_EQ(made[2], QString::number(kRows - 50));

    // The same rows, every one as markup, in a page of their own.
    QWebEnginePage markupPage;
    bool loaded = false;
    QObject::connect(&markupPage, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    markupPage.setHtml(Sources().journalBody(app->Context(), false, {}));
    ASSERT_TRUE(WaitFor([&] { return loaded; }));
    const QStringList written
        = EvalIn(&markupPage, QStringLiteral("(function () {\n") + kNormalise
                                  + QStringLiteral("  var parts = [].slice.call(document.querySelectorAll("
                                                   "'.rows > .part'), 1);\n")
                                  + rowsAndShell + QStringLiteral("})()"))
              .toStringList();
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(made, written);
    // The markup in a field is a text node of its cell.
    EXPECT_TRUE(made[0].contains(QStringLiteral("\"<img src=x onerror=\\\"document.title")));
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('.rows img').length")).toInt(), 0);
    EXPECT_NE(EvalIn(view->WebPage(), QStringLiteral("document.title")).toString(), QStringLiteral("hit"));
}

// Grouped by date, each group's title stands before its rows, and scrolled to, the title has its rows under it.
// A journal of 100,000 queries numbers its rows with six digits: each number stays on one line inside its cell,
// in the rows of the first screen and in those made from data further down.
TEST_F(DocumentViewTest, ARowsNumberOfSixDigitsStaysOnOneLineInItsCell)
{
    constexpr int kRows = 400;
    Database& db = app->Context().db;
    sqlite3_exec(db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
        QueryRecord r;
        r.created = 1760000000 + i;
        r.query = "текст";
        r.model_name = "gpt";
        ASSERT_GT(insertRecord(db, r), 0);
    }
    ASSERT_EQ(sqlite3_exec(db.handle(), "UPDATE queries SET id = id + 99800; COMMIT;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_TRUE(view && view->WebPage());
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    // The numbers of the rows in the page's tree that are broken over lines or stick out of their cells.
    const QString broken
        = QStringLiteral("(function () { var bad = [], seen = 0;"
                         " document.querySelectorAll('tr[onclick]').forEach(function (row) {"
                         "  var cell = row.cells[0], range = document.createRange(); range.selectNodeContents(cell);"
                         "  var lines = range.getClientRects(), box = cell.getBoundingClientRect();"
                         "  if (!lines.length) return; ++seen;"
                         "  if (lines.length !== 1 || lines[0].left < box.left || lines[0].right > box.right) "
                         "bad.push(cell.textContent);"
                         " }); return seen + ':' + bad.join(','); })()");
    const QString top = EvalIn(view->WebPage(), broken).toString();
    EXPECT_TRUE(top.endsWith(u':') && !top.startsWith(QStringLiteral("0:"))) << top.toStdString();
    EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight)"));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("[].some.call(document.querySelectorAll('tr[onclick]'),"
                                                      " function (r) { return r.cells[0].textContent === '99801'; })"))
            .toBool();
    }));
    const QString end = EvalIn(view->WebPage(), broken).toString();
    EXPECT_TRUE(end.endsWith(u':') && !end.startsWith(QStringLiteral("0:"))) << end.toStdString();
}

TEST_F(DocumentViewTest, AJournalGroupedByDateShowsEachTitleBeforeItsRows)
{
    constexpr int kRows = 700;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_NO_FATAL_FAILURE(StoreEveryThreeHours(kRows, now));
    app->Context().Settings()->SetInt(pos::kQueryGrouping, 2);
    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_TRUE(view && view->WebPage());
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));

    const std::int64_t day = LocalDayStart(now);
    auto groupOf = [&](int id) {
        const std::int64_t c = now - std::int64_t(kRows - id) * 3 * 3600;
        return c >= day                ? QStringLiteral("Сегодня")
               : c >= day - 86400      ? QStringLiteral("Вчера")
               : c >= day - 7 * 86400  ? QStringLiteral("За последнюю неделю")
               : c >= day - 30 * 86400 ? QStringLiteral("За последний месяц")
                                       : QStringLiteral("Ранее");
    };
    const QStringList order = EvalIn(view->WebPage(), kPageOrder).toString().split(u',');
    QString title;
    QStringList titles;
    int rows = 0;
    for (const QString& item : order) {
        bool number = false;
        const int id = item.toInt(&number);
        if (!number) {
            title = item;
            titles << item;
            continue;
        }
        ++rows;
        ASSERT_EQ(groupOf(id), title) << id;
    }
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(titles,
              QStringList({QStringLiteral("Сегодня"), QStringLiteral("Вчера"), QStringLiteral("За последнюю неделю"),
                           QStringLiteral("За последний месяц"), QStringLiteral("Ранее")}));
    // The last group's title, far down the page, has that group's newest row under it once scrolled to.
    EvalIn(view->WebPage(), QStringLiteral("[].slice.call(document.querySelectorAll('h3.group-title')).pop()"
                                           ".scrollIntoView(true)"));
    ASSERT_TRUE(WaitFor([&] {
        const int below
            = EvalIn(view->WebPage(), QStringLiteral("(function () { var t = [].slice.call("
                                                     "document.querySelectorAll('h3.group-title')).pop();"
                                                     " var e = document.elementFromPoint(60, t.getBoundingClientRect()"
                                                     ".bottom + 70); var row = e && e.closest('tr[onclick]');"
                                                     " return row ? parseInt(row.cells[0].textContent, 10) : -1; })()"))
                  .toInt();
        return below > 0 && groupOf(below) == QStringLiteral("Ранее") && groupOf(below + 1) != groupOf(below);
    }));
}

// A refresh (after each answered query) brings a new page; the reader stays at the rows being read.
TEST_F(DocumentViewTest, ARefreshedJournalKeepsTheReadersPlace)
{
    constexpr int kRows = 3000;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight * 0.6)"));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), kTopRow).toInt() > 0; }));
    ASSERT_TRUE(AtRest(view->WebPage())); // the rows around have been made and measured
    const int before = EvalIn(view->WebPage(), kTopRow).toInt();
    ASSERT_LT(before, kRows - 500);
    EvalIn(view->WebPage(), QStringLiteral("document.body.dataset.first = 'yes'; window.keptAcrossRefresh = 7"));

    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(WaitFor([&] {
        return !EvalIn(view->WebPage(), QStringLiteral("!!document.body.dataset.first")).toBool()
               && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows;
    }));
    // The loaded page took the new content in place.
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh")).toInt(), 7);
    ASSERT_TRUE(WaitFor([&] { return std::abs(EvalIn(view->WebPage(), kTopRow).toInt() - before) <= 1; }))
        << before << " " << EvalIn(view->WebPage(), kTopRow).toInt();
    ASSERT_TRUE(AtRest(view->WebPage())); // and it stays there as the rows around are made
    EXPECT_LE(std::abs(EvalIn(view->WebPage(), kTopRow).toInt() - before), 1);

    // Queries stored meanwhile come above the reader's row; the page comes back to that row, not to the same
    // distance from its top.
    constexpr int kNew = 40;
    for (int i = 0; i < kNew; ++i) {
        QueryRecord r;
        r.created = 1760000000 + kRows + i;
        r.name = "Новый запрос " + std::to_string(i);
        r.query = "текст";
        r.model_name = "gpt";
        ASSERT_EQ(insertRecord(app->Context().db, r), kRows + 1 + i);
    }
    EvalIn(view->WebPage(), QStringLiteral("document.body.dataset.second = 'yes'"));
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(WaitFor([&] {
        return !EvalIn(view->WebPage(), QStringLiteral("!!document.body.dataset.second")).toBool()
               && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + kNew;
    }));
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh")).toInt(), 7);
    ASSERT_TRUE(WaitFor([&] { return std::abs(EvalIn(view->WebPage(), kTopRow).toInt() - before) <= 1; }))
        << before << " " << EvalIn(view->WebPage(), kTopRow).toInt();
    ASSERT_TRUE(AtRest(view->WebPage()));
    EXPECT_LE(std::abs(EvalIn(view->WebPage(), kTopRow).toInt() - before), 1);
}

// A refresh leaves the rows made at the reader's place as they are when their data is unchanged: the rows on
// screen stay the very rows (not made and laid out again), every row once and in order; a row whose data changed
// is made anew and shows what it holds now.
TEST_F(DocumentViewTest, ARefreshKeepsTheRowsOnScreenWhoseDataIsUnchanged)
{
    constexpr int kRows = 3000;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    const int before = TopRowAfterScrollingTo(page, 0.6);
    ASSERT_GT(before, 0);
    ASSERT_LT(before, kRows - 500); // among rows made of held data
    EvalIn(page, QStringLiteral("document.querySelectorAll('.rows tr[onclick]').forEach(function (tr) {"
                                " tr.madeBefore = true; })"));
    const QString unmarkedOnScreen = QStringLiteral(
        "[].filter.call(document.querySelectorAll('.rows tr[onclick]'), function (tr) {\n"
        "  var b = tr.getBoundingClientRect(); return b.height > 0 && b.bottom > 0 && b.top < window.innerHeight;\n"
        "}).filter(function (tr) { return !tr.madeBefore; }).length");
    ASSERT_EQ(EvalIn(page, unmarkedOnScreen).toInt(), 0);
    std::vector<int> order;
    auto refreshAfter = [&](const std::string& sql, int rowsAfter) {
        ASSERT_EQ(sqlite3_exec(app->Context().db.handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        const int shown = view->ShownNumber();
        ASSERT_EQ(app->RefreshJournal(), view->Document().get());
        ASSERT_TRUE(WaitFor([&] { return view->ShownNumber() > shown; }));
        ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
        ASSERT_EQ(EvalIn(page, kRowsInPage).toInt(), rowsAfter);
        EXPECT_LE(std::abs(EvalIn(page, kTopRow).toInt() - before), 1);
        order = Numbers(EvalIn(page, kPageOrder));
    };

    // A query stored, far above the reader.
    QueryRecord added;
    added.created = 1760000000 + kRows;
    added.name = "Новый запрос";
    added.query = "текст";
    added.model_name = "gpt";
    ASSERT_EQ(insertRecord(app->Context().db, added), kRows + 1);
    ASSERT_NO_FATAL_FAILURE(refreshAfter("SELECT 1;", kRows + 1));
    EXPECT_EQ(EvalIn(page, unmarkedOnScreen).toInt(), 0);
    std::vector<int> expected(kRows + 1);
    for (int i = 0; i <= kRows; ++i)
        expected[i] = kRows + 1 - i;
    EXPECT_EQ(order, expected);

    // The row at the top of the window renamed: its rows are made anew.
    ASSERT_NO_FATAL_FAILURE(
        refreshAfter("UPDATE queries SET name = 'Переименован' WHERE id = " + std::to_string(before) + ";", kRows + 1));
    EXPECT_EQ(order, expected);
    const QString renamed = QStringLiteral("[].filter.call(document.querySelectorAll('.rows td.qn'), function (td) {"
                                           " return td.textContent === '%1'; }).map(function (td) {"
                                           " var row = td.parentNode; return [row.textContent.indexOf("
                                           "'Переименован') >= 0, !!row.madeBefore].join(' '); }).join(',')")
                                .arg(before);
    EXPECT_EQ(EvalIn(page, renamed).toString(), QStringLiteral("true false"));

    // Rows kept through the refreshes go back into their data once the reader has left them far behind, as any.
    EvalIn(page, QStringLiteral("window.scrollTo(0, 0)"));
    ASSERT_TRUE(AtRest(page));
    EXPECT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("[].some.call(document.querySelectorAll('[data-made] td.qn'),"
                                           " function (td) { return Number(td.textContent) < %1; })")
                                .arg(kRows - 1000))
                   .toBool()
               == false;
    }));
}

namespace {

// A change of the stored queries made while the journal's tab is behind another one.
struct HiddenChangeCase {
    const char* what;
    const char* sql; // run on the stored queries before the refresh
    int rowsAfter;
};

void PrintTo(const HiddenChangeCase& c, std::ostream* out) { *out << c.what; }

class HiddenJournalTest : public DocumentViewTest, public testing::WithParamInterface<HiddenChangeCase> { };

} // namespace

// The journal is refreshed while another tab is in front of it, its page no higher than nothing: brought back, it
// shows the row the reader was at.
TEST_P(HiddenJournalTest, ARefreshBehindAnotherTabKeepsTheReadersPlace)
{
    constexpr int kRows = 400;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    const int before = TopRowAfterScrollingTo(page, 0.8);
    ASSERT_GT(before, 1);
    ASSERT_LT(before, kRows - 100);

    auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget());
    ASSERT_TRUE(sub && sub->mdiArea());
    ASSERT_NE(app->OpenDocument(kDocHelp, -1, nullptr), nullptr); // its tab comes to the front
    ASSERT_TRUE(WaitFor([&] { return sub->mdiArea()->activeSubWindow() != sub; }));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("window.innerHeight")).toInt() == 0; }));

    const HiddenChangeCase& change = GetParam();
    ASSERT_EQ(sqlite3_exec(app->Context().db.handle(), change.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    const int shownBefore = view->ShownNumber();
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(WaitFor([&] { return app->Workers().Running() == 0; }));
    QCoreApplication::sendPostedEvents();
    QTest::qWait(0);

    sub->mdiArea()->setActiveSubWindow(sub);
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    EXPECT_GT(view->ShownNumber(), shownBefore);
    ASSERT_EQ(EvalIn(page, kRowsInPage).toInt(), change.rowsAfter);
    EXPECT_LE(std::abs(EvalIn(page, kTopRow).toInt() - before), 1) << before << " " << EvalIn(page, kTopRow).toInt();
}

// The journal brought back from behind another tab, nothing changed meanwhile, shows the row the reader was at, in
// a long list of rows of many heights whose parts near the reader were made and measured after the reader came.
TEST_F(DocumentViewTest, TheJournalBroughtBackFromBehindAnotherTabShowsTheRowTheReaderWasAt)
{
    constexpr int kRows = 10000;
    DocumentView* view = OpenJournalOf(kRows, [](int i) {
        std::string name = "Запрос " + std::to_string(i);
        for (int k = 0; k < i % 7; ++k)
            name += " и его продолжение, которое переносится на следующую строку";
        return name;
    });
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    const int before = TopRowAfterScrollingTo(page, 0.5);
    ASSERT_GT(before, 0);

    auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget());
    ASSERT_TRUE(sub && sub->mdiArea());
    ASSERT_NE(app->OpenDocument(kDocHelp, -1, nullptr), nullptr); // its tab comes to the front
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("window.innerHeight")).toInt() == 0; }));
    sub->mdiArea()->setActiveSubWindow(sub);
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("window.innerHeight")).toInt() > 0; }));
    ASSERT_TRUE(AtRest(page));
    EXPECT_EQ(EvalIn(page, kTopRow).toInt(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Journal, HiddenJournalTest,
    testing::Values(HiddenChangeCase{"RowAdded",
                                     "INSERT INTO queries (created, name, query, model_name) "
                                     "VALUES (1760009999, 'Новый запрос', 'текст', 'gpt');",
                                     401},
                    HiddenChangeCase{"RowDeleted", "DELETE FROM queries WHERE id = 390;", 399},
                    HiddenChangeCase{"RowsDeleted", "DELETE FROM queries WHERE id BETWEEN 361 AND 390;", 370}),
    [](const testing::TestParamInfo<HiddenChangeCase>& info) { return std::string(info.param.what); });

namespace {

// The page shows the content the view numbered last: loaded, or put in place of the old.
bool ShowsLatest(DocumentView* view)
{
    return EvalIn(view->WebPage(),
                  QStringLiteral("document.documentElement ? document.documentElement.dataset.shown : ''"))
               .toString()
           == QString::number(view->ShownNumber());
}

QString StatisticsText(DocumentView* view)
{
    return EvalIn(view->WebPage(),
                  QStringLiteral("[].map.call(document.querySelectorAll('.stat-grid > div'), function (d) {"
                                 " return d.textContent; }).join('')"))
        .toString();
}

} // namespace

// A journal refreshed in place is as tall as a fresh opening of it, after a new query as after a grouping change,
// and its middle shows rows of its middle: the scroll bar keeps its meaning.
TEST_F(DocumentViewTest, AJournalRefreshedInPlaceKeepsTheHeightOfAFreshOpening)
{
    constexpr int kRows = 1000;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_NO_FATAL_FAILURE(StoreEveryThreeHours(kRows, now));
    app->Context().Settings()->SetInt(pos::kQueryGrouping, 2);
    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_TRUE(view && view->WebPage());
    const QString height = QStringLiteral("document.documentElement.scrollHeight");
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(AtRest(view->WebPage())); // the rows of the first screen are made and measured
    const double fresh = EvalIn(view->WebPage(), height).toDouble();
    ASSERT_GT(fresh, 0);
    EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh = 7"));

    // The middle of the page: rows, and rows of the middle of the journal, not a blank sheet or its last rows.
    const auto expectRowsInTheMiddle = [&](const char* after) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(AtRest(view->WebPage()));
        const double tall = EvalIn(view->WebPage(), height).toDouble();
        EXPECT_NEAR(tall, fresh, fresh * 0.1);
        EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight / 2)"));
        // The parts near the window are made, and the window may move as they take their height.
        ASSERT_TRUE(AtRest(view->WebPage()));
        std::vector<int> shown;
        EXPECT_TRUE(WaitFor(
            [&] {
                shown = Numbers(EvalIn(view->WebPage(), kRowsOnScreen));
                return !shown.empty();
            },
            5000))
            << "a blank sheet";
        if (!shown.empty()) {
            EXPECT_GT(shown.front(), kRows / 5);
            EXPECT_LT(shown.front(), kRows - kRows / 5);
        }
        EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, 0)"));
    };

    QueryRecord r;
    r.created = now;
    r.name = "Новый запрос";
    r.query = "текст";
    r.model_name = "gpt";
    ASSERT_EQ(insertRecord(app->Context().db, r), kRows + 1);
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + 1; }));
    ASSERT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh")).toInt(), 7); // in place
    expectRowsInTheMiddle("after an answered query");

    app->Context().Settings()->SetInt(pos::kQueryGrouping, 1);
    view->RebuildPage();
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + 1; }));
    ASSERT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh")).toInt(), 7);
    expectRowsInTheMiddle("after a grouping change");
}

// A refresh of a loaded journal replaces its content without loading a page: what the page keeps survives, the
// new row and statistics show, and a field of the new content, hostile or not, is text.
TEST_F(DocumentViewTest, ARefreshOfALoadedJournalShowsTheNewContentInPlace)
{
    constexpr int kRows = 600;
    const std::string hostile = "</script><script>document.title='hit'</script><img src=x onerror=\"document.title="
                                "'hit'\">\u2028\\ \"";
    DocumentView* view = OpenJournalOf(kRows, [&](int i) { return i == 0 ? hostile : "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    EXPECT_TRUE(StatisticsText(view).contains(QStringLiteral("Всего запросов: 600")));
    const QUrl url = view->WebPage()->url();
    EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh = 7"));

    QueryRecord r;
    r.created = 1760000000 + kRows;
    r.name = hostile;
    r.query = "текст";
    r.model_name = "gpt";
    r.prompt_tokens = 5;
    ASSERT_EQ(insertRecord(app->Context().db, r), kRows + 1);
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + 1; }));
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh")).toInt(), 7);
    EXPECT_EQ(view->WebPage()->url(), url);
    EXPECT_TRUE(StatisticsText(view).contains(QStringLiteral("Всего запросов: 601")));
    EXPECT_TRUE(StatisticsText(view).contains(QStringLiteral("5 → 0")));
    const std::vector<int> numbers = Numbers(EvalIn(view->WebPage(), kPageOrder));
    ASSERT_EQ(numbers.size(), std::size_t(kRows + 1));
    EXPECT_EQ(numbers.front(), kRows + 1);
    EXPECT_EQ(numbers.back(), 1);

    // The new row (markup) and the oldest (data made rows at the end) hold the hostile name as text.
    const QString cellOf = QStringLiteral("[].filter.call(document.querySelectorAll('td.qn'), function (td) {"
                                          " return td.textContent === '%1'; }).map(function (td) {"
                                          " return td.parentNode.cells[2].textContent; }).join('')");
    EXPECT_EQ(EvalIn(view->WebPage(), cellOf.arg(kRows + 1)).toString().toStdString(), hostile);
    ASSERT_TRUE(ScrollToTheEnd(view->WebPage()));
    EXPECT_EQ(EvalIn(view->WebPage(), cellOf.arg(1)).toString().toStdString(), hostile);
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('.rows img, body script:not([type])')"
                                                     ".length"))
                  .toInt(),
              0);
    EXPECT_NE(EvalIn(view->WebPage(), QStringLiteral("document.title")).toString(), QStringLiteral("hit"));
    // Rows of the new content answer a click.
    EvalIn(view->WebPage(), QStringLiteral("[].filter.call(document.querySelectorAll('td.qn'), function (td) {"
                                           " return td.textContent === '1'; })[0].parentNode.id = 'oldest'"));
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#oldest td:nth-child(2)")));
    EXPECT_TRUE(WaitFor([&] { return Saw(QStringLiteral("QueryCard"), 1); }));

    // A settings change takes the same road: the new column is in the head, the markup rows and the rows made of
    // data alike.
    app->Context().Settings()->SetInt(pos::kQueryColumnTokens, 1);
    view->RebuildPage();
    // Until the rebuilt page arrives the one shown is the latest too, with as many rows: the new column tells them
    // apart.
    const QString cellsOf = QStringLiteral("[].filter.call(document.querySelectorAll('td.qn'), function (td) {"
                                           " return td.textContent === '%1'; }).map(function (td) {"
                                           " return td.parentNode.querySelectorAll('td.qt').length + '/' +"
                                           " td.parentNode.cells.length; }).join('')");
    ASSERT_TRUE(WaitFor([&] {
        return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + 1
               && EvalIn(view->WebPage(), QStringLiteral("document.querySelector('td.qt') !== null")).toBool();
    }));
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh")).toInt(), 7);
    const QString markupCells = EvalIn(view->WebPage(), cellsOf.arg(kRows + 1)).toString();
    EXPECT_TRUE(markupCells.startsWith(QStringLiteral("1/"))) << markupCells.toStdString();
    ASSERT_TRUE(ScrollToTheEnd(view->WebPage()));
    EXPECT_EQ(EvalIn(view->WebPage(), cellsOf.arg(1)).toString(), markupCells);
}

// A long journal's first page holds its counts and first screen and is quick to load; the other rows follow in
// place, without the page loading again, and a query answered meanwhile ends in the page too.
TEST_F(DocumentViewTest, ALongJournalShowsItsFirstScreenAndThenTheOtherRowsInPlace)
{
    constexpr int kRows = 3000;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    // The first page as it finished loading, read before anything could be put in its place; then a new query
    // is stored and the journal refreshed while the other rows are on their way.
    struct Seen {
        int loads = 0;
        QVariantMap first;
    };
    const auto seen = std::make_shared<Seen>();
    CVantorelApp* const quillora = app.get();
    QObject::connect(view->WebPage(), &QWebEnginePage::loadFinished, view, [seen, view, quillora](bool) {
        if (++seen->loads > 1)
            return;
        view->WebPage()->runJavaScript(
            QStringLiteral("window.firstLoad = 1;\n"
                           "({ statistics: [].map.call(document.querySelectorAll('.stat-grid > div'),"
                           "     function (d) { return d.textContent; }).join(''),"
                           "   rows: [].map.call(document.querySelectorAll('.rows td.qn'),"
                           "     function (td) { return td.textContent; }).join(','),"
                           "   held: document.querySelectorAll('.held-rows').length,"
                           "   toCome: [].reduce.call(document.querySelectorAll('.rows-to-come'),"
                           "     function (n, box) { return n + Number(box.dataset.rows); }, 0) })"),
            QWebEngineScript::MainWorld, [seen](const QVariant& value) { seen->first = value.toMap(); });
        QueryRecord r;
        r.created = 1760000000 + kRows;
        r.name = "новый";
        r.query = "текст";
        r.model_name = "gpt";
        insertRecord(quillora->Context().db, r);
        quillora->RefreshJournal();
    });
    ASSERT_TRUE(WaitFor([&] { return !seen->first.isEmpty(); }));
    const QVariantMap& first = seen->first;
    EXPECT_TRUE(first.value(QStringLiteral("statistics")).toString().contains(QStringLiteral("Всего запросов: 3000")));
    // The newest rows, in order, and no other row's data.
    const std::vector<int> firstRows = Numbers(first.value(QStringLiteral("rows")));
    ASSERT_GE(firstRows.size(), std::size_t(20));
    EXPECT_LT(firstRows.size(), std::size_t(kRows / 10));
    for (std::size_t k = 0; k < firstRows.size(); ++k)
        ASSERT_EQ(firstRows[k], kRows - int(k)) << k;
    EXPECT_EQ(first.value(QStringLiteral("held")).toInt(), 0);
    // The boxes of the rows to come stand for every other row: once sized (see JournalPlaceTest), the scroll bar
    // means the whole list.
    EXPECT_EQ(first.value(QStringLiteral("toCome")).toInt(), kRows - int(firstRows.size()));

    // Every row follows, with the new one, in order, on the same page at its top.
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + 1; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view)); // nothing older comes after
    EXPECT_EQ(seen->loads, 1);
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.firstLoad")).toInt(), 1);
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.scrollY")).toInt(), 0);
    EXPECT_TRUE(StatisticsText(view).contains(QStringLiteral("Всего запросов: 3001")));
    const std::vector<int> numbers = Numbers(EvalIn(view->WebPage(), kPageOrder));
    ASSERT_EQ(numbers.size(), std::size_t(kRows + 1));
    for (int k = 0; k <= kRows; ++k)
        ASSERT_EQ(numbers[k], kRows + 1 - k) << k;
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('.rows-to-come').length")).toInt(), 0);
}

namespace {

// Where the window's top is in the journal's list: {row: its place in page order, counting from 0, real: whether a
// row of the page's tree is there (else a box standing in for rows), perRow: the height the box gives each row, or
// the measured height of the real rows of the part at the top}. The boxes standing in for rows mean what the
// scroll bar means: their rows evenly over their height.
const QString kListPlaceAtTop = QStringLiteral(R"js((function () {
  var tables = document.querySelectorAll('.rows'), row = 0;
  for (var t = 0; t < tables.length; ++t) {
    for (var e = tables[t].firstElementChild; e; e = e.nextElementSibling) {
      var b = e.getBoundingClientRect();
      if (e.classList.contains('part')) {
        var trs = e.querySelectorAll('tr[onclick]');
        if (b.bottom <= 0) { row += trs.length; continue; }
        for (var i = 0; i < trs.length; ++i, ++row) {
          if (trs[i].getBoundingClientRect().bottom <= 0) continue;
          var span = trs[trs.length - 1].getBoundingClientRect().bottom - trs[0].getBoundingClientRect().top;
          return { row: row, real: true, perRow: span / trs.length };
        }
      } else if ((e.classList.contains('held-rows') || e.classList.contains('rows-to-come')) &&
                 e.style.display !== 'none') {
        var n = Number(e.dataset.rows);
        if (b.bottom > 0)
          return { row: row + Math.floor(Math.max(0, -b.top) / b.height * n), real: false, perRow: b.height / n };
        row += n;
      }
    }
  }
  return { row: -1, real: false, perRow: 0 };
})())js");

// Every held part within reach of the window (the rows script's nearness) has been made rows.
const QString kNearPartsMade
    = QStringLiteral("[].every.call(document.querySelectorAll('.rows > .held-rows'), function (h) {\n"
                     "  if (h.style.display === 'none') return true;\n"
                     "  var b = h.getBoundingClientRect();\n"
                     "  return b.bottom < -1500 || b.top > window.innerHeight + 1500;\n"
                     "})");

// The program's assets as its own handler serves them, but for the paths held, whose requests wait until let go:
// a page that asks for one has not finished loading meanwhile.
class LateAssets : public QWebEngineUrlSchemeHandler {
public:
    explicit LateAssets(QStringList held)
        : held_(std::move(held))
        , profile_(WebHost::Instance().Profile())
        , own_(const_cast<QWebEngineUrlSchemeHandler*>(profile_->urlSchemeHandler("appassets")))
    {
        profile_->removeUrlSchemeHandler(own_);
        profile_->installUrlSchemeHandler("appassets", this);
    }
    ~LateAssets() override
    {
        for (const QString& path : std::exchange(held_, {}))
            LetGo(path);
        profile_->removeUrlSchemeHandler(this);
        profile_->installUrlSchemeHandler("appassets", own_);
    }
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QString path = job->requestUrl().path();
        if (held_.contains(path))
            waiting_.emplace_back(path, job);
        else
            own_->requestStarted(job);
    }
    // Requests for path waiting now.
    int Waiting(const QString& path) const
    {
        return int(std::count_if(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w.first == path; }));
    }
    // The requests for path, and those to come, are served from now on.
    void LetGo(const QString& path)
    {
        held_.removeAll(path);
        std::vector<std::pair<QString, QPointer<QWebEngineUrlRequestJob>>> still;
        for (auto& w : std::exchange(waiting_, {})) {
            if (w.first != path)
                still.push_back(std::move(w));
            else if (w.second)
                own_->requestStarted(w.second);
        }
        waiting_ = std::move(still);
    }

private:
    QStringList held_;
    QWebEngineProfile* profile_;
    QWebEngineUrlSchemeHandler* own_;
    std::vector<std::pair<QString, QPointer<QWebEngineUrlRequestJob>>> waiting_;
};

// The journal's whole builds: counted (those that hand their held rows over as they go, put in place of a head or
// a shown page, apart), the one numbered held (from 1; 0: none) waiting until let go.
struct JournalBuilds {
    std::atomic<int> started{0};
    std::atomic<int> handingOver{0};
    std::atomic<int> done{0};
    int held = 0;
    std::promise<void> gate;
    std::shared_future<void> open{gate.get_future().share()};
    std::atomic<bool> opened{false};
    void LetGo()
    {
        if (!opened.exchange(true))
            gate.set_value();
    }
};

std::shared_ptr<JournalBuilds> CountJournalBuilds(PageSources& sources, int held = 0)
{
    auto builds = std::make_shared<JournalBuilds>();
    builds->held = held;
    sources.journalBody
        = [whole = sources.journalBody, builds](AppContext& ctx, bool asData, const HeldPartSink& sink) {
              if (sink)
                  ++builds->handingOver;
              if (++builds->started == builds->held)
                  builds->open.wait();
              QString body = whole(ctx, asData, sink);
              ++builds->done;
              return body;
          };
    return builds;
}

// Lets a held build go at the end of the test, whatever happened: the workers are waited for on the way out.
struct LetGoAtEnd {
    std::shared_ptr<JournalBuilds> builds;
    ~LetGoAtEnd() { builds->LetGo(); }
};

const QString kRowsScript = QStringLiteral("/quillora/rows.js");

// Two frames of the page have been drawn since first asked.
bool Drawn(QWebEnginePage* page)
{
    EvalIn(page, QStringLiteral("window.__testDrawn = false"));
    return WaitFor([&] {
        return EvalIn(page, QStringLiteral("window.__testDrawn || (window.__testDrawAsked || (window.__testDrawAsked "
                                           "= requestAnimationFrame(function () { requestAnimationFrame(function () {"
                                           " window.__testDrawn = true; window.__testDrawAsked = 0; }); })), false)"))
            .toBool();
    });
}

// Drags the page's scroll thumb from the top of its track down the window, as a user does.
void DragTheThumb(QWebEngineView* view)
{
    QWidget* target = view->focusProxy();
    const QPoint from(target->width() - 6, 20);
    const QPoint to(target->width() - 6, target->height() - 10);
    QTest::mouseMove(target, from);
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, from);
    for (int k = 1; k <= 5; ++k)
        QTest::mouseMove(target, from + (to - from) * k / 5);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, to);
}

struct PlaceCase {
    const char* what;
    int grouping;
    std::string (*name)(int);
    int narrowTo; // the window's new width while the rows come; 0: left as it is
};

std::string ShortName(int i) { return "Запрос " + std::to_string(i); }
std::string LongName(int i) { return "Запрос " + std::to_string(i) + "\nвторая строка\nтретья строка"; }
std::string WrappingName(int i)
{
    std::string name = "Запрос " + std::to_string(i);
    for (int k = 0; k < 24; ++k)
        name += " слово";
    return name;
}

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.what; }
std::string PlaceCaseName(const testing::TestParamInfo<PlaceCase>& info) { return info.param.what; }

class JournalPlaceTest : public DocumentViewTest, public testing::WithParamInterface<PlaceCase> {
protected:
    // Stores rows queries, one every three hours up to now (every date group), named as the case names them, and
    // sets the journal's grouping and columns for it.
    void StoreJournal(const PlaceCase& c, int rows)
    {
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        Database& db = app->Context().db;
        sqlite3_exec(db.handle(), "BEGIN;", nullptr, nullptr, nullptr);
        for (int i = 0; i < rows; ++i) {
            QueryRecord r;
            r.created = now - std::int64_t(rows - 1 - i) * 3 * 3600; // every date group
            r.name = c.name(i);
            r.query = "текст";
            r.model_name = "gpt";
            ASSERT_EQ(insertRecord(db, r), i + 1);
        }
        sqlite3_exec(db.handle(), "COMMIT;", nullptr, nullptr, nullptr);
        SettingsTree* settings = app->Context().Settings();
        settings->SetInt(pos::kQueryGrouping, c.grouping);
        for (const char* column : {pos::kQueryColumnQuery, pos::kQueryColumnTokens, pos::kQueryColumnModel,
                                   pos::kQueryColumnChat, pos::kQueryColumnLink})
            settings->SetInt(column, 1);
    }

    // Opens a journal of rows with its rows script held back and the whole page waiting; runs busyHook in the page
    // (it makes the page wait for the test's path %1 at some moment as the script starts), lets the script in,
    // drags the thumb while the page waits, then lets the page and the rows come. Expects the reader on the row the
    // thumb stood for on the page idle, or still among the rows the page first showed: never on another row.
    void DragWhileThePageWaits(int rows, const QString& busyHook)
    {
        auto builds = CountJournalBuilds(Sources(), 1); // the whole page that follows the head waits
        LetGoAtEnd letGo{builds};
        const QString busy = QStringLiteral("/test/page-busy");
        LateAssets late({kRowsScript, busy});
        ASSERT_NE(app->OnFileNew(), nullptr);
        DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
        ASSERT_TRUE(view && view->WebPage());
        QWebEnginePage* page = view->WebPage();
        ASSERT_TRUE(WaitFor([&] { return late.Waiting(kRowsScript) > 0; }));
        ASSERT_TRUE(WaitFor([&] {
            return EvalIn(page, QStringLiteral("document.getElementsByClassName('rows-to-come').length > 0")).toBool();
        }));
        ASSERT_TRUE(Drawn(page));
        const int firstShown = EvalIn(page, QStringLiteral("document.querySelectorAll('tr[onclick]').length")).toInt();
        ASSERT_GT(firstShown, 0);
        EvalIn(page, busyHook.arg(QStringLiteral("var wait = new XMLHttpRequest();"
                                                 " wait.open('GET', 'appassets://appassets%1', false);"
                                                 " try { wait.send(); } catch (e) {}")
                                      .arg(busy)));
        late.LetGo(kRowsScript);
        ASSERT_TRUE(WaitFor([&] { return late.Waiting(busy) > 0; }));
        DragTheThumb(view->Web());
        QTest::qWait(500); // the engine scrolls the page meanwhile
        late.LetGo(busy);
        builds->LetGo();
        ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(page, kRowsInPage).toInt() == rows; }));
        ASSERT_TRUE(WaitFor([&] { return EvalIn(page, kNearPartsMade).toBool(); }));
        const QVariantMap after = EvalIn(page, kListPlaceAtTop).toMap();
        EXPECT_TRUE(after.value(QStringLiteral("real")).toBool());
        const int ended = after.value(QStringLiteral("row")).toInt();

        EvalIn(page, QStringLiteral("window.scrollTo(0, 0)"));
        ASSERT_TRUE(Drawn(page));
        DragTheThumb(view->Web());
        int was = 0;
        ASSERT_TRUE(WaitFor([&] {
            was = EvalIn(page, kListPlaceAtTop).toMap().value(QStringLiteral("row")).toInt();
            return was > rows / 10;
        }));
        EXPECT_TRUE(ended < firstShown || std::abs(ended - was) <= rows / 50)
            << "the drag led to row " << ended << " on the page busy, to " << was << " on the page idle; the first "
            << firstShown << " rows were on the page";
    }
};

} // namespace

// The head shows the first screen while the other rows are still to come; a reader who moves the thumb meanwhile
// finds, once the rows come, the row the thumb stood for: the boxes standing in for rows are as high as the rows,
// and the place is kept by the row's place in the list even where the rows turn out of another height.
TEST_P(JournalPlaceTest, TheThumbMovedBeforeTheRowsComeShowsTheRowItStoodFor)
{
    const PlaceCase& c = GetParam();
    constexpr int kRows = 3000;
    ASSERT_NO_FATAL_FAILURE(StoreJournal(c, kRows));
    // The whole page waits until the reader has moved: the rows come after, whatever the machine's speed.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    struct Release {
        std::shared_ptr<std::promise<void>> gate;
        void Now()
        {
            if (gate)
                std::exchange(gate, nullptr)->set_value();
        }
        ~Release() { Now(); }
    } release{gate};
    Sources().journalBody
        = [whole = Sources().journalBody, opened](AppContext& ctx, bool asData, const HeldPartSink& held) {
              opened.wait();
              return whole(ctx, asData, held);
          };

    ASSERT_NE(app->OnFileNew(), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_TRUE(view && view->WebPage());
    QWebEnginePage* page = view->WebPage();
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.readyState === 'complete' && "
                                           "document.documentElement.dataset.heldRows === '1' && "
                                           "document.getElementsByClassName('rows-to-come').length > 0"))
            .toBool();
    }));
    ASSERT_TRUE(Drawn(page)); // the stand-ins are sized at the frame after the rows script ran
    EvalIn(page,
           QStringLiteral("window.scrollTo(0, (document.documentElement.scrollHeight - window.innerHeight) / 2)"));
    if (c.narrowTo > 0) {
        const int wide = EvalIn(page, QStringLiteral("window.innerWidth")).toInt();
        app->MainWindow()->resize(c.narrowTo, app->MainWindow()->height());
        ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("window.innerWidth")).toInt() < wide - 100; }));
    }
    const QVariantMap before = EvalIn(page, kListPlaceAtTop).toMap();
    ASSERT_FALSE(before.value(QStringLiteral("real")).toBool()) << "the window's top is on the rows to come";
    const int was = before.value(QStringLiteral("row")).toInt();
    ASSERT_GT(was, kRows / 3);
    ASSERT_LT(was, kRows * 2 / 3);

    release.Now();
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(page, kRowsInPage).toInt() == kRows; }));
    const QVariantMap after = EvalIn(page, kListPlaceAtTop).toMap();
    EXPECT_TRUE(after.value(QStringLiteral("real")).toBool());
    EXPECT_LE(std::abs(after.value(QStringLiteral("row")).toInt() - was), kRows / 50)
        << "before " << was << ", after " << after.value(QStringLiteral("row")).toInt();
    if (c.narrowTo == 0) {
        // The boxes stood in at the rows' own height.
        const double standIn = before.value(QStringLiteral("perRow")).toDouble();
        const double real = after.value(QStringLiteral("perRow")).toDouble();
        EXPECT_NEAR(standIn / real, 1.0, 0.05) << standIn << " px a row in the boxes, " << real << " px real rows";
    }
    // And the reader stays there as the rows around are made.
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, kNearPartsMade).toBool(); }));
    const int settled = EvalIn(page, kListPlaceAtTop).toMap().value(QStringLiteral("row")).toInt();
    EXPECT_LE(std::abs(settled - was), kRows / 50)
        << "before " << was << ", once the rows around were made " << settled;
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalPlaceTest,
                         testing::Values(PlaceCase{"UngroupedShortRows", 0, ShortName, 0},
                                         PlaceCase{"UngroupedLongRows", 0, LongName, 0},
                                         PlaceCase{"ByDateShortRows", 2, ShortName, 0},
                                         PlaceCase{"ByDateLongRows", 2, LongName, 0},
                                         // rows that wrap, the window narrowed while they come
                                         PlaceCase{"WindowNarrowedWhileRowsCome", 0, WrappingName, 700}),
                         PlaceCaseName);

// A long task of the page (a slow machine's parsing or layout) that ends with the rows script's start, and the
// frame in which the script sizes the boxes standing in for rows, still being made: a thumb dragged then scrolls
// the page as the engine last drew it, and the page learns of that scroll only later. The boxes take no room until
// they are sized, so the thumb never stands for a row of a list of another height.
TEST_P(JournalPlaceTest, TheThumbDraggedAsTheRowsScriptStartsLeadsToNoOtherRow)
{
    ASSERT_NO_FATAL_FAILURE(StoreJournal(GetParam(), 3000));
    // The script's first step waits.
    DragWhileThePageWaits(3000, QStringLiteral("Object.defineProperty(window, 'quilloraRows', {configurable: true,"
                                               " get: function () {"
                                               "   if (window.__testRowsSet) return window.__testRowsSet;"
                                               "   %1; return undefined; },"
                                               " set: function (v) { window.__testRowsSet = v; }})"));
}

TEST_P(JournalPlaceTest, TheThumbDraggedAsTheBoxesAreSizedLeadsToNoOtherRow)
{
    ASSERT_NO_FATAL_FAILURE(StoreJournal(GetParam(), 3000));
    // The frame of the first sizing waits, after the script's own step in it.
    DragWhileThePageWaits(3000, QStringLiteral("Object.defineProperty(window, 'quilloraRows', {configurable: true,"
                                               " get: function () { return window.__testRowsSet; },"
                                               " set: function (v) { window.__testRowsSet = v;"
                                               "   requestAnimationFrame(function () { %1; }); }})"));
}

// A first page of the head whose load is broken off (it reports failure) still has the whole page follow.
TEST_F(DocumentViewTest, TheWholeJournalFollowsAHeadPageThatFailedToLoad)
{
    constexpr int kRows = 1200;
    // The view's first load starts once its head is built, after this returns: it is stopped as it starts.
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    int starts = 0;
    int failed = 0;
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [&starts, page] {
        if (starts++ == 0)
            QTimer::singleShot(0, page, [page] { page->triggerAction(QWebEnginePage::Stop); });
    });
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [&failed](bool ok) { failed += ok ? 0 : 1; });
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(page, kRowsInPage).toInt() == kRows; }))
        << "loads started " << starts << ", failed " << failed;
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.querySelectorAll('.rows-to-come').length")).toInt(), 0);
}

namespace {

// The loads of a page that ended, and those that failed.
struct Loads {
    int ok = 0;
    int failed = 0;
};
std::shared_ptr<Loads> CountLoads(QWebEnginePage* page)
{
    auto loads = std::make_shared<Loads>();
    QObject::connect(page, &QWebEnginePage::loadFinished, page,
                     [loads](bool ok) { ++(ok ? loads->ok : loads->failed); });
    return loads;
}

// The rows of the page in page order are the newest first, rows of them.
void ExpectNewestFirst(QWebEnginePage* page, int rows)
{
    const std::vector<int> numbers = Numbers(EvalIn(page, kPageOrder));
    ASSERT_EQ(numbers.size(), std::size_t(rows));
    for (int k = 0; k < rows; ++k)
        ASSERT_EQ(numbers[k], rows - k) << k;
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.querySelectorAll('.rows-to-come').length")).toInt(), 0);
}

} // namespace

// Calls back, on the reading thread, each time a connection starts a read of the journal's rows.
class RowsReadHook {
public:
    RowsReadHook(sqlite3* db, std::function<void()> onRead)
        : db_(db)
        , onRead_(std::move(onRead))
    {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &RowsReadHook::Traced, this);
    }
    ~RowsReadHook() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    RowsReadHook(const RowsReadHook&) = delete;
    RowsReadHook& operator=(const RowsReadHook&) = delete;

private:
    static int Traced(unsigned, void* self, void*, void* sql)
    {
        if (std::string_view(static_cast<const char*>(sql)).find("name, query") != std::string_view::npos)
            static_cast<RowsReadHook*>(self)->onRead_();
        return 0;
    }

    sqlite3* db_;
    std::function<void()> onRead_;
};

// The nice values of the threads that read the journal's rows on a connection, while it is watched.
class RowReadersWatch {
public:
    explicit RowReadersWatch(sqlite3* db)
        : hook_(db, [this] {
            errno = 0;
            const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
            std::lock_guard<std::mutex> lock(mutex_);
            nices_.push_back(nice);
        })
    {
    }

    std::vector<int> Nices() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return nices_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> nices_;
    RowsReadHook hook_; // last: gone before what it writes to
};

// The whole journal is built while its head loads (the head's rows script held back, so its load cannot end
// first): what that build handed over waits, and goes into the head once it has loaded, the page not loaded again
// and the journal not built again.
TEST_F(DocumentViewTest, TheWholeJournalBuiltWhileItsHeadLoadsGoesInOnceTheHeadHasLoaded)
{
    constexpr int kRows = 1200;
    LateAssets late({kRowsScript});
    const auto builds = CountJournalBuilds(Sources());
    // The build holds the database's lock through its read of the rows: below the normal priority it would keep
    // the UI thread waiting on a busy machine.
    const RowReadersWatch readers(app->Context().db.Reader().handle());
    DocumentView* view = OpenJournalOf(kRows, ShortName);
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    const auto loads = CountLoads(page);
    ASSERT_TRUE(WaitFor([&] { return late.Waiting(kRowsScript) > 0; })) << "the head asks for its rows script";
    ASSERT_TRUE(WaitFor([&] { return builds->done == 1 && app->Workers().Running() == 0; }));
    QCoreApplication::sendPostedEvents(); // the built page reaches the view
    QTest::qWait(200);
    EXPECT_EQ(loads->ok + loads->failed, 0) << "the head is still loading";
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.querySelectorAll('.held-rows').length")).toInt(), 0)
        << "nothing of the whole page goes into a head still loading";

    late.LetGo(kRowsScript);
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(page, kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    EXPECT_EQ(loads->ok, 1);
    EXPECT_EQ(loads->failed, 0);
    EXPECT_EQ(builds->started, 1) << "the whole journal is built once";
    EXPECT_EQ(builds->handingOver, 1);
    ExpectNewestFirst(page, kRows);
    const std::vector<int> nices = readers.Nices();
    EXPECT_FALSE(nices.empty());
    for (const int nice : nices)
        EXPECT_EQ(nice, getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))));
}

// Holds the first read of the journal's rows on a connection, once armed, until let go.
class RowsReadGate {
public:
    explicit RowsReadGate(sqlite3* db)
        : hook_(db, [this] { Hold(); })
    {
    }
    ~RowsReadGate() { LetGo(); }

    void Arm() { armed_ = true; }
    bool Holding() const { return holding_; }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    void Hold()
    {
        if (!armed_.exchange(false))
            return;
        holding_ = true;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
        holding_ = false;
    }

    std::atomic<bool> armed_{false};
    std::atomic<bool> holding_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    RowsReadHook hook_; // last: gone before the gate it holds on
};

// The journal's rows read while the user works elsewhere: the catalogue window opened during a refresh's long read
// fills its tree (the ids the stored rows name are looked up on the shared connection), and a query stored
// meanwhile waits for the read and is in the journal's next page.
TEST_F(DocumentViewTest, TheJournalsLongReadKeepsNoOtherUserOfTheDatabaseWaiting)
{
    constexpr int kRows = 1200;
    DocumentView* view = OpenJournalOf(kRows, ShortName);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    AppContext& ctx = app->Context();
    MakeNodeIdIndex(ctx.db); // as the start makes it: no write of it waits for the read below
    RowsReadGate gate(ctx.db.Reader().handle());
    gate.Arm();
    app->RefreshJournal();
    ASSERT_TRUE(WaitFor([&] { return gate.Holding(); })) << "the refresh reads the rows";

    app->OpenCatalogue();
    auto* catalogue = app->MainWindow()->findChild<CChildFrameTreeQuery*>();
    ASSERT_NE(catalogue, nullptr);
    // Well within the gate's own limit.
    EXPECT_TRUE(WaitFor([&] { return !catalogue->LeftView()->ReadingFile(); }, 20000))
        << "the catalogue's tree waits for the journal's read";
    QueryRecord r;
    r.created = 1760000000 + kRows;
    r.name = "новый";
    r.query = "текст";
    r.model_name = "gpt";
    std::future<std::int64_t> stored = std::async(std::launch::async, [&] { return insertRecord(ctx.db, r); });
    EXPECT_EQ(stored.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "a write cannot commit while the journal reads";
    EXPECT_TRUE(gate.Holding());
    gate.LetGo();
    EXPECT_EQ(stored.get(), kRows + 1);
    app->ActivateDocumentFrame(app->FindDocument(kDocJournal, -1)); // the journal in front again, drawing
    app->RefreshJournal();
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + 1; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    EXPECT_TRUE(StatisticsText(view).contains(QStringLiteral("Всего запросов: 1201")));
}

// A refresh while the head still loads (its rows script held back) makes the whole page built meanwhile an older
// one: it is dropped, the refresh's own build is still running as the head ends, and the newest rows end in place
// of the head, which is loaded once.
TEST_F(DocumentViewTest, ARefreshWhileTheHeadLoadsDropsTheWholePageBuiltMeanwhile)
{
    constexpr int kRows = 1200;
    LateAssets late({kRowsScript});
    const auto builds = CountJournalBuilds(Sources(), 2); // the refresh's build waits
    LetGoAtEnd letGo{builds};
    DocumentView* view = OpenJournalOf(kRows, ShortName);
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    const auto loads = CountLoads(page);
    ASSERT_TRUE(WaitFor([&] { return late.Waiting(kRowsScript) > 0; }));
    ASSERT_TRUE(WaitFor([&] { return builds->done == 1 && app->Workers().Running() == 0; }));
    QCoreApplication::sendPostedEvents();

    QueryRecord r;
    r.created = 1760000000 + kRows;
    r.name = "новый";
    r.query = "текст";
    r.model_name = "gpt";
    ASSERT_EQ(insertRecord(app->Context().db, r), kRows + 1);
    app->RefreshJournal();
    ASSERT_TRUE(WaitFor([&] { return builds->started == 2; }));
    late.LetGo(kRowsScript);
    ASSERT_TRUE(WaitFor([&] { return loads->ok + loads->failed > 0; }));
    builds->LetGo();

    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(page, kRowsInPage).toInt() == kRows + 1; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    EXPECT_EQ(loads->ok, 1) << "the newest rows go in place of the head";
    EXPECT_EQ(loads->failed, 0);
    EXPECT_TRUE(StatisticsText(view).contains(QStringLiteral("Всего запросов: 1201")));
    ExpectNewestFirst(page, kRows + 1);
}

// A head whose load fails (broken off as it starts) while the whole page is being built for it: that build, done
// only once the whole page is loading in the head's place, is dropped, and the whole page ends loaded.
TEST_F(DocumentViewTest, AHeadThatFailsToLoadDropsTheWholePageBuiltForIt)
{
    constexpr int kRows = 1200;
    LateAssets late({kRowsScript});
    const auto builds = CountJournalBuilds(Sources(), 1); // the build for the head waits
    LetGoAtEnd letGo{builds};
    DocumentView* view = OpenJournalOf(kRows, ShortName);
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    const auto loads = CountLoads(page);
    int starts = 0;
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [&starts, page] {
        if (starts++ == 0)
            page->triggerAction(QWebEnginePage::Stop); // before anything of the head has come
    });
    ASSERT_TRUE(WaitFor([&] { return loads->failed + loads->ok > 0; }));
    ASSERT_EQ(loads->failed, 1) << "the head was stopped as it started";
    ASSERT_TRUE(WaitFor([&] { return builds->started == 2 && builds->done == 1; })) << "the whole page to load";
    ASSERT_TRUE(WaitFor([&] { return late.Waiting(kRowsScript) > 0; })) << "the whole page is loading";
    builds->LetGo();
    ASSERT_TRUE(WaitFor([&] { return builds->done == 2 && app->Workers().Running() == 0; }));
    QCoreApplication::sendPostedEvents();
    late.LetGo(kRowsScript);

    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(page, kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(NothingMoreOnTheWay(app->Workers(), view));
    EXPECT_EQ(loads->ok, 1);
    EXPECT_EQ(loads->failed, 1);
    EXPECT_EQ(builds->started, 2);
    ExpectNewestFirst(page, kRows);
}

// A refresh in place keeps the user's selection on the rows that are still there: in rows built anew (the first
// screen, which the new query changes) and in rows made of held data that did not change.
TEST_F(DocumentViewTest, ARefreshInPlaceKeepsTheSelectionOnItsRows)
{
    constexpr int kRows = 1200;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(page, kRowsInPage).toInt() == kRows; }));
    // Row 1190 is on the first screen; row 700 is held as data until the reader comes near it.
    const QString selectIn = QStringLiteral("(function (number) {\n"
                                            "  function find() {\n"
                                            "    return [].find.call(document.querySelectorAll('.rows td.qn'),"
                                            "      function (td) { return td.textContent === String(number); });\n"
                                            "  }\n"
                                            "  if (!find()) {\n"
                                            "    document.documentElement.dataset.showRow = String(number);\n"
                                            "    document.dispatchEvent(new Event('quillora-show-row'));\n"
                                            "  }\n"
                                            "  var cell = find();\n"
                                            "  if (!cell) return '';\n"
                                            "  cell.scrollIntoView();\n"
                                            "  var text = cell.parentNode.querySelector('td.qd').firstChild;\n"
                                            "  window.getSelection().setBaseAndExtent(text, 0, text, 10);\n"
                                            "  return window.getSelection().toString();\n"
                                            "})(%1)");
    const QString selected = QStringLiteral(
        "(function () { var s = window.getSelection(); if (!s.rangeCount || s.isCollapsed) return '';\n"
        "  var tr = s.anchorNode.parentNode.closest('tr');\n"
        "  return tr.querySelector('td.qn').textContent + ' ' + s.toString(); })()");
    int added = 0;
    for (int number : {1190, 700}) {
        SCOPED_TRACE(number);
        QString text;
        ASSERT_TRUE(WaitFor([&] {
            text = EvalIn(page, selectIn.arg(number)).toString();
            return !text.isEmpty();
        }));
        ASSERT_TRUE(AtRest(page)); // the rows script has settled the rows near the screen
        ASSERT_EQ(EvalIn(page, selected).toString(), QString::number(number) + u' ' + text);
        QueryRecord r;
        r.created = 1760000000 + kRows + ++added;
        r.query = "новый";
        insertRecord(app->Context().db, r);
        const int shown = view->ShownNumber();
        app->RefreshJournal();
        ASSERT_TRUE(WaitFor([&] {
            return view->ShownNumber() > shown && ShowsLatest(view)
                   && EvalIn(page, kRowsInPage).toInt() == kRows + added;
        }));
        EXPECT_EQ(EvalIn(page, selected).toString(), QString::number(number) + u' ' + text);
    }
}

// Where the content cannot be put in place, the new page is loaded: a refresh while the first page still loads,
// and new content whose held rows need the rows script that a short page never loaded.
TEST_F(DocumentViewTest, ARefreshThatCannotBeDoneInPlaceEndsOnTheNewPage)
{
    constexpr int kShort = 10;
    DocumentView* view = OpenJournalOf(kShort, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(app->RefreshJournal(), view->Document().get()); // the first page has not loaded yet
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kShort; }));
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("document.getElementsByClassName('held-rows').length")).toInt(),
              0);

    constexpr int kLong = 700;
    Database& db = app->Context().db;
    for (int i = kShort; i < kLong; ++i) {
        QueryRecord r;
        r.created = 1760000000 + i;
        r.name = "Запрос " + std::to_string(i);
        r.model_name = "gpt";
        ASSERT_EQ(insertRecord(db, r), i + 1);
    }
    EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh = 7"));
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kLong; }));
    EXPECT_FALSE(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh === 7")).toBool());
    ASSERT_TRUE(ScrollToTheEnd(view->WebPage()));
    std::vector<int> shown = Numbers(EvalIn(view->WebPage(), kRowsOnScreen));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 1);

    // Held rows handed over ahead of the new content that never reach the page (here the program's script world
    // cannot take them in) leave that content refused: the new page is loaded, every row in it.
    QueryRecord r;
    r.created = 1760000000 + kLong;
    r.name = "Запрос " + std::to_string(kLong);
    ASSERT_EQ(insertRecord(db, r), kLong + 1);
    EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh = 8"));
    view->WebPage()->runJavaScript(QStringLiteral("document.createTextNode = function () { throw new Error('lost'); }"),
                                   QWebEngineScript::ApplicationWorld);
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kLong + 1; }));
    EXPECT_FALSE(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh === 8")).toBool());
    ASSERT_TRUE(ScrollToTheEnd(view->WebPage()));
    shown = Numbers(EvalIn(view->WebPage(), kRowsOnScreen));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 1);
}

// After a new query the page keeps the held parts it already holds instead of taking them in again; a page that
// no longer holds one of them is loaded anew. Either way it shows every row in order.
TEST_F(DocumentViewTest, ARefreshInPlaceKeepsTheHeldRowsThePageHolds)
{
    constexpr int kRows = 1000; // rows 950-1 held as data, in five parts
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    const QString blocks
        = QStringLiteral("document.querySelectorAll('.held-rows > script[type=\"application/json\"]')");
    // The program's own world marks the text of every part the page holds.
    EXPECT_EQ(EvalIn(view->WebPage(),
                     blocks + QStringLiteral(".forEach(function (b) { b.firstChild.kept = true; }); ") + blocks
                         + QStringLiteral(".length"),
                     QWebEngineScript::ApplicationWorld)
                  .toInt(),
              5);
    EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh = 7"));
    const auto addQuery = [&](int number) {
        QueryRecord r;
        r.created = 1760000000 + number;
        r.name = "Запрос " + std::to_string(number);
        r.model_name = "gpt";
        ASSERT_EQ(insertRecord(app->Context().db, r), number);
    };
    const auto expectEveryRow = [&](int rows) {
        const std::vector<int> numbers = Numbers(EvalIn(view->WebPage(), kPageOrder));
        ASSERT_EQ(numbers.size(), std::size_t(rows));
        for (std::size_t i = 0; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], rows - static_cast<int>(i)) << i;
    };

    addQuery(kRows + 1);
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + 1; }));
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh")).toInt(), 7);
    // Only the first part, which the new row changed, came anew.
    EXPECT_EQ(EvalIn(view->WebPage(),
                     QStringLiteral("[].filter.call(") + blocks
                         + QStringLiteral(", function (b) { return b.firstChild.kept === true; }).length"),
                     QWebEngineScript::ApplicationWorld)
                  .toInt(),
              4);
    expectEveryRow(kRows + 1);

    // The page's last part is gone (nothing of the program's would do that): the new content cannot take it from
    // the page, and the new page is loaded.
    EvalIn(view->WebPage(), QStringLiteral("var held = document.getElementsByClassName('held-rows');"
                                           " held[held.length - 1].remove()"));
    addQuery(kRows + 2);
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows + 2; }));
    EXPECT_FALSE(EvalIn(view->WebPage(), QStringLiteral("window.keptAcrossRefresh === 7")).toBool());
    expectEveryRow(kRows + 2);
}

// Parts of any number of rows stand in at their own height off screen: a reader at the end of the journal stays
// there when a refresh remakes the parts around them (oldest first, the last part holds three rows).
TEST_F(DocumentViewTest, AReaderAtTheEndStaysThereAfterARefresh)
{
    app->Context().Settings()->SetInt(pos::kQuerySortDescending, 0);
    constexpr int kRows = 1003;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    ASSERT_TRUE(ScrollToTheEnd(view->WebPage()));
    ASSERT_TRUE(AtRest(view->WebPage())); // the parts around have been made
    ASSERT_TRUE(ScrollToTheEnd(view->WebPage()));
    ASSERT_EQ(Numbers(EvalIn(view->WebPage(), kRowsOnScreen)).back(), kRows);

    ASSERT_EQ(
        sqlite3_exec(app->Context().db.handle(), "DELETE FROM queries WHERE id = 995;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(
        WaitFor([&] { return ShowsLatest(view) && EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows - 1; }));
    ASSERT_TRUE(AtRest(view->WebPage())); // the parts around are made again
    const std::vector<int> shown = Numbers(EvalIn(view->WebPage(), kRowsOnScreen));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), kRows);
    EXPECT_GE(shown.front(), kRows - 30);
}

// Rows not yet drawn stand in with an estimated height; the End key still takes the reader to the page's real end.
TEST_F(DocumentViewTest, TheEndKeyReachesTheRealEndOfALongJournal)
{
    constexpr int kRows = 3000;
    // Rows of one, two and five lines, so that no estimate is exact.
    DocumentView* view = OpenJournalOf(kRows, [](int i) {
        return std::string(i % 3 == 0   ? "Запрос\nв две строки "
                           : i % 3 == 1 ? "Запрос "
                                        : "Один\nдва\nтри\n")
               + std::to_string(i);
    });
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), kRowsInPage).toInt() == kRows; }));
    QWidget* target = view->Web()->focusProxy() ? view->Web()->focusProxy() : view->Web();
    target->setFocus();
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); // the page has the keyboard
    QTest::keyClick(target, Qt::Key_End);
    const QString atEnd = QStringLiteral(
        "window.scrollY > 0 && window.scrollY >= document.documentElement.scrollHeight - window.innerHeight - 1");
    EXPECT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), atEnd).toBool(); }));
    ASSERT_TRUE(AtRest(view->WebPage())); // and it stays there once the last rows are drawn
    EXPECT_TRUE(EvalIn(view->WebPage(), atEnd).toBool())
        << EvalIn(view->WebPage(), QStringLiteral("[window.scrollY, document.documentElement.scrollHeight, "
                                                  "window.innerHeight].join(' ')"))
               .toString()
               .toStdString();
    const std::vector<int> shown = Numbers(EvalIn(view->WebPage(), kRowsOnScreen));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 1);
}

TEST_F(DocumentViewTest, AnAnswerWithFormulasAndHighlightedCodeIsDrawn)
{
    if (!QFileInfo(AssetsPath() + QStringLiteral("/math/es5/tex-chtml.js")).isFile())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    Sources().runQuery = [](AppContext& ctx, QueryRun&) {
        CMyMarkdown markdown(ctx.languageNames);
        const std::string html = markdown.Render(
            "## Ответ\n\nФормула $$E = mc^2$$ и код:\n\n```cpp\nint main() {\n    return 42; // ответ\n}\n```\n");
        return QString::fromStdString(html);
    };
    CVantorelDoc* doc = app->OpenQueryDocument(1);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_NE(view->WebPage(), nullptr);
    const QString typeset
        = QStringLiteral("(function () { var m = document.querySelector('mjx-container mjx-c');"
                         " return !!m && document.fonts.status === 'loaded' &&"
                         " m.getBoundingClientRect().width > 0 && !!document.querySelector('.hljs-keyword'); })()");
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), typeset).toBool(); }));
    QImage shot;
    auto colours = [&] {
        shot = view->grab().toImage();
        QSet<QRgb> seen;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                seen.insert(shot.pixel(x, y));
        return seen.size();
    };
    EXPECT_TRUE(WaitFor([&] { return colours() > 40; }));
    shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/document_view_answer.png"));
}

// A page over the setHtml limit is loaded from its file; the scripts and fonts it names under https://appassets/
// still reach it.
TEST_F(DocumentViewTest, AnAnswerOverTheSetHtmlLimitGetsItsFormulasFontsAndHighlighting)
{
    if (!QFileInfo(AssetsPath() + QStringLiteral("/math/es5/tex-chtml.js")).isFile())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    Sources().runQuery = [](AppContext& ctx, QueryRun&) {
        std::string text
            = "## Ответ\n\nФормула $$E = mc^2$$ и код:\n\n```cpp\nint main() {\n    return 42;\n}\n```\n\n";
        while (text.size() < 1600 * 1024)
            text += "Длинный ответ, абзац за абзацем, чтобы страница вышла больше двух мегабайт.\n\n";
        CMyMarkdown markdown(ctx.languageNames);
        return QString::fromStdString(markdown.Render(text));
    };
    CVantorelDoc* doc = app->OpenQueryDocument(2);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_NE(view->WebPage(), nullptr);
    const QString typeset
        = QStringLiteral("(function () { var m = document.querySelector('mjx-container mjx-c');"
                         " return location.protocol === 'file:' && !!m && m.getBoundingClientRect().width > 0 &&"
                         " !!document.querySelector('.hljs-keyword'); })()");
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), typeset).toBool(); }, 120000));
    // The formula fonts come the way the typesetting's own style sheet asks for them.
    view->WebPage()->runJavaScript(QStringLiteral(
        "new FontFace('probe', 'url(https://appassets/math/es5/output/chtml/fonts/woff-v2/MathJax_Main-Regular.woff)')"
        ".load().then(function () { window.__font = 'loaded'; }, function () { window.__font = 'failed'; });"));
    ASSERT_TRUE(
        WaitFor([&] { return !EvalIn(view->WebPage(), QStringLiteral("window.__font || ''")).toString().isEmpty(); }));
    EXPECT_EQ(EvalIn(view->WebPage(), QStringLiteral("window.__font")).toString(), QStringLiteral("loaded"));
    EXPECT_GT(view->ShownPage().toUtf8().toPercentEncoding().size(), 2 * 1024 * 1024);
}

TEST_F(DocumentViewTest, HostileCatalogueBalanceAndHelpPagesChangeNothing)
{
    QStringList opened;
    app->openExternalUrl = [&](const QString& url) { opened << url; };
    // Markup in every catalogue text that reaches the page, each trying to tick a model by itself.
    std::vector<nlohmann::json> records = SampleCatalogueRecords();
    const std::int64_t id = records.front().at("id").get<std::int64_t>();
    const std::string tick = "window.chrome.webview.postMessage({command: 'ChangeCheckOnModel', id: "
                             + std::to_string(id) + ", state: false})";
    records.front()["name"] = "<img src=x onerror=\"" + tick + "\">";
    records.front()["prename"] = "<script>" + tick + "</script>";
    records.front()["description_ru"]
        = "<svg onload=\"" + tick + "\"></svg><meta http-equiv=refresh content=\"0;url=https://evil.example/\">";
    records.front()["input_modalities"] = "<iframe src=\"javascript:" + tick + "\"></iframe>";
    ASSERT_TRUE(FillModelsTable(app->Context().db.handle(), records));
    auto included = [&] {
        ModelRow row;
        EXPECT_TRUE(getModelRecord(app->Context().db, id, row));
        return row.included;
    };
    ASSERT_EQ(included(), 1);

    // A service field of the balance page and a help page with script and a refresh.
    QDir().mkpath(app->Context().folders.DataPath);
    {
        QFile help(app->Context().folders.DataPath + QStringLiteral("help.html"));
        ASSERT_TRUE(help.open(QIODevice::WriteOnly));
        help.write("<!DOCTYPE html><html><head><meta http-equiv=\"refresh\" content=\"0;url=https://evil.example/\">"
                   "</head><body><p id=\"h\">Справка</p><script>window.chrome.webview.postMessage({command: "
                   "'OpenBalance', id: 0}); window.external.MakePayment(); location.href = 'https://evil.example/';"
                   "</script></body></html>");
    }

    // A payment id from the service with markup that would tick the model by itself.
    {
        SeedBalance(app->Context().db, {{"2026-01-02 10:00:00", "<img src=x onerror=\"" + tick + "\">",
                                         "<b onmouseover=\"" + tick + "\">5</b>", 1}});
    }
    ASSERT_NE(app->OpenDocument(kDocBalance, -1, nullptr), nullptr);
    DocumentView* balance = app->ViewOf(app->FindDocument(kDocBalance, -1));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(balance->WebPage(), QStringLiteral("document.body.innerText.indexOf('<img src=x') >= 0"))
            .toBool();
    }));

    ASSERT_NE(app->OpenDocument(kDocModels, -1, nullptr), nullptr);
    DocumentView* models = app->ViewOf(app->FindDocument(kDocModels, -1));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(models->WebPage(), QStringLiteral("document.querySelectorAll('tr[onclick]').length")).toInt() > 0;
    }));
    ASSERT_NE(app->OpenDocument(kDocHelp, -1, nullptr), nullptr);
    DocumentView* help = app->ViewOf(app->FindDocument(kDocHelp, -1));
    ASSERT_TRUE(
        WaitFor([&] { return EvalIn(help->WebPage(), QStringLiteral("!!document.getElementById('h')")).toBool(); }));
    // Each page has loaded and two turns of its timers have passed since: a refresh or a script of its own would
    // have acted by then. (Pages behind the front tab draw no frames, so frames cannot tell it.)
    const QString turned
        = QStringLiteral("(function () {\n"
                         "  if (document.readyState !== 'complete') return false;\n"
                         "  if (!window.__testTurnAsked) {\n"
                         "    window.__testTurnAsked = true;\n"
                         "    setTimeout(function () { setTimeout(function () { window.__testTurned = true; }); });\n"
                         "  }\n"
                         "  return window.__testTurned === true;\n"
                         "})()");
    for (DocumentView* shown : {balance, models, help})
        ASSERT_TRUE(WaitFor([&] { return EvalIn(shown->WebPage(), turned).toBool(); }));

    EXPECT_EQ(included(), 1);
    EXPECT_TRUE(recorder->seen.empty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(EvalIn(help->WebPage(), QStringLiteral("!!document.getElementById('h')")).toBool());
    EXPECT_EQ(EvalIn(balance->WebPage(), QStringLiteral("document.querySelectorAll('.page img[src=\"x\"], "
                                                        ".page b[onmouseover]').length"))
                  .toInt(),
              0);
    // The names are shown as text.
    EXPECT_TRUE(
        EvalIn(models->WebPage(), QStringLiteral("document.body.innerText.indexOf('<img src=x') >= 0")).toBool());
    EXPECT_EQ(EvalIn(models->WebPage(), QStringLiteral("document.querySelectorAll('.page img[src=\"x\"], .page script, "
                                                       ".page svg, .page iframe, .page meta').length"))
                  .toInt(),
              0);
}
