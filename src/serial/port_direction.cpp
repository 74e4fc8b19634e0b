// Switching the RS485 driver between sending and listening: the kernel's
// RS485 mode, RTS raised by us around each frame, or nothing (adapters that
// switch by themselves). In rts mode RTS goes up before the first byte and
// comes down as soon as the last stop bit has left the transmitter: a
// station may answer within a millisecond, and the answer is lost while our
// driver still holds the bus. The wait in port_wait.cpp does the dropping,
// so no call blocks the event loop.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "serial/port_state.h"

namespace {

// 8E1: start bit, 8 data bits, parity, stop bit at 38400 baud.
constexpr int64_t BYTE_NS = 11LL * 1000000000LL / 38400;
// How often the transmitter is looked at once the frame should have left:
// finely at first, then coarsely if it is late, and RTS drops regardless
// when it is very late (a stuck transmitter must not hold the bus for ever).
constexpr int64_t LOOK_FINE_NS = 100000;
constexpr int64_t LOOK_COARSE_NS = 2000000;
constexpr int64_t FINE_FOR_NS = 20000000;
constexpr int64_t GIVE_UP_NS = 1000000000;

bool unsupported(int error)
{
    return error == ENOTTY || error == EINVAL;
}

void sleep_until(int64_t when_ns)
{
    for (;;) {
        const int64_t left = when_ns - Plat_now_ns();
        if (left <= 0)
            return;
        const timespec span{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        nanosleep(&span, nullptr);
    }
}

bool rs485_enable(PlatPort* port)
{
    serial_rs485 rs485;
    std::memset(&rs485, 0, sizeof rs485);
    if (ioctl(port->fd, TIOCGRS485, &rs485) != 0)
        return false;
    const serial_rs485 before = rs485;
    rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs485.flags &= ~static_cast<uint32_t>(SER_RS485_RTS_AFTER_SEND);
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

int set_rts(const PlatPort* port, bool up)
{
    int bits = TIOCM_RTS;
    return ioctl(port->fd, up ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// The last stop bit has left the shift register: the line status register
// says so where the driver has it; elsewhere the drain waits for it.
bool transmitter_empty(PlatPort* port)
{
    if (!port->lsr_missing) {
        unsigned int lsr = 0;
        if (ioctl(port->fd, TIOCSERGETLSR, &lsr) == 0)
            return (lsr & TIOCSER_TEMT) != 0;
        if (!unsupported(errno))
            return true;  // the device failed; the next operation will say so
        port->lsr_missing = true;
    }
    tcdrain(port->fd);
    return true;
}

void rts_drop(PlatPort* port)
{
    port->rts_raised = false;
    if (!set_rts(port, false))
        Plat_portgone(port, errno);
}

}  // namespace

bool Plat_onboarduart(dev_t rdev)
{
    return major(rdev) == 4 && minor(rdev) >= 64;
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
        // Low between frames: the open raised it on a real UART.
        if (!set_rts(port, false))
            return 0;
        port->direction = PLAT_DIRECTION_RTS;
        return 1;
    case PLAT_DIRECTION_NONE:
        port->direction = PLAT_DIRECTION_NONE;
        return 1;
    default:
        if (rs485_enable(port))
            port->direction = PLAT_DIRECTION_KERNEL;
        else if (Plat_onboarduart(port->rdev) && set_rts(port, false))
            port->direction = PLAT_DIRECTION_RTS;
        else
            port->direction = PLAT_DIRECTION_NONE;
        return 1;
    }
}

int Plat_portdirectionused(const PlatPort* port)
{
    return port->direction == PLAT_DIRECTION_AUTO ? PLAT_DIRECTION_NONE : port->direction;
}

int Plat_txbegin(PlatPort* port)
{
    if (port->direction != PLAT_DIRECTION_RTS || port->rts_raised)
        return 1;
    if (!set_rts(port, true))
        return 0;
    port->rts_raised = true;
    return 1;
}

void Plat_txqueued(PlatPort* port, int count)
{
    if (count <= 0)
        return;
    const int64_t now = Plat_now_ns();
    const int64_t from = port->tx_end_ns > now ? port->tx_end_ns : now;
    port->tx_end_ns = from + count * BYTE_NS;
    port->rts_look_ns = 0;
}

int64_t Plat_rtsdue(const PlatPort& port)
{
    if (port.direction != PLAT_DIRECTION_RTS || !port.rts_raised || port.write.active)
        return INT64_MAX;
    return port.rts_look_ns > port.tx_end_ns ? port.rts_look_ns : port.tx_end_ns;
}

void Plat_rtsprogress(PlatPort* port, int64_t now)
{
    if (port->gone || Plat_rtsdue(*port) > now)
        return;
    const int64_t late = now - port->tx_end_ns;
    if (transmitter_empty(port) || late >= GIVE_UP_NS) {
        rts_drop(port);
        return;
    }
    port->rts_look_ns = now + (late < FINE_FOR_NS ? LOOK_FINE_NS : LOOK_COARSE_NS);
}

void Plat_txsettle(PlatPort* port)
{
    port->write.active = false;  // what the kernel has not taken stays unsent
    // Serial drivers (the 8250 family, USB adapters) return from the drain
    // once the transmitter itself is empty.
    tcdrain(port->fd);
    if (port->direction != PLAT_DIRECTION_RTS)
        return;
    while (port->rts_raised && !port->gone) {
        const int64_t now = Plat_now_ns();
        Plat_rtsprogress(port, now);
        if (port->rts_raised)
            sleep_until(Plat_rtsdue(*port));
    }
}
