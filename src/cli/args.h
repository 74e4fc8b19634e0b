// The command line of tervak-cli: subcommand, options and unit names,
// parsed with CLI11 and checked for meaning here.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum class Command { Help, Download, Check };

struct DownloadArgs {
    int port = 0;               // port index 0..7 (COM1..COM8)
    std::string device;         // a device path given instead of COMn
    bool erase_eeprom = false;
    std::string dir = ".";
    bool simulate = false;
    std::string trace;          // trace file; empty: no trace
    bool json = false;
    double connect_timeout = 0; // seconds the machine has to answer; 0: no limit
    std::vector<int> stations;  // named units, station order, each once
};

struct Args {
    Command command = Command::Help;
    DownloadArgs download;
    std::vector<std::string> files;  // check
};

// Fills `args`; on wrong usage returns false with a one-line `error`.
bool parse_args(const std::vector<std::string>& argv, Args* args, std::string* error);

// "COM1".."COM8" in any case gives 0..7: exactly "COM" and one digit 1 to 8,
// nothing around it ("COM01", "COM9", " COM1" are refused); anything else -1.
int parse_com_name(const std::string& text);
// "RAX".."ZUN" in any case gives the station 0..4; anything else -1.
int parse_unit_name(const std::string& text);

// The full --help text.
const char* help_text();
// The hint printed after a usage error.
const char* usage_hint();

}  // namespace cli
