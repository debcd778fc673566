#pragma once
// A small page inside a dialog (the request editor's side panel, the chat tree preview): no border, no context
// menu, and the commands its pages send on a click reported through pageCall, read once. Pages start with the
// shared PanelPageHeader() of the page builders.

#include "platform/page_command.h"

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

    // A window.external call of the light view's page: signalled as pageCall when it is a command.
    void TakeExternalCall(const QString& name, const QVariant& argument);

signals:
    void pageCall(const PageCall& call);

protected:
    // Escape in the page closes the dialog; Tab goes through the page's stops, Ctrl+Tab leaves the page.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LeaveFocus(bool forward);
    void SetPageStops(bool has);

    friend void WriteHtmlToView(HtmlCtrl* view, const QString& html);
    QWebEngineView* web_ = nullptr;
    AppWebPage* page_ = nullptr;
    LightView* light_ = nullptr;
};

// Replaces the control's page.
void WriteHtmlToView(HtmlCtrl* view, const QString& html);
