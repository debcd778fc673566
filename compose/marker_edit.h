#pragma once
// The text control for queries, templates and instructions: template markers are found by a scanner thread and
// coloured by the owner, typing next to markers starts in plain black, and the clipboard sees plain text only.

#include "compose/marker_scanner.h"

#include <QTextEdit>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

enum class MarkerOwner {
    None,
    QueryEditor,
    TemplateCollection,
    PromptCollection
};

struct TextEdit {
    int position = 0;
    int removed = 0;
    int added = 0;
};

// The span [first, last] of the text (both ends included) that the edits, in order, changed, in the positions
// of the text after the last of them; nothing when there were none.
std::optional<std::pair<int, int>> EditedSpan(const QList<TextEdit>& edits);
// The markers of the text that touch the span, in order.
QList<MarkerRange> MarkersTouching(const QList<MarkerRange>& markers, int first, int last);

class CMyRichEditCtrl : public QTextEdit {
    Q_OBJECT
public:
    explicit CMyRichEditCtrl(QWidget* parent = nullptr);
    ~CMyRichEditCtrl() override;

    // Set by the owning dialog before it starts the scanner; decides colour and the marker command.
    void SetOwner(MarkerOwner owner) { owner_ = owner; }
    MarkerOwner Owner() const { return owner_; }

    // The next scan covers the whole text (set before the whole text is replaced).
    void SetFullScan() { fullScan_.store(true); }
    // Replaces the whole text with plain black text (the format of the old caret position is not carried over).
    void SetText(const QString& text);

    void StartMarkerThread();
    void StopMarkerThread();
    // The change notification; owners call it once right after starting the scanner.
    void OnEnChange();

    void InsertTemplateMarker();
    void CopyPlainText();
    void PasteText();

    // Called with the whole text after every edit (collection dialogs write it into their tree).
    std::function<void(const QString&)> onTextEdited;

signals:
    // Found markers, delivered on the UI thread; the owner colours them with ApplyMarkerHighlights.
    void markerRanges(const QList<MarkerRange>& ranges);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    friend void ApplyMarkerHighlights(CMyRichEditCtrl& editor, const QList<MarkerRange>& ranges);
    void MarkChanged();
    void ResetTypingFormat(int position);
    bool NeedsPlainFormat(int position, const QString& typed) const;
    void ScannerLoop();

    MarkerOwner owner_ = MarkerOwner::None;
    std::thread scanner_;
    std::atomic<bool> fullScan_{true};
    std::atomic<bool> stop_{false};
    std::atomic<bool> changed_{false};
    std::mutex mutex_; // guards the snapshot and the wake-up
    std::condition_variable wake_;
    QString snapshotText_;
    int snapshotCaret_ = 0;
    bool snapshotFull_ = false; // the snapshot is to be scanned whole
    // The edits (position, removed, added) since the last snapshot, and those the scanner has not read yet: the
    // markers they touch are coloured, however many edits come between two scans.
    QList<TextEdit> edits_;
    QList<TextEdit> snapshotEdits_;
    bool colouring_ = false;
};

// Colours the given ranges (blue for the template collection, red otherwise) without moving the caret or the
// scroll position; ranges outside the text are skipped. Colour is never removed.
void ApplyMarkerHighlights(CMyRichEditCtrl& editor, const QList<MarkerRange>& ranges);
