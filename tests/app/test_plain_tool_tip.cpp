#include "platform/plain_text.h"

#include <gtest/gtest.h>

#include <QTextDocument>

// A tool tip shows what it is given as the reader would type it: Qt reads a text that looks like markup as rich
// text, so such a text must come out of the tip's rendering letter for letter, and a plain one stays untouched.
TEST(PlainToolTip, ShowsMarkupAsTextAndKeepsPlainTextAsItIs)
{
    const QString cases[] = {
        QStringLiteral("<b>жирный</b> текст"),
        QStringLiteral("<a href=\"file:///etc/passwd\">ссылка</a>"),
        QStringLiteral("<table><tr><td>x</td></tr></table>"),
        QStringLiteral("<qt>&amp; &lt;"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(Qt::mightBeRichText(text));
        const QString tip = PlainToolTip(text);
        QTextDocument shown;
        shown.setHtml(tip);
        EXPECT_EQ(shown.toPlainText(), text);
    }
    const QString plain = QStringLiteral("Открыть запрос a < b");
    EXPECT_EQ(PlainToolTip(plain), plain);
}
