// Switching the RS485 driver between sending and listening: the kernel's
// RS485 mode, RTS raised by us around each frame, or nothing (adapters that
// switch by themselves, with RTS kept low). In rts mode the port's sender
// thread (port_sender.cpp) raises RTS before the first byte and drops it as
// soon as the last stop bit has left the transmitter.
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>

#include "serial/port_identity.h"
#include "serial/port_state.h"

namespace {

bool unsupported(int error)
{
    return error == ENOTTY || error == EINVAL;
}

// The driver's RS485 mode on. The board's own polarity stays as its
// description set it (a driver enable that is active low has
// SER_RS485_RTS_AFTER_SEND); only where none is set is RTS raised while
// sending. The receiver is kept off while we send: the receive is armed
// before the send, and our own echoed frame must not pass for the answer.
bool rs485_enable(PlatPort* port)
{
    serial_rs485 rs485;
    std::memset(&rs485, 0, sizeof rs485);
    if (ioctl(port->fd, TIOCGRS485, &rs485) != 0)
        return false;
    const serial_rs485 before = rs485;
    rs485.flags |= SER_RS485_ENABLED;
    if (!(rs485.flags & (SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND)))
        rs485.flags |= SER_RS485_RTS_ON_SEND;
    rs485.flags &= ~static_cast<uint32_t>(SER_RS485_RX_DURING_TX);
    if (ioctl(port->fd, TIOCSRS485, &rs485) != 0)
        return false;
    port->saved_rs485 = before;
    port->rs485_changed = true;
    return true;
}

// In rts mode the kernel must not switch RTS as well.
void rs485_disable(PlatPort* port)
{
    serial_rs485 rs485;
    std::memset(&rs485, 0, sizeof rs485);
    if (ioctl(port->fd, TIOCGRS485, &rs485) != 0 || !(rs485.flags & SER_RS485_ENABLED))
        return;
    const serial_rs485 before = rs485;
    rs485.flags &= ~static_cast<uint32_t>(SER_RS485_ENABLED);
    if (ioctl(port->fd, TIOCSRS485, &rs485) == 0) {
        port->saved_rs485 = before;
        port->rs485_changed = true;
    }
}

int rts_low(const PlatPort* port)
{
    int bits = TIOCM_RTS;
    return ioctl(port->fd, TIOCMBIC, &bits) == 0;
}

// RTS low between frames (opening a real UART raises it), and a sender
// that raises it for each frame.
bool rts_mode(PlatPort* port)
{
    if (!rts_low(port))
        return false;
    port->sender = Plat_senderstart(port->fd);
    if (!port->sender)
        return false;
    port->direction = PLAT_DIRECTION_RTS;
    return true;
}

// Nothing switches RTS, and it stays low: opening a real UART raised it. A
// device without modem lines (a pseudo-terminal) has nothing to lower.
bool none_mode(PlatPort* port)
{
    if (!rts_low(port) && !unsupported(errno))
        return false;
    port->direction = PLAT_DIRECTION_NONE;
    return true;
}

}  // namespace

bool Plat_onboarduart(dev_t rdev)
{
    return Plat_portbus(rdev) == PlatBus::OnBoard;
}

int Plat_portdirection(PlatPort* port, int mode)
{
    switch (mode) {
    case PLAT_DIRECTION_KERNEL:
        if (!rs485_enable(port))
            return 0;
        port->direction = PLAT_DIRECTION_KERNEL;
        return 1;
    case PLAT_DIRECTION_RTS:
        rs485_disable(port);
        return rts_mode(port) ? 1 : 0;
    case PLAT_DIRECTION_NONE:
        return none_mode(port) ? 1 : 0;
    default:
        if (rs485_enable(port)) {
            port->direction = PLAT_DIRECTION_KERNEL;
            return 1;
        }
        // An on-board UART without the kernel's mode is switched by RTS;
        // a USB adapter switches by itself.
        if (Plat_onboarduart(port->rdev) && rts_mode(port))
            return 1;
        return none_mode(port) ? 1 : 0;
    }
}

void Plat_rs485restore(PlatPort* port)
{
    if (!port->rs485_changed)
        return;
    // Kernels since 6.0 clear every flag of a mode that is switched off: a
    // board whose driver enable is active low would be driven the wrong way
    // round by the next run. Its mode stays on, the driver enable off
    // between frames, rather than forget that.
    const uint32_t flags = port->saved_rs485.flags;
    if (port->direction == PLAT_DIRECTION_KERNEL && !(flags & SER_RS485_ENABLED) && (flags & SER_RS485_RTS_AFTER_SEND))
        return;
    ioctl(port->fd, TIOCSRS485, &port->saved_rs485);
}

int Plat_portdirectionused(const PlatPort* port)
{
    return port->direction == PLAT_DIRECTION_AUTO ? PLAT_DIRECTION_NONE : port->direction;
}

const char* Plat_portdirectionnote(const PlatPort*)
{
    return "";  // auto's choice follows from the kind of port, as intended
}
