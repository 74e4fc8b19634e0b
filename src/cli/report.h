// The end of a run: the verdict and the ten statistics as plain text, or
// everything as one JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/history.h"
#include "texts/texts.h"
#include "cli/view.h"

namespace cli {

// What ended a run that did not succeed, for the verdict to lead with.
//   "file"       a unit's file (refused before the port opened, or ended its download)
//   "unit"       a unit reported a fatal error (status 4)
//   "no answer"  the machine, or one of its units, did not answer
//   "port"       the port could not be opened, or failed during the run
//   "port-removed" the port's device went away during the run (a USB adapter pulled out)
//   "stopped"    a stop signal ended the run
//   "worker"     a machine's worker process ended without a result
struct Cause {
    std::string kind;   // one of the above; "" for a run that succeeded
    std::string unit;   // the unit concerned ("RAX"), "" when none
    std::string file;   // the file concerned, "" when none
    int32_t line = 0;   // its line, 0 when none applies
    int code = -1;      // the unit's status code, -1 when none applies
    std::string by;     // for a file: what found it, "file", "hex", or a further check's name
    std::string text;   // the cause in one line ("RAX.HEX line 12: Error in ...")
};

struct RunSummary {
    texts::Outcome outcome = texts::Outcome::Success;
    bool interrupted = false;  // a stop signal ended a step
    int signal = 0;            // that signal
    bool at_once = false;      // a second stop signal ended the program before the link closed
    bool no_answer = false;    // --connect-timeout ran out before any answer
    double connect_timeout = 0;
    std::string port;         // "COM1" ...
    std::string device;       // the device path opened
    std::string direction;    // the RS485 direction mode asked for ("auto" ...)
    std::string direction_used;  // the one in force once the port was open; "" if it was not
    bool simulated = false;
    int eeprom_row = -1;      // index into rows, -1 without the erase
    std::vector<std::string> files;  // per row: HEX file name ("" for EEPROM)
    std::vector<std::string> sha256;  // per row: SHA-256 of the file as read at the start ("" when none)
    std::string started;      // UTC start time, ISO 8601
    std::string host;         // this computer's name
    std::string lost;         // set by the command: why this machine's worker gave no result
    Cause cause;
    // The release check's verdict (release/report.h), null when the run
    // ended before it.
    nlohmann::ordered_json release;
    std::string dumps;        // the folder where HEXDUMP.ERR and HEXDUMP.TXT were written; "" when none
    bool port_opened = false; // the port was opened: the statistics count something
    std::string stop_phase;   // what the run was doing when it was stopped ("while RAX was programming")
    std::string stop_note;    // what that leaves to do ("RAX did not report SUCCESSFULLY DONE: ...")
    std::string removed_note; // a removed device: what was confirmed and what to do (texts::removed_note)
    // The plant record: the run's id, the machine's serial number, and
    // whether the run reached the shared record ("sent", "queued"; "" when
    // none is set up).
    std::string run_id;
    std::string machine;
    std::string shared_record;
    std::vector<std::string> messages;
    std::array<int32_t, texts::STAT_COUNT> stats{};  // the ten statistics at the end
};

// The statistics as the link and the channel count them now.
std::array<int32_t, texts::STAT_COUNT> Report_stats();

// What the run came to, in words.
struct Verdict {
    std::string name;         // "success", "error", "port error", "file error", "stopped"
    std::string message;      // the result text, led by the cause
    std::string status;       // one line
    std::string lead;         // the verdict in one line: the cause, or the first line of the result text
};
Verdict Report_verdict(const RunSummary& summary);

// The cause as a JSON object, null when there is none.
nlohmann::ordered_json Report_cause(const Cause& cause);

// "Ctrl-C (SIGINT)" ..., the stop as the operator names it.
std::string Report_signalwords(int signal);

// "SIGINT" ..., for a stop signal.
const char* Report_signalname(int signal);

std::string Report_text(const RunSummary& summary);
// The verdict alone, one line ("file error: RAX.HEX line 12: ..."), for --quiet.
std::string Report_line(const RunSummary& summary);
// Seconds rounded to the millisecond, as reports give them.
double Report_seconds(double seconds);
nlohmann::ordered_json Report_object(const RunSummary& summary, const std::vector<Row>& rows);
std::string Report_json(const RunSummary& summary, const std::vector<Row>& rows);

// The run as a line of the history.
record::RunRecord Report_record(const RunSummary& summary, const std::vector<Row>& rows);

// The exit status of a finished run.
int Report_exitstatus(const RunSummary& summary);

}  // namespace cli
