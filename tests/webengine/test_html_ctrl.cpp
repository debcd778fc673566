/*
 * Tests HtmlCtrl in both of its forms. With the web engine, a second write of markup replaces the
 * first page, and a click on a link that calls window.external reaches the host through the
 * pageCall signal as a PageCall. In the light form, only the text of the last write is shown.
 */
#include "compose/html_ctrl.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "platform/light_view.h"

TEST(HtmlCtrl, SecondWriteReplacesTheFirstAndExternalCallsArrive)
{
    QWidget dialog;
    dialog.resize(400, 300);
    auto* ctrl = new HtmlCtrl(&dialog);
    ctrl->setGeometry(0, 0, 400, 300);
    dialog.show();
    QList<PageCall> calls;
    QObject::connect(ctrl, &HtmlCtrl::pageCall, [&calls](const PageCall& call) { calls.append(call); });
    // The spy is made before the first write so that neither loadFinished is missed; each wait
    // takes the next signal in turn.
    QSignalSpy loaded(ctrl->WebView()->page(), &QWebEnginePage::loadFinished);

    WriteHtmlToView(ctrl, QStringLiteral("<html><body>первая</body></html>"));
    ASSERT_TRUE(loaded.wait(20000));
    WriteHtmlToView(ctrl, QStringLiteral("<html><body>вторая <a id='d' href='#' "
                                         "onclick=\"window.external.DeleteFile('/tmp/a.png')\">x</a></body></html>"));
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_EQ(BodyText(ctrl->WebView()->page()).trimmed(), QStringLiteral("вторая x"));
    EXPECT_EQ(ctrl->WebView()->contextMenuPolicy(), Qt::NoContextMenu);

    // The click runs the anchor's onclick, and the expected call carries the path exactly as the
    // page wrote it.
    ASSERT_TRUE(ClickElement(ctrl->WebView(), QStringLiteral("#d")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 10000));
    EXPECT_EQ(calls, (QList<PageCall>{{PageCommandKind::DeleteFile, 0, false, QStringLiteral("/tmp/a.png")}}));
}

TEST(HtmlCtrl, LightFormShowsThePageWithoutTheWebEngine)
{
    // The false second argument gives the light form, where Light() is the text view holding the
    // page; the test asserts that it exists.
    HtmlCtrl ctrl(nullptr, false);
    ctrl.resize(300, 200);
    ctrl.show();
    WriteHtmlToView(&ctrl, QStringLiteral("<p>раз</p>"));
    // The second write's text replaces the first's, so "раз" must be gone.
    WriteHtmlToView(&ctrl, QStringLiteral("<p onclick=\"window.external.AddFile('')\">два</p>"));
    ASSERT_NE(ctrl.Light(), nullptr);
    EXPECT_EQ(ctrl.Light()->toPlainText().trimmed(), QStringLiteral("два"));
}
