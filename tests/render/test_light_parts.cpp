// Cutting a page into the light view's parts: what goes in comes out, row for row and character for character.

#include "render/light_parts.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// Rows of an outermost table and, in its first cell, a table of its own; two styles in the head, and a script whose
// text would open a style taking the rest of the page if it were read as markup.
QString TablePage(int rows)
{
    QString page = QStringLiteral("<html><head><style>.page { width: 180mm }</style><style>td { padding: 2px }</style>"
                                  "<script>if (wide) document.write('<style>');</script></head><body>"
                                  "<div class=\"page\"><table id=\"outer\"><tr><th>№</th><th>Текст</th></tr>\n");
    for (int i = 1; i <= rows; ++i) {
        page += QStringLiteral("<tr><td>%1</td><td><b>строка %1</b> &amp; ещё</td></tr>\n").arg(i);
        if (i == 5)
            page += QStringLiteral("<tr><td><table id=\"inner\">") + QStringLiteral("<tr><td>x</td></tr>").repeated(50)
                    + QStringLiteral("</table></td><td></td></tr>\n");
    }
    return page + QStringLiteral("</table><p>Конец</p></div></body></html>");
}

int Count(const QString& text, const QString& pattern)
{
    return static_cast<int>(text.count(QRegularExpression(pattern)));
}

} // namespace

TEST(LightParts, CutsOnlyBetweenRowsOfTheOutermostTableAndCarriesWhatEachPartNeeds)
{
    struct Case {
        int rows;
        qsizetype partSize;
    };
    for (const Case c : {Case{400, 2048}, Case{400, 8192}, Case{3000, 4096}}) {
        SCOPED_TRACE(c.rows);
        const QString page = TablePage(c.rows);
        const LightParts parts = SplitIntoLightParts(page, c.partSize);
        ASSERT_GT(parts.html.size(), 2);
        ASSERT_EQ(parts.columnProbes.size(), parts.html.size());
        int rows = 0;
        int inner = 0;
        for (qsizetype k = 0; k < parts.html.size(); ++k) {
            const QString& part = parts.html[k];
            rows += Count(part, QStringLiteral("<tr[\\s>]"));
            inner += Count(part, QStringLiteral("<table id=\"inner\">"));
            EXPECT_TRUE(part.trimmed().endsWith(QLatin1String("</html>"))) << k;
            // Cut neither inside a tag nor inside a character reference.
            EXPECT_FALSE(part.contains(QRegularExpression(QStringLiteral("&[a-z]*<")))) << k;
            if (k == 0)
                continue;
            EXPECT_TRUE(part.contains(QLatin1String(".page { width: 180mm }"))) << k;
            EXPECT_TRUE(part.contains(QLatin1String("td { padding: 2px }"))) << k;
            EXPECT_TRUE(part.contains(QLatin1String("<div class=\"page\">"))) << k;
            EXPECT_TRUE(part.contains(QLatin1String("<table id=\"outer\">"))) << k;
            EXPECT_TRUE(parts.columnProbes[k].contains(QStringLiteral("<th>№</th>"))) << k;
        }
        // Every row, once (the reopened table carries no rows of its own), and the inner table whole in one part.
        EXPECT_EQ(rows, Count(page, QStringLiteral("<tr[\\s>]")));
        EXPECT_EQ(inner, 1);
        EXPECT_TRUE(parts.html.constLast().contains(QStringLiteral("Конец")));
    }
}

TEST(LightParts, ShortPagesAndPagesWithNoPlaceToCutStayWhole)
{
    const QString nested = QStringLiteral("<table><tr><td><table>")
                           + QStringLiteral("<tr><td>x</td></tr>").repeated(2000)
                           + QStringLiteral("</table></td></tr></table>");
    for (const QString& whole : {nested, QStringLiteral("<p>коротко</p>"), QString()}) {
        const LightParts one = SplitIntoLightParts(whole, 1024);
        ASSERT_EQ(one.html.size(), 1);
        EXPECT_EQ(one.html.constFirst(), whole);
    }
}

TEST(LightParts, TagsAreReadWithQuotesHoldingAngles)
{
    struct Case {
        QString html;
        bool read;
        QString name;
        bool closing;
        QString onclick;
    };
    const Case cases[] = {
        {QStringLiteral("<td onclick=\"a('>')\">x"), true, QStringLiteral("td"), false, QStringLiteral("a('>')")},
        {QStringLiteral("</TABLE>"), true, QStringLiteral("table"), true, QString()},
        {QStringLiteral("<br/>"), true, QStringLiteral("br"), false, QString()},
        {QStringLiteral("< p>"), false, QString(), false, QString()},
        {QStringLiteral("<p class='open"), false, QString(), false, QString()},
    };
    for (const Case& c : cases) {
        HtmlTag tag;
        ASSERT_EQ(ReadHtmlTag(c.html, 0, tag), c.read) << c.html.toStdString();
        if (!c.read)
            continue;
        EXPECT_EQ(tag.name, c.name);
        EXPECT_EQ(tag.closing, c.closing);
        EXPECT_EQ(tag.onclick, c.onclick);
        EXPECT_EQ(c.html.at(tag.end - 1), u'>');
    }
    EXPECT_TRUE(IsVoidElement(QStringLiteral("img")));
    EXPECT_FALSE(IsVoidElement(QStringLiteral("td")));
}
