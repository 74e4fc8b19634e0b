// Faults the simulated machine injects on request, over a real pseudo-terminal.
#include "machine_fixture.h"

namespace simtest {
namespace {

constexpr uint8_t ACK = 0x80;
constexpr uint8_t READY = 0x40;

// A fault to inject, and the name it gets in the test's title and in failure messages.
struct FaultCase {
    sim::Fault fault;
    const char* name;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class SpoiledAnswerTest : public MachineTest, public ::testing::WithParamInterface<FaultCase> {};

// The answer that a fault makes of the sound answer `sound`.
Bytes spoiled(sim::Fault fault, const Bytes& sound)
{
    // Offsets in an answer: 3 is the station, 4 the flags and status.
    switch (fault) {
    case sim::Fault::Nak:  // the frame is refused, so the status has not moved
        return answer(sound[3], READY | 0);
    case sim::Fault::Drop:
        return {};
    case sim::Fault::Corrupt:
        return sound;  // checked apart: the checksum no longer matches
    case sim::Fault::Short:
        // Start byte, two length bytes, station and status, but no checksum or end byte.
        return Bytes(sound.begin(), sound.begin() + 5);
    case sim::Fault::Long:
        // A well-formed frame for the same station and status with four bytes of data, so 12 bytes
        // long where an answer has 8.
        return frame(sound[3], sound[4], {0, 0, 0, 0});
    }
    return {};
}

TEST_P(SpoiledAnswerTest, OnlyTheChosenExchangeIsSpoiled)
{
    const sim::Fault fault = GetParam().fault;
    sim::Options options = quick();
    // The key is the number of the exchange, counted from 1. The poll below is exchange 1 and the
    // data frame is exchange 2.
    options.faults[2] = fault;
    start(options);

    EXPECT_EQ(client->exchange(frame(1, CMD_POLL)), answer(1, ACK | READY));
    // Serves three times: as the answer the fault spoils, as the answer to the resend and as the
    // answer to the last poll.
    const Bytes sound = answer(1, ACK | READY | 2);
    const Bytes got = client->exchange(data_frame(1, 0, 0x80000, {1, 2}), std::chrono::milliseconds(300));
    const Bytes rest = client->read(16, std::chrono::milliseconds(100));  // a long answer's tail
    // Joining both reads makes the comparison cover the whole reply, however many of its bytes
    // exchange() returned.
    Bytes whole = got;
    whole.insert(whole.end(), rest.begin(), rest.end());
    if (fault == sim::Fault::Corrupt) {
        ASSERT_EQ(whole.size(), MINFRAME);
        EXPECT_EQ(Frame_accept(whole.data(), MINFRAME, MINFRAME), RX_CHECKSUM_ERROR);
        // The status byte arrives intact, so just the checksum gives the damage away.
        EXPECT_EQ(whole[4], sound[4]);
    } else {
        EXPECT_EQ(whole, spoiled(fault, sound));
    }
    EXPECT_EQ(machine->counters().faults_injected, 1u);

    // The master resends; a NAKed frame was not taken, the others were, and
    // the resend is acknowledged either way without writing twice.
    EXPECT_EQ(client->exchange(data_frame(1, 0, 0x80000, {1, 2})), sound);
    // After a NAK the resend is the frame that was written; after the other faults it was the
    // first sending. Either way the count is one.
    EXPECT_EQ(machine->image(1).data_frames, 1u);
    EXPECT_EQ(client->exchange(frame(1, CMD_POLL)), sound);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpoiledAnswerTest,
                         ::testing::Values(FaultCase{sim::Fault::Nak, "Nak"}, FaultCase{sim::Fault::Drop, "Drop"},
                                           FaultCase{sim::Fault::Corrupt, "Corrupt"},
                                           FaultCase{sim::Fault::Short, "Short"},
                                           FaultCase{sim::Fault::Long, "Long"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, ExchangesAreCountedOnlyOverAnsweredFrames)
{
    sim::Options options = quick();
    // Serves as a marker: the reply that goes missing shows which frame the machine counted as the
    // second.
    options.faults[2] = sim::Fault::Drop;
    options.silent_stations.insert(3);
    start(options);
    client->exchange(frame(0, CMD_POLL), std::chrono::milliseconds(100));  // exchange 1
    client->write(frame(7, CMD_POLL));                                      // not a unit
    client->write(frame(3, CMD_POLL));                                      // silent unit
    EXPECT_TRUE(client->silent_for(std::chrono::milliseconds(100)));
    // Had the frames to 7 or 3 been counted, the drop would have been used up on them and this
    // poll would be answered.
    EXPECT_TRUE(client->exchange(frame(0, CMD_POLL), std::chrono::milliseconds(150)).empty());  // exchange 2
    EXPECT_EQ(client->exchange(frame(0, CMD_POLL)), answer(0, ACK | READY));                   // exchange 3
}

TEST_F(MachineTest, SilentPeriodAnswersNothingThenTheMachineIsOn)
{
    sim::Options options = quick();
    options.silent_seconds = 0.5;
    options.faults[1] = sim::Fault::Nak;
    // Taken before start(), so the 0.5 s of silence begin a little later than this. The wait until
    // 550 ms leaves 50 ms for that.
    const auto started = std::chrono::steady_clock::now();
    start(options);
    EXPECT_TRUE(client->exchange(frame(0, CMD_POLL), std::chrono::milliseconds(100)).empty());
    EXPECT_TRUE(client->exchange(frame(0, CMD_ERASE), std::chrono::milliseconds(50)).empty());
    EXPECT_EQ(machine->status(0), 0) << "frames sent while off are not taken";
    std::this_thread::sleep_until(started + std::chrono::milliseconds(550));
    // Exchange 1 is the first one answered.
    EXPECT_EQ(client->exchange(frame(0, CMD_POLL)), answer(0, READY));
    EXPECT_EQ(client->exchange(frame(0, CMD_POLL)), answer(0, ACK | READY));
    // The poll sent during the silence counts, as do the refused one and the accepted one.
    EXPECT_EQ(machine->counters().polls, 3u);
}

TEST_F(MachineTest, AbsentStationAnswersAckWithNotConnected)
{
    sim::Options options = quick();
    options.absent.insert(2);
    start(options);
    // An absent station does answer: 0x85 is acknowledged, not ready, status 5. Data is
    // acknowledged in the same way but not stored.
    EXPECT_EQ(client->exchange(frame(2, CMD_POLL)), answer(2, ACK | 5));
    EXPECT_EQ(client->exchange(data_frame(2, 0, 0x80000, {1})), answer(2, ACK | 5));
    EXPECT_TRUE(machine->image(2).bytes.empty());
    EXPECT_EQ(machine->status(2), 5);
    EXPECT_EQ(client->exchange(frame(1, CMD_POLL)), answer(1, ACK | READY));
}

TEST_F(MachineTest, SilentStationNeverAnswers)
{
    sim::Options options = quick();
    options.silent_stations.insert(4);
    start(options);
    EXPECT_TRUE(client->exchange(frame(4, CMD_POLL), std::chrono::milliseconds(150)).empty());
    EXPECT_TRUE(client->exchange(data_frame(4, 0, 0x80000, {1}), std::chrono::milliseconds(150)).empty());
    // A silent station also leaves the data untaken; it does not merely hold back the answer.
    EXPECT_TRUE(machine->image(4).bytes.empty());
}

TEST_F(MachineTest, FatalAfterSomeDataFrames)
{
    sim::Options options = quick();
    // The third data frame is the one answered with status 4; the two before it go through as
    // usual.
    options.fatal_after[1] = 3;
    start(options);
    for (uint8_t seq = 0; seq < 2; ++seq)
        EXPECT_EQ(client->exchange(data_frame(1, seq, 0x80000 + seq, {seq})), answer(1, ACK | READY | 2));
    EXPECT_EQ(client->exchange(data_frame(1, 2, 0x80002, {2})), answer(1, ACK | 4));
    EXPECT_EQ(client->exchange(data_frame(1, 3, 0x80003, {3})), answer(1, ACK | 4));
    EXPECT_EQ(client->exchange(frame(1, CMD_POLL)), answer(1, ACK | 4));
    // The frame that brought the failure is still counted, 3, but the one sent after it is not.
    EXPECT_EQ(machine->image(1).data_frames, 3u);
    EXPECT_EQ(machine->status(1), 4);
}

TEST_F(MachineTest, NotReadyStationErasesLongerAfterItsFirstDataFrame)
{
    sim::Options options = quick();
    // Stretches the flash erase of station 0 to half a second, so that the poll 100 ms later still
    // finds status 1.
    options.not_ready[0] = 0.5;
    start(options);
    EXPECT_EQ(client->exchange(data_frame(0, 0, 0x80000, {1})), answer(0, ACK | 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(client->exchange(frame(0, CMD_POLL)), answer(0, ACK | 1));
    EXPECT_EQ(client->poll_until(0, 2), ACK | READY | 2);
    // Other stations are unaffected.
    EXPECT_EQ(client->exchange(data_frame(1, 0, 0x80000, {1})), answer(1, ACK | READY | 2));
}

}  // namespace
}  // namespace simtest
