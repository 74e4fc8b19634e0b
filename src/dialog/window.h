// What the download dialog's behaviour asks of the window that shows it.
// The behaviour (Start, Exit, the refresh during a run, the result boxes,
// the notifications, the settings, the folder and the port choices) is
// written once against this interface; each toolkit gives one
// implementation: Qt widgets on Linux, native controls on Windows.
// Controls are addressed by their id in the dialog template
// (dialog/layout_table.h). Texts are UTF-8.
#pragma once

#include <string>
#include <vector>

enum class TMessageIcon { Information, Warning };

// One line of a pop-up menu.
struct TMenuItem {
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool separator_before = false;
};

class TWindow {
public:
    virtual ~TWindow() = default;

    // Texts, labels, buttons, and a text entry's content.
    virtual void SetText(int id, const std::string& text) = 0;
    // The content of text entry `id`.
    virtual std::string GetText(int id) const = 0;
    // A one-line text that may not fit its control (a path): shown shortened
    // in the middle, whole in the control's tooltip.
    virtual void SetPathText(int id, const std::string& text) = 0;
    virtual void SetTip(int id, const std::string& tip) = 0;
    // Check boxes and radio buttons. Ticking a radio button unticks the
    // others of its group; SetCheck(id, false) unticks one on its own.
    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool IsChecked(int id) const = 0;
    virtual void Enable(int id, bool enable) = 0;
    virtual void Show(int id, bool show) = 0;
    // Gives the keyboard focus to control `id`, or to the dialog itself for 0;
    // a text entry's content is then selected whole, so that typing replaces it.
    virtual void Focus(int id) = 0;
    // The id of the control that has the keyboard focus; -1 for none.
    virtual int FocusedId() const = 0;
    // Progress bars, 0..100.
    virtual void SetProgress(int id, int percent) = 0;

    // A modal box with an OK button, owned by the dialog.
    virtual void MessageBox(const std::string& caption, const std::string& text,
                            TMessageIcon icon) = 0;
    // A modal question with Yes and No buttons, No the default (Enter and
    // Esc answer No); true only for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
    // Lets waiting window messages through (input, painting) during a run.
    virtual void PumpWaitingMessages() = 0;
    // Asks the operator for a folder, starting at `current`; "" when cancelled.
    virtual std::string ChooseFolder(const std::string& current) = 0;
    // A pop-up menu at control `id`; the index of the item chosen, -1 for none.
    virtual int PopupMenu(int id, const std::vector<TMenuItem>& items) = 0;
    // Closes the dialog with the cancel code.
    virtual void CloseWindow() = 0;
    // The window's title.
    virtual std::string Title() const = 0;
};
