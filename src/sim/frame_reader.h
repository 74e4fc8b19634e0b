// Reassembles frames from the bytes a serial line delivers: frames may arrive
// in pieces, and bytes that cannot belong to a frame are skipped so that the
// reader finds the next frame start again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

using SimClock = std::chrono::steady_clock;

class FrameReader {
public:
    // Appends bytes that were read at `now`.
    void feed(const uint8_t* data, size_t count, SimClock::time_point now);

    // Takes the next complete frame whose envelope is sound (start byte,
    // length 8..1037, end byte; the checksum is not looked at) and the time
    // its first byte was read. False when no complete frame is buffered yet.
    bool next(std::vector<uint8_t>& frame, SimClock::time_point& first_byte);

    // A partial frame that has received no byte for `stall` is given up:
    // its start byte is skipped and the search goes on. True when it did.
    bool expire(SimClock::time_point now, SimClock::duration stall);

    // True while bytes of an incomplete frame are buffered; last_byte() is
    // when the latest of them was read.
    bool partial() const { return !bytes_.empty(); }
    SimClock::time_point last_byte() const { return last_byte_; }

    // Envelope failures seen so far: each run of skipped bytes counts once.
    uint64_t rejected() const { return rejected_; }

private:
    void skip_one();
    void skip_to_start();

    std::deque<uint8_t> bytes_;
    std::deque<SimClock::time_point> times_;
    SimClock::time_point last_byte_{};
    uint64_t rejected_ = 0;
};

}  // namespace sim
