#pragma once
// A small page inside a dialog (the request editor's side panel, the chat tree preview): no border, no context
// menu, and window.external calls of its pages reported through externalCall. Pages start with the shared
// PanelPageHeader() of the page builders.

#include <QString>
#include <QVariant>
#include <QWidget>

class AppWebPage;
class LightView;
class QWebEngineView;

class HtmlCtrl : public QWidget {
    Q_OBJECT
public:
    // Without the web engine the page is shown by the scriptless light view.
    explicit HtmlCtrl(QWidget* parent = nullptr, bool useWebEngine = true);

    QWebEngineView* WebView() const { return web_; }
    LightView* Light() const { return light_; }

signals:
    void externalCall(const QString& name, const QVariant& argument);

private:
    friend void WriteHtmlToView(HtmlCtrl* view, const QString& html);
    QWebEngineView* web_ = nullptr;
    AppWebPage* page_ = nullptr;
    LightView* light_ = nullptr;
};

// Replaces the control's page.
void WriteHtmlToView(HtmlCtrl* view, const QString& html);
