#include "compose/marker_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

namespace {

QColor ColourAt(CMyRichEditCtrl& edit, int position)
{
    QTextCursor c(edit.document());
    c.setPosition(position + 1); // the format of the character before the cursor
    return c.charFormat().foreground().color();
}

} // namespace

TEST(MarkerEdit, ScannerColoursMarkersForItsOwner)
{
    for (auto owner : {MarkerOwner::QueryEditor, MarkerOwner::TemplateCollection}) {
        CMyRichEditCtrl edit;
        edit.SetOwner(owner);
        QObject::connect(&edit, &CMyRichEditCtrl::markerRanges,
                         [&](const QList<MarkerRange>& r) { ApplyMarkerHighlights(edit, r); });
        QSignalSpy spy(&edit, &CMyRichEditCtrl::markerRanges);
        edit.StartMarkerThread();
        edit.SetFullScan();
        edit.setPlainText(QStringLiteral("Напиши [*тема*] кратко"));
        ASSERT_TRUE(spy.wait(5000));
        const QColor expected = owner == MarkerOwner::TemplateCollection ? QColor(0, 0, 255) : QColor(255, 0, 0);
        EXPECT_EQ(ColourAt(edit, 9), expected);
        EXPECT_NE(ColourAt(edit, 2), expected);
        EXPECT_NE(ColourAt(edit, 17), expected);
        // Colouring is not an undo step of its own.
        EXPECT_FALSE(edit.document()->isUndoAvailable());
    }
}

TEST(MarkerEdit, EmptyTextGivesAnEmptyFullScan)
{
    CMyRichEditCtrl edit;
    edit.SetOwner(MarkerOwner::QueryEditor);
    QSignalSpy spy(&edit, &CMyRichEditCtrl::markerRanges);
    edit.StartMarkerThread();
    edit.OnEnChange();
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(spy.at(0).at(0).value<QList<MarkerRange>>().isEmpty());
}

TEST(MarkerEdit, TypedMarkerIsFoundByTheCaretScan)
{
    CMyRichEditCtrl edit;
    edit.SetOwner(MarkerOwner::QueryEditor);
    edit.show();
    QList<MarkerRange> last;
    QObject::connect(&edit, &CMyRichEditCtrl::markerRanges, [&](const QList<MarkerRange>& r) { last = r; });
    edit.StartMarkerThread();
    edit.OnEnChange();
    QTest::keyClicks(&edit, QStringLiteral("ab [*x*]"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return last.size() == 1 && last[0].end == 8; }, 5000));
    EXPECT_EQ(last[0].start, 3);
}

TEST(MarkerEdit, InsertTemplateMarkerWrapsTheSelection)
{
    struct Case {
        QString text;
        QString result;
    } cases[] = {
        {QString(), QStringLiteral("[**]")},
        {QStringLiteral("  word  "), QStringLiteral(" [*word*] ")},
        {QStringLiteral("word\n\n"), QStringLiteral("[*word*]\n")},
        {QStringLiteral("word"), QStringLiteral("[*word*]")},
        {QStringLiteral("\nword"), QStringLiteral("[*\nword*]")},
    };
    for (const auto& c : cases) {
        CMyRichEditCtrl edit;
        edit.setPlainText(c.text);
        edit.selectAll();
        edit.InsertTemplateMarker();
        EXPECT_EQ(edit.toPlainText(), c.result) << c.text.toStdString();
    }
}

TEST(MarkerEdit, CtrlWInsertsOnlyInTheTemplateCollection)
{
    CMyRichEditCtrl query;
    query.SetOwner(MarkerOwner::QueryEditor);
    QTest::keyClick(&query, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(query.toPlainText(), QString());

    CMyRichEditCtrl templates;
    templates.SetOwner(MarkerOwner::TemplateCollection);
    QTest::keyClick(&templates, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(templates.toPlainText(), QStringLiteral("[**]"));
}

TEST(MarkerEdit, TypingAfterAMarkerStartsPlain)
{
    CMyRichEditCtrl edit;
    edit.SetOwner(MarkerOwner::QueryEditor);
    edit.setPlainText(QStringLiteral("[*x*]"));
    ApplyMarkerHighlights(edit, ScanAllMarkers(edit.toPlainText()));
    QTextCursor c = edit.textCursor();
    c.movePosition(QTextCursor::End);
    edit.setTextCursor(c);
    QTest::keyClicks(&edit, QStringLiteral("yz"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("[*x*]yz"));
    EXPECT_EQ(ColourAt(edit, 2), QColor(255, 0, 0));
    EXPECT_EQ(ColourAt(edit, 5), QColor(Qt::black));
    EXPECT_EQ(ColourAt(edit, 6), QColor(Qt::black));
}

TEST(MarkerEdit, ClipboardSeesPlainTextOnly)
{
    CMyRichEditCtrl edit;
    edit.show();
    auto* rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>жирный</b> <i>текст</i>"));
    rich->setText(QStringLiteral("жирный текст"));
    QApplication::clipboard()->setMimeData(rich);
    edit.PasteText();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("жирный текст"));
    QTextCursor c(edit.document());
    c.setPosition(2);
    EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);

    edit.selectAll();
    edit.CopyPlainText();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), QStringLiteral("жирный текст"));
    EXPECT_FALSE(copied->hasHtml());
}
