#include "compose/html_ctrl.h"

#include "platform/light_view.h"
#include "platform/web_host.h"

#include <QVBoxLayout>
#include <QWebEngineView>

HtmlCtrl::HtmlCtrl(QWidget* parent, bool useWebEngine)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (useWebEngine) {
        web_ = new QWebEngineView(this);
        page_ = new AppWebPage(web_);
        web_->setPage(page_);
        web_->setContextMenuPolicy(Qt::NoContextMenu);
        connect(page_->Bridge(), &PageBridge::pageCall, this, &HtmlCtrl::pageCall);
        layout->addWidget(web_);
    } else {
        light_ = new LightView(this);
        light_->setFrameShape(QFrame::NoFrame);
        light_->setContextMenuPolicy(Qt::NoContextMenu);
        light_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        connect(light_, &LightView::externalCall, this, &HtmlCtrl::TakeExternalCall);
        layout->addWidget(light_);
    }
}

void HtmlCtrl::TakeExternalCall(const QString& name, const QVariant& argument)
{
    if (const auto call = ParseExternalCall(name, argument))
        emit pageCall(*call);
}

void WriteHtmlToView(HtmlCtrl* view, const QString& html)
{
    if (!view)
        return;
    if (view->page_)
        view->page_->ShowHtml(html, QString());
    else if (view->light_)
        view->light_->ShowPage(html);
}
