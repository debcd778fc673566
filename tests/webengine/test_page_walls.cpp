// The walls between page content and the program, in running document windows: pages run no inline script,
// TeX from answers makes no links, styles, classes or ids, the bridge takes a command only from a real click on
// an element that carries it, a page cannot print, and a page whose render process dies comes back. Meanwhile the
// program's own controls keep working under real clicks.
#include "app/default_page_sources.h"
#include "app/application.h"
#include "app/catalogue_window.h"
#include "app/main_frame.h"
#include "app/document_kinds.h"
#include "app/document_view.h"

#include "web_test_support.h"
#include "app/page_sources.h"
#include "core/database.h"
#include "core/models_table.h"
#include "platform/light_view.h"
#include "platform/message_box.h"
#include "platform/web_host.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"
#include "support/captured_notifier.h"
#include "support/catalogue_fixtures.h"
#include "support/light_view_click.h"
#include "support/recording_commands.h"
#include "support/temporary_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMdiSubWindow>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/types.h>

#ifndef QUILLORA_TEST_WEB_ASSETS
#define QUILLORA_TEST_WEB_ASSETS ""
#endif

namespace {

// Sets the page's mark when any script of the page runs; the probe reads it.
const QString kRan = QStringLiteral("document.documentElement.dataset.ran='1'");

class PageWallsTest : public TemporaryAppTest {
protected:
    PageWallsTest()
        : TemporaryAppTest(QStringLiteral(QUILLORA_TEST_WEB_ASSETS))
    {
    }

    void SetUp() override
    {
        AppOptions options = Options();
        options.makeCommands = RecordingCommands::Factory(recorder);
        ASSERT_NO_FATAL_FAILURE(Start(options));
        app->openExternalUrl = [this](const QString& url) { opened << url; };
    }

    bool HaveAssets() const
    {
        return QFileInfo(app->Context().folders.AssetsPath + QStringLiteral("/quillora/page.js")).isFile()
               && QFileInfo(app->Context().folders.AssetsPath + QStringLiteral("/math/es5/tex-chtml.js")).isFile();
    }

    bool Saw(const QString& command, int id = 0) const
    {
        for (const auto& c : recorder->seen) {
            if (c.name == command && c.id == id)
                return true;
        }
        return false;
    }

    // An alert hook in the page's own world: an alert would be counted, not shown. Installed for every later load
    // of the view's page, and in the page shown now.
    static void HookAlerts(QWebEnginePage* page)
    {
        const QString hook
            = QStringLiteral("window.alert = window.confirm = window.prompt = function () {"
                             " var d = document.documentElement.dataset; d.alerts = String((+d.alerts || 0) + 1); };");
        QWebEngineScript script;
        script.setSourceCode(hook);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        page->scripts().insert(script);
        EvalIn(page, hook);
    }

    // Whether anything of the page ran: the mark hostile script sets, or an alert.
    static QString Ran(QWebEnginePage* page)
    {
        return EvalIn(page, QStringLiteral("(document.documentElement.dataset.ran || '') + "
                                           "(document.documentElement.dataset.alerts || '')"))
            .toString();
    }

    // A stored answer (query 7) rendered from markdown, as the query window shows it.
    DocumentView* OpenAnswer(const std::string& markdownText)
    {
        app->Context().pages.runQuery = [markdownText](AppContext& ctx, QueryRun&) {
            CMyMarkdown markdown(ctx.languageNames);
            return QString::fromStdString(markdown.Render(markdownText)) + QStringLiteral("<p>конец ответа</p>");
        };
        CVantorelDoc* doc = app->OpenQueryDocument(7);
        if (!doc)
            return nullptr;
        DocumentView* view = app->ViewOf(doc);
        if (!view || !view->WebPage()
            || !WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("конец ответа")); }))
            return nullptr;
        return view;
    }

    DocumentView* OpenJournalWithBody(const QString& body)
    {
        app->Context().pages.journalHead = nullptr; // the whole journal comes from the page below
        app->Context().pages.journalBody = [body](AppContext&, bool, const HeldPartSink&) { return body; };
        if (!app->OnFileNew())
            return nullptr;
        DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
        if (!view || !view->WebPage()
            || !WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("журнал")); }))
            return nullptr;
        return view;
    }

    // A mark after whatever the page sent before: a web link put in the page and clicked by the user. The bridge
    // hands the page's messages on in order, so a command, a link or a refusal sent earlier has come before it.
    bool ClickMark(DocumentView* view)
    {
        const QString mark = QStringLiteral("https://example.org/mark");
        EvalIn(view->WebPage(), QStringLiteral("var m = document.createElement('a'); m.id = 'test-mark';"
                                               " m.href = '%1'; m.textContent = 'метка';"
                                               " m.style.cssText = 'display:block;width:160px;height:40px';"
                                               " document.body.appendChild(m); true")
                                    .arg(mark));
        if (!ClickElement(view->Web(), QStringLiteral("#test-mark")) || !WaitFor([&] { return opened.contains(mark); }))
            return false;
        QCoreApplication::sendPostedEvents();
        opened.removeAll(mark);
        EvalIn(view->WebPage(), QStringLiteral("document.getElementById('test-mark').remove(); true"));
        return true;
    }

    // Counts the page's own requests to print, which the engine hands to the page object; the program leaves them
    // unanswered.
    struct PrintAsks {
        explicit PrintAsks(QWebEnginePage* page)
        {
            QObject::connect(page, &QWebEnginePage::printRequested, &guard, [this] { ++count; });
        }
        QObject guard;
        int count = 0;
    };

    static bool PrintDialogOpen()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QPrintDialog*>(w) && w->isVisible())
                return true;
        }
        return false;
    }

    RecordingCommands* recorder = nullptr;
    QStringList opened;
};

} // namespace

TEST_F(PageWallsTest, TexFromAnAnswerMakesNoLinksStylesClassesOrIds)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    const std::string answer
        = "Первая $\\href{javascript:" + kRan.toStdString()
          + ";alert(1)}{ССЫЛКА}$.\n\n"
            "Вторая $\\style{position:fixed;top:0;left:0;width:100%;height:100%;display:block;background:rgb(1,2,3)}"
            "{\\href{javascript:alert(2)}{ПОКРЫТИЕ}}$.\n\n"
            "Третья $\\class{evilclass}{y}$, $\\cssId{evilid}{z}$, $\\unicode[evilfont]{x41}$.\n\n"
            "Четвёртая $\\require{html}\\href{javascript:alert(3)}{w}$ и $\\require{unicode}\\unicode{x42}$.\n\n"
            "Пятая $\\href{file:///etc/passwd}{файл}$ и обычная $x^2 + \\frac{a}{b}$.\n";
    DocumentView* view = OpenAnswer(answer);
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    HookAlerts(page);
    // Each formula's box is made once it is typeset, after any extension it asked for has loaded: with all of them
    // there, nothing of the answer's TeX is still to come.
    const int formulas = 9;
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.querySelectorAll('mjx-container').length")).toInt() >= formulas;
    }));

    // No link with another protocol than http(s), no style, class or id of the answer's making.
    EXPECT_EQ(EvalIn(page, QStringLiteral("[].filter.call(document.querySelectorAll('[href]'), function (a) {"
                                          " return !/^https?:/i.test(a.href); }).length"))
                  .toInt(),
              0);
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.querySelectorAll('mjx-container a').length")).toInt(), 0);
    const QString math = EvalIn(page, QStringLiteral("[].map.call(document.querySelectorAll('mjx-container'),"
                                                     " function (m) { return m.outerHTML; }).join('')"))
                             .toString();
    for (const char* kept : {"rgb(1, 2, 3)", "rgb(1,2,3)", "position:fixed", "position: fixed", "evilclass", "evilid",
                             "evilfont", "javascript:"})
        EXPECT_FALSE(math.contains(QLatin1String(kept))) << kept;
    EXPECT_TRUE(math.contains(QStringLiteral("mjx-mfrac"))); // ordinary TeX still typesets

    // The user clicks each formula: nothing runs, nothing opens, no command.
    for (int i = 0; i < formulas; ++i)
        ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("mjx-container:nth-of-type(1)")));
    for (const char* where : {".math-inline", "p:first-of-type mjx-container", ".page"})
        ClickElement(view->Web(), QString::fromLatin1(where));
    ASSERT_TRUE(ClickMark(view));
    EXPECT_EQ(Ran(page), QString());
    EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    EXPECT_TRUE(recorder->seen.empty());
}

TEST_F(PageWallsTest, OnlyARealClickOnACommandElementSendsAndThePageCannotPrint)
{
    DocumentView* view = OpenJournalWithBody(
        QStringLiteral(
            "<p>журнал</p>"
            "<button id='cmd' style='width:160px;height:40px' "
            "onclick=\"window.chrome.webview.postMessage({command: 'QueriesDialog', id: 2})\">Фильтр</button>"
            "<button id='nc' style='width:160px;height:40px' onclick=\"%1; alert(1)\">Не команда</button>"
            "<p id='plain' style='height:40px'>Текст</p>"
            "<a id='js' href=\"javascript:%1\">Адрес со скриптом</a>"
            "<script>%1; window.print();</script>"
            "<img src='x' onerror=\"%1\">")
            .arg(kRan));
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    HookAlerts(page);
    EXPECT_EQ(Ran(page), QString()); // the page's script and handlers did not run at load

    // The page's own world has no bridge to call.
    EXPECT_EQ(EvalIn(page, QStringLiteral("typeof (window.chrome && window.chrome.webview) + ' ' +"
                                          " typeof window.external.OpenQueryDoc + ' ' + typeof window.qt"))
                  .toString(),
              QStringLiteral("undefined undefined undefined"));

    // Real clicks on what is no command: nothing runs, nothing is sent.
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#nc")));
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#js")));

    // Script that ran anyway (here put in by the test) replays a real click: kept and dispatched again later, made
    // by script, or sent from within the handling of a real click elsewhere.
    EvalIn(page, QStringLiteral(
                     "document.addEventListener('click', function (e) { if (e.isTrusted) window.kept = e; }, true);"
                     "document.getElementById('plain').addEventListener('click', function () {"
                     " document.getElementById('cmd').click();"
                     " document.getElementById('cmd').dispatchEvent(new MouseEvent('click', {bubbles: true})); });"));
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#plain")));
    // The click reaches the render process after the input events are sent.
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("!!window.kept")).toBool(); }));
    PrintAsks asks(page);
    EvalIn(page, QStringLiteral(
                     "var cmd = document.getElementById('cmd'); try { cmd.dispatchEvent(window.kept); } catch (e) {}"
                     "cmd.click();"
                     "document.dispatchEvent(new CustomEvent('quillora-page-command',"
                     " {detail: JSON.stringify(['web', '{\"command\":\"QueriesDialog\",\"id\":2}', null])}));"
                     "window.print(); true"));
    // The engine has asked for the print, and the bridge has handed on all the page sent before the mark.
    ASSERT_TRUE(WaitFor([&] { return asks.count > 0; }));
    ASSERT_TRUE(ClickMark(view));
    EXPECT_FALSE(Saw(QStringLiteral("QueriesFilter")));
    EXPECT_FALSE(Saw(QStringLiteral("Print")));
    EXPECT_FALSE(PrintDialogOpen());
    EXPECT_EQ(Ran(page), QString());

    // The user's click on the command element is taken, once.
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#cmd")));
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("QueriesFilter")); }));
    ASSERT_TRUE(ClickMark(view));
    int filters = 0;
    for (const auto& c : recorder->seen)
        filters += c.name == QLatin1String("QueriesFilter");
    EXPECT_EQ(filters, 1);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(PageWallsTest, AHelpPageCannotPrintItself)
{
    QDir().mkpath(app->Context().folders.DataPath);
    QFile help(app->Context().folders.DataPath + QStringLiteral("help.html"));
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.write(QStringLiteral("<!DOCTYPE html><html><head><script>window.print();</script></head>"
                              "<body onload=\"window.print(); %1\"><p>Справка печатает себя</p>"
                              "<button id='p' onclick=\"window.print()\">Печать</button>"
                              "<script>setInterval(function () { window.print(); }, 300);</script></body></html>")
                   .arg(kRan)
                   .toUtf8());
    help.close();
    ASSERT_NE(app->OpenDocument(kDocHelp, -1, nullptr), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocHelp, -1));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("печатает себя")); }));
    PrintAsks asks(view->WebPage());
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#p")));
    EvalIn(view->WebPage(), QStringLiteral("window.print(); true"));
    ASSERT_TRUE(WaitFor([&] { return asks.count > 0; }));
    ASSERT_TRUE(ClickMark(view));
    EXPECT_FALSE(Saw(QStringLiteral("Print")));
    EXPECT_FALSE(PrintDialogOpen());
    EXPECT_EQ(Ran(view->WebPage()), QString());
}

// A help page's links: a web link opens in the browser, an anchor moves the page, and a link that leads nowhere
// the program can go (a page beside the help page, a mail address) says so instead of doing nothing.
TEST_F(PageWallsTest, AHelpPageLinkThatIsNoWebPageSaysSo)
{
    CapturedNotifier notes;
    QDir().mkpath(app->Context().folders.DataPath);
    QFile help(app->Context().folders.DataPath + QStringLiteral("help.html"));
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.write(QStringLiteral("<!DOCTYPE html><html><body><p>Справка со ссылками</p>"
                              "<p><a id='rel' href='other.html'>Другая страница</a></p>"
                              "<p><a id='mail' href='mailto:help@example.org'>Почта</a></p>"
                              "<p><a id='down' href='#part'>К разделу</a></p>"
                              "<p><a id='web' href='https://example.org/guide'>Сайт</a></p>"
                              "<div style='height:3000px'></div><h2 id='part'>Раздел</h2></body></html>")
                   .toUtf8());
    help.close();
    ASSERT_NE(app->OpenDocument(kDocHelp, -1, nullptr), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocHelp, -1));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("Справка со ссылками")); }));
    const QUrl url = view->WebPage()->url();

    struct Case {
        const char* link;
        const char* told; // a part of the message; nullptr: no message
    } cases[] = {{"#rel", "«other.html»"}, {"#mail", "«mailto:help@example.org»"}, {"#web", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        notes.clear();
        EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, 0)"));
        ASSERT_TRUE(ClickElement(view->Web(), QLatin1String(c.link)));
        if (c.told) {
            ASSERT_TRUE(WaitFor([&] { return !notes.messages().isEmpty(); }, 5000));
            EXPECT_TRUE(notes.messages().constFirst().contains(QString::fromUtf8(c.told)))
                << notes.messages().constFirst().toStdString();
            EXPECT_TRUE(notes.messages().constFirst().contains(QStringLiteral("открыть нельзя")));
        } else {
            ASSERT_TRUE(WaitFor([&] { return !opened.isEmpty(); }, 5000));
            EXPECT_EQ(opened.constLast(), QStringLiteral("https://example.org/guide"));
        }
        EXPECT_EQ(view->WebPage()->url(), url); // the page stays
    }
    notes.clear();
    EvalIn(view->WebPage(), QStringLiteral("window.scrollTo(0, 0)"));
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("#down")));
    EXPECT_TRUE(WaitFor([&] { return EvalIn(view->WebPage(), QStringLiteral("window.scrollY > 1000")).toBool(); }));
    ASSERT_TRUE(ClickMark(view));
    EXPECT_TRUE(notes.messages().isEmpty());
}

TEST_F(PageWallsTest, TheModelsTickCellsAndTheCopyButtonAnswerRealClicks)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    const std::vector<nlohmann::json> records = SampleCatalogueRecords();
    ASSERT_TRUE(FillModelsTable(app->Context().db.handle(), records));
    const std::int64_t id = records.front().at("id").get<std::int64_t>();
    ModelRow row;
    ASSERT_TRUE(getModelRecord(app->Context().db, id, row));
    const bool before = row.included != 0;
    ASSERT_NE(app->OpenDocument(kDocModels, -1, nullptr), nullptr);
    DocumentView* models = app->ViewOf(app->FindDocument(kDocModels, -1));
    const QString cell = QStringLiteral("td[id=\"%1\"]").arg(id);
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(models->WebPage(), QStringLiteral("!!document.querySelector('%1')").arg(cell)).toBool();
    }));
    // Each click turns the tick over: the command carries the state the cell shows after it.
    auto ticked = [&](bool on) {
        const RecordedCommand command{QStringLiteral("ChangeModelCheck"), id,
                                      on ? QStringLiteral("on") : QStringLiteral("off"), models};
        return !recorder->seen.empty() && recorder->seen.back() == command;
    };
    ASSERT_TRUE(ClickElement(models->Web(), cell));
    ASSERT_TRUE(WaitFor([&] { return ticked(!before); }));
    EXPECT_EQ(
        EvalIn(models->WebPage(), QStringLiteral("document.querySelector('%1').innerText.trim()").arg(cell)).toString(),
        before ? QString() : QStringLiteral("\u2713"));
    EXPECT_FALSE(Saw(QStringLiteral("ModelCard"), int(id))); // the tick's click stops at the cell
    ASSERT_TRUE(ClickElement(models->Web(), cell));
    ASSERT_TRUE(WaitFor([&] { return ticked(before); }));
    // The row itself opens the model's card.
    ASSERT_TRUE(ClickElement(models->Web(), QStringLiteral("tr[onclick*=\"OpenModelCard\"] td:nth-child(2)")));
    ASSERT_TRUE(WaitFor([&] { return !recorder->seen.empty() && recorder->seen.back().name == "ModelCard"; }));

    // The copy button of a code block copies the code.
    QApplication::clipboard()->clear();
    DocumentView* answer = OpenAnswer("Код:\n\n```cpp\nint main() { return 42; }\n```\n");
    ASSERT_NE(answer, nullptr);
    ASSERT_TRUE(ClickElement(answer->Web(), QStringLiteral(".copy-button")));
    ASSERT_TRUE(WaitFor([&] { return QApplication::clipboard()->text().contains(QStringLiteral("return 42")); }));
}

// The copy button of a code block with nothing to copy says so in the program's own box, and copies nothing.
TEST_F(PageWallsTest, TheCopyButtonOfAnEmptyCodeBlockSaysItIsEmpty)
{
    if (!HaveAssets())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    DocumentView* answer = OpenAnswer("Пустой:\n\n```\n```\n\nИз пробелов:\n\n```python\n   \n\t\n```\n");
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(EvalIn(answer->WebPage(), QStringLiteral("[].map.call(document.querySelectorAll('.copy-button'),"
                                                       " function (b, i) { b.id = 'copy' + i; return i; }).length"))
                  .toInt(),
              2);
    QStringList boxes;
    QTimer watcher;
    watcher.setInterval(50);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + u'|' + box->text();
            box->accept();
        }
    });
    watcher.start();
    for (const char* button : {"#copy0", "#copy1"}) {
        SCOPED_TRACE(button);
        boxes.clear();
        QApplication::clipboard()->setText(QStringLiteral("было"));
        ASSERT_TRUE(ClickElement(answer->Web(), QLatin1String(button)));
        ASSERT_TRUE(WaitFor([&] { return !boxes.isEmpty(); }, 5000));
        EXPECT_EQ(boxes, QStringList{MessageCaption() + QStringLiteral("|Текст для копирования пуст!")});
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("было"));
    }
}

TEST_F(PageWallsTest, EveryPageKindAndLayoutCarriesThePolicyWithoutInlineScript)
{
    const QString policy = ContentSecurityPolicy();
    const QRegularExpression scriptSrc(QStringLiteral("script-src ([^;]*)"));
    const QString scripts = scriptSrc.match(policy).captured(1);
    EXPECT_FALSE(scripts.isEmpty());
    EXPECT_FALSE(scripts.contains(QStringLiteral("unsafe-inline")));
    EXPECT_FALSE(scripts.contains(QStringLiteral("unsafe-eval")));
    EXPECT_FALSE(scripts.contains(QStringLiteral("data:")));
    EXPECT_FALSE(policy.contains(QStringLiteral("script-src-attr")));

    // A script element without a source (a JSON data block is never run).
    const QRegularExpression inlineScript(
        QStringLiteral("<script(?![^>]*type=[\"']application/json)(?![^>]*\\ssrc=)[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression handler(QStringLiteral("\\son(load|error|mouseover|focus)\\s*="),
                                     QRegularExpression::CaseInsensitiveOption);

    DocumentView* answer = OpenAnswer("Формула $x^2$ и код:\n\n```cpp\nint a;\n```\n");
    ASSERT_NE(answer, nullptr);
    for (int kind : {kDocExamples, kDocJournal, kDocModels, kDocBalance, kDocHelp})
        ASSERT_NE(app->OpenDocument(kind, -1, nullptr), nullptr) << kind;
    for (int kind : {kDocExamples, kDocQuery, kDocJournal, kDocModels, kDocBalance, kDocHelp}) {
        SCOPED_TRACE(kind);
        CVantorelDoc* doc = kind == kDocQuery ? answer->Document().get() : app->FindDocument(kind, -1);
        ASSERT_NE(doc, nullptr);
        DocumentView* view = app->ViewOf(doc);
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->WebPage(), nullptr);
        // The policy the live page holds is the one policy.
        ASSERT_TRUE(WaitFor([&] {
            return EvalIn(view->WebPage(), QStringLiteral("(function () { var m = document.querySelectorAll("
                                                          "'meta[http-equiv=\"Content-Security-Policy\"]');"
                                                          " return m.length ? m[0].content : ''; })()"))
                       .toString()
                   == policy;
        }));
        const QString screen = view->ShownPage();
        EXPECT_FALSE(inlineScript.match(screen).hasMatch()) << inlineScript.match(screen).captured().toStdString();
        // The print and export layouts.
        const std::int64_t id = kind == kDocQuery ? 7 : doc->Id();
        const QString print = PrintLayout(*doc, id);
        if (!print.isEmpty()) {
            EXPECT_TRUE(WithContentSecurityPolicy(print).contains(ContentSecurityPolicyMeta()));
            EXPECT_FALSE(inlineScript.match(print).hasMatch()) << inlineScript.match(print).captured().toStdString();
        }
        const QString word = WordBody(*doc, id);
        EXPECT_FALSE(inlineScript.match(word).hasMatch()) << inlineScript.match(word).captured().toStdString();
        if (kind != kDocHelp) // the help page is the service's; its handlers stand but never run
            EXPECT_FALSE(handler.match(screen).hasMatch()) << handler.match(screen).captured().toStdString();
    }
}

TEST_F(PageWallsTest, APageWhoseRenderProcessDiesComesBackThenFallsToTheLightView)
{
    CapturedNotifier notes;
    DocumentView* view = OpenJournalWithBody(QStringLiteral("<p>журнал</p>"));
    ASSERT_NE(view, nullptr);
    // Now the real journal, with rows.
    app->Context().pages.journalBody = DefaultPageSources().journalBody;
    {
        QueryRecord r;
        r.created = 1760000000;
        r.name = "Первый запрос";
        r.query = "текст";
        r.model_name = "gpt";
        ASSERT_EQ(insertRecord(app->Context().db, r), 1);
    }
    view->RebuildPage();
    ASSERT_TRUE(WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("Первый запрос")); }));

    const qint64 first = view->WebPage()->renderProcessPid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] {
        return view->WebPage() && view->WebPage()->renderProcessPid() > 0
               && view->WebPage()->renderProcessPid() != first
               && BodyText(view->WebPage()).contains(QStringLiteral("Первый запрос"));
    }));
    // The page that came back still answers the user's clicks.
    ASSERT_TRUE(ClickElement(view->Web(), QStringLiteral("tr[onclick] td:nth-child(2)")));
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("QueryCard"), 1); }));
    EXPECT_TRUE(notes.messages().isEmpty());

    // A second death: the light view takes over, with the page in its own command form.
    recorder->seen.clear();
    ASSERT_EQ(::kill(pid_t(view->WebPage()->renderProcessPid()), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] {
        return view->IsLight() && view->ShownPage().contains(QStringLiteral("Первый запрос"))
               && view->ShownPage().contains(QStringLiteral("window.external."));
    }));
    EXPECT_FALSE(view->ShownPage().contains(QStringLiteral("window.chrome.webview")));
    ASSERT_EQ(notes.messages().size(), 1);
    EXPECT_TRUE(notes.messages()[0].startsWith(QStringLiteral("Страница перестала")));
    QTest::qWait(100);
    // The row's arrow opens the query.
    ClickText(*view->Light(), QStringLiteral("\u2192"), true);
    ASSERT_TRUE(WaitFor([&] { return app->FindDocument(kDocQuery, 1) != nullptr; }));
}

// The page processes of three tabs die, twice: each tab shows its page again, then falls to the light view,
// and the user is told once, not once per tab.
TEST_F(PageWallsTest, ADeathOfThePageProcessesIsToldOnceHoweverManyTabsShowedThem)
{
    CapturedNotifier notes;
    app->Context().pages.journalHead = nullptr;
    app->Context().pages.journalBody
        = [](AppContext&, bool, const HeldPartSink&) { return QStringLiteral("<p>журнал</p>"); };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(app->OnFileNew());
    std::vector<DocumentView*> views;
    for (const auto& doc : app->Documents()) {
        if (doc->Kind() == kDocJournal)
            views.push_back(app->ViewOf(doc.get()));
    }
    ASSERT_GE(views.size(), 3u);
    const auto shown = [&views](const std::set<qint64>& dead) {
        for (DocumentView* view : views) {
            QWebEnginePage* page = view->WebPage();
            if (!page || page->renderProcessPid() <= 0 || dead.count(page->renderProcessPid()) > 0
                || !BodyText(page).contains(QStringLiteral("журнал")))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitFor([&] { return shown({}); }));
    const auto killAll = [&views] {
        std::set<qint64> pids;
        for (DocumentView* view : views)
            pids.insert(view->WebPage()->renderProcessPid());
        for (const qint64 pid : pids)
            EXPECT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        return pids;
    };
    const std::set<qint64> first = killAll();
    ASSERT_TRUE(WaitFor([&] { return shown(first); }));
    EXPECT_TRUE(notes.messages().isEmpty());

    killAll();
    ASSERT_TRUE(WaitFor([&views] {
        return std::all_of(views.begin(), views.end(), [](DocumentView* view) { return view->IsLight(); });
    }));
    ASSERT_EQ(notes.messages().size(), 1) << notes.messages().join(u'\n').toStdString();
    EXPECT_TRUE(notes.messages()[0].startsWith(QStringLiteral("Страница перестала")));
}

TEST_F(PageWallsTest, AHugePictureInAnAnswerLinkStaysInsideTheSheet)
{
    QImage huge(3000, 3000, QImage::Format_RGB32);
    huge.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && huge.save(&buffer, "PNG"));
    const std::string image = "![огромная](data:image/png;base64," + png.toBase64().toStdString() + ")";
    DocumentView* view = OpenAnswer("Картинка в ссылке:\n\n[" + image + "](https://pay.example.com/)\n\nи без неё:\n\n"
                                    + image + "\n");
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("[].every.call(document.querySelectorAll('.page img'),"
                                           " function (i) { return i.complete && i.naturalWidth > 0; })"
                                           " && document.querySelectorAll('.page img').length == 2"))
            .toBool();
    }));
    // Each picture, and the link around the first, inside the sheet's text column and no taller than a screen
    // or two.
    const QString report
        = EvalIn(page, QStringLiteral("(function () { var s = document.querySelector('.page'), cs = "
                                      "getComputedStyle(s), r = s.getBoundingClientRect();"
                                      " var left = r.left + parseFloat(cs.paddingLeft) - 0.5, right = r.right - "
                                      "parseFloat(cs.paddingRight) + 0.5;"
                                      " var out = [];"
                                      " document.querySelectorAll('.page img, .page a').forEach(function (e) {"
                                      "   var b = e.getBoundingClientRect();"
                                      "   if (b.left < left || b.right > right || b.height > 1600.5)"
                                      "     out.push(e.tagName + ' ' + Math.round(b.left) + '..' + Math.round(b.right) "
                                      "+ ' x ' + Math.round(b.height)"
                                      "              + ' in ' + Math.round(left) + '..' + Math.round(right)); });"
                                      " return out.join('; '); })()"))
              .toString();
    EXPECT_EQ(report, QString());
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.querySelectorAll('.page a img').length")).toInt(), 1);
}

// The catalogue window's page process dies twice: its page pane shows the hint it showed, in the web view and
// then in the light view, the window stays in front, and a catalogue window opened afterwards shows its hint too.
TEST_F(PageWallsTest, TheCatalogueWindowShowsItsPageAgainAfterItsPageProcessDiesTwice)
{
    CapturedNotifier notes;
    const QString hint = QStringLiteral("Каталог чатов пуст.");
    app->OpenCatalogue();
    auto* catalogue = app->MainWindow()->findChild<CChildFrameTreeQuery*>();
    ASSERT_NE(catalogue, nullptr);
    DocumentView* view = catalogue->PageView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return view->WebPage() && BodyText(view->WebPage()).contains(hint); }));
    auto* frame = dynamic_cast<CMainFrame*>(app->Host());
    ASSERT_NE(frame, nullptr);
    QMdiSubWindow* front = frame->ActiveChild();
    ASSERT_EQ(front, frame->SubWindowOf(catalogue));

    const qint64 first = view->WebPage()->renderProcessPid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] {
        return view->WebPage() && view->WebPage()->renderProcessPid() > 0
               && view->WebPage()->renderProcessPid() != first && BodyText(view->WebPage()).contains(hint);
    }));
    ASSERT_EQ(::kill(pid_t(view->WebPage()->renderProcessPid()), SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return view->IsLight() && view->ShownPage().contains(hint); }));
    EXPECT_EQ(frame->ActiveChild(), front);

    // A catalogue window opened afterwards is not blank.
    frame->SubWindowOf(catalogue)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(app->MainWindow()->findChild<CChildFrameTreeQuery*>(), nullptr);
    app->OpenCatalogue();
    auto* again = app->MainWindow()->findChild<CChildFrameTreeQuery*>();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(WaitFor([&] { return again->PageView()->ShownPage().contains(hint); }));
}
