/*
 * Turns a table of controls into the extended dialog template that Windows builds a dialog from,
 * in memory. BuildDialogTemplate writes a header and then one item per control through
 * TemplateWriter, which appends raw bytes; ControlStyle and OpensGroup settle each item's style.
 * The order and width of the writes are the format itself, so one that is added, dropped or
 * swapped shifts everything after it.
 */
#include "win32ui/dialog_template.h"

#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/utf.h"

namespace {

// Predefined window classes of dialog items, by their ordinal.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

// Adds no padding of its own: fields follow each other directly, and alignment happens only where
// AlignDword is called. The parameter type of each method fixes the width of the field.
class TemplateWriter {
public:
    void Word(WORD value) { Raw(&value, sizeof value); }
    void Dword(DWORD value) { Raw(&value, sizeof value); }
    void Short(short value) { Raw(&value, sizeof value); }
    void Byte(BYTE value) { Raw(&value, sizeof value); }
    void String(const std::wstring& text)
    {
        // The terminating null is part of the field, so an empty string still takes one zero WORD.
        Raw(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    void AlignDword()
    {
        while (bytes_.size() % sizeof(DWORD) != 0)
            bytes_.push_back(0);
    }
    size_t Size() const { return bytes_.size(); }
    std::vector<DWORD> Finish() const
    {
        // Rounded up to whole DWORDs and zero-filled: 70 bytes take (70 + 3) / 4 = 18 of them.
        // DWORD storage also makes offsets aligned in the buffer aligned in memory.
        std::vector<DWORD> out((bytes_.size() + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
        std::memcpy(out.data(), bytes_.data(), bytes_.size());
        return out;
    }

private:
    void Raw(const void* data, size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<unsigned char> bytes_;
};

bool IsRadio(const ControlTemplate& control)
{
    return control.kind == ControlKind::AutoRadioButton;
}

}  // namespace

DWORD ControlStyle(ControlKind kind, bool first_of_group)
{
    DWORD style = WS_CHILD | WS_VISIBLE | (first_of_group ? WS_GROUP : 0);
    switch (kind) {
    case ControlKind::GroupBox: return style | BS_GROUPBOX;
    case ControlKind::AutoRadioButton: return style | BS_AUTORADIOBUTTON | WS_TABSTOP;
    case ControlKind::EtchedFrame: return style | SS_ETCHEDFRAME;
    case ControlKind::AutoCheckBox: return style | BS_AUTOCHECKBOX | WS_TABSTOP;
    case ControlKind::DefaultPushButton: return style | BS_DEFPUSHBUTTON | WS_TABSTOP;
    case ControlKind::PushButton: return style | BS_PUSHBUTTON | WS_TABSTOP;
    // SS_NOTIFY: a text takes the mouse, so that its tooltip can show.
    case ControlKind::Text: return style | SS_LEFT | SS_NOTIFY;
    case ControlKind::ProgressBar: return style | WS_BORDER;
    // The icon is given when the dialog starts (the system's warning sign).
    case ControlKind::WarningIcon: return style | SS_ICON | SS_CENTERIMAGE;
    case ControlKind::Edit: return style | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    }
    return style;
}

// A group starts wherever radio buttons begin or end: for text, radio, radio, button the answers
// are yes, yes, no, yes. The control after the radios has to open one too, as a group runs until
// the next WS_GROUP. Two sets of radios in direct succession would form a single group.
bool OpensGroup(const DialogTemplate& dialog, int index)
{
    if (index == 0)
        return true;
    return IsRadio(dialog.controls[index]) != IsRadio(dialog.controls[index - 1]);
}

std::vector<DWORD> BuildDialogTemplate(const DialogTemplate& dialog, DialogPlacement placement)
{
    TemplateWriter out;
    const bool child = placement == DialogPlacement::Child;
    // DS_SETFONT promises the size, weight, italic, charset and face fields written below; without
    // it they would be misread as items. As a child, the dialog lets its controls join the host's
    // keyboard navigation. The popup lacks WS_VISIBLE, so it has to be shown separately.
    const DWORD style = DS_SETFONT | (child ? (WS_CHILD | WS_VISIBLE | DS_CONTROL)
                                           : (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
    out.Word(1);  // dlgVer
    out.Word(0xFFFF);  // signature: the extended form
    out.Dword(0);  // helpID
    out.Dword(child ? WS_EX_CONTROLPARENT : 0);
    out.Dword(style);
    // Has to equal the number of items the loop writes.
    out.Word(static_cast<WORD>(dialog.count));
    out.Short(static_cast<short>(child ? 0 : dialog.x));
    out.Short(static_cast<short>(child ? 0 : dialog.y));
    out.Short(static_cast<short>(dialog.width));
    out.Short(static_cast<short>(dialog.height));
    out.Word(0);  // no menu
    out.Word(0);  // the dialog class
    out.String(Widen(dialog.caption));
    out.Word(static_cast<WORD>(dialog.point_size));
    out.Word(FW_NORMAL);
    out.Byte(FALSE);  // italic
    out.Byte(DEFAULT_CHARSET);
    out.String(kDialogFontFace);

    for (int i = 0; i < dialog.count; ++i) {
        const ControlTemplate& control = dialog.controls[i];
        // Items must start on a DWORD boundary, and the strings before them can end anywhere.
        out.AlignDword();
        out.Dword(0);  // helpID
        out.Dword(0);  // exStyle
        out.Dword(ControlStyle(control.kind, OpensGroup(dialog, i)));
        out.Short(static_cast<short>(control.x));
        out.Short(static_cast<short>(control.y));
        out.Short(static_cast<short>(control.width));
        out.Short(static_cast<short>(control.height));
        // Sign-extended to the full field: an id of -1 becomes 0xFFFFFFFF.
        out.Dword(static_cast<DWORD>(static_cast<int32_t>(control.id)));
        switch (control.kind) {
        case ControlKind::GroupBox:
        case ControlKind::AutoRadioButton:
        case ControlKind::AutoCheckBox:
        case ControlKind::DefaultPushButton:
        case ControlKind::PushButton:
            // 0xFFFF announces that an ordinal follows instead of a class name.
            out.Word(0xFFFF);
            out.Word(kButtonAtom);
            break;
        case ControlKind::EtchedFrame:
        case ControlKind::Text:
        case ControlKind::WarningIcon:
            out.Word(0xFFFF);
            out.Word(kStaticAtom);
            break;
        case ControlKind::ProgressBar:
            // The progress bar has no ordinal and goes by name; the common controls must have
            // registered that class before the dialog is created.
            out.String(PROGRESS_CLASSW);
            break;
        case ControlKind::Edit:
            out.Word(0xFFFF);
            out.Word(kEditAtom);
            break;
        }
        const char* text = control.text;
        // Only a text without wording gets the placeholder; other kinds get an empty title.
        if (text == nullptr && control.kind == ControlKind::Text)
            text = kPlaceholderText;
        out.String(Widen(text ? text : ""));
        out.Word(0);  // no creation data
    }
    return out.Finish();
}
