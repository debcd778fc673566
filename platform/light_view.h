#pragma once
// The light page view: shows a page without scripts when the web engine cannot run. Calls of
// window.external.<Name>(arg) in onclick attributes become links, dispatched through the same external-call
// signal as the web engine's bridge; assets under https://appassets/ are read from the assets folder.

#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

#include <functional>

class LightView : public QTextBrowser {
    Q_OBJECT
public:
    explicit LightView(QWidget* parent = nullptr);

    void ShowPage(const QString& html);

    // The page with its external calls turned into quillora-ext: links (exposed for tests).
    static QString RewriteExternalCalls(const QString& html);

    std::function<void(const QUrl&)> openExternal;

signals:
    void externalCall(const QString& name, const QVariant& argument);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void OnAnchor(const QUrl& url);
};
