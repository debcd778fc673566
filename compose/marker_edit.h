#pragma once
// The text control for queries, templates and instructions: template markers are found by a scanner thread and
// coloured by the owner, typing next to markers starts in plain black, and the clipboard sees plain text only.

#include "compose/marker_scanner.h"

#include <QTextEdit>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

enum class MarkerOwner { None, QueryEditor, TemplateCollection, PromptCollection };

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
    bool colouring_ = false;
};

// Colours the given ranges (blue for the template collection, red otherwise) without moving the caret or the
// scroll position; ranges outside the text are skipped. Colour is never removed.
void ApplyMarkerHighlights(CMyRichEditCtrl& editor, const QList<MarkerRange>& ranges);
