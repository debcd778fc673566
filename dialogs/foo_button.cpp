/*
 * A push button that paints itself rather than using the style's button painting, with an optional
 * bitmap, hyperlink look, hot tracking, menu arrow, and a split drop-down part on the right. Each
 * setter stores one flag and schedules a repaint, and the mouse and focus handlers keep hot_,
 * dropDownPressed_ and checked_ current. Types 7 and 8 act as check buttons, and a group name
 * turns them into radio-like sets across the window. paintEvent fills a Paint record once and runs
 * five steps in order: the bitmap step passes on where the text may start, and the text step
 * passes on where it must end.
 */
#include "dialogs/foo_button.h"

#include <QBitmap>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

FooButton::FooButton(QWidget* parent)
    : QPushButton(parent)
{
    Init();
}

FooButton::FooButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    Init();
}

// The hover attribute and mouse tracking make enter, leave and move events arrive without a mouse
// button held, which the hot-track highlight needs.
void FooButton::Init()
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

FooButton::~FooButton() = default;

void FooButton::SetType(int type)
{
    type_ = type;
    update();
}

void FooButton::SetFocusStyle(int style)
{
    focusStyle_ = style;
    update();
}

void FooButton::SetBitmap(const QPixmap& bitmap)
{
    bitmap_ = bitmap;
    update();
}

void FooButton::SetCentred(bool centred)
{
    centred_ = centred;
    update();
}

void FooButton::SetMultiLine(bool multiLine)
{
    multiLine_ = multiLine;
    update();
}

void FooButton::SetTextShown(bool shown)
{
    textShown_ = shown;
    update();
}

void FooButton::SetMenuArrow(bool on)
{
    menuArrow_ = on;
    update();
}

void FooButton::SetDropDown(bool on)
{
    dropDown_ = on;
    update();
}

void FooButton::SetFlatLook(bool on)
{
    flat_ = on;
    update();
}

void FooButton::SetHotTrack(bool on)
{
    hotTrack_ = on;
    update();
}

// Besides setting the flag, a hyperlink button shows the pointing-hand cursor; switching it off
// returns to the inherited cursor.
void FooButton::SetHyperlink(bool on)
{
    hyperlink_ = on;
    if (on)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

void FooButton::SetTransparentColour(const QColor& colour)
{
    transparent_ = colour;
    update();
}

// Only the name changes. Existing checked states are not checked against the new group until the
// next SetChecked.
void FooButton::SetGroupName(const QString& name) { group_ = name; }

void FooButton::SetDefaultFlag(bool on)
{
    defaultFlag_ = on;
    update();
}

// checked_ changes only for types 7 and 8. For other types the call only runs the group sweep on
// the current state.
void FooButton::SetChecked(bool checked)
{
    if (type_ == 7 || type_ == 8) {
        checked_ = checked;
        update();
    }
    if (checked_ && !group_.isEmpty()) {
        // A group is the buttons of that name in this button's window, as a dialog's radio buttons are.
        for (FooButton* other : window()->findChildren<FooButton*>()) {
            // Each partner is unchecked before it runs this sweep itself, so its own sweep finds
            // checked_ false and the recursion stops after one level.
            if (other != this && other->checked_ && other->group_ == group_)
                other->SetChecked(false);
        }
    }
}

// Multi-line text is kept whole for word wrapping. Single-line text is cut with an ellipsis on the
// right to fit within width pixels.
QString FooButton::ShownText(int width) const
{
    if (multiLine_)
        return text();
    return fontMetrics().elidedText(text(), Qt::ElideRight, width);
}

void FooButton::focusInEvent(QFocusEvent* event)
{
    update();
    QPushButton::focusInEvent(event);
}

void FooButton::focusOutEvent(QFocusEvent* event)
{
    update();
    QPushButton::focusOutEvent(event);
}

void FooButton::mousePressEvent(QMouseEvent* event)
{
    // A press in the rightmost 18 pixels of a drop-down button counts as a press on its arrow
    // part. That part is painted sunken on its own, and the bitmap and text do not shift.
    dropDownPressed_ = dropDown_ && event->position().x() >= width() - 18;
    QPushButton::mousePressEvent(event);
}

void FooButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the button changes nothing. Inside, an ungrouped check button toggles,
    // while a grouped one is always set, so clicking a ticked radio-like button leaves it ticked.
    // This runs before the base release, so clicked handlers already see the new state.
    if ((type_ == 7 || type_ == 8) && rect().contains(event->position().toPoint()))
        SetChecked(group_.isEmpty() ? !checked_ : true);
    QPushButton::mouseReleaseEvent(event);
    dropDownPressed_ = false;
    update();
}

void FooButton::mouseMoveEvent(QMouseEvent* event)
{
    // hot_ is raised once, on the first move or entry while hot tracking is on. leaveEvent clears
    // it along with any pending drop-down press.
    if (hotTrack_ && !hot_) {
        hot_ = true;
        update();
    }
    QPushButton::mouseMoveEvent(event);
}

void FooButton::enterEvent(QEnterEvent* event)
{
    if (hotTrack_ && !hot_) {
        hot_ = true;
        update();
    }
    QPushButton::enterEvent(event);
}

void FooButton::leaveEvent(QEvent* event)
{
    hot_ = false;
    dropDownPressed_ = false;
    update();
    QPushButton::leaveEvent(event);
}

// What every step of painting reads: the palette's colours and the button's state and size.
struct FooButton::Paint {
    Paint(QPainter& painter, const QPalette& pal)
        : painter(painter)
        , pal(pal)
    {
    }

    QPainter& painter;
    const QPalette& pal;
    QColor face;
    QColor light;
    QColor shadow;
    QColor grey;
    QRect client;
    int right = 0; // exclusive edges, as the drawing rules count them
    int bottom = 0;
    bool selected = false;
    bool disabled = false;
    bool pressOffset = false; // the bitmap and the text move one pixel while the button is held down
};

void FooButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    Paint p(painter, pal);
    p.face = pal.color(QPalette::Button);
    p.light = pal.color(QPalette::Light);
    p.shadow = pal.color(QPalette::Dark);
    p.grey = pal.color(QPalette::Disabled, QPalette::WindowText);
    p.client = rect();
    p.right = p.client.width();
    p.bottom = p.client.height();
    p.selected = isDown();
    p.disabled = !isEnabled();
    // The press offset is dropped for flat and hyperlink buttons, and while only the drop-down
    // part is held.
    p.pressOffset = p.selected && !flat_ && !hyperlink_ && !dropDownPressed_;

    // The steps run in this order because each paints over the one before: face, frame, bitmap,
    // arrow, text, and finally the focus and default marks on top.
    painter.fillRect(p.client, p.face);
    PaintFrame(p);
    const int textLeft = PaintBitmap(p);
    PaintArrow(p);
    const int textRight = PaintText(p, textLeft);
    PaintFocusAndDefault(p, textLeft, textRight);
}

void FooButton::PushFrame(Paint& p, const QRect& r, bool checked, bool pushed)
{
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.rect = r;
    // The state bits copied by initFrom are cleared first, so exactly one of checked, pushed or
    // raised decides the bevel the style draws.
    opt.state &= ~(QStyle::State_Sunken | QStyle::State_On | QStyle::State_Raised);
    if (checked)
        opt.state |= QStyle::State_On | QStyle::State_Sunken;
    else if (pushed)
        opt.state |= QStyle::State_Sunken;
    else
        opt.state |= QStyle::State_Raised;
    if (p.disabled)
        opt.state &= ~QStyle::State_Enabled;
    style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p.painter, this);
}

void FooButton::PaintFrame(Paint& p)
{
    if (flat_ || hyperlink_)
        return;
    QPainter& painter = p.painter;
    // An unchecked hot-track button has no frame at rest. While the pointer is over it, it gets a
    // one-pixel bevel: light on top and left, shadow on bottom and right, swapped while pressed.
    if (hotTrack_ && !checked_) {
        if (hot_) {
            painter.fillRect(p.client, p.face);
            const QColor topLeft = p.selected ? p.shadow : p.light;
            const QColor bottomRight = p.selected ? p.light : p.shadow;
            painter.setPen(topLeft);
            painter.drawLine(0, 0, p.right - 1, 0);
            painter.drawLine(0, 0, 0, p.bottom - 1);
            painter.setPen(bottomRight);
            painter.drawLine(0, p.bottom - 1, p.right - 1, p.bottom - 1);
            painter.drawLine(p.right - 1, 0, p.right - 1, p.bottom - 1);
        }
    } else {
        // A drop-down button's body is never drawn pushed; only its 14-pixel arrow strip sinks,
        // drawn just below.
        PushFrame(p, p.client, checked_, p.selected && !dropDown_);
    }
    if (dropDown_ && dropDownPressed_)
        PushFrame(p, QRect(p.right - 14, 0, 14, p.bottom - 1), true, false);
}

int FooButton::PaintBitmap(Paint& p)
{
    if (bitmap_.isNull())
        return 0;
    // Example: on a button 100 pixels wide, a 16-pixel bitmap without text sits at x 42. With text
    // it sits at 5, and the text may start at 21, or at 22 while pressed.
    int x = textShown_ ? 5 : (p.right - bitmap_.width()) / 2;
    int y = (p.bottom - bitmap_.height()) / 2;
    if (p.pressOffset) {
        ++x;
        ++y;
    }
    // Pixels in the transparent colour become see-through in both the normal and the embossed
    // drawing.
    const QBitmap mask = bitmap_.createMaskFromColor(transparent_, Qt::MaskInColor);
    if (p.disabled) {
        // Embossed: the shape in the highlight colour one pixel down-right, then in the shadow colour.
        QPixmap shape(bitmap_.size());
        shape.fill(p.light);
        shape.setMask(mask);
        p.painter.drawPixmap(x + 1, y + 1, shape);
        shape.fill(p.shadow);
        shape.setMask(mask);
        p.painter.drawPixmap(x, y, shape);
    } else {
        QPixmap transparent = bitmap_;
        transparent.setMask(mask);
        p.painter.drawPixmap(x, y, transparent);
    }
    return x + bitmap_.width();
}

void FooButton::PaintArrow(Paint& p)
{
    if (!menuArrow_ && !dropDown_)
        return;
    QPainter& painter = p.painter;
    const QColor arrow = hyperlink_   ? p.pal.color(QPalette::Link)
                         : p.disabled ? p.grey
                                      : p.pal.color(QPalette::ButtonText);
    painter.setPen(QPen(arrow, 1));
    const int shift = p.selected || dropDownPressed_ ? 1 : 0;
    // Three rows of 5, 3 and 1 pixels, each starting one pixel further right, form a small
    // downward triangle near the bottom right. With right at 100, the rows span x 90 to 94, 91 to
    // 93, and 92.
    for (int i = 0; i < 3; ++i) {
        const int x = p.right - 10 + i + shift;
        const int y = p.bottom - 8 + i + shift;
        painter.drawLine(x, y, x + (5 - 2 * i) - 1, y);
    }
    // The separator between body and arrow part, a shadow line and then a light one, shows only
    // while the arrow part is not pressed, since the pressed strip has its own bevel.
    if (dropDown_ && !dropDownPressed_) {
        painter.setPen(p.shadow);
        painter.drawLine(p.right - 15, 3, p.right - 15, p.bottom - 4);
        painter.setPen(p.light);
        painter.drawLine(p.right - 14, 3, p.right - 14, p.bottom - 4);
    }
}

int FooButton::PaintText(Paint& p, int textLeft)
{
    int textRight = p.right;
    // Hidden text still returns the full right edge, so the focus rectangle spans the whole
    // button.
    if (!textShown_)
        return textRight;
    const int left = textLeft + (centred_ ? 0 : 5);
    // Room is kept for the arrow: 6 pixels for a menu arrow, 12 for a drop-down part. Example:
    // with width 100 and textLeft 21, a left-aligned drop-down button gives left 26, right 88, and
    // 62 pixels for text.
    if (menuArrow_)
        textRight -= 6;
    else if (dropDown_)
        textRight -= 12;
    if (textRight - left <= 0)
        return textRight;
    QPainter& painter = p.painter;
    QFont font = this->font();
    if (hyperlink_)
        font.setUnderline(true);
    painter.setFont(font);
    const int width = textRight - left;
    const QString shown = ShownText(width);
    int flags = Qt::AlignVCenter | (centred_ ? Qt::AlignHCenter : Qt::AlignLeft);
    if (multiLine_)
        flags |= Qt::TextWordWrap;
    QRect textRect = painter.fontMetrics().boundingRect(QRect(left, 0, width, p.bottom), flags, shown);
    // Centred vertically by the measured height, and horizontally when it is narrower than the space.
    textRect.moveTop((p.bottom - textRect.height()) / 2);
    if (centred_ && textRect.width() < width)
        textRect.moveLeft(left + (width - textRect.width()) / 2);
    else
        textRect.moveLeft(left);
    if (p.pressOffset)
        textRect.translate(1, 1);
    if (hyperlink_) {
        painter.setPen(QColor::fromRgb(kHyperlinkColour));
        painter.drawText(textRect, flags, shown);
    } else if (p.disabled) {
        painter.setPen(p.light);
        painter.drawText(textRect.translated(1, 1), flags, shown);
        painter.setPen(p.grey);
        painter.drawText(textRect, flags, shown);
    } else {
        painter.setPen(p.pal.color(QPalette::ButtonText));
        painter.drawText(textRect, flags, shown);
    }
    return textRight;
}

void FooButton::PaintFocusAndDefault(Paint& p, int textLeft, int textRight)
{
    QPainter& painter = p.painter;
    const bool focused = hasFocus();
    // The focus rectangle follows the text area, inset 4 pixels from its left and top and 5 from
    // its right and bottom. It is skipped for flat and hot-track buttons and for focus style 0.
    if (!flat_ && !hotTrack_ && focusStyle_ != 0 && focused) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = QRect(QPoint(textLeft + 4, 4), QPoint(textRight - 5, p.bottom - 5));
        opt.backgroundColor = p.face;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &painter, this);
    }
    // The default frame is drawn only for types 1, 3 and 5 with focus style 2, and only while the
    // button is focused or its default flag is set.
    if (!((type_ == 1 || type_ == 3 || type_ == 5) && focusStyle_ == 2 && (focused || defaultFlag_)))
        return;
    const int l = 0, t = 0, r = p.right, b = p.bottom;
    // At rest, an inner 3D edge is drawn one pixel inside the outer frame: black on the right and
    // bottom, white on the top and left, and a shadow line one pixel further in on the right and
    // bottom. When pressed, a black rectangle shifted one pixel up and left replaces it.
    if (!p.selected) {
        painter.setPen(Qt::black);
        painter.drawLine(r - 2, t + 1, r - 2, b - 2);
        painter.drawLine(r - 2, b - 2, l, b - 2);
        painter.setPen(Qt::white);
        painter.drawLine(r - 3, t + 1, l + 1, t + 1);
        painter.drawLine(l + 1, t + 1, l + 1, b - 2);
        painter.setPen(p.shadow);
        painter.drawLine(r - 3, t + 2, r - 3, b - 3);
        painter.drawLine(r - 3, b - 3, l + 1, b - 3);
    } else {
        painter.setPen(Qt::black);
        painter.drawRect(QRect(l - 1, t - 1, r - l - 1, b - t - 1));
    }
    // The outer black rectangle covers the button's outermost ring of pixels in both cases.
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(l, t, r - l - 1, b - t - 1));
}
