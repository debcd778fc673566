#include "compose/html_ctrl.h"

#include "platform/light_view.h"
#include "platform/web_host.h"

#include <QChildEvent>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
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
        // The page is one control of the dialog: Tab past its last stop goes on to the dialog's next control, and
        // a page with no stop is none itself.
        page_->SetTabLeavesPage();
        connect(page_->Bridge(), &PageBridge::focusLeaving, this, &HtmlCtrl::LeaveFocus);
        connect(page_->Bridge(), &PageBridge::stopsChanged, this, &HtmlCtrl::SetPageStops);
        web_->setFocusPolicy(Qt::ClickFocus);
        web_->installEventFilter(this);
        layout->addWidget(web_);
    } else {
        light_ = new LightView(this);
        light_->setFrameShape(QFrame::NoFrame);
        light_->setContextMenuPolicy(Qt::NoContextMenu);
        light_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        connect(light_, &LightView::externalCall, this, &HtmlCtrl::TakeExternalCall);
        connect(light_, &LightView::pageCall, this, &HtmlCtrl::pageCall);
        // Tab goes through the page's links (Enter follows one), then on to the dialog's next control.
        light_->setFocusPolicy(Qt::StrongFocus);
        light_->installEventFilter(this);
        layout->addWidget(light_);
    }
}

bool HtmlCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
        // The web view's page takes the keys through a child widget made with the page: a Tab stop of the dialog
        // as the view is. The light view's children are left alone: a viewport passes its policy to the view.
        auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
        if (child && web_) {
            child->setFocusPolicy(web_->focusPolicy());
            if (event->type() == QEvent::ChildAdded)
                child->installEventFilter(this);
        }
    } else if (event->type() == QEvent::FocusIn && page_ && watched != web_) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
            page_->EnterByTab(reason == Qt::TabFocusReason);
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The page would keep Escape to itself: it closes the dialog, wherever the focus is in it.
        auto* dialog = qobject_cast<QDialog*>(window());
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && dialog) {
            dialog->reject();
            return true;
        }
        // Ctrl+Tab leaves the page at once for the dialog's next control (with Shift, its previous one); Tab goes
        // through the page's stops first. A page with no stop has the focus only from a click: Tab leaves it.
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        const bool throughPage = ((page_ && web_->focusPolicy() == Qt::StrongFocus) || watched == light_)
                                 && !(key->modifiers() & Qt::ControlModifier);
        if (tab && !(key->modifiers() & Qt::AltModifier) && !throughPage) {
            LeaveFocus(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HtmlCtrl::SetPageStops(bool has)
{
    const Qt::FocusPolicy policy = has ? Qt::StrongFocus : Qt::ClickFocus;
    web_->setFocusPolicy(policy);
    for (QWidget* child : web_->findChildren<QWidget*>())
        child->setFocusPolicy(policy);
}

void HtmlCtrl::LeaveFocus(bool forward)
{
    QWidget* w = this;
    for (int steps = 0; steps < 1000; ++steps) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == this)
            return;
        if (!isAncestorOf(w) && w->window() == window() && (w->focusPolicy() & Qt::TabFocus) && w->isVisible()
            && w->isEnabled()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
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
