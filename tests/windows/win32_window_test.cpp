// The Win32 download dialog made from the shared template, under Wine with a
// virtual X display: every control is there in template order with its id,
// class, style, text and place, and the window interface acts on them; Enter,
// Esc and the mnemonics give the dialog's commands.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog/layout_table.h"
#include "win32ui/dialog_template.h"
#include "base/utf.h"
#include "win32ui/win32_window.h"

namespace {

struct Recorder {
    std::vector<int> commands;
    std::vector<int> focused;  // the control with the focus when each command came
    std::vector<int> menus;
    bool allow_close = false;
    int close_asked = 0;
};

class Win32WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog_ = FindDialogTemplate(IDD_TERVAK);
        ASSERT_NE(dialog_, nullptr);
        TWin32Events events;
        events.command = [this](int id) {
            record_.commands.push_back(id);
            record_.focused.push_back(window_->FocusedId());
        };
        events.can_close = [this] {
            ++record_.close_asked;
            return record_.allow_close;
        };
        events.context_menu = [this](int id) { record_.menus.push_back(id); };
        window_ = std::make_unique<TWin32Window>(*dialog_, "Tervak window test", events);
        ASSERT_TRUE(window_->Create());
        window_->ShowFrame(SW_SHOWNORMAL);
        window_->PumpWaitingMessages();
    }

    std::string ClassOf(HWND hwnd)
    {
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        return Narrow(name);
    }
    std::string TextOf(HWND hwnd)
    {
        wchar_t text[512] = {};
        GetWindowTextW(hwnd, text, 512);
        return Narrow(text);
    }
    // Sends a key as the keyboard would, to the control with the focus.
    void Key(UINT vk, bool alt = false)
    {
        HWND focus = GetFocus();
        ASSERT_NE(focus, nullptr);
        if (alt) {
            PostMessageW(focus, WM_SYSCHAR, vk, 1 << 29);
        } else {
            PostMessageW(focus, WM_KEYDOWN, vk, 1);
            PostMessageW(focus, WM_KEYUP, vk, 0xC0000001);
        }
        window_->PumpWaitingMessages();
    }

    const DialogTemplate* dialog_ = nullptr;
    Recorder record_;
    std::unique_ptr<TWin32Window> window_;
};

TEST_F(Win32WindowTest, EveryControlOfTheTemplateInOrderWithItsKindTextAndPlace)
{
    HWND child = GetWindow(window_->Dialog(), GW_CHILD);
    for (int i = 0; i < dialog_->count; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        const ControlTemplate& want = dialog_->controls[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + ", id " + std::to_string(want.id));
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), want.id);

        const LONG style = GetWindowLongW(child, GWL_STYLE);
        std::string cls;
        LONG type = 0;
        LONG type_mask = 0;
        switch (want.kind) {
        case ControlKind::GroupBox: cls = "Button", type = BS_GROUPBOX, type_mask = BS_TYPEMASK; break;
        case ControlKind::AutoRadioButton: cls = "Button", type = BS_AUTORADIOBUTTON, type_mask = BS_TYPEMASK; break;
        case ControlKind::AutoCheckBox: cls = "Button", type = BS_AUTOCHECKBOX, type_mask = BS_TYPEMASK; break;
        case ControlKind::DefaultPushButton: cls = "Button", type = BS_DEFPUSHBUTTON, type_mask = BS_TYPEMASK; break;
        case ControlKind::PushButton: cls = "Button", type = BS_PUSHBUTTON, type_mask = BS_TYPEMASK; break;
        case ControlKind::EtchedFrame: cls = "Static", type = SS_ETCHEDFRAME, type_mask = SS_TYPEMASK; break;
        case ControlKind::Text: cls = "Static", type = SS_LEFT, type_mask = SS_TYPEMASK; break;
        case ControlKind::ProgressBar: cls = Narrow(PROGRESS_CLASSW); break;
        case ControlKind::WarningIcon: cls = "Static", type = SS_ICON, type_mask = SS_TYPEMASK; break;
        case ControlKind::Edit: cls = "Edit"; break;
        }
        if (want.kind == ControlKind::WarningIcon) {
            EXPECT_NE(SendMessageW(child, STM_GETICON, 0, 0), 0) << "the system's warning sign";
        }
        EXPECT_STRCASEEQ(ClassOf(child).c_str(), cls.c_str());
        if (type_mask) {
            EXPECT_EQ(style & type_mask, type);
        }
        EXPECT_EQ((style & WS_GROUP) != 0, OpensGroup(*dialog_, i));
        const bool tab = want.kind == ControlKind::AutoRadioButton ||
                         want.kind == ControlKind::AutoCheckBox ||
                         want.kind == ControlKind::DefaultPushButton ||
                         want.kind == ControlKind::PushButton || want.kind == ControlKind::Edit;
        EXPECT_EQ((style & WS_TABSTOP) != 0, tab);
        if (want.kind == ControlKind::Edit) {
            // One line that scrolls, so that a long serial number is taken whole.
            EXPECT_TRUE(style & ES_AUTOHSCROLL);
            EXPECT_FALSE(style & ES_MULTILINE);
            EXPECT_TRUE(ControlStyle(want.kind, false) & WS_BORDER);
            EXPECT_EQ(TextOf(child), "");
        }
        EXPECT_TRUE(style & WS_VISIBLE);
        if (want.kind == ControlKind::ProgressBar) {
            // Made with a border, which the progress bar then draws as its
            // own edge (the style bit does not stay).
            EXPECT_TRUE(ControlStyle(want.kind, false) & WS_BORDER);
        }
        if (want.text) {
            EXPECT_EQ(TextOf(child), want.text);
        } else if (want.kind == ControlKind::Text) {
            EXPECT_EQ(TextOf(child), kPlaceholderText);
        }

        // Place and size are converted apart, as the dialog manager does.
        RECT expected = {want.x, want.y, want.width, want.height};
        MapDialogRect(window_->Dialog(), &expected);
        expected.right += expected.left;
        expected.bottom += expected.top;
        RECT actual = {};
        GetWindowRect(child, &actual);
        MapWindowPoints(nullptr, window_->Dialog(), reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        // A fixed label may be widened to show its text whole.
        if (want.kind == ControlKind::Text && want.text) {
            EXPECT_GE(actual.right, expected.right);
        } else {
            EXPECT_EQ(actual.right, expected.right);
        }
        EXPECT_EQ(actual.bottom, expected.bottom);
    }
    EXPECT_EQ(child, nullptr) << "more controls than the template has";
}

TEST_F(Win32WindowTest, DialogFontFrameSizeTitleAndIcon)
{
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window_->Dialog(), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW logfont = {};
    ASSERT_NE(GetObjectW(font, sizeof logfont, &logfont), 0);
    EXPECT_EQ(Narrow(logfont.lfFaceName), Narrow(kDialogFontFace));
    HDC screen = GetDC(nullptr);
    const int pixels = MulDiv(dialog_->point_size, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(-logfont.lfHeight, pixels);

    // The client dialog has the template's size; the frame fits it and is
    // 30 pixels taller.
    RECT size = {0, 0, dialog_->width, dialog_->height};
    MapDialogRect(window_->Dialog(), &size);
    RECT dialog = {};
    GetClientRect(window_->Dialog(), &dialog);
    EXPECT_EQ(dialog.right, size.right);
    EXPECT_EQ(dialog.bottom, size.bottom);
    RECT frame = {};
    GetClientRect(window_->Frame(), &frame);
    EXPECT_EQ(frame.right, size.right);
    EXPECT_EQ(frame.bottom, size.bottom + TWin32Window::kExtraHeight);

    EXPECT_EQ(window_->Title(), "Tervak window test");
    wchar_t caption[128] = {};
    GetWindowTextW(window_->Frame(), caption, 128);
    EXPECT_EQ(Narrow(caption), "Tervak window test");
}

// Every fixed text of the template is shown whole in one line of its control
// (the word wrap of a static would hide the rest below its 8 units).
TEST_F(Win32WindowTest, FixedTextsFitTheirControls)
{
    HDC dc = GetDC(window_->Dialog());
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window_->Dialog(), WM_GETFONT, 0, 0)));
    for (int i = 0; i < dialog_->count; ++i) {
        const ControlTemplate& control = dialog_->controls[i];
        if (control.kind != ControlKind::Text || !control.text)
            continue;
        const std::wstring text = Widen(control.text);
        SIZE size = {};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        HWND label = GetWindow(window_->Dialog(), GW_CHILD);
        for (int j = 0; j < i; ++j)
            label = GetWindow(label, GW_HWNDNEXT);
        RECT box = {};
        GetClientRect(label, &box);
        EXPECT_LE(size.cx, box.right) << control.text;
        // Never onto a control beside it that it did not touch already.
        RECT mine = {};
        GetWindowRect(label, &mine);
        HWND other = GetWindow(window_->Dialog(), GW_CHILD);
        for (int j = 0; j < dialog_->count; ++j, other = GetWindow(other, GW_HWNDNEXT)) {
            const ControlTemplate& beside = dialog_->controls[j];
            const RECT a = {control.x, control.y, control.x + control.width, control.y + control.height};
            const RECT b = {beside.x, beside.y, beside.x + beside.width, beside.y + beside.height};
            RECT overlap = {};
            if (j == i || beside.kind == ControlKind::EtchedFrame ||
                beside.kind == ControlKind::GroupBox || IntersectRect(&overlap, &a, &b))
                continue;
            RECT theirs = {};
            GetWindowRect(other, &theirs);
            EXPECT_FALSE(IntersectRect(&overlap, &mine, &theirs)) << control.text << " / " << j;
        }
    }
    SelectObject(dc, old);
    ReleaseDC(window_->Dialog(), dc);
}

TEST_F(Win32WindowTest, TextsChecksEnablingVisibilityAndProgress)
{
    window_->SetText(500, "Waiting for selection");
    EXPECT_EQ(TextOf(window_->Control(500)), "Waiting for selection");
    window_->SetText(503, "Zeile \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac");  // UTF-8 both ways
    EXPECT_EQ(TextOf(window_->Control(503)), "Zeile \xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac");

    // Radio buttons: ticking one unticks the rest of the port group.
    for (int id = 107; id <= 114; ++id) {
        window_->SetCheck(id, true);
        for (int other = 107; other <= 114; ++other)
            EXPECT_EQ(window_->IsChecked(other), other == id) << id << " " << other;
    }
    window_->SetCheck(114, false);
    for (int other = 107; other <= 114; ++other)
        EXPECT_FALSE(window_->IsChecked(other));
    // Check boxes are independent.
    window_->SetCheck(101, true);
    window_->SetCheck(102, true);
    window_->SetCheck(101, false);
    EXPECT_FALSE(window_->IsChecked(101));
    EXPECT_TRUE(window_->IsChecked(102));
    EXPECT_FALSE(window_->IsChecked(500)) << "a text is never ticked";

    window_->Enable(116, false);
    EXPECT_FALSE(IsWindowEnabled(window_->Control(116)));
    window_->Enable(116, true);
    EXPECT_TRUE(IsWindowEnabled(window_->Control(116)));

    window_->Show(IDOK, false);
    EXPECT_FALSE(IsWindowVisible(window_->Control(IDOK)));
    window_->Show(IDOK, true);
    EXPECT_TRUE(IsWindowVisible(window_->Control(IDOK)));

    for (int percent : {0, 37, 100}) {
        window_->SetProgress(3003, percent);
        EXPECT_EQ(SendMessageW(window_->Control(3003), PBM_GETPOS, 0, 0), percent);
    }
    EXPECT_EQ(SendMessageW(window_->Control(3003), PBM_GETRANGE, FALSE, 0), 100);
    EXPECT_EQ(SendMessageW(window_->Control(3003), PBM_GETRANGE, TRUE, 0), 0);

    // Ids that the template does not have are ignored.
    window_->SetText(9999, "x");
    window_->SetCheck(9999, true);
    EXPECT_FALSE(window_->IsChecked(9999));
}

TEST_F(Win32WindowTest, PathLineIsShortenedInTheMiddleAndWholeInItsTooltip)
{
    const std::string path = "C:\\Firmware\\Machine 42\\a very long folder name\\release & tests\\2026";
    window_->SetPathText(504, path);
    HWND line = window_->Control(504);
    EXPECT_EQ(TextOf(line), path);
    const LONG style = GetWindowLongW(line, GWL_STYLE);
    EXPECT_EQ(style & SS_ELLIPSISMASK, SS_PATHELLIPSIS);
    EXPECT_TRUE(style & SS_NOPREFIX);

    window_->SetTip(107, "\\\\.\\COM1");
    HWND tooltip = nullptr;
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (ClassOf(w) == Narrow(TOOLTIPS_CLASSW) && GetWindow(w, GW_OWNER) == window_->Frame())
            tooltip = w;
    }
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 2);
    window_->SetTip(107, "\\\\.\\COM1 (again)");
    EXPECT_EQ(SendMessageW(tooltip, TTM_GETTOOLCOUNT, 0, 0), 2) << "a tip is given once per control";
}

TEST_F(Win32WindowTest, EnterStartsEscExitsAndMnemonicsPressTheirButtons)
{
    struct Case {
        int focus;
        UINT key;
        bool alt;
        int command;
    };
    const Case cases[] = {
        {107, VK_RETURN, false, IDOK},  // from a port button
        {101, VK_RETURN, false, IDOK},  // from a unit box
        {IDOK, VK_RETURN, false, IDOK},
        {107, VK_ESCAPE, false, IDCANCEL},
        {IDOK, VK_ESCAPE, false, IDCANCEL},
        {0, VK_ESCAPE, false, IDCANCEL},  // the focus on the dialog itself, as during a run
        {107, 's', true, IDOK},
        {107, 'x', true, IDCANCEL},
        {107, 'f', true, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("focus " + std::to_string(c.focus) + ", key " + std::to_string(c.key));
        record_.commands.clear();
        window_->Focus(c.focus);
        window_->PumpWaitingMessages();
        Key(c.key, c.alt);
        ASSERT_EQ(record_.commands.size(), 1u);
        EXPECT_EQ(record_.commands[0], c.command);
    }
}

// The machine entry: typed text is read back, Focus selects it whole (so a
// scan replaces it), and Enter there gives IDOK with the entry still focused,
// for the behaviour to take the number rather than start.
TEST_F(Win32WindowTest, TheMachineEntryTakesTextAndEnterThereSaysWhereItCameFrom)
{
    window_->Focus(122);
    window_->PumpWaitingMessages();
    EXPECT_EQ(window_->FocusedId(), 122);
    for (char ch : std::string("SN-12"))
        PostMessageW(GetFocus(), WM_CHAR, static_cast<WPARAM>(ch), 1);
    window_->PumpWaitingMessages();
    EXPECT_EQ(window_->GetText(122), "SN-12");
    window_->SetText(122, "SN-4711");
    EXPECT_EQ(window_->GetText(122), "SN-4711");
    window_->Focus(107);
    window_->Focus(122);
    DWORD start = 0, end = 0;
    SendMessageW(window_->Control(122), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 7u);
    record_.commands.clear();
    record_.focused.clear();
    Key(VK_RETURN);
    ASSERT_EQ(record_.commands.size(), 1u);
    EXPECT_EQ(record_.commands[0], IDOK);
    EXPECT_EQ(record_.focused[0], 122);
    // A mnemonic moves the focus to its button, as a click does.
    record_.commands.clear();
    record_.focused.clear();
    window_->Focus(122);
    Key('s', true);
    ASSERT_EQ(record_.commands.size(), 1u);
    EXPECT_EQ(record_.focused[0], IDOK);
    EXPECT_EQ(window_->GetText(9999), "") << "no such control";
}

// The window left and come back to: the focus returns where it was, unless
// that control has been disabled meanwhile (the machine entry during a run,
// when the focus is on the dialog itself); then the keys go to the dialog,
// so that Esc still gives Exit. A result box ending is such a return.
TEST_F(Win32WindowTest, ComingBackToTheWindowGivesTheFocusBackWhereKeysStillWork)
{
    struct Case {
        const char* what;
        int focus;         // given before leaving, 0 for the dialog itself
        int disabled;      // disabled while away, 0 for none
        int focus_after;   // 0: the dialog itself or an enabled control of it
    };
    const Case cases[] = {
        {"the entry", 121, 0, 121},
        {"a port button", 108, 0, 108},
        {"the dialog during a run, the entry disabled", 0, 121, 0},
        {"the entry, disabled while away", 121, 121, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window_->Enable(121, true);
        window_->Focus(121);  // where the dialog puts it first
        window_->Focus(c.focus);
        if (c.focus == 0)
            window_->Enable(c.disabled, false);
        window_->PumpWaitingMessages();
        HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(other, nullptr);
        SetActiveWindow(other);
        window_->PumpWaitingMessages();
        ASSERT_EQ(GetActiveWindow(), other);
        if (c.focus != 0 && c.disabled)
            window_->Enable(c.disabled, false);
        DestroyWindow(other);
        SetActiveWindow(window_->Frame());
        window_->PumpWaitingMessages();
        ASSERT_EQ(GetActiveWindow(), window_->Frame());
        if (c.focus_after == 0) {
            // The dialog, or the control it hands the focus on to.
            HWND focus = GetFocus();
            EXPECT_TRUE(focus == window_->Dialog() || IsChild(window_->Dialog(), focus));
            EXPECT_TRUE(IsWindowEnabled(focus));
        } else {
            EXPECT_EQ(window_->FocusedId(), c.focus_after);
        }
        record_.commands.clear();
        Key(VK_ESCAPE);
        ASSERT_EQ(record_.commands.size(), 1u);
        EXPECT_EQ(record_.commands[0], IDCANCEL);
    }
    window_->Enable(121, true);
}

TEST_F(Win32WindowTest, ClosingAsksFirstAndEndsTheLoop)
{
    record_.allow_close = false;
    SendMessageW(window_->Frame(), WM_CLOSE, 0, 0);
    EXPECT_EQ(record_.close_asked, 1);
    EXPECT_FALSE(window_->Closed());
    EXPECT_TRUE(IsWindow(window_->Frame()));

    record_.allow_close = true;
    PostMessageW(window_->Frame(), WM_CLOSE, 0, 0);
    EXPECT_EQ(window_->Run(), 0);
    EXPECT_EQ(record_.close_asked, 2);
    EXPECT_TRUE(window_->Closed());
    EXPECT_EQ(window_->Dialog(), nullptr);
    // After the close the interface's calls do nothing.
    window_->SetText(500, "gone");
    EXPECT_FALSE(window_->IsChecked(107));
}

TEST_F(Win32WindowTest, RightClickOnAPortButtonAsksForItsMenu)
{
    HWND com3 = window_->Control(109);
    RECT rect = {};
    GetWindowRect(com3, &rect);
    SendMessageW(com3, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(com3),
                 MAKELPARAM(rect.left + 2, rect.top + 2));
    ASSERT_EQ(record_.menus.size(), 1u);
    EXPECT_EQ(record_.menus[0], 109);
}

// Keys for a pop-up menu, posted from a timer that fires inside its loop.
std::vector<UINT> menu_keys;
void CALLBACK PressMenuKeys(HWND hwnd, UINT, UINT_PTR id, DWORD)
{
    KillTimer(hwnd, id);
    HWND target = GetFocus() ? GetFocus() : hwnd;
    for (UINT key : menu_keys) {
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    }
}

TEST_F(Win32WindowTest, PopupMenuReturnsTheIndexChosenOrMinusOne)
{
    const std::vector<TMenuItem> items = {
        {"\\\\.\\COM3 (Serial2)", false, true, false},
        {"No such port", false, false, false},  // disabled: it chooses nothing
        {"Default: \\\\.\\COM1", true, true, true},
    };
    struct Case {
        std::vector<UINT> keys;
        int chosen;
    };
    const Case cases[] = {
        {{VK_DOWN, VK_RETURN}, 0},
        {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 2},
        {{VK_DOWN, VK_DOWN, VK_RETURN}, -1},
        {{VK_DOWN, VK_ESCAPE}, -1},
    };
    for (const Case& c : cases) {
        menu_keys = c.keys;
        SetTimer(window_->Dialog(), 77, 300, &PressMenuKeys);
        EXPECT_EQ(window_->PopupMenu(109, items), c.chosen);
    }
    EXPECT_EQ(window_->PopupMenu(109, {}), -1) << "no items, no menu";
}

TEST_F(Win32WindowTest, CloseWindowDestroysFrameAndDialog)
{
    HWND frame = window_->Frame();
    HWND dialog = window_->Dialog();
    window_->CloseWindow();
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(window_->Closed());
    EXPECT_EQ(window_->Run(), 0);
}

}  // namespace
