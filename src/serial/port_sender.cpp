// The sender of a port in rts mode: a thread of its own that raises RTS,
// hands the frame to the kernel, watches the transmitter and drops RTS as
// soon as the last stop bit has left, whatever the event loop is doing at
// that moment (drawing, blocked on a terminal that was stopped with Ctrl-S,
// writing into a full pipe). A station answers within milliseconds; while
// our driver holds the bus its answer is lost.
//
// The rest of the program stays on one thread. The loop hands a frame over
// and waits until the sender has raised RTS and put every byte into the
// kernel (a few microseconds: the kernel takes a whole frame at once); the
// write is then complete, as on Windows when the bytes are in the UART.
// The sender goes on alone: it watches the transmitter and drops RTS. A
// frame handed over meanwhile waits until then, so that RTS rises once per
// frame. A transmitter that never empties is reported to the loop through
// an eventfd that the loop polls. Only the sender touches RTS and writes;
// the loop only reads.
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "serial/port_state.h"

namespace {

// 8E1: start bit, 8 data bits, parity, stop bit at 38400 baud.
constexpr int64_t BYTE_NS = 11LL * 1000000000LL / 38400;
// How often the transmitter is looked at once the frame should have left:
// finely at first, then coarsely if it is late.
constexpr int64_t LOOK_FINE_NS = 100000;
constexpr int64_t LOOK_COARSE_NS = 1000000;
constexpr int64_t FINE_FOR_NS = 20000000;
// A frame that has not left this long after it should have (beyond twice
// its own time on the wire) never will: the port cannot drain.
constexpr int64_t GRACE_NS = 200000000;

bool unsupported(int error)
{
    return error == ENOTTY || error == EINVAL;
}

void sleep_until(int64_t when_ns)
{
    const timespec at{static_cast<time_t>(when_ns / 1000000000), static_cast<long>(when_ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

int64_t wire_ns(int count)
{
    return static_cast<int64_t>(count) * BYTE_NS;
}

}  // namespace

struct PlatSender {
    int fd = -1;
    int wake = -1;  // eventfd: readable when a failure waits to be taken
    std::thread thread;
    bool lsr_missing = false;  // thread only

    std::mutex lock;  // guards what follows
    std::condition_variable cv;
    bool quit = false;
    bool handed = false;    // a frame handed over, its bytes not yet with the kernel
    const uint8_t* data = nullptr;
    int count = 0;
    bool written = false;   // the frame handed over is with the kernel (or failed)
    int sent = 0;
    int send_error = 0;
    bool idle = true;       // no frame in hand: RTS is down
    int failure = 0;        // a frame that never left, or RTS stuck up: not yet taken

    void run();
    int send(const uint8_t* bytes, int total, int* sent);
    int wait_empty(int64_t expected_end, int64_t limit);
};

namespace {

int set_rts(int fd, bool up)
{
    int bits = TIOCM_RTS;
    return ioctl(fd, up ? TIOCMBIS : TIOCMBIC, &bits) == 0 ? 0 : errno;
}

}  // namespace

// The bytes to the kernel, waiting for room where it has none; 0 or errno.
int PlatSender::send(const uint8_t* bytes, int total, int* done)
{
    int64_t limit = Plat_now_ns() + 2 * wire_ns(total) + GRACE_NS;
    while (*done < total) {
        const ssize_t n = ::write(fd, bytes + *done, static_cast<size_t>(total - *done));
        if (n > 0) {
            *done += static_cast<int>(n);
            limit = Plat_now_ns() + 2 * wire_ns(total - *done) + GRACE_NS;
            continue;
        }
        if (n == 0)
            return EIO;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        const int64_t left = limit - Plat_now_ns();
        if (left <= 0)
            return ETIME;
        pollfd out{fd, POLLOUT, 0};
        const timespec span{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        if (ppoll(&out, 1, &span, nullptr) < 0 && errno != EINTR)
            return errno;
        if (out.revents & (POLLERR | POLLNVAL | POLLHUP))
            return EIO;
    }
    return 0;
}

// Until the last stop bit has left the shift register: the line status
// register says so where the driver has it, the drain elsewhere. 0, or
// ETIME when the transmitter is still busy at `limit`, or the device's
// error.
int PlatSender::wait_empty(int64_t expected_end, int64_t limit)
{
    sleep_until(expected_end);
    while (!lsr_missing) {
        unsigned int lsr = 0;
        if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0) {
            if (!unsupported(errno))
                return errno;
            lsr_missing = true;
            break;
        }
        if (lsr & TIOCSER_TEMT)
            return 0;
        const int64_t now = Plat_now_ns();
        if (now >= limit)
            return ETIME;
        const int64_t late = now - expected_end;
        const int64_t next = now + (late < FINE_FOR_NS ? LOOK_FINE_NS : LOOK_COARSE_NS);
        sleep_until(next < limit ? next : limit);
    }
    return Plat_drainwithin(fd, limit) ? 0 : errno;
}

void PlatSender::run()
{
    // A real-time priority where the system grants one (root, or an rtprio
    // limit): a busy machine then does not hold the drop up. The thread
    // sleeps between its looks, so it takes little from anyone.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    for (;;) {
        const uint8_t* bytes;
        int total;
        {
            std::unique_lock<std::mutex> hold(lock);
            cv.wait(hold, [this] { return quit || handed; });
            if (!handed)
                return;
            bytes = data;
            total = count;
            handed = false;
            idle = false;
        }
        int done = 0;
        int error = set_rts(fd, true);
        const int64_t start = Plat_now_ns();
        if (error == 0)
            error = send(bytes, total, &done);
        {
            std::lock_guard<std::mutex> hold(lock);
            written = true;
            sent = done;
            send_error = error;
        }
        cv.notify_all();
        // When the last byte should have left, counted from when the first
        // was handed over: the kernel starts at once on an idle line.
        int ended = 0;
        if (error == 0) {
            const int64_t expected_end = start + wire_ns(total);
            const int64_t now = Plat_now_ns();
            const int64_t limit = (expected_end > now ? expected_end : now) + 2 * wire_ns(total) + GRACE_NS;
            ended = wait_empty(expected_end, limit);
        }
        // Down whatever happened: a port that failed must not hold the bus.
        const int dropped = set_rts(fd, false);
        const int failed = ended ? ended : error ? 0 : dropped;
        {
            std::lock_guard<std::mutex> hold(lock);
            idle = true;
            if (failed && !failure)
                failure = failed;
        }
        cv.notify_all();
        if (failed) {
            const uint64_t one = 1;
            while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }
}

PlatSender* Plat_senderstart(int fd)
{
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return nullptr;
    PlatSender* sender = new PlatSender;
    sender->fd = fd;
    sender->wake = wake;
    try {
        sender->thread = std::thread([sender] { sender->run(); });
    } catch (const std::system_error& e) {
        close(wake);
        delete sender;
        errno = e.code().value() ? e.code().value() : EAGAIN;
        return nullptr;
    }
    return sender;
}

int Plat_sendersend(PlatSender* sender, const uint8_t* data, int count, int* sent)
{
    std::unique_lock<std::mutex> hold(sender->lock);
    sender->data = data;
    sender->count = count;
    sender->written = false;
    sender->handed = true;
    sender->cv.notify_all();
    // Bounded by the sender's own limits on the frame before and on this one.
    sender->cv.wait(hold, [sender] { return sender->written; });
    *sent = sender->sent;
    return sender->send_error;
}

int Plat_senderwakefd(const PlatSender* sender)
{
    return sender->wake;
}

int Plat_senderfailure(PlatSender* sender)
{
    uint64_t count;
    while (::read(sender->wake, &count, sizeof count) > 0) {
    }
    std::lock_guard<std::mutex> hold(sender->lock);
    const int failure = sender->failure;
    sender->failure = 0;
    return failure;
}

int Plat_senderstop(PlatSender* sender)
{
    int failure = 0;
    {
        std::unique_lock<std::mutex> hold(sender->lock);
        // The frame in hand ends within the sender's own limits.
        sender->cv.wait(hold, [sender] { return sender->idle && !sender->handed; });
        failure = sender->failure;
        sender->quit = true;
    }
    sender->cv.notify_all();
    sender->thread.join();
    close(sender->wake);
    delete sender;
    return failure;
}
