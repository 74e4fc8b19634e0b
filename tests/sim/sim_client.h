// The program's side of the line for the machine's tests: opens the slave
// device in raw mode, sends frames built with Frame_build and reads answers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "wire/frame.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline Bytes frame(uint8_t station, uint8_t command, const Bytes& payload = {})
{
    Bytes bytes(payload.size() + MINFRAME);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 5);
    Frame_build(bytes.data(), station, command, static_cast<uint16_t>(payload.size()));
    return bytes;
}

inline Bytes data_payload(uint8_t seq, uint32_t address, const Bytes& data)
{
    // Sized once and filled: growing a five-byte vector by insert draws a
    // false -Warray-bounds from GCC 12 in an optimised build.
    Bytes payload(5 + data.size());
    payload[0] = seq;
    for (int i = 0; i < 4; ++i)
        payload[static_cast<size_t>(1 + i)] = static_cast<uint8_t>(address >> (8 * i));
    std::copy(data.begin(), data.end(), payload.begin() + 5);
    return payload;
}

inline Bytes data_frame(uint8_t station, uint8_t seq, uint32_t address, const Bytes& data)
{
    return frame(station, CMD_DATA, data_payload(seq, address, data));
}

inline Bytes end_frame(uint8_t station, uint32_t start)
{
    return frame(station, CMD_END,
                 {static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8),
                  static_cast<uint8_t>(start >> 16), static_cast<uint8_t>(start >> 24)});
}

// The answer frame a station sends with `answer_byte`.
inline Bytes answer(uint8_t station, uint8_t answer_byte)
{
    return frame(station, answer_byte);
}

class Client {
public:
    explicit Client(const std::string& device)
    {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Client()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool write(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (put <= 0)
                return false;
            done += static_cast<size_t>(put);
        }
        return true;
    }

    // Reads until `count` bytes have come or `quiet` has passed without a
    // byte; returns what came.
    Bytes read(size_t count, std::chrono::milliseconds quiet = std::chrono::milliseconds(1000))
    {
        Bytes got;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0 || !(p.revents & POLLIN))
                break;
            uint8_t chunk[64];
            const ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, count - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

    // One exchange: the frame out, an 8-byte answer back (fewer on a fault).
    Bytes exchange(const Bytes& out, std::chrono::milliseconds quiet = std::chrono::milliseconds(1000))
    {
        if (!write(out))
            return {};
        return read(MINFRAME, quiet);
    }

    // Nothing at all arrives within `window`.
    bool silent_for(std::chrono::milliseconds window) { return read(1, window).empty(); }

    // Polls `station` until its answer byte's status reaches `status`;
    // gives the last answer byte, or -1 when the answers stop.
    int poll_until(uint8_t station, uint8_t status, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        const auto give_up = std::chrono::steady_clock::now() + limit;
        int last = -1;
        while (std::chrono::steady_clock::now() < give_up) {
            const Bytes got = exchange(frame(station, CMD_POLL));
            if (got.size() != MINFRAME)
                return -1;
            last = got[4];
            if ((last & 0x3F) == status)
                return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return last;
    }

private:
    int fd_ = -1;
};

}  // namespace simtest
