// The dialog template of the download dialog: window size, caption, font and
// its 79 controls with ids, kinds, texts and places in dialog units, then the
// firmware folder's three; and the conversion of dialog units into pixels
// from the dialog font's metrics.
#pragma once

#include <QFont>

constexpr int IDD_TERVAK = 2000;  // the download dialog's template
constexpr int IDI_TERVAK = 1001;  // the window icon
constexpr int IDOK = 1;           // Start, the default command
constexpr int IDCANCEL = 2;       // Exit, also Esc

enum class ControlKind {
    GroupBox,
    AutoRadioButton,
    EtchedFrame,
    AutoCheckBox,
    DefaultPushButton,
    PushButton,
    Text,
    ProgressBar,
};

// One control of a template. `text` is null for controls that show none and
// for texts given at run time (they show kPlaceholderText until then).
struct ControlTemplate {
    int id;  // -1: never addressed
    ControlKind kind;
    const char* text;
    int x, y, width, height;  // dialog units
};

struct DialogTemplate {
    int id;
    const char* caption;
    int x, y, width, height;  // dialog units
    int point_size;
    const ControlTemplate* controls;  // in creation order, which is the tab order
    int count;
};

constexpr const char* kPlaceholderText = "Static";

// The template of resource `id`, or null.
const DialogTemplate* FindDialogTemplate(int id);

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
