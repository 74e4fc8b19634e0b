// The download dialog's behaviour: port choice, unit selection, Start and
// Exit, the status and instruction lines, the line statistics and the result
// message. Written once, against the window interface; each toolkit's window
// shows it. Start runs the download (run/run.h) synchronously and shows it
// (run_face.h): on every turn of its loop window messages are let through
// and the display is refreshed.
#pragma once

#include <cstdint>
#include <string>

#include "dialog/layout_table.h"
#include "dialog/statics.h"
#include "dialog/window.h"
#include "link/link.h"
#include "release/verdict.h"
#include "run/run.h"

class TUnitControl;

constexpr int NO_UNIT = MAXSTATION;  // `CurrentUnit` when no unit is under way

// Control ids of the download dialog's template that the behaviour addresses
// beyond the unit groups.
constexpr int ID_PORT_BUTTONS[8] = {107, 108, 109, 110, 111, 112, 113, 114};  // COM1..COM8
constexpr int ID_COMM_STATUS = 500;
constexpr int ID_COMM_DESCRIPTION = 503;
constexpr int ID_FOLDER_LINE = 504;
constexpr int ID_FOLDER_BUTTON = 120;
constexpr int ID_RELEASE_LINE = 505;
constexpr int ID_RELEASE_ICON = 506;
constexpr int ID_RELEASE_BUTTON = 121;
constexpr int ID_MACHINE_ENTRY = 122;

class TTervakDlgClient {
public:
    // The behaviour of the dialog shown in `window`; it becomes `TheDialog`
    // and receives the channel's and the sequencer's notifications.
    explicit TTervakDlgClient(TWindow& window);
    ~TTervakDlgClient();
    TTervakDlgClient(const TTervakDlgClient&) = delete;
    TTervakDlgClient& operator=(const TTervakDlgClient&) = delete;

    // Gives every field its first content; done once, before the first show.
    // Every box is ticked, "Erase EEPROM" too unless the site's
    // EraseEepromAtStart is 0.
    bool EvInitDialog();
    // Runs EvInitDialog unless it has run.
    void Create();

    // Start (the button, Alt+S, and Enter anywhere but in the machine entry).
    void CmStart();
    // Enter in the machine entry, which each window routes here: the serial
    // number is checked and kept, and selected, so that the next scan
    // replaces it; no run starts while the entry holds text (a barcode
    // scanner types the number and Enter). In an empty entry Enter starts.
    void CmMachineEntered();
    // Exit (also Esc and closing): closes the window, or during a run asks
    // the run to stop, after which the window closes.
    void CmExit();
    // Folder...: the operator picks the firmware folder; it becomes the
    // working directory, is remembered, and the units' files are tested again.
    void CmFolder();
    // May the window close now? During a run: no, and the run is asked to stop.
    bool CanClose();

    // Brings the display up to date; 0 when the run is to stop.
    int Refresh();
    void EnableControls(bool enable);
    void ShowResult(bool failed, bool port_error);
    // The result of a run whose port's device went away: its cause and what
    // is left to do.
    void ShowRemoval(std::string text);
    // The end of Start's run: its record sent on, the result shown (or the
    // window closed after Exit), the controls given back.
    void ShowRun(const run::Run& result);
    // The check before the port opened refused the run: the unit's row, a
    // box with the file, its line and the error, and the two status lines.
    void ShowRefusal(const run::Run& result);
    // The port button ticked (0..7), -1 for none.
    int CheckedPort() const;
    // The run Start asks for: the ticked units whose files were found, the
    // erase, the machine, the policy.
    run::Request RunRequest(int port, const std::string& machine) const;
    void ClearStats();
    // The serial number in the machine entry, checked; false (with the
    // status and instruction lines saying why, and the entry focused) when
    // it cannot be used: not valid, or empty where the site requires one.
    bool TakeMachine(std::string* serial);

    // Puts into each port button's tooltip the device it stands for, what
    // that device is and whether it is present.
    void ShowPortTips();
    // The same for port button `port` (0..7) alone, done afresh whenever its
    // tooltip is about to show, so that an adapter plugged in is seen.
    void ShowPortTip(int port);
    // Makes COMn (`port` 0..7) stand for `path`, "" for its default device:
    // stored under "Ports/COMn", handed to the channel, its button ticked.
    // Ignored during a run.
    void ChoosePortDevice(int port, const std::string& path);
    // The context menu of a port button: the serial ports found on the
    // machine, each choosing itself for that port, and the port's default.
    // Not during a run.
    void PortMenu(int port);
    // Shows the working directory on the folder line.
    void ShowFolder();
    // Checks the folder's release (with the policy "RequireRelease") and
    // shows the verdict on the release line; a refused release shows the
    // warning sign and disables Start (release_line.cpp).
    void ShowRelease();
    // Shows `verdict` on the release line (the run's own check, say).
    void ShowVerdict(const release::Result& verdict);
    // The site's policy ("RequireRelease", which a user's setting can turn
    // on, never off) and its "MachineType" (settings/site.h).
    static release::SitePolicy ReleasePolicy();
    // Release...: checks the folder again and shows the whole verdict.
    void CmRelease();

    TWindow& Window;
    int32_t CurrentUnit = NO_UNIT;
    TUnitControl* Units[MAXSTATION] = {};
    TUnitControl* Eeprom = nullptr;
    int32_t Running = 0;
    int32_t Erasing = 0;
    int32_t ExitRequested = 0;
    // Why the last run is not in the shared record yet; "" when it is, or
    // when there is none. Shown under the run's result.
    std::string RecordWarning;
    TStrStatic CommStatus;
    TStrStatic CommDescription;
    TNumStatic Stats[10];
    release::Result Release;  // the verdict the release line shows

private:
    bool initialised_ = false;
};

// The dialog while it exists, else null; the sequencer's callback reaches it here.
extern TTervakDlgClient* TheDialog;

// Shows a notification of the channel or the sequencer (a port failure, a
// HEX file error) in a warning box owned by the dialog, titled and headed by
// the caption (on standard error when there is no dialog).
void ShowNotification(const char* caption, const char* text);
