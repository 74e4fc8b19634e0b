// The check command: reads HEX files with the download's reader and address
// window, without a port, and tells what a download would send.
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
    bool dumped = false;        // a format error: HEXDUMP.ERR/TXT written
    std::vector<HexRun> runs;   // contiguous blocks, in file order
    uint32_t bytes = 0;
    uint32_t frames = 0;        // data frames a download would send
    uint32_t start = 0;         // CS << 16 | IP
};

// Reads `path` as a unit's download would; a format error writes
// HEXDUMP.ERR and HEXDUMP.TXT in the working directory.
HexReport Check_file(const std::string& path);

// Runs the check command on each file; exit status 0 or 1.
int run_check(const std::vector<std::string>& files);

}  // namespace cli
