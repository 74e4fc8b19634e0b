// Reassembly of frames from the byte stream, and resynchronisation.
#include <gtest/gtest.h>

#include "sim/frame_reader.h"
#include "sim_client.h"

namespace simtest {
namespace {

using sim::FrameReader;
using sim::SimClock;

// Takes frames until next() has no complete one left, and drops their arrival times. Bytes of an
// unfinished frame stay in the reader.
std::vector<Bytes> drain(FrameReader& reader)
{
    std::vector<Bytes> frames;
    Bytes frame;
    SimClock::time_point first;
    while (reader.next(frame, first))
        frames.push_back(frame);
    return frames;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One stream, fed in a single call, with the frames it must yield and the count that rejected()
// must show afterwards.
struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;  // expected, in order
    uint64_t rejected;
};

// GoogleTest finds this by argument type and prints the name instead of a dump of the bytes.
void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

class FrameReaderStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrameReaderStream, FindsTheSoundFramesAndSkipsTheRest)
{
    const StreamCase& c = GetParam();
    FrameReader reader;
    reader.feed(c.stream.data(), c.stream.size(), SimClock::now());
    EXPECT_EQ(drain(reader), c.frames);
    EXPECT_EQ(reader.rejected(), c.rejected);
}

const Bytes POLL = frame(1, CMD_POLL);
const Bytes DATA = data_frame(2, 0, 0x80000, Bytes(1024, 0xEE));

// Lengths are sent low byte first: 07 00 is 7, one below the shortest frame of 8, and 0E 04 is
// 1038, one above a data frame with 1024 data bytes. A run of stray bytes counts once, so three of
// them give 1. A false start counts once and the run left behind it once more, which gives 2.
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameReaderStream,
    ::testing::Values(
        StreamCase{"TwoFramesBackToBack", join({POLL, DATA}), {POLL, DATA}, 0},
        StreamCase{"GarbageFirst", join({{0x00, 0x04, 0xFF}, POLL}), {POLL}, 1},
        StreamCase{"LengthTooSmall", join({{0x02, 0x07, 0x00}, POLL}), {POLL}, 2},
        StreamCase{"LengthTooLarge", join({{0x02, 0x0E, 0x04}, POLL}), {POLL}, 2},
        // A start byte whose length is sound but whose end byte is missing;
        // the real frame begins inside it.
        StreamCase{"EndByteMissing", join({{0x02, 0x0A, 0x00, 0x01}, POLL}), {POLL}, 2},
        StreamCase{"ChecksumNotJudgedHere",
                   join({{0x02, 0x08, 0x00, 0x01, 0x50, 0x00, 0x00, 0x04}}),
                   {{0x02, 0x08, 0x00, 0x01, 0x50, 0x00, 0x00, 0x04}},
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReader, AFrameInPiecesIsCompleteOnlyWithItsLastByte)
{
    FrameReader reader;
    const auto now = SimClock::now();
    // Stops one byte short of the end. The times rise by a microsecond per byte, so the first
    // byte's time differs from those that follow.
    for (size_t i = 0; i + 1 < DATA.size(); ++i) {
        reader.feed(&DATA[i], 1, now + std::chrono::microseconds(i));
        ASSERT_TRUE(drain(reader).empty()) << "after byte " << i;
    }
    // The last byte comes a full second later, so a reader that reported the completion time would
    // fail the check on first.
    reader.feed(&DATA.back(), 1, now + std::chrono::seconds(1));
    Bytes frame;
    SimClock::time_point first;
    ASSERT_TRUE(reader.next(frame, first));
    EXPECT_EQ(frame, DATA);
    EXPECT_EQ(first, now) << "the time of the first byte";
    EXPECT_FALSE(reader.partial());
}

TEST(FrameReader, AStalledClaimIsGivenUpAndTheFrameInsideFound)
{
    FrameReader reader;
    const Bytes stream = join({{0x02, 0x00, 0x04}, POLL});  // claims 1024 bytes
    const auto now = SimClock::now();
    // The stream holds 3 + 8 = 11 bytes, far fewer than claimed, so the reader has to keep waiting
    // although a whole poll is already in it.
    reader.feed(stream.data(), stream.size(), now);
    EXPECT_TRUE(drain(reader).empty());
    EXPECT_TRUE(reader.partial());
    // 100 ms of waiting is within the 250 ms allowed, so the claim stands. At 300 ms it is
    // dropped.
    EXPECT_FALSE(reader.expire(now + std::chrono::milliseconds(100), std::chrono::milliseconds(250)));
    EXPECT_TRUE(reader.expire(now + std::chrono::milliseconds(300), std::chrono::milliseconds(250)));
    // Nothing new was fed: the poll comes out of bytes the reader had kept behind the false start.
    EXPECT_EQ(drain(reader), std::vector<Bytes>{POLL});
    EXPECT_FALSE(reader.partial());
}

}  // namespace
}  // namespace simtest
