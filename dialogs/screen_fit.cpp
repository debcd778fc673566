#include "dialogs/screen_fit.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

// The last item of a box layout when it is the window's button row: a button box, or a line of buttons.
bool IsButtonRowItem(QLayoutItem* item)
{
    if (qobject_cast<QDialogButtonBox*>(item->widget()))
        return true;
    QLayout* line = item->layout();
    if (!line || line->count() == 0)
        return false;
    bool buttons = false;
    for (int i = 0; i < line->count(); ++i) {
        QLayoutItem* part = line->itemAt(i);
        if (qobject_cast<QAbstractButton*>(part->widget()))
            buttons = true;
        else if (!part->spacerItem())
            return false;
    }
    return buttons;
}

// The button row of a window laid out by a box layout, taken out of that layout onto a widget of its own.
QWidget* TakeLaidOutRow(QWidget* window, QBoxLayout* layout)
{
    if (layout->direction() != QBoxLayout::TopToBottom || layout->count() < 2
        || !IsButtonRowItem(layout->itemAt(layout->count() - 1)))
        return nullptr;
    QLayoutItem* item = layout->takeAt(layout->count() - 1);
    auto* bar = new QWidget(window);
    auto* holder = new QVBoxLayout(bar);
    const QMargins m = layout->contentsMargins();
    holder->setContentsMargins(m.left(), std::max(layout->spacing(), 0), m.right(), m.bottom());
    if (QLayout* line = item->layout()) {
        line->setParent(nullptr);
        holder->addLayout(line);
    } else {
        holder->addWidget(item->widget());
        delete item;
    }
    return bar;
}

// The controls on the lowest line of a window that places its controls itself, when that line holds its lowest
// push button and every other control lies above it; cut is the lowest edge of those others, plus one.
std::vector<QWidget*> BottomLine(QWidget* window, int& cut)
{
    std::vector<QWidget*> controls;
    const QPushButton* lowest = nullptr;
    for (QObject* child : window->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow() || qobject_cast<QSizeGrip*>(widget))
            continue;
        controls.push_back(widget);
        auto* button = qobject_cast<QPushButton*>(widget);
        if (button && !button->isHidden() && (!lowest || button->geometry().bottom() > lowest->geometry().bottom()))
            lowest = button;
    }
    if (!lowest)
        return {};
    // On the line: within half the button's height of its top and bottom.
    const QRect mark = lowest->geometry();
    const int slack = mark.height() / 2;
    std::vector<QWidget*> line;
    int top = mark.top();
    for (QWidget* w : controls) {
        const QRect r = w->geometry();
        if (r.top() >= mark.top() - slack && r.bottom() <= mark.bottom() + slack) {
            line.push_back(w);
            top = std::min(top, r.top());
        }
    }
    cut = 0;
    for (const QWidget* w : controls) {
        if (w->isHidden() || std::find(line.begin(), line.end(), w) != line.end())
            continue;
        if (w->geometry().bottom() >= top)
            return {};
        cut = std::max(cut, w->geometry().bottom() + 1);
    }
    std::sort(line.begin(), line.end(), [](const QWidget* a, const QWidget* b) { return a->x() < b->x(); });
    return line;
}

// The bottom line of a window that places its controls itself, moved onto a row of its own: the controls left of
// the middle keep their place from the left edge, the others from the right edge, with the gaps between them.
// When the room across is too narrow for that, the controls take the width their texts need, with small gaps.
QWidget* TakePlacedRow(QWidget* window, int room)
{
    int cut = 0;
    const std::vector<QWidget*> line = BottomLine(window, cut);
    if (line.empty())
        return nullptr;
    const int width = window->width();
    const int height = window->height();
    int top = height;
    int bottom = 0;
    int natural = 0;
    for (const QWidget* w : line) {
        top = std::min(top, w->y());
        bottom = std::max(bottom, w->geometry().bottom());
        natural += w->width();
    }
    const auto onLeft = [width](const QWidget* w) { return w->geometry().center().x() < width / 2; };
    const auto gapAfter
        = [&line](std::size_t i) { return std::max(line[i + 1]->x() - line[i]->geometry().right() - 1, 0); };
    const int leftMargin = std::max(onLeft(line.front()) ? line.front()->x() : 0, 0);
    const int rightMargin = std::max(onLeft(line.back()) ? 0 : width - 1 - line.back()->geometry().right(), 0);
    natural += leftMargin + rightMargin;
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        natural += onLeft(line[i]) && !onLeft(line[i + 1]) ? 0 : gapAfter(i);
    const bool narrow = natural > room;
    const int least = std::max(window->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 4);

    auto* bar = new QWidget(window);
    auto* row = new QHBoxLayout(bar);
    row->setSpacing(0);
    row->setContentsMargins(narrow ? std::min(leftMargin, least) : leftMargin, std::max(top - cut, 0),
                            narrow ? std::min(rightMargin, least) : rightMargin, std::max(height - 1 - bottom, 0));
    if (!onLeft(line.front()))
        row->addStretch(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        QWidget* w = line[i];
        if (i > 0) {
            if (onLeft(line[i - 1]) && !onLeft(w))
                row->addStretch(1);
            row->addSpacing(narrow ? least : gapAfter(i - 1));
        }
        const bool shown = !w->isHidden();
        w->setFixedSize(narrow ? std::max(w->sizeHint().width(), w->minimumSizeHint().width()) : w->width(),
                        w->height());
        row->addWidget(w, 0, Qt::AlignVCenter);
        w->setVisible(shown);
    }
    if (onLeft(line.back()))
        row->addStretch(1);
    return bar;
}

// Takes the window's button row (a button box, the last line of its box layout, or the buttons on its lowest
// line) out of the controls that will scroll, onto a widget of its own below them; nullptr when it has none.
QWidget* TakeButtonRow(QWidget* window, int room)
{
    // A progress dialog places its one button itself.
    if (qobject_cast<QProgressDialog*>(window))
        return nullptr;
    QWidget* bar = nullptr;
    if (auto* layout = qobject_cast<QBoxLayout*>(window->layout()))
        bar = TakeLaidOutRow(window, layout);
    else if (!window->layout())
        bar = TakePlacedRow(window, room);
    if (bar)
        bar->setObjectName(QStringLiteral("screenFitButtons"));
    return bar;
}

// Moves the window's controls (or the items of its box layout) onto content, all but the button row.
void MoveControls(QWidget* window, QWidget* content, QScrollArea* scroll, QWidget* row)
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
        if (widget && widget != scroll && widget != row && !widget->isWindow() && !qobject_cast<QSizeGrip*>(widget))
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
    ScreenFit(QWidget* window, std::function<void(QWidget*, QSize)> scrolled)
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
        // The buttons that end the dialog stay in sight below the scrolling body.
        QWidget* row = TakeButtonRow(window_, room.width());
        int band = 0;
        if (row)
            band = row->sizeHint().height();
        scroll_ = new QScrollArea(window_);
        scroll_->setObjectName(QStringLiteral("screenFitScroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(true);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("screenFitContent"));
        const QSize body(need.width(), std::max(need.height() - band, 0));
        content->resize(opening.expandedTo(need) - QSize(0, band));
        MoveControls(window_, content, scroll_, row);
        content->setMinimumSize(body);
        scroll_->setWidget(content);
        auto* frame = new QVBoxLayout(window_);
        frame->setContentsMargins(0, 0, 0, 0);
        frame->setSpacing(0);
        frame->addWidget(scroll_, 1);
        if (row) {
            frame->addWidget(row);
            row->show();
        }
        scroll_->show();
        if (scrolled_)
            scrolled_(content, QSize(0, band));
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
    std::function<void(QWidget*, QSize)> scrolled_;
    QPointer<QScrollArea> scroll_;
};

} // namespace

void FitToScreen(QWidget* window, std::function<void(QWidget* content, QSize below)> scrolled)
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
