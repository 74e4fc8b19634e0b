// The shared dialog template as an in-memory Win32 extended dialog template
// (DLGTEMPLATEEX and its items), for CreateDialogIndirectParamW.
#pragma once

#include <windows.h>

#include <vector>

#include "dialog/layout_table.h"

// The face of the dialog font; the point size is the template's.
constexpr const wchar_t* kDialogFontFace = L"MS Sans Serif";

// How the dialog window itself is made: a top-level popup as the template
// describes it, or a child that fills a frame window's client area.
enum class DialogPlacement { Popup, Child };

// The window styles of one control of the template. `first_of_group` is set
// for the control that opens a group (the first control, the first radio
// button of a run and the control after such a run).
DWORD ControlStyle(ControlKind kind, bool first_of_group);
// The template's bytes, DWORD-aligned as CreateDialogIndirectParamW needs.
std::vector<DWORD> BuildDialogTemplate(const DialogTemplate& dialog, DialogPlacement placement);
// Whether control `index` of `dialog` opens a group.
bool OpensGroup(const DialogTemplate& dialog, int index);
