// Answer pages in the real web engine: page commands built from hostile link targets and file names arrive
// intact, and with the fetched browser assets code is highlighted and formulas are typeset.
#include "platform/web_host.h"
#include "web_test_support.h"
#include "render/markdown.h"
#include "render/page_wrappers.h"
#include "render/query_fragments.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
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
    void Show(const QString& assetsRoot, const QString& body)
    {
        OpenPage(assetsRoot, QSize(900, 700));
        page->openExternal = [](const QUrl&) {};
        QObject::connect(page, &QWebEnginePage::loadFinished, [this](bool ok) { loaded = ok ? 1 : -1; });
        page->ShowHtml(SheetPageHtmlWithHighlight(body, PageSetup{}, true), temp.filePath(QStringLiteral("p.html")));
        WaitUntil([&] { return loaded != 0; });
    }

    QVariant Eval(const QString& script) { return EvalIn(page, script); }

    int loaded = 0;
};

} // namespace

TEST_F(RenderedPageTest, HostileTargetsAndFileNamesReachTheHostIntact)
{
    // Quotes and a backslash; "<" cannot stand in a Markdown link target.
    const std::string target = "http://a.example/John's\"page\\x?a=1&b=2";
    CMyMarkdown md;
    const QString answer = QString::fromStdString(md.Render("See [the page](<" + target + ">) now."));
    QueryBlockInput query;
    query.queryText = QStringLiteral("Вопрос");
    query.modelId = QStringLiteral("openai/gpt");
    const std::vector<QueryAttachment> parts{{"John's.pdf", "C:\\docs\\John's.pdf", "file"}};
    Show(assets.path(), QueryBlockHtml(query, &parts, "") + answer);
    ASSERT_EQ(loaded, 1);

    ASSERT_TRUE(ClickElement(&view, QStringLiteral("a.mfc-app-link")));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("a[href=\"#\"]")));
    ASSERT_TRUE(WaitUntil([&] {
        return !MessageWith(QStringLiteral("OpenExternalBrowser")).isEmpty()
            && !MessageWith(QStringLiteral("OpenAttachedPdf")).isEmpty();
    }));
    EXPECT_EQ(MessageWith(QStringLiteral("OpenExternalBrowser")).value(QStringLiteral("url")).toString(),
              QString::fromStdString(target));
    EXPECT_EQ(MessageWith(QStringLiteral("OpenAttachedPdf")).value(QStringLiteral("data")).toString(),
              QStringLiteral("C:\\docs\\John's.pdf"));
}

TEST_F(RenderedPageTest, FetchedAssetsHighlightCodeAndTypesetFormulas)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    CMyMarkdown md;
    const QString answer = QString::fromStdString(
        md.Render("Inline $a^2 + b^2$ and display:\n\n$$\\int_0^1 x\\,dx$$\n\n```cpp\nint main() { return 0; }\n```\n"));
    Show(fetched, answer);
    ASSERT_EQ(loaded, 1);

    ASSERT_TRUE(WaitUntil([&] {
        return Eval(QStringLiteral("document.querySelectorAll('code.hljs .hljs-keyword').length")).toInt() > 0;
    }));
    ASSERT_TRUE(WaitUntil([&] {
        return Eval(QStringLiteral("document.querySelectorAll('mjx-container').length")).toInt() == 2;
    }));
    EXPECT_EQ(Eval(QStringLiteral("document.querySelectorAll('.math-display mjx-container[display=\"true\"]').length"))
                  .toInt(),
              1);
}

TEST_F(RenderedPageTest, FormulasAndCodeOutOfViewAreTypesetWhenScrolledTo)
{
    const QString fetched = FetchedAssets();
    if (fetched.isEmpty())
        GTEST_SKIP() << "no fetched web assets (run scripts/build or set QUILLORA_WEB_ASSETS)";
    CMyMarkdown md;
    std::string text = "Top $a^2$\n\n```cpp\nint top() { return 1; }\n```\n\n";
    for (int i = 0; i < 400; ++i)
        text += "Line " + std::to_string(i) + "\n\n";
    text += "Bottom $b^2$\n\n```cpp\nint bottom() { return 2; }\n```\n";
    Show(fetched, QString::fromStdString(md.Render(text)));
    ASSERT_EQ(loaded, 1);
    const QString bottomTypeset = QStringLiteral(
        "(function () { var s = document.querySelectorAll('.math-inline'); var b = s[s.length - 1];"
        " return !!(b && b.querySelector('mjx-c')); })()");
    const QString bottomHighlighted = QStringLiteral(
        "(function () { var c = document.querySelectorAll('pre code'); var b = c[c.length - 1];"
        " return !!(b && b.querySelector('.hljs-keyword')); })()");
    ASSERT_TRUE(WaitUntil([&] {
        return Eval(QStringLiteral("document.querySelector('.math-inline mjx-c') !== null && "
                                   "document.querySelector('pre code .hljs-keyword') !== null"))
            .toBool();
    }));
    EXPECT_TRUE(Eval(QStringLiteral("MathJax.config.startup.typeset === false")).toBool());
    // Only what is in view has been typeset and highlighted; the last formula and code block wait until they
    // are scrolled to.
    EXPECT_FALSE(Eval(bottomTypeset).toBool());
    EXPECT_FALSE(Eval(bottomHighlighted).toBool());
    Eval(QStringLiteral("window.scrollTo(0, document.body.scrollHeight); true"));
    EXPECT_TRUE(WaitUntil([&] { return Eval(bottomTypeset).toBool(); }));
    EXPECT_TRUE(WaitUntil([&] { return Eval(bottomHighlighted).toBool(); }));
}
