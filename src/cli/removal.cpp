/*
 * Asks the serial layer whether the port's device was removed and, if so, writes the cause and the
 * removal note into the run's summary.
 */
#include "cli/removal.h"

#include "serial/uart.h"
#include "texts/texts.h"

namespace cli {

bool Removal_cause(RunSummary& summary, const Row* row)
{
    const UartRemoval removal = Uart_removal();
    if (!removal.removed)
        return false;
    Cause& cause = summary.cause;
    cause.kind = "port-removed";
    cause.text = texts::removed_cause(removal.device, removal.adapter, removal.usb != 0);
    // Without a row, the cause's unit and code keep the values they had.
    if (row == nullptr) {
        summary.removed_note = texts::removed_note(nullptr, 0, 0, false);
        return true;
    }
    // The EEPROM erase is station 0's step.
    cause.unit = row->has_bytes ? row->name : std::string(texts::UNITS[0].name);
    cause.code = row->code;
    summary.removed_note = texts::removed_note(row->name.c_str(), row->confirmed, row->percent, !row->has_bytes);
    return true;
}

}  // namespace cli
