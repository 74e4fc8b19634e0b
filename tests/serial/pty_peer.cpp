/*
 * Opens a pseudo-terminal pair and moves raw bytes through its master side, with poll() bounding
 * each wait. Sending retries until everything is written or a write fails; both readers return
 * what they have on silence, error or hang-up. Closing the master early leaves the slave open
 * until destruction.
 */
#include "pty_peer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

PtyPeer::PtyPeer()
{
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    path_ = name;
    // Non-blocking, so a full pty gives EAGAIN, which send() answers by waiting for room.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPeer::~PtyPeer()
{
    vanish();
    if (slave_ >= 0)
        close(slave_);
}

void PtyPeer::send(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

std::vector<uint8_t> PtyPeer::receive(size_t count, int limit_ms)
{
    std::vector<uint8_t> got;
    uint8_t chunk[4096];
    while (got.size() < count) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, limit_ms) <= 0)
            break;
        // Never reads past count; surplus bytes stay queued for the next call.
        const size_t want = count - got.size() < sizeof chunk ? count - got.size() : sizeof chunk;
        const ssize_t n = read(master_, chunk, want);
        if (n <= 0)
            break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

std::vector<uint8_t> PtyPeer::drain(int quiet_ms)
{
    std::vector<uint8_t> got;
    uint8_t chunk[4096];
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        // The wait restarts after each chunk, so quiet_ms limits the gap, not the total.
        if (poll(&p, 1, quiet_ms) <= 0)
            break;
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

void PtyPeer::vanish()
{
    if (master_ >= 0)
        close(master_);
    // Makes ok() false and a second call, such as the destructor's, harmless.
    master_ = -1;
}
