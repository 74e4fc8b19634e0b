// The port table handed to the serial channel; apart from the reader so that
// the reader can be linked without the channel.
#include "serial/uart.h"
#include "settings/port_table.h"

static_assert(PORTTABLE_PORTS == MAXPORT, "the table has one entry per port of the channel");

void Porttable_apply(const PortTable& table)
{
    for (int port = 0; port < MAXPORT; ++port) {
        Uart_setpath(port, table.port[port].path.c_str());
        const int mode = Uart_parsedirection(table.port[port].direction.c_str());
        Uart_setdirection(port, mode >= 0 ? mode : UART_DIRECTION_AUTO);
    }
}
