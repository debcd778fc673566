#pragma once
// Helpers of the web engine tests: waiting for the page, reading it by script, and clicking it as a user does
// (pages send commands only in answer to a real click; a click made by a script does not count).

#include "platform/web_host.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <optional>

// The script's value; invalid when the engine did not answer in time.
inline QVariant EvalIn(QWebEnginePage* page, const QString& script, quint32 world = QWebEngineScript::MainWorld)
{
    auto answer = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, world, [answer](const QVariant& value) {
        answer->second = value;
        answer->first = true;
    });
    WaitFor([&] { return answer->first; }, 20000);
    return answer->second;
}

// The text of the page's body, empty when it has none.
inline QString BodyText(QWebEnginePage* page)
{
    return EvalIn(page, QStringLiteral("document.body ? document.body.innerText : ''")).toString();
}

// A real mouse click on the middle of the first element that matches selector; false when there is none (after
// some seconds). The click waits until the page has loaded, has been drawn (two animation frames after it was first
// asked: the engine drops input sent to a document it has not yet put on screen), and the element is what the
// point hits: pictures and fonts that arrive late move the layout, and a click sent before would land elsewhere.
inline bool ClickElement(QWebEngineView* view, const QString& selector)
{
    const QString script
        = QStringLiteral("(function () { var e = document.querySelector(%1); if (!e) return null;"
                         " e.scrollIntoView({block: 'center', inline: 'center'}); var r = e.getBoundingClientRect();"
                         " var x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);"
                         " var hit = document.elementFromPoint(x, y);"
                         " if (!window.__testPaintAsked) { window.__testPaintAsked = true;"
                         "   requestAnimationFrame(function () { requestAnimationFrame(function () {"
                         "     window.__testPainted = true; }); }); }"
                         " var ready = document.readyState === 'complete' && window.__testPainted === true"
                         "   && !!hit && (hit === e || e.contains(hit));"
                         " return [x, y, ready]; })()")
              .arg(QStringLiteral("'") + QString(selector).replace(u'\'', QStringLiteral("\\'")) + QStringLiteral("'"));
    // A page being replaced has no such element for a moment: that is waited out like a page not yet drawn.
    QVariantList at;
    for (int attempt = 0; attempt < 100; ++attempt) {
        at = EvalIn(view->page(), script).toList();
        if (at.size() == 3 && at[2].toBool())
            break;
        QTest::qWait(50);
    }
    if (at.size() != 3)
        return false;
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    const qreal zoom = view->page()->zoomFactor();
    const QPoint point(int(at[0].toDouble() * zoom), int(at[1].toDouble() * zoom));
    QTest::mouseMove(target, point);
    QTest::qWait(50);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
    return true;
}

// A page of the program in a view on screen, with the messages its bridge posts collected.
class BridgedPageTest : public ::testing::Test {
protected:
    // Serves the assets from assetsRoot and shows a new page in the view.
    void OpenPage(const QString& assetsRoot, const QSize& size)
    {
        WebHost::Instance().SetAssetsRoot(assetsRoot);
        page = new AppWebPage(&view);
        view.setPage(page);
        view.resize(size);
        view.show();
        QObject::connect(page->Bridge(), &PageBridge::pageCall, [this](const PageCall& call) { calls.append(call); });
    }

    // The first command of the kind the bridge gave, empty when none came.
    std::optional<PageCall> CallOf(PageCommandKind kind) const
    {
        for (const auto& c : calls)
            if (c.kind == kind)
                return c;
        return std::nullopt;
    }

    QTemporaryDir assets;
    QTemporaryDir temp;
    QWebEngineView view;
    AppWebPage* page = nullptr;
    QList<PageCall> calls;
};
