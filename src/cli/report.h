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
struct Cause {
    std::string kind;   // "file": a unit's file; "release": the folder's release; "" until known
    std::string unit;   // the unit concerned ("RAX"), "" when none
    std::string file;   // the file concerned, "" when none
    int32_t line = 0;   // its line, 0 when none applies
    std::string by;     // what found it: "file", "hex", or a further check's name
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
    std::vector<std::string> messages;
    std::array<int32_t, texts::STAT_COUNT> stats{};  // the ten statistics at the end
};

// The statistics as the link and the channel count them now.
std::array<int32_t, texts::STAT_COUNT> Report_stats();

// What the run came to, in words.
struct Verdict {
    std::string name;         // "success", "error", "port error", "stopped"
    std::string message;      // the result text
    std::string status;       // one line
};
Verdict Report_verdict(const RunSummary& summary);

// The cause as a JSON object, null when there is none.
nlohmann::ordered_json Report_cause(const Cause& cause);

// "SIGINT" ..., for a stop signal.
const char* Report_signalname(int signal);

std::string Report_text(const RunSummary& summary);
nlohmann::ordered_json Report_object(const RunSummary& summary, const std::vector<Row>& rows);
std::string Report_json(const RunSummary& summary, const std::vector<Row>& rows);

// The run as a line of the history.
record::RunRecord Report_record(const RunSummary& summary, const std::vector<Row>& rows);

// The exit status of a finished run.
int Report_exitstatus(const RunSummary& summary);

}  // namespace cli
