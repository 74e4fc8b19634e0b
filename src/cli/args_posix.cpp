// The command line's Linux parts: port words (COM1..COM8 of the port table,
// a device path, or the bare name of a USB adapter's stable link), the
// simulated machine, worker pipes as file descriptors.
#include <unistd.h>

#include "cli/args.h"

namespace cli {

bool parse_port_word(const std::string& word, int* index, std::string* device,
                     const std::string& by_id_dir)
{
    const int com = parse_com_name(word);
    if (com >= 0) {
        *index = com;
        device->clear();
        return true;
    }
    std::string path;
    if (word.find('/') != std::string::npos) {
        path = word;
    } else if (!word.empty() && word != "." && word != "..") {
        // A bare name of a USB adapter's stable link.
        const std::string link = by_id_dir + "/" + word;
        if (access(link.c_str(), F_OK) == 0)
            path = link;
    }
    if (path.empty())
        return false;
    *index = 0;
    *device = path;
    return true;
}

const char* port_word_hint()
{
    return "use COM1..COM8, a device path such as /dev/ttyUSB0, or a name in /dev/serial/by-id "
           "(tervak-cli ports lists them)";
}

std::string port_device_path(const std::string& device)
{
    if (device.empty() || device[0] == '/')
        return device;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return device;
    return std::string(cwd) + "/" + device;
}

std::string port_report_name(const std::string& device)
{
    return device;
}

bool simulate_available(std::string*)
{
    return true;
}

long worker_fd_max()
{
    return 1023;
}

const char* help_system_text()
{
    return "";
}

}  // namespace cli
