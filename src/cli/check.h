// The check command: reads HEX files with the download's reader and address
// window, the same check a download makes before it opens its port, and
// tells what a download would send. It writes no file: the diagnostic files
// belong to downloads.
#pragma once

#include <string>
#include <vector>

#include "loader/preflight.h"

namespace cli {

// Reads `path` once and checks its bytes as a download's preflight would,
// writing no diagnostic files.
HexCheck Check_file(const std::string& path);

// Runs the check command on each file, as text (with `quiet`, only the bad
// files) or as one JSON value; exit status 0 or 1.
int run_check(const std::vector<std::string>& files, bool json, bool quiet = false);

}  // namespace cli
