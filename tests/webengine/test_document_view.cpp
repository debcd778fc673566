// Document windows in the web engine: assets through https://appassets/, page commands reaching the
// dispatcher, pages over the setHtml limit, and an answer with formulas and highlighted code actually drawn.
#include "app/application.h"
#include "app/document_view.h"

#include "web_test_support.h"
#include "app/page_sources.h"
#include "platform/web_host.h"
#include "render/markdown.h"
#include "render/row_parts.h"
#include "support/catalogue_fixtures.h"
#include "support/fake_service.h"
#include "support/recording_commands.h"
#include "core/database.h"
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
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <vector>

#include <cstdlib>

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

    RecordingCommands* recorder = nullptr;
};

} // namespace

TEST_F(DocumentViewTest, AnAssetLoadsAndAClickReachesTheDispatcher)
{
    QDir().mkpath(AssetsPath() + QStringLiteral("/img"));
    QImage dot(4, 4, QImage::Format_RGB32);
    dot.fill(Qt::red);
    ASSERT_TRUE(dot.save(AssetsPath() + QStringLiteral("/img/dot.png")));
    Sources().journalBody = [](AppContext&) {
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
    // The journal does not offer the model card: the click is dropped.
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#m")));
    QTest::qWait(800);
    EXPECT_FALSE(Saw(QStringLiteral("ModelCard"), 17));
}

TEST_F(DocumentViewTest, APageLargerThanTheSetHtmlLimitShows)
{
    Sources().journalBody = [](AppContext&) {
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

TEST_F(DocumentViewTest, ALongJournalGetsEveryRowInOrderAndItsLastRowsAnswerClicks)
{
    constexpr int kRows = 3000;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    // The page is shown again while its rows are still coming: none of the first page's rows reach the second.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('tr[onclick]').length")).toInt() > 200;
    }));
    EvalIn(view->WebPage(), QStringLiteral("document.body.dataset.first = 'yes'"));
    view->RebuildPage();
    const QString rows = QStringLiteral("document.querySelectorAll('tr[onclick]').length");
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("!document.body.dataset.first && "
                                                      "document.getElementsByClassName('later-rows').length === 0 && ")
                                           + rows)
                   .toInt()
               == kRows;
    }));
    QTest::qWait(300);
    EXPECT_EQ(EvalIn(view->WebPage(), rows).toInt(), kRows);
    // Newest first, each once.
    const QStringList numbers
        = EvalIn(view->WebPage(), QStringLiteral("[].map.call(document.querySelectorAll('tr[onclick] td:first-child'),"
                                                 " function (td) { return td.textContent; }).join(',')"))
              .toString()
              .split(u',');
    ASSERT_EQ(numbers.size(), kRows);
    for (int k = 0; k < kRows; ++k)
        ASSERT_EQ(numbers[k].toInt(), kRows - k) << k;
    // Rows of a middle part and of the last one, handed over after the load and drawn only when scrolled to,
    // answer the user's clicks like the first.
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral(".rows .part:nth-child(8) tr:nth-child(5) td:nth-child(2)")));
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("QueryCard"), kRows - 1254); }));
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral(".rows .part:last-child tr:last-child td:nth-child(2)")));
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("QueryCard"), 1); }));
    view->WebPage()->runJavaScript(QStringLiteral("document.querySelector('tr[onclick]').click();"));
    QTest::qWait(500);
    EXPECT_FALSE(Saw(QStringLiteral("QueryCard"), kRows));
}

// A refresh (after each answered query) brings a new page; the reader stays at the rows being read.
TEST_F(DocumentViewTest, ARefreshedJournalKeepsTheReadersPlace)
{
    constexpr int kRows = 3000;
    DocumentView* view = OpenJournalOf(kRows, [](int i) { return "Запрос " + std::to_string(i); });
    ASSERT_NE(view, nullptr);
    const QString allIn = QStringLiteral("document.readyState === 'complete' && "
                                         "document.getElementsByClassName('later-rows').length === 0 && "
                                         "document.querySelectorAll('tr[onclick]').length === %1")
                              .arg(kRows);
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), allIn).toBool(); }));
    // The number of the row at the top of the window.
    const QString topRow = QStringLiteral("(function () {\n"
                                          "  var e = document.elementFromPoint(60, 40);\n"
                                          "  var row = e && e.closest('tr[onclick]');\n"
                                          "  return row ? parseInt(row.cells[0].textContent, 10) : -1;\n"
                                          "})()");
    EvalIn(view->WebPage(), QStringLiteral("document.querySelectorAll('tr[onclick]')[1700].scrollIntoView(true)"));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), topRow).toInt() > 0; }));
    const int before = EvalIn(view->WebPage(), topRow).toInt();
    ASSERT_GT(EvalIn(view->WebPage(), QStringLiteral("window.scrollY")).toInt(), 10000);
    EvalIn(view->WebPage(), QStringLiteral("document.body.dataset.first = 'yes'"));

    ASSERT_EQ(app->RefreshJournal(), view->Document().get());
    ASSERT_TRUE(WaitFor(
        [&] { return EvalIn(view->WebPage(), QStringLiteral("!document.body.dataset.first && ") + allIn).toBool(); }));
    ASSERT_TRUE(WaitFor([&] { return std::abs(EvalIn(view->WebPage(), topRow).toInt() - before) <= 3; }, 5000))
        << before << " " << EvalIn(view->WebPage(), topRow).toInt();
}

// Parts travel a few at a time; one that reaches the page before the part ahead of it is refused and comes again.
TEST_F(DocumentViewTest, APartAheadOfItsTurnIsRefused)
{
    const QString whole = QStringLiteral("<div class='rows'>\n<div class='part'>\n<table><tr><td>0</td></tr></table>\n"
                                         "</div>\n<div class='part'>\n<table><tr><td>1</td></tr></table>\n</div>\n"
                                         "<div class='part'>\n<table><tr><td>2</td></tr></table>\n</div>\n</div>\n");
    LaterRows split = SplitLaterRows(whole, 5);
    ASSERT_EQ(split.parts.size(), 2u);
    ScriptLaterRows(split, whole, 5);
    QWebEnginePage page;
    bool loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    page.setHtml(split.page);
    ASSERT_TRUE(WaitFor([&] { return loaded; }));
    const QString cells = QStringLiteral("[].map.call(document.querySelectorAll('td'), function (td) {"
                                         " return td.textContent; }).join(',')");
    EXPECT_FALSE(EvalIn(&page, split.parts[1].script).toBool());
    EXPECT_EQ(EvalIn(&page, cells).toString(), QStringLiteral("0"));
    EXPECT_TRUE(EvalIn(&page, split.parts[0].script).toBool());
    EXPECT_FALSE(EvalIn(&page, split.parts[0].script).toBool()); // once only
    EXPECT_TRUE(EvalIn(&page, split.parts[1].script).toBool());
    EXPECT_EQ(EvalIn(&page, cells).toString(), QStringLiteral("0,1,2"));
    EXPECT_EQ(EvalIn(&page, QStringLiteral("document.getElementsByClassName('later-rows').length")).toInt(), 0);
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
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->WebPage(), QStringLiteral("document.readyState === 'complete' && "
                                                      "document.getElementsByClassName('later-rows').length === 0 && "
                                                      "document.querySelectorAll('tr[onclick]').length"))
                   .toInt()
               == kRows;
    }));
    QWidget* target = view->Web()->focusProxy() ? view->Web()->focusProxy() : view->Web();
    target->setFocus();
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); // the page has the keyboard
    QTest::keyClick(target, Qt::Key_End);
    const QString atEnd = QStringLiteral(
        "window.scrollY > 0 && window.scrollY >= document.documentElement.scrollHeight - window.innerHeight - 1");
    EXPECT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), atEnd).toBool(); }, 5000));
    QTest::qWait(500); // and it stays there once the last rows are drawn
    EXPECT_TRUE(EvalIn(view->WebPage(), atEnd).toBool())
        << EvalIn(view->WebPage(), QStringLiteral("[window.scrollY, document.documentElement.scrollHeight, "
                                                  "window.innerHeight].join(' ')"))
               .toString()
               .toStdString();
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
    EXPECT_TRUE(WaitFor([&] { return colours() > 40; }, 20000));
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
    QTest::qWait(1500);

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
