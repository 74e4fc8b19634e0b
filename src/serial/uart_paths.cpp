// The port table's names, the device path each one stands for, and how
// messages name the port.
#include <cstdio>
#include <string>

#include "serial/uart.h"

namespace {

// Holds a device path for each port index and builds from it the label used in messages. An empty
// path is filled with the platform's default when first asked for, and the label is rebuilt at
// each call.
const char* const names[MAXPORT] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"};
std::string paths[MAXPORT];
bool named_by_path[MAXPORT];
std::string labels[MAXPORT];

bool in_range(int port)
{
    return port >= 0 && port < MAXPORT;
}

}  // namespace

void Uart_setpath(int port, const char* path, int by_path)
{
    if (!in_range(port))
        return;
    if (path && path[0])
        paths[port] = path;
    else
        paths[port].clear();
    // Restoring the default also drops the flag, so a default path is not shown as one the
    // operator named.
    named_by_path[port] = by_path && !paths[port].empty();
}

const char* Uart_path(int port)
{
    if (!in_range(port))
        return "";
    if (paths[port].empty()) {
        char path[64];
        Plat_defaultpath(port, path, sizeof path);
        paths[port] = path;
    }
    return paths[port].c_str();
}

const char* Uart_name(int port)
{
    return in_range(port) ? names[port] : "";
}

const char* Uart_label(int port)
{
    if (!in_range(port))
        return "";
    const std::string path = Uart_path(port);
    if (named_by_path[port])
        labels[port] = path;
    else if (path == std::string("\\\\.\\") + names[port])
        labels[port] = names[port];  // Windows' own device name adds nothing
    else
        labels[port] = std::string(names[port]) + " (" + path + ")";
    // The text lives in the port's own slot: labels of two ports can stand in one message, but the
    // next call for this port rewrites it.
    return labels[port].c_str();
}
