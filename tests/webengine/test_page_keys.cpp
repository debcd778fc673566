// The program's pages by keyboard alone, with real key events in the real pages: Tab reaches every control that
// acts on a click, in the page's order, and Enter (Space on a tick) does what a click does.
#include "app/application.h"
#include "app/document_view.h"
#include "core/card_store.h"
#include "core/database.h"
#include "core/models_table.h"
#include "render/markdown.h"
#include "support/recording_commands.h"
#include "support/seed_db.h"
#include "support/temporary_app.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <string>

#ifndef QUILLORA_TEST_WEB_ASSETS
#define QUILLORA_TEST_WEB_ASSETS ""
#endif

namespace {

class PageKeysTest : public TemporaryAppTest {
protected:
    PageKeysTest()
        : TemporaryAppTest(QStringLiteral(QUILLORA_TEST_WEB_ASSETS))
    {
    }

    void SetUp() override
    {
        AppOptions options = Options();
        options.makeCommands = RecordingCommands::Factory(recorder);
        ASSERT_NO_FATAL_FAILURE(Start(options));
        app->MainWindow()->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == app->MainWindow(); }));
    }

    bool Saw(const QString& command, std::int64_t id, const QString& text = {}) const
    {
        for (const auto& c : recorder->seen) {
            if (c.name == command && c.id == id && (text.isEmpty() || c.text == text))
                return true;
        }
        return false;
    }

    // The focused element of the page: its tag and its onclick text (or its own text for a link or button).
    static QString Focused(QWebEnginePage* page)
    {
        return EvalIn(page,
                      QStringLiteral("(function () { var e = document.activeElement;"
                                     " if (!e || e === document.body) return '';"
                                     " return e.tagName + ' ' + (e.getAttribute('onclick') || e.textContent); })()"))
            .toString();
    }

    // Puts the keyboard's focus into the view's page, as a click on it would, without clicking anything.
    static QWidget* KeysInto(DocumentView* view)
    {
        QWebEngineView* web = view->Web();
        EXPECT_TRUE(WaitFor([web] { return web->focusProxy() != nullptr; }));
        QWidget* target = web->focusProxy() ? web->focusProxy() : web;
        target->setFocus(Qt::MouseFocusReason);
        EXPECT_TRUE(WaitFor([target] { return QApplication::focusWidget() == target; }));
        return target;
    }

    // Presses Tab until the focused element matches wanted (a test on Focused's text); each press must move the
    // focus. The texts of the stops passed, the last the one wanted; empty when it was not reached.
    static QStringList TabTo(DocumentView* view, const std::function<bool(const QString&)>& wanted, int most = 40)
    {
        QWidget* keys = KeysInto(view);
        QStringList passed;
        QString now = Focused(view->WebPage());
        for (int i = 0; i < most; ++i) {
            QTest::keyClick(keys, Qt::Key_Tab);
            const QString before = now;
            if (!WaitFor([&] { return (now = Focused(view->WebPage())) != before; }, 5000))
                return {};
            passed << now;
            if (wanted(now))
                return passed;
        }
        return {};
    }

    // A visible focus mark: an outline drawn around the focused element.
    static bool FocusMarked(QWebEnginePage* page)
    {
        return EvalIn(page, QStringLiteral("(function () { var e = document.activeElement, s = getComputedStyle(e);"
                                           " return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0;"
                                           " })()"))
            .toBool();
    }

    static QString Id(std::int64_t id) { return QString::number(id); }

    DocumentView* OpenJournal(int rows)
    {
        Database& db = app->Context().db;
        for (int i = 0; i < rows; ++i) {
            QueryRecord r;
            r.created = 1760000000 + i;
            r.name = "Запрос " + std::to_string(i + 1);
            r.query = "текст";
            r.model_name = "gpt";
            EXPECT_EQ(insertRecord(db, r), i + 1);
        }
        if (!app->OnFileNew())
            return nullptr;
        DocumentView* view = app->ViewOf(app->FindDocument(kDocJournal, -1));
        if (!view || !view->WebPage()
            || !WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("Запрос 1")); }))
            return nullptr;
        return view;
    }

    RecordingCommands* recorder = nullptr;
};

} // namespace

// Tab passes the journal's buttons and comes to the rows in their order, each row's arrow after it; Enter on a
// row opens its card, on the arrow the stored answer.
TEST_F(PageKeysTest, TabReachesAJournalRowAndItsArrowAndEnterActsOnEach)
{
    DocumentView* view = OpenJournal(3);
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    const QStringList passed = TabTo(view, [](const QString& f) { return f.startsWith(QStringLiteral("TR ")); });
    ASSERT_FALSE(passed.isEmpty()) << "no row was reached";
    EXPECT_GE(passed.size(), 2) << "the page's buttons come before its rows";
    const QString firstRow = passed.constLast();
    EXPECT_TRUE(FocusMarked(page));

    // The rows come newest first: the row, its arrow, the next row.
    const QStringList next = TabTo(view, [](const QString& f) { return f.startsWith(QStringLiteral("TR ")); });
    ASSERT_EQ(next.size(), 2) << next.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(next[0].startsWith(QStringLiteral("TD "))) << next[0].toStdString();
    EXPECT_TRUE(next[0].contains(QStringLiteral("OpenQueryDoc"))) << next[0].toStdString();
    EXPECT_NE(next[1], firstRow);

    // Shift+Tab goes back to the arrow; Enter there opens the stored answer, not the card.
    QWidget* keys = KeysInto(view);
    QTest::keyClick(keys, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(WaitFor([&] { return Focused(page) == next[0]; }));
    const QRegularExpressionMatch number = QRegularExpression(QStringLiteral("id: *(\\d+)")).match(next[0]);
    ASSERT_TRUE(number.hasMatch()) << next[0].toStdString();
    const std::int64_t arrowId = number.captured(1).toLongLong();
    QTest::keyClick(keys, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return app->FindDocument(kDocQuery, arrowId) != nullptr; }));
    EXPECT_TRUE(recorder->seen.empty() || recorder->seen.back().name != QStringLiteral("QueryCard"));

    // Enter on a row opens its card.
    DocumentView* again = app->ViewOf(app->FindDocument(kDocJournal, -1));
    ASSERT_NE(again, nullptr);
    ASSERT_FALSE(TabTo(again, [](const QString& f) { return f.startsWith(QStringLiteral("TR ")); }).isEmpty());
    const QString row = Focused(again->WebPage());
    QTest::keyClick(KeysInto(again), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return !recorder->seen.empty() && recorder->seen.back().name == "QueryCard"; }));
    EXPECT_TRUE(row.contains(Id(recorder->seen.back().id))) << row.toStdString();
}

// On the models page a tick is a stop of its own before its row: Space turns it over as a click does (and the
// row's card does not open), Enter on the row opens the model's card.
TEST_F(PageKeysTest, SpaceTicksAModelAndEnterOnItsRowOpensItsCard)
{
    SeedModels(app->Context().db.handle(), {NamedModel("vendor/alpha", "Альфа"), NamedModel("vendor/beta", "Бета")});
    ASSERT_NE(app->OpenDocument(kDocModels, -1, nullptr), nullptr);
    DocumentView* view = app->ViewOf(app->FindDocument(kDocModels, -1));
    ASSERT_NE(view, nullptr);
    QWebEnginePage* page = view->WebPage();
    ASSERT_TRUE(WaitFor([&] { return BodyText(page).contains(QStringLiteral("Альфа")); }));

    const QStringList passed = TabTo(
        view, [](const QString& f) { return f.startsWith(QStringLiteral("TD ")) && f.contains("ChangeCheck"); });
    ASSERT_FALSE(passed.isEmpty()) << "no tick was reached";
    EXPECT_TRUE(passed.size() >= 2 && passed[passed.size() - 2].contains(QStringLiteral("OpenModelCard")))
        << "the row comes before its tick: " << passed.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(FocusMarked(page));
    const QString tick = passed.constLast();
    const QString cellText = QStringLiteral("document.activeElement.innerText.trim()");
    const bool wasOn = !EvalIn(page, cellText).toString().isEmpty();

    QWidget* keys = KeysInto(view);
    QTest::keyClick(keys, Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return !recorder->seen.empty() && recorder->seen.back().name == "ChangeModelCheck"; }));
    const RecordedCommand ticked = recorder->seen.back();
    EXPECT_TRUE(tick.contains(Id(ticked.id))) << tick.toStdString();
    EXPECT_EQ(ticked.text, wasOn ? QStringLiteral("off") : QStringLiteral("on"));
    EXPECT_EQ(EvalIn(page, cellText).toString().isEmpty(), wasOn);
    EXPECT_EQ(EvalIn(page, QStringLiteral("document.activeElement.getAttribute('aria-checked')")).toString(),
              wasOn ? QStringLiteral("false") : QStringLiteral("true"));
    EXPECT_FALSE(Saw(QStringLiteral("ModelCard"), ticked.id)); // the key stops at the tick
    // The page did not scroll by the Space either.
    EXPECT_EQ(EvalIn(page, QStringLiteral("window.scrollY")).toInt(), 0);

    QTest::keyClick(keys, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(WaitFor([&] { return Focused(page).contains(QStringLiteral("OpenModelCard")); }));
    QTest::keyClick(keys, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("ModelCard"), ticked.id); }));
}

// An example card is a stop, its settings button the next one: Enter on the card makes a request of it, on the
// button opens the card's editor.
TEST_F(PageKeysTest, EnterOnAnExampleCardMakesItsRequestAndOnItsGearOpensTheEditor)
{
    CardStore store;
    ASSERT_TRUE(store.Open(app->Context().folders.AssetsPath + QStringLiteral("/assets.db")));
    ASSERT_TRUE(store.EnsureSchema());
    FacadeCardData card;
    card.pos = 1;
    card.caption = QStringLiteral("Пример");
    card.query = QStringLiteral("Запрос примера");
    ASSERT_TRUE(store.Save(card));

    CVantorelDoc* doc = app->OpenDocument(kDocExamples, -1, nullptr);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("Пример")); }));
    const QString cardCall = QStringLiteral("onCardClick(%1)").arg(card.id);
    ASSERT_FALSE(TabTo(view, [&](const QString& f) { return f == QStringLiteral("DIV ") + cardCall; }).isEmpty());
    EXPECT_TRUE(FocusMarked(view->WebPage()));
    QWidget* keys = KeysInto(view);
    QTest::keyClick(keys, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("CardQuery"), card.id); }));
    EXPECT_FALSE(Saw(QStringLiteral("CardSettings"), card.id));

    QTest::keyClick(keys, Qt::Key_Tab);
    ASSERT_TRUE(WaitFor([&] { return Focused(view->WebPage()).contains(QStringLiteral("onCardClickSettings")); }));
    QTest::keyClick(keys, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return Saw(QStringLiteral("CardSettings"), card.id); }));
}

// A control of the page's own scripts (a code block's copy button) acts on Enter as on a click.
TEST_F(PageKeysTest, EnterOnACodeBlocksCopyButtonCopiesTheCode)
{
    if (!QFileInfo(app->Context().folders.AssetsPath + QStringLiteral("/quillora/page.js")).isFile())
        GTEST_SKIP() << "the web assets are not laid out (scripts/fetch-web-assets)";
    app->Context().pages.runQuery = [](AppContext& ctx, QueryRun&) {
        CMyMarkdown markdown(ctx.languageNames);
        return QString::fromStdString(markdown.Render("Код:\n\n```cpp\nint main() { return 42; }\n```\n"))
               + QStringLiteral("<p>конец ответа</p>");
    };
    CVantorelDoc* doc = app->OpenQueryDocument(7);
    ASSERT_NE(doc, nullptr);
    DocumentView* view = app->ViewOf(doc);
    ASSERT_TRUE(WaitFor([&] { return BodyText(view->WebPage()).contains(QStringLiteral("конец ответа")); }));
    ASSERT_TRUE(WaitFor(
        [&] { return EvalIn(view->WebPage(), QStringLiteral("!!document.querySelector('.copy-button')")).toBool(); }));
    QApplication::clipboard()->clear();
    ASSERT_FALSE(TabTo(view, [](const QString& f) { return f.contains(QStringLiteral("copyCode")); }).isEmpty());
    QTest::keyClick(KeysInto(view), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return QApplication::clipboard()->text().contains(QStringLiteral("return 42")); }));
}
