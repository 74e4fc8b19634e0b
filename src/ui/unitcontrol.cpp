// Per-unit control group.
#include "ui/unitcontrol.h"

#include <QCheckBox>
#include <QProgressBar>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/fatal.h"
#include "link/link.h"
#include "loader/load.h"
#include "ui/dialogbase.h"
#include "ui/settings.h"
#include "ui/statics.h"
#include "texts/texts.h"

// Minutes are not carried into hours: 3725 seconds gives "62:05".
std::string FormatElapsed(long seconds)
{
    if (seconds < 0)  // the clock was set back
        seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

namespace {

// An id of 0 means the unit has no such control and yields null, which the methods below check
// for. Any other id must name a control of type W.
template <typename W>
W* Widget(TDialog* dialog, int id)
{
    if (id == 0)
        return nullptr;
    auto* widget = qobject_cast<W*>(dialog->Control(id));
    TV_ASSERT("unitcontrol", widget != nullptr);
    return widget;
}

// A relative name is looked up in the working directory, so the answer can change when the folder
// does; CheckFile asks again.
int32_t FileReadable(const char* file_name)
{
    return access(file_name, R_OK) == 0 ? 1 : 0;
}

}  // namespace

TUnitControl::TUnitControl(TDialog* dialog, int station_index, const char* name,
                           const char* file_name, int id_check, int id_status, int id_bytes,
                           int id_time, int id_gauge)
    : Name(name), FileName(file_name), StationIndex(station_index)
{
    // Refresh indexes station_status with this number.
    TV_ASSERT("unitcontrol", station_index >= 0 && station_index < MAXSTATION);
    CheckBox = Widget<QCheckBox>(dialog, id_check);
    if (id_status)
        Status = new TStrStatic(dialog, id_status);
    if (id_bytes)
        Bytes = new TNumStatic(dialog, id_bytes);
    if (id_time)
        Time = new TStrStatic(dialog, id_time);
    Gauge = Widget<QProgressBar>(dialog, id_gauge);
    if (FileName)
        FileFound = FileReadable(FileName);
}

TUnitControl::~TUnitControl()
{
    delete Status;
    delete Bytes;
    delete Time;
}

// Only the status is looked up by station; bytes and percentage come from the loader's shared
// counters, whichever unit calls. A status without a text leaves the previous one showing.
void TUnitControl::Refresh()
{
    if (Status) {
        if (const char* text = texts::status_text(station_status[StationIndex]))
            Status->SetText(text);
    }
    if (Bytes)
        Bytes->SetValue(load_bytes);
    if (Time) {
        // Zero means the clock is not running: the first refresh after a reset starts it, at
        // 00:00.
        if (StartTime == 0)
            StartTime = std::time(nullptr);
        const long elapsed = static_cast<long>(std::time(nullptr) - StartTime);
        Time->SetText(FormatElapsed(elapsed).c_str());
    }
    if (Gauge)  // a bar ignores positions outside its range: keep it in 0..100
        Gauge->setValue(std::clamp<int32_t>(load_percent, 0, 100));
}

// Without `init`, an unticked unit keeps what it shows. With it, each unit is reset and its box
// ticked, whatever it was before.
void TUnitControl::ResetDisplay(bool init)
{
    if (!IsChecked() && !init)
        return;
    if (CheckBox) {
        CheckBox->setEnabled(true);
        if (init)
            CheckBox->setChecked(true);
    }
    const bool missing = FileName && !FileFound;
    if (missing && CheckBox)
        CheckBox->setEnabled(false);
    if (Status)
        Status->SetText(missing ? "FILE NOT FOUND !" : "");
    // A new TNumStatic holds -1, so the first reset does write the 0.
    if (Bytes && Bytes->GetValue() != 0)
        Bytes->SetValue(0);
    if (Time) {
        Time->SetText("");
        StartTime = 0;
    }
    if (Gauge) {
        Gauge->setRange(0, 100);
        Gauge->setValue(0);
    }
}

bool TUnitControl::IsChecked() const
{
    return CheckBox && CheckBox->checkState() == Qt::Checked;
}

void TUnitControl::SaveCheckState()
{
    Settings_write(Name, IsChecked() ? 1 : 0);
    ResetDisplay(false);
    // This comes last because ResetDisplay enables the box of a ticked unit.
    if (CheckBox)
        CheckBox->setEnabled(false);
}

void TUnitControl::Enable()
{
    if (CheckBox)
        CheckBox->setEnabled(true);
}

void TUnitControl::CheckFile()
{
    if (!FileName)
        return;
    FileFound = FileReadable(FileName);
    // ResetDisplay(true) is needed to reach unticked units too, but it ticks the box, so the
    // operator's choice is saved and put back.
    const bool ticked = IsChecked();
    ResetDisplay(true);
    if (CheckBox)
        CheckBox->setChecked(ticked);
}
