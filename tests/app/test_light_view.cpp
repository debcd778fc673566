#include "platform/light_view.h"

#include "platform/web_host.h"
#include "core/card_store.h"
#include "render/facade_content.h"
#include "render/markdown.h"
#include "render/page_commands.h"
#include "render/page_wrappers.h"
#include "render/query_fragments.h"
#include "support/light_view_click.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <string>

TEST(LightView, ExternalCallsInOnclickBecomeClickableLinks)
{
    LightView view;
    view.resize(800, 600);
    view.show();
    QList<QPair<QString, QVariant>> calls;
    QList<QUrl> opened;
    QObject::connect(&view, &LightView::externalCall, [&](const QString& name, const QVariant& arg) {
        calls.append({name, arg});
    });
    view.openExternal = [&](const QUrl& url) { opened.append(url); };

    view.ShowPage(
        QStringLiteral("<html><head><script>window.external.MakePayment()</script></head><body>"
                       "<table><tr onclick=\"window.external.OpenQueryDoc(42)\"><td>Строка "
                       "запроса</td><td><b>жирный</b></td></tr></table>"
                       "<p><a href=\"#\" onclick=\"window.external.OpenQueryByIdAswer('gen-1&amp;x')\">Ответ</a></p>"
                       "<button onclick=\"window.external.BalanceUpdate()\">Обновить</button>"
                       "<p><a href=\"https://example.com/\">Внешняя</a> <a href=\"file:///etc/passwd\">Файл</a></p>"
                       "</body></html>"));
    QTest::qWait(50);

    ClickText(view, QStringLiteral("Строка"));
    ClickText(view, QStringLiteral("жирный"));
    ClickText(view, QStringLiteral("Ответ"));
    ClickText(view, QStringLiteral("Обновить"));
    ClickText(view, QStringLiteral("Внешняя"));
    ClickText(view, QStringLiteral("Файл"));

    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0].first, QStringLiteral("OpenQueryDoc"));
    EXPECT_EQ(calls[0].second.toInt(), 42);
    EXPECT_EQ(calls[1].first, QStringLiteral("OpenQueryDoc"));
    EXPECT_EQ(calls[2].first, QStringLiteral("OpenQueryByIdAswer"));
    EXPECT_EQ(calls[2].second.toString(), QStringLiteral("gen-1&x"));
    EXPECT_EQ(calls[3].first, QStringLiteral("BalanceUpdate"));
    EXPECT_FALSE(calls[3].second.isValid());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/")));
    EXPECT_FALSE(view.toPlainText().contains(QStringLiteral("MakePayment"))); // scripts are not shown or run
}

// A link that is no web page and no call says so (the view tells its window); an anchor of the page moves it; an
// element that calls the program but shows no text (an empty tick cell) gets a sign to click.
TEST(LightView, OtherLinksAreRefusedAloudAnchorsMoveAndEmptyCallsGetASign)
{
    LightView view;
    view.resize(600, 300);
    view.show();
    QStringList refused;
    QList<QPair<QString, QVariant>> calls;
    QObject::connect(&view, &LightView::linkRefused, [&](const QString& href) { refused << href; });
    QObject::connect(&view, &LightView::externalCall, [&](const QString& name, const QVariant& arg) {
        calls.append({name, arg});
    });
    view.ShowPage(QStringLiteral("<p><a href=\"other.html\">Соседняя</a> <a href=\"mailto:a@b.org\">Почта</a> "
                                 "<a href=\"#part\">Вниз</a></p><table><tr><td onclick=\"(function(el){ "
                                 "window.external.ChangeCheckOnModel(5); })(this);\"><font color='green'></font></td>"
                                 "<td onclick=\"window.external.ChangeCheckOnModel(6)\">&#10003;</td></tr></table>")
                  + QStringLiteral("<p>строка</p>").repeated(200)
                  + QStringLiteral("<h2><a name=\"part\"></a>Раздел</h2>"));
    QTest::qWait(50);
    ClickText(view, QStringLiteral("Соседняя"));
    ClickText(view, QStringLiteral("Почта"));
    EXPECT_EQ(refused, (QStringList{QStringLiteral("other.html"), QStringLiteral("mailto:a@b.org")}));
    ClickMiddleOf(view, QStringLiteral("\u2610"));
    QTest::qWait(QApplication::doubleClickInterval() + 50); // two clicks, not a double click
    ClickMiddleOf(view, QStringLiteral("\u2713"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].first, QStringLiteral("ChangeCheckOnModel"));
    EXPECT_EQ(calls[0].second.toInt(), 5);
    EXPECT_EQ(calls[1].second.toInt(), 6);
    EXPECT_EQ(view.toPlainText().count(QChar(0x2610)), 1); // the cell with text gets no sign
    ASSERT_EQ(view.verticalScrollBar()->value(), 0);
    ClickText(view, QStringLiteral("Вниз"));
    EXPECT_GT(view.verticalScrollBar()->value(), 0);
    EXPECT_EQ(refused.size(), 2);
}

TEST(LightView, StringArgumentsKeepEscapedQuotesAndBackslashes)
{
    LightView view;
    view.resize(400, 300);
    view.show();
    QString got;
    QObject::connect(&view, &LightView::externalCall,
                     [&](const QString&, const QVariant& arg) { got = arg.toString(); });
    // As the pages write it: a JavaScript string escaped for the script, then for the attribute.
    view.ShowPage(QStringLiteral(
        "<p><a href=\"#\" onclick=\"window.external.OpenQueryByIdAswer('it\\&#39;s \\\\ \\x41\\u0411')\">Ид</a></p>"));
    ClickText(view, QStringLiteral("Ид"));
    EXPECT_EQ(got, QStringLiteral("it's \\ AБ"));

    // Whatever the page builders write comes back as the same value.
    for (const QString& id : {QStringLiteral("gen-1'x"), QStringLiteral("a\\b\"c"), QStringLiteral("line\nbreak"),
                              QStringLiteral("<tag>&amp;"), QStringLiteral("Ответ №5")}) {
        got.clear();
        view.ShowPage(QStringLiteral("<p><a href=\"#\" onclick=\"") + OpenQueryByIdAswerCall(id, false)
                      + QStringLiteral("\">Ид</a></p>"));
        ClickText(view, QStringLiteral("Ид"));
        EXPECT_EQ(got, id);
    }
}

TEST(LightView, AnswerLinksOpenTheSystemBrowserAndNothingElse)
{
    LightView view;
    view.resize(800, 600);
    view.show();
    QList<QUrl> opened;
    QStringList calls;
    view.openExternal = [&](const QUrl& url) { opened.append(url); };
    QObject::connect(&view, &LightView::externalCall, [&](const QString& name, const QVariant&) { calls << name; });
    // The links as the renderer writes them for the web view, and hostile look-alikes that must stay dead.
    CMyMarkdown renderer;
    const QString answer = QString::fromStdString(
        renderer.Render("[Документация](https://example.org/doc?a=1&b='2') и [Второй](http://example.net/x)\n\n"
                        "[Скрипт](javascript:alert(1)) [Данные](data:text/html,x)\n"));
    view.ShowPage(SheetPageHtmlWithHighlight(
        answer
            + QStringLiteral("<p><a onclick=\"window.chrome.webview.postMessage({command: 'OpenExternalBrowser', "
                             "url: 'file:///etc/passwd'})\">Файл</a> <a onclick=\"window.chrome.webview."
                             "postMessage({command: 'OpenExternalBrowser', url: 'https://appassets/x'})\">Ассеты</a>"
                             " <a onclick=\"window.chrome.webview.postMessage({command: 'OpenBalance', id: 0})\">"
                             "Баланс</a></p>"),
        PageSetup{}, true));
    QTest::qWait(50);
    for (const char* text : {"Документация", "Второй", "Скрипт", "Данные", "Файл", "Ассеты", "Баланс"})
        ClickText(view, QString::fromUtf8(text));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/doc?a=1&b='2'")));
    EXPECT_EQ(opened[1], QUrl(QStringLiteral("http://example.net/x")));
    EXPECT_TRUE(calls.isEmpty());
}

TEST(LightView, LongAnswerHeldInATemplateIsShown)
{
    // A body long enough that the web view's page moves it in by script, parts at a time.
    CMyMarkdown renderer;
    std::string answer;
    for (int i = 0; i < 3000; ++i)
        answer
            += "Абзац номер " + std::to_string(i) + " с [ссылкой](https://example.org/" + std::to_string(i) + ").\n\n";
    const QString page = SheetPageHtmlWithHighlight(QString::fromStdString(renderer.Render(answer)), PageSetup{}, true);
    ASSERT_TRUE(page.contains(QStringLiteral("<template>")));
    LightView view;
    view.resize(800, 600);
    view.show();
    QList<QUrl> opened;
    view.openExternal = [&](const QUrl& url) { opened.append(url); };
    view.ShowPage(page);
    ASSERT_TRUE(WaitFor([&] { return view.IsComplete(); }));
    const QString text = view.toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Абзац номер 0 с ссылкой")));
    EXPECT_TRUE(text.contains(QStringLiteral("Абзац номер 2999 с ссылкой")));
    ClickText(view, QStringLiteral("ссылкой"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/0")));
}

// Long words made of character references alone: every place to wrap falls between two references, so the page
// never shows a reference's own letters.
TEST(LightView, LongWordsOfReferencesKeepEveryReferenceWhole)
{
    for (const QString& unit : {QStringLiteral("&gt;"), QStringLiteral("&#62;"), QStringLiteral("a&amp;"),
                                QStringLiteral("&lt;&gt;b"), QStringLiteral("&x&gt;")}) {
        SCOPED_TRACE(unit.toStdString());
        const QString word = unit.repeated(3000);
        const QString broken = BreakLongWords(word);
        EXPECT_EQ(QString(broken).remove(QChar(0x200B)), word);
        EXPECT_GT(broken.count(QChar(0x200B)), 10);
        // No piece starts with the tail of a cut reference ("gt;", "62;", ";").
        static const QRegularExpression tail(QStringLiteral("^[A-Za-z0-9#]*;"));
        for (const QString& piece : broken.split(QChar(0x200B)).mid(1))
            EXPECT_FALSE(tail.match(piece).hasMatch()) << piece.left(12).toStdString();
    }
    // Shown, the page holds the characters, not the references' letters.
    LightView view;
    view.resize(600, 400);
    view.show();
    view.ShowPage(QStringLiteral("<p>") + QStringLiteral("&gt;").repeated(6000) + QStringLiteral("</p>"));
    ASSERT_TRUE(WaitFor([&] { return view.IsComplete(); }));
    const QString shown = view.document()->toPlainText();
    EXPECT_FALSE(shown.contains(QLatin1String("gt;")));
    EXPECT_EQ(shown.count(u'>'), 6000);
}

TEST(LightView, LongWordsGetPlacesToWrapAndShortOnesStay)
{
    const QString shortWords = QStringLiteral("обычный текст &amp; ") + QString(2000, u'x');
    EXPECT_EQ(BreakLongWords(shortWords), shortWords);
    // Beside a long word, a word that is not long stays whole.
    const QString beside = BreakLongWords(QString(1500, u'y') + u' ' + QString(3000, u'z'));
    EXPECT_TRUE(beside.startsWith(QString(1500, u'y') + u' ')) << beside.left(80).toStdString();

    // Long words with references and characters outside the basic plane in them.
    QString word;
    for (int i = 0; i < 3000; ++i)
        word += i % 7 == 0    ? QStringLiteral("&amp;")
                : i % 11 == 0 ? QStringLiteral("\U0001F600")
                              : QStringLiteral("ab");
    // ... and one where a place to wrap falls on every third character's second half.
    word += QStringLiteral(" ") + QStringLiteral("a\U0001F600").repeated(1000);
    const QString broken = BreakLongWords(QStringLiteral("до ") + word + QStringLiteral(" после"));
    EXPECT_EQ(QString(broken).remove(QChar(0x200B)), QStringLiteral("до ") + word + QStringLiteral(" после"));
    EXPECT_GT(broken.count(QChar(0x200B)), word.size() / 100);
    qsizetype run = 0;
    for (qsizetype i = 0; i < broken.size(); ++i) {
        const QChar c = broken.at(i);
        if (c == QChar(0x200B)) {
            EXPECT_FALSE(broken.at(i + 1).isLowSurrogate()) << i;
            const qsizetype amp = broken.lastIndexOf(u'&', i);
            EXPECT_TRUE(amp < 0 || broken.indexOf(u';', amp) < i) << "inside a reference at " << i;
            run = 0;
        } else {
            run = c.isSpace() ? 0 : run + 1;
            EXPECT_LT(run, 200) << i;
        }
    }

    // Shown, the word wraps inside the view's width.
    LightView view;
    view.resize(600, 400);
    view.show();
    view.ShowPage(QStringLiteral("<p>") + QString(20000, u'w') + QStringLiteral("</p>"));
    ASSERT_TRUE(WaitFor([&] { return view.IsComplete(); }));
    EXPECT_LE(view.document()->idealWidth(), view.viewport()->width() + 1);
    EXPECT_EQ(view.toPlainText().remove(QChar(0x200B)).trimmed(), QString(20000, u'w'));
}

TEST(LightView, LongRunOfTextIsCutIntoPartsThatKeepEveryCharacter)
{
    QString run;
    for (int i = 0; i < 300; ++i)
        run += QStringLiteral("слово&amp;\U0001F600") + QString(20, QChar(u'a' + i % 26));
    const QString page = QStringLiteral("<html><body><div class=\"page\"><p><b>начало</b> ") + run
                         + QStringLiteral("</p><p>конец</p></div></body></html>");
    const LightView::Parts parts = SplitIntoLightParts(page, 1000);
    ASSERT_GT(parts.html.size(), 5);
    QString text;
    for (const QString& part : parts.html) {
        EXPECT_TRUE(part.endsWith(QStringLiteral("</html>"))) << part.right(40).toStdString();
        EXPECT_FALSE(part.contains(QRegularExpression(QStringLiteral("&[a-z]*</")))) << "a reference was cut";
        QTextDocument doc;
        doc.setHtml(part);
        text += doc.toPlainText();
    }
    QTextDocument whole;
    whole.setHtml(page);
    EXPECT_EQ(text.remove(u'\n'), whole.toPlainText().remove(u'\n'));

    // Shown, every part is a paragraph of its own: no paragraph grows with the page.
    LightView view;
    view.resize(700, 500);
    view.show();
    view.ShowPage(page.left(page.indexOf(QStringLiteral("<p>"))) + QStringLiteral("<p>") + run.repeated(12)
                  + QStringLiteral("</p></div></body></html>"));
    ASSERT_TRUE(WaitFor([&] { return view.IsComplete(); }));
    int longest = 0;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length());
    EXPECT_GT(view.document()->characterCount(), run.size() * 10);
    EXPECT_LT(longest, 40 * 1024);
}

TEST(LightView, RewriteKeepsPlainPagesIntact)
{
    const QString plain = QStringLiteral("<p class=\"a>b\">x &lt; y</p><br><img src=\"https://appassets/i.png\">");
    EXPECT_EQ(LightView::RewriteExternalCalls(plain), plain);
}

namespace {

// A sheet page: a heading, a table of rows whose number column is widest somewhere in the middle, a closing line.
QString LongTablePage(int rows)
{
    QString body
        = QStringLiteral("<h1>Журнал</h1><table style=\"width:100%\"><tr><th>№</th><th>Дата</th><th></th></tr>\n");
    for (int i = 1; i <= rows; ++i) {
        const QString number = i == rows / 2 ? QStringLiteral("1234567890123") : QString::number(i);
        // ... and its text column too: a long text that has to wrap.
        const QString tail = i == rows / 2 ? QStringLiteral(" длинный текст строки").repeated(30) : QString();
        body += QStringLiteral(
                    "<tr onclick=\"window.external.QueryParameters(%1)\"><td>%2</td><td>строка %1 из журнала%3</td>"
                    "<td>&rarr;</td></tr>\n")
                    .arg(i)
                    .arg(number, tail);
    }
    body += QStringLiteral("</table><p>Конец страницы</p>");
    return SheetPageHtml(body, PageSetup{}, false);
}

QList<QTextTable*> TopTables(QTextDocument* doc)
{
    QList<QTextTable*> tables;
    for (QTextFrame* frame : doc->rootFrame()->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(frame))
            tables << table;
    }
    return tables;
}

qreal CellLeft(QTextTable* table, int row, int column)
{
    return table->document()
        ->documentLayout()
        ->blockBoundingRect(table->cellAt(row, column).firstCursorPosition().block())
        .left();
}

} // namespace

TEST(LightView, SplitCutsOnlyOutermostTableRowsAndKeepsEveryRow)
{
    const QString page = LightView::RewriteExternalCalls(LongTablePage(600));
    const LightView::Parts parts = SplitIntoLightParts(page, 8 * 1024);
    ASSERT_GT(parts.html.size(), 3);
    ASSERT_EQ(parts.columnProbes.size(), parts.html.size());
    EXPECT_TRUE(parts.columnProbes.constFirst().isEmpty());
    static const QRegularExpression row(QStringLiteral("<tr[\\s>]"));
    qsizetype rows = 0;
    for (qsizetype k = 0; k < parts.html.size(); ++k) {
        const QString& part = parts.html[k];
        rows += part.count(row);
        EXPECT_TRUE(part.trimmed().endsWith(QLatin1String("</html>"))) << k;
        if (k == 0)
            continue;
        // Each later part carries the page's styles, opens the sheet and the table again, and goes on a cut.
        EXPECT_TRUE(part.contains(QLatin1String(".page {"))) << k;
        EXPECT_TRUE(part.contains(QLatin1String("<div class=\"page\">"))) << k;
        EXPECT_TRUE(part.contains(QLatin1String("<table border=\"1\""))) << k;
        // The probe holds the head row and the widest number.
        EXPECT_TRUE(parts.columnProbes[k].contains(QStringLiteral("<th>№</th>"))) << k;
        EXPECT_TRUE(parts.columnProbes[k].contains(QLatin1String("1234567890123"))) << k;
    }
    EXPECT_EQ(rows, page.count(row));
    EXPECT_TRUE(parts.html.constLast().contains(QStringLiteral("Конец страницы")));

    // Short pages and tables inside a cell are never cut.
    const QString nested = QStringLiteral("<table><tr><td><table>")
                           + QStringLiteral("<tr><td>x</td></tr>").repeated(2000)
                           + QStringLiteral("</table></td></tr></table>");
    for (const QString& whole : {nested, QStringLiteral("<p>коротко</p>")}) {
        const LightView::Parts one = SplitIntoLightParts(whole, 1024);
        ASSERT_EQ(one.html.size(), 1);
        EXPECT_EQ(one.html.constFirst(), whole);
    }
}

TEST(LightView, LongTableArrivesInPartsThatLineUpAndKeepsEveryRow)
{
    LightView view;
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy complete(&view, &LightView::pageComplete);
    constexpr int kRows = 2000;
    view.ShowPage(LongTablePage(kRows));
    if (complete.isEmpty()) {
        EXPECT_FALSE(view.IsComplete());
        ASSERT_TRUE(complete.wait(120000));
    }
    ASSERT_TRUE(view.IsComplete());

    const QString text = view.toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Журнал")));
    EXPECT_TRUE(text.contains(QStringLiteral("Конец страницы")));
    for (int i = 1; i <= kRows; ++i)
        ASSERT_TRUE(text.contains(QStringLiteral("строка %1 из журнала").arg(i))) << i;

    // The table came in several parts, all bordered, with the same columns as the first.
    const QList<QTextTable*> tables = TopTables(view.document());
    ASSERT_GT(tables.size(), 2);
    int rows = 0;
    for (QTextTable* table : tables) {
        rows += table->rows();
        // Columns taken over from the widest cells still fit the sheet.
        EXPECT_LE(view.document()->documentLayout()->frameBoundingRect(table).right(),
                  view.document()->pageSize().width());
        EXPECT_GT(table->format().border(), 0);
        ASSERT_EQ(table->columns(), 3);
        for (int c = 1; c < 3; ++c)
            EXPECT_NEAR(CellLeft(table, table->rows() - 1, c), CellLeft(tables.first(), 0, c), 0.5) << c;
    }
    EXPECT_EQ(rows, kRows + 1);

    // Clicks on a row of a later part still make the row's call.
    QList<QVariant> calls;
    QObject::connect(&view, &LightView::externalCall, [&](const QString&, const QVariant& arg) { calls << arg; });
    QTextCursor last = view.document()->find(QStringLiteral("строка %1 из журнала").arg(kRows));
    view.setTextCursor(last);
    view.ensureCursorVisible();
    ClickText(view, QStringLiteral("строка %1 из журнала").arg(kRows));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().toInt(), kRows);
}

TEST(LightView, SheetPageKeepsItsLayoutWhenTheWindowChanges)
{
    LightView view;
    view.resize(1200, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy complete(&view, &LightView::pageComplete);
    view.ShowPage(LongTablePage(300));
    ASSERT_TRUE(complete.count() > 0 || complete.wait(60000));
    QTest::qWait(50);
    const QSizeF laidOut = view.document()->documentLayout()->documentSize();
    const int sheet = qRound(210 * view.logicalDpiX() / 25.4);
    EXPECT_EQ(qRound(view.document()->pageSize().width()), sheet);
    // The sheet stands in the middle of a wide window.
    EXPECT_GT(view.viewport()->geometry().left(), 100);
    EXPECT_NEAR(view.viewport()->geometry().center().x(), view.contentsRect().center().x(), 20);

    // Window changes move the sheet; the page is not laid out again.
    QSignalSpy relaidOut(view.document()->documentLayout(), &QAbstractTextDocumentLayout::update);
    for (const QSize size : {QSize(700, 500), QSize(1400, 900), QSize(1000, 700)}) {
        view.resize(size);
        QTest::qWait(30);
        EXPECT_EQ(view.document()->documentLayout()->documentSize(), laidOut);
    }
    EXPECT_EQ(relaidOut.count(), 0);
    EXPECT_EQ(qRound(view.document()->pageSize().width()), sheet);

    // A page without a sheet follows the window as before.
    view.ShowPage(QStringLiteral("<p>Без листа</p>"));
    EXPECT_EQ(view.lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(view.viewport()->geometry().left(), view.contentsRect().left());
}

// The view reads an image's width and height as bare numbers: written in pixels ("48px", as the query block writes
// its provider logo) they would leave the picture at its own size, drawn over the answer's first line.
TEST(LightView, ImageSizesInPixelsBecomeNumbersTheViewReads)
{
    QueryBlockInput query;
    query.queryText = QStringLiteral("Вопрос");
    query.modelId = QStringLiteral("openai/gpt-4o");
    query.modelName = QStringLiteral("GPT-4o");
    const QString block = LightView::RewriteExternalCalls(
        SheetPageHtmlWithHighlight(QueryBlockHtml(query, nullptr, ""), PageSetup{}, false));
    EXPECT_TRUE(block.contains(QStringLiteral("openai.png\" width=\"48\" style=\"max-width:none\"/>")))
        << block.toStdString();
    struct Case {
        const char* tag;
        const char* shown;
    } cases[] = {
        {"<img src=\"a.png\" width='20px' height=\"30 px\">", "<img src=\"a.png\" width=\"20\" height=\"30\">"},
        {"<img src=\"a.png\" WIDTH=12.5px>", "<img src=\"a.png\" WIDTH=\"12.5\">"},
        {"<img src=\"a.png\" width=\"50%\" style=\"max-width:20px\">",
         "<img src=\"a.png\" width=\"50%\" style=\"max-width:20px\">"},
        {"<p title=\"width=5px\">x</p>", "<p title=\"width=5px\">x</p>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LightView::RewriteExternalCalls(QString::fromUtf8(c.tag)), QString::fromUtf8(c.shown)) << c.tag;
}

// The rewrite in one pass: what goes, what is kept, what becomes a link, and how deep nesting is cut.
TEST(LightView, RewriteTurnsCallsIntoLinksAndDropsWhatCannotRunHere)
{
    const QString deep = QStringLiteral("<div>").repeated(40) + u'x' + QStringLiteral("</div>").repeated(40);
    const QString shallow = QStringLiteral("<div>").repeated(32) + u'x' + QStringLiteral("</div>").repeated(32);
    struct Case {
        const char* what;
        QString page;
        QString shown;
    };
    const Case cases[] = {
        {"a template's body is shown where it stands", QStringLiteral("<template><p>тело</p></template>"),
         QStringLiteral("<p>тело</p>")},
        {"a script goes with its body", QStringLiteral("<p>a</p><script>if (a<b) x('</p>');</script><p>b</p>"),
         QStringLiteral("<p>a</p><p>b</p>")},
        {"an unclosed script takes the rest", QStringLiteral("<p>a</p><SCRIPT>x<p>b</p>"), QStringLiteral("<p>a</p>")},
        {"a style is kept, made readable", QStringLiteral("<style>p{color:#111;background:red}</style><p>a</p>"),
         QStringLiteral("<style>p{color:#111}</style><p>a</p>")},
        {"text of a calling element is linked, nested text too",
         QStringLiteral("<td onclick=\"window.external.OpenQueryDoc(42)\">Да <b>жирный</b></td>"),
         QStringLiteral("<td onclick=\"window.external.OpenQueryDoc(42)\"><a href=\"quillora-ext:OpenQueryDoc?n=42\">"
                        "Да </a><b><a href=\"quillora-ext:OpenQueryDoc?n=42\">жирный</a></b></td>")},
        {"a calling element without text gets a sign",
         QStringLiteral("<td onclick=\"window.external.ChangeCheckOnModel(5)\"> </td>"),
         QStringLiteral("<td onclick=\"window.external.ChangeCheckOnModel(5)\"> "
                        "<a href=\"quillora-ext:ChangeCheckOnModel?n=5\">&#9744;</a></td>")},
        {"a calling anchor gets the call as its href and no link inside",
         QStringLiteral("<a href=\"#\" onclick=\"window.external.Open('s')\">т<b>у</b></a>"),
         QStringLiteral("<a href=\"quillora-ext:Open?s=s\"  onclick=\"window.external.Open('s')\">т<b>у</b></a>")},
        {"an anchor inside a calling element keeps its own text",
         QStringLiteral("<p onclick=\"window.external.Go()\"><a href=\"https://e.org/\">в</a> и</p>"),
         QStringLiteral("<p onclick=\"window.external.Go()\"><a href=\"https://e.org/\">в</a>"
                        "<a href=\"quillora-ext:Go\"> и</a></p>")},
        {"an end tag closes what is open inside it", QStringLiteral("<div><b>x</div>y"),
         QStringLiteral("<div><b>x</div>y")},
        {"an end tag of nothing open stays", QStringLiteral("</b>x"), QStringLiteral("</b>x")},
        {"a lone angle is text", QStringLiteral("a < b"), QStringLiteral("a < b")},
        {"a display formula becomes a box", QStringLiteral("<div class=\"math-display\">\\sum</div>"),
         QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"6\" width=\"100%\" "
                        "style=\"border-color:#9aa0a6;\"><tr><td style=\"font-family:monospace;\">\\sum"
                        "</td></tr></table>")},
        {"a table of data gets borders, a background goes",
         QStringLiteral("<table bgcolor=\"red\"><tr><th>h</th></tr><tr><td style=\"background:#000;color:#fff\">a"
                        "</td></tr></table>"),
         QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\"><tr><th>h</th></tr><tr>"
                        "<td style=\"\">a</td></tr></table>")},
        {"a table that lays out gets none, nor does a layout table around a table of data",
         QStringLiteral("<table><tr><td><table><tr><th>h</th></tr></table></td></tr></table>"),
         QStringLiteral("<table border=\"0\" cellspacing=\"0\"><tr><td><table border=\"1\" cellspacing=\"0\" "
                        "cellpadding=\"4\"><tr><th>h</th></tr></table></td></tr></table>")},
        {"a button and a chip stand apart from the text around them",
         QStringLiteral("<div>785 &rarr; 546<button onclick=\"window.external.Go()\">Поиск</button></div>"
                        "<span>Фильтр:</span><a style=\"margin:2px; font-family:'Courier New'; padding:2px\">нет</a>"),
         QStringLiteral(
             "<div>785 &rarr; 546 <button onclick=\"window.external.Go()\"><a href=\"quillora-ext:Go\">"
             "Поиск</a></button> </div><span>Фильтр:</span> <a style=\"margin:2px; font-family:'Courier New'; "
             "padding:2px\">нет</a> ")},
        {"a calling control looks like a link",
         QStringLiteral("<a onclick=\"window.external.Go()\" style=\"background-color:#fff; color:#323130; "
                        "text-decoration:none; font-weight:600;\">Обновить</a>"),
         QStringLiteral("<a href=\"quillora-ext:Go\" onclick=\"window.external.Go()\" style=\"   font-weight:600\">"
                        "Обновить</a>")},
        {"nesting deeper than the view can lay out is shown flat", deep, shallow},
    };
    for (const Case& c : cases) {
        const QString shown = LightView::RewriteExternalCalls(c.page);
        EXPECT_EQ(shown, c.shown) << c.what << ": " << shown.toStdString();
    }
}

// The view ignores the page's size limits for pictures: a picture wider than the page, or taller than the web view
// lets one be, is scaled down, keeping its proportions; a small one keeps its size.
TEST(LightView, PicturesAreBoundedByThePageKeepingTheirProportions)
{
    QTemporaryDir assets;
    ASSERT_TRUE(assets.isValid());
    const QString before = WebHost::Instance().AssetsRoot();
    WebHost::Instance().SetAssetsRoot(assets.path());
    QDir().mkpath(assets.filePath(QStringLiteral("files")));
    struct Case {
        const char* name;
        QSize size;
        bool scaled;
    } cases[] = {
        {"wide.png", QSize(3000, 1000), true},
        {"tall.png", QSize(300, 6000), true},
        {"small.png", QSize(40, 20), false},
    };
    QString page;
    for (const Case& c : cases) {
        QImage picture(c.size, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        ASSERT_TRUE(picture.save(assets.filePath(QStringLiteral("files/") + QLatin1String(c.name))));
        page += QStringLiteral("<p><img src=\"https://appassets/files/") + QLatin1String(c.name)
                + QStringLiteral("\"></p>");
    }
    for (const bool onSheet : {false, true}) {
        SCOPED_TRACE(onSheet);
        LightView view;
        view.resize(700, 500);
        view.show();
        view.ShowPage(onSheet ? SheetPageHtml(page, PageSetup{}, false) : page);
        ASSERT_TRUE(WaitFor([&] { return view.IsComplete(); }));
        const qreal room = onSheet ? view.lineWrapColumnOrWidth() : view.viewport()->width();
        EXPECT_LE(view.document()->idealWidth(), room + 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QVariant shown = view.document()->resource(
                QTextDocument::ImageResource, QUrl(QStringLiteral("https://appassets/files/") + QLatin1String(c.name)));
            const QSize size = (shown.typeId() == QMetaType::QByteArray ? QImage::fromData(shown.toByteArray())
                                                                        : shown.value<QImage>())
                                   .size();
            ASSERT_FALSE(size.isEmpty());
            if (!c.scaled) {
                EXPECT_EQ(size, c.size);
                continue;
            }
            EXPECT_LE(size.width(), room);
            EXPECT_LE(size.height(), 1600);
            EXPECT_NEAR(qreal(size.width()) / size.height(), qreal(c.size.width()) / c.size.height(), 0.05);
        }
    }
    WebHost::Instance().SetAssetsRoot(before);
}

namespace {

// Where the view draws each picture of its page, and the room its paragraph has, in the document's coordinates.
struct ShownPicture {
    QString name;
    QRectF drawn;
    qreal roomLeft = 0;
    qreal roomRight = 0;
};

QList<ShownPicture> ShownPictures(QTextDocument& doc)
{
    QList<ShownPicture> shown;
    doc.size(); // laid out
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            const QTextImageFormat format = fragment.charFormat().toImageFormat();
            const int at = fragment.position() - block.position();
            const QTextLine line = layout->lineForTextPosition(at);
            if (!line.isValid())
                continue;
            QSizeF size(format.width(), format.height());
            if (size.width() <= 0 || size.height() <= 0) {
                const QVariant image = doc.resource(QTextDocument::ImageResource, QUrl(format.name()));
                size = (image.typeId() == QMetaType::QByteArray ? QImage::fromData(image.toByteArray())
                                                                : image.value<QImage>())
                           .size();
            }
            const QPointF origin = layout->position();
            const QRectF drawn(origin.x() + line.cursorToX(at), origin.y() + line.y(), size.width(), size.height());
            // A line as wide as its picture reaches past the paragraph's room: the room is the page's, less the
            // paragraph's margins and indent (where its lines start).
            const qreal right = doc.textWidth() - doc.documentMargin() - block.blockFormat().rightMargin();
            shown.append({format.name().section(u'/', -1), drawn, origin.x() + line.x(), right});
        }
    }
    return shown;
}

} // namespace

// A wide picture in indented content (a list item, a quote, both) keeps to the room of its own paragraph, as one
// at the top does to the page's; its proportions stay.
TEST(LightView, PicturesInIndentedContentKeepToTheirParagraphsRoom)
{
    QTemporaryDir assets;
    ASSERT_TRUE(assets.isValid());
    const QString before = WebHost::Instance().AssetsRoot();
    WebHost::Instance().SetAssetsRoot(assets.path());
    QDir().mkpath(assets.filePath(QStringLiteral("files")));
    QImage wide(QSize(3000, 1000), QImage::Format_RGB32);
    wide.fill(Qt::darkGreen);
    ASSERT_TRUE(wide.save(assets.filePath(QStringLiteral("files/wide.png"))));
    QImage small(QSize(40, 20), QImage::Format_RGB32);
    small.fill(Qt::darkRed);
    ASSERT_TRUE(small.save(assets.filePath(QStringLiteral("files/small.png"))));
    const QString wideTag = QStringLiteral("<img src=\"https://appassets/files/wide.png\">");
    const QString smallTag = QStringLiteral("<img src=\"https://appassets/files/small.png\">");
    const QString page = QStringLiteral("<p>") + wideTag + QStringLiteral("</p><ul><li>") + wideTag
                         + QStringLiteral("<ul><li>") + wideTag + smallTag
                         + QStringLiteral("</li></ul></li></ul><blockquote><p>") + wideTag
                         + QStringLiteral("</p></blockquote><ol><li><blockquote>") + wideTag
                         + QStringLiteral("</blockquote></li></ol>");
    // A long page arrives in parts: the pictures come in a later one.
    const QString filler = QStringLiteral("<p>") + QStringLiteral("слово ").repeated(12000) + QStringLiteral("</p>");
    for (const bool onSheet : {false, true}) {
        for (const bool inParts : {false, true}) {
            SCOPED_TRACE(onSheet);
            SCOPED_TRACE(inParts);
            LightView view;
            view.resize(700, 500);
            view.show();
            const QString body = inParts ? filler + page : page;
            view.ShowPage(onSheet ? SheetPageHtml(body, PageSetup{}, false) : body);
            EXPECT_NE(view.IsComplete(), inParts);
            ASSERT_TRUE(WaitFor([&] { return view.IsComplete(); }));
            const QList<ShownPicture> pictures = ShownPictures(*view.document());
            ASSERT_EQ(pictures.size(), 6);
            qreal topWidth = 0;
            for (const ShownPicture& p : pictures) {
                SCOPED_TRACE(p.drawn.left());
                EXPECT_GE(p.drawn.left(), p.roomLeft - 1);
                EXPECT_LE(p.drawn.right(), p.roomRight + 1);
                if (p.name == QLatin1String("small.png")) {
                    EXPECT_EQ(p.drawn.size().toSize(), QSize(40, 20)); // a small one keeps its size
                    continue;
                }
                EXPECT_NEAR(p.drawn.width() / p.drawn.height(), 3.0, 0.05);
                // As wide as the page lets a picture be, or its paragraph where that has less room.
                if (topWidth == 0)
                    topWidth = p.drawn.width();
                EXPECT_NEAR(p.drawn.width(), std::min(topWidth, p.roomRight - p.roomLeft), 1.5);
            }
        }
    }
    WebHost::Instance().SetAssetsRoot(before);
}

// Each page kind's controls act in the light view as in the web view, or are not shown: the examples page's card,
// its text and its gear; an answer picture's save button; the picture zoom, which only the page's script serves,
// and its overlay (an empty picture: a broken-image sign here) are left out.
TEST(LightView, EveryPageKindsControlsActOrAreNotShown)
{
    CardRecord card;
    card.id = 7;
    card.pos = 1;
    card.caption = QStringLiteral("Перевод письма");
    card.description = QStringLiteral("Переведите письмо на английский");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString examples = FacadeContent(dir.filePath(QStringLiteral("assets.db"))).CardsHtml({card});

    const std::vector<QueryAttachment> pictures{{"png", "picture.png", "image_url"}};
    const QueryBlockInput input = MakeQueryBlockInput(QStringLiteral("вопрос"), QStringLiteral("openai/gpt-4o"),
                                                      QStringLiteral("GPT-4o"), QStringLiteral("OpenAI"), 1, nullptr);
    const QString answer = QueryBlockHtml(input, &pictures, std::string());

    struct Case {
        const char* what;
        const QString& page;
        QString clicked; // the text clicked, in the middle of its first occurrence
        PageCommandKind expected;
        int id;
        QString text;
    };
    const Case cases[] = {
        {"a card's caption", examples, QStringLiteral("Перевод письма"), PageCommandKind::OnFacadeCard, 7, {}},
        {"a card's text", examples, QStringLiteral("английский"), PageCommandKind::OnFacadeCard, 7, {}},
        {"a card's gear", examples, QStringLiteral("\u2699"), PageCommandKind::OnFacadeSettings, 7, {}},
        {"a picture's save button", answer, QStringLiteral("\uE896"), PageCommandKind::SaveImage, 0,
         QStringLiteral("https://appassets/files/picture.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LightView view;
        view.resize(800, 600);
        view.show();
        QList<PageCall> calls;
        QObject::connect(&view, &LightView::pageCall, [&](const PageCall& call) { calls.append(call); });
        view.ShowPage(c.page);
        ASSERT_TRUE(WaitFor([&] { return view.IsComplete(); }));
        ClickMiddleOf(view, c.clicked);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].kind, c.expected);
        EXPECT_EQ(calls[0].id, c.id);
        EXPECT_EQ(calls[0].text, c.text);
    }

    // The zoom button and the overlay's empty picture are not in the light page; the answer's picture is.
    const QString shown = LightView::RewriteExternalCalls(answer);
    EXPECT_FALSE(shown.contains(QLatin1String("openModal"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1String("img-modal")));
    EXPECT_FALSE(shown.contains(QLatin1String("src=\"\"")));
    EXPECT_TRUE(shown.contains(QLatin1String("https://appassets/files/picture.png")));
}

// A table of data is drawn with borders round it and its cells; a table that lays the page out (a header beside
// its button, a spacer cell between two cards) has none, neither round it nor round any of its cells.
TEST(LightView, OnlyTablesOfDataAreDrawnWithBorders)
{
    LightView view;
    view.resize(800, 600);
    view.ShowPage(QStringLiteral("<table width='100%' border='0'><tr><td>Управление балансом</td><td width='4%'></td>"
                                 "<td style='text-align:right'>справа</td></tr></table>"
                                 "<table><tr><td>без рамки</td></tr></table>"
                                 "<table><tr><th>Дата</th><th>Сумма</th></tr><tr><td>1</td><td>2</td></tr></table>"));
    ASSERT_TRUE(WaitFor([&] { return view.IsComplete(); }));
    const QList<QTextTable*> tables = TopTables(view.document());
    ASSERT_EQ(tables.size(), 3);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        QTextTable* table = tables[t];
        const bool data = t == 2;
        EXPECT_EQ(table->format().border() > 0, data);
        for (int r = 0; r < table->rows(); ++r) {
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCellFormat cell = table->cellAt(r, c).format().toTableCellFormat();
                if (!data) {
                    EXPECT_EQ(cell.topBorder(), 0) << r << "," << c;
                    EXPECT_EQ(cell.leftBorder(), 0) << r << "," << c;
                }
            }
        }
    }
}
