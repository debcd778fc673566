#include "platform/light_view.h"

#include "render/page_commands.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Clicks the first occurrence of text in the view.
void ClickText(LightView& view, const QString& text)
{
    QTextCursor cursor = view.document()->find(text);
    ASSERT_FALSE(cursor.isNull()) << text.toStdString();
    cursor.setPosition(cursor.selectionStart() + 1);
    const QRect rect = view.cursorRect(cursor);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

} // namespace

TEST(LightView, ExternalCallsInOnclickBecomeClickableLinks)
{
    LightView view;
    view.resize(800, 600);
    view.show();
    QList<QPair<QString, QVariant>> calls;
    QList<QUrl> opened;
    QObject::connect(&view, &LightView::externalCall,
                     [&](const QString& name, const QVariant& arg) { calls.append({name, arg}); });
    view.openExternal = [&](const QUrl& url) { opened.append(url); };

    view.ShowPage(QStringLiteral(
        "<html><head><script>window.external.MakePayment()</script></head><body>"
        "<table><tr onclick=\"window.external.OpenQueryDoc(42)\"><td>Строка запроса</td><td><b>жирный</b></td></tr></table>"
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

TEST(LightView, StringArgumentsKeepEscapedQuotesAndBackslashes)
{
    LightView view;
    view.resize(400, 300);
    view.show();
    QString got;
    QObject::connect(&view, &LightView::externalCall, [&](const QString&, const QVariant& arg) { got = arg.toString(); });
    // As the pages write it: a JavaScript string escaped for the script, then for the attribute.
    view.ShowPage(QStringLiteral(
        "<p><a href=\"#\" onclick=\"window.external.OpenQueryByIdAswer('it\\&#39;s \\\\ \\x41\\u0411')\">Ид</a></p>"));
    ClickText(view, QStringLiteral("Ид"));
    EXPECT_EQ(got, QStringLiteral("it's \\ AБ"));

    // Whatever the page builders write comes back as the same value.
    for (const QString& id : {QStringLiteral("gen-1'x"), QStringLiteral("a\\b\"c"), QStringLiteral("line\nbreak"),
                              QStringLiteral("<tag>&amp;"), QStringLiteral("Ответ №5")}) {
        got.clear();
        view.ShowPage(QStringLiteral("<p><a href=\"#\" onclick=\"") + OpenQueryByIdAswerCall(id, false) +
                      QStringLiteral("\">Ид</a></p>"));
        ClickText(view, QStringLiteral("Ид"));
        EXPECT_EQ(got, id);
    }
}

TEST(LightView, RewriteKeepsPlainPagesIntact)
{
    const QString plain = QStringLiteral("<p class=\"a>b\">x &lt; y</p><br><img src=\"https://appassets/i.png\">");
    EXPECT_EQ(LightView::RewriteExternalCalls(plain), plain);
}
