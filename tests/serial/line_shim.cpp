// The emulated UART of line_shim.h: ioctl, write, tcdrain, tcsetattr,
// ppoll and clock_nanosleep interposed.
#include "line_shim.h"

#include <dlfcn.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using DrainFn = int (*)(int);
using PpollFn = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
using TcsetattrFn = int (*)(int, int, const termios*);
using SleepFn = int (*)(clockid_t, int, const timespec*, timespec*);

// RTLD_NEXT finds the definition that follows this one in the search order, so the wrappers reach
// the function they hide instead of calling themselves. `Fn` must match the real signature, since
// the cast checks nothing.
template <typename Fn>
Fn next_definition(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

IoctlFn real_ioctl()
{
    // Looked up on first use and kept, so later calls cost no dlsym. The other real_ functions
    // work the same way.
    static const IoctlFn fn = next_definition<IoctlFn>("ioctl");
    return fn;
}

WriteFn real_write()
{
    static const WriteFn fn = next_definition<WriteFn>("write");
    return fn;
}

DrainFn real_tcdrain()
{
    static const DrainFn fn = next_definition<DrainFn>("tcdrain");
    return fn;
}

PpollFn real_ppoll()
{
    static const PpollFn fn = next_definition<PpollFn>("ppoll");
    return fn;
}

TcsetattrFn real_tcsetattr()
{
    static const TcsetattrFn fn = next_definition<TcsetattrFn>("tcsetattr");
    return fn;
}

SleepFn real_clock_nanosleep()
{
    static const SleepFn fn = next_definition<SleepFn>("clock_nanosleep");
    return fn;
}

pid_t thread_id()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The state of the one emulated port. A fresh `Port{}` is the reset state, which attach and detach
// both rely on.
struct Port {
    dev_t rdev = 0;
    shim::Offers offers;
    bool rts = false;
    bool dtr = false;
    // The CLOCK_MONOTONIC time at which the last byte taken so far has left the wire. No bytes are
    // timed one by one: the line status, tcdrain and each record compare against this single
    // value.
    int64_t tx_end = 0;
    serial_rs485 rs485{};
    serial_struct serial{};
    std::vector<shim::Record> log;
};

// Atomic and kept outside `port`, so that failed and ours can turn a call away without taking the
// mutex.
std::atomic<bool> attached{false};
std::atomic<int> failing{0};  // the error every call on the device gives, 0: none
std::mutex mutex;  // guards `port`: the simulated machine's thread writes too
Port port;

// Whether `fd` is open on the emulated device.
bool ours(int fd);

// The device fails every call: -1 with errno set, as it would.
bool failed(int fd, int* result)
{
    const int error = failing.load();
    if (error == 0 || !ours(fd))
        return false;
    // Set after ours has run, because its fstat may change errno itself.
    errno = error;
    *result = -1;
    return true;
}

// Compares device numbers, not descriptors, so every descriptor open on the device matches,
// however it was obtained. It takes the mutex, which is not recursive: calling it with the mutex
// held would deadlock.
bool ours(int fd)
{
    if (!attached.load())
        return false;
    struct stat node;
    if (fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode))
        return false;
    std::lock_guard lock(mutex);
    return node.st_rdev == port.rdev;
}

// The caller must hold the mutex. The record takes `tx_end` and `rts` as they stand now, so a
// change to the port has to be stored before it is noted.
void note(shim::Kind kind, int64_t at, uint32_t flags = 0, int64_t asked = 0)
{
    port.log.push_back(shim::Record{kind, at, port.tx_end, port.rts, flags, {}, asked, thread_id()});
}

// Loops because a signal can end nanosleep early; the time left is worked out afresh each round.
// nanosleep is not interposed here, so this wait leaves no Sleep record.
void sleep_until(int64_t when)
{
    for (;;) {
        const int64_t left = when - shim::now_ns();
        if (left <= 0)
            return;
        const timespec span{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        nanosleep(&span, nullptr);
    }
}

int refuse()
{
    errno = ENOTTY;
    return -1;
}

// A modem-line request; RTS changes are recorded whether or not the port
// has modem lines, so that a test sees every attempt.
int modem_lines(unsigned long request, int* bits)
{
    std::lock_guard lock(mutex);
    const int64_t now = shim::now_ns();
    if (request == TIOCMGET) {
        if (!port.offers.modem_lines)
            return refuse();
        *bits = (port.rts ? TIOCM_RTS : 0) | (port.dtr ? TIOCM_DTR : 0) | TIOCM_CTS | TIOCM_DSR;
        return 0;
    }
    // TIOCMSET gives the whole state, so it always counts as touching RTS; TIOCMBIS and TIOCMBIC
    // count only if they name it. Setting DTR alone with TIOCMBIS therefore leaves no record,
    // while raising an RTS that is already up does.
    const bool touches_rts = request == TIOCMSET || (*bits & TIOCM_RTS);
    bool up = port.rts;
    bool dtr = port.dtr;
    if (request == TIOCMBIS) {
        up = up || (*bits & TIOCM_RTS);
        dtr = dtr || (*bits & TIOCM_DTR);
    } else if (request == TIOCMBIC) {
        up = up && !(*bits & TIOCM_RTS);
        dtr = dtr && !(*bits & TIOCM_DTR);
    } else {
        up = *bits & TIOCM_RTS;
        dtr = *bits & TIOCM_DTR;
    }
    if (port.offers.modem_lines) {
        port.rts = up;
        port.dtr = dtr;
    }
    // On a port without modem lines the kind tells what was asked, while the record's `rts` stays
    // false because nothing was stored.
    if (touches_rts) {
        note(up ? shim::Kind::RtsUp : shim::Kind::RtsDown, now);
        if (port.offers.report_rts_fd >= 0) {
            const std::string text = std::string("shim: RTS ") + (up ? "up" : "down") + " by " +
                                     (thread_id() == getpid() ? "the main thread\n" : "another thread\n");
            // The line goes out through real_write because the mutex is held: the interposed write
            // would call ours and lock it a second time. The main thread is known by its thread id
            // being equal to the process id.
            const int saved = errno;
            real_write()(port.offers.report_rts_fd, text.data(), text.size());
            errno = saved;
        }
    }
    return port.offers.modem_lines ? 0 : refuse();
}

// The emulated device's answer to `request`; false: not emulated, pass on.
bool emulate(unsigned long request, void* arg, int* result)
{
    switch (request) {
    case TIOCMGET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
        *result = modem_lines(request, static_cast<int*>(arg));
        return true;
    case TIOCSERGETLSR: {
        std::lock_guard lock(mutex);
        if (!port.offers.lsr)
            return false;
        const int64_t now = shim::now_ns();
        // The transmitter counts as empty from `tx_end` on, so a port that has never been written
        // to reports TIOCSER_TEMT at once, unless it is stuck.
        const unsigned int lsr = !port.offers.stuck && now >= port.tx_end ? TIOCSER_TEMT : 0;
        *static_cast<unsigned int*>(arg) = lsr;
        note(shim::Kind::Lsr, now, lsr);
        *result = 0;
        return true;
    }
    case TIOCGRS485: {
        std::lock_guard lock(mutex);
        if (!port.offers.rs485 && !port.offers.rs485_get)
            return false;
        *static_cast<serial_rs485*>(arg) = port.rs485;
        *result = 0;
        return true;
    }
    case TIOCSRS485: {
        std::lock_guard lock(mutex);
        // Three cases: with `rs485` the request is carried out below, with only `rs485_get` it is
        // answered with ENOTTY here, and with neither it goes on to the pty.
        if (!port.offers.rs485)
            return port.offers.rs485_get ? (*result = refuse(), true) : false;
        serial_rs485 wanted = *static_cast<const serial_rs485*>(arg);
        if (port.offers.rs485_checks_flags) {
            // The serial core's checks and clean-up since 6.0.
            if (!(wanted.flags & SER_RS485_ADDRB) && (wanted.flags & (SER_RS485_ADDR_RECV | SER_RS485_ADDR_DEST))) {
                errno = EINVAL;
                *result = -1;
                return true;
            }
            // Turning the mode off clears the whole structure. A request with only
            // SER_RS485_RTS_ON_SEND set, for example, is stored and recorded with flags 0.
            if (!(wanted.flags & SER_RS485_ENABLED))
                wanted = serial_rs485{};
        }
        port.rs485 = wanted;
        note(shim::Kind::Rs485Set, shim::now_ns(), port.rs485.flags);
        *result = 0;
        return true;
    }
    case TIOCGSERIAL:
    case TIOCSSERIAL: {
        std::lock_guard lock(mutex);
        if (!port.offers.serial_info)
            return false;
        if (request == TIOCGSERIAL) {
            *static_cast<serial_struct*>(arg) = port.serial;
        } else {
            port.serial = *static_cast<const serial_struct*>(arg);
            note(shim::Kind::SerialSet, shim::now_ns(), static_cast<uint32_t>(port.serial.flags));
        }
        *result = 0;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int result = 0;
    if (failed(fd, &result))
        return result;
    // A request that emulate declines falls through to the real ioctl, so the pty itself answers
    // whatever the port does not offer.
    if (ours(fd) && emulate(request, arg, &result))
        return result;
    return real_ioctl()(fd, request, arg);
}

extern "C" ssize_t write(int fd, const void* data, size_t count)
{
    if (int result; failed(fd, &result))
        return result;
    const bool emulated = ours(fd);
    const ssize_t n = real_write()(fd, data, count);
    // Only the `n` bytes really taken are timed and recorded, so a short write counts for what it
    // moved and a failed one leaves no trace.
    if (emulated && n > 0) {
        const int saved = errno;
        std::lock_guard lock(mutex);
        const int64_t now = shim::now_ns();
        // Bytes queue behind those still leaving, or start `late_ns` from now if that is later. At
        // 286458 ns a byte, 10 bytes on an idle line with no delay end 2864580 ns after `now`; 10
        // more written at once end 5729160 ns after it.
        const int64_t start = port.tx_end > now + port.offers.late_ns ? port.tx_end : now + port.offers.late_ns;
        port.tx_end = start + static_cast<int64_t>(n) * shim::BYTE_NS;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        port.log.push_back(shim::Record{shim::Kind::Write, start, port.tx_end, port.rts, 0,
                                        std::vector<uint8_t>(bytes, bytes + n), 0, thread_id()});
        errno = saved;
    }
    return n;
}

extern "C" int tcdrain(int fd)
{
    if (int result; failed(fd, &result))
        return result;
    if (ours(fd)) {
        int64_t until;
        bool waits;
        bool stuck;
        {
            // The values are copied so that the mutex is free during the wait; otherwise every
            // other thread's call on the device would block until the drain ended. Bytes written
            // meanwhile do not extend `until`.
            std::lock_guard lock(mutex);
            until = port.tx_end;
            waits = port.offers.drain_waits;
            stuck = port.offers.stuck;
        }
        if (stuck) {
            // As the kernel's drain: until the transmitter empties, or a signal.
            for (;;) {
                const timespec second{1, 0};
                if (nanosleep(&second, nullptr) != 0 && errno == EINTR)
                    break;
            }
            std::lock_guard lock(mutex);
            note(shim::Kind::Drain, shim::now_ns());
            errno = EINTR;
            return -1;
        }
        if (waits)
            sleep_until(until);
        std::lock_guard lock(mutex);
        note(shim::Kind::Drain, shim::now_ns());
    }
    return real_tcdrain()(fd);
}

// Does not consult failed, so after fail() it still reports the pty's own state. One record is
// made per call, however many of the descriptors are on the device.
extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask)
{
    bool watched = false;
    for (nfds_t i = 0; i < count && !watched; ++i)
        watched = ours(fds[i].fd);
    const int64_t called = shim::now_ns();
    const int result = real_ppoll()(fds, count, timeout, mask);
    if (watched) {
        const int saved = errno;
        // The timeout is relative, so the deadline counts from the time of the call: called at
        // 5000000000 with 20 ms gives 5020000000. A null timeout gives 0, meaning no deadline.
        const int64_t asked = timeout ? called + timeout->tv_sec * 1000000000LL + timeout->tv_nsec : 0;
        std::lock_guard lock(mutex);
        note(shim::Kind::Wake, shim::now_ns(), 0, asked);
        errno = saved;
    }
    return result;
}

extern "C" int tcsetattr(int fd, int when, const termios* settings)
{
    if (int result; failed(fd, &result))
        return result;
    const bool emulated = ours(fd);
    const int result = real_tcsetattr()(fd, when, settings);
    if (emulated) {
        const int saved = errno;
        std::lock_guard lock(mutex);
        // Noted whatever the real call returned, with the flags the caller asked for.
        note(shim::Kind::Settings, shim::now_ns(), static_cast<uint32_t>(settings->c_cflag));
        errno = saved;
    }
    return result;
}

// Every sleep of the program while a port is attached: the sender of rts
// mode sleeps until it next looks at the transmitter.
extern "C" int clock_nanosleep(clockid_t clock, int flags, const timespec* span, timespec* left)
{
    const int64_t called = shim::now_ns();
    const int result = real_clock_nanosleep()(clock, flags, span, left);
    if (attached.load() && clock == CLOCK_MONOTONIC) {
        const int64_t given = span->tv_sec * 1000000000LL + span->tv_nsec;
        std::lock_guard lock(mutex);
        // An absolute sleep already names its wake time; a relative one is added to `called`.
        // `called_ns` is filled in under the same lock, so the last record is still this one.
        note(shim::Kind::Sleep, shim::now_ns(), 0, (flags & TIMER_ABSTIME) ? given : called + given);
        port.log.back().called_ns = called;
    }
    return result;
}

namespace shim {

// Starts with an empty log: the RTS raised here shows in rts() but has no RtsUp record.
void attach(const std::string& path, const Offers& offers)
{
    struct stat node;
    const dev_t rdev = stat(path.c_str(), &node) == 0 ? node.st_rdev : 0;
    std::lock_guard lock(mutex);
    port = Port{};
    port.rdev = rdev;
    port.offers = offers;
    // A real UART raises RTS and DTR when it is opened.
    port.rts = offers.modem_lines;
    port.dtr = offers.modem_lines;
    port.rs485.flags = offers.rs485_flags;
    failing = 0;
    // Stays false if the path cannot be examined or is no device node, and then every call passes
    // straight through.
    attached = rdev != 0;
}

void fail(int error)
{
    failing = error;
}

// Drops the log too, so records() has to be read before this.
void detach()
{
    attached = false;
    failing = 0;
    std::lock_guard lock(mutex);
    port = Port{};
}

// Returns a copy made under the mutex, which the caller can walk while other threads go on adding
// records.
std::vector<Record> records()
{
    std::lock_guard lock(mutex);
    return port.log;
}

bool rts()
{
    std::lock_guard lock(mutex);
    return port.rts;
}

uint32_t rs485_flags()
{
    std::lock_guard lock(mutex);
    return port.rs485.flags;
}

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace shim
