// The examples page in the web engine: a real mouse click on a card's settings control opens the card editor on
// that card and nothing else; a click elsewhere on the card still opens the request editor on it.
#include "app/application.h"
#include "app/document_view.h"
#include "compose/dlg_query.h"
#include "compose/marker_edit.h"
#include "core/card_store.h"
#include "dialogs/dlg_facade_card_data.h"
#include "support/fake_service.h"
#include "support/temporary_app.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace {

class CardSettingsClickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("QUILLORA_SERVICE_URL", QByteArray::fromStdString(fake.BaseUrl()));
        AppOptions options = TemporaryAppOptions(root, root.filePath(QStringLiteral("web-assets")));
        options.showMainWindow = false;
        app = std::make_unique<CVantorelApp>(options);
        ASSERT_TRUE(app->InitInstance());
        ASSERT_TRUE(app->Context().WebView2());

        CardStore store;
        ASSERT_TRUE(store.Open(app->Context().folders.AssetsPath + QStringLiteral("/assets.db")));
        ASSERT_TRUE(store.EnsureSchema());
        for (const char* caption : {"Первая", "Вторая"}) {
            FacadeCardData card;
            card.pos = 1;
            card.caption = QString::fromUtf8(caption);
            card.query = QStringLiteral("Запрос карточки ") + card.caption;
            ASSERT_TRUE(store.Save(card));
            ids.push_back(card.id);
        }

        app->MainWindow()->resize(1100, 800);
        app->MainWindow()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->MainWindow()));

        // Every modal window that comes up is noted and closed.
        watcher.setInterval(50);
        QObject::connect(&watcher, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == lastClosed)
                return;
            lastClosed = modal;
            if (auto* editor = qobject_cast<DlgFacadeCardData*>(modal)) {
                opened << QStringLiteral("card %1").arg(editor->CurrentId());
                editor->reject();
            } else if (auto* query = qobject_cast<DlgQuery*>(modal)) {
                opened << QStringLiteral("query: ") + query->Editor()->toPlainText();
                query->reject();
            } else {
                opened << QStringLiteral("other: ") + QString::fromLatin1(modal->metaObject()->className());
                modal->close();
            }
        });
        watcher.start();
    }

    void TearDown() override
    {
        watcher.stop();
        app.reset();
    }

    static QString JsString(const QString& text)
    {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    }

    // The centre of the element the selector finds, in the view's coordinates; null when there is none.
    QPoint CentreOf(DocumentView* view, const QString& selector)
    {
        const QVariant result
            = EvalIn(view->Web()->page(),
                     QStringLiteral("(function(){ var e = document.querySelector(%1); if (!e) return ''; "
                                    "e.scrollIntoView({block:'center'}); var r = e.getBoundingClientRect(); "
                                    "return JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2}); })()")
                         .arg(JsString(selector)));
        if (result.toString().isEmpty())
            return {};
        const QJsonObject at = QJsonDocument::fromJson(result.toString().toUtf8()).object();
        const qreal zoom = view->Web()->zoomFactor();
        return QPoint(qRound(at.value("x").toDouble() * zoom), qRound(at.value("y").toDouble() * zoom));
    }

    // A real mouse click, as the user makes it (a script's click would not count as the user's).
    void Click(DocumentView* view, const QPoint& at)
    {
        QWidget* target = view->Web()->focusProxy() ? view->Web()->focusProxy() : view->Web();
        QTest::mouseMove(target, at);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
    }

    QTemporaryDir root;
    FakeService fake;
    std::unique_ptr<CVantorelApp> app;
    std::vector<std::int64_t> ids;
    QTimer watcher;
    QPointer<QWidget> lastClosed;
    QStringList opened;
};

} // namespace

TEST_F(CardSettingsClickTest, SettingsControlOpensTheCardEditorAndTheCardTheRequestEditor)
{
    CVantorelDoc* doc = app->OpenDocument(kDocExamples, -1, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->Web(), nullptr);
    const QString settingsOfSecond
        = QStringLiteral("button.card-settings[onclick=\"onCardClickSettings(event, %1)\"]").arg(ids[1]);
    QPoint gear;
    ASSERT_TRUE(WaitFor([&] { return !(gear = CentreOf(view, settingsOfSecond)).isNull(); }));

    EvalIn(view->Web()->page(), QStringLiteral("window.shownBefore = true;"));
    Click(view, gear);
    ASSERT_TRUE(WaitFor([&] { return !opened.isEmpty(); }));
    // The editor stores the card even after Cancel, so the page is built anew: by then a request editor asked for
    // by the same click would have come.
    ASSERT_TRUE(WaitFor([&] {
        return EvalIn(view->Web()->page(), QStringLiteral("typeof window.shownBefore === 'undefined' && "
                                                          "document.querySelectorAll('.card').length === 2"))
            .toBool();
    }));
    EXPECT_EQ(opened, QStringList{QStringLiteral("card %1").arg(ids[1])});
    // The engine takes no input on a new page before it has drawn a frame of it.
    EvalIn(view->Web()->page(), QStringLiteral("window.drawn = false; requestAnimationFrame(function () {"
                                               " requestAnimationFrame(function () { window.drawn = true; }); }); 0"));
    ASSERT_TRUE(WaitFor([&] { return EvalIn(view->Web()->page(), QStringLiteral("window.drawn")).toBool(); }));

    // A click on the description of the same card opens the request editor on it.
    opened.clear();
    QPoint body;
    ASSERT_TRUE(WaitFor([&] {
        return !(body = CentreOf(view, QStringLiteral("div.card[onclick=\"onCardClick(%1)\"] .desc").arg(ids[1])))
                    .isNull();
    }));
    Click(view, body);
    ASSERT_TRUE(WaitFor([&] { return !opened.isEmpty(); }));
    // A later click on the other card: a card editor asked for by the first click would stand before its editor.
    QPoint other;
    ASSERT_TRUE(WaitFor([&] {
        return !(other = CentreOf(view, QStringLiteral("div.card[onclick=\"onCardClick(%1)\"] .desc").arg(ids[0])))
                    .isNull();
    }));
    Click(view, other);
    ASSERT_TRUE(WaitFor([&] { return opened.size() >= 2; }));
    EXPECT_EQ(opened, (QStringList{QStringLiteral("query: Запрос карточки Вторая"),
                                   QStringLiteral("query: Запрос карточки Первая")}));
}

// With every card hidden the page says what cards are and offers one control: a real click on it opens the card
// editor on a new card.
TEST_F(CardSettingsClickTest, EmptyPageControlOpensTheCardEditorOnANewCard)
{
    CardStore store;
    ASSERT_TRUE(store.Open(app->Context().folders.AssetsPath + QStringLiteral("/assets.db")));
    for (const std::int64_t id : ids) {
        FacadeCardData card;
        ASSERT_TRUE(store.Load(id, card));
        card.pos = 0; // hidden
        ASSERT_TRUE(store.Save(card));
    }
    CVantorelDoc* doc = app->OpenDocument(kDocExamples, -1, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_NE(view, nullptr);
    QPoint control;
    ASSERT_TRUE(WaitFor([&] { return !(control = CentreOf(view, QStringLiteral("button.new-card"))).isNull(); }));
    const QString text = BodyText(view->Web()->page());
    EXPECT_TRUE(text.contains(QStringLiteral("Создать карточку"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("cards"))) << text.toStdString();

    // The page is built anew each time an editor closes: a mark (a stored card's settings control, put in the page)
    // is clicked by the user once the page is in place, and its editor stands after anything opened before.
    QObject watch;
    int loads = 0;
    QObject::connect(view->Web()->page(), &QWebEnginePage::loadFinished, &watch, [&loads](bool) { ++loads; });
    const QString mark = QStringLiteral("card %1").arg(ids.front());
    const auto clickMark = [&] {
        const int before = loads;
        const qsizetype shown = opened.count(mark);
        EvalIn(view->Web()->page(),
               QStringLiteral("var m = document.createElement('button'); m.id = 'test-mark'; m.textContent = 'mark';"
                              " m.setAttribute('onclick', 'onCardClickSettings(event, %1)');"
                              " document.body.appendChild(m); true")
                   .arg(ids.front()));
        QPoint at;
        ASSERT_TRUE(WaitFor([&] { return !(at = CentreOf(view, QStringLiteral("#test-mark"))).isNull(); }));
        Click(view, at);
        ASSERT_TRUE(WaitFor(
            [&] { return opened.count(mark) > shown && !QApplication::activeModalWidget() && loads > before; }));
    };

    // A script's click is not the user's: nothing opens.
    EvalIn(view->Web()->page(), QStringLiteral("document.querySelector('button.new-card').click(); true"));
    ASSERT_NO_FATAL_FAILURE(clickMark());
    EXPECT_EQ(opened, QStringList{mark});

    // The user's click opens the editor once.
    const int before = loads;
    ASSERT_TRUE(WaitFor([&] { return !(control = CentreOf(view, QStringLiteral("button.new-card"))).isNull(); }));
    Click(view, control);
    ASSERT_TRUE(WaitFor([&] { return opened.size() > 1 && !QApplication::activeModalWidget() && loads > before; }));
    ASSERT_NO_FATAL_FAILURE(clickMark());
    // The editor shows a card not stored yet; cancelled, it leaves no row behind.
    EXPECT_EQ(opened, (QStringList{mark, QStringLiteral("card 0"), mark}));
    std::int64_t last = 0;
    ASSERT_TRUE(store.NextId(ids.front(), last));
    EXPECT_EQ(last, ids.back());
    EXPECT_FALSE(store.NextId(ids.back(), last));
}
