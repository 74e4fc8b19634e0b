/*
 * Relays TCP connections on loopback to a target port, holding back what the client sends. The
 * acceptor thread pairs an accepted client with a new connection to the target and starts two
 * pumps, one per direction, of which only client to server is delayed. A pump reads in its own
 * thread and queues chunks, stamped with a due time, for a writer thread it owns. The sockets stay
 * open until the destructor, which relies on a fixed order: end the acceptor, shut the sockets
 * down, join the pumps, then close.
 */
#include "support/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <string>

namespace tvtest {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back; 0
// means failure. Closing the socket gives up the reservation, so the caller should use the number
// soon.
int free_tcp_port()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

DelayProxy::DelayProxy(int target_port, double delay) : target_port_(target_port), delay_(delay)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // A failure at any step leaves port_ at 0, so ok() is false and no thread starts; the
    // destructor still closes the listener.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

DelayProxy::~DelayProxy()
{
    // The acceptor must end first: after its join nothing adds to sockets_ or threads_, so the
    // later loops can walk them without the lock.
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Shutdown wakes pumps waiting in poll, read or write. Closing here instead would let the
        // kernel hand the same descriptor numbers out again while pumps still use them.
        for (int s : sockets_)
            shutdown(s, SHUT_RDWR);
    }
    for (std::thread& t : threads_)
        t.join();
    for (int s : sockets_)
        close(s);
    if (listener_ >= 0)
        close(listener_);
}

void DelayProxy::accept_loop()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms timeout bounds how long the destructor waits for this loop to notice stop_.
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target = loopback(target_port_);
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            // With no server behind the proxy the client's connection ends at once rather than
            // hanging.
            close(client);
            if (server >= 0)
                close(server);
            continue;
        }
        const int on = 1;
        // Without Nagle's algorithm small chunks leave immediately, so the added latency is delay_
        // and not the kernel's batching.
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> hold(lock_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        threads_.emplace_back([this, client, server] { pump(client, server, true); });
        threads_.emplace_back([this, client, server] { pump(server, client, false); });
    }
}

// Reads from `from` and writes to `to`; with `delayed`, each chunk goes out
// `delay_` after it came in, as a link's latency does: chunks in flight
// overlap, so a burst costs one delay, not one per chunk.
void DelayProxy::pump(int from, int to, bool delayed)
{
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    // The writer uses these locals by reference, so pump must join it before returning.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Chunk> chunks;
    bool ended = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // The end of input does not drop queued chunks: the writer leaves only when the queue
            // is empty, so bytes read before the end still go out when due.
            changed.wait(hold, [&] { return ended || !chunks.empty(); });
            if (chunks.empty())
                break;
            Chunk chunk = std::move(chunks.front());
            chunks.pop_front();
            // Sleeping and writing happen unlocked, so the reader can go on stamping new chunks
            // with their true arrival times.
            hold.unlock();
            std::this_thread::sleep_until(chunk.due);
            for (size_t done = 0; done < chunk.bytes.size();) {
                const ssize_t put = write(to, chunk.bytes.data() + done, chunk.bytes.size() - done);
                if (put <= 0) {
                    // The receiver is gone: shutting down the source wakes the reader, and ended
                    // tells it to queue nothing more.
                    shutdown(from, SHUT_RDWR);
                    hold.lock();
                    chunks.clear();
                    ended = true;
                    return;
                }
                done += static_cast<size_t>(put);
            }
            hold.lock();
        }
    });
    char buffer[65536];
    while (!stop_) {
        pollfd p{from, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got <= 0)
            break;
        // The due time counts from arrival. With a delay of 0.1 s, chunks read at 0 and 5 ms leave
        // at 100 and 105 ms, not at 100 and 200.
        const auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(delayed ? delay_ : 0));
        if (delayed)
            ++client_chunks_;
        std::lock_guard<std::mutex> hold(lock);
        if (ended)
            break;
        chunks.push_back({due, std::string(buffer, static_cast<size_t>(got))});
        changed.notify_one();
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
        changed.notify_one();
    }
    writer.join();
    // Only the sending half is closed, and only after the writer has finished: the receiver sees
    // the end after the last byte, while the opposite pump can still carry an answer.
    shutdown(to, SHUT_WR);
}

}  // namespace tvtest
