#pragma once
// Dialog units: the dialogs' templates give their controls' places in units of the dialog font, a quarter of
// its average character width across and an eighth of its height down. Reading them with the font the dialog
// really has keeps every text whole whatever fonts and scale the desktop uses. This is the only converter:
// every dialog places its controls through it, and each value rounds to the nearest pixel, halves away from
// zero, as the template loader's multiply-divide does.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QWidget>

class DialogUnits {
public:
    // Base units in pixels: the average character width and the character height (each at least 1).
    DialogUnits(int baseWidth, int baseHeight);
    explicit DialogUnits(const QFont& font);
    // The units of the dialog the widget belongs to (its window's font).
    explicit DialogUnits(const QWidget* widget);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int w, int h) const;
    QSize Size(int w, int h) const;
    // The average character width and the character height in pixels.
    int BaseWidth() const { return baseWidth_; }
    int BaseHeight() const { return baseHeight_; }

private:
    int baseWidth_;
    int baseHeight_;
};

namespace dlgunits {

inline QRect Rect(const QWidget* dialog, int x, int y, int w, int h) { return DialogUnits(dialog).Rect(x, y, w, h); }

inline QSize Size(const QWidget* dialog, int w, int h) { return DialogUnits(dialog).Size(w, h); }

// Places a control of a dialog at a template rectangle.
template <class W> W* Place(W* widget, int x, int y, int w, int h)
{
    widget->setGeometry(Rect(widget, x, y, w, h));
    return widget;
}

} // namespace dlgunits
