// The control group of one processor unit, or of the EEPROM erase: the box
// that selects it, its status text, byte count, elapsed time and progress
// bar, kept up to date from its station's status and the sequencer's
// progress during its download.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class TNumStatic;
class TStrStatic;
class TWindow;

// Elapsed seconds as minutes:seconds, "%02ld:%02ld"; the minutes are not
// limited to two digits (6000 s -> "100:00").
std::string FormatElapsed(long seconds);

class TUnitControl {
public:
    // Controls of the download dialog shown in `window`; an id of 0 means the
    // control is absent. A non-null `file_name` is tested for reading once, here.
    TUnitControl(TWindow& window, int station_index, const char* name, const char* file_name,
                 int id_check, int id_status, int id_bytes, int id_time, int id_gauge);
    ~TUnitControl();
    TUnitControl(const TUnitControl&) = delete;
    TUnitControl& operator=(const TUnitControl&) = delete;

    // Brings status, byte count, elapsed time and progress up to date.
    void Refresh();
    // Clears the fields before a run (`init` false: only when ticked), or at
    // initialisation (`init` true: ticks every box).
    void ResetDisplay(bool init);
    bool IsChecked() const;
    // Stores the tick under `Name`, resets the fields, disables the box.
    void SaveCheckState();
    // Enables the box again after a run.
    void Enable();
    // Tests the HEX file again (the folder changed) and shows the group as at
    // initialisation, but with the box ticked as it was.
    void CheckFile();

    int32_t FileFound = 0;
    const char* Name;
    const char* FileName;
    int32_t StationIndex;
    std::time_t StartTime = 0;  // first refresh of the current download; 0: not started
    TWindow& Window;
    // The box and the bar are the window's controls, by id (0: absent); the
    // unit owns the two kinds of caching texts that stand for its text fields.
    int CheckBoxId = 0;
    TStrStatic* Status = nullptr;
    TNumStatic* Bytes = nullptr;
    TStrStatic* Time = nullptr;
    int GaugeId = 0;
};
