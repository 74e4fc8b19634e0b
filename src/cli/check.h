// The check command: reads HEX files with the download's reader and address
// window, without a port, and tells what a download would send. It writes
// no file: the diagnostic files belong to downloads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct HexRun {
    uint32_t first;  // linear address of the first byte
    uint32_t end;    // address after the last byte
};

struct HexReport {
    bool opened = false;
    std::string error;          // "" when the file is good
    int32_t line = 0;           // the error's line in the file, 0 when none applies
    std::vector<HexRun> runs;   // contiguous blocks, in file order
    uint32_t bytes = 0;
    uint32_t frames = 0;        // data frames a download would send
    uint32_t start = 0;         // CS << 16 | IP
};

// Reads `path` as a unit's download would, writing no diagnostic files.
HexReport Check_file(const std::string& path);

// Runs the check command on each file, as text or as one JSON value;
// exit status 0 or 1.
int run_check(const std::vector<std::string>& files, bool json);

}  // namespace cli
