#include "dialogs/dialog_units.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace {

int Scaled(int units, int base, int divisor)
{
    // Rounded to the nearest pixel, halves away from zero, negative values alike.
    return static_cast<int>(std::lround(static_cast<double>(units) * base / divisor));
}

// The average width of the letters, rounded. The dialogs speak Russian, and Cyrillic letters run wider than
// Latin ones in most fonts, so both alphabets make the average.
int AverageLetterWidth(const QFontMetrics& metrics)
{
    static const QString kLetters
        = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                         "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    const double average = static_cast<double>(metrics.horizontalAdvance(kLetters)) / kLetters.size();
    return static_cast<int>(std::lround(average));
}

} // namespace

DialogUnits::DialogUnits(int baseWidth, int baseHeight)
    : baseWidth_(std::max(1, baseWidth))
    , baseHeight_(std::max(1, baseHeight))
{
}

DialogUnits::DialogUnits(const QFont& font)
    : DialogUnits(AverageLetterWidth(QFontMetrics(font)), QFontMetrics(font).height())
{
}

DialogUnits::DialogUnits(const QWidget* widget)
    : DialogUnits(widget ? widget->window()->font() : QFont())
{
}

int DialogUnits::X(int units) const { return Scaled(units, baseWidth_, 4); }

int DialogUnits::Y(int units) const { return Scaled(units, baseHeight_, 8); }

QRect DialogUnits::Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }

QSize DialogUnits::Size(int w, int h) const { return QSize(X(w), Y(h)); }
