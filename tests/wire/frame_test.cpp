// Frame envelope: byte-exact frames built in place, the checksum, and the
// acceptance rules of a received frame.
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Turns a frame into text so that a failed comparison prints both frames as readable hex pairs. An
// empty frame gives an empty string.
std::string hex(const Bytes& bytes)
{
    std::string out;
    // Two hex digits, the space and the terminating zero fill the four chars exactly.
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        out += cell;
    }
    return out;
}

// The checksum worked out here by hand from its definition: the 16-bit sum of
// the bytes from offset 1 up to, not including, the checksum field.
uint16_t summed(const Bytes& frame)
{
    // The frame must hold at least four bytes, or the range runs backwards. The 0u start value
    // keeps the running sum unsigned and wider than 16 bits; the cast then drops the carries, so
    // 0x3FC66 becomes 0xFC66.
    return static_cast<uint16_t>(std::accumulate(frame.begin() + 1, frame.end() - 3, 0u));
}

// Test names from the cases' descriptions: letters and digits in camel case.
template <typename Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    // Any character that is not a letter or digit is dropped and capitalizes the next one: "poll
    // station 3" gives PollStation3 and "another station's answer" gives AnotherStationSAnswer.
    // GoogleTest needs the names within a suite to be unique, so two descriptions must differ in
    // more than spacing or punctuation.
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p; ++p) {
        // The cast matters because isalnum and toupper are undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// One build case: the payload alone goes in, and wire is the whole frame expected out, envelope
// and checksum included.
struct BuiltFrame {
    const char* what;
    uint8_t station;
    uint8_t command;
    Bytes payload;
    Bytes wire;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BuiltFrame. Without it a case would be printed as raw object bytes.
void PrintTo(const BuiltFrame& c, std::ostream* os) { *os << c.what; }

class FrameBuildTable : public ::testing::TestWithParam<BuiltFrame> {};

TEST_P(FrameBuildTable, BuildsTheExactBytes)
{
    const BuiltFrame& c = GetParam();
    // One spare byte on each side shows that nothing outside the frame is written.
    Bytes area(c.payload.size() + MINFRAME + 1, 0xAA);
    // The payload goes in place before the build call: offset 5 leaves room for the start byte,
    // two length bytes, station and command. The checksum and end byte take the three bytes after
    // it.
    std::copy(c.payload.begin(), c.payload.end(), area.begin() + 5);
    Frame_build(area.data(), c.station, c.command, static_cast<uint16_t>(c.payload.size()));

    Bytes frame(area.begin(), area.end() - 1);
    EXPECT_EQ(hex(frame), hex(c.wire)) << c.what;
    EXPECT_EQ(area.back(), 0xAA) << c.what;
    // The stored checksum is read back low byte first and must match a fresh computation over the
    // finished frame.
    EXPECT_EQ(Frame_checksum(frame.data(), static_cast<uint16_t>(frame.size())),
              frame[frame.size() - 3] | frame[frame.size() - 2] << 8);
}

// Sums can be checked by hand: poll to station 3 is 0x08+0x03+0x50 = 0x5B, while disconnect is
// 0x08+0xFF+0x58 = 0x15F, stored as 5F 01.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FrameBuildTable,
    ::testing::Values(
        BuiltFrame{"poll station 3", 3, CMD_POLL, {}, {0x02, 0x08, 0x00, 0x03, 0x50, 0x5B, 0x00, 0x04}},
        BuiltFrame{"poll station 10", 10, CMD_POLL, {}, {0x02, 0x08, 0x00, 0x0A, 0x50, 0x62, 0x00, 0x04}},
        BuiltFrame{"disconnect, the sum carries into the high byte", STATION_ALL, CMD_DISCONNECT, {},
                   {0x02, 0x08, 0x00, 0xFF, 0x58, 0x5F, 0x01, 0x04}},
        BuiltFrame{"erase", 0, CMD_ERASE, {}, {0x02, 0x08, 0x00, 0x00, 0x43, 0x4B, 0x00, 0x04}},
        // End frame to station 2, start address 0x80000100: 0x0C+2+0x45+0x01+0x80 = 0xD4.
        BuiltFrame{"end", 2, CMD_END, {0x00, 0x01, 0x00, 0x80},
                   {0x02, 0x0C, 0x00, 0x02, 0x45, 0x00, 0x01, 0x00, 0x80, 0xD4, 0x00, 0x04}}),
    case_name<BuiltFrame>);

TEST(FrameBuild, FullDataFrameIs1037BytesWithWrappedChecksum)
{
    // Sequence byte 0, load address 0x1000, 1024 data bytes of 0xFF, station 1.
    Bytes frame(MAXFRAME, 0);
    // Sequence byte first, then the load address low byte first, so 0x1000 is written 00 10 00 00.
    frame[5] = 0;
    frame[6] = 0x00;
    frame[7] = 0x10;
    frame[8] = 0x00;
    frame[9] = 0x00;
    std::fill(frame.begin() + 10, frame.begin() + 10 + MAXDATA, 0xFF);
    // One sequence byte, four address bytes and the data make 1029; the eight envelope bytes bring
    // the frame to 1037, which is 0x040D in the length field.
    const uint16_t payload = 5 + MAXDATA;
    Frame_build(frame.data(), 1, CMD_DATA, payload);

    EXPECT_EQ(MAXFRAME, 1037);
    EXPECT_EQ(frame[0], STX);
    EXPECT_EQ(frame[1], 0x0D);
    EXPECT_EQ(frame[2], 0x04);
    EXPECT_EQ(Frame_length(frame.data()), MAXFRAME);
    EXPECT_EQ(frame[3], 1);
    EXPECT_EQ(frame[4], CMD_DATA);
    // 0x3FC66 kept to 16 bits.
    EXPECT_EQ(frame[1034], 0x66);
    EXPECT_EQ(frame[1035], 0xFC);
    EXPECT_EQ(frame[MAXFRAME - 1], EOT);
    // The data adds 1024*0xFF = 0x3FC00 and the bytes before it 0x0D+0x04+0x01+0x44+0x10 = 0x66.
    EXPECT_EQ(summed(frame), 0xFC66);
}

TEST(FrameChecksum, SumsLengthStationCommandAndPayloadOnly)
{
    // Every payload length from empty to full, filled with varied bytes; the
    // start byte, checksum field and end byte never enter the sum.
    for (uint16_t n : {0, 1, 2, 4, 5, 255, 256, 1000, 1029}) {
        Bytes frame(n + MINFRAME);
        // The factor 37 is odd, so the pattern runs through all 256 byte values before it repeats.
        for (uint16_t i = 0; i < n; ++i)
            frame[5 + i] = static_cast<uint8_t>(i * 37 + 11);
        Frame_build(frame.data(), 4, CMD_DATA, n);
        // Taken before the bytes below are overwritten, so it stays the reference for both checks.
        const uint16_t expect = summed(frame);
        EXPECT_EQ(Frame_checksum(frame.data(), static_cast<uint16_t>(frame.size())), expect) << n;
        EXPECT_EQ(frame[5 + n] | frame[6 + n] << 8, expect) << n;

        frame[0] = 0xEE;
        frame[frame.size() - 1] = 0xEE;
        frame[5 + n] = 0x77;
        frame[6 + n] = 0x99;
        EXPECT_EQ(Frame_checksum(frame.data(), static_cast<uint16_t>(frame.size())), expect) << n;
    }
}

// One receive case. The awaited length is kept apart from the bytes that arrived, so short and
// long receptions can be expressed.
struct Received {
    const char* what;
    Bytes bytes;
    uint16_t expected;
    int result;
};

void PrintTo(const Received& c, std::ostream* os) { *os << c.what; }

class FrameAcceptTable : public ::testing::TestWithParam<Received> {};

TEST_P(FrameAcceptTable, GivesTheReceiveResult)
{
    const Received& c = GetParam();
    // An exact-size heap copy: a read outside the received bytes is caught.
    Bytes bytes = c.bytes;
    // An empty vector may return any pointer from data(), so the nothing-received case passes null
    // explicitly, with size 0.
    const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
    EXPECT_EQ(Frame_accept(data, static_cast<uint16_t>(bytes.size()), c.expected), c.result) << c.what;
}

// Most envelope cases spoil one thing in the sound answer, whose sum is 0x08+0x03+0x80 = 0x8B. A
// frame passes only if the received count, the awaited count and the length field agree; the
// checksum is judged after that.
INSTANTIATE_TEST_SUITE_P(
    AcceptanceRules, FrameAcceptTable,
    ::testing::Values(
        Received{"sound answer", {0x02, 0x08, 0x00, 0x03, 0x80, 0x8B, 0x00, 0x04}, 8, RX_OK},
        Received{"answer byte changed alone", {0x02, 0x08, 0x00, 0x03, 0x81, 0x8B, 0x00, 0x04}, 8,
                 RX_CHECKSUM_ERROR},
        Received{"high checksum byte changed", {0x02, 0x08, 0x00, 0x03, 0x80, 0x8B, 0x01, 0x04}, 8,
                 RX_CHECKSUM_ERROR},
        Received{"last byte not EOT", {0x02, 0x08, 0x00, 0x03, 0x80, 0x8B, 0x00, 0x05}, 8, RX_LENGTH_ERROR},
        Received{"length field 9", {0x02, 0x09, 0x00, 0x03, 0x80, 0x8B, 0x00, 0x04}, 8, RX_LENGTH_ERROR},
        Received{"length field 0x0108", {0x02, 0x08, 0x01, 0x03, 0x80, 0x8B, 0x00, 0x04}, 8, RX_LENGTH_ERROR},
        Received{"first byte not STX", {0x03, 0x08, 0x00, 0x03, 0x80, 0x8B, 0x00, 0x04}, 8, RX_LENGTH_ERROR},
        Received{"envelope and checksum both bad: the envelope decides",
                 {0x02, 0x08, 0x00, 0x03, 0x81, 0x8B, 0x00, 0x05}, 8, RX_LENGTH_ERROR},
        Received{"seven bytes of a sound answer", {0x02, 0x08, 0x00, 0x03, 0x80, 0x8B, 0x00}, 8,
                 RX_LENGTH_ERROR},
        Received{"seven bytes that form a sound 7-byte frame", {0x02, 0x07, 0x00, 0x03, 0x0A, 0x00, 0x04}, 8,
                 RX_LENGTH_ERROR},
        Received{"the same seven bytes where seven were awaited",
                 {0x02, 0x07, 0x00, 0x03, 0x0A, 0x00, 0x04}, 7, RX_OK},
        Received{"nine bytes where eight were awaited",
                 {0x02, 0x08, 0x00, 0x03, 0x80, 0x8B, 0x00, 0x04, 0x04}, 8, RX_LENGTH_ERROR},
        Received{"another station's answer", {0x02, 0x08, 0x00, 0x07, 0x80, 0x8F, 0x00, 0x04}, 8, RX_OK},
        Received{"station byte not looked at", {0x02, 0x08, 0x00, 0xFF, 0x00, 0x07, 0x01, 0x04}, 8, RX_OK},
        Received{"nothing received", {}, 8, RX_TIMEOUT},
        Received{"a lone STX where one byte was awaited", {0x02}, 1, RX_LENGTH_ERROR},
        Received{"two bytes where two were awaited", {0x02, 0x02}, 2, RX_LENGTH_ERROR}),
    case_name<Received>);

TEST(FrameAccept, AcceptsEveryFrameItBuilds)
{
    for (uint16_t n : {0, 4, 1029}) {
        Bytes frame(n + MINFRAME, 0x5A);
        Frame_build(frame.data(), 9, CMD_DATA, n);
        const uint16_t size = static_cast<uint16_t>(frame.size());
        EXPECT_EQ(Frame_accept(frame.data(), size, size), RX_OK) << n;
        // Flipping one bit shifts the sum by 16, which cannot cancel out, and leaves the envelope
        // intact, so only the checksum can fail. With n = 0 the index is 5, the stored low byte.
        frame[5 + n / 2] ^= 0x10;  // a payload byte (or the checksum's low byte when empty)
        EXPECT_EQ(Frame_accept(frame.data(), size, size), RX_CHECKSUM_ERROR) << n;
    }
}

TEST(FrameAccept, ResultCodesHaveTheirWireValues)
{
    // Literal numbers are used because the table above compares by name and would not notice a
    // renumbering.
    EXPECT_EQ(RX_OK, 0);
    EXPECT_EQ(RX_LENGTH_ERROR, 1);
    EXPECT_EQ(RX_CHECKSUM_ERROR, 2);
    EXPECT_EQ(RX_TIMEOUT, 4);
}

TEST(FrameCommands, AreTheAsciiLetters)
{
    EXPECT_EQ(CMD_POLL, 'P');
    EXPECT_EQ(CMD_DISCONNECT, 'X');
    EXPECT_EQ(CMD_ERASE, 'C');
    EXPECT_EQ(CMD_DATA, 'D');
    EXPECT_EQ(CMD_END, 'E');
}

}  // namespace
