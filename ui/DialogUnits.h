// Dialog templates give positions in dialog units of the dialog's font.
#pragma once

#include <QFont>
#include <QRect>

struct CDialogUnits {
    // Average width of the letters and the height of a line, in pixels.
    int averageCharWidth = 0;
    int charHeight = 0;

    // A horizontal unit is a quarter of the average character width, a
    // vertical unit an eighth of the character height; rounded to pixels.
    int X(int units) const;
    int Y(int units) const;
    QRect Map(int x, int y, int width, int height) const;
};

// The units of `font`: the average width is that of the 52 ASCII letters.
CDialogUnits DialogUnitsOf(const QFont& font);

// The font of a template: `family` at `points`, falling back to the
// platform's default sans-serif when the family is not installed.
QFont TemplateFont(const char* family, int points);
