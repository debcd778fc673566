#include "platform/web_host.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include <functional>

namespace {

// Spins the event loop until pred holds or the wait gives up (a failure, not a timing check).
bool WaitFor(const std::function<bool()>& pred, int ms = 90000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pred();
}

class WebHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(assets.isValid());
        QDir().mkpath(assets.filePath(QStringLiteral("img")));
        QImage img(3, 2, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(assets.filePath(QStringLiteral("img/x.png"))));
        WebHost::Instance().SetAssetsRoot(assets.path());
        page = new AppWebPage;
        view.setPage(page);
        view.resize(800, 600);
        view.show();
        QObject::connect(page->Bridge(), &PageBridge::webMessage, [this](const QString& json) {
            messages.append(QJsonDocument::fromJson(json.toUtf8()).object());
        });
        QObject::connect(page->Bridge(), &PageBridge::externalCall,
                         [this](const QString& name, const QVariant& arg) { calls.append({name, arg}); });
        page->openExternal = [this](const QUrl& url) { external.append(url); };
    }

    QJsonObject MessageWith(const QString& command)
    {
        for (const auto& m : messages)
            if (m.value(QStringLiteral("command")).toString() == command)
                return m;
        return {};
    }

    QTemporaryDir assets;
    QTemporaryDir temp;
    QWebEngineView view;
    AppWebPage* page = nullptr;
    QList<QJsonObject> messages;
    QList<QPair<QString, QVariant>> calls;
    QList<QUrl> external;
};

} // namespace

TEST_F(WebHostTest, AssetLoadsThroughAppAssetsAndCommandsReachTheHost)
{
    page->ShowHtml(QStringLiteral(R"HTML(<html><body>
<img src="https://appassets/img/x.png"
     onload="window.chrome.webview.postMessage({command:'Loaded', w:this.naturalWidth, h:this.naturalHeight})"
     onerror="window.chrome.webview.postMessage({command:'Failed'})">
<img src="https://appassets/../../etc/passwd" onerror="window.chrome.webview.postMessage({command:'Refused'})">
<button id="b" onclick="window.chrome.webview.postMessage({command:'OpenQueryDoc', id:5})">go</button>
<a id="e" href="#" onclick="window.external.OpenQueryByIdAswer('gen-1'); return false;">e</a>
</body></html>)HTML"),
                   QString());
    ASSERT_TRUE(WaitFor([&] { return !MessageWith(QStringLiteral("Loaded")).isEmpty() ||
                                     !MessageWith(QStringLiteral("Failed")).isEmpty(); }));
    const QJsonObject loaded = MessageWith(QStringLiteral("Loaded"));
    ASSERT_FALSE(loaded.isEmpty());
    EXPECT_EQ(loaded.value(QStringLiteral("w")).toInt(), 3);
    EXPECT_EQ(loaded.value(QStringLiteral("h")).toInt(), 2);
    ASSERT_TRUE(WaitFor([&] { return !MessageWith(QStringLiteral("Refused")).isEmpty(); }));

    page->runJavaScript(QStringLiteral("document.getElementById('b').click(); document.getElementById('e').click();"));
    ASSERT_TRUE(WaitFor([&] { return !MessageWith(QStringLiteral("OpenQueryDoc")).isEmpty() && !calls.isEmpty(); }));
    EXPECT_EQ(MessageWith(QStringLiteral("OpenQueryDoc")).value(QStringLiteral("id")).toInt(), 5);
    EXPECT_EQ(calls.first().first, QStringLiteral("OpenQueryByIdAswer"));
    EXPECT_EQ(calls.first().second.toString(), QStringLiteral("gen-1"));
}

TEST_F(WebHostTest, LinksLeaveForTheSystemBrowserAndThePageStays)
{
    page->ShowHtml(QStringLiteral(R"HTML(<html><body>
<a id="x" href="https://example.com/page">out</a><a id="f" href="file:///etc/passwd">file</a>
<script>window.addEventListener('load', function(){ window.chrome.webview.postMessage({command:'Ready'}); });</script>
<button id="p" onclick="window.chrome.webview.postMessage({command:'Still'})">p</button>
</body></html>)HTML"),
                   QString());
    ASSERT_TRUE(WaitFor([&] { return !MessageWith(QStringLiteral("Ready")).isEmpty(); }));
    page->runJavaScript(QStringLiteral("document.getElementById('x').click(); document.getElementById('f').click();"));
    ASSERT_TRUE(WaitFor([&] { return !external.isEmpty(); }));
    EXPECT_EQ(external.first(), QUrl(QStringLiteral("https://example.com/page")));
    EXPECT_EQ(external.size(), 1); // the file: link is refused, not opened

    page->runJavaScript(QStringLiteral("document.getElementById('p').click();"));
    EXPECT_TRUE(WaitFor([&] { return !MessageWith(QStringLiteral("Still")).isEmpty(); }));
}

TEST_F(WebHostTest, PageLargerThanTheSetHtmlLimitShows)
{
    // Hidden text keeps layout cheap; the size is what matters here.
    const QString filler = QString(450000, QChar(u'ж'));
    const QString html = QStringLiteral("<html><body><div id=\"big\" style=\"display:none\">") + filler +
                         QStringLiteral("</div><img src=\"https://appassets/img/x.png\" onload=\""
                                        "window.chrome.webview.postMessage({command:'Big', n:document."
                                        "getElementById('big').textContent.length})\"></body></html>");
    ASSERT_GT(html.toUtf8().toPercentEncoding().size(), 2 * 1024 * 1024);
    page->ShowHtml(html, temp.filePath(QStringLiteral("big.html")));
    ASSERT_TRUE(WaitFor([&] { return !MessageWith(QStringLiteral("Big")).isEmpty(); }, 90000));
    EXPECT_EQ(MessageWith(QStringLiteral("Big")).value(QStringLiteral("n")).toInt(), 450000);
}
