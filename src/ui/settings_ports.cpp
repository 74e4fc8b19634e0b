// The port table handed to the serial channel; apart from the store itself so
// that the store can be linked without the serial channel.
#include "serial/uart.h"
#include "ui/settings.h"

void Settings_applyports()
{
    for (int port = 0; port < MAXPORT; ++port) {
        const std::string path = Settings_portpath(port);
        Uart_setpath(port, path.c_str());
    }
}
