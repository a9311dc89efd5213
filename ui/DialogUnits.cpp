/*
 * Converts dialog units to pixels from two measurements of a font, its average letter width and
 * its line height.
 */
#include "ui/DialogUnits.h"

#include <QFontMetrics>

namespace {

// Rounded a * b / c, as the original templates were scaled.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    // Adding half the divisor rounds halves away from zero: 11 units at width 6 give 66 / 4 =
    // 16.5, so 17.
    return static_cast<int>(product >= 0 ? (product + c / 2) / c : (product - c / 2) / c);
}

}  // namespace

int CDialogUnits::X(int units) const {
    return MulDiv(units, averageCharWidth, 4);
}

int CDialogUnits::Y(int units) const {
    return MulDiv(units, charHeight, 8);
}

QRect CDialogUnits::Map(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}

CDialogUnits DialogUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    CDialogUnits units;
    // Halves with rounding: 312 pixels for 52 letters give 12, then 13 / 2 = 6.
    units.averageCharWidth = (letters / 26 + 1) / 2;
    units.charHeight = metrics.height();
    return units;
}

QFont TemplateFont(const char* family, int points) {
    QFont font(family, points);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
