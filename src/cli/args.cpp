#include "cli/args.h"

#include <algorithm>
#include <cctype>

#include "texts/texts.h"

namespace cli {

namespace {

std::string upper(const std::string& text)
{
    std::string out = text;
    for (char& ch : out)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

// Splits "--name=value" into name and value; other words are left whole.
bool split_inline(const std::string& word, std::string* name, std::string* value)
{
    auto eq = word.find('=');
    if (word.rfind("--", 0) != 0 || eq == std::string::npos)
        return false;
    *name = word.substr(0, eq);
    *value = word.substr(eq + 1);
    return true;
}

bool parse_port(const std::string& text, DownloadArgs* out, std::string* error)
{
    int index = parse_com_name(text);
    if (index >= 0) {
        out->port = index;
        out->device.clear();
        return true;
    }
    if (text.find('/') != std::string::npos) {
        out->port = 0;
        out->device = text;
        return true;
    }
    *error = "unknown port '" + text + "': use COM1..COM8 or a device path such as /dev/ttyUSB0";
    return false;
}

bool parse_download(const std::vector<std::string>& argv, size_t i, DownloadArgs* out,
                    std::string* error)
{
    bool options_done = false;
    for (; i < argv.size(); ++i) {
        std::string word = argv[i];
        if (options_done || word.empty() || word[0] != '-') {
            int station = parse_unit_name(word);
            if (station < 0) {
                *error = "unknown unit '" + word + "': use RAX, SEV, TOL, VIK or ZUN";
                return false;
            }
            out->stations.push_back(station);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        std::string name = word, value;
        bool has_inline = split_inline(word, &name, &value);
        auto take_value = [&](std::string* into) {
            if (has_inline) {
                *into = value;
            } else if (i + 1 < argv.size()) {
                *into = argv[++i];
            } else {
                *error = "option " + name + " needs a value";
                return false;
            }
            if (into->empty()) {
                *error = "option " + name + " needs a value";
                return false;
            }
            return true;
        };
        auto no_value = [&]() {
            if (has_inline) {
                *error = "option " + name + " takes no value";
                return false;
            }
            return true;
        };
        if (name == "--port") {
            std::string port;
            if (!take_value(&port) || !parse_port(port, out, error))
                return false;
        } else if (name == "--dir") {
            if (!take_value(&out->dir))
                return false;
        } else if (name == "--trace") {
            if (!take_value(&out->trace))
                return false;
        } else if (name == "--erase-eeprom") {
            if (!no_value())
                return false;
            out->erase_eeprom = true;
        } else if (name == "--simulate") {
            if (!no_value())
                return false;
            out->simulate = true;
        } else if (name == "--json") {
            if (!no_value())
                return false;
            out->json = true;
        } else {
            *error = "unknown option '" + word + "' for download";
            return false;
        }
    }
    if (out->simulate && !out->device.empty()) {
        *error = "--simulate maps a COM port to the simulated machine; it does not take a device path";
        return false;
    }
    std::sort(out->stations.begin(), out->stations.end());
    out->stations.erase(std::unique(out->stations.begin(), out->stations.end()),
                        out->stations.end());
    return true;
}

}  // namespace

int parse_com_name(const std::string& text)
{
    std::string up = upper(text);
    if (up.size() == 4 && up.rfind("COM", 0) == 0 && up[3] >= '1' && up[3] <= '8')
        return up[3] - '1';
    return -1;
}

int parse_unit_name(const std::string& text)
{
    std::string up = upper(text);
    for (const texts::UnitInfo& unit : texts::UNITS)
        if (up == unit.name)
            return unit.station;
    return -1;
}

bool parse_args(const std::vector<std::string>& argv, Args* args, std::string* error)
{
    *args = Args{};
    if (argv.size() < 2) {
        *error = "no command given";
        return false;
    }
    const std::string& command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        args->command = Command::Help;
        return true;
    }
    for (const std::string& word : argv)
        if (word == "--help" || word == "-h") {
            args->command = Command::Help;
            return true;
        }
    if (command == "download") {
        args->command = Command::Download;
        return parse_download(argv, 2, &args->download, error);
    }
    if (command == "check") {
        args->command = Command::Check;
        for (size_t i = 2; i < argv.size(); ++i)
            args->files.push_back(argv[i]);
        if (args->files.empty()) {
            *error = "check needs at least one HEX file";
            return false;
        }
        return true;
    }
    *error = "unknown command '" + command + "'";
    return false;
}

const char* usage_hint()
{
    return "usage: tervak-cli download [--port PORT] [--erase-eeprom] [--dir DIR] [--simulate] "
           "[--trace FILE] [--json] [UNIT ...] | tervak-cli check FILE ... "
           "(tervak-cli --help explains)";
}

const char* help_text()
{
    return R"(tervak-cli: installs firmware into the units of a machine over its RS485 line.

Usage:
  tervak-cli download [--port PORT] [--erase-eeprom] [--dir DIR] [--simulate]
                      [--trace FILE] [--json] [UNIT ...]
  tervak-cli check FILE ...
  tervak-cli --help

download
  Opens the port, waits for the machine to answer (switch it on now), erases
  the parameter EEPROM through unit RAX when asked, then downloads each unit's
  HEX file in station order: RAX, SEV, TOL, VIK, ZUN. The files are RAX.HEX,
  SEV.HEX, TOL.HEX, VIK.HEX and ZUN.HEX in DIR.

  UNIT            RAX, SEV, TOL, VIK or ZUN, in any case. None given: every
                  unit whose HEX file is present in DIR. A named unit whose
                  file is missing stops the command before the port is opened.
  --port PORT     COM1..COM8 (default COM1), looked up in the per-user port
                  table "Ports/COMn" of ~/.config/Velmora/Download.conf
                  (default /dev/ttyS0../dev/ttyS7), or a device path such as
                  /dev/ttyUSB0.
  --erase-eeprom  erase the machine's parameter EEPROM first.
  --dir DIR       where the HEX files are (default: the current directory);
                  HEXDUMP.ERR and HEXDUMP.TXT are written there when a HEX
                  file is malformed.
  --simulate      run against a simulated machine on a pseudo-terminal started
                  for this run, in place of the selected COM port.
  --trace FILE    write every frame sent and every answer received to FILE,
                  one line each: seconds since the start, direction, station,
                  command or answer decoded, length.
  --json          print one JSON object on standard output instead of the
                  display: outcome, each unit's status, bytes and seconds, and
                  the ten line statistics.

  On a terminal the display shows one live line per unit (progress bar,
  bytes, percent, elapsed time, status) and the link state; otherwise plain
  lines. At the end: the result text and the ten line statistics. Ctrl-C
  stops the run like the dialog's Exit: the current step ends as failed and
  the link is closed with its disconnect frame.

check
  Reads each FILE as a download would (the same HEX reader and address
  window, no port) and prints its runs, data bytes, address range and start
  address, or the error. HEXDUMP.ERR and HEXDUMP.TXT are written beside a
  malformed file.

Exit status
  0   success (check: every file is good)
  1   the download was terminated by an error or by Ctrl-C (check: a file is bad)
  2   the COM port could not be used
  64  wrong usage
)";
}

}  // namespace cli
