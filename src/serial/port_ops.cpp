// Serial ports over non-blocking file descriptors: exclusive open, the
// RS485 line settings, and the start of writes, reads and line-status waits.
// Reads and line-status waits progress only inside Plat_waitany.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "serial/port_identity.h"
#include "serial/port_state.h"

namespace {

PlatPort ports[PLAT_MAXPORTS];

// Major numbers of the Unix98 pseudo-terminal slaves.
bool is_pty(dev_t rdev)
{
    return major(rdev) >= 136 && major(rdev) <= 143;
}

bool unsupported(int error)
{
    return error == ENOTTY || error == EINVAL;
}

bool line_error_total(int fd, uint64_t* total)
{
    serial_icounter_struct counts;
    std::memset(&counts, 0, sizeof counts);
    if (ioctl(fd, TIOCGICOUNT, &counts) != 0)
        return false;
    *total = static_cast<uint64_t>(counts.frame) + static_cast<uint64_t>(counts.parity) +
             static_cast<uint64_t>(counts.overrun) + static_cast<uint64_t>(counts.brk) +
             static_cast<uint64_t>(counts.buf_overrun);
    return true;
}

// Bytes still to be sent at close get this long beyond their time on the
// wire to leave; a transmitter that never reports empty must not hold the
// close (and the bus) for ever.
constexpr int64_t CLOSE_DRAIN_NS = 1000000000;

int fail_with(int error)
{
    errno = error;
    return 0;
}

// Operations may start only on a live port.
bool usable(const PlatPort* port)
{
    if (port->gone) {
        errno = port->gone;
        return false;
    }
    if (port->abandoned) {
        errno = EIO;
        return false;
    }
    return true;
}

void apply_low_latency(PlatPort* port)
{
    serial_struct info;
    std::memset(&info, 0, sizeof info);
    if (ioctl(port->fd, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY))
        return;
    port->saved_serial = info;
    info.flags |= ASYNC_LOW_LATENCY;
    port->serial_changed = ioctl(port->fd, TIOCSSERIAL, &info) == 0;
}

// What the device is, while it is there: its removal takes sysfs's
// descriptions with it.
void remember_device(PlatPort* port, const char* path)
{
    std::snprintf(port->path, sizeof port->path, "%s", path);
    std::snprintf(port->sysdir, sizeof port->sysdir, "%s", Plat_ttydir(port->rdev).c_str());
    const PlatAdapter adapter = Plat_adapter(port->rdev);
    port->usb = adapter.usb;
    std::snprintf(port->adapter, sizeof port->adapter, "%s", Plat_adapterwords(adapter).c_str());
}

// The node the port was opened by is gone, or stands for another device.
bool node_gone(const PlatPort* port)
{
    struct stat node;
    if (stat(port->path, &node) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return !S_ISCHR(node.st_mode) || node.st_rdev != port->rdev;
}

bool device_gone(const PlatPort* port, bool io_error)
{
    return node_gone(port) || (io_error && port->sysdir[0] && !Plat_ttydirpresent(port->sysdir));
}

// The errors a device that is being removed gives: the hang-up's EIO (or a
// read of nothing), and ENODEV/ENXIO once the driver has let it go.
bool removal_error(int error)
{
    return error == EIO || error == ENODEV || error == ENXIO || error == EPIPE || error == EBADF;
}

// How long the system may take to remove the node and the sysfs entry of a
// device whose driver already hung the port up.
constexpr int64_t REMOVAL_SETTLE_NS = 500000000;

}  // namespace

int Plat_portremoved(PlatPort* port, int error)
{
    if (!port || !port->used)
        return 0;
    // A pseudo-terminal's node goes when its far end closes: a peer that
    // went away (a bridge program ended), not a device pulled out. Only
    // one the system describes as a device (sysfs) can be removed.
    if (port->pty && !port->sysdir[0])
        return 0;
    const bool io_error = removal_error(error);
    if (device_gone(port, io_error))
        return 1;
    if (!io_error)
        return 0;
    const int64_t until = Plat_now_ns() + REMOVAL_SETTLE_NS;
    while (Plat_now_ns() < until) {
        const timespec step{0, 20000000};
        nanosleep(&step, nullptr);
        if (device_gone(port, true))
            return 1;
    }
    return 0;
}

const char* Plat_portdevice(const PlatPort* port, int* usb)
{
    if (usb)
        *usb = port && port->used && port->usb;
    return port && port->used ? port->adapter : "";
}

PlatPort* Plat_porttable()
{
    return ports;
}

PlatPort* Plat_portopen(const char* path, char* why, int whylen)
{
    PlatPort* port = nullptr;
    for (PlatPort& p : ports) {
        if (!p.used) {
            port = &p;
            break;
        }
    }
    if (!port) {
        Plat_describeopenerror(path, EMFILE, 0, why, whylen);
        errno = EMFILE;
        return nullptr;
    }

    // Never the kernel's console: what is sent there goes to the system's
    // console, and its settings are the console's. Decided before the open,
    // which would already raise its modem lines.
    struct stat named;
    if (stat(path, &named) == 0 && S_ISCHR(named.st_mode)) {
        const std::string console = Plat_consolereason(named.st_rdev);
        if (!console.empty()) {
            std::snprintf(why, static_cast<size_t>(whylen),
                          "is the kernel's console (%s): what is sent there goes to the system's console; "
                          "use another port",
                          console.c_str());
            errno = EBUSY;
            return nullptr;
        }
    }

    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        Plat_describeopenerror(path, error, 0, why, whylen);
        errno = error;
        return nullptr;
    }
    struct stat node;
    int error = 0;
    if (fstat(fd, &node) != 0)
        error = errno;
    else if (!isatty(fd))
        error = ENOTTY;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = errno;
    if (error) {
        close(fd);
        Plat_describeopenerror(path, error, error == ENOTTY ? 0 : node.st_rdev, why, whylen);
        errno = error;
        return nullptr;
    }
    // Keeps other non-root programs out; the flock above binds root too.
    ioctl(fd, TIOCEXCL);

    std::memset(port, 0, sizeof *port);
    port->used = true;
    port->fd = fd;
    port->rdev = node.st_rdev;
    port->pty = is_pty(node.st_rdev);
    port->termios_saved = tcgetattr(fd, &port->saved_termios) == 0;
    remember_device(port, path);
    if (why && whylen > 0)
        why[0] = '\0';
    return port;
}

int Plat_portconfigure(PlatPort* port)
{
    if (!usable(port))
        return 0;
    termios tio;
    std::memset(&tio, 0, sizeof tio);
    if (tcgetattr(port->fd, &tio) != 0)
        return 0;
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY);
    tio.c_iflag |= INPCK;
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARODD | CSTOPB | CRTSCTS);
    // HUPCL: however the process ends (killed, or a fatal assertion), the
    // kernel lowers RTS when the port's last descriptor closes, so a dead
    // master does not keep its driver on the bus.
    tio.c_cflag |= CS8 | PARENB | CREAD | CLOCAL | HUPCL;
    std::memset(tio.c_cc, 0, sizeof tio.c_cc);
    // With VMIN 0 an empty non-blocking read returns 0, which must mean hang-up.
    tio.c_cc[VMIN] = 1;
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    if (tcsetattr(port->fd, TCSANOW, &tio) != 0) {
        // A pseudo-terminal carries bytes, not bits: some kernels refuse parity on it.
        if (!(port->pty && errno == EINVAL))
            return 0;
        tio.c_cflag &= ~static_cast<tcflag_t>(PARENB);
        if (tcsetattr(port->fd, TCSANOW, &tio) != 0)
            return 0;
    }

    int dtr = TIOCM_DTR;
    if (ioctl(port->fd, TIOCMBIC, &dtr) != 0 && !unsupported(errno))
        return 0;
    apply_low_latency(port);

    uint64_t total;
    port->line.counted = line_error_total(port->fd, &total);
    port->line.seen = port->line.counted ? total : 0;
    if (tcflush(port->fd, TCIOFLUSH) != 0)
        return 0;
    return 1;
}

int Plat_portsettimeouts(PlatPort* port, int interval_ms, int total_ms)
{
    if (!usable(port))
        return 0;
    if (interval_ms < 0 || total_ms < 0)
        return fail_with(EINVAL);
    port->interval_ms = interval_ms;
    port->total_ms = total_ms;
    return 1;
}

int Plat_portwrite(PlatPort* port, const uint8_t* data, int count, PlatEvent done)
{
    if (!usable(port))
        return 0;
    if (port->write.active || count < 0)
        return fail_with(EBUSY);
    port->write = PlatWrite{true, data, count, 0, 0, done};
    ssize_t n;
    if (port->sender) {
        // rts mode: the sender raises RTS and hands the bytes over; it
        // drops RTS when they have left, whatever this thread does then.
        int sent = 0;
        const int error = Plat_sendersend(port->sender, data, count, &sent);
        port->write.written = sent;
        if (error) {
            // Said with the device's reason when the write is taken.
            port->write.error = error;
            port->write.active = false;
            Plat_eventset(done);
            return 1;
        }
        n = 0;
    } else {
        // Straight to the kernel: the frame leaves now, not at the next wait.
        n = ::write(port->fd, data, static_cast<size_t>(count));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            port->write.active = false;
            return 0;
        }
    }
    if (n > 0)
        port->write.written += static_cast<int>(n);
    if (port->write.written == count) {
        port->write.active = false;
        Plat_eventset(done);
    }
    return 1;
}

int Plat_portread(PlatPort* port, uint8_t* data, int count, PlatEvent done)
{
    if (!usable(port))
        return 0;
    if (port->read.active || count <= 0)
        return fail_with(EBUSY);
    const int64_t now = Plat_now_ns();
    port->read = PlatRead{true, data, count, 0, now, now, 0, done};
    return 1;
}

int Plat_portwaitline(PlatPort* port, PlatEvent done)
{
    if (!usable(port))
        return 0;
    port->line.active = true;
    port->line.pending = 0;
    port->line.error = 0;
    port->line.done = done;
    return 1;
}

int Plat_portwritten(PlatPort* port)
{
    if (port->write.error) {
        errno = port->write.error;
        return -1;
    }
    return port->write.written;
}

int Plat_portreadcount(PlatPort* port)
{
    if (port->read.error) {
        errno = port->read.error;
        return -1;
    }
    return port->read.got;
}

int Plat_portlineerrors(PlatPort* port)
{
    if (port->line.error) {
        errno = port->line.error;
        return -1;
    }
    const int errors = port->line.pending;
    port->line.pending = 0;
    return errors;
}

int Plat_portpurge(PlatPort* port)
{
    if (!usable(port))
        return 0;
    port->read.active = false;
    return tcflush(port->fd, TCIFLUSH) == 0;
}

void Plat_portabandon(PlatPort* port)
{
    port->abandoned = true;
    port->write.active = false;
    port->read.active = false;
    port->line.active = false;
}

int Plat_portclose(PlatPort* port)
{
    if (!port || !port->used)
        return 1;
    // The last frame (the disconnect) must leave with our settings and
    // direction control in force; a dead port has nothing left to send.
    int error = 0;
    if (port->sender) {
        error = Plat_senderstop(port->sender);
        port->sender = nullptr;
    } else if (!port->gone && !port->abandoned) {
        const int64_t limit = Plat_now_ns() + CLOSE_DRAIN_NS;
        if (!Plat_drainwithin(port->fd, limit))
            error = errno;
    }
    if (error == ETIME)
        tcflush(port->fd, TCOFLUSH);  // what could not leave is dropped
    // Put back what we changed; on a vanished device these simply fail. RTS
    // goes low before the old line settings return (the kernel's RS485 mode
    // first: with it on, the driver holds RTS itself).
    Plat_rs485restore(port);
    int rts = TIOCM_RTS;
    ioctl(port->fd, TIOCMBIC, &rts);
    if (port->serial_changed)
        ioctl(port->fd, TIOCSSERIAL, &port->saved_serial);
    if (port->termios_saved)
        tcsetattr(port->fd, TCSANOW, &port->saved_termios);
    ioctl(port->fd, TIOCNXCL);
    close(port->fd);  // releases the flock
    std::memset(port, 0, sizeof *port);
    // Only a transmitter that never emptied is reported: the other errors
    // belong to a port that already failed and was reported then.
    if (error == ETIME) {
        errno = ETIME;
        return 0;
    }
    return 1;
}

void Plat_portsquiet()
{
    for (PlatPort& port : ports) {
        if (!port.used)
            continue;
        tcflush(port.fd, TCOFLUSH);
        int rts = TIOCM_RTS;
        ioctl(port.fd, TIOCMBIC, &rts);
    }
}

void Plat_portgone(PlatPort* port, int error)
{
    if (port->gone)
        return;
    port->gone = error;
    if (port->write.active) {
        port->write.active = false;
        port->write.error = error;
        Plat_eventset(port->write.done);
    }
    if (port->read.active) {
        port->read.active = false;
        port->read.error = error;
        Plat_eventset(port->read.done);
    }
    if (port->line.active) {
        port->line.active = false;
        port->line.error = error;
        Plat_eventset(port->line.done);
    }
}

void Plat_writeprogress(PlatPort* port)
{
    PlatWrite& w = port->write;
    while (w.active && w.written < w.count) {
        const ssize_t n = ::write(port->fd, w.data + w.written, static_cast<size_t>(w.count - w.written));
        if (n > 0) {
            w.written += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            Plat_portgone(port, n < 0 ? errno : EIO);
            return;
        }
    }
    if (w.active) {
        w.active = false;
        Plat_eventset(w.done);
    }
}

// Exposed to the wait: line-status counters since the last report.
bool Plat_linetotal(int fd, uint64_t* total)
{
    return line_error_total(fd, total);
}
