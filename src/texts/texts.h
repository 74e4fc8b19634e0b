// The operator's texts, shared by the dialog and the command line: unit
// table, station status texts, link state lines, result messages and the
// labels of the ten line statistics. Plain C++, no Qt.
#pragma once

#include <cstdint>
#include <string>

namespace texts {

constexpr int UNIT_COUNT = 5;

struct UnitInfo {
    const char* name;      // "RAX" ...
    const char* filename;  // "RAX.HEX" ...
    int station;           // 0..4
};
extern const UnitInfo UNITS[UNIT_COUNT];

// Text shown for a station status code 1..7; null for any other code
// (the text shown stays as it was).
const char* status_text(uint8_t code);

// A unit's row whose file refused the run, or ended its download.
constexpr const char* FILE_ERROR_STATUS = "FILE ERROR";

// A run that the folder's release refused before the port opened: the
// message box's title and the line after its reason, the status line and
// the instruction line, and a refused unit's row.
constexpr const char* RELEASE_REFUSED_TITLE = "Release Refused";
constexpr const char* RELEASE_REFUSED_MESSAGE =
    "Nothing was sent to the machine: the release is checked before the\n"
    "COM port is opened.";
constexpr const char* RELEASE_REFUSED_STATUS = "Release refused. Nothing sent.";
constexpr const char* RELEASE_REFUSED_INSTRUCTION = "Release... tells why and what to do.";
constexpr const char* RELEASE_REFUSED_UNIT = "RELEASE REFUSED";

// Status line and instruction line for a link state 1..5; null otherwise.
const char* link_status_text(int state);
const char* link_instruction_text(int state);

// FileError: the check before the port opens refused a unit's file; nothing was sent.
enum class Outcome { Success, Error, PortError, FileError };

const char* outcome_name(Outcome outcome);      // "success", "error", "port error", "file error"
const char* outcome_message(Outcome outcome);   // the message box text
const char* outcome_title(Outcome outcome);     // the message box title
const char* outcome_status(Outcome outcome);    // the status line afterwards
const char* outcome_instruction(Outcome outcome);  // the instruction line afterwards

// Why a unit's step failed, from its station's last status code, for
// verdicts and the history: "SEV reported a fatal error (status 4, FATAL
// ERROR)", "SEV did not answer (status 5, NOT CONNECTED)"; `erase`: the
// EEPROM erase step of station 0 ("RAX ... during the EEPROM erase ...").
std::string unit_cause(const char* unit, int code, bool erase);
// What a run was doing when it was stopped: "while waiting for the machine
// to answer" (`waiting`), "while the EEPROM was being erased" (`erase`),
// "while RAX was erasing its flash", "while RAX was programming", "after RAX
// was done", "while RAX was being downloaded".
std::string stop_phase(const char* unit, int code, bool erase, bool waiting);

// A port whose device went away during the run (a USB adapter pulled out).
// The cause in one line: "the USB adapter /dev/ttyUSB0 (FTDI 0403:6001,
// serial FT1ABC23) was removed during the download"; a device not known to
// sit behind USB is "the serial device COM3".
std::string removed_cause(const char* device, const char* adapter, bool usb);
// What was confirmed of the step that was running and what to do, in two
// lines: `unit` the unit whose download was under way ("ZUN"), with its
// confirmed data bytes and its progress in percent; `erase` for the EEPROM
// erase; a null `unit` when no step was under way.
std::string removed_note(const char* unit, int32_t confirmed, int32_t percent, bool erase);
constexpr const char* REMOVED_TITLE = "Adapter Removed";
constexpr const char* REMOVED_STATUS = "Adapter removed. Download terminated.";
constexpr const char* REMOVED_INSTRUCTION = "Plug the adapter back in, then press Start.";

// The ten statistics in the dialog's order.
constexpr int STAT_COUNT = 10;
struct StatInfo {
    const char* label;  // "Poll frames transmitted :" ...
    const char* key;    // "poll_frames" ...
};
extern const StatInfo STATS[STAT_COUNT];
// Current value of statistic i, read from the link and serial counters.
int32_t stat_value(int i);

}  // namespace texts
