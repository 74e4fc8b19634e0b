// The command line's Windows parts: port words (COMn for any n from 1 to
// 256, each standing for Windows' own \\.\COMn, or a device name given in
// the \\.\ form), no simulated machine, worker pipes as inherited handles.
#include <cctype>
#include <string>

#include "cli/args.h"

namespace cli {

namespace {

constexpr int MAX_COM = 256;
const std::string DEVICE_PREFIX = "\\\\.\\";

// 9..256 for "COM9".."COM256" in any case (no leading zero); else 0.
int high_com_number(const std::string& word)
{
    // Three letters and one to three digits. The lower bound also makes word[3] below readable,
    // and the upper one keeps n at 999 or less, so it cannot overflow.
    if (word.size() < 4 || word.size() > 6)
        return 0;
    for (size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != "COM"[i])
            return 0;
    // A leading zero would give one port several spellings: "COM012" is refused, not read as 12.
    if (word[3] == '0')
        return 0;
    int n = 0;
    for (size_t i = 3; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9')
            return 0;
        n = n * 10 + (word[i] - '0');
    }
    // COM1..COM8 give 0 here because parse_com_name takes them as port indexes: "COM12" gives 12,
    // "COM8" and "COM300" give 0.
    return n > 8 && n <= MAX_COM ? n : 0;
}

}  // namespace

// The three forms are tried in turn. The answer is either an index with an empty device or a
// device with index 0; when false is returned both outputs keep what they held.
bool parse_port_word(const std::string& word, int* index, std::string* device, const std::string&)
{
    const int com = parse_com_name(word);
    if (com >= 0) {
        *index = com;
        device->clear();
        return true;
    }
    // The name is rebuilt from the number, so "com12" becomes "\\.\COM12" in capitals.
    if (const int n = high_com_number(word); n > 0) {
        *index = 0;
        *device = DEVICE_PREFIX + "COM" + std::to_string(n);
        return true;
    }
    // The prefix alone names nothing, hence the size test. What follows it is not examined:
    // "\\.\COM3" stays a device with index 0 and is not turned into index 2.
    if (word.size() > DEVICE_PREFIX.size() && word.rfind(DEVICE_PREFIX, 0) == 0) {
        *index = 0;
        *device = word;
        return true;
    }
    return false;
}

const char* port_word_hint()
{
    return "use COM1..COM256 or a device name such as \\\\.\\COM3 (tervak-cli ports lists them)";
}

std::string port_device_path(const std::string& device)
{
    // A device from parse_port_word starts with the prefix, so there is no relative path to
    // resolve before the command changes directory.
    return device;
}

std::string port_report_name(const std::string& device)
{
    return device.rfind(DEVICE_PREFIX, 0) == 0 ? device.substr(DEVICE_PREFIX.size()) : device;
}

bool simulate_available(std::string* why)
{
    *why = "--simulate is not available on Windows: the simulated machine (tervak-sim) runs on "
           "Linux only";
    return false;
}

long worker_fd_max()
{
    return 0x7fffffff;  // a handle's number
}

const char* help_system_text()
{
    // In a raw string the backslashes stand as written, but a closing parenthesis directly
    // followed by a double quote would end the text early.
    return R"(
On Windows
  --port PORT     COM1..COM256 in any case, each Windows' own \\.\COMn, or
                  a device name such as \\.\COM3. There is no port table:
                  TERVAK_PORT takes the same words. --direction applies as
                  far as the port's driver allows.
  --simulate      not available: the simulated machine runs on Linux only.
  Stopping        Ctrl-C (status 130, "SIGINT"), Ctrl-Break (149, "SIGBREAK"),
                  closing the console window (129, "SIGHUP") and log-off or
                  shutdown (143, "SIGTERM") stop the run as the signals do on
                  Linux. A closing window leaves the system's few seconds of
                  grace for the link to close and the report to be printed.
  ports           lists the COM ports of the serial device map and of the
                  Ports device class (friendly name, maker, driver, USB
                  vendor:product and serial number); with probing each is
                  opened for a moment to tell whether another program holds
                  it. No RS485 question is asked.
  history         the file is %LOCALAPPDATA%\Tervak\history.jsonl.
  release verify  trusted keys are the .pem files in %ProgramData%\Tervak\keys
                  (owned by Administrators or SYSTEM, writable by no one
                  else), and while the site's policy is off those in
                  %APPDATA%\Tervak\keys, which sign as NAME (your own key);
                  keys in %ProgramData%\Tervak\revoked sign nothing.
)";
}

}  // namespace cli
