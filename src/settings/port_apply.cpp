// The port table handed to the serial channel; apart from the reader so that
// the reader can be linked without the channel.
#include "serial/uart.h"
#include "settings/port_table.h"

static_assert(PORTTABLE_PORTS == MAXPORT, "the table has one entry per port of the channel");

std::vector<std::string> Porttable_apply(const PortTable& table)
{
    std::vector<std::string> warnings;
    for (int port = 0; port < MAXPORT; ++port) {
        const PortEntry& entry = table.port[port];
        Uart_setpath(port, entry.path.c_str());
        // A port without a mode, or with one that is no mode, gets the default;
        // the latter is said, since the operator meant something by it.
        int mode = UART_DIRECTION_AUTO;
        if (!entry.direction.empty()) {
            const int parsed = Uart_parsedirection(entry.direction.c_str());
            if (parsed >= 0)
                mode = parsed;
            else
                warnings.push_back(std::string(Uart_name(port)) + ".direction=" + entry.direction +
                                   " is no direction mode (auto, kernel, rts, none); auto is used");
        }
        Uart_setdirection(port, mode);
    }
    return warnings;
}
