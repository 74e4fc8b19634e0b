// Errors and default device names of the POSIX layer: errno and strerror,
// the words for a direction the device cannot give, and the serial ports
// the kernel names ttyS0, ttyS1 ...
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "serial/platform.h"

int Plat_lasterror()
{
    return errno;
}

void Plat_setlasterror(int error)
{
    errno = error;
}

void Plat_errortext(int error, char* text, int textlen)
{
    // The serial layer's own time limit on the transmitter (port_sender.cpp,
    // port_drain.cpp): strerror's "Timer expired" would not say what failed.
    if (error == ETIME) {
        std::snprintf(text, static_cast<size_t>(textlen),
                      "the port's transmitter did not become empty: the bytes did not leave");
        return;
    }
    std::snprintf(text, static_cast<size_t>(textlen), "%s", std::strerror(error));
}

int Plat_unsupported(int error)
{
    return error == ENOTTY || error == EINVAL;
}

void Plat_directionrefusal(int mode, const char* com, char* text, int textlen)
{
    if (mode == PLAT_DIRECTION_KERNEL)
        std::snprintf(text, static_cast<size_t>(textlen),
                      "the driver has no RS485 mode for direction kernel; use --direction rts or auto "
                      "(%s.direction in the port table)",
                      com);
    else
        std::snprintf(text, static_cast<size_t>(textlen),
                      "the device has no RTS line for direction rts; use --direction none or auto "
                      "(%s.direction in the port table)",
                      com);
}

void Plat_defaultpath(int port, char* path, int pathlen)
{
    std::snprintf(path, static_cast<size_t>(pathlen), "/dev/ttyS%d", port);
}
