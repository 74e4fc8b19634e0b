// Caching static texts.
#include "ui/statics.h"

#include <QLabel>
#include <QString>

#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "ui/dialogbase.h"

namespace {

QLabel* TextControl(TDialog* parent, int id)
{
    auto* label = qobject_cast<QLabel*>(parent->Control(id));
    TV_ASSERT("statics", label != nullptr);
    return label;
}

}  // namespace

// "@@@" is never shown, so the first text of any kind, "" included, is written.
TStrStatic::TStrStatic(TDialog* parent, int id) : Text("@@@"), window_(TextControl(parent, id)) {}

void TStrStatic::SetText(const char* text)
{
    if (std::strcmp(text, Text) == 0)
        return;
    Text[0] = '\0';
    std::strncat(Text, text, TextLimit - 1);
    window_->setText(QString::fromLatin1(Text));
}

// -1 is never shown, so the first number, 0 included, is written.
TNumStatic::TNumStatic(TDialog* parent, int id) : Value(-1), window_(TextControl(parent, id)) {}

void TNumStatic::SetValue(int32_t value)
{
    if (value == Value)
        return;
    Value = value;
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    window_->setText(QString::fromLatin1(text));
}
