// The command line of tervak-cli: subcommand, options and unit names,
// parsed with CLI11 and checked for meaning here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/release.h"

namespace cli {

enum class Command { Help, Version, Download, Check, Ports, History, Release };

// One --port as given and what it names.
struct PortChoice {
    std::string word;           // as given
    int port = 0;               // port index 0..7 (COM1..COM8)
    std::string device;         // a device path given instead of COMn
    std::string machine;        // the serial number of the machine on this port; "" none
};

struct DownloadArgs {
    std::vector<PortChoice> ports;  // every --port, in order; several: one worker each
    long worker_fd = -1;        // a worker of a command serving several ports: its pipe
    int port = 0;               // port index 0..7 (COM1..COM8)
    std::string device;         // a device path given instead of COMn
    bool erase_eeprom = false;
    bool require_release = false;  // only a release signed by a trusted key, whatever the setting
    bool allow_older = false;   // a signed release older than the machine's may go in, on purpose
    std::string dir = ".";
    bool simulate = false;
    std::string trace;          // trace file; empty: no trace
    bool json = false;
    bool quiet = false;         // -q: the verdict line alone
    bool verbose = false;       // -v: what the display does not show, on standard error
    double connect_timeout = 0; // seconds the machine has to answer; 0: no limit
    int direction = -1;         // RS485 direction mode (UART_DIRECTION_...); -1: the table's or auto
    std::vector<int> stations;  // named units, station order, each once
    std::string machine;        // --machine: the serial number of the machine (one port)
    // A unit's file given as UNIT=PATH, by station; the path made absolute
    // (it is read after the command has changed into DIR).
    std::map<int, std::string> unit_paths;
};

struct PortsArgs {
    bool json = false;
    bool probe = true;  // ask each free port's driver about RS485
};

struct Args {
    Command command = Command::Help;
    DownloadArgs download;
    std::string help_command;        // help: the command whose help is asked for, "" for all
    std::vector<std::string> files;  // check
    bool check_json = false;         // check --json
    bool check_quiet = false;        // check -q
    PortsArgs ports;
    int history_count = 10;          // history -n
    bool history_json = false;       // history --json
    ReleaseArgs release;             // release make, release verify
    std::string history_machine;     // history --machine SERIAL
    std::string history_since;       // history --since: UTC, "2025-01-31T00:00:00Z"
    bool history_sync = false;       // history --sync
    bool history_simulated = false;  // history --simulated: with --machine, its simulated runs too
};

// Where the stable names of USB serial adapters are.
constexpr const char* BY_ID_DIR = "/dev/serial/by-id";

// Fills `args`; on wrong usage returns false with a one-line `error`.
// Without --port (and --simulate), download takes its port from `env_port`
// (the TERVAK_PORT environment variable) when that is not empty.
bool parse_args(const std::vector<std::string>& argv, Args* args, std::string* error,
                const char* env_port = nullptr);

// The parts below up to worker_fd_max() are one file per system
// (args_posix.cpp, args_win32.cpp).
// The device a port word names. Linux: "" with `*index` 0..7 for COM1..COM8, the
// word itself for a path (it holds a '/'), or the link of that name in
// `by_id_dir`. Windows: "" with `*index` 0..7 for COM1..COM8, "\\.\COMn" for
// COM9..COM256, or a "\\.\" device name as given. False when it names none.
bool parse_port_word(const std::string& word, int* index, std::string* device,
                     const std::string& by_id_dir = BY_ID_DIR);
// What to tell the operator after a port word that names nothing.
const char* port_word_hint();
// The path to open for a device given by the operator (Linux: made absolute).
std::string port_device_path(const std::string& device);
// How reports name a port given as a device ("COM12" for "\\.\COM12").
std::string port_report_name(const std::string& device);
// False with `why` where this system has no simulated machine (Windows).
bool simulate_available(std::string* why);
// The largest number --worker-fd takes: a descriptor, or a handle's number.
long worker_fd_max();
// What --help adds for this system ("" on Linux, whose help is the main text).
const char* help_system_text();

// "COM1".."COM8" in any case gives 0..7: exactly "COM" and one digit 1 to 8,
// nothing around it ("COM01", "COM9", " COM1" are refused); anything else -1.
int parse_com_name(const std::string& text);
// history --since: "2025-01-31" (from midnight, UTC) or "2025-01-31T14:05:09Z",
// as a UTC time in the second form.
bool parse_since(const std::string& text, std::string* utc);
// "RAX".."ZUN" in any case gives the station 0..4; anything else -1.
int parse_unit_name(const std::string& text);

// "tervak-cli X.Y.Z", for --version.
std::string version_text();
// The --help text: the whole ("" ) or one command's ("download", ...).
std::string help_text(const std::string& command = {});
// Whether `command` has a help of its own ("" and "help" stand for all).
bool help_known(const std::string& command);

}  // namespace cli
