/*
 * A plain-text editor that colours markers from a background scanner thread. Each document change
 * is recorded by position, and each text change makes MarkChanged copy the text, caret and
 * recorded edits under mutex_ and wake ScannerLoop. The scanner finds the markers near the edits
 * and the caret, or all of them on a full scan, and queues markerRanges back to the UI thread.
 * ApplyMarkerHighlights colours given ranges with colouring_ set, so its own format changes are
 * neither recorded nor rescanned. Scans run only between StartMarkerThread and StopMarkerThread,
 * which the destructor also calls.
 */
#include "compose/marker_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <chrono>

CMyRichEditCtrl::CMyRichEditCtrl(QWidget* parent)
    : QTextEdit(parent)
{
    setAcceptRichText(false);
    // Edits are recorded only outside colouring: marker formatting would otherwise widen the
    // edited span of the next scan.
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int removed, int added) {
        if (!colouring_)
            edits_.append({position, removed, added});
    });
    connect(this, &QTextEdit::textChanged, this, [this] {
        // Without this check, every colouring pass would schedule another scan of the same text.
        if (colouring_)
            return;
        // Pasted, cut or undone text is scanned as typed text is.
        MarkChanged();
        // Only the two collection owners get their text reported on each change.
        if (onTextEdited && (owner_ == MarkerOwner::TemplateCollection || owner_ == MarkerOwner::PromptCollection))
            onTextEdited(toPlainText());
    });
}

CMyRichEditCtrl::~CMyRichEditCtrl() { StopMarkerThread(); }

void CMyRichEditCtrl::StartMarkerThread()
{
    // Starting again while the thread runs does nothing.
    if (scanner_.joinable())
        return;
    stop_.store(false);
    scanner_ = std::thread([this] { ScannerLoop(); });
}

void CMyRichEditCtrl::StopMarkerThread()
{
    if (!scanner_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so the scanner cannot test its wait predicate, miss the flag and go
        // to sleep.
        stop_.store(true);
    }
    wake_.notify_all();
    // Blocks until the loop returns, which can take the rest of a scan plus its 100 ms pause.
    scanner_.join();
}

void CMyRichEditCtrl::OnEnChange()
{
    // Outside the textChanged path, a rescan happens only when a full scan has been asked for.
    if (fullScan_.load())
        MarkChanged();
}

void CMyRichEditCtrl::MarkChanged()
{
    // The scanner never reads the widget: it works on this snapshot, taken on the UI thread.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshotText_ = toPlainText();
        snapshotCaret_ = textCursor().selectionStart();
        // Appended, not replaced: if the scanner is behind, edits of several snapshots add up
        // until it swaps them out.
        snapshotEdits_.append(edits_);
        edits_.clear();
        // A full scan asked for belongs to this snapshot, never to an older one the scanner may be reading.
        if (fullScan_.exchange(false))
            snapshotFull_ = true;
        changed_.store(true);
    }
    wake_.notify_all();
}

void CMyRichEditCtrl::ScannerLoop()
{
    using namespace std::chrono_literals;
    for (;;) {
        QString text;
        int caret = 0;
        bool full = false;
        QList<TextEdit> edits;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Wakes on stop or change, or after 100 ms at most, when the predicate is checked
            // again.
            wake_.wait_for(lock, 100ms, [this] { return stop_.load() || changed_.load(); });
            if (stop_.load())
                return;
            if (!changed_.load())
                continue;
            // Cleared before the scan, so an edit made during the scan leads to another one.
            changed_.store(false);
            text = snapshotText_;
            caret = snapshotCaret_;
            full = snapshotFull_;
            snapshotFull_ = false;
            edits.swap(snapshotEdits_);
        }
        QList<MarkerRange> ranges;
        bool post = true;
        if (full) {
            ranges = ScanAllMarkers(text);
        } else {
            // The marker at the caret and every marker an edit since the last scan touched: a paste or fast
            // typing can complete several markers between two scans.
            const QList<MarkerRange> all = ScanAllMarkers(text);
            const auto span = EditedSpan(edits);
            ranges = span ? MarkersTouching(all, std::min(span->first, caret), std::max(span->second, caret))
                          : MarkersTouching(all, caret, caret);
            // A partial scan that touched no marker posts nothing; a full scan posts even an empty
            // list.
            post = !ranges.isEmpty();
        }
        if (post) {
            // Dropped by Qt when the control is gone before the call runs.
            QMetaObject::invokeMethod(
                this, [this, ranges] { emit markerRanges(ranges); }, Qt::QueuedConnection);
        }
        std::this_thread::sleep_for(100ms); // at most one scan per 100 ms
    }
}

void CMyRichEditCtrl::SetText(const QString& text)
{
    // QTextEdit gives the whole new text the format at the old caret, which may be a marker's colour.
    setCurrentCharFormat(QTextCharFormat());
    setPlainText(text);
}

// Merges edits into one span in the coordinates of the final text. Inserting 3 at 5 gives (5,8);
// then inserting 1 at 2 shifts both ends by one and widens to (2,9), covering both inserts. Empty
// input gives no span.
std::optional<std::pair<int, int>> EditedSpan(const QList<TextEdit>& edits)
{
    std::optional<std::pair<int, int>> span;
    for (const TextEdit& e : edits) {
        const int delta = e.added - e.removed;
        if (span) {
            // Positions after the edit shift with it; those inside the removed part collapse onto it.
            auto& [first, last] = *span;
            if (first >= e.position + e.removed)
                first += delta;
            else if (first > e.position)
                first = e.position;
            if (last >= e.position + e.removed)
                last += delta;
            else if (last > e.position)
                last = e.position + e.added;
            first = std::min(first, e.position);
            last = std::max(last, e.position + e.added);
        } else {
            span = std::make_pair(e.position, e.position + e.added);
        }
    }
    return span;
}

// Relies on markers sorted by start: the loop stops at the first one past last. Bounds are
// inclusive, so with first = last = 15 a marker 10..15 ends at the caret and still counts.
QList<MarkerRange> MarkersTouching(const QList<MarkerRange>& markers, int first, int last)
{
    QList<MarkerRange> out;
    for (const MarkerRange& m : markers) {
        if (m.start > last)
            break;
        if (m.end >= first)
            out.append(m);
    }
    return out;
}

// True when typed text should not take the format before the caret: at the document start, after a
// ']' unless '[' is typed, or after a line break when the first character other than spaces, tabs
// and line breaks within the next 50 is '['.
bool CMyRichEditCtrl::NeedsPlainFormat(int position, const QString& typed) const
{
    if (position == 0)
        return true;
    const QString text = toPlainText();
    // A position past the text gives false.
    if (position > text.size())
        return false;
    const QChar before = text.at(position - 1);
    if (before == u'\n' || before == u'\r') {
        for (int k = position; k < text.size() && k < position + 50; ++k) {
            const QChar c = text.at(k);
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
                continue;
            return c == u'[';
        }
        return false;
    }
    return before == u']' && typed != QStringLiteral("[");
}

// Moves the caret to position and makes black, normal-weight text the format for what is typed
// next.
void CMyRichEditCtrl::ResetTypingFormat(int position)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(position);
    setTextCursor(cursor);
    QTextCharFormat plain;
    plain.setForeground(QColor(Qt::black));
    plain.setFontWeight(QFont::Normal);
    mergeCurrentCharFormat(plain);
}

void CMyRichEditCtrl::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (ctrl && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        // Tab is text here; Ctrl+Tab leaves the box, as in every text box of the toolkit.
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        // The text box's own focusNextPrevChild keeps the focus while it takes Tab as text.
        QWidget::focusNextPrevChild(!back);
        event->accept();
        return;
    }
    // Ctrl+W is taken in every editor but inserts a marker only in the template collection.
    if (ctrl && event->key() == Qt::Key_W) {
        if (owner_ == MarkerOwner::TemplateCollection)
            InsertTemplateMarker();
        event->accept();
        return;
    }
    if (ctrl && event->key() == Qt::Key_C) {
        CopyPlainText();
        event->accept();
        return;
    }
    const QString typed = event->text();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter, Tab, or text whose first character is not a control character, typed without Ctrl.
    const bool printable = enter || event->key() == Qt::Key_Tab
                           || (!typed.isEmpty() && !typed.at(0).isNull() && typed.at(0).unicode() >= 0x20 && !ctrl);
    if (printable && !isReadOnly()) {
        const int position = textCursor().selectionEnd();
        if (NeedsPlainFormat(position, typed))
            ResetTypingFormat(position);
    }
    QTextEdit::keyPressEvent(event);
    // The new line starts plain, so it never carries a marker's colour from the line above.
    if (enter && !isReadOnly())
        ResetTypingFormat(textCursor().selectionEnd());
}

// Without a selection, inserts "[**]" with the caret after it. A selection is wrapped in "[*" and
// "*]", with leading whitespace outside it as one space, trailing whitespace as one space and
// trailing line breaks as one line break: " abc  " becomes " [*abc*] ", "abc\n\n" becomes
// "[*abc*]\n".
void CMyRichEditCtrl::InsertTemplateMarker()
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        cursor.insertText(QStringLiteral("[**]"));
        setTextCursor(cursor);
        return;
    }
    QString text = cursor.selection().toPlainText();
    auto isWhite = [](QChar c) { return c.isSpace(); };
    if (text.startsWith(u' ')) {
        qsizetype k = 0;
        while (k < text.size() && isWhite(text.at(k)))
            ++k;
        text = QStringLiteral(" [*") + text.mid(k);
    } else {
        text = QStringLiteral("[*") + text;
    }
    if (text.endsWith(u' ')) {
        qsizetype k = text.size();
        while (k > 0 && isWhite(text.at(k - 1)))
            --k;
        text = text.left(k) + QStringLiteral("*] ");
    } else if (text.endsWith(u'\n')) {
        qsizetype k = text.size();
        while (k > 0 && text.at(k - 1) == u'\n')
            --k;
        text = text.left(k) + QStringLiteral("*]\n");
    } else {
        text += QStringLiteral("*]");
    }
    cursor.insertText(text);
    setTextCursor(cursor);
}

void CMyRichEditCtrl::CopyPlainText()
{
    const QString selected = textCursor().selection().toPlainText();
    // An empty selection leaves the clipboard as it was.
    if (selected.isEmpty())
        return;
    QApplication::clipboard()->setText(selected); // plain text only, never the formatted fragment
}

void CMyRichEditCtrl::PasteText()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasText())
        return;
    insertFromMimeData(data);
}

// Drags and Qt's own copy also carry plain text only.
QMimeData* CMyRichEditCtrl::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    data->setText(textCursor().selection().toPlainText());
    return data;
}

bool CMyRichEditCtrl::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

// Only the text of the data is inserted, replacing the selection; any rich format is dropped.
void CMyRichEditCtrl::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText() || isReadOnly())
        return;
    QTextCursor cursor = textCursor();
    cursor.insertText(source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CMyRichEditCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    // Built on each open, so the enabled states follow the current selection, undo stack and
    // clipboard.
    QMenu menu(this);
    const bool selection = textCursor().hasSelection();
    QAction* undoAction = menu.addAction(QStringLiteral("&Отменить\tCtrl+Z"), this, &QTextEdit::undo);
    undoAction->setEnabled(document()->isUndoAvailable());
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Копировать\tCtrl+C"), this, &CMyRichEditCtrl::CopyPlainText)->setEnabled(selection);
    menu.addAction(QStringLiteral("&Вырезать\tCtrl+X"), this,
                   [this] {
                       CopyPlainText();
                       textCursor().removeSelectedText();
                   })
        ->setEnabled(selection);
    const QMimeData* clip = QApplication::clipboard()->mimeData();
    menu.addAction(QStringLiteral("&Вставить\tCtrl+V"), this, &CMyRichEditCtrl::PasteText)
        ->setEnabled(clip && clip->hasText());
    if (owner_ == MarkerOwner::TemplateCollection)
        menu.addAction(QStringLiteral("&Вставить шаблонную метку\tCtrl+W"), this,
                       &CMyRichEditCtrl::InsertTemplateMarker);
    menu.addAction(QStringLiteral("&Удалить\tDel"), this, [this] { textCursor().removeSelectedText(); })
        ->setEnabled(selection);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Выделить &все\tCtrl+A"), this, &QTextEdit::selectAll);
    menu.exec(event->globalPos());
}

void ApplyMarkerHighlights(CMyRichEditCtrl& editor, const QList<MarkerRange>& ranges)
{
    QTextDocument* doc = editor.document();
    // Ranges may come from an older snapshot: with a length of 20, a range 18..25 is skipped
    // below.
    const int length = doc->characterCount() - 1; // without the final paragraph separator
    // Formatting can move the view; both scroll positions are put back afterwards.
    const int hscroll = editor.horizontalScrollBar()->value();
    const int vscroll = editor.verticalScrollBar()->value();
    QTextCharFormat format;
    // Blue for the template collection, red for every other owner.
    format.setForeground(editor.Owner() == MarkerOwner::TemplateCollection ? QColor(0, 0, 255) : QColor(255, 0, 0));

    editor.colouring_ = true;
    editor.setUpdatesEnabled(false);
    // Colouring joins the last edit step, so it never becomes an undo step of its own.
    QTextCursor cursor(doc);
    // With no undo step yet, the colouring gets a block of its own and the stacks are cleared
    // after it, so even the first colouring cannot be undone.
    const bool joinable = doc->availableUndoSteps() > 0;
    if (joinable)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    for (const MarkerRange& r : ranges) {
        // Also skips negative starts and empty or reversed ranges.
        if (r.start < 0 || length < r.end || r.start >= r.end)
            continue;
        cursor.setPosition(r.start);
        cursor.setPosition(r.end, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
    if (!joinable)
        doc->clearUndoRedoStacks();
    editor.horizontalScrollBar()->setValue(hscroll);
    editor.verticalScrollBar()->setValue(vscroll);
    editor.setUpdatesEnabled(true);
    editor.colouring_ = false;
}
