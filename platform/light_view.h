#pragma once
// The light page view: shows a page without scripts when the web engine cannot run. Calls of
// window.external.<Name>(arg) in onclick attributes become links, dispatched through the same external-call
// signal as the web engine's bridge; assets under https://appassets/ are read from the assets folder.

#include "platform/page_command.h"
#include "render/light_parts.h"

#include <QFutureWatcher>
#include <QHash>
#include <QTextLength>
#include <QStringList>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>

class LightView : public QTextBrowser {
    Q_OBJECT
public:
    explicit LightView(QWidget* parent = nullptr);

    // Shows the page. A long page arrives in parts, one per turn of the event loop, so the window stays
    // responsive; pageComplete() tells when the last part is in.
    // keepPlace: the reader stays at the same distance from the top (a page of the same window drawn again).
    void ShowPage(const QString& html, bool keepPlace = false);
    bool IsComplete() const { return !preparing_ && pending_.html.isEmpty(); }

    // The page with its external calls turned into quillora-ext: links (exposed for tests).
    static QString RewriteExternalCalls(const QString& html);
    // The page is cut into parts by SplitIntoLightParts (render/light_parts.h).
    using Parts = LightParts;

    std::function<void(const QUrl&)> openExternal;

signals:
    void externalCall(const QString& name, const QVariant& argument);
    // One of the page's own controls that sends a command (a card, its gear, a picture's save button), read from
    // its onclick text as the web view's bridge reads it.
    void pageCall(const PageCall& call);
    void pageComplete();
    // A clicked link that is neither a web link, nor a call of the program, nor an anchor of the page.
    void linkRefused(const QString& href);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Takes the reader back to keepAt_ as far as the page drawn so far reaches; last: the page is complete.
    void ComeBack(bool last);
    void OnAnchor(const QUrl& url);
    void ShowParts(Parts parts);
    QList<QTextLength> ProbedColumns(const QString& probe);
    void AppendNextPart();
    void CentreSheet();
    // A picture scaled down to the page's width and the web view's largest height.
    QVariant FittedPicture(const QByteArray& bytes) const;
    // Pictures of the paragraphs from the position on that are wider than their paragraph's room are drawn at
    // that width, keeping their proportions.
    void FitPicturesToTheirRoom(int from);

    QFutureWatcher<Parts> prepared_; // a long page made ready off the UI thread
    bool preparing_ = false;
    Parts pending_; // parts of the page still to be appended, in order
    QHash<QString, QList<QTextLength>> probed_; // columns of the page's cut tables, by probe
    QTimer feeder_;
    int keepAt_ = -1; // the scroll offset the page being shown returns to; -1: none
    int sheetWidth_ = 0; // the page's sheet in pixels; 0 when the page has none and follows the window
    int sheetSides_ = 0; // the sheet's left and right padding in pixels
};
