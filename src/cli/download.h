// The download command: selects the units, maps the port, runs the
// sequencer the way the dialog's Start does, and reports the outcome.
#pragma once

#include "cli/args.h"

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 1;
constexpr int EXIT_PORT = 2;
constexpr int EXIT_USAGE = 64;

// The units to download are there (a usage error on standard error if not).
bool Download_checkunits(const DownloadArgs& args);

// Returns the process exit status.
int run_download(const DownloadArgs& args);

}  // namespace cli
