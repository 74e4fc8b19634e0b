// The port table's names, the device path each one stands for, and how
// messages name the port.
#include <cstdio>
#include <string>

#include "serial/uart.h"

namespace {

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
    named_by_path[port] = by_path && !paths[port].empty();
}

const char* Uart_path(int port)
{
    if (!in_range(port))
        return "";
    if (paths[port].empty())
        paths[port] = "/dev/ttyS" + std::to_string(port);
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
    if (named_by_path[port])
        labels[port] = Uart_path(port);
    else
        labels[port] = std::string(names[port]) + " (" + Uart_path(port) + ")";
    return labels[port].c_str();
}
