/*
 * Asks the serial port whether its device is gone and, if so, keeps a result-box text in one
 * file-level string until ForgetRemoval or the next removal.
 */
#include "dialog/removal.h"

#include "loader/load.h"
#include "serial/uart.h"
#include "texts/texts.h"

namespace {

std::string message;

}  // namespace

void dialog::NoteRemoval(const char* unit, bool erase, std::string* cause)
{
    const UartRemoval removal = Uart_removal();
    // Other failures leave `*cause` and the kept text untouched.
    if (!removal.removed)
        return;
    *cause = texts::removed_cause(removal.device, removal.adapter, removal.usb != 0);
    message = *cause + "\n" + texts::removed_note(erase ? nullptr : unit, load_confirmed, load_percent, erase);
}

const std::string& dialog::RemovalMessage()
{
    return message;
}

void dialog::ForgetRemoval()
{
    message.clear();
}
