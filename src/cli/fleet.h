// One command serving several machines at once, one port each: every
// machine is a worker process running the single-port download, reporting
// over a pipe; this process draws one display and writes one report. A
// machine that fails, hangs or crashes is that machine's failure alone.
#pragma once

#include <string>

#include "cli/args.h"

namespace cli {

// Returns the highest of the machines' exit statuses (128 + the signal when stopped).
int run_fleet(const DownloadArgs& args);

// The trace file of one port: FILE with the port's name put before its
// extension ("line.log", "COM2" -> "line.COM2.log"; "/dev/ttyUSB0" -> "line.ttyUSB0.log").
std::string fleet_trace_name(const std::string& file, const std::string& port_word);

}  // namespace cli
