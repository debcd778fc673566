#pragma once
// The light page view: shows a page without scripts when the web engine cannot run. Calls of
// window.external.<Name>(arg) in onclick attributes become links, dispatched through the same external-call
// signal as the web engine's bridge; assets under https://appassets/ are read from the assets folder.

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
    void ShowPage(const QString& html);
    bool IsComplete() const { return !preparing_ && pending_.html.isEmpty(); }

    // The page with its external calls turned into quillora-ext: links (exposed for tests).
    static QString RewriteExternalCalls(const QString& html);
    // The page is cut into parts by SplitIntoLightParts (render/light_parts.h).
    using Parts = LightParts;

    std::function<void(const QUrl&)> openExternal;

signals:
    void externalCall(const QString& name, const QVariant& argument);
    void pageComplete();

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnAnchor(const QUrl& url);
    void ShowParts(Parts parts);
    QList<QTextLength> ProbedColumns(const QString& probe);
    void AppendNextPart();
    void CentreSheet();

    QFutureWatcher<Parts> prepared_; // a long page made ready off the UI thread
    bool preparing_ = false;
    Parts pending_; // parts of the page still to be appended, in order
    QHash<QString, QList<QTextLength>> probed_; // columns of the page's cut tables, by probe
    QTimer feeder_;
    int sheetWidth_ = 0; // the page's sheet in pixels; 0 when the page has none and follows the window
};
