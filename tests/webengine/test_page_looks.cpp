// How an answer page looks on Linux: the buttons' signs come from our icon font (no desktop font has them),
// and text named in Windows families falls back to the generic family meant (sans or monospace), not serif.
// Writes answer_page_icons.png into the build folder.

#include "app/application.h"
#include "app/document_view.h"
#include "platform/web_host.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"
#include "render/query_fragments.h"
#include "support/temporary_app.h"
#include "support/wait_for.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <string>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

namespace {

QString FetchedAssets()
{
    QString dir = qEnvironmentVariable("QUILLORA_WEB_ASSETS");
    if (dir.isEmpty())
        dir = QStringLiteral(QUILLORA_TEST_WEB_ASSETS);
    return QFileInfo::exists(dir + QStringLiteral("/fonts/quillora-icons.ttf"))
                   && QFileInfo::exists(dir + QStringLiteral("/math/es5/tex-chtml.js"))
               ? QDir(dir).absolutePath()
               : QString();
}

void CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

// The page assets served from a folder of the test's own, with an attached picture "files/picture.png".
bool ServeAssetsWithAPicture(const QString& fetched, const QTemporaryDir& assets)
{
    for (const char* part : {"hl", "math", "fonts", "quillora"})
        CopyTree(fetched + u'/' + QLatin1String(part), assets.path() + u'/' + QLatin1String(part));
    QDir().mkpath(assets.filePath(QStringLiteral("files")));
    QImage picture(160, 100, QImage::Format_RGB32);
    picture.fill(QColor(70, 130, 180));
    if (!picture.save(assets.filePath(QStringLiteral("files/picture.png"))))
        return false;
    WebHost::Instance().SetAssetsRoot(assets.path());
    return true;
}

} // namespace

TEST(PageLooks, ButtonsShowTheirIconsAndFontsFallBackToTheirGenericFamily)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    QTemporaryDir assets;
    ASSERT_TRUE(ServeAssetsWithAPicture(fetched, assets));

    QueryBlockInput query;
    query.queryText = QStringLiteral("Нарисуй график и напиши код");
    query.modelId = QStringLiteral("openai/gpt-4o");
    query.modelName = QStringLiteral("GPT-4o");
    const std::vector<QueryAttachment> parts{{"png", "picture.png", "image_url"}};
    CMyMarkdown renderer;
    MdStyle container;
    container.fontFamily = "Segoe UI, Tahoma, sans-serif";
    renderer.SetStyle(MdContainer, container);
    const QString answer = QString::fromStdString(renderer.Render(
        "# Заголовок ответа\n\nФормула $E = mc^2$ и таблица:\n\n| Имя | Значение |\n|---|---:|\n| a | 1 |\n\n"
        "```cpp\nint main() { return 0; }\n```\n"));
    const QString html = SheetPageHtmlWithHighlight(
        QueryBlockHtml(query, &parts, "") + answer + ScrollTopButtonHtml(QString()), PageSetup{}, true);

    QWebEngineView view;
    auto* page = new AppWebPage(&view);
    view.setPage(page);
    view.resize(1000, 1100);
    view.show();
    QTemporaryDir temp;
    page->ShowHtml(html, temp.filePath(QStringLiteral("p.html")));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.readyState === 'complete' && document.fonts.status === 'loaded'"
                                           " && !!document.querySelector('mjx-container')"
                                           " && !!document.querySelector('.hljs-keyword')"))
            .toBool();
    }));

    // Each sign is drawn by the icon font (its glyphs are one em wide) and the font is in use.
    EXPECT_TRUE(EvalIn(page, QStringLiteral("document.fonts.check(\"20px 'Quillora Icons'\")")).toBool());
    for (const char* sign : {"\\u29C9", "\\u2713", "\\u23F6", "\\uE8A3", "\\uE896"}) {
        const QString width
            = QStringLiteral("(function () { var c = document.createElement('canvas').getContext('2d');"
                             " c.font = \"20px 'Quillora Icons'\"; return c.measureText('%1').width; })()")
                  .arg(QLatin1String(sign));
        EXPECT_NEAR(EvalIn(page, width).toDouble(), 20.0, 0.01) << sign;
    }
    for (const char* selector : {".copy-text", ".win-icon", ".scroll-top-btn"}) {
        const QString family = EvalIn(page, QStringLiteral("getComputedStyle(document.querySelector('%1')).fontFamily")
                                                .arg(QLatin1String(selector)))
                                   .toString();
        EXPECT_TRUE(family.startsWith(QStringLiteral("\"Quillora Icons\""))) << selector << " " << family.toStdString();
    }

    // Text in Windows families falls back to the generic family named after them: the same width as that
    // family, not the serif one.
    const QString sameAs = QStringLiteral(
        "(function (selector, generic) { var e = document.querySelector(selector); var s = getComputedStyle(e);"
        " var c = document.createElement('canvas').getContext('2d'); var t = 'Проверка шрифта Wmil 0123';"
        " c.font = s.fontSize + ' ' + s.fontFamily; var own = c.measureText(t).width;"
        " c.font = s.fontSize + ' ' + generic; var meant = c.measureText(t).width;"
        " c.font = s.fontSize + ' serif'; var serif = c.measureText(t).width;"
        " return [s.fontFamily, own === meant, own !== serif]; })(%1, %2)");
    struct Case {
        const char* selector;
        const char* generic;
    } cases[] = {
        {"'body'", "'sans-serif'"},
        {"'.mfc-md-container'", "'sans-serif'"},
        {"'.mfc-md-container h1'", "'sans-serif'"},
        {"'.code-container pre code'", "'monospace'"},
        {"'.language-label'", "'sans-serif'"},
        {"'.custom-table td'", "'sans-serif'"},
    };
    for (const Case& c : cases) {
        const QVariantList got = EvalIn(page, sameAs.arg(QLatin1String(c.selector), QLatin1String(c.generic))).toList();
        ASSERT_EQ(got.size(), 3) << c.selector;
        EXPECT_TRUE(got[1].toBool()) << c.selector << " " << got[0].toString().toStdString();
        EXPECT_TRUE(got[2].toBool()) << c.selector << " falls back to serif";
    }

    QTest::qWait(300);
    const QImage shot = view.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/answer_page_icons.png"));
    // The lower part with the table, the code and the scroll-to-top button.
    EvalIn(page, QStringLiteral("window.scrollTo(0, document.body.scrollHeight)"));
    QTest::qWait(300);
    view.grab().toImage().save(QCoreApplication::applicationDirPath() + QStringLiteral("/answer_page_icons_end.png"));
}

// The journal of an empty profile, as the start shows it: its scroll-to-top sign is on the first screen, drawn by the
// icon font that the page carries, so neither its first layout nor its load waits for the font file.
TEST(PageLooks, TheStartJournalCarriesTheIconFontForItsScrollToTopSign)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    AppOptions options = TemporaryAppOptions(root, fetched);
    options.openJournal = true;
    CVantorelApp app(options);
    ASSERT_TRUE(app.InitInstance());
    ASSERT_TRUE(app.Context().WebView2()) << "the web engine is needed here";
    app.MainWindow()->resize(1100, 800);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.MainWindow()));
    DocumentView* view = app.ViewOf(app.FindDocument(kDocJournal, -1));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->Web(), nullptr);
    QWebEnginePage* page = view->Web()->page();
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.readyState === 'complete' && !!document.querySelector("
                                           "'.scroll-top-btn')"))
            .toBool();
    }));

    const QString face
        = EvalIn(page, QStringLiteral("Array.prototype.map.call(document.styleSheets, function (s) {"
                                      "  return Array.prototype.filter.call(s.cssRules, function (r) {"
                                      "    return r.type === CSSRule.FONT_FACE_RULE; })"
                                      "  .map(function (r) { return r.cssText; }).join(' '); }).join(' ')"))
              .toString();
    EXPECT_TRUE(face.contains(QStringLiteral("url(\"data:font/ttf;base64,"))) << face.left(200).toStdString();
    EXPECT_FALSE(face.contains(QStringLiteral("quillora-icons.ttf"))) << face.left(200).toStdString();
    // The sign on screen, one em of the icon font wide, in a font face that has loaded.
    EXPECT_EQ(EvalIn(page, QStringLiteral("Array.from(document.fonts).filter(function (f) {"
                                          "  return f.family.indexOf('Quillora Icons') >= 0; })"
                                          ".map(function (f) { return f.status; }).join()"))
                  .toString(),
              QStringLiteral("loaded"));
    const QVariantList sign
        = EvalIn(page, QStringLiteral("(function () { var b = document.querySelector('.scroll-top-btn');"
                                      " var r = document.createRange(); r.selectNodeContents(b);"
                                      " var box = r.getBoundingClientRect();"
                                      " return [b.textContent, box.width, parseFloat(getComputedStyle(b).fontSize),"
                                      " box.bottom <= window.innerHeight]; })()"))
              .toList();
    ASSERT_EQ(sign.size(), 4);
    EXPECT_EQ(sign[0].toString(), QString(QChar(0x23F6)));
    EXPECT_NEAR(sign[1].toDouble(), sign[2].toDouble(), 0.5);
    EXPECT_TRUE(sign[3].toBool()) << "the sign is below the first screen";
    app.ExitInstance();
}

// A sheet page (the journal, the models page) on screen: its scroll-to-top button takes the reader back up.
using SheetPageOnScreen = BridgedPageTest;

TEST_F(SheetPageOnScreen, ItsScrollToTopButtonGoesToTheTop)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    QString body;
    for (int i = 0; i < 200; ++i)
        body += QStringLiteral("<p>Строка %1</p>\n").arg(i);
    OpenPage(fetched, QSize(800, 600));
    page->ShowHtml(SheetPageHtml(body + ScrollTopButtonHtml(QString()), PageSetup{}, true),
                   temp.filePath(QStringLiteral("p.html")));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral(
                                "document.readyState === 'complete' && !!document.querySelector('.scroll-top-btn')"))
            .toBool();
    }));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral(".scroll-top-btn")));
    EXPECT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("window.scrollY === 0")).toBool(); }))
        << EvalIn(page, QStringLiteral("window.scrollY")).toDouble();
}

// Every code block of an answer gets its header, the label beside the copy button, on screen, where a long answer
// comes in parts; on paper, where it comes whole, the label stands alone and no button is made. On screen the
// last block's button copies that block's code.
TEST_F(SheetPageOnScreen, EveryCodeBlockGetsItsHeaderWithTheCopyButtonOnScreenOnly)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    constexpr int kBlocks = 3000; // far more text than one part of a long page
    std::string text;
    for (int i = 0; i < kBlocks; ++i)
        text += "```cpp\nint x" + std::to_string(i) + " = 1;\n```\n\n";
    CMyMarkdown renderer;
    const QString answer = QString::fromStdString(renderer.Render(text));
    struct Layout {
        const char* name;
        QString html;
        bool buttons;
    } layouts[] = {
        {"paper", PlainPageHtmlWithHighlight(answer, true), false},
        {"screen", SheetPageHtmlWithHighlight(answer, PageSetup{}, true), true},
    };
    OpenPage(fetched, QSize(800, 600));
    const QString wrongBlocks = QStringLiteral(
        "[].filter.call(document.querySelectorAll('.code-container'), function (c) {"
        " var h = c.firstElementChild, l = h && h.children[0], b = h && h.children[1];"
        " return c.children.length !== 2 || h.className !== 'code-header' || h.children.length !== 2"
        "  || l.className !== 'language-label' || l.textContent !== 'C++' || b.className !== 'copy-button'"
        "  || b.getAttribute('onclick') !== 'copyCode(this)'"
        "  || b.querySelector('.copy-text').textContent !== '\\u29C9 \\u00a0'; }).length");
    const QString wrongPaperBlocks = QStringLiteral(
        "[].filter.call(document.querySelectorAll('.code-container'), function (c) {"
        " var l = c.firstElementChild;"
        " return c.children.length !== 2 || l.className !== 'language-label' || l.textContent !== 'C++'; }).length"
        " + document.querySelectorAll('.code-header, .copy-button, .copy-text').length");
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // The page before has as many blocks: it is known by a mark the new page does not have.
        EvalIn(page, QStringLiteral("window.replaced = true"));
        page->ShowHtml(layout.html, temp.filePath(QStringLiteral("%1.html").arg(QLatin1String(layout.name))));
        ASSERT_TRUE(WaitFor([&] {
            return EvalIn(page, QStringLiteral("!window.replaced && document.readyState === 'complete'"
                                               " && !document.querySelector('template')"
                                               " && document.querySelectorAll('.code-container').length === %1")
                                    .arg(kBlocks))
                .toBool();
        }));
        EXPECT_EQ(EvalIn(page, layout.buttons ? wrongBlocks : wrongPaperBlocks).toInt(), 0);
    }

    // On the screen layout, still shown.
    ASSERT_TRUE(EvalIn(page, QStringLiteral("var b = document.querySelectorAll('.copy-button'); b.length === %1"
                                            " && !!(b[b.length - 1].id = 'last-copy')")
                                 .arg(kBlocks))
                    .toBool());
    QApplication::clipboard()->clear();
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#last-copy")));
    EXPECT_TRUE(WaitFor([&] {
        return QApplication::clipboard()->text() == QStringLiteral("int x%1 = 1;").arg(kBlocks - 1);
    })) << QApplication::clipboard()->text().toStdString();
}

// A sheet wider than its window (wide tables in a narrow split view) can be scrolled across, from its left edge to
// its right one; in a window wider than the sheet it stands in the middle.
TEST_F(SheetPageOnScreen, AWideSheetCanBeScrolledToBothEdgesAndANarrowOneIsCentred)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    const QString wide = QStringLiteral("<table><tr><td id='first' style='white-space:nowrap'>Начало строки</td>"
                                        "<td style='white-space:nowrap; width:1400px'>середина</td>"
                                        "<td id='last' style='white-space:nowrap'>Конец строки</td></tr></table>");
    OpenPage(fetched, QSize(500, 600));
    // The edges of the sheet and of its widest row in the window, scrolled as far left or right as it goes.
    const QString edges = QStringLiteral(
        "(function (right) { var s = document.scrollingElement;"
        " s.scrollLeft = right ? s.scrollWidth : 0;"
        " var page = document.querySelector('.page').getBoundingClientRect();"
        " var first = document.getElementById('first'), last = document.getElementById('last');"
        " return [page.left, page.right, first ? first.getBoundingClientRect().left : 0,"
        " last ? last.getBoundingClientRect().right : 0, document.documentElement.clientWidth]; })(%1)");
    // Waits for the new page's own element: the page shown before is complete too until the new one replaces it.
    const auto show = [&](const QString& body, const QString& id, const PageSetup& sheet) {
        page->ShowHtml(SheetPageHtml(body, sheet, true), temp.filePath(QStringLiteral("p.html")));
        return WaitFor([&] {
            return EvalIn(
                       page,
                       QStringLiteral("document.readyState === 'complete' && !!document.getElementById('%1')").arg(id))
                .toBool();
        });
    };
    // A sheet of 600 mm: wider than the window whatever size the window manager gives it.
    ASSERT_TRUE(show(wide, QStringLiteral("first"), PageSetup{600, 297, 10, 10, 19, 19}));
    QVariantList at = EvalIn(page, edges.arg(QStringLiteral("false"))).toList();
    ASSERT_EQ(at.size(), 5);
    EXPECT_GE(at[0].toDouble(), 0) << "the sheet's left edge is out of reach";
    EXPECT_GE(at[2].toDouble(), 0) << "the row's start is out of reach";
    at = EvalIn(page, edges.arg(QStringLiteral("true"))).toList();
    ASSERT_EQ(at.size(), 5);
    EXPECT_LE(at[1].toDouble(), at[4].toDouble()) << "the sheet's right edge is out of reach";
    EXPECT_LE(at[3].toDouble(), at[4].toDouble()) << "the row's end is out of reach";

    view.resize(1400, 600);
    ASSERT_TRUE(show(QStringLiteral("<p id='narrow'>Узкий лист</p>"), QStringLiteral("narrow"), PageSetup{}));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("window.innerWidth")).toInt() == 1400; }));
    at = EvalIn(page, edges.arg(QStringLiteral("false"))).toList();
    ASSERT_EQ(at.size(), 5);
    EXPECT_GT(at[0].toDouble(), 100);
    EXPECT_NEAR(at[0].toDouble(), at[4].toDouble() - at[1].toDouble(), 2.0) << "the sheet is not in the middle";
}

// An attached picture shown large covers the page; Escape closes it, and the next click acts on what it hits.
TEST(PageLooks, APictureShownLargeClosesWithEscapeAndTheNextClickActs)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    QTemporaryDir assets;
    ASSERT_TRUE(ServeAssetsWithAPicture(fetched, assets));

    QueryBlockInput query;
    query.queryText = QStringLiteral("Что на картинке?");
    query.modelId = QStringLiteral("openai/gpt-4o");
    query.modelName = QStringLiteral("GPT-4o");
    const std::vector<QueryAttachment> parts{{"png", "picture.png", "image_url"}};
    CMyMarkdown renderer;
    const QString answer = QString::fromStdString(renderer.Render("Код:\n\n```cpp\nint main() { return 0; }\n```\n"));
    const QString html = SheetPageHtmlWithHighlight(QueryBlockHtml(query, &parts, "") + answer, PageSetup{}, true);

    QWebEngineView view;
    auto* page = new AppWebPage(&view);
    view.setPage(page);
    view.resize(1000, 900);
    view.show();
    QTemporaryDir temp;
    page->ShowHtml(html, temp.filePath(QStringLiteral("p.html")));
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page,
                      QStringLiteral("document.readyState === 'complete' && !!document.querySelector('.copy-text')"
                                     " && document.querySelector('.img-container img').complete"))
            .toBool();
    }));
    const QString shown = QStringLiteral("getComputedStyle(document.getElementById('img-modal')).display");
    ASSERT_EQ(EvalIn(page, shown).toString(), QStringLiteral("none"));

    ASSERT_TRUE(ClickElement(&view, QStringLiteral("button[onclick='openModal(this)']")));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, shown).toString() == QStringLiteral("flex"); }));
    QWidget* keys = view.focusProxy() ? view.focusProxy() : &view;
    QTest::keyClick(keys, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return EvalIn(page, shown).toString() == QStringLiteral("none"); }, 10000));

    // The copy button under where the picture lay takes the click: its sign turns to a tick.
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("[onclick='copyCode(this)']")));
    EXPECT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.querySelector('.copy-text').textContent"))
            .toString()
            .startsWith(QChar(0x2713));
    }));
}
