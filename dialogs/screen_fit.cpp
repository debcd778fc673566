#include "dialogs/screen_fit.h"

#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <vector>

namespace {

// Moves the window's controls (or the items of its box layout) onto content.
void MoveControls(QWidget* window, QWidget* content, QScrollArea* scroll)
{
    if (auto* old = qobject_cast<QBoxLayout*>(window->layout())) {
        auto* moved = new QBoxLayout(old->direction(), content);
        moved->setContentsMargins(old->contentsMargins());
        moved->setSpacing(old->spacing());
        while (old->count() > 0) {
            const int stretch = old->stretch(0);
            QLayoutItem* item = old->takeAt(0);
            if (QLayout* child = item->layout()) {
                child->setParent(nullptr);
                moved->addLayout(child, stretch);
            } else if (QWidget* widget = item->widget()) {
                moved->addWidget(widget, stretch, item->alignment());
                delete item;
            } else {
                moved->addItem(item);
            }
        }
        delete old;
    }
    // Controls placed by the dialog itself (and any a layout did not take) keep their places on the content.
    std::vector<QWidget*> children;
    for (QObject* child : window->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget != scroll && !widget->isWindow() && !qobject_cast<QSizeGrip*>(widget))
            children.push_back(widget);
    }
    for (QWidget* widget : children) {
        const bool shown = !widget->isHidden();
        widget->setParent(content);
        widget->setVisible(shown);
    }
}

class ScreenFit : public QObject {
public:
    ScreenFit(QWidget* window, std::function<void(QWidget*)> scrolled)
        : QObject(window)
        , window_(window)
        , scrolled_(std::move(scrolled))
    {
        window->installEventFilter(this);
    }

    static ScreenFit* Of(const QWidget* window)
    {
        for (QObject* child : window->children()) {
            if (auto* fit = dynamic_cast<ScreenFit*>(child))
                return fit;
        }
        return nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Show)
            Fit();
        return false;
    }

private:
    void Fit()
    {
        const QSize room = ScreenRoomFor(window_);
        if (!room.isValid())
            return;
        if (window_->layout())
            window_->layout()->activate();
        const QSize need = window_->minimumSize();
        const bool fixed = window_->minimumSize() == window_->maximumSize();
        if (!scroll_ && (need.width() > room.width() || need.height() > room.height()))
            Wrap(need, room, fixed);
        if (window_->width() > room.width() || window_->height() > room.height())
            window_->resize(window_->size().boundedTo(room).expandedTo(window_->minimumSize()));
    }

    void Wrap(const QSize& need, const QSize& room, bool fixed)
    {
        const QSize opening = window_->size();
        scroll_ = new QScrollArea(window_);
        scroll_->setObjectName(QStringLiteral("screenFitScroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("screenFitContent"));
        content->resize(opening.expandedTo(need));
        MoveControls(window_, content, scroll_);
        content->setMinimumSize(need);
        scroll_->setWidget(content);
        auto* frame = new QVBoxLayout(window_);
        frame->setContentsMargins(0, 0, 0, 0);
        frame->addWidget(scroll_);
        scroll_->show();
        if (scrolled_)
            scrolled_(content);
        for (QObject* child : window_->children()) {
            if (auto* grip = qobject_cast<QSizeGrip*>(child))
                grip->raise();
        }
        // A scroll bar across takes height (and one down takes width) from a side that fitted.
        const int bar = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_);
        QSize fitted = need;
        if (need.width() > room.width())
            fitted.rheight() += bar;
        if (need.height() > room.height())
            fitted.rwidth() += bar;
        fitted = fitted.boundedTo(room);
        if (fixed) {
            window_->setFixedSize(fitted);
            return;
        }
        window_->setMinimumSize(fitted);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window_->resize(opening.boundedTo(room).expandedTo(fitted));
    }

    QWidget* window_;
    std::function<void(QWidget*)> scrolled_;
    QPointer<QScrollArea> scroll_;
};

} // namespace

void FitToScreen(QWidget* window, std::function<void(QWidget* content)> scrolled)
{
    if (window && !ScreenFit::Of(window))
        new ScreenFit(window, std::move(scrolled));
}

QMargins ExpectedWindowFrame()
{
    for (QWindow* shown : QGuiApplication::topLevelWindows()) {
        if (shown->isVisible() && !shown->frameMargins().isNull())
            return shown->frameMargins();
    }
    // Without a window system (offscreen) nothing frames the windows.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return {};
    return QMargins(6, 32, 6, 6);
}

QSize ScreenRoomFor(const QWidget* window)
{
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return screen->availableGeometry().size().shrunkBy(ExpectedWindowFrame());
}
