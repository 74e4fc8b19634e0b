// The download command: picks the units, maps the port, runs the download
// (run/run.h) and shows it: the display, the feed of a worker, the report.
#pragma once

#include <vector>

#include "cli/args.h"

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_ERROR = 1;
constexpr int EXIT_PORT = 2;
constexpr int EXIT_USAGE = 64;

// The units to download are there (a usage error on standard error if not),
// put into `stations` when given.
bool Download_checkunits(const DownloadArgs& args, std::vector<int>* stations = nullptr);

// Returns the process exit status.
int run_download(const DownloadArgs& args);

}  // namespace cli
