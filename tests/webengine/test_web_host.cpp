#include "platform/web_host.h"

#include "web_test_support.h"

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
#include <QWebEngineLoadingInfo>
#include <QWebEngineView>

#include <algorithm>

#include <functional>
#include <memory>

namespace {

class WebHostTest : public BridgedPageTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(assets.isValid());
        QDir().mkpath(assets.filePath(QStringLiteral("img")));
        QImage img(3, 2, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(assets.filePath(QStringLiteral("img/x.png"))));
        OpenPage(assets.path(), QSize(800, 600));
        page->openExternal = [this](const QUrl& url) { external.append(url); };
    }

    QList<QUrl> external;
};

} // namespace

TEST_F(WebHostTest, AssetLoadsThroughAppAssetsAndClicksReachTheHost)
{
    page->ShowHtml(QStringLiteral(R"HTML(<html><body>
<img id="ok" src="https://appassets/img/x.png">
<img id="bad" src="https://appassets/../../etc/passwd">
<button id="b" style="width:120px;height:40px" onclick="window.chrome.webview.postMessage({command:'OpenQueryDoc', id:5})">go</button>
<a id="e" href="#" onclick="window.external.OpenQueryByIdAswer('gen-1'); return false;">external</a>
<button id="m" style="width:120px;height:40px" onclick="window.chrome.webview.postMessage({command:'OpenQueryDoc', id:9})">mark</button>
</body></html>)HTML"),
                   QString());
    ASSERT_TRUE(WaitFor(
        [&] { return EvalIn(page, QStringLiteral("document.getElementById('ok').naturalWidth")).toInt() == 3; }));
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.getElementById('ok').naturalHeight")).toInt(), 2);
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("(function () { var b = document.getElementById('bad');"
                                           " return b.complete && b.naturalWidth === 0; })()"))
            .toBool();
    }));

    // A click made by a script sends nothing; the user's click does. The user's click comes after the script has
    // run, so whatever the script had sent would have come first.
    EvalIn(page, QStringLiteral("document.getElementById('b').click(); document.getElementById('e').click(); true"));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#m")));
    ASSERT_TRUE(WaitFor([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, (QList<PageCall>{{PageCommandKind::OpenQueryDoc, 9, false, {}}}));
    calls.clear();
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#b")));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#e")));
    ASSERT_TRUE(WaitFor([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (QList<PageCall>{{PageCommandKind::OpenQueryDoc, 5, false, {}},
                                      {PageCommandKind::OpenQueryByIdAswer, 0, false, QStringLiteral("gen-1")}}));
}

// No view shows a page's icon, so a page's load asks the assets for none, even where one would be found.
TEST_F(WebHostTest, APageLoadAsksForNoIcon)
{
    ASSERT_TRUE(
        QFile::copy(assets.filePath(QStringLiteral("img/x.png")), assets.filePath(QStringLiteral("favicon.ico"))));
    bool loaded = false;
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [&loaded](bool ok) { loaded = ok; });
    page->ShowHtml(QStringLiteral("<html><body><p id='p'>x</p></body></html>"), QString());
    ASSERT_TRUE(WaitFor([&] { return loaded; }));
    QTest::qWait(1000); // an icon is asked for after the load
    EXPECT_TRUE(page->iconUrl().isEmpty()) << page->iconUrl().toString().toStdString();
    EXPECT_TRUE(page->icon().isNull());
}

TEST_F(WebHostTest, OnlyClickedLinksLeaveForTheSystemBrowser)
{
    page->ShowHtml(QStringLiteral(R"HTML(<html><body>
<a id="x" href="https://example.com/page">out</a> <a id="f" href="file:///etc/passwd">file</a>
<a id="n" href="https://example.com/new" target="_blank">new</a>
</body></html>)HTML"),
                   QString());
    // The empty document before the page is "complete" too: wait for the page's own link.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("document.readyState === 'complete' && !!document.getElementById('n')"))
            .toBool();
    }));
    // The user's clicks come after what the script did and after the file: link: anything those had opened would
    // stand before the last link's address.
    EvalIn(page, QStringLiteral("document.getElementById('x').click(); location.href = 'https://example.com/s'; true"));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#x")));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#f")));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#n")));
    const QUrl last(QStringLiteral("https://example.com/new"));
    ASSERT_TRUE(WaitFor([&] { return external.contains(last); }));
    EXPECT_EQ(external, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/page")), last}));
    // The page stayed.
    EXPECT_TRUE(EvalIn(page, QStringLiteral("!!document.getElementById('x')")).toBool());
}

// The bridge reads what a click needs besides its text from the element's data attributes, on any markup: a
// toggle's mark and state, a picture's address resolved against the page.
TEST_F(WebHostTest, AClicksFactsComeFromTheElementsDataAttributes)
{
    page->ShowHtml(QStringLiteral(R"HTML(<html><body>
<p><span id="t" data-tick="+" style="display:inline-block;width:60px;height:30px" onclick="window.chrome.webview.postMessage({command: 'ChangeCheckOnModel', id: 3, state: isChecked})"></span></p>
<p><b id="s" data-src="img/x.png" onclick="downloadImg(this)">save</b></p>
<p><b id="n" onclick="downloadImg(this)">no picture</b></p>
<p><span id="u" onclick="window.chrome.webview.postMessage({command: 'ChangeCheckOnModel', id: 4, state: isChecked})">untold</span></p>
</body></html>)HTML"),
                   QString());
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("!!document.getElementById('u')")).toBool(); }));
    // Elements that do not say what the command needs send nothing.
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#n")));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#u")));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#t")));
    ASSERT_TRUE(WaitFor([&] { return calls.size() == 1; }));
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.getElementById('t').textContent")).toString(), QStringLiteral("+"));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#t")));
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#s")));
    ASSERT_TRUE(WaitFor([&] { return calls.size() == 3; }));
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.getElementById('t').textContent")).toString(), QString());
    // One more click, so that a second command of the picture's would stand before it.
    ASSERT_TRUE(ClickElement(&view, QStringLiteral("#t")));
    ASSERT_TRUE(WaitFor([&] { return calls.size() >= 4; }));
    const QList<PageCall> expected = {
        {PageCommandKind::ChangeCheckOnModel, 3, true, {}},
        {PageCommandKind::ChangeCheckOnModel, 3, false, {}},
        {PageCommandKind::SaveImage, 0, false, QStringLiteral("https://appassets/img/x.png")},
        {PageCommandKind::ChangeCheckOnModel, 3, true, {}},
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(WebHostTest, PageLargerThanTheSetHtmlLimitShows)
{
    // Hidden text keeps layout cheap; the size is what matters here.
    const QString filler = QString(450000, QChar(u'ж'));
    // The page's own file, and any other, are no resource of the page.
    const QString self = QUrl::fromLocalFile(temp.filePath(QStringLiteral("big.html"))).toString();
    const QString html = QStringLiteral("<html><body><div id=\"big\" style=\"display:none\">") + filler
                         + QStringLiteral("</div><img id=\"i\" src=\"https://appassets/img/x.png\">"
                                          "<img id=\"f\" src=\"%1\"><img id=\"g\" src=\"%2\">"
                                          "</body></html>")
                               .arg(self, QUrl::fromLocalFile(assets.filePath(QStringLiteral("img/x.png"))).toString());
    ASSERT_GT(html.toUtf8().toPercentEncoding().size(), 2 * 1024 * 1024);
    page->ShowHtml(html, temp.filePath(QStringLiteral("big.html")));
    ASSERT_TRUE(WaitFor(
        [&] {
            return EvalIn(page, QStringLiteral("(function () { var i = document.getElementById('i');"
                                               " return i ? i.naturalWidth : 0; })()"))
                       .toInt()
                   == 3;
        },
        90000));
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.getElementById('big').textContent.length")).toInt(), 450000);
    EXPECT_EQ(EvalIn(page, QStringLiteral("location.protocol")).toString(), QStringLiteral("file:"));
    // Both finish without a picture.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("['f', 'g'].every(function (id) { var i = document.getElementById(id);"
                                           " return i.complete && i.naturalWidth === 0; })"))
            .toBool();
    }));

    // A script of the page cannot take it to another file, not even one the program showed before.
    page->ShowHtml(QStringLiteral("<p id='small'>small</p>"), QString());
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("!!document.getElementById('small')")).toBool(); }));
    // A refused navigation starts and stops; one let through would succeed.
    QList<QWebEngineLoadingInfo::LoadStatus> toSelf;
    QObject::connect(page, &QWebEnginePage::loadingChanged, page, [&](const QWebEngineLoadingInfo& info) {
        if (info.url() == QUrl(self))
            toSelf.append(info.status());
    });
    page->runJavaScript(QStringLiteral("location.href = '%1';").arg(self));
    ASSERT_TRUE(WaitFor([&] {
        return std::any_of(toSelf.begin(), toSelf.end(),
                           [](auto status) { return status != QWebEngineLoadingInfo::LoadStartedStatus; });
    }));
    EXPECT_FALSE(toSelf.contains(QWebEngineLoadingInfo::LoadSucceededStatus));
    EXPECT_TRUE(EvalIn(page, QStringLiteral("!!document.getElementById('small')")).toBool());
}

// A big page replaces the one written before it whole and leaves no half-written file behind; a file that cannot
// be written is reported and leaves nothing.
TEST(PreparePage, BigPageReplacesItsFileWholeOrSaysItWasNotWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    const QString first = QStringLiteral("<p>first</p>") + QString(450000, QChar(u'ж'));
    const QString second = QStringLiteral("<p>second</p>") + QString(450000, QChar(u'ж'));
    for (const QString& html : {first, second}) {
        const PreparedPage page = PreparePage(html, path);
        ASSERT_TRUE(page.written);
        EXPECT_TRUE(page.html.isEmpty());
        EXPECT_EQ(page.file, path);
    }
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(text.contains(second)) << "the second page's text replaces the first";
    EXPECT_FALSE(text.contains(QStringLiteral("<p>first</p>")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("page.html")});

    const QString missing = dir.filePath(QStringLiteral("no-such-folder/page.html"));
    EXPECT_FALSE(PreparePage(first, missing).written);
    EXPECT_FALSE(QFile::exists(missing + QStringLiteral(".new")));
}

// A page made ready off the UI thread goes to its file once setHtml would hold the UI thread for it (its encoded
// form past 128 kB), far below the size setHtml refuses; a small one stays for setHtml.
TEST(PreparePage, PageThatWouldHoldTheUiThreadGoesToItsFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.html"));
    const struct {
        int letters; // each 6 units of the encoded form
        bool toFile;
    } cases[] = {{1000, false}, {15000, false}, {30000, true}, {150000, true}};
    for (const auto& c : cases) {
        const QString html = QStringLiteral("<p>") + QString(c.letters, QChar(u'ж')) + QStringLiteral("</p>");
        const PreparedPage page = PreparePage(html, path);
        SCOPED_TRACE(c.letters);
        EXPECT_TRUE(page.written);
        EXPECT_EQ(page.html.isEmpty(), c.toFile);
        EXPECT_EQ(page.file.isEmpty(), !c.toFile);
        if (c.toFile) {
            QFile written(path);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_TRUE(QString::fromUtf8(written.readAll()).contains(html));
        } else {
            EXPECT_TRUE(page.html.contains(html));
        }
    }
}

// The scripts and fonts are served from where they are built, through the assets folder's link to them; no
// address, however it is spelled or encoded, reaches a file beside or above the two folders.
TEST_F(WebHostTest, AssetsFolderLinkServesTheWebAssetsAndNothingBeyond)
{
    const QString web = temp.filePath(QStringLiteral("web-assets"));
    QDir().mkpath(web + QStringLiteral("/hl"));
    QImage img(5, 4, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(web + QStringLiteral("/hl/w.png")));
    ASSERT_TRUE(img.save(temp.filePath(QStringLiteral("secret.png"))));
    ASSERT_TRUE(img.save(web + QStringLiteral("/beside.png")));
    ASSERT_TRUE(QFile::link(web + QStringLiteral("/hl"), assets.filePath(QStringLiteral("hl"))));
    ASSERT_TRUE(QFile::link(temp.path(), assets.filePath(QStringLiteral("other"))));
    WebHost::Instance().SetWebAssetsFolder(web);

    const QString up = QStringLiteral("..%2F") + QFileInfo(temp.path()).fileName();
    const QStringList refused = {
        QStringLiteral("https://appassets/") + up + QStringLiteral("%2Fsecret.png"),
        QStringLiteral("https://appassets/%2e%2e%2F") + QFileInfo(temp.path()).fileName()
            + QStringLiteral("%2Fsecret.png"),
        QStringLiteral("https://appassets/hl%2F..%2Fbeside.png"),
        QStringLiteral("https://appassets/hl/..%2F..%2Fsecret.png"),
        QStringLiteral("https://appassets/other/secret.png"),
        QStringLiteral("appassets://appassets/") + up + QStringLiteral("%2Fsecret.png"),
    };
    QString body = QStringLiteral("<img id='ok' src='https://appassets/hl/w.png'>\n");
    for (int i = 0; i < refused.size(); ++i)
        body += QStringLiteral("<img class='bad' src='%1'>\n").arg(refused[i]);
    page->ShowHtml(QStringLiteral("<html><body>") + body + QStringLiteral("</body></html>"), QString());
    ASSERT_TRUE(WaitFor(
        [&] { return EvalIn(page, QStringLiteral("document.getElementById('ok').naturalWidth")).toInt() == 5; }));
    // Each finishes without a picture (pages run no handlers to say so).
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(page, QStringLiteral("[].every.call(document.querySelectorAll('.bad'), function (i) {"
                                           " return i.complete; })"))
            .toBool();
    }));
    const QStringList widths
        = EvalIn(page, QStringLiteral("[].map.call(document.querySelectorAll('.bad'), function (i) {"
                                      " return i.naturalWidth; }).join(',')"))
              .toString()
              .split(u',');
    ASSERT_EQ(widths.size(), refused.size());
    for (int i = 0; i < refused.size(); ++i)
        EXPECT_EQ(widths[i], QStringLiteral("0")) << refused[i].toStdString();
    WebHost::Instance().SetWebAssetsFolder(QString());
}

// Held data is read once, by the token that names it, from the program's page as from a page of its own file;
// a newer build of the same owner drops the older one's pieces no page took, and so does the owner going.
TEST_F(WebHostTest, HeldDataIsReadOnceByItsTokenAndDroppedWhenSuperseded)
{
    const QString read = QStringLiteral("(function () { var r = new XMLHttpRequest();"
                                        " try { r.open('GET', 'appassets://appassets/held/%1', false); r.send(); }"
                                        " catch (e) { return 'failed'; }"
                                        " return r.status === 200 ? r.responseText : 'failed'; })()");
    page->ShowHtml(QStringLiteral("<html><body>x</body></html>"), QString());
    ASSERT_TRUE(WaitFor([&] { return BodyText(page) == QStringLiteral("x"); }));
    auto owner = std::make_shared<int>(0);
    const auto other = std::make_shared<int>(0);
    const QString text = QStringLiteral("3:9:\"Запрос\\\"\u00e9😀;1=ab;");
    const QString first = PutHeldData(owner, 1, text.toUtf8());
    const QString others = PutHeldData(other, 1, QByteArrayLiteral("other"));
    ASSERT_EQ(first.size(), 32);
    EXPECT_NE(first, others);
    EXPECT_EQ(EvalIn(page, read.arg(first), QWebEngineScript::ApplicationWorld).toString(), text);
    EXPECT_EQ(EvalIn(page, read.arg(first), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("failed"));
    EXPECT_EQ(EvalIn(page, read.arg(first.left(31) + u'0'), QWebEngineScript::ApplicationWorld).toString(),
              QStringLiteral("failed"));

    const QString older = PutHeldData(owner, 2, QByteArrayLiteral("older"));
    const QString newer = PutHeldData(owner, 3, QByteArrayLiteral("newer"));
    EXPECT_EQ(EvalIn(page, read.arg(older), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("failed"));
    EXPECT_EQ(EvalIn(page, read.arg(newer), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("newer"));
    const QString dropped = PutHeldData(owner, 4, QByteArrayLiteral("dropped"));
    DropHeldData(owner.get(), 4);
    EXPECT_EQ(EvalIn(page, read.arg(dropped), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("failed"));
    // Another owner's piece stays until it is read.
    EXPECT_EQ(EvalIn(page, read.arg(others), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("other"));

    // A page loaded from its file reads it too.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QString big = QStringLiteral("<html><body><p id='end'>end</p>");
    while (big.size() <= kSetHtmlLimitUnits)
        big += QStringLiteral("<p>строка страницы</p>");
    big += QStringLiteral("</body></html>");
    ASSERT_TRUE(page->ShowHtml(big, temp.filePath(QStringLiteral("big.html"))));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(page, QStringLiteral("!!document.getElementById('end')")).toBool(); }));
    const QString fromFile = PutHeldData(owner, 5, QByteArrayLiteral("from file"));
    EXPECT_EQ(EvalIn(page, read.arg(fromFile), QWebEngineScript::ApplicationWorld).toString(),
              QStringLiteral("from file"));
    const QString gone = PutHeldData(owner, 6, QByteArrayLiteral("gone"));
    std::weak_ptr<int> watched = owner;
    owner.reset();
    ASSERT_TRUE(watched.expired());
    DropHeldData(nullptr, 0);
    EXPECT_EQ(EvalIn(page, read.arg(gone), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("failed"));
}
