// The download dialog: port choice, unit selection, Start and Exit, the
// status and instruction lines, the line statistics and the result message.
// Start runs the whole download synchronously; the sequencer calls back on
// every turn of its loop, which lets window messages through and refreshes
// the display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/link.h"
#include "ui/dialogbase.h"
#include "ui/statics.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QPushButton;
class TUnitControl;

constexpr int NO_UNIT = MAXSTATION;  // `CurrentUnit` when no unit is under way

class TTervakDlgClient : public TDialog {
public:
    explicit TTervakDlgClient(QWidget* parent = nullptr, int resource_id = IDD_TERVAK);
    ~TTervakDlgClient() override;

    // Gives every field its first content; done once, before the first show.
    bool EvInitDialog(QWidget* focus);
    // Runs EvInitDialog unless it has run.
    void Create();

    void CmStart();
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
    void ClearStats();

    // Puts into each port button's tooltip the device it stands for, what
    // that device is and whether it is present. Also done afresh whenever a
    // tooltip is about to show, so that an adapter plugged in is seen.
    void ShowPortTips();
    // Makes COMn (`port` 0..7) stand for `path`, "" for its default device:
    // stored under "Ports/COMn", handed to the channel, its button ticked.
    // Ignored during a run.
    void ChoosePortDevice(int port, const std::string& path);
    // The context menu of a port button: the serial ports found on the
    // machine, each choosing itself for that port, and the port's default.
    std::unique_ptr<QMenu> PortMenu(int port);
    // Shows the working directory on the folder line.
    void ShowFolder();

    int32_t CurrentUnit = NO_UNIT;
    TUnitControl* Units[MAXSTATION] = {};
    TUnitControl* Eeprom = nullptr;
    int32_t Running = 0;
    int32_t Erasing = 0;
    int32_t ExitRequested = 0;
    QAbstractButton* PortButton[8] = {};
    TStrStatic CommStatus;
    TStrStatic CommDescription;
    QPushButton* StartButton = nullptr;
    TNumStatic Stats[10];
    QPushButton* FolderButton = nullptr;
    QLabel* FolderLine = nullptr;

protected:
    // Esc and closing the dialog give the cancel command: Exit.
    void reject() override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool initialised_ = false;
};

// The dialog while it exists, else null; the sequencer's callback reaches it here.
extern TTervakDlgClient* TheDialog;

namespace ui {
// The continuation callback handed to Load_open: lets waiting window
// messages through, then refreshes the dialog; 0 stops the current step.
int LoadCallback();
}  // namespace ui

// Shows a notification of the channel or the sequencer (a port failure, a
// HEX file error) in a warning box owned by the dialog, titled and headed by
// the caption (on standard error when there is no dialog).
void ShowNotification(const char* caption, const char* text);
