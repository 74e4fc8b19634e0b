// Caching static texts.
#include "dialog/statics.h"

#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "dialog/layout_table.h"
#include "dialog/window.h"

namespace {

// A caching text stands for a text control of the dialog's template.
int TextControl(int id)
{
    const ControlTemplate* label = FindControlTemplate(IDD_TERVAK, id, ControlKind::Text);
    TV_ASSERT("statics", label != nullptr);
    return id;
}

}  // namespace

// "@@@" is never shown, so the first text of any kind, "" included, is written.
TStrStatic::TStrStatic(TWindow& window, int id) : Text("@@@"), window_(window), id_(TextControl(id)) {}

void TStrStatic::SetText(const char* text)
{
    if (std::strcmp(text, Text) == 0)
        return;
    Text[0] = '\0';
    std::strncat(Text, text, TextLimit - 1);
    window_.SetText(id_, Text);
}

// -1 is never shown, so the first number, 0 included, is written.
TNumStatic::TNumStatic(TWindow& window, int id) : Value(-1), window_(window), id_(TextControl(id)) {}

void TNumStatic::SetValue(int32_t value)
{
    if (value == Value)
        return;
    Value = value;
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    window_.SetText(id_, text);
}
