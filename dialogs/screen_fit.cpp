#include "dialogs/screen_fit.h"

#include <QBoxLayout>
#include <QDialog>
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

// The controls of the bottom line in groups of neighbours: a gap wider than a control's height parts two groups.
std::vector<std::vector<QWidget*>> NeighbourGroups(const std::vector<QWidget*>& line)
{
    std::vector<std::vector<QWidget*>> groups;
    const QWidget* last = nullptr;
    for (QWidget* w : line) {
        if (w->isHidden() && !groups.empty()) {
            groups.back().push_back(w); // goes with its neighbours, wherever it would be
            continue;
        }
        if (!last || w->x() - last->geometry().right() - 1 > std::max(last->height(), w->height()))
            groups.emplace_back();
        groups.back().push_back(w);
        last = w;
    }
    return groups;
}

// Where a group of the bottom line keeps its place: from the left edge, from the right edge, or in the middle.
enum class Side {
    Left,
    Middle,
    Right
};

Side SideOf(const std::vector<QWidget*>& group, int width)
{
    int left = width;
    int right = 0;
    for (const QWidget* w : group) {
        if (w->isHidden())
            continue;
        left = std::min(left, w->x());
        right = std::max(right, w->geometry().right());
    }
    const int middle = width / 2;
    if (right < middle)
        return Side::Left;
    if (left > middle)
        return Side::Right;
    return Side::Middle;
}

// A group of the bottom line onto its row: with the gaps it had, or, given a narrow gap (not -1), with that gap
// and each control as wide as its text needs.
void AddGroup(QHBoxLayout* row, const std::vector<QWidget*>& group, int narrowGap)
{
    const bool narrow = narrowGap >= 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
        QWidget* w = group[i];
        if (i > 0) {
            const int gap = std::max(w->x() - group[i - 1]->geometry().right() - 1, 0);
            row->addSpacing(narrow || w->isHidden() || group[i - 1]->isHidden() ? std::max(narrowGap, 4) : gap);
        }
        const bool shown = !w->isHidden();
        w->setFixedSize(narrow ? std::max(w->sizeHint().width(), w->minimumSizeHint().width()) : w->width(),
                        w->height());
        row->addWidget(w, 0, Qt::AlignVCenter);
        w->setVisible(shown);
    }
}

// The bottom line of a window that places its controls itself, moved onto a row of its own: groups of
// neighbouring controls keep their side (left, middle or right) and the gaps between them. When the room across is
// too narrow for that, the controls take the width their texts need, with small gaps.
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
    int leftMargin = width;
    int rightMargin = width;
    for (const QWidget* w : line) {
        top = std::min(top, w->y());
        bottom = std::max(bottom, w->geometry().bottom());
        natural += w->width();
        leftMargin = std::min(leftMargin, std::max(w->x(), 0));
        rightMargin = std::min(rightMargin, std::max(width - 1 - w->geometry().right(), 0));
    }
    const std::vector<std::vector<QWidget*>> groups = NeighbourGroups(line);
    natural += leftMargin + rightMargin;
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        natural += std::max(line[i + 1]->x() - line[i]->geometry().right() - 1, 0);
    const bool narrow = natural > room;
    const int least = std::max(window->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 4);

    auto* bar = new QWidget(window);
    auto* row = new QHBoxLayout(bar);
    row->setSpacing(0);
    row->setContentsMargins(narrow ? std::min(leftMargin, least) : leftMargin, std::max(top - cut, 0),
                            narrow ? std::min(rightMargin, least) : rightMargin, std::max(height - 1 - bottom, 0));
    Side before = Side::Left;
    bool first = true;
    for (const std::vector<QWidget*>& group : groups) {
        const Side side = SideOf(group, width);
        if (!first && side == before)
            row->addSpacing(least * 2);
        else if (side != Side::Left && (first || side != before))
            row->addStretch(1);
        AddGroup(row, group, narrow ? least : -1);
        before = side;
        first = false;
    }
    if (before != Side::Right)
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

// The x-ranges of the controls, merged where they overlap: the side-by-side columns of a window that places its
// controls itself.
std::vector<std::pair<int, int>> Columns(const std::vector<QWidget*>& controls)
{
    std::vector<std::pair<int, int>> ranges;
    for (const QWidget* w : controls) {
        if (!w->isHidden())
            ranges.emplace_back(w->x(), w->geometry().right());
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> columns;
    for (const auto& r : ranges) {
        if (!columns.empty() && r.first <= columns.back().second)
            columns.back().second = std::max(columns.back().second, r.second);
        else
            columns.push_back(r);
    }
    return columns;
}

// The column a control belongs to: the first that reaches its centre (a hidden control may lie in a gap).
std::size_t ColumnOf(const QWidget* w, const std::vector<std::pair<int, int>>& columns)
{
    const int centre = w->geometry().center().x();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (centre <= columns[i].second)
            return i;
    }
    return columns.size() - 1;
}

// The controls placed on content, without a layout, in side-by-side columns that are too wide for `across`: the
// columns that do not fit beside the others go below them, as in a text. Returns the size the controls take now.
QSize FlowColumns(QWidget* content, int across, QSize body)
{
    std::vector<QWidget*> controls;
    for (QObject* child : content->children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            controls.push_back(w);
    }
    const std::vector<std::pair<int, int>> columns = Columns(controls);
    if (columns.size() < 2)
        return body;
    int top = body.height();
    int bottom = 0;
    for (const QWidget* w : controls) {
        if (!w->isHidden()) {
            top = std::min(top, w->y());
            bottom = std::max(bottom, w->geometry().bottom());
        }
    }
    const int left = columns.front().first;
    const int rightMargin = std::max(body.width() - 1 - columns.back().second, 0);
    const int bottomMargin = std::max(body.height() - 1 - bottom, 0);
    int gap = body.width();
    for (std::size_t i = 0; i + 1 < columns.size(); ++i)
        gap = std::min(gap, columns[i + 1].first - columns[i].second - 1);
    // Where each column goes: its shift across and down.
    std::vector<QPoint> shifts;
    int x = left;
    int rowTop = 0;
    int rowBottom = 0;
    int widest = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int width = columns[i].second - columns[i].first + 1;
        if (i > 0 && x + gap + width > across - rightMargin) {
            rowTop = rowBottom + gap;
            x = left;
        } else if (i > 0) {
            x += gap;
        }
        shifts.emplace_back(x - columns[i].first, rowTop);
        int columnBottom = 0;
        for (const QWidget* w : controls) {
            if (!w->isHidden() && ColumnOf(w, columns) == i)
                columnBottom = std::max(columnBottom, w->geometry().bottom() + rowTop);
        }
        rowBottom = std::max(rowBottom, columnBottom - top + 1);
        x += width;
        widest = std::max(widest, x);
    }
    for (QWidget* w : controls)
        w->move(w->pos() + shifts[ColumnOf(w, columns)]);
    return QSize(widest + rightMargin, top + rowBottom + bottomMargin);
}

class ScreenFit : public QObject {
public:
    ScreenFit(QWidget* window, std::function<void(QWidget*, QSize)> scrolled, std::function<int()> narrowest)
        : QObject(window)
        , window_(window)
        , scrolled_(std::move(scrolled))
        , narrowest_(std::move(narrowest))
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

    bool Cut() const { return cut_; }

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
        if (!scroll_ && (need.width() > room.width() || need.height() > room.height())) {
            Wrap(need, room, fixed);
            cut_ = true;
        }
        if (window_->width() > room.width() || window_->height() > room.height()) {
            window_->resize(window_->size().boundedTo(room).expandedTo(window_->minimumSize()));
            cut_ = true;
        }
        // A dialog not placed yet is centred over its owner by its own show, within the screen; moved now, it
        // would stay in the corner where it was made.
        if (window_->testAttribute(Qt::WA_Moved) || !qobject_cast<QDialog*>(window_))
            KeepOnScreen(window_);
    }

    // The room a scroll bar takes, as the style draws it (its metric can round below the bar's real width).
    int BarWidth() const
    {
        const int metric = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_);
        return scroll_ ? std::max(metric, scroll_->verticalScrollBar()->sizeHint().width()) : metric + 1;
    }

    // The body's least size on content: as wide as the room across allows where the controls can follow (an
    // anchored dialog narrows, placed columns go one under another).
    QSize BodySize(QWidget* content, QSize body, const QSize& room, int band)
    {
        const int bar = BarWidth();
        const int across = room.width() - (body.height() + band > room.height() ? bar : 0);
        if (body.width() <= across)
            return body;
        if (narrowest_)
            return QSize(std::max(across, narrowest_()), body.height());
        if (!window_->layout()) {
            // Flowed columns grow in height: leave room for the scroll bar down.
            const QSize flowed = FlowColumns(content, room.width() - bar, body);
            if (flowed.width() < body.width())
                return flowed;
        }
        return body;
    }

    void Wrap(const QSize& need, const QSize& room, bool fixed)
    {
        const QSize opening = window_->size();
        // A control moved to another parent loses the focus and its place in the Tab order: the one that had the
        // focus (the text to type in) gets it back, and the order is laid again as it was.
        const QPointer<QWidget> focus = window_->focusWidget();
        std::vector<QPointer<QWidget>> order;
        for (QWidget* w = window_->nextInFocusChain(); w && w != window_; w = w->nextInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) && window_->isAncestorOf(w))
                order.emplace_back(w);
        }
        // The buttons that end the dialog stay in sight below the scrolling body.
        QWidget* row = TakeButtonRow(window_, room.width());
        int band = 0;
        if (row)
            band = row->sizeHint().height();
        scroll_ = new QScrollArea(window_);
        scroll_->setObjectName(QStringLiteral("screenFitScroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        // Not a stop of Tab: the controls on it are, and it shows the one that has the focus.
        scroll_->setFocusPolicy(Qt::NoFocus);
        scroll_->setWidgetResizable(true);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("screenFitContent"));
        content->resize(opening.expandedTo(need) - QSize(0, band));
        MoveControls(window_, content, scroll_, row);
        const QSize body = BodySize(content, QSize(need.width(), std::max(need.height() - band, 0)), room, band);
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
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            if (order[i] && order[i + 1])
                QWidget::setTabOrder(order[i], order[i + 1]);
        }
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
        // A scroll bar across takes height (and one down takes width) from a side that fitted.
        const int bar = BarWidth();
        const QSize total(body.width(), body.height() + band);
        QSize fitted = total;
        if (total.width() > room.width())
            fitted.rheight() += bar;
        // (A pixel more: at a fractional scale the window's width can round down by one.)
        if (total.height() > room.height())
            fitted.rwidth() += bar + 1;
        fitted = fitted.boundedTo(room);
        if (fixed) {
            if (total.width() > room.width() - bar)
                fitted.setHeight(room.height());
            window_->setFixedSize(fitted);
            return;
        }
        window_->setMinimumSize(fitted);
        window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // A window whose body is wider than the room beside a scroll bar down takes the screen's whole height
        // first, so that it scrolls down (or across) as little as it can.
        QSize size = opening.boundedTo(room).expandedTo(fitted);
        if (total.width() > room.width() - bar)
            size.setHeight(room.height());
        window_->resize(size);
    }

    QWidget* window_;
    std::function<void(QWidget*, QSize)> scrolled_;
    std::function<int()> narrowest_;
    QPointer<QScrollArea> scroll_;
    bool cut_ = false;
};

} // namespace

void FitToScreen(QWidget* window, std::function<void(QWidget* content, QSize below)> scrolled,
                 std::function<int()> narrowest)
{
    if (window && !ScreenFit::Of(window))
        new ScreenFit(window, std::move(scrolled), std::move(narrowest));
}

bool IsCutToScreen(const QWidget* window)
{
    const ScreenFit* fit = window ? ScreenFit::Of(window) : nullptr;
    return fit && fit->Cut();
}

QRect FitIntoArea(const QRect& rect, const QRect& area)
{
    if (!area.isValid())
        return rect;
    const int width = std::min(rect.width(), area.width());
    const int height = std::min(rect.height(), area.height());
    int x = std::max(rect.left(), area.left());
    if (x + width > area.left() + area.width())
        x = area.left() + area.width() - width;
    int y = std::max(rect.top(), area.top());
    if (y + height > area.top() + area.height())
        y = area.top() + area.height() - height;
    return QRect(x, y, width, height);
}

void KeepOnScreen(QWidget* window)
{
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        frame = ExpectedWindowFrame();
    const QRect outer = window->geometry().marginsAdded(frame);
    if (area.contains(outer))
        return;
    const QRect placed = FitIntoArea(outer, area);
    window->move(placed.topLeft() + QPoint(frame.left(), frame.top()));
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
