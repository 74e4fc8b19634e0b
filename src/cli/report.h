// The end of a run: the verdict and the ten statistics as plain text, or
// everything as one JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/view.h"
#include "run/run.h"
#include "texts/texts.h"

namespace cli {

// The run's cause and the run itself, as the download made them (run/run.h).
using Cause = run::Cause;
using RunSummary = run::Run;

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


}  // namespace cli
