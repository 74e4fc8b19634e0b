// The direction control asked for on each port, and its names.
#include <strings.h>

#include "serial/uart.h"

namespace {

// Keeps the requested direction mode of each port index and translates modes to and from words. A
// mode's number is its index in this table, so the order here must follow the UART_DIRECTION_
// constants.
const char* const direction_names[] = {"auto", "kernel", "rts", "none"};
constexpr int DIRECTIONS = 4;
static_assert(UART_DIRECTION_AUTO == PLAT_DIRECTION_AUTO && UART_DIRECTION_KERNEL == PLAT_DIRECTION_KERNEL &&
              UART_DIRECTION_RTS == PLAT_DIRECTION_RTS && UART_DIRECTION_NONE == PLAT_DIRECTION_NONE);

int directions[MAXPORT];  // zero: auto

bool in_range(int port)
{
    return port >= 0 && port < MAXPORT;
}

}  // namespace

void Uart_setdirection(int port, int mode)
{
    // A bad port or mode is dropped without a report, and the earlier setting stays.
    if (in_range(port) && mode >= 0 && mode < DIRECTIONS)
        directions[port] = mode;
}

int Uart_direction(int port)
{
    return in_range(port) ? directions[port] : UART_DIRECTION_AUTO;
}

int Uart_parsedirection(const char* text)
{
    if (!text)
        return -1;
    // The whole word must match, though not its case: "RTS" gives 2, "rts1" gives -1.
    for (int mode = 0; mode < DIRECTIONS; ++mode)
        if (strcasecmp(text, direction_names[mode]) == 0)
            return mode;
    return -1;
}

const char* Uart_directionname(int mode)
{
    return mode >= 0 && mode < DIRECTIONS ? direction_names[mode] : "";
}
