// Outside text in a page, whatever right-to-left letters or bidi controls it holds, keeps the program's own words
// beside it in their order, as the web engine and the light view (Qt's rich text) draw them.
#include "core/html_text.h"
#include "web_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QJsonArray>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWebEnginePage>

#include <algorithm>
#include <functional>

namespace {

// The program's words after a name: a number and letters; right-to-left text before them would pull the number
// (and the blank before it) into its own order.
const QString kAfter = QStringLiteral(" 5 запросов, конец");

struct Piece {
    const char* page; // where the program writes outside text this way
    std::function<QString(const QString& name)> html;
};

const Piece kPieces[] = {
    {"chat info: a model's line",
     [](const QString& name) { return HtmlBuilder().Raw(u"Модель ").Text(name).Raw(kAfter).Take(); }},
    {"journal and models page: a filter chip",
     [](const QString& name) { return QStringLiteral("название: ") + HtmlEscapeText(name) + kAfter; }},
    {"error and query text over lines",
     [](const QString& name) {
         return QStringLiteral("Запрос: ") + HtmlLines(name + QStringLiteral("\nвторая строка")) + kAfter;
     }},
    {"card: category and subcategory",
     [](const QString& name) {
         return HtmlEscapeText(name) + QStringLiteral(" \u00B7 ") + HtmlEscapeText(name) + kAfter;
     }},
};

const struct {
    const char* what;
    QString name;
} kNames[] = {
    {"right-to-left override", QStringLiteral("\u202Eabc")},
    {"Hebrew letters", QStringLiteral("\u05E9\u05DC\u05D5\u05DD")},
    {"override with Hebrew and an open isolate", QStringLiteral("\u202E\u05D0\u05D1 x\u2067y")},
    {"Arabic letters and digits", QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0661\u0662")},
};

// The program's characters "5", "з" and "к" after the name must stand left to right in that order, all right
// of every character of the line before them (the name is set apart as a whole before them).
::testing::AssertionResult InOrder(const QList<double>& after, double nameRight)
{
    for (qsizetype i = 0; i < after.size(); ++i) {
        if (after[i] + 0.5 < nameRight)
            return ::testing::AssertionFailure()
                   << "character " << i << " at " << after[i] << " is left of the name, " << nameRight;
        if (i > 0 && after[i] <= after[i - 1])
            return ::testing::AssertionFailure()
                   << "character " << i << " at " << after[i] << " is not right of " << after[i - 1];
    }
    return ::testing::AssertionSuccess();
}

// The last line's (the program's words after the name) x positions of "5", "з", "к", and the right edge of
// the characters of that line before them, as the web engine lays the paragraph out.
bool WebPositions(QWebEnginePage& page, const QString& html, QList<double>& after, double& nameRight)
{
    bool loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, &page, [&](bool) { loaded = true; });
    page.setHtml(QStringLiteral("<!DOCTYPE html><html><body style='font:16px sans-serif'><p id='p' "
                                "style='white-space:nowrap'>")
                 + html + QStringLiteral("</p></body></html>"));
    if (!WaitFor([&] { return loaded; }, 20000))
        return false;
    const QVariant got = EvalIn(&page, QStringLiteral(R"JS((function () {
      var p = document.getElementById('p'), nodes = [], w = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
      while (w.nextNode()) nodes.push(w.currentNode);
      var last = nodes[nodes.length - 1], s = last.data, at = s.lastIndexOf(' 5 ');
      function box(node, i) {
        var r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect();
      }
      var right = 0;
      for (var i = 0; i < at; ++i) { var b = box(last, i); if (b.width > 0) right = Math.max(right, b.right); }
      var after = ['5', 'з', 'к'].map(function (c) { return box(last, s.indexOf(c, at)).left; });
      return [right, after];
    })())JS"));
    const QVariantList list = got.toList();
    if (list.size() != 2)
        return false;
    nameRight = list[0].toDouble();
    after.clear();
    for (const QVariant& x : list[1].toList())
        after.append(x.toDouble());
    return true;
}

// The same, as the light view's rich text lays it out.
void LightPositions(const QString& html, QList<double>& after, double& nameRight)
{
    QTextDocument doc;
    doc.setHtml(QStringLiteral("<p>") + html + QStringLiteral("</p>"));
    doc.setTextWidth(100000);
    doc.documentLayout()->documentSize();
    QTextBlock block = doc.lastBlock();
    while (block.isValid() && !block.text().contains(QStringLiteral(" 5 ")))
        block = block.previous();
    ASSERT_TRUE(block.isValid());
    const QString text = block.text();
    QTextLayout* layout = block.layout();
    const QTextLine line = layout->lineForTextPosition(static_cast<int>(text.lastIndexOf(QStringLiteral(" 5 "))));
    ASSERT_TRUE(line.isValid());
    const int at = static_cast<int>(text.lastIndexOf(QStringLiteral(" 5 ")));
    nameRight = 0;
    for (int i = line.textStart(); i < at; ++i) {
        if (text[i].category() != QChar::Other_Format)
            nameRight = std::max({nameRight, line.cursorToX(i), line.cursorToX(i + 1)});
    }
    after.clear();
    for (const QChar c : {QChar(u'5'), QChar(u'з'), QChar(u'к')})
        after.append(line.cursorToX(static_cast<int>(text.indexOf(c, at))));
}

} // namespace

TEST(BidiIsolation, TheProgramsWordsAfterANameKeepTheirOrderInTheWebEngineAndTheLightView)
{
    QWebEnginePage page;
    for (const Piece& piece : kPieces) {
        for (const auto& name : kNames) {
            SCOPED_TRACE(std::string(piece.page) + ", " + name.what);
            const QString html = piece.html(name.name);
            // The markup holds no bidi control as itself: each is a reference a reader of the source sees.
            for (const char16_t control : {u'\u202E', u'\u2067', u'\u2068', u'\u2069', u'\u202C'})
                EXPECT_FALSE(html.contains(QChar(control))) << int(control);
            QList<double> after;
            double nameRight = 0;
            ASSERT_TRUE(WebPositions(page, html, after, nameRight));
            EXPECT_TRUE(InOrder(after, nameRight)) << "web engine: " << html.toStdString();
            ASSERT_NO_FATAL_FAILURE(LightPositions(html, after, nameRight));
            EXPECT_TRUE(InOrder(after, nameRight)) << "light view: " << html.toStdString();
        }
    }
}
