// The download dialog's behaviour.
#include "dialog/dialog.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dialog/folder.h"
#include "dialog/port_choices.h"
#include "dialog/run_face.h"
#include "dialog/unitcontrol.h"
#include "loader/load.h"
#include "record/machine.h"
#include "serial/uart.h"
#include "texts/texts.h"
#include "settings/settings.h"
#include "settings/site.h"

// Drives the download dialog from its first display to the end of a run. CmStart turns the ticked
// port, the ticked units and the machine entry into one run::Request and executes it before
// returning; ShowRun then reports the outcome and gives the controls back. Window messages are
// served during the run, so handlers can be entered in the middle of it: Running keeps them from
// starting a second run or changing the folder or a port, and ExitRequested holds a wish to leave
// until the run ends. Failure notices reach the dialog through this pointer.
TTervakDlgClient* TheDialog = nullptr;

TTervakDlgClient::TTervakDlgClient(TWindow& window)
    : Window(window),
      CommStatus(window, ID_COMM_STATUS),
      CommDescription(window, ID_COMM_DESCRIPTION),
      Stats{{window, 6001}, {window, 6002}, {window, 6003}, {window, 6004}, {window, 6005},
            {window, 6006}, {window, 6007}, {window, 6008}, {window, 6009}, {window, 6010}}
{
    // Set before the two setnotify calls below, so that a notice coming through them finds a
    // dialog to own its box.
    TheDialog = this;
    Eeprom = new TUnitControl(window, 0, "EEPROM", nullptr, 116, 501, 0, 502, 0);
    // The index in Units is the station number: RunRequest sends it as such and ShowRefusal finds
    // the row by it, so the order must stay. The ids are those of the dialog's template, for RAX
    // 101 the box, 1000 the status, 1001 the bytes, 1002 the time and 1003 the bar.
    Units[0] = new TUnitControl(window, 0, "RAX", "RAX.HEX", 101, 1000, 1001, 1002, 1003);
    Units[1] = new TUnitControl(window, 1, "SEV", "SEV.HEX", 102, 2000, 2001, 2002, 2003);
    Units[2] = new TUnitControl(window, 2, "TOL", "TOL.HEX", 103, 3000, 3001, 3002, 3003);
    Units[3] = new TUnitControl(window, 3, "VIK", "VIK.HEX", 104, 4000, 4001, 4002, 4003);
    Units[4] = new TUnitControl(window, 4, "ZUN", "ZUN.HEX", 105, 5000, 5001, 5002, 5003);

    Uart_setnotify(&ShowNotification);
    Load_setnotify(&ShowNotification);
}

TTervakDlgClient::~TTervakDlgClient()
{
    // The two notify hooks stay set after the dialog is gone; with null here a later notice goes
    // to standard error instead of a destroyed window.
    TheDialog = nullptr;
    delete Eeprom;
    for (TUnitControl*& unit : Units) {
        delete unit;
        unit = nullptr;
    }
}

void TTervakDlgClient::Create()
{
    if (!initialised_)
        EvInitDialog();
}

bool TTervakDlgClient::EvInitDialog()
{
    initialised_ = true;

    for (int id : ID_PORT_BUTTONS)
        Window.SetCheck(id, false);
    // Counted from 0, so a stored 3 ticks COM4. A value of 8 or more ticks nothing, and Start then
    // asks for a port.
    const uint32_t port = Settings_read("COM", 0);
    if (port < 8)
        Window.SetCheck(ID_PORT_BUTTONS[port], true);
    ShowPortTips();
    ShowFolder();
    ShowRelease();

    CommStatus.SetText("Waiting for selection");
    CommDescription.SetText("Turn OFF the processor. Select COM port. Press Start");

    // The site's choice follows this reset, so that the reset cannot tick the box again.
    Eeprom->ResetDisplay(true);
    // A site where the erase must always be chosen on purpose starts it unticked.
    if (!Site_load().erase_eeprom_at_start)
        Window.SetCheck(Eeprom->CheckBoxId, false);
    for (TUnitControl* unit : Units) {
        if (unit)
            unit->ResetDisplay(true);
    }
    ClearStats();
    // Ready for a scan: a barcode scanner types into whatever has the focus.
    Window.SetText(ID_MACHINE_ENTRY, "");
    Window.Focus(ID_MACHINE_ENTRY);
    return true;
}

// True can come with an empty serial, where the site requires none, so callers must allow for "".
// On false the entry keeps its text, the two lines say what is wrong and the focus is back for
// another scan.
bool TTervakDlgClient::TakeMachine(std::string* serial)
{
    const std::string given = Window.GetText(ID_MACHINE_ENTRY);
    std::string why;
    *serial = record::machine_serial(given, &why);
    if (serial->empty() && !Site_load().machine_required) {
        if (!given.empty())
            Window.SetText(ID_MACHINE_ENTRY, "");
        return true;
    }
    if (serial->empty()) {
        CommStatus.SetText("Machine serial number needed");
        CommDescription.SetText("Scan or type the machine's serial number, then press Start");
    } else if (!why.empty()) {
        CommStatus.SetText("Serial number not valid");
        CommDescription.SetText("Letters, digits and signs only, at most 64 characters. Scan or type it again");
    } else {
        // Written back only when checking changed it, so that the entry shows exactly the number
        // the run will carry.
        if (*serial != given)
            Window.SetText(ID_MACHINE_ENTRY, *serial);
        return true;
    }
    Window.Focus(ID_MACHINE_ENTRY);
    return false;
}

void TTervakDlgClient::CmMachineEntered()
{
    if (Running)
        return;
    // An empty entry lets Enter start the run, as Enter always did; a scanner
    // never sends Enter alone.
    if (Window.GetText(ID_MACHINE_ENTRY).find_first_not_of(' ') == std::string::npos) {
        CmStart();
        return;
    }
    std::string serial;
    if (!TakeMachine(&serial))
        return;
    if (!serial.empty()) {
        CommStatus.SetText("Waiting for selection");
        CommDescription.SetText("Serial number taken. Turn OFF the processor, then press Start");
    }
    Window.Focus(ID_MACHINE_ENTRY);
}

void TTervakDlgClient::ShowPortTips()
{
    std::vector<std::string> paths;
    for (int i = 0; i < 8; ++i)
        paths.push_back(Uart_path(i));
    // One call for all eight, with tip i belonging to path i. ShowPortTip uses the same function
    // with a list of one and takes its front.
    const std::vector<std::string> tips = PortTips(paths);
    for (int i = 0; i < 8; ++i)
        Window.SetTip(ID_PORT_BUTTONS[i], tips[static_cast<size_t>(i)]);
}

void TTervakDlgClient::ShowPortTip(int port)
{
    if (port < 0 || port >= 8)
        return;
    Window.SetTip(ID_PORT_BUTTONS[port], PortTips({Uart_path(port)}).front());
}

void TTervakDlgClient::ChoosePortDevice(int port, const std::string& path)
{
    if (Running || port < 0 || port >= 8)
        return;
    Settings_writeportpath(port, path);
    Uart_setpath(port, path.c_str());
    Window.SetCheck(ID_PORT_BUTTONS[port], true);
    // Comes last because the tips read Uart_path, which has just changed.
    ShowPortTips();
}

// The items stand in the order of the choices with the default after them, so the chosen index
// leads straight back to a choice. With three ports found, 1 means choices[1] and 3 the default.
// With none found, the note is item 0 and the default item 1; the bound on choices.size() keeps
// the note from being taken for a port. A negative answer changes nothing.
void TTervakDlgClient::PortMenu(int port)
{
    if (Running || port < 0 || port >= 8)
        return;
    const std::vector<TPortChoice> choices = PortChoices(Uart_path(port));
    std::vector<TMenuItem> items;
    if (choices.empty())
        items.push_back({"No serial ports found", false, false, false});
    for (const TPortChoice& choice : choices)
        items.push_back({choice.text, choice.current, true, false});
    // The channel's default for a port without an entry in the table.
    items.push_back({"Default: " + PortDefaultDevice(port), false, true, true});

    const int chosen = Window.PopupMenu(ID_PORT_BUTTONS[port], items);
    if (chosen == static_cast<int>(items.size()) - 1)
        ChoosePortDevice(port, "");
    else if (chosen >= 0 && chosen < static_cast<int>(choices.size()))
        ChoosePortDevice(port, choices[static_cast<size_t>(chosen)].path);
}

void TTervakDlgClient::ShowFolder()
{
    Window.SetPathText(ID_FOLDER_LINE, CurrentFolder());
}

void TTervakDlgClient::CmFolder()
{
    if (Running)
        return;
    const std::string chosen = Window.ChooseFolder(CurrentFolder());
    if (chosen.empty())
        return;
    std::string reason;
    // On failure nothing below runs: the folder line, the units' file marks and the release line
    // go on showing the folder still in use.
    if (!UseFolder(chosen, &reason)) {
        Window.MessageBox("Folder", "The folder " + chosen + " cannot be used: " + reason,
                          TMessageIcon::Warning);
        return;
    }
    ShowFolder();
    // The unit files are looked up in the working directory, which has just changed, so what was
    // found before no longer counts.
    for (TUnitControl* unit : Units) {
        if (unit)
            unit->CheckFile();
    }
    ShowRelease();
}

void TTervakDlgClient::CmStart()
{
    if (Running)
        return;
    // A release refused as the line shows it sends nothing (Start is
    // disabled; Enter may still ask): the reason again, for the folder as it is now.
    if (Release.verdict == release::Verdict::Refused) {
        CmRelease();
        return;
    }
    std::string machine;
    // Taken before Running is set and Start is hidden, so a number that cannot be used leaves
    // nothing to undo.
    if (!TakeMachine(&machine))
        return;
    Window.Show(IDOK, false);
    Window.Focus(0);  // the hidden Start cannot hold the focus; keys go to the dialog
    // Set before the run is made ready, so that a second Start, by Enter for instance, returns at
    // the top. The way out without a port must clear it again.
    Running = 1;
    const int port = CheckedPort();
    if (port < 0) {
        // No port to open: the run does not start.
        Running = 0;
        CommStatus.SetText("No COM port selected");
        CommDescription.SetText("Select a COM port, then press Start");
        Window.Show(IDOK, true);
        Window.Focus(IDOK);
        return;
    }
    CurrentUnit = NO_UNIT;
    // Kept for the next start of the program, when EvInitDialog ticks this port.
    Settings_write("COM", port);
    EnableControls(false);
    const run::Request request = RunRequest(port, machine);
    run::Run result = run::Run_begin(request);
    dialog::RunFace face(*this);
    // Returns only when the run is over. Until then the handlers of this class may be called from
    // inside it.
    run::Run_execute(&result, request, face);
    ShowRun(result);
}

// Puts the dialog back in order after a run, whether it was carried out, refused or stopped by
// Exit. Running is still set while the refusal box is up and the record is sent, so a close asked
// for in that time is noted in ExitRequested and carried out below.
void TTervakDlgClient::ShowRun(const run::Run& result)
{
    if (result.refused)
        ShowRefusal(result);
    RecordWarning = dialog::SendRun(Window, result);
    // CanClose answers no while this is set, so it must be 0 before CloseWindow.
    Running = 0;
    Erasing = 0;
    // A refused run sent nothing: the serial number stays for the same
    // machine's next Start; else the next run needs the next machine's.
    if (!result.refused)
        Window.SetText(ID_MACHINE_ENTRY, "");
    // In these two cases no later box carries the warning, so standard error is the one place it
    // is told.
    if ((ExitRequested || result.refused) && !RecordWarning.empty())
        std::fprintf(stderr, "tervak: warning: %s\n", RecordWarning.c_str());
    if (ExitRequested) {
        // The operator asked to leave: close, and show no result in a window that is going away.
        Window.CloseWindow();
        return;
    }
    if (result.cause.kind == "port-removed")
        ShowRemoval(result.cause.text + "\n" + result.removed_note);
    else if (!result.refused)
        ShowResult(result.outcome == texts::Outcome::Error, result.outcome == texts::Outcome::PortError);
    // After the result box, so that port, folder and machine stay locked until the operator has
    // read it.
    EnableControls(true);
    // A release refused as older than this machine's may suit the next
    // machine: the line shows the folder again, and Start asks again.
    const bool older = result.refused && !result.release_result.problems.empty() &&
                       (result.release_result.problems.front().cause == release::Cause::Older ||
                        result.release_result.problems.front().cause == release::Cause::NotComparable);
    if (!result.refused || older)
        ShowRelease();
    // Shown before it is focused, since a hidden button cannot hold the focus. After a refusal the
    // serial number is still there and Start is next; otherwise the entry waits for the next scan.
    Window.Show(IDOK, true);
    Window.Focus(result.refused ? IDOK : ID_MACHINE_ENTRY);
}

int TTervakDlgClient::CheckedPort() const
{
    int port = -1;
    // Does not stop at the first hit: should several be ticked, the highest number wins.
    for (int i = 0; i < 8; ++i) {
        if (Window.IsChecked(ID_PORT_BUTTONS[i]))
            port = i;
    }
    return port;
}

run::Request TTervakDlgClient::RunRequest(int port, const std::string& machine) const
{
    run::Request request;
    request.port = port;
    for (int station = 0; station < MAXSTATION; ++station) {
        const TUnitControl* unit = Units[station];
        // A ticked unit without its file is left out without a message. With 0 and 2 ticked and
        // found, and 3 ticked but not found, the stations are 0 and 2, in rising order.
        if (unit && unit->FileFound && unit->IsChecked())
            request.stations.push_back(station);
    }
    request.erase = Eeprom->IsChecked();
    request.machine = machine;
    const release::SitePolicy policy = ReleasePolicy();
    request.require_signed = policy.require_release;
    request.machine_type = policy.machine_type;
    request.shared = Site_load().record;  // the machine's latest release is looked up there too
    request.simulated = dialog::SimulatedRuns();
    request.program = "tervak";
    request.record_queue = dialog::RecordQueue();
    return request;
}

void TTervakDlgClient::ShowRefusal(const run::Run& result)
{
    const bool by_release = result.refusal.by == "release";
    for (const run::Step& step : result.steps) {
        // The station serves as an index only for a refused step that has bytes; for the others
        // unit stays null and no row changes.
        TUnitControl* unit = step.has_bytes && step.result == run::StepResult::Refused ? Units[step.station] : nullptr;
        if (unit && unit->Status)
            unit->Status->SetText(step.status.c_str());
    }
    if (by_release) {
        Window.MessageBox(texts::RELEASE_REFUSED_TITLE, result.refusal_text + "\n\n" + texts::RELEASE_REFUSED_MESSAGE,
                          TMessageIcon::Warning);
        CommStatus.SetText(texts::RELEASE_REFUSED_STATUS);
        CommDescription.SetText(texts::RELEASE_REFUSED_INSTRUCTION);
        return;
    }
    const texts::Outcome outcome = texts::Outcome::FileError;
    std::string text = result.refusal_text + "\n\n" + texts::outcome_message(outcome);
    if (result.refusal.dumps)
        text += "\nHEXDUMP.ERR and HEXDUMP.TXT in the folder hold the error and the file up to it.";
    Window.MessageBox(texts::outcome_title(outcome), text, TMessageIcon::Warning);
    CommStatus.SetText(texts::outcome_status(outcome));
    CommDescription.SetText(texts::outcome_instruction(outcome));
}

// During a run this leaves only a request: Refresh then answers 0, and ShowRun closes the window
// once the run has returned.
void TTervakDlgClient::CmExit()
{
    if (!Running)
        Window.CloseWindow();
    else
        ExitRequested = 1;
}

bool TTervakDlgClient::CanClose()
{
    if (Running)
        ExitRequested = 1;
    return !Running;
}

void TTervakDlgClient::EnableControls(bool enable)
{
    for (int id : ID_PORT_BUTTONS)
        Window.Enable(id, enable);
    // The folder stays as it is while a run reads from it, and the machine
    // is the one the run was started for.
    Window.Enable(ID_FOLDER_BUTTON, enable);
    Window.Enable(ID_RELEASE_BUTTON, enable);
    Window.Enable(ID_MACHINE_ENTRY, enable);
    if (enable) {
        Eeprom->Enable();
        for (TUnitControl* unit : Units) {
            if (unit)
                unit->Enable();
        }
    } else {
        // Cleared when a run starts and not when it ends, so the last run's figures stay readable.
        ClearStats();
        Eeprom->SaveCheckState();
        for (TUnitControl* unit : Units) {
            if (unit)
                unit->SaveCheckState();
        }
    }
    // In both directions, so that Refresh does not go on redrawing the row of an earlier run.
    CurrentUnit = NO_UNIT;
}

void TTervakDlgClient::ShowResult(bool failed, bool port_error)
{
    // A failed run outranks a port error when both are given.
    const texts::Outcome outcome = failed       ? texts::Outcome::Error
                                   : port_error ? texts::Outcome::PortError
                                                : texts::Outcome::Success;
    std::string text = texts::outcome_message(outcome);
    if (outcome == texts::Outcome::PortError) {
        // Which device it was and what the system said, under the checklist.
        const char* reason = Uart_openerror();
        if (reason && *reason)
            text += std::string("\n") + reason;
    }
    if (!RecordWarning.empty())
        text += "\n\nThe plant record: " + RecordWarning;
    // A successful download whose record could not be sent still gets the warning sign, though
    // title and text speak of success.
    Window.MessageBox(texts::outcome_title(outcome), text,
                      outcome == texts::Outcome::Success && RecordWarning.empty() ? TMessageIcon::Information
                                                                                  : TMessageIcon::Warning);

    CommStatus.SetText(texts::outcome_status(outcome));
    CommDescription.SetText(texts::outcome_instruction(outcome));
}

void TTervakDlgClient::ShowRemoval(std::string text)
{
    if (!RecordWarning.empty())
        text += "\n\nThe plant record: " + RecordWarning;
    Window.MessageBox(texts::REMOVED_TITLE, text, TMessageIcon::Warning);
    CommStatus.SetText(texts::REMOVED_STATUS);
    CommDescription.SetText(texts::REMOVED_INSTRUCTION);
}

int TTervakDlgClient::Refresh()
{
    if (ExitRequested)
        return 0;
    // Without a text for this link state the two lines keep what they showed.
    if (const char* status = texts::link_status_text(load_state)) {
        CommStatus.SetText(status);
        CommDescription.SetText(texts::link_instruction_text(load_state));
    }
    for (int i = 0; i < texts::STAT_COUNT; ++i)
        Stats[i].SetValue(texts::stat_value(i));
    if (Erasing)
        Eeprom->Refresh();
    // NO_UNIT is one past the last index, so it must be ruled out before Units is read.
    if (CurrentUnit != NO_UNIT && Units[CurrentUnit])
        Units[CurrentUnit]->Refresh();
    return 1;
}

void TTervakDlgClient::ClearStats()
{
    for (TNumStatic& field : Stats)
        field.SetValue(0);
}

void ShowNotification(const char* caption, const char* text)
{
    // Null pointers are replaced by "" here and below, as neither %s nor std::string accepts one.
    if (!TheDialog) {
        std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
        return;
    }
    // Every notification reports a failure. The caption heads the text as
    // well: a window title may be cut short, or not shown at all.
    const std::string title = caption ? caption : "";
    std::string body = text ? text : "";
    if (!title.empty())
        body = title + ":\n" + body;
    // The caption "COM3" with the text "in use" gives the body "COM3:", a new line and "in use";
    // without a caption the window's own title is used.
    TheDialog->Window.MessageBox(title.empty() ? TheDialog->Window.Title() : title, body,
                                 TMessageIcon::Warning);
}
