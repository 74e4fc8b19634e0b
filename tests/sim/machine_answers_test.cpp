// How the simulated machine answers sound frames, over a real pseudo-terminal.
#include <poll.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "machine_fixture.h"

namespace simtest {
namespace {

// The fifth byte of an answer holds this flag, READY and the unit's status in the low bits. An
// answer without ACK is a refusal: 0x42 refuses a frame from a unit whose status is 2.
constexpr uint8_t ACK = 0x80;
// Missing while a unit is busy with a timed step, and also once it has failed, so 0x87 means
// taken, but still erasing.
constexpr uint8_t READY = 0x40;

TEST_F(MachineTest, EveryUnitAnswersAPollWithAckReadyAndNoStatus)
{
    start();
    for (uint8_t station = 0; station < sim::SIM_STATIONS; ++station)
        EXPECT_EQ(client->exchange(frame(station, CMD_POLL)), answer(station, ACK | READY | 0))
            << "station " << int(station);
    EXPECT_EQ(machine->counters().polls, 5u);
    EXPECT_EQ(machine->counters().acks, 5u);
}

TEST_F(MachineTest, StationsBeyondTheUnitsAndTheBroadcastGetNoAnswer)
{
    start();
    // Written without waiting for a reply, since none is due.
    for (uint8_t station : {5, 6, 10, 255})
        client->write(frame(station, CMD_POLL));
    EXPECT_TRUE(client->silent_for(std::chrono::milliseconds(150)));
    // The line is still in step: the next unit's poll is answered.
    EXPECT_EQ(client->exchange(frame(4, CMD_POLL)), answer(4, ACK | READY));
    // Four unanswered frames and one answered: the frame counter includes those addressed to no
    // unit.
    EXPECT_EQ(machine->counters().frames, 5u);
}

TEST_F(MachineTest, EepromEraseReportsSevenNotReadyThenSixReady)
{
    sim::Options options = quick();
    // Long enough for the poll sent right after the erase to find it still running.
    options.erase_seconds = 0.3;
    start(options);
    EXPECT_EQ(client->exchange(frame(0, CMD_ERASE)), answer(0, ACK | 7));
    EXPECT_EQ(machine->status(0), 7);
    EXPECT_EQ(client->exchange(frame(0, CMD_POLL)), answer(0, ACK | 7));
    // Status 7 turns into 6 by time alone; the client does nothing but poll.
    EXPECT_EQ(client->poll_until(0, 6), ACK | READY | 6);
    EXPECT_EQ(machine->status(0), 6);
    EXPECT_EQ(machine->counters().erases, 1u);
}

TEST_F(MachineTest, EraseIsTakenOnlyByStationZero)
{
    start();
    // A refusal, 0x40, which carries the unchanged status 0.
    EXPECT_EQ(client->exchange(frame(1, CMD_ERASE)), answer(1, READY | 0));
    EXPECT_EQ(machine->status(1), 0);
}

TEST_F(MachineTest, DataFramesAreWrittenByteForByte)
{
    start();
    Bytes first(1024), second(300);
    // Neighbouring bytes differ in both runs, so a shifted, lost or repeated byte shows up in the
    // comparison.
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<uint8_t>(255 - i);
    EXPECT_EQ(client->exchange(data_frame(2, 0, 0x80000, first)), answer(2, ACK | READY | 2));
    // The first run ends at 0x803FF, so this one leaves a gap. The image is keyed by address and
    // holds just the bytes received: 1024 + 300 = 1324, with nothing for the gap.
    EXPECT_EQ(client->exchange(data_frame(2, 1, 0x90010, second)), answer(2, ACK | READY | 2));

    const sim::Image image = machine->image(2);
    EXPECT_EQ(image.data_frames, 2u);
    ASSERT_EQ(image.bytes.size(), first.size() + second.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(image.bytes.at(0x80000 + static_cast<uint32_t>(i)), first[i]) << i;
    for (size_t i = 0; i < second.size(); ++i)
        ASSERT_EQ(image.bytes.at(0x90010 + static_cast<uint32_t>(i)), second[i]) << i;
    EXPECT_TRUE(machine->image(1).bytes.empty());
}

TEST_F(MachineTest, FirstDataFrameErasesTheFlashForAWhile)
{
    sim::Options options = quick();
    options.flash_erase_seconds = 0.05;
    start(options);
    // The answer is 0x81: the frame is taken and the erase begins. The data counts as received,
    // because the next frame accepted below is number 1, not 0 again.
    EXPECT_EQ(client->exchange(data_frame(3, 0, 0x80000, {1, 2, 3})), answer(3, ACK | 1));
    EXPECT_EQ(client->poll_until(3, 2), ACK | READY | 2);
    EXPECT_EQ(client->exchange(data_frame(3, 1, 0x80003, {4})), answer(3, ACK | READY | 2));
}

TEST_F(MachineTest, ResendOfTheLastFrameIsAckedWithoutRewriting)
{
    start();
    client->exchange(data_frame(1, 0, 0x80000, {0x11, 0x22}));
    // Same sequence number, other contents: acknowledged, not written.
    EXPECT_EQ(client->exchange(data_frame(1, 0, 0x80000, {0x99, 0x99})), answer(1, ACK | READY | 2));
    const sim::Image image = machine->image(1);
    EXPECT_EQ(image.bytes.at(0x80000), 0x11);
    EXPECT_EQ(image.bytes.at(0x80001), 0x22);
    // The image counts frames written, here one, while the machine's data counter below also
    // includes the resend.
    EXPECT_EQ(image.data_frames, 1u);
    EXPECT_EQ(machine->counters().data, 2u);
}

TEST_F(MachineTest, OutOfOrderSequenceNumbersAreNaked)
{
    start();
    EXPECT_EQ(client->exchange(data_frame(1, 1, 0x80000, {1})), answer(1, READY | 0))
        << "a unit's first data frame must carry 0";
    client->exchange(data_frame(1, 0, 0x80000, {1}));
    // After 0 the unit expects 1, or 0 again as a resend. Number 2 is refused and the status stays
    // at 2.
    EXPECT_EQ(client->exchange(data_frame(1, 2, 0x80001, {2})), answer(1, READY | 2));
    EXPECT_EQ(machine->image(1).bytes.size(), 1u);
    EXPECT_EQ(machine->counters().naks, 2u);
}

TEST_F(MachineTest, SequenceNumbersWrapFrom255ToZero)
{
    start();
    // Frames 256 and 257 carry the numbers 0 and 1 again. The addresses keep rising, so the bytes
    // at 0x80100 and 0x80101 prove that the second 0 was neither dropped as a resend nor taken as
    // the start of a new image.
    for (uint32_t n = 0; n < 258; ++n) {
        const Bytes got = client->exchange(data_frame(4, static_cast<uint8_t>(n), 0x80000 + n, {uint8_t(n)}));
        ASSERT_EQ(got, answer(4, ACK | READY | 2)) << "frame " << n;
    }
    const sim::Image image = machine->image(4);
    EXPECT_EQ(image.data_frames, 258u);
    EXPECT_EQ(image.bytes.at(0x80000 + 256), 0);
    EXPECT_EQ(image.bytes.at(0x80000 + 257), 1);
}

// A run of count bytes from address, and whether the unit must take it whole.
struct WindowCase {
    uint32_t address;
    size_t count;
    bool accepted;
};

void PrintTo(const WindowCase& c, std::ostream* out)
{
    *out << std::hex << "0x" << c.address << std::dec << " +" << c.count;
}

// MachineTest is already a GoogleTest fixture, so the parameter comes in through the interface
// class and not through TestWithParam, which would bring in a second Test base.
class AddressWindowTest : public MachineTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(AddressWindowTest, RunsOutsideTheWindowMakeTheUnitFatal)
{
    const WindowCase c = GetParam();
    start();
    const Bytes got = client->exchange(data_frame(2, 0, c.address, Bytes(c.count, 0xA5)));
    if (c.accepted) {
        EXPECT_EQ(got, answer(2, ACK | READY | 2));
        EXPECT_EQ(machine->image(2).bytes.size(), c.count);
    } else {
        // The frame is acknowledged, 0x84, but not one byte is stored, not even those of a run
        // that lie inside the window.
        EXPECT_EQ(got, answer(2, ACK | 4));
        EXPECT_TRUE(machine->image(2).bytes.empty());
        // The unit stays failed.
        EXPECT_EQ(client->exchange(frame(2, CMD_POLL)), answer(2, ACK | 4));
    }
}

// The window runs from 0x80000 to 0xEFFEF. 1024 bytes from 0xEFBF0 end exactly on its last
// address, and from 0xEFBF1 they pass it by one. The run at 0x7FFF0 starts below and ends inside.
// The last case would wrap in 32 bits, 0xFFFFFF00 + 0x400 giving 0x300, and must still be refused.
INSTANTIATE_TEST_SUITE_P(Limits, AddressWindowTest,
                         ::testing::Values(WindowCase{0x7FFFF, 1, false}, WindowCase{0x7FFF0, 32, false},
                                           WindowCase{0x80000, 1, true}, WindowCase{0xEFFEF, 1, true},
                                           WindowCase{0xEFFF0, 1, false}, WindowCase{0xEFBF0, 1024, true},
                                           WindowCase{0xEFBF1, 1024, false},
                                           WindowCase{0xFFFFFF00, 1024, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             // GoogleTest takes only letters, digits and underscores in such
                             // names, for example At80000_1Bytes.
                             char name[40];
                             std::snprintf(name, sizeof name, "At%X_%zuBytes", info.param.address, info.param.count);
                             return std::string(name);
                         });

TEST_F(MachineTest, EndFrameStoresTheStartAddressAndProgramsThenDone)
{
    sim::Options options = quick();
    options.program_seconds = 0.3;
    start(options);
    client->exchange(data_frame(1, 0, 0x80000, {1, 2}));
    // Programming keeps status 2 and only takes READY away, so 0x82 is busy and 0xC2 would be
    // ready for data. Status 3 comes once the 0.3 s are over.
    EXPECT_EQ(client->exchange(end_frame(1, 0x80000100)), answer(1, ACK | 2));
    EXPECT_EQ(machine->status(1), 2);
    EXPECT_EQ(client->poll_until(1, 3), ACK | READY | 3);
    const sim::Image image = machine->image(1);
    EXPECT_TRUE(image.ended);
    // The start address is stored as sent. It lies outside the window that data addresses must
    // keep to.
    EXPECT_EQ(image.start_address, 0x80000100u);
}

TEST_F(MachineTest, EndFrameWithoutDataIsADownloadToo)
{
    start();
    // A start address of 0 and no data before it still take the unit through programming to done.
    EXPECT_EQ(client->exchange(end_frame(0, 0)), answer(0, ACK | 2));
    EXPECT_EQ(client->poll_until(0, 3), ACK | READY | 3);
    EXPECT_TRUE(machine->image(0).ended);
    EXPECT_TRUE(machine->image(0).bytes.empty());
}

TEST_F(MachineTest, BadChecksumWithSoundEnvelopeIsNaked)
{
    start();
    Bytes poll = frame(2, CMD_POLL);
    // Spoils the checksum and leaves length, station and end byte whole, so the machine can tell
    // which unit has to refuse.
    poll[5] ^= 0x01;
    EXPECT_EQ(client->exchange(poll), answer(2, READY | 0));
    Bytes data = data_frame(2, 0, 0x80000, {1, 2, 3});
    data[11] ^= 0xFF;  // a data byte spoiled on the way
    EXPECT_EQ(client->exchange(data), answer(2, READY | 0));
    EXPECT_TRUE(machine->image(2).bytes.empty());
    // A spoiled frame counts both as bad and as refused.
    EXPECT_EQ(machine->counters().bad_frames, 2u);
    EXPECT_EQ(machine->counters().naks, 2u);
}

TEST_F(MachineTest, FramesArrivingInPiecesAreReassembled)
{
    start();
    const Bytes data = data_frame(3, 0, 0x80000, Bytes(600, 0x3C));
    // The frame is 600 + 13 = 613 bytes, so six pieces of 97 and a last one of 31 are sent.
    // std::min keeps the last one inside the frame.
    for (size_t at = 0; at < data.size(); at += 97) {
        client->write(Bytes(data.begin() + at, data.begin() + std::min(at + 97, data.size())));
        // The pause lets the machine read the pieces apart, yet is short enough that it does not
        // give up the frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(client->read(MINFRAME), answer(3, ACK | READY | 2));
    EXPECT_EQ(machine->image(3).bytes.size(), 600u);
}

TEST_F(MachineTest, GarbageBeforeAFrameIsSkipped)
{
    start();
    // Stray bytes, a false start byte with an impossible length, and a false
    // start whose end byte is missing.
    Bytes out = {0x00, 0xFF, 0x55, 0x02, 0x03, 0x00, 0x02, 0x08, 0x00, 0x01, 0x50, 0x00, 0x00, 0x00};
    const Bytes poll = frame(1, CMD_POLL);
    out.insert(out.end(), poll.begin(), poll.end());
    EXPECT_EQ(client->exchange(out), answer(1, ACK | READY));
    // The two false starts give at least 2. The bound is open above because stray bytes between
    // them may be counted too.
    EXPECT_GE(machine->counters().bad_frames, 2u);
    EXPECT_EQ(machine->counters().polls, 1u);
}

TEST_F(MachineTest, AStalledPartialFrameIsGivenUp)
{
    start();
    // A start byte claiming 1000 bytes that never come, then a real poll: the
    // poll is answered once the claim has waited long enough.
    Bytes out = {0x02, 0xE8, 0x03};
    const Bytes poll = frame(0, CMD_POLL);
    out.insert(out.end(), poll.begin(), poll.end());
    // Only the claim's 3 bytes and the poll's 8 are sent; no later byte arrives to wake the
    // machine, so its own clock has to end the wait.
    client->write(out);
    EXPECT_EQ(client->read(MINFRAME, std::chrono::milliseconds(2000)), answer(0, ACK | READY));
}

TEST_F(MachineTest, DisconnectResetsEveryUnitButKeepsTheImages)
{
    start();
    client->exchange(data_frame(1, 0, 0x80000, {1, 2, 3}));
    client->exchange(data_frame(1, 1, 0x80003, {4}));
    client->exchange(frame(0, CMD_ERASE));
    client->write(frame(STATION_ALL, CMD_DISCONNECT));
    // Besides proving that the broadcast is not answered, the wait gives the machine time to
    // handle it before the counters and states are read.
    EXPECT_TRUE(client->silent_for(std::chrono::milliseconds(100)));
    EXPECT_EQ(machine->counters().disconnects, 1u);
    EXPECT_EQ(machine->status(0), 0);
    EXPECT_EQ(machine->status(1), 0);
    // The statuses went back to 0, but both frames' bytes, 3 + 1, are still there.
    EXPECT_EQ(machine->image(1).bytes.size(), 4u);

    // A fresh download session: sequence 0 is taken again and starts a new image.
    EXPECT_EQ(client->exchange(data_frame(1, 2, 0x80000, {9})), answer(1, READY | 0));
    // Number 2 would have continued the old download and was refused above. Number 0 is taken and
    // replaces the old image, so two bytes remain and not six.
    EXPECT_EQ(client->exchange(data_frame(1, 0, 0x88000, {7, 7})), answer(1, ACK | READY | 2));
    const sim::Image image = machine->image(1);
    EXPECT_EQ(image.bytes.size(), 2u);
    EXPECT_EQ(image.bytes.begin()->first, 0x88000u);
    EXPECT_EQ(image.data_frames, 1u);
}

// A file that cannot be opened reads as an empty string, so the comparison fails with the expected
// text shown.
std::string file_contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(MachineTest, WriteImagesWritesBinBaseAndStartPerUnit)
{
    start();
    client->exchange(data_frame(3, 0, 0x80010, {0xAA, 0xBB}));
    client->exchange(data_frame(3, 1, 0x80015, {0xCC}));
    client->exchange(end_frame(3, 0x80000020));
    const std::string dir = ::testing::TempDir() + "sim-images-" + std::to_string(::getpid());
    std::string error;
    ASSERT_TRUE(machine->write_images(dir, &error)) << error;

    // The file runs from the lowest address to the highest, 0x80010 to 0x80015, which is six
    // bytes. The three addresses that received nothing, 0x80012 to 0x80014, are filled with 0xFF.
    EXPECT_EQ(file_contents(dir + "/VIK.bin"), std::string("\xAA\xBB\xFF\xFF\xFF\xCC"));
    EXPECT_EQ(file_contents(dir + "/VIK.base"), "0x80010\n");
    EXPECT_EQ(file_contents(dir + "/VIK.start"), "0x80000020\n");
    // Units that received nothing leave no files.
    EXPECT_FALSE(std::ifstream(dir + "/RAX.bin").good());
}

TEST_F(MachineTest, StopWritesTheImagesIntoTheOutputDirectory)
{
    sim::Options options = quick();
    options.out_dir = ::testing::TempDir() + "sim-stop-" + std::to_string(::getpid());
    start(options);
    client->exchange(data_frame(0, 0, 0x80000, {5, 6}));
    // No end frame was sent, so an unfinished download is written as well. The files are read only
    // after stop() has returned.
    machine->stop();
    EXPECT_EQ(file_contents(options.out_dir + "/RAX.bin"), std::string("\x05\x06"));
    EXPECT_EQ(file_contents(options.out_dir + "/RAX.base"), "0x80000\n");
}

TEST_F(MachineTest, UnitNamesFollowTheStations)
{
    const char* const names[] = {"RAX", "SEV", "TOL", "VIK", "ZUN"};
    for (int station = 0; station < sim::SIM_STATIONS; ++station)
        EXPECT_STREQ(sim::unit_name(station), names[station]);
}

TEST_F(MachineTest, HangupIsSeenAsHangupAndEndOfFileByTheClient)
{
    start();
    EXPECT_EQ(client->exchange(frame(0, CMD_POLL)), answer(0, ACK | READY));
    machine->hangup();
    pollfd p{client->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // poll() reports POLLHUP without being asked for it, which is why only POLLIN is requested.
    EXPECT_TRUE(p.revents & POLLHUP);
    uint8_t byte;
    EXPECT_EQ(::read(client->fd(), &byte, 1), 0);
}

TEST_F(MachineTest, DeviceStaysUsableBetweenOpens)
{
    start();
    // Drops the first client before the second opens, so the device goes through a time with no
    // client on it.
    client.reset();
    Client second(machine->device());
    ASSERT_TRUE(second.is_open());
    EXPECT_EQ(second.exchange(frame(2, CMD_POLL)), answer(2, ACK | READY));
}

TEST_F(MachineTest, SeenLogsEveryFrameInOrder)
{
    start();
    client->exchange(frame(0, CMD_POLL));
    client->exchange(data_frame(1, 0, 0x80000, {1, 2, 3}));
    client->write(frame(STATION_ALL, CMD_DISCONNECT));
    // The disconnect brings no answer to wait for, so this pause gives the machine time to log it.
    // The result does not matter here.
    client->silent_for(std::chrono::milliseconds(50));
    const auto seen = machine->seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].station, 0);
    EXPECT_EQ(seen[0].command, CMD_POLL);
    EXPECT_EQ(seen[0].length, 8);
    EXPECT_EQ(seen[1].station, 1);
    EXPECT_EQ(seen[1].command, CMD_DATA);
    // A data frame has 13 bytes around its data: 13 + 3 = 16.
    EXPECT_EQ(seen[1].length, 16);
    EXPECT_EQ(seen[2].station, STATION_ALL);
    EXPECT_EQ(seen[2].command, CMD_DISCONNECT);
    EXPECT_LE(seen[0].seconds, seen[1].seconds);
    EXPECT_LE(seen[1].seconds, seen[2].seconds);
}

TEST_F(MachineTest, TurnaroundIsMeasuredFromAnswerToNextFrame)
{
    start();
    client->exchange(frame(0, CMD_POLL));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client->exchange(frame(1, CMD_POLL));
    const auto turnarounds = machine->counters().turnaround_us;
    // Two exchanges give one value, because no answer comes before the first frame.
    ASSERT_EQ(turnarounds.size(), 1u);
    // sleep_for waits at least the 20 ms asked for, so 20000 microseconds is a firm lower bound.
    EXPECT_GE(turnarounds[0], 20000.0);
}

TEST_F(MachineTest, WireTimingPacesAFullDataFrameAndItsAnswer)
{
    sim::Options options = quick();
    options.wire_time = true;
    start(options);
    const auto sent = std::chrono::steady_clock::now();
    // The frame is 1024 + 13 = 1037 bytes and the answer 8, together 1045; 1045 * 11 / 38400 is
    // 0.2993 s.
    const Bytes got = client->exchange(data_frame(1, 0, 0x80000, Bytes(1024, 0)));
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(got, answer(1, ACK | READY | 2));
    // 1045 bytes of 11 bits at 38400 baud cannot pass in less than 299 ms.
    EXPECT_GE(took, std::chrono::milliseconds(299));
}

TEST_F(MachineTest, ResentEraseAndEndFramesDoNotStartTheirStepAgain)
{
    sim::Options options = quick();
    options.erase_seconds = 0.4;
    start(options);
    ASSERT_EQ(client->exchange(frame(0, CMD_ERASE)), answer(0, ACK | 7));
    const auto answered = std::chrono::steady_clock::now();  // the erase began before this
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The resend comes while the erase is running and gets the same answer as the first, not a
    // refusal.
    EXPECT_EQ(client->exchange(frame(0, CMD_ERASE)), answer(0, ACK | 7));
    // A restarted erase would still run 550 ms after the first answer.
    std::this_thread::sleep_until(answered + std::chrono::milliseconds(410));
    EXPECT_EQ(machine->status(0), 6);

    // A unit that has finished its EEPROM erase goes straight on to a download, starting at number
    // 0.
    client->exchange(data_frame(0, 0, 0x80000, {1}));
    client->exchange(end_frame(0, 0x1234));
    // Programming has already begun, yet the repeated end frame is acknowledged again.
    EXPECT_EQ(client->exchange(end_frame(0, 0x1234)), answer(0, ACK | 2));
    EXPECT_EQ(client->poll_until(0, 3), ACK | READY | 3);
    EXPECT_EQ(machine->image(0).start_address, 0x1234u);
}

TEST_F(MachineTest, AFinishedUnitTakesANewDownloadFromSequenceZero)
{
    start();
    client->exchange(data_frame(2, 0, 0x80000, {1, 2, 3}));
    client->exchange(end_frame(2, 0));
    ASSERT_EQ(client->poll_until(2, 3), ACK | READY | 3);
    // The first download's last data frame also had number 0. Had that download not been finished,
    // this frame would pass for its resend and its byte would be dropped.
    EXPECT_EQ(client->exchange(data_frame(2, 0, 0x90000, {4})), answer(2, ACK | READY | 2));
    const sim::Image image = machine->image(2);
    // The new image starts with ended cleared, although the one before it was complete.
    EXPECT_FALSE(image.ended);
    ASSERT_EQ(image.bytes.size(), 1u);
    EXPECT_EQ(image.bytes.begin()->first, 0x90000u);
}

}  // namespace
}  // namespace simtest
