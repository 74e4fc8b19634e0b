/*
 * Cuts a byte stream into frames by their start byte, length field and end byte. feed() queues
 * bytes with their arrival times, next() takes frames from the front, and expire() frees the
 * reader from a start that never completes. The two queues must grow and shrink together, since a
 * frame's time is found by position.
 */
#include "sim/frame_reader.h"

#include "wire/frame.h"

namespace sim {

void FrameReader::feed(const uint8_t* data, size_t count, SimClock::time_point now)
{
    for (size_t i = 0; i < count; ++i) {
        bytes_.push_back(data[i]);
        times_.push_back(now);
    }
    if (count > 0)
        last_byte_ = now;
}

void FrameReader::skip_one()
{
    bytes_.pop_front();
    times_.pop_front();
}

// Drops bytes up to the next start byte, counting the run as one failure.
void FrameReader::skip_to_start()
{
    if (bytes_.empty() || bytes_.front() == STX)
        return;
    while (!bytes_.empty() && bytes_.front() != STX)
        skip_one();
    ++rejected_;
}

bool FrameReader::next(std::vector<uint8_t>& frame, SimClock::time_point& first_byte)
{
    for (;;) {
        skip_to_start();
        if (bytes_.size() < 3)
            return false;
        // The length is sent low byte first and counts the whole frame: 0x08 0x00 means 8.
        const uint16_t length = static_cast<uint16_t>(bytes_[1] | (bytes_[2] << 8));
        if (length < MINFRAME || length > MAXFRAME) {
            // Not a frame start after all: resume the search behind it.
            skip_one();
            ++rejected_;
            continue;
        }
        if (bytes_.size() < length)
            return false;
        // Only the start byte is dropped, because a real frame may begin inside this false one.
        if (bytes_[length - 1] != EOT) {
            skip_one();
            ++rejected_;
            continue;
        }
        frame.assign(bytes_.begin(), bytes_.begin() + length);
        first_byte = times_.front();
        bytes_.erase(bytes_.begin(), bytes_.begin() + length);
        times_.erase(times_.begin(), times_.begin() + length);
        return true;
    }
}

bool FrameReader::expire(SimClock::time_point now, SimClock::duration stall)
{
    if (bytes_.empty() || now - last_byte_ < stall)
        return false;
    // The remaining bytes may hold a whole frame, so next() is worth calling again after true.
    skip_one();
    ++rejected_;
    return true;
}

}  // namespace sim
