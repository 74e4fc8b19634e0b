/*
 * Shows a dialog template as a child dialog inside a frame window and lets callers read and change
 * its controls by id. Create has to succeed first; ShowFrame and Run follow. Win32 messages reach
 * the object through FrameProc and DialogProc, which find it by a pointer stored in the window,
 * and clicks, context menus, close requests and tips go on to the TWin32Events callbacks.
 * WM_DESTROY clears the window handles, after which calls by id find no control. A quit taken off
 * the queue by PumpWaitingMessages is kept in quit_seen_, so that Run ends too.
 */
#include "win32ui/win32_window.h"

#include <commctrl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <vector>

#include "win32ui/dialog_template.h"
#include "base/utf.h"

namespace {

constexpr const wchar_t* kFrameClass = L"TervakFrame";

HINSTANCE Module()
{
    return GetModuleHandleW(nullptr);
}

// The icon resource at the given size, or null when the program has none.
HICON LoadAppIcon(int size)
{
    return static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(IDI_TERVAK), IMAGE_ICON,
                                         size, size, LR_DEFAULTCOLOR));
}

bool FrameClassRegistered()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    return GetClassInfoExW(Module(), kFrameClass, &wc) != FALSE;
}

}  // namespace

TWin32Window::TWin32Window(const DialogTemplate& dialog, const std::string& title,
                           TWin32Events events)
    : template_(dialog), title_(Widen(title)), events_(std::move(events))
{
}

TWin32Window::~TWin32Window()
{
    // The frame still exists here when Create failed halfway or the object goes before the window
    // was closed. After a normal close WM_DESTROY has already set frame_ to null.
    if (frame_ && IsWindow(frame_)) {
        // Gone with its owner: no end of the message loop to announce.
        quit_on_destroy_ = false;
        closed_ = true;
        DestroyWindow(frame_);
    }
    // Loaded without LR_SHARED, the icons belong to this object, and WM_SETICON does not take them
    // over. They go after the frame that shows them.
    if (icon_)
        DestroyIcon(icon_);
    if (small_icon_)
        DestroyIcon(small_icon_);
}

bool TWin32Window::Create()
{
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_BAR_CLASSES |
                                                          ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    // A class name can be registered once per module, so a second window in the same process has
    // to reuse the first registration.
    if (!FrameClassRegistered()) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &TWin32Window::FrameProc;
        wc.hInstance = Module();
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kFrameClass;
        if (!RegisterClassExW(&wc))
            return false;
    }
    const DWORD frame_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    // The 100 by 100 size is provisional, since the dialog's size in pixels is known only once it
    // exists. The last argument reaches FrameProc with WM_NCCREATE.
    frame_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFrameClass, title_.c_str(), frame_style,
                             CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, Module(), this);
    if (!frame_)
        return false;

    const std::vector<DWORD> bytes = BuildDialogTemplate(template_, DialogPlacement::Child);
    dialog_ = CreateDialogIndirectParamW(Module(), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                         frame_, &TWin32Window::DialogProc,
                                         reinterpret_cast<LPARAM>(this));
    if (!dialog_)
        return false;

    FitFixedTexts();

    // The frame fits its client dialog, then grows by the extra height.
    RECT client = {};
    // These are screen coordinates, so just the differences count: a dialog from (50,60) to
    // (450,360) needs a client area of 400 by 300. If the borders add 3 on three sides and the
    // caption side 22, the frame becomes 406 by 325 plus kExtraHeight.
    GetWindowRect(dialog_, &client);
    RECT outer = {0, 0, client.right - client.left, client.bottom - client.top};
    AdjustWindowRectEx(&outer, frame_style, FALSE, WS_EX_CONTROLPARENT);
    SetWindowPos(frame_, nullptr, 0, 0, outer.right - outer.left,
                 outer.bottom - outer.top + kExtraHeight, SWP_NOMOVE | SWP_NOZORDER);

    icon_ = LoadAppIcon(GetSystemMetrics(SM_CXICON));
    small_icon_ = LoadAppIcon(GetSystemMetrics(SM_CXSMICON));
    if (icon_)
        SendMessageW(frame_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    if (small_icon_)
        SendMessageW(frame_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
    return true;
}

void TWin32Window::ShowFrame(int show)
{
    ShowWindow(frame_, show);
    UpdateWindow(frame_);
}

// The quit can arrive in two ways: GetMessageW returns 0 here, or PumpWaitingMessages took it off
// the queue earlier and Dispatch noted it in quit_seen_ and exit_code_. Without that flag the loop
// would wait for a quit that has already been consumed.
int TWin32Window::Run()
{
    MSG message;
    while (!quit_seen_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            exit_code_ = static_cast<int>(message.wParam);
            break;
        }
        Dispatch(message);
    }
    return exit_code_;
}

// Returns false for WM_QUIT only. IsDialogMessageW sees the other messages first; what it handles
// it also translates and dispatches, so such a message must not go through DispatchMessageW again.
bool TWin32Window::Dispatch(MSG& message)
{
    if (message.message == WM_QUIT) {
        quit_seen_ = true;
        exit_code_ = static_cast<int>(message.wParam);
        return false;
    }
    // Tab, the arrows, Enter, Esc and the mnemonics as in any dialog.
    if (dialog_ && IsDialogMessageW(dialog_, &message))
        return true;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    return true;
}

// Handles what is waiting and returns as soon as the queue is empty. Handlers run inside this
// call, so the window may be gone when it returns.
void TWin32Window::PumpWaitingMessages()
{
    MSG message;
    while (!quit_seen_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        Dispatch(message);
}

// Widens text labels whose wording, measured in the dialog's own font, does not fit the template's
// box. They grow up to the next control on their right or the dialog's edge. The template counts
// in dialog units, which MapDialogRect turns into pixels.
void TWin32Window::FitFixedTexts()
{
    HDC dc = GetDC(dialog_);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0)));
    HWND child = GetWindow(dialog_, GW_CHILD);
    // The index and the child window advance together, which relies on the dialog having one child
    // for each template entry, in the same order.
    for (int i = 0; i < template_.count && child; ++i, child = GetWindow(child, GW_HWNDNEXT)) {
        const ControlTemplate& label = template_.controls[i];
        if (label.kind != ControlKind::Text || !label.text)
            continue;
        const std::wstring text = Widen(label.text);
        SIZE size = {};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        RECT box = {label.x, label.y, label.width, label.height};
        MapDialogRect(dialog_, &box);
        if (size.cx <= box.right)
            continue;
        // Room up to the next control on the same lines, if any.
        int limit = template_.width;
        for (int j = 0; j < template_.count; ++j) {
            const ControlTemplate& other = template_.controls[j];
            // The two height ranges must overlap; touching is not enough. For a label at y 20 with
            // height 8, a control at y 18 with height 12 counts (18 < 28 and 20 < 30), one at y 28
            // does not.
            const bool same_lines = other.y < label.y + label.height && label.y < other.y + other.height;
            if (j != i && same_lines && other.x >= label.x + label.width &&
                other.kind != ControlKind::EtchedFrame && other.kind != ControlKind::GroupBox)
                limit = std::min(limit, other.x);
        }
        // With the label at x 10 and the next control at x 70 the room is 60 units. The new width
        // is that of the text, or of the room if that is less.
        RECT room = {label.x, 0, limit - label.x, 0};
        MapDialogRect(dialog_, &room);
        SetWindowPos(child, nullptr, 0, 0, std::min<int>(size.cx, room.right), box.bottom,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SelectObject(dc, old);
    ReleaseDC(dialog_, dc);
}

void TWin32Window::SetWarningIcons()
{
    // The system's shared icon, at the small size: it is never destroyed.
    const int size = GetSystemMetrics(SM_CXSMICON);
    HICON warning = static_cast<HICON>(
        LoadImageW(nullptr, MAKEINTRESOURCEW(32515) /* IDI_WARNING */, IMAGE_ICON, size, size, LR_SHARED));
    for (int i = 0; i < template_.count; ++i)
        if (template_.controls[i].kind == ControlKind::WarningIcon)
            if (HWND control = Control(template_.controls[i].id))
                SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(warning), 0);
}

// Null when there is no such control, and for any id once WM_DESTROY has cleared dialog_; callers
// have to check. The id -1 is refused because static controls commonly share it, so a lookup could
// hit the wrong one.
HWND TWin32Window::Control(int id) const
{
    return dialog_ && id != -1 ? GetDlgItem(dialog_, id) : nullptr;
}

ControlKind TWin32Window::KindOf(int id, bool* found) const
{
    for (int i = 0; i < template_.count; ++i) {
        if (template_.controls[i].id == id) {
            *found = true;
            return template_.controls[i].kind;
        }
    }
    *found = false;
    return ControlKind::Text;
}

void TWin32Window::SetText(int id, const std::string& text)
{
    if (HWND control = Control(id))
        SetWindowTextW(control, Widen(text).c_str());
}

std::string TWin32Window::GetText(int id) const
{
    HWND control = Control(id);
    if (!control)
        return {};
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

void TWin32Window::SetPathText(int id, const std::string& text)
{
    HWND control = Control(id);
    if (!control)
        return;
    // Shortened in the middle by the control itself; "&" is no mnemonic here.
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    const LONG_PTR wanted = style | SS_PATHELLIPSIS | SS_NOPREFIX;
    if (wanted != style)
        SetWindowLongPtrW(control, GWL_STYLE, wanted);
    SetWindowTextW(control, Widen(text).c_str());
    SetTip(id, text);
}

void TWin32Window::EnsureTooltip()
{
    if (tooltip_ || !frame_)
        return;
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, frame_, nullptr,
                               Module(), nullptr);
    if (tooltip_)
        SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);  // several lines
}

void TWin32Window::SetTip(int id, const std::string& tip)
{
    HWND control = Control(id);
    if (!control)
        return;
    EnsureTooltip();
    if (!tooltip_)
        return;
    // The text is asked for each time the tip shows (LPSTR_TEXTCALLBACKW).
    const bool known = tips_.count(id) != 0;
    // An entry in tips_ means that the control's tool has already been sent to the tooltip: from
    // then on a new text just replaces the stored one, and the tool is not added twice.
    tips_[id] = Widen(tip);
    if (known)
        return;
    TTTOOLINFOW info = {};
    info.cbSize = sizeof info;
    // The tool is identified by the control's window handle, which comes back as idFrom, and
    // subclassing lets the tooltip see the control's mouse messages. The requests for text go to
    // dialog_, where OnDialogMessage answers them.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = dialog_;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

void TWin32Window::SetCheck(int id, bool checked)
{
    HWND control = Control(id);
    if (!control)
        return;
    bool found = false;
    if (checked && KindOf(id, &found) == ControlKind::AutoRadioButton) {
        // Ticking a radio button unticks the others of its run.
        int index = 0;
        while (template_.controls[index].id != id)
            ++index;
        int first = index;
        // Steps back to the control that opens the run; the loop below then clears forward until
        // another kind follows. If entries 4 to 7 are radio buttons and 4 opens the group, ticking
        // 6 moves first from 6 to 4 and clears 4, 5 and 7. The first control of a template opens a
        // group, which keeps first from going below 0.
        while (!OpensGroup(template_, first))
            --first;
        for (int i = first; i < template_.count &&
                            template_.controls[i].kind == ControlKind::AutoRadioButton;
             ++i) {
            if (i != index)
                CheckDlgButton(dialog_, template_.controls[i].id, BST_UNCHECKED);
        }
    }
    CheckDlgButton(dialog_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

bool TWin32Window::IsChecked(int id) const
{
    return Control(id) && IsDlgButtonChecked(dialog_, id) == BST_CHECKED;
}

void TWin32Window::Enable(int id, bool enable)
{
    if (HWND control = Control(id))
        EnableWindow(control, enable ? TRUE : FALSE);
}

void TWin32Window::Show(int id, bool show)
{
    if (HWND control = Control(id))
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
}

void TWin32Window::Focus(int id)
{
    if (!dialog_)
        return;
    if (id == 0) {
        // The dialog itself, also when the frame comes back to the front.
        last_focus_ = dialog_;
        SetFocus(dialog_);
        return;
    }
    if (HWND control = Control(id)) {
        // Also where the frame puts the focus when it is activated (the
        // first time, or coming back from another window).
        last_focus_ = control;
        // WM_NEXTDLGCTL selects an edit control's text, as Tab does.
        SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
    }
}

int TWin32Window::FocusedId() const
{
    HWND focus = GetFocus();
    return focus && dialog_ && GetParent(focus) == dialog_ ? GetDlgCtrlID(focus) : -1;
}

void TWin32Window::SetProgress(int id, int percent)
{
    if (HWND control = Control(id)) {
        SendMessageW(control, PBM_SETRANGE32, 0, 100);
        SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    }
}

// Once closed_ is set the box has no owner, as the frame is being destroyed or already gone.
// Messages for this window are still dispatched while the box is open.
void TWin32Window::MessageBox(const std::string& caption, const std::string& text,
                              TMessageIcon icon)
{
    const UINT kind = icon == TMessageIcon::Warning ? MB_ICONWARNING : MB_ICONINFORMATION;
    MessageBoxW(closed_ ? nullptr : frame_, Widen(text).c_str(), Widen(caption).c_str(),
                MB_OK | kind);
}

bool TWin32Window::AskYesNo(const std::string& caption, const std::string& text)
{
    // The second button, No, is the default: Enter does not go back by accident.
    return MessageBoxW(closed_ ? nullptr : frame_, Widen(text).c_str(), Widen(caption).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

namespace {

// The folder chooser of Windows Vista and later.
bool ChooseWithFileDialog(HWND owner, const std::wstring& current, std::wstring* chosen)
{
    // The result tells whether the chooser gave an answer, not whether a folder was picked:
    // cancelling returns true and leaves *chosen untouched. COM has to be initialised on this
    // thread, which WinMain sees to.
    IFileOpenDialog* picker = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&picker))))
        return false;
    FILEOPENDIALOGOPTIONS options = 0;
    picker->GetOptions(&options);
    picker->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    IShellItem* start = nullptr;
    if (!current.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(current.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(&start)))) {
        picker->SetFolder(start);
        start->Release();
    }
    const HRESULT shown = picker->Show(owner);
    if (SUCCEEDED(shown)) {
        IShellItem* result = nullptr;
        if (SUCCEEDED(picker->GetResult(&result))) {
            wchar_t* path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                *chosen = path;
                CoTaskMemFree(path);
            }
            result->Release();
        }
    }
    picker->Release();
    // Cancelled is an answer; any other failure lets the older chooser try.
    return SUCCEEDED(shown) || shown == HRESULT_FROM_WIN32(ERROR_CANCELLED);
}

// Selects the start folder once the chooser's window is ready. TRUE tells it that data is a path
// string and not an item list.
int CALLBACK BrowseCallback(HWND hwnd, UINT message, LPARAM, LPARAM data)
{
    if (message == BFFM_INITIALIZED && data)
        SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

std::wstring ChooseWithBrowseDialog(HWND owner, const std::wstring& current)
{
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    info.lpfn = &BrowseCallback;
    info.lParam = current.empty() ? 0 : reinterpret_cast<LPARAM>(current.c_str());
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    if (!item)
        return {};
    std::wstring chosen;
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(item, path))
        chosen = path;
    CoTaskMemFree(item);
    return chosen;
}

}  // namespace

// Returns an empty string when the user cancels. The older chooser opens only if the newer one
// could not be created or shown, so a cancel does not bring up a second dialog.
std::string TWin32Window::ChooseFolder(const std::string& current)
{
    const std::wstring start = Widen(current);
    std::wstring chosen;
    if (!ChooseWithFileDialog(frame_, start, &chosen))
        chosen = ChooseWithBrowseDialog(frame_, start);
    return Narrow(chosen);
}

int TWin32Window::PopupMenu(int id, const std::vector<TMenuItem>& items)
{
    HWND control = Control(id);
    if (!control || items.empty())
        return -1;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return -1;
    for (size_t i = 0; i < items.size(); ++i) {
        const TMenuItem& item = items[i];
        if (item.separator_before && i > 0)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        const UINT flags = MF_STRING | (item.checked ? MF_CHECKED : 0) |
                           (item.enabled ? 0 : MF_GRAYED);
        // Command 0 means "nothing chosen": items are numbered from 1.
        AppendMenuW(menu, flags, i + 1, Widen(item.text).c_str());
    }
    RECT rect = {};
    GetWindowRect(control, &rect);
    // TPM_RETURNCMD brings the choice back as the result and not as a WM_COMMAND, where 1 and 2
    // would read as IDOK and IDCANCEL. The third item has command 3 and gives index 2; dismissing
    // the menu gives 0 and so -1.
    const int command = static_cast<int>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON,
        rect.left, rect.bottom, 0, dialog_, nullptr));
    DestroyMenu(menu);
    return command > 0 ? command - 1 : -1;
}

// DestroyWindow runs the WM_DESTROY handling before it returns, so closed_ is set ahead of it and
// a nested call returns at once. can_close is not asked here; the WM_CLOSE handling asks it first.
void TWin32Window::CloseWindow()
{
    if (closed_ || !frame_)
        return;
    closed_ = true;
    // Destroying the frame takes the dialog with it and ends the loop.
    DestroyWindow(frame_);
}

std::string TWin32Window::Title() const
{
    return Narrow(title_);
}

// The object's pointer arrives with WM_NCCREATE. Messages sent before that find no pointer and get
// the default handling.
LRESULT CALLBACK TWin32Window::FrameProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TWin32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    // hwnd goes along because frame_ is not yet set while CreateWindowExW runs and is null again
    // after WM_DESTROY, though messages still come.
    return self->OnFrameMessage(hwnd, message, wparam, lparam);
}

LRESULT TWin32Window::OnFrameMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CLOSE:
        if (!events_.can_close || events_.can_close())
            CloseWindow();
        return 0;
    case WM_ACTIVATE:
        // The dialog keeps its focus while the frame is in the background.
        if (LOWORD(wparam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && dialog_ && (focus == dialog_ || IsChild(dialog_, focus)))
                last_focus_ = focus;
            return 0;
        }
        [[fallthrough]];
    case WM_SETFOCUS:
        if (dialog_) {
            // A control hidden or disabled since (the machine entry during a
            // run) cannot take the keys: the dialog itself does, so that Esc
            // and the mnemonics still work. The first time, the first control.
            HWND target = nullptr;
            if (!last_focus_)
                target = GetNextDlgTabItem(dialog_, nullptr, FALSE);
            else if (IsWindow(last_focus_) && IsWindowVisible(last_focus_) && IsWindowEnabled(last_focus_))
                target = last_focus_;
            SetFocus(target ? target : dialog_);
        }
        return 0;
    case WM_DESTROY:
        // The frame gets WM_DESTROY before its children are destroyed, so clearing the handles
        // here stops later calls from addressing controls about to vanish. exit_code_ travels in
        // the quit message and comes back to Run.
        closed_ = true;
        dialog_ = nullptr;
        tooltip_ = nullptr;
        frame_ = nullptr;
        if (quit_on_destroy_)
            PostQuitMessage(exit_code_);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

INT_PTR CALLBACK TWin32Window::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
    // Messages such as WM_SETFONT come before WM_INITDIALOG, when no pointer is stored yet.
    auto* self = reinterpret_cast<TWin32Window*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self)
        return FALSE;
    // CreateDialogIndirectParamW has not returned yet, so Create has not set dialog_, and
    // SetWarningIcons needs it to find its controls.
    if (message == WM_INITDIALOG)
        self->dialog_ = hwnd;
    return self->OnDialogMessage(message, wparam, lparam);
}

INT_PTR TWin32Window::OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        SetWarningIcons();
        return FALSE;  // the frame gives the focus when it is activated
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        // BN_CLICKED is 0, which is also what the high word holds when IsDialogMessageW turns
        // Enter and Esc into commands. Those pass as IDOK and IDCANCEL even if no button has the
        // id; other notifications, such as an edit control's changes, stop here.
        if (HIWORD(wparam) != BN_CLICKED)
            return FALSE;
        bool found = false;
        const ControlKind kind = KindOf(id, &found);
        const bool push = found && (kind == ControlKind::PushButton ||
                                    kind == ControlKind::DefaultPushButton);
        if ((push || id == IDOK || id == IDCANCEL) && events_.command)
            events_.command(id);
        return TRUE;
    }
    case WM_CONTEXTMENU: {
        HWND target = reinterpret_cast<HWND>(wparam);
        if (target && target != dialog_ && events_.context_menu)
            events_.context_menu(GetDlgCtrlID(target));
        return TRUE;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        if (header->code == TTN_GETDISPINFOW) {
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(lparam);
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom));
            // The callback runs before the lookup, so a text it stores with SetTip is the one
            // shown now. The tooltip gets a pointer into tips_, so the entry has to outlive the
            // request.
            if (events_.tip_showing)
                events_.tip_showing(id);
            auto tip = tips_.find(id);
            info->lpszText = tip != tips_.end() ? tip->second.data() : const_cast<wchar_t*>(L"");
            return TRUE;
        }
        return FALSE;
    }
    default:
        break;
    }
    return FALSE;
}
