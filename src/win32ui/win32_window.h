// The download dialog in native Win32 controls: a frame window (caption,
// icon, close box) whose client is a dialog made from the shared template.
// It implements the window interface that the dialog's behaviour uses and
// reports the operator's actions through TWin32Events.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>

#include "dialog/layout_table.h"
#include "dialog/window.h"

// What the window reports; every handler may be left empty.
struct TWin32Events {
    // A push button was pressed; Enter gives IDOK and Esc IDCANCEL.
    std::function<void(int id)> command;
    // The frame's close box or Alt+F4: true lets the window close.
    std::function<bool()> can_close;
    // The context menu was asked for on control `id` (right click, Shift+F10).
    std::function<void(int id)> context_menu;
    // The tooltip of control `id` is about to show: a chance to SetTip afresh.
    std::function<void(int id)> tip_showing;
};

class TWin32Window : public TWindow {
public:
    TWin32Window(const DialogTemplate& dialog, const std::string& title, TWin32Events events);
    ~TWin32Window() override;
    TWin32Window(const TWin32Window&) = delete;
    TWin32Window& operator=(const TWin32Window&) = delete;

    // Creates the frame and its dialog, hidden; false when Windows refuses.
    bool Create();
    // Shows the frame with a show command (SW_SHOWNORMAL ...).
    void ShowFrame(int show);
    // Runs the message loop until the frame is gone; the exit code.
    int Run();

    HWND Frame() const { return frame_; }
    HWND Dialog() const { return dialog_; }
    HWND Control(int id) const;
    // Whether CloseWindow ran or the frame was closed.
    bool Closed() const { return closed_; }

    void SetText(int id, const std::string& text) override;
    std::string GetText(int id) const override;
    void SetPathText(int id, const std::string& text) override;
    void SetTip(int id, const std::string& tip) override;
    void SetCheck(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void Enable(int id, bool enable) override;
    void Show(int id, bool show) override;
    void Focus(int id) override;
    int FocusedId() const override;
    void SetProgress(int id, int percent) override;
    void MessageBox(const std::string& caption, const std::string& text,
                    TMessageIcon icon) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    void PumpWaitingMessages() override;
    std::string ChooseFolder(const std::string& current) override;
    int PopupMenu(int id, const std::vector<TMenuItem>& items) override;
    void CloseWindow() override;
    std::string Title() const override;

    // Frame pixels added below the dialog, as the original frame had.
    static constexpr int kExtraHeight = 30;

private:
    static LRESULT CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT OnFrameMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR OnDialogMessage(UINT message, WPARAM wparam, LPARAM lparam);
    // Dispatches one message as the loop does; false for WM_QUIT.
    bool Dispatch(MSG& message);
    ControlKind KindOf(int id, bool* found) const;
    // A fixed label wider in the dialog font than its place in the template
    // is widened into the free room on its right, so that it shows whole.
    void FitFixedTexts();
    // Gives every warning-sign control of the template the system's icon.
    void SetWarningIcons();
    void EnsureTooltip();

    const DialogTemplate& template_;
    std::wstring title_;
    TWin32Events events_;
    HWND frame_ = nullptr;
    HWND dialog_ = nullptr;
    HWND tooltip_ = nullptr;
    HWND last_focus_ = nullptr;
    HICON icon_ = nullptr;
    HICON small_icon_ = nullptr;
    std::map<int, std::wstring> tips_;  // the tooltip texts, by control id
    bool closed_ = false;
    bool quit_seen_ = false;
    bool quit_on_destroy_ = true;
    int exit_code_ = 0;
};
