// Per-unit control group.
#include "dialog/unitcontrol.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "dialog/layout_table.h"
#include "dialog/statics.h"
#include "dialog/window.h"
#include "link/link.h"
#include "loader/load.h"
#include "loader/preflight.h"
#include "texts/texts.h"
#include "settings/settings.h"

// Minutes are not carried into hours: 125 seconds give "02:05" and 3725 give "62:05".
std::string FormatElapsed(long seconds)
{
    if (seconds < 0)  // the clock was set back
        seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

namespace {

// The id of a control of kind `kind` in the dialog's template; 0 stays 0.
int ControlOf(int id, ControlKind kind)
{
    if (id == 0)
        return 0;
    const ControlTemplate* widget = FindControlTemplate(IDD_TERVAK, id, kind);
    TV_ASSERT("unitcontrol", widget != nullptr);
    return id;
}

// The unit's file is in the folder, its name in any case, and can be read.
// Names that differ only in case count as found: Start refuses them, naming
// each, rather than leave the operator wondering why the unit is missing.
int32_t FileReadable(const char* file_name)
{
    const std::vector<std::string> names = Preflight_find("", file_name);
    // No match gives 0 and several give 1 without opening them. A single match is opened under the
    // name found in the folder, which may differ in case from `file_name`.
    if (names.size() != 1)
        return names.empty() ? 0 : 1;
    return std::ifstream(names.front(), std::ios::binary).is_open() ? 1 : 0;
}

}  // namespace

TUnitControl::TUnitControl(TWindow& window, int station_index, const char* name,
                           const char* file_name, int id_check, int id_status, int id_bytes,
                           int id_time, int id_gauge)
    : Name(name), FileName(file_name), StationIndex(station_index), Window(window)
{
    // Refresh() indexes station_status with this number unchecked, so its range is settled here.
    TV_ASSERT("unitcontrol", station_index >= 0 && station_index < MAXSTATION);
    CheckBoxId = ControlOf(id_check, ControlKind::AutoCheckBox);
    // An id of 0 means the unit lacks that control and no object is made; later uses test the
    // pointer first. The objects made here are deleted by the destructor.
    if (id_status)
        Status = new TStrStatic(window, id_status);
    if (id_bytes)
        Bytes = new TNumStatic(window, id_bytes);
    if (id_time)
        Time = new TStrStatic(window, id_time);
    GaugeId = ControlOf(id_gauge, ControlKind::ProgressBar);
    if (FileName)
        FileFound = FileReadable(FileName);
}

TUnitControl::~TUnitControl()
{
    delete Status;
    delete Bytes;
    delete Time;
}

// load_bytes and load_percent are not kept per station, so call this only for the unit whose
// download is running.
void TUnitControl::Refresh()
{
    if (Status) {
        // A status code without a text leaves the previous text standing.
        if (const char* text = texts::status_text(station_status[StationIndex]))
            Status->SetText(text);
    }
    if (Bytes)
        Bytes->SetValue(load_bytes);
    if (Time) {
        // The time counts from the first refresh after a reset, since ResetDisplay puts StartTime
        // back to 0.
        if (StartTime == 0)
            StartTime = std::time(nullptr);
        const long elapsed = static_cast<long>(std::time(nullptr) - StartTime);
        Time->SetText(FormatElapsed(elapsed).c_str());
    }
    if (GaugeId)  // a bar ignores positions outside its range: keep it in 0..100
        Window.SetProgress(GaugeId, std::clamp<int32_t>(load_percent, 0, 100));
}

// With `init` the unit is reset whatever its tick, and its box is ticked; without it an unticked
// unit is left alone. A unit whose file is missing can end up ticked but disabled, so a tick alone
// does not mean it can be downloaded.
void TUnitControl::ResetDisplay(bool init)
{
    if (!IsChecked() && !init)
        return;
    if (CheckBoxId) {
        Window.Enable(CheckBoxId, true);
        if (init)
            Window.SetCheck(CheckBoxId, true);
    }
    const bool missing = FileName && !FileFound;
    if (missing && CheckBoxId)
        Window.Enable(CheckBoxId, false);
    if (Status)
        Status->SetText(missing ? "FILE NOT FOUND !" : "");
    if (Bytes && Bytes->GetValue() != 0)
        Bytes->SetValue(0);
    if (Time) {
        Time->SetText("");
        StartTime = 0;
    }
    if (GaugeId)
        Window.SetProgress(GaugeId, 0);
}

bool TUnitControl::IsChecked() const
{
    return CheckBoxId && Window.IsChecked(CheckBoxId);
}

void TUnitControl::SaveCheckState()
{
    Settings_write(Name, IsChecked() ? 1 : 0);
    // ResetDisplay enables the box of a ticked unit whose file was found, so the box must be
    // disabled after it, not before.
    ResetDisplay(false);
    if (CheckBoxId)
        Window.Enable(CheckBoxId, false);
}

void TUnitControl::Enable()
{
    if (CheckBoxId)
        Window.Enable(CheckBoxId, true);
}

void TUnitControl::CheckFile()
{
    if (!FileName)
        return;
    FileFound = FileReadable(FileName);
    // ResetDisplay(true) ticks the box, so the operator's choice is read before it and put back
    // afterwards.
    const bool ticked = IsChecked();
    ResetDisplay(true);
    if (CheckBoxId)
        Window.SetCheck(CheckBoxId, ticked);
}
