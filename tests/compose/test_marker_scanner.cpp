#include "compose/marker_scanner.h"

#include <gtest/gtest.h>

namespace {

QList<std::pair<int, int>> Spans(const QString& text)
{
    QList<std::pair<int, int>> out;
    for (const auto& r : ScanAllMarkers(text))
        out.append({r.start, r.end});
    return out;
}

} // namespace

TEST(MarkerScanner, FindsMarkersAsTheSyntaxDefines)
{
    using S = QList<std::pair<int, int>>;
    struct Case {
        QString text;
        S spans;
    } cases[] = {
        {QString(), {}},
        {QStringLiteral("[**]"), {{0, 4}}},
        {QStringLiteral("[* name *]"), {{0, 10}}},
        {QStringLiteral("[ *a*b* ]"), {{0, 9}}}, // "*b" is not followed by "]", so the run goes on to "* ]"
        {QStringLiteral("[*"), {}},
        {QStringLiteral("[*]"), {}},
        {QStringLiteral("x [*a*] y [*b*]"), {{2, 7}, {10, 15}}},
        {QStringLiteral("[\n*x*]"), {{0, 6}}}, // blanks after "[" may hold a line break
        {QStringLiteral("[*x*\n]"), {{0, 6}}}, // and so may blanks before "]"
        {QStringLiteral("[*a\nb*]"), {}}, // the inner run never crosses a line
        {QStringLiteral("[[*a*]"), {{1, 6}}},
        {QStringLiteral("[*a*][*b*]"), {{0, 5}, {5, 10}}},
        {QStringLiteral("[*[*a*]*]"), {{0, 7}}}, // shortest match from the first "["
        {QStringLiteral("[*Имя клиента*]"), {{0, 15}}},
        {QStringLiteral("😀[*😀*]"), {{2, 8}}}, // positions are UTF-16 units
        {QStringLiteral("[* a * b *]"), {{0, 11}}},
        {QStringLiteral("[*a* x]"), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Spans(c.text), c.spans) << c.text.toStdString();
}

TEST(MarkerScanner, CaretScanIncludesBothEnds)
{
    const QString text = QStringLiteral("ab [*x*] cd [*y*]");
    EXPECT_TRUE(ScanMarkerAtCaret(text, 2).isEmpty());
    for (int caret : {3, 5, 8}) {
        const auto found = ScanMarkerAtCaret(text, caret);
        ASSERT_EQ(found.size(), 1) << caret;
        EXPECT_EQ(found[0].start, 3);
        EXPECT_EQ(found[0].end, 8);
    }
    EXPECT_EQ(ScanMarkerAtCaret(text, 17).value(0).start, 12);
    EXPECT_TRUE(ScanMarkerAtCaret(text, 10).isEmpty());
}

TEST(MarkerScanner, PathologicalLinesStayCorrect)
{
    // Many openings and stars without a closing: a backtracking matcher would be quadratic here.
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("[*a*");
    EXPECT_TRUE(ScanAllMarkers(text).isEmpty());
    text += u']';
    const auto found = ScanAllMarkers(text);
    ASSERT_EQ(found.size(), 1);
    // The first "[*" opens, and the inner run reaches the only "*]".
    EXPECT_EQ(found[0].start, 0);
    EXPECT_EQ(found[0].end, text.size());
    EXPECT_TRUE(ContainsTemplateMarker(text));
}
