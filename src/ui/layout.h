// The dialog's font and the conversion of dialog units into pixels from the
// font's metrics, for the Qt edition of the dialog.
#pragma once

#include <QFont>

#include "dialog/layout_table.h"

// The font of the dialogs: the system's sans-serif at `point_size` points.
QFont DialogFont(int point_size);

// Dialog units of a font: a horizontal unit is a quarter of the average
// width of A..Z and a..z, a vertical unit an eighth of the character height.
struct DialogUnits {
    int base_x;  // average character width in pixels
    int base_y;  // character height in pixels
    static DialogUnits Of(const QFont& font);
    int X(int du) const { return (du * base_x + 2) / 4; }
    int Y(int du) const { return (du * base_y + 4) / 8; }
};
