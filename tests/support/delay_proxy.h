// A TCP proxy on 127.0.0.1 that holds every chunk a client sends for a
// fixed delay before passing it on: the round trips of a plant network in
// front of a test's own server.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tvtest {

class DelayProxy {
public:
    // Forwards to 127.0.0.1:`target_port`, adding `delay` seconds per chunk
    // from the client.
    DelayProxy(int target_port, double delay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // Chunks passed on from clients so far: about the round trips made.
    long client_chunks() const { return client_chunks_; }

private:
    void accept_loop();
    void pump(int from, int to, bool delayed);

    int target_port_;
    double delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> client_chunks_{0};
    std::mutex lock_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int free_tcp_port();

}  // namespace tvtest
