// Answer pages in the real web engine: page commands built from hostile link targets and file names arrive
// intact, and with the fetched browser assets code is highlighted and formulas are typeset.
#include "platform/web_host.h"
#include "web_test_support.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"
#include "render/query_fragments.h"
#include "tests/support/markdown_shapes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <utility>

namespace {

// The folder scripts/build fills with scripts/fetch-web-assets, or QUILLORA_WEB_ASSETS.
QString FetchedAssets()
{
    QString dir = qEnvironmentVariable("QUILLORA_WEB_ASSETS");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../../web-assets");
    return QFileInfo::exists(dir + QStringLiteral("/hl/highlight.min.js"))
                   && QFileInfo::exists(dir + QStringLiteral("/math/es5/tex-chtml.js"))
               ? QDir(dir).absolutePath()
               : QString();
}

class RenderedPageTest : public BridgedPageTest {
protected:
    void Show(const QString& assetsRoot, const QString& body, QSize view = QSize(900, 700))
    {
        // The program's own page scripts, which a page with code and formulas loads from the assets.
        const QString scripts = FetchedAssets() + QStringLiteral("/quillora");
        QDir().mkpath(assetsRoot + QStringLiteral("/quillora"));
        for (const QString& name : QDir(scripts).entryList(QDir::Files))
            QFile::copy(scripts + u'/' + name, assetsRoot + QStringLiteral("/quillora/") + name);
        OpenPage(assetsRoot, view);
        page->openExternal = [](const QUrl&) {};
        QObject::connect(page, &QWebEnginePage::loadFinished, [this](bool ok) { loaded = ok ? 1 : -1; });
        page->ShowHtml(SheetPageHtmlWithHighlight(body, PageSetup{}, true), temp.filePath(QStringLiteral("p.html")));
        WaitFor([&] { return loaded != 0; });
    }

    QVariant Eval(const QString& script) { return EvalIn(page, script); }

    // Whether the page's last inline formula has its typeset output.
    bool LastFormulaTypeset()
    {
        return Eval(QStringLiteral("(function () { var s = document.querySelectorAll('.math-inline');"
                                   " var b = s[s.length - 1]; return !!(b && b.querySelector('mjx-c')); })()"))
            .toBool();
    }

    int loaded = 0;
};

// top, then hundreds of plain lines, then a last paragraph with a formula far below the first screen.
std::string TallAnswer(const std::string& top)
{
    std::string text = top + "\n\n";
    for (int i = 0; i < 300; ++i)
        text += "Line " + std::to_string(i) + "\n\n";
    return text + "Bottom $b^2$\n";
}

} // namespace

TEST_F(RenderedPageTest, HostileTargetsAndFileNamesReachTheHostIntact)
{
    // Quotes and a backslash; "<" cannot stand in a Markdown link target.
    const std::string target = "http://a.example/John's\"page\\x?a=1&b=2";
    CMyMarkdown md;
    const QString answer = QString::fromStdString(md.Render("See [the page](<" + target + ">) now."));
    QueryBlockInput query;
    query.queryText = QStringLiteral("Вопрос ").repeated(40); // long enough for the spoiler's button
    query.modelId = QStringLiteral("openai/gpt");
    const std::vector<QueryAttachment> parts{{"John's.pdf", "C:\\docs\\John's.pdf", "file"}};
    Show(assets.path(), QueryBlockHtml(query, &parts, "") + answer);
    ASSERT_EQ(loaded, 1);

    ASSERT_TRUE(ClickElement(&view, QStringLiteral("a.mfc-app-link")));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("a[href=\"#\"]")));
    ASSERT_TRUE(WaitFor(
        [&] { return CallOf(PageCommandKind::OpenExternalBrowser) && CallOf(PageCommandKind::OpenAttachedPdf); }));
    EXPECT_EQ(CallOf(PageCommandKind::OpenExternalBrowser)->text, QString::fromStdString(target));
    EXPECT_EQ(CallOf(PageCommandKind::OpenAttachedPdf)->text, QStringLiteral("C:\\docs\\John's.pdf"));
}

TEST_F(RenderedPageTest, FetchedAssetsHighlightCodeAndTypesetFormulas)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    CMyMarkdown md;
    const QString answer = QString::fromStdString(md.Render(
        "Inline $a^2 + b^2$ and display:\n\n$$\\int_0^1 x\\,dx$$\n\n```cpp\nint main() { return 0; }\n```\n"));
    Show(fetched, answer);
    ASSERT_EQ(loaded, 1);

    ASSERT_TRUE(WaitFor([&] {
        return Eval(QStringLiteral("document.querySelectorAll('code.hljs .hljs-keyword').length")).toInt() > 0;
    }));
    ASSERT_TRUE(WaitFor(
        [&] { return Eval(QStringLiteral("document.querySelectorAll('mjx-container').length")).toInt() == 2; }));
    EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('.math-display mjx-container[display=\"true\"]').length"))
                  .toInt(),
              1);
}

// Whether the page holds all of its body (a long one arrives in parts after the load).
const QString kWhole
    = QStringLiteral("document.readyState === 'complete' && !document.querySelector('.page template')");

TEST_F(RenderedPageTest, FormulasAndCodeOutOfViewAreTypesetWhenScrolledTo)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    // A short page comes whole; a long one in parts, the last formula and code block among the last to arrive.
    for (int lines : {400, 6000}) {
        SCOPED_TRACE(lines);
        CMyMarkdown md;
        std::string text = "Top $a^2$\n\n```cpp\nint top() { return 1; }\n```\n\n";
        for (int i = 0; i < lines; ++i)
            text += "Line " + std::to_string(i) + "\n\n";
        text += "Bottom $b^2$\n\n```cpp\nint bottom() { return 2; }\n```\n";
        const QString body = QString::fromStdString(md.Render(text));
        ASSERT_EQ(SheetPageHtmlWithHighlight(body, PageSetup{}, true).contains(QStringLiteral("<template>")),
                  lines > 400);
        loaded = 0;
        Show(fetched, body);
        ASSERT_EQ(loaded, 1);
        const QString bottomTypeset = QStringLiteral(
            "(function () { var s = document.querySelectorAll('.math-inline'); var b = s[s.length - 1];"
            " return !!(b && b.textContent.indexOf('b') >= 0 && b.querySelector('mjx-c')); })()");
        const QString bottomHighlighted = QStringLiteral(
            "(function () { var c = document.querySelectorAll('pre code'); var b = c[c.length - 1];"
            " return !!(b && b.textContent.indexOf('bottom') >= 0 && b.querySelector('.hljs-keyword')); })()");
        ASSERT_TRUE(WaitFor([&] {
            return Eval(QStringLiteral("document.querySelector('.math-inline mjx-c') !== null && "
                                       "document.querySelector('pre code .hljs-keyword') !== null"))
                .toBool();
        }));
        EXPECT_TRUE(Eval(QStringLiteral("MathJax.config.startup.typeset === false")).toBool());
        ASSERT_TRUE(WaitFor([&] { return Eval(kWhole).toBool(); }));
        // Only what is in view has been typeset and highlighted; the last formula and code block wait until they
        // are scrolled to.
        EXPECT_FALSE(Eval(bottomTypeset).toBool());
        EXPECT_FALSE(Eval(bottomHighlighted).toBool());
        // The top formula's output is marked: a formula typeset anew would not carry the mark.
        Eval(QStringLiteral("window.topOutput = document.querySelector('.math-inline mjx-container');"
                            " window.topOutput.setAttribute('data-seen', '1'); true"));
        Eval(QStringLiteral("window.scrollTo(0, document.body.scrollHeight); true"));
        EXPECT_TRUE(WaitFor([&] { return Eval(bottomTypeset).toBool(); }));
        EXPECT_TRUE(WaitFor([&] { return Eval(bottomHighlighted).toBool(); }));
        // The top formula, far behind, has left the page with its place kept; back near, it has its own output
        // again, not typeset anew.
        EXPECT_TRUE(WaitFor([&] {
            return Eval(QStringLiteral("!document.body.contains(window.topOutput) && "
                                       "document.querySelector('.math-inline').getBoundingClientRect().width > 0"))
                .toBool();
        }));
        Eval(QStringLiteral("window.scrollTo(0, 0); true"));
        EXPECT_TRUE(WaitFor([&] {
            return Eval(QStringLiteral(
                            "(function () { var o = document.querySelector('.math-inline mjx-container');"
                            " return !!o && o.getAttribute('data-seen') === '1' && !!o.querySelector('mjx-c');"
                            " })()"))
                .toBool();
        }));
    }
}

TEST_F(RenderedPageTest, FormulasLeftBehindBeforeTheirTurnWaitUntilTheReaderComesBack)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    // A first screen with hundreds of formulas, far more than a few frames typeset, and a last one far below.
    std::string top = "Top:";
    for (int i = 0; i < 200; ++i)
        top += " $x_{" + std::to_string(i) + "}$";
    CMyMarkdown md;
    Show(fetched, QString::fromStdString(md.Render(TallAnswer(top))));
    ASSERT_EQ(loaded, 1);
    const QString untypesetTop = QStringLiteral(
        "Array.from(document.querySelectorAll('p:first-of-type .math-inline'))"
        ".filter(function (m) { return !m.querySelector('mjx-container') && !m.quilloraOutput; }).length");
    // The reader leaves the top as soon as its first formulas are typeset. (A typeset formula far from the view
    // keeps its output aside, out of the page.)
    ASSERT_TRUE(WaitFor([&] { return Eval(QStringLiteral("!!document.querySelector('mjx-container')")).toBool(); }));
    Eval(QStringLiteral("window.scrollTo(0, document.body.scrollHeight); true"));
    ASSERT_TRUE(WaitFor([&] { return LastFormulaTypeset(); }));
    // What was near when the reader left but not typeset yet was not typeset meanwhile.
    EXPECT_GT(Eval(untypesetTop).toInt(), 0);
    // Back at the top, every formula there is typeset.
    Eval(QStringLiteral("window.scrollTo(0, 0); true"));
    EXPECT_TRUE(WaitFor([&] { return Eval(untypesetTop).toInt() == 0; }));
}

TEST_F(RenderedPageTest, FormulasBroughtNearWithoutAScrollAreTypesetToo)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    // Far below the first screen a formula waits; the lines above it then fold away, as a spoiler closes or a
    // picture fails, and the formula comes into view with the reader still at the top.
    CMyMarkdown md;
    Show(fetched, QString::fromStdString(md.Render(TallAnswer("Top $a^2$"))));
    ASSERT_EQ(loaded, 1);
    ASSERT_TRUE(WaitFor([&] { return Eval(QStringLiteral("!!document.querySelector('mjx-c')")).toBool(); }));
    WaitFor([] { return false; }, 500);
    ASSERT_FALSE(LastFormulaTypeset());
    EXPECT_EQ(Eval(QStringLiteral("Array.prototype.forEach.call(document.querySelectorAll('p'), function (p) {"
                                  " if (/^Line /.test(p.textContent)) p.style.display = 'none'; });"
                                  " document.querySelectorAll('.math-inline')[1].getBoundingClientRect().top"
                                  " < window.innerHeight && window.scrollY === 0"))
                  .toBool(),
              true);
    EXPECT_TRUE(WaitFor([&] { return LastFormulaTypeset(); }));
}

TEST_F(RenderedPageTest, LongBodyArrivesWholeAndInOrder)
{
    // Shapes that arrive split (a list, a table and a code block each longer than a part), a query block with
    // its scripts at the top, and formatting that raw HTML carries across paragraphs.
    CMyMarkdown md;
    std::string text = "<b>Полужирный\n\nвсё ещё</b> обычный\n\n";
    for (int i = 0; i < 700; ++i)
        text += "Абзац " + std::to_string(i) + " с формулой $x_{" + std::to_string(i) + "}$ и текстом.\n\n";
    for (int i = 0; i < 1000; ++i)
        text += std::to_string(i + 3) + ". пункт списка номер " + std::to_string(i) + "\n\n";
    text += "| Номер | Текст |\n|---|---|\n";
    for (int i = 0; i < 1000; ++i)
        text += "| " + std::to_string(i) + " | строка таблицы с текстом |\n";
    text += "\n```\n";
    for (int i = 0; i < 1500; ++i)
        text += "line " + std::to_string(i) + " of code\n";
    text += "```\n\nКонец.\n";
    QueryBlockInput query;
    query.queryText = QStringLiteral("Вопрос ").repeated(40); // long enough for the spoiler's button
    query.modelId = QStringLiteral("openai/gpt");
    const QString body
        = QueryBlockHtml(query, nullptr, "") + QStringLiteral("<br><br>") + QString::fromStdString(md.Render(text));
    ASSERT_TRUE(SheetPageHtmlWithHighlight(body, PageSetup{}, true).contains(QStringLiteral("<template>")));
    Show(assets.path(), body);
    ASSERT_EQ(loaded, 1);
    ASSERT_TRUE(WaitFor([&] { return Eval(kWhole).toBool(); }));

    // The sheet holds what the engine makes of the body parsed in one piece, node for node, with the header that
    // the page script gives each code block (the keyboard's stops the bridge marks aside).
    const QString json = QString::fromUtf8(QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact));
    const QString sameAsParsed
        = QStringLiteral(
              "(function () { var body = %1[0];"
              " var parsed = new DOMParser().parseFromString('<!DOCTYPE html><body><div class=\"page\">' + body + "
              "'</div>',"
              " 'text/html').querySelector('.page');"
              " parsed.querySelectorAll('.code-container > .language-label').forEach(function (label) {"
              "  var header = parsed.ownerDocument.createElement('div'); header.className = 'code-header';"
              "  label.parentNode.insertBefore(header, label); header.appendChild(label);"
              "  header.insertAdjacentHTML('beforeend', '<div class=\"copy-button\" onclick=\"copyCode(this)\">"
              "<span class=\"copy-text\">&#x29C9; &nbsp;</span></div>'); });"
              " var shown = document.querySelector('.page').cloneNode(true);"
              " shown.querySelectorAll('[data-quillora-stop]').forEach(function (stop) {"
              "  ['tabindex', 'role', 'aria-checked', 'data-quillora-stop'].forEach(function (name) {"
              "   stop.removeAttribute(name); }); });"
              " shown.querySelectorAll('.mfc-md-container > .md-part').forEach(function (part) {"
              "  while (part.firstChild) part.parentNode.insertBefore(part.firstChild, part); part.remove(); });"
              " return shown.childNodes.length === parsed.childNodes.length && shown.innerHTML === parsed.innerHTML"
              "  && parsed.querySelectorAll('*').length; })()")
              .arg(json);
    EXPECT_GT(Eval(sameAsParsed).toInt(), 4000);
    // The answer's blocks came in groups, which change nothing the reader sees: without them every block stands
    // where it stood.
    EXPECT_GT(Eval(QStringLiteral("document.querySelectorAll('.mfc-md-container > .md-part').length")).toInt(), 10);
    const QString places = QStringLiteral(
        "Array.prototype.map.call(document.querySelectorAll('.mfc-md-container p, .mfc-md-container li,"
        " .mfc-md-container tr, .mfc-md-container pre'), function (el) {"
        "  var r = el.getBoundingClientRect(); return r.left + ',' + (r.top + window.scrollY) + ',' + r.height; })"
        ".join(';') + '/' + document.body.scrollHeight");
    const QString grouped = Eval(places).toString();
    Eval(QStringLiteral("document.querySelectorAll('.mfc-md-container > .md-part').forEach(function (part) {"
                        " while (part.firstChild) part.parentNode.insertBefore(part.firstChild, part);"
                        " part.remove(); }); true"));
    EXPECT_EQ(Eval(places).toString(), grouped);
    EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('.page ol').length + ':' +"
                                  " document.querySelector('.page ol').getAttribute('start') + ':' +"
                                  " document.querySelectorAll('.page ol > li').length + ':' +"
                                  " document.querySelectorAll('.page table.custom-table tbody tr').length + ':' +"
                                  " document.querySelectorAll('.page .math-inline').length"))
                  .toString()
                  .toStdString(),
              QStringLiteral("1:3:1000:1000:700").toStdString());
    // The page script took the query block's controls as they arrived: its spoiler opens.
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#btn-toggle")));
    EXPECT_TRUE(WaitFor([&] {
        return Eval(QStringLiteral("document.getElementById('content-box').style.maxHeight.endsWith('px')")).toBool();
    }));
}

TEST_F(RenderedPageTest, TableOfTinyCellsLooksLikeAnOrdinaryOne)
{
    // The same columns twice: cells of words, written cell by cell with their alignment, and cells of one
    // character, too many for that (their alignment goes into rules). Each column aligns alike in both, and every
    // cell holds its own text, a short row completed.
    CMyMarkdown md;
    const std::string aligned = ":-:|--:|---|:--|";
    std::string text = "| h | h | h | h | h | h | h | h |\n|" + aligned + aligned + "\n";
    text += "| длинное слово | **другое** слово | ещё слово | и ещё | слово | слово | слово | слово |\n\n";
    text += "|" + markdown_shapes::Repeat("h|", 800) + "\n|" + markdown_shapes::Repeat(aligned, 1600) + "\n";
    for (int row = 0; row < 40; ++row)
        text
            += "|" + (row == 0 ? markdown_shapes::Repeat("x|**b**|", 1600) : markdown_shapes::Repeat("x|", 800)) + "\n";
    text += "|x|y|\n";
    const std::string html = md.Render(text);
    ASSERT_LT(html.size(), 6 * text.size());
    Show(assets.path(), QString::fromStdString(html));
    ASSERT_EQ(loaded, 1);
    ASSERT_TRUE(WaitFor([&] { return Eval(kWhole).toBool(); }));
    auto aligns = [&](int table) {
        return Eval(QStringLiteral(
                        "(function () { var t = document.querySelectorAll('.page table.custom-table')[%1];"
                        " return ['th', 'td'].map(function (tag) {"
                        "  return Array.prototype.slice.call(t.querySelectorAll(tag), 0, 8).map(function (c) {"
                        "   return getComputedStyle(c).textAlign; }).join(','); }).join(' / '); })()")
                        .arg(table))
            .toString()
            .toStdString();
    };
    ASSERT_EQ(Eval(QStringLiteral("document.querySelectorAll('.page table.custom-table').length")).toInt(), 2);
    const std::string words = aligns(0);
    EXPECT_NE(words.find(" / center,right,start,left,center,right,start,left"), std::string::npos) << words;
    EXPECT_EQ(aligns(1), words);
    EXPECT_EQ(
        Eval(QStringLiteral("(function () { var rows = document.querySelectorAll('.page table')[1].tBodies[0].rows;"
                            " return rows.length + ':' + rows[0].cells.length + ':' + rows[0].cells[1].innerHTML"
                            " + ':' + rows[40].cells.length + ':' + rows[40].cells[1].textContent; })()"))
            .toString()
            .toStdString(),
        "41:400:<strong>b</strong>:400:y");
}

// The provider's logo before a model's name keeps its size in a narrow window (a window at scale 2 is half as
// wide in the page's pixels): the page's rule that fits pictures to their column must not squeeze it to a dot.
TEST_F(RenderedPageTest, TheProvidersLogoKeepsItsSizeInANarrowWindow)
{
    const QString body = ModelHeaderHtml("openai/gpt-4o", "OpenAI", "GPT-4o с длинным названием модели")
                         + QStringLiteral("<br><br><p>Ответ.</p>");
    // A logo as large as the program's own (96 px, drawn at half that).
    QDir().mkpath(assets.filePath(QStringLiteral("img/models")));
    QImage logo(96, 96, QImage::Format_ARGB32);
    logo.fill(Qt::darkGray);
    ASSERT_TRUE(logo.save(assets.filePath(QStringLiteral("img/models/openai.png"))));
    for (const int width : {1200, 600}) {
        SCOPED_TRACE(width);
        loaded = 0;
        Show(assets.path(), body, QSize(width, 700));
        ASSERT_EQ(loaded, 1);
        ASSERT_TRUE(WaitFor([&] {
            return Eval(QStringLiteral("(function () { var i = document.querySelector('img[src*=\"img/models/\"]');"
                                       " return !!i && i.complete; })()"))
                .toBool();
        }));
        EXPECT_EQ(Eval(QStringLiteral("document.querySelector('img[src*=\"img/models/\"]')"
                                      ".getBoundingClientRect().width"))
                      .toDouble(),
                  48.0)
            << Eval(QStringLiteral("(function () { var i = document.querySelector('img[src*=\"img/models/\"]');"
                                   " return i.naturalWidth + ' ' + i.parentNode.getBoundingClientRect().width + ' '"
                                   " + i.closest('table').getBoundingClientRect().width + ' ' + i.src; })()"))
                   .toString()
                   .toStdString();
    }
}

TEST_F(RenderedPageTest, LongPageShownAgainKeepsTheReadersPlace)
{
    // Shown anew in its view (the page rebuilt, or back from its print layout), a page loaded from its file opens
    // where the reader was, far beyond its first part, as a page that comes whole does.
    CMyMarkdown md;
    std::string text;
    for (int i = 0; i < 16000; ++i)
        text += "Абзац номер " + std::to_string(i) + " с текстом.\n\n";
    const QString body = QString::fromStdString(md.Render(text));
    const QString html = SheetPageHtmlWithHighlight(body, PageSetup{}, true);
    ASSERT_TRUE(html.contains(QStringLiteral("<template>")));
    Show(assets.path(), body);
    ASSERT_EQ(loaded, 1);
    ASSERT_TRUE(WaitFor([&] { return Eval(kWhole).toBool(); }));
    const int place
        = Eval(QStringLiteral("window.scrollTo(0, document.body.scrollHeight - 2000); window.scrollY")).toInt();
    ASSERT_GT(place, 30000);
    ASSERT_TRUE(page->url().isLocalFile());

    loaded = 0;
    page->ShowHtml(html, temp.filePath(QStringLiteral("p.html")));
    ASSERT_TRUE(WaitFor([&] { return loaded != 0; }));
    ASSERT_TRUE(WaitFor([&] { return Eval(kWhole).toBool(); }));
    EXPECT_NEAR(Eval(QStringLiteral("window.scrollY")).toInt(), place, 50);
}
