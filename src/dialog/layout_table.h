// The dialog template of the download dialog: window size, caption, font
// size and its 79 controls with ids, kinds, texts and places in dialog units,
// then the firmware folder's three, the release's four and the machine's serial
// number's two. Plain data, shared by every toolkit that draws the dialog.
#pragma once

constexpr int IDD_TERVAK = 2000;  // the download dialog's template
constexpr int IDI_TERVAK = 1001;  // the window icon
// The standard command ids; <windows.h> defines them with the same values.
#ifndef IDOK
constexpr int IDOK = 1;      // Start, the default command
#endif
#ifndef IDCANCEL
constexpr int IDCANCEL = 2;  // Exit, also Esc
#endif

enum class ControlKind {
    GroupBox,
    AutoRadioButton,
    EtchedFrame,
    AutoCheckBox,
    DefaultPushButton,
    PushButton,
    Text,
    ProgressBar,
    WarningIcon,  // the system's small warning sign, no text
    Edit,  // a one-line text entry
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
// The control `id` of template `template_id` when it is of kind `kind`, else null.
const ControlTemplate* FindControlTemplate(int template_id, int id, ControlKind kind);
