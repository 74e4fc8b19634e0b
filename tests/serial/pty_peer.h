// A scripted station on the master side of a pseudo-terminal. The channel
// under test opens the slave side by its path, as it would a real port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& path() const { return path_; }
    int master() const { return master_; }
    // The slave descriptor openpty() gave us; it keeps the pty alive and
    // lets tests look at the terminal settings.
    int slave() const { return slave_; }

    void send(const std::vector<uint8_t>& bytes);
    // Reads exactly `count` bytes, or what came within `limit_ms`.
    std::vector<uint8_t> receive(size_t count, int limit_ms);
    // Everything that arrives within `quiet_ms`.
    std::vector<uint8_t> drain(int quiet_ms);
    // Closes the master side, as when the cable or adapter goes away.
    void vanish();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};
