/*
 * Exercises the marker edit control, whose background scanner reports marker ranges through the
 * markerRanges signal, together with its helpers for colouring, inserting and copying text. The
 * scanning tests follow one order. They set the owner, connect markerRanges to
 * ApplyMarkerHighlights or to a capture, start the marker thread, and then change the text so a
 * scan runs and emits. Results arrive asynchronously, so the tests wait with QSignalSpy or WaitFor
 * and check colour character by character through ColourAt.
 */
#include "compose/marker_edit.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// Reads the foreground colour of the character at index position: ColourAt(edit, 0) puts the
// cursor at 1 and so reports the first character.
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
        // Connected before the thread starts, so the first emission already colours the text.
        QObject::connect(&edit, &CMyRichEditCtrl::markerRanges,
                         [&](const QList<MarkerRange>& r) { ApplyMarkerHighlights(edit, r); });
        QSignalSpy spy(&edit, &CMyRichEditCtrl::markerRanges);
        edit.StartMarkerThread();
        // Requested before setPlainText, so it applies to the text change that follows.
        edit.SetFullScan();
        edit.setPlainText(QStringLiteral("Напиши [*тема*] кратко"));
        ASSERT_TRUE(spy.wait(5000));
        const QColor expected = owner == MarkerOwner::TemplateCollection ? QColor(0, 0, 255) : QColor(255, 0, 0);
        // "[*тема*]" covers indices 7 to 15, so index 9, the "т", is inside it, while 2 lies in
        // "Напиши" and 17 in "кратко". The template collection colours it blue (0, 0, 255) and the
        // query editor red.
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
    // No text was set, yet the change notification still runs a scan, and the first emission
    // carries an empty list.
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
    // Emissions also arrive while the keys are still going in. Waiting for a single range that
    // ends at 8, just past the "]" at index 7, waits for the finished marker, which starts at the
    // "[" after "ab ".
    ASSERT_TRUE(WaitFor([&] { return last.size() == 1 && last[0].end == 8; }));
    EXPECT_EQ(last[0].start, 3);
}

// Each case selects the whole text before inserting. Empty text gives the empty marker, blanks and
// trailing line breaks at the edges end up outside the marker, and a leading line break stays
// inside it.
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
    // Coloured at once by a direct scan, so no marker thread is needed here.
    ApplyMarkerHighlights(edit, ScanAllMarkers(edit.toPlainText()));
    QTextCursor c = edit.textCursor();
    c.movePosition(QTextCursor::End);
    edit.setTextCursor(c);
    // "yz" lands at indices 5 and 6, right after the red "]". Both characters must stay black
    // rather than take the format before the caret.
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
    // QClipboard::setMimeData takes ownership of this object.
    auto* rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>жирный</b> <i>текст</i>"));
    rich->setText(QStringLiteral("жирный текст"));
    QApplication::clipboard()->setMimeData(rich);
    edit.PasteText();
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("жирный текст"));
    QTextCursor c(edit.document());
    // A cursor at 2 reports the format of index 1, a letter of the bold HTML word, so this checks
    // that the paste dropped the weight.
    c.setPosition(2);
    EXPECT_NE(c.charFormat().fontWeight(), QFont::Bold);

    edit.selectAll();
    edit.CopyPlainText();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), QStringLiteral("жирный текст"));
    EXPECT_FALSE(copied->hasHtml());
}

namespace {

// Every character of every marker of the editor's text has the query editor's red.
bool AllMarkersRed(CMyRichEditCtrl& edit)
{
    const QList<MarkerRange> markers = ScanAllMarkers(edit.toPlainText());
    for (const MarkerRange& m : markers) {
        for (int k = m.start; k < m.end; ++k) {
            if (ColourAt(edit, k) != QColor(255, 0, 0))
                return false;
        }
    }
    // Requiring at least one marker keeps a text with no markers from counting as coloured.
    return !markers.isEmpty();
}

// A query-editor control whose emissions colour its own text. It is shown, its scanner is running,
// and its first scan is past before a test types or pastes.
struct ColouringEditor {
    CMyRichEditCtrl edit;
    ColouringEditor()
    {
        edit.SetOwner(MarkerOwner::QueryEditor);
        QObject::connect(&edit, &CMyRichEditCtrl::markerRanges,
                         [this](const QList<MarkerRange>& r) { ApplyMarkerHighlights(edit, r); });
        edit.show();
        edit.StartMarkerThread();
        edit.OnEnChange();
        QTest::qWait(250); // the first, full scan is over
    }
};

} // namespace

TEST(MarkerEdit, PastedMarkersAreAllColouredAtOnce)
{
    for (const QString& text :
         {QStringLiteral("A [*x*] B [*y*]"), QStringLiteral("[*первая*]\nтекст\n[ *вторая* ] конец")}) {
        ColouringEditor e;
        // The paste is appended after this plain prefix: the caret is moved to its end, and the
        // pause lets the prefix's own scan finish.
        e.edit.setPlainText(QStringLiteral("начало "));
        e.edit.moveCursor(QTextCursor::End);
        QTest::qWait(250);
        QApplication::clipboard()->setText(text);
        e.edit.PasteText();
        EXPECT_TRUE(WaitFor([&] { return AllMarkersRed(e.edit); })) << qPrintable(text);
        EXPECT_EQ(ColourAt(e.edit, 1), QColor(Qt::black)); // the text around them stays black
    }
}

TEST(MarkerEdit, MarkersTypedAtAnySpeedAreAllColoured)
{
    const QString typed = QStringLiteral("Topic [*a*] and [*b*], then [*c*].");
    // Each pause, from 0 to 150 ms between keys, gets a fresh editor.
    for (int pause : {0, 1, 5, 20, 60, 150}) {
        SCOPED_TRACE(pause);
        ColouringEditor e;
        QTest::keyClicks(&e.edit, typed, Qt::NoModifier, pause);
        ASSERT_EQ(e.edit.toPlainText(), typed);
        EXPECT_TRUE(WaitFor([&] { return AllMarkersRed(e.edit); }));
    }
}

TEST(MarkerEdit, ReplacedTextDoesNotTakeTheColourOfTheOldCaret)
{
    ColouringEditor e;
    e.edit.SetFullScan();
    e.edit.SetText(QStringLiteral("[*метка*]"));
    ASSERT_TRUE(WaitFor([&] { return AllMarkersRed(e.edit); }));
    e.edit.moveCursor(QTextCursor::End); // the caret sits in red text
    // The caret still sits after the red "]" of the old text, and SetText must not pass that red
    // on to the new text.
    e.edit.SetText(QStringLiteral("обычный текст"));
    EXPECT_EQ(ColourAt(e.edit, 0), QColor(Qt::black));
    EXPECT_EQ(ColourAt(e.edit, 12), QColor(Qt::black));
}

// EditedSpan folds edit records into one span, or none when there are no edits. The cases read
// each record as position, removed count and added count. For {10, 0, 4} then {8, 4, 0}, the first
// span is 10 to 14, removing 8 to 12 shifts what remains of it to 8 to 10, and the result is 8 to
// 10.
TEST(MarkerEdit, EditedSpanFollowsLaterEdits)
{
    struct Case {
        QList<TextEdit> edits;
        std::optional<std::pair<int, int>> span;
    } cases[] = {
        {{}, std::nullopt},
        {{{5, 0, 3}}, std::make_pair(5, 8)},
        {{{5, 0, 3}, {0, 0, 2}}, std::make_pair(0, 10)}, // typed earlier in the text: the first span moves on
        {{{10, 0, 1}, {11, 0, 1}, {12, 0, 1}}, std::make_pair(10, 13)}, // fast typing
        {{{10, 0, 4}, {8, 4, 0}}, std::make_pair(8, 10)}, // part of the typed text deleted again
        {{{2, 0, 1}, {20, 0, 1}}, std::make_pair(2, 21)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditedSpan(c.edits), c.span);
}
