// The download dialog's template.
#include "dialog/layout_table.h"

#include <iterator>

namespace {

const ControlTemplate kTervakControls[] = {
    {106, ControlKind::GroupBox, "Port", 12, 4, 360, 23},
    {107, ControlKind::AutoRadioButton, "COM1", 16, 12, 36, 12},
    {108, ControlKind::AutoRadioButton, "COM2", 61, 12, 36, 12},
    {109, ControlKind::AutoRadioButton, "COM3", 106, 12, 36, 12},
    {110, ControlKind::AutoRadioButton, "COM4", 151, 12, 36, 12},
    {111, ControlKind::AutoRadioButton, "COM5", 196, 12, 36, 12},
    {112, ControlKind::AutoRadioButton, "COM6", 241, 12, 36, 12},
    {113, ControlKind::AutoRadioButton, "COM7", 286, 12, 36, 12},
    {114, ControlKind::AutoRadioButton, "COM8", 331, 12, 36, 12},
    {-1, ControlKind::EtchedFrame, nullptr, 112, 132, 96, 70},  // VIK group
    {-1, ControlKind::EtchedFrame, nullptr, 112, 52, 96, 71},  // RAX group
    {-1, ControlKind::EtchedFrame, nullptr, 12, 132, 96, 70},  // TOL group
    {-1, ControlKind::EtchedFrame, nullptr, 212, 52, 96, 70},  // SEV group
    {-1, ControlKind::EtchedFrame, nullptr, 212, 132, 96, 70},  // ZUN group
    {-1, ControlKind::EtchedFrame, nullptr, 12, 52, 96, 70},  // EEPROM group
    {-1, ControlKind::EtchedFrame, nullptr, 12, 208, 296, 60},  // statistics
    {116, ControlKind::AutoCheckBox, "Erase EEPROM", 24, 47, 68, 12},
    {101, ControlKind::AutoCheckBox, "RAX", 124, 49, 36, 12},
    {102, ControlKind::AutoCheckBox, "SEV", 224, 49, 32, 12},
    {103, ControlKind::AutoCheckBox, "TOL", 24, 129, 32, 12},
    {104, ControlKind::AutoCheckBox, "VIK", 124, 129, 36, 12},
    {105, ControlKind::AutoCheckBox, "ZUN", 224, 129, 32, 12},
    {1, ControlKind::DefaultPushButton, "&Start", 324, 52, 50, 14},
    {2, ControlKind::PushButton, "E&xit", 324, 72, 50, 14},
    {1000, ControlKind::Text, nullptr, 120, 63, 84, 8},  // RAX status
    {-1, ControlKind::Text, "Bytes :", 120, 79, 28, 8},
    {-1, ControlKind::Text, "Time :", 120, 91, 28, 8},
    {1001, ControlKind::Text, nullptr, 152, 79, 48, 8},  // RAX bytes
    {1002, ControlKind::Text, nullptr, 152, 91, 52, 8},  // RAX time
    {2000, ControlKind::Text, nullptr, 220, 61, 84, 8},  // SEV status
    {-1, ControlKind::Text, "Bytes :", 220, 77, 28, 8},
    {-1, ControlKind::Text, "Time :", 220, 89, 28, 8},
    {2001, ControlKind::Text, nullptr, 252, 77, 48, 8},  // SEV bytes
    {2002, ControlKind::Text, nullptr, 252, 89, 52, 8},  // SEV time
    {3000, ControlKind::Text, nullptr, 20, 141, 84, 8},  // TOL status
    {-1, ControlKind::Text, "Bytes :", 20, 157, 28, 8},
    {-1, ControlKind::Text, "Time :", 20, 169, 28, 8},
    {3001, ControlKind::Text, nullptr, 52, 157, 48, 8},  // TOL bytes
    {3002, ControlKind::Text, nullptr, 52, 169, 52, 8},  // TOL time
    {4000, ControlKind::Text, nullptr, 120, 141, 84, 8},  // VIK status
    {-1, ControlKind::Text, "Bytes :", 120, 157, 28, 8},
    {-1, ControlKind::Text, "Time :", 120, 169, 28, 8},
    {4001, ControlKind::Text, nullptr, 152, 157, 48, 8},  // VIK bytes
    {4002, ControlKind::Text, nullptr, 152, 169, 52, 8},  // VIK time
    {5000, ControlKind::Text, nullptr, 220, 141, 84, 8},  // ZUN status
    {-1, ControlKind::Text, "Bytes :", 220, 157, 28, 8},
    {-1, ControlKind::Text, "Time :", 220, 169, 28, 8},
    {5001, ControlKind::Text, nullptr, 252, 157, 48, 8},  // ZUN bytes
    {5002, ControlKind::Text, nullptr, 252, 169, 52, 8},  // ZUN time
    {1003, ControlKind::ProgressBar, nullptr, 120, 106, 80, 11},  // RAX
    {2003, ControlKind::ProgressBar, nullptr, 220, 106, 76, 11},  // SEV
    {3003, ControlKind::ProgressBar, nullptr, 20, 187, 80, 11},  // TOL
    {4003, ControlKind::ProgressBar, nullptr, 120, 187, 80, 11},  // VIK
    {5003, ControlKind::ProgressBar, nullptr, 220, 187, 80, 11},  // ZUN
    // Status line, two lines high: the fatal link state does not fit in one.
    {500, ControlKind::Text, nullptr, 12, 28, 96, 16},
    {501, ControlKind::Text, nullptr, 20, 61, 84, 8},  // EEPROM status
    {-1, ControlKind::Text, "Time :", 20, 89, 28, 8},
    {502, ControlKind::Text, nullptr, 52, 89, 52, 8},  // EEPROM time
    {-1, ControlKind::Text, "Poll frames transmitted :", 20, 220, 80, 8},
    {-1, ControlKind::Text, "Data frames transmitted :", 20, 228, 84, 8},
    {-1, ControlKind::Text, "Ack frames received :", 20, 236, 80, 8},
    {-1, ControlKind::Text, "Nak frames received :", 20, 244, 76, 8},
    {-1, ControlKind::Text, "Retransmissions :", 20, 252, 60, 8},
    {-1, ControlKind::Text, "Line status errors :", 164, 220, 60, 8},
    {-1, ControlKind::Text, "Char timeout errors :", 164, 228, 68, 8},
    {-1, ControlKind::Text, "Frame timeout errors :", 164, 236, 72, 8},
    {-1, ControlKind::Text, "Frame length errors :", 164, 244, 68, 8},
    {-1, ControlKind::Text, "Frame checksum errors :", 164, 252, 84, 8},
    {6001, ControlKind::Text, nullptr, 108, 220, 48, 8},  // statistic
    {6002, ControlKind::Text, nullptr, 108, 228, 48, 8},  // statistic
    {6003, ControlKind::Text, nullptr, 108, 236, 48, 8},  // statistic
    {6004, ControlKind::Text, nullptr, 108, 244, 48, 8},  // statistic
    {6005, ControlKind::Text, nullptr, 108, 252, 48, 8},  // statistic
    {6006, ControlKind::Text, nullptr, 244, 220, 48, 8},  // statistic
    {6007, ControlKind::Text, nullptr, 244, 228, 48, 8},  // statistic
    {6008, ControlKind::Text, nullptr, 244, 236, 48, 8},  // statistic
    {6009, ControlKind::Text, nullptr, 244, 244, 48, 8},  // statistic
    {6010, ControlKind::Text, nullptr, 244, 252, 48, 8},  // statistic
    {503, ControlKind::Text, nullptr, 116, 28, 256, 20},  // instruction line
    // Added after the original 79: the firmware folder's button, in the free
    // column under Exit, and its line below the statistics.
    {120, ControlKind::PushButton, "&Folder...", 324, 92, 50, 14},
    {-1, ControlKind::Text, "Folder :", 12, 272, 32, 8},
    {504, ControlKind::Text, nullptr, 44, 272, 328, 8},  // folder line
    // Then the verdict on the folder's release: its line under the folder
    // line, the warning sign before it when the release is refused, and the
    // button that tells the whole of it.
    {-1, ControlKind::Text, "Release :", 12, 285, 32, 8},
    {506, ControlKind::WarningIcon, nullptr, 44, 284, 10, 10},
    {505, ControlKind::Text, nullptr, 56, 285, 262, 8},  // release line
    {121, ControlKind::PushButton, "&Release...", 324, 282, 50, 14},
    // The machine's serial number, on a line of its own below the release's,
    // wide enough to show a serial number of 28 characters whole.
    {-1, ControlKind::Text, "Machine :", 12, 300, 40, 8},
    {122, ControlKind::Edit, nullptr, 56, 298, 120, 12},  // machine entry
};

const DialogTemplate kTervakDialog = {
    IDD_TERVAK, "Tervak", 6, 15, 379, 314, 8,  // 38 units taller: the folder, release and machine lines
    kTervakControls, static_cast<int>(std::size(kTervakControls)),
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id)
{
    return id == IDD_TERVAK ? &kTervakDialog : nullptr;
}

const ControlTemplate* FindControlTemplate(int template_id, int id, ControlKind kind)
{
    const DialogTemplate* dialog = FindDialogTemplate(template_id);
    if (!dialog || id == -1)
        return nullptr;
    for (int i = 0; i < dialog->count; ++i) {
        const ControlTemplate& control = dialog->controls[i];
        if (control.id == id)
            return control.kind == kind ? &control : nullptr;
    }
    return nullptr;
}
