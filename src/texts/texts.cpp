/*
 * Turns unit status codes, link states and download outcomes into the wording shown to people, and
 * pairs counters with their labels. Fixed wording comes back as string literals, which callers
 * must not free; texts that mix in a name or number are built as std::string. An unknown code or
 * link state gives nullptr but an unknown outcome gives an empty string, so the two need different
 * checks. Nothing is stored here: stat_value() reads the link and serial counters as they stand at
 * the call.
 */
#include "texts/texts.h"

#include "link/link.h"
#include "serial/uart.h"

namespace texts {

// Each row's last number equals its index, so moving a row alone breaks that match.
const UnitInfo UNITS[UNIT_COUNT] = {
    {"RAX", "RAX.HEX", 0},
    {"SEV", "SEV.HEX", 1},
    {"TOL", "TOL.HEX", 2},
    {"VIK", "VIK.HEX", 3},
    {"ZUN", "ZUN.HEX", 4},
};

// Codes without wording, STATUS_NONE among them, give nullptr; test for it before building a
// string, as unit_cause() does.
const char* status_text(uint8_t code)
{
    switch (code) {
    case STATUS_ERASING: return "Erasing";
    case STATUS_PROGRAMMING: return "Programming";
    case STATUS_DONE: return "SUCCESSFULLY DONE";
    case STATUS_FATAL: return "FATAL ERROR";
    case STATUS_NOT_CONNECTED: return "NOT CONNECTED";
    case STATUS_EEPROM_ERASED: return "Erasing EEPROM OK";
    case STATUS_ERASING_EEPROM: return "Erasing EEPROM";
    default: return nullptr;
    }
}

const char* link_status_text(int state)
{
    switch (state) {
    case LINK_CONNECTING: return "Waiting for connection";
    case LINK_CONNECTED: return "Connection established";
    case LINK_DISCONNECTING: return "Disconnecting";
    case LINK_DISCONNECTED: return "Disconnected";
    case LINK_FATAL: return "FATAL ERROR. CONNECTION TERMINATED !";
    default: return nullptr;
    }
}

// Takes the same states as link_status_text(), so a new state needs a case in both.
const char* link_instruction_text(int state)
{
    switch (state) {
    case LINK_CONNECTING: return "Now turn ON the processor";
    case LINK_CONNECTED:
    case LINK_DISCONNECTING:
    case LINK_DISCONNECTED: return "Please wait while the software is updated.";
    case LINK_FATAL:
        return "Check the cable connections. Turn OFF the processor. Try a different COM port.";
    default: return nullptr;
    }
}

std::string unit_cause(const char* unit, int code, bool erase)
{
    // The range test comes before the cast, which would turn 260 into 4, the fatal code, and name
    // the wrong status.
    const char* text = code > 0 && code < 256 ? status_text(static_cast<uint8_t>(code)) : nullptr;
    const std::string status = text ? " (status " + std::to_string(code) + ", " + text + ")" : std::string();
    const std::string during = erase ? " during the EEPROM erase" : "";
    // Any code but the fatal one is worded as silence. TOL with 4 gives "TOL reported a fatal
    // error (status 4, FATAL ERROR)", and with 0 just "TOL did not answer".
    if (code == STATUS_FATAL)
        return std::string(unit) + " reported a fatal error" + during + status;
    return std::string(unit) + " did not answer" + during + status;
}

std::string stop_phase(const char* unit, int code, bool erase, bool waiting)
{
    // The first match wins: with both flags set the text speaks of waiting, and `code` counts only
    // when neither is set. `unit` is used only below, where it must not be null.
    if (waiting)
        return "while waiting for the machine to answer";
    if (erase)
        return "while the EEPROM was being erased";
    switch (code) {
    case STATUS_ERASING: return std::string("while ") + unit + " was erasing its flash";
    case STATUS_PROGRAMMING: return std::string("while ") + unit + " was programming";
    case STATUS_DONE: return std::string("after ") + unit + " was done";
    default: return std::string("while ") + unit + " was being downloaded";
    }
}

std::string removed_cause(const char* device, const char* adapter, bool usb)
{
    std::string text = usb ? "the USB adapter " : "the serial device ";
    text += device;
    // A null or empty adapter name leaves out the brackets. Device D with adapter A and usb set
    // gives "the USB adapter D (A) was removed during the download".
    if (adapter && *adapter)
        text += std::string(" (") + adapter + ")";
    return text + " was removed during the download";
}

std::string removed_note(const char* unit, int32_t confirmed, int32_t percent, bool erase)
{
    if (erase)
        return "The EEPROM erase had not completed.\n"
               "Plug the adapter back in and start again: the EEPROM must be erased again.";
    // Must come before the std::string below, which cannot be built from a null pointer.
    if (!unit || !*unit)
        return "Plug the adapter back in and start again.";
    const std::string name = unit;
    return name + " was at " + std::to_string(percent) + " %: its station had confirmed " +
           std::to_string(confirmed) + " data bytes and had not reported SUCCESSFULLY DONE.\n"
           "Plug the adapter back in and start again: " + name + " must be downloaded again.";
}

const char* outcome_name(Outcome outcome)
{
    // With no default, a compiler that checks enum switches can point out an outcome without a
    // case; the return below covers other values. The four functions that follow work the same
    // way.
    switch (outcome) {
    case Outcome::Success: return "success";
    case Outcome::Error: return "error";
    case Outcome::PortError: return "port error";
    case Outcome::FileError: return "file error";
    }
    return "";
}

const char* outcome_message(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Success: return "The selected software is now successfully installed!";
    case Outcome::Error:
        return "Download terminated by an error. \n"
               "Please verify that:\n"
               "1. Only relevant PCB's are selected.\n"
               "2. The cables are connected correctly.\n"
               "3. Whether a RS485 terminator has been mounted on the processor";
    case Outcome::FileError:
        return "Nothing was sent to the machine: the files are checked before the\n"
               "COM port is opened, and this one is not fit to be sent.";
    case Outcome::PortError:
        return "The selected COM port could not be used.\n"
               "Please verify that:\n"
               "1. The COM port is installed and working correctly.\n"
               "2. Not already used by another application.\n";
    }
    return "";
}

const char* outcome_title(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Success: return "Information";
    case Outcome::Error: return "Error!";
    case Outcome::PortError: return "COM Port Error";
    case Outcome::FileError: return "File Error";
    }
    return "";
}

const char* outcome_status(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Success: return "Completed successfully";
    case Outcome::Error: return "Terminated by an error.";
    case Outcome::PortError: return "Unable to open COM port";
    case Outcome::FileError: return "File error. Nothing sent.";
    }
    return "";
}

const char* outcome_instruction(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Success:
        return "To update a new processor: \n 1. Turn OFF the processor 2. Connect cable 3. Press Start";
    case Outcome::Error: return "Turn OFF the processor. Check the cable. Check RS485 terminator";
    case Outcome::PortError: return "Check the COM port, try using a different COM-port.";
    case Outcome::FileError: return "Correct or replace the unit's file, then press Start.";
    }
    return "";
}

// The row order is the index stat_value() switches on. A row added or moved here needs its case
// changed there, or a label shows another counter's value.
const StatInfo STATS[STAT_COUNT] = {
    {"Poll frames transmitted :", "poll_frames"},
    {"Data frames transmitted :", "data_frames"},
    {"Ack frames received :", "ack_frames"},
    {"Nak frames received :", "nak_frames"},
    {"Retransmissions :", "retransmissions"},
    {"Line status errors :", "line_status_errors"},
    {"Char timeout errors :", "char_timeout_errors"},
    {"Frame timeout errors :", "frame_timeout_errors"},
    {"Frame length errors :", "frame_length_errors"},
    {"Frame checksum errors :", "frame_checksum_errors"},
};

// Cases 0 to 4 come from the link counters and 5 to 9 from the serial ones. An index outside that
// range gives 0, which looks the same as a counter at zero.
int32_t stat_value(int i)
{
    switch (i) {
    case 0: return link_stats.poll_frames;
    case 1: return link_stats.data_frames;
    case 2: return link_stats.ack_frames;
    case 3: return link_stats.nak_frames;
    case 4: return link_stats.retransmissions;
    case 5: return static_cast<int32_t>(uart_stats.line_status_errors);
    case 6: return static_cast<int32_t>(uart_stats.char_timeout_errors);
    case 7: return static_cast<int32_t>(uart_stats.frame_timeout_errors);
    case 8: return static_cast<int32_t>(uart_stats.frame_length_errors);
    case 9: return static_cast<int32_t>(uart_stats.frame_checksum_errors);
    default: return 0;
    }
}

}  // namespace texts
