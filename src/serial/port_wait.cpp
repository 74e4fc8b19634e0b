// The one wait of the system: tests the events, and otherwise runs one
// ppoll() over the open ports (and the senders of those in rts mode) with
// the nearest deadline as its time-out, then moves their reads, writes and
// line-status waits on. Every wake-up either makes progress or retires a
// port, so the wait never spins.
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "serial/port_state.h"

namespace {

constexpr int64_t NS_PER_MS = 1000000;

int lowest_signalled(const PlatEvent* events, int count)
{
    for (int i = 0; i < count; ++i)
        if (Plat_eventisset(events[i]))
            return i;
    return -1;
}

bool polled(const PlatPort& port)
{
    return port.used && !port.abandoned && !port.gone;
}

void complete_read(PlatPort* port)
{
    port->read.active = false;
    Plat_eventset(port->read.done);
}

// When the pending read ends by its time-outs; INT64_MAX for never.
int64_t read_deadline(const PlatPort& port)
{
    int64_t deadline = INT64_MAX;
    if (port.total_ms > 0)
        deadline = port.read.started_ns + port.total_ms * NS_PER_MS;
    if (port.read.got > 0 && port.interval_ms > 0 && port.read.last_byte_ns + port.interval_ms * NS_PER_MS < deadline)
        deadline = port.read.last_byte_ns + port.interval_ms * NS_PER_MS;
    return deadline;
}

void read_progress(PlatPort* port)
{
    PlatRead& r = port->read;
    while (r.active && r.got < r.count) {
        const ssize_t n = ::read(port->fd, r.data + r.got, static_cast<size_t>(r.count - r.got));
        if (n > 0) {
            r.got += static_cast<int>(n);
            r.last_byte_ns = Plat_now_ns();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            // read() == 0 on a terminal: the other side is gone (hang-up).
            Plat_portgone(port, n < 0 ? errno : EIO);
            return;
        }
    }
    if (r.active)
        complete_read(port);
}

void line_progress(PlatPort* port)
{
    PlatLineWait& l = port->line;
    if (!l.active || !l.counted)
        return;
    uint64_t total;
    if (!Plat_linetotal(port->fd, &total)) {
        if (errno == ENOTTY || errno == EINVAL)
            l.counted = false;
        else
            Plat_portgone(port, errno);
        return;
    }
    if (total > l.seen) {
        const uint64_t fresh = total - l.seen;
        l.pending = fresh > 1000000 ? 1000000 : static_cast<int>(fresh);
        l.seen = total;
        l.active = false;
        Plat_eventset(l.done);
    }
}

// A frame whose transmitter never emptied, or RTS that would not drop:
// the port cannot go on.
void sender_progress(PlatPort* port)
{
    if (!port->sender || port->gone)
        return;
    if (const int failure = Plat_senderfailure(port->sender))
        Plat_portgone(port, failure);
}

void deadlines_progress(int64_t now)
{
    PlatPort* ports = Plat_porttable();
    for (int i = 0; i < PLAT_MAXPORTS; ++i) {
        PlatPort* port = &ports[i];
        if (!polled(*port))
            continue;
        sender_progress(port);
        if (port->read.active && now >= read_deadline(*port)) {
            // A deadline is judged by when the bytes arrived, not by when the
            // loop came back: take what the kernel already holds first. New
            // bytes restart the interval; the total time-out still ends it.
            read_progress(port);
            if (port->read.active && now >= read_deadline(*port))
                complete_read(port);
        }
        line_progress(port);
    }
}

}  // namespace

int64_t Plat_now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int Plat_waitany(const PlatEvent* events, int count, int timeout_ms)
{
    if (count <= 0)
        return PLAT_WAIT_FAILED;
    for (int i = 0; i < count; ++i)
        if (!Plat_eventvalid(events[i]))
            return PLAT_WAIT_FAILED;

    PlatPort* ports = Plat_porttable();
    const int64_t deadline = Plat_now_ns() + static_cast<int64_t>(timeout_ms) * NS_PER_MS;
    for (;;) {
        const int64_t now = Plat_now_ns();
        deadlines_progress(now);
        int index = lowest_signalled(events, count);
        if (index >= 0)
            return index;

        pollfd fds[2 * PLAT_MAXPORTS];
        PlatPort* owners[2 * PLAT_MAXPORTS];
        int nfds = 0;
        int64_t until = deadline;
        for (int i = 0; i < PLAT_MAXPORTS; ++i) {
            PlatPort& port = ports[i];
            if (!polled(port))
                continue;
            if (port.sender) {
                fds[nfds] = pollfd{Plat_senderwakefd(port.sender), POLLIN, 0};
                owners[nfds] = nullptr;  // taken in deadlines_progress
                ++nfds;
            }
            // Events 0 still reports hang-up and errors.
            short want = 0;
            if (port.read.active) {
                want |= POLLIN;
                const int64_t ends = read_deadline(port);
                if (ends < until)
                    until = ends;
            }
            if (port.write.active)
                want |= POLLOUT;
            fds[nfds] = pollfd{port.fd, want, 0};
            owners[nfds] = &port;
            ++nfds;
        }
        // To the nanosecond: a read's time-out is judged to the byte.
        const int64_t remaining = until > now ? until - now : 0;
        const timespec span{static_cast<time_t>(remaining / 1000000000), static_cast<long>(remaining % 1000000000)};
        const int ready = ppoll(nfds ? fds : nullptr, static_cast<nfds_t>(nfds), &span, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return PLAT_WAIT_FAILED;
        }
        for (int i = 0; i < nfds && ready > 0; ++i) {
            PlatPort* port = owners[i];
            if (!port)
                continue;
            const short got = fds[i].revents;
            if (got & POLLNVAL) {
                Plat_portgone(port, EBADF);
                continue;
            }
            if ((got & POLLIN) && port->read.active)
                read_progress(port);
            if ((got & POLLOUT) && port->write.active)
                Plat_writeprogress(port);
            // Data still waiting was read above; what is left is a vanished device.
            if (!port->gone && (got & (POLLHUP | POLLERR)))
                Plat_portgone(port, EIO);
        }
        deadlines_progress(Plat_now_ns());
        index = lowest_signalled(events, count);
        if (index >= 0)
            return index;
        if (Plat_now_ns() >= deadline)
            return PLAT_WAIT_TIMEOUT;
    }
}
