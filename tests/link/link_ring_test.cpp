// The polling ring on a real channel: who is served, in what order, with
// what frame, and how the link closes.
#include "sim_link.h"

namespace linktest {
namespace {

// Written out byte by byte and not made with Frame_build, so a change in the builder cannot alter
// both sides of the comparison.
const std::vector<uint8_t> DISCONNECT = {0x02, 0x08, 0x00, 0xFF, 0x58, 0x5F, 0x01, 0x04};

// Takes byte 3 of each sent frame, the station number, in sending order. Resends appear again, and
// a disconnect frame would appear too.
std::vector<int> served_stations()
{
    std::vector<int> stations;
    for (const Traced& t : sent_frames())
        stations.push_back(t.bytes[3]);
    return stations;
}

// Counts transmissions in the trace by their command in byte 4, so resends are included, unlike in
// link_stats, which counts them separately.
int count_frames(uint8_t command)
{
    int n = 0;
    for (const Traced& t : sent_frames())
        n += t.bytes[4] == command;
    return n;
}

using LinkRing = SimLink;

TEST_F(LinkRing, AttachingToAnEmptyRingPollsAtOnceAndTheFirstAckConnects)
{
    start();
    open();
    EXPECT_EQ(Link_state(), LINK_CONNECTING);
    EXPECT_EQ(sent_count(), 0u) << "nothing is sent before a station is attached";

    ASSERT_EQ(Link_attach(0, &tx[0], &status[0]), 1);
    EXPECT_EQ(status[0], STATUS_NONE);
    // No events have been pumped yet, so this poll was sent inside Link_attach itself.
    ASSERT_EQ(sent_count(), 1u);
    EXPECT_EQ(sent_frames()[0].bytes, poll_frame(0));

    ASSERT_TRUE(pump([] { return Link_state() == LINK_CONNECTED; }));
    EXPECT_EQ(link_stats.ack_frames, 1);
    EXPECT_EQ(link_stats.poll_frames, static_cast<int>(sent_count()));
    EXPECT_EQ(link_stats.retransmissions, 0);
    // The station's cell holds the status that the machine reports for it.
    EXPECT_EQ(status[0], machine->status(0));
}

TEST_F(LinkRing, ASecondAttachSendsNothingAtOnceAndTheRingTurnsRoundRobin)
{
    start();
    open();
    ASSERT_EQ(Link_attach(2, &tx[2], &status[2]), 1);
    ASSERT_EQ(sent_count(), 1u);
    ASSERT_EQ(Link_attach(0, &tx[0], &status[0]), 1);
    ASSERT_EQ(Link_attach(4, &tx[4], &status[4]), 1);
    EXPECT_EQ(sent_count(), 1u) << "an exchange is outstanding: the new stations wait";
    EXPECT_EQ(Link_attach(4, &tx[4], &status[4]), 1) << "attaching twice is harmless";

    ASSERT_TRUE(pump([this] { return sent_count() >= 9; }));
    const std::vector<int> order = served_stations();
    // The stations were attached as 2, 0, 4 but take their turns as 2, 4, 0. The repeated attach
    // of 4 must not give it a second turn in a round.
    const std::vector<int> expected = {2, 4, 0, 2, 4, 0, 2, 4, 0};
    // The pump may stop with more than nine frames sent, so only the first nine are compared.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 9), expected) << trace_text();
}

TEST_F(LinkRing, ASingleStationIsServedAgainWithItsQueuedDataWhenReady)
{
    start();
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 2; }));
    for (const int station : served_stations())
        EXPECT_EQ(station, 1);

    queue_data(1, 0, 0x80000, 1024, 0x11);
    queue_data(1, 1, 0x80400, 7, 0x22);
    // Nothing has been pumped since the frames were queued, so both buffers are still out of the
    // pool.
    EXPECT_EQ(pool.count, POOL_SIZE - 2);
    ASSERT_TRUE(pump([this] { return pool.count == POOL_SIZE && Fifo_empty(&tx[1]); }));
    EXPECT_EQ(link_stats.data_frames, 2);
    EXPECT_EQ(count_frames(CMD_DATA), 2);
    // A 1037-byte frame goes out whole, and the rotation polls again after it.
    bool saw_longest = false;
    // The longest frame is 1024 data bytes, 5 bytes of sequence number and address, and the 8
    // bytes that an empty frame already takes: 1037 together.
    for (const Traced& t : sent_frames())
        saw_longest |= t.bytes.size() == MAXFRAME && t.bytes[4] == CMD_DATA;
    EXPECT_TRUE(saw_longest);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= link_stats.data_frames + 3; }));
    EXPECT_EQ(sent_frames().back().bytes, poll_frame(1));

    const sim::Image image = machine->image(1);
    EXPECT_EQ(image.data_frames, 2u);
    // 1024 bytes from the first frame and 7 from the second. The last of them lies at 0x80400 + 6
    // and holds the fill value 0x22 + 6 = 0x28.
    EXPECT_EQ(image.bytes.size(), 1031u);
    EXPECT_EQ(image.bytes.at(0x80000), 0x11);
    EXPECT_EQ(image.bytes.at(0x80406), static_cast<uint8_t>(0x22 + 6));
}

TEST_F(LinkRing, DetachReturnsQueuedFramesAtOnceAndTheStationLeavesAfterItsExchange)
{
    start();
    open();
    ASSERT_EQ(Link_attach(3, &tx[3], &status[3]), 1);
    ASSERT_TRUE(pump([] { return Link_state() == LINK_CONNECTED; }));
    // An exchange is outstanding now: the queued frames cannot be taken yet.
    queue_data(3, 0, 0x80000, 16, 0);
    queue_data(3, 1, 0x80010, 16, 0);
    const size_t before = sent_count();

    EXPECT_EQ(Link_detach(3), 1);
    // The buffers are back before any event is handled; only leaving the ring has to wait for the
    // outstanding answer.
    EXPECT_EQ(pool.count, POOL_SIZE);
    EXPECT_TRUE(Fifo_empty(&tx[3]));
    ASSERT_TRUE(pump([this] { return status[3] == STATUS_NOT_CONNECTED; }));
    EXPECT_EQ(sent_count(), before) << "the outstanding exchange was the last one";
    Event_wait();
    EXPECT_EQ(sent_count(), before) << "the line is quiet";
    EXPECT_EQ(count_frames(CMD_DATA), 0);
    // Detaching is harmless when repeated, and for a station number that was never attached.
    EXPECT_EQ(Link_detach(3), 1) << "detaching a detached station";
    EXPECT_EQ(Link_detach(7), 1) << "detaching a station never attached";

    // Attached again, it takes part at once.
    ASSERT_EQ(Link_attach(3, &tx[3], &status[3]), 1);
    // The ring was empty, so this attach sends a poll at once, just like the very first one.
    EXPECT_EQ(sent_count(), before + 1);
}

TEST_F(LinkRing, ClosingAConnectedLinkSendsTheDisconnectFrameOnceAndArmsNoReceive)
{
    start();
    open();
    ASSERT_EQ(Link_attach(0, &tx[0], &status[0]), 1);
    ASSERT_EQ(Link_attach(2, &tx[2], &status[2]), 1);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 3; }));

    EXPECT_EQ(Link_close(), 1);
    EXPECT_EQ(Link_state(), LINK_CLOSED);
    EXPECT_EQ(event_count, 0) << "the port is closed";
    EXPECT_EQ(count_frames(CMD_DISCONNECT), 1);
    ASSERT_FALSE(traced().empty());
    // The trace ends with a sent entry, so no receive was completed or reported after the
    // disconnect frame.
    EXPECT_EQ(traced().back().sent, 1) << "no answer is awaited after the disconnect";
    EXPECT_EQ(traced().back().bytes, DISCONNECT);
    EXPECT_EQ(link_stats.poll_frames + link_stats.data_frames,
              static_cast<int>(sent_count()) - 1)
        << "the disconnect frame is not counted";

    const auto disconnected = [this] { return machine->counters().disconnects; };
    // The disconnect frame has no answer to wait for, so the machine's own counter is watched
    // instead, for at most 200 times 5 ms, or one second.
    for (int i = 0; i < 200 && disconnected() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(disconnected(), 1u);

    // The second close finds the link closed: it returns 0 and sends no further disconnect frame.
    EXPECT_EQ(Link_close(), 0) << "already closed";
    EXPECT_EQ(count_frames(CMD_DISCONNECT), 1);
}

TEST_F(LinkRing, ClosingALinkThatNeverConnectedSendsNoDisconnectFrame)
{
    sim::Options options = fast();
    options.silent_seconds = 30;  // switched off
    start(options);
    open();
    ASSERT_EQ(Link_attach(0, &tx[0], &status[0]), 1);
    Event_wait();
    EXPECT_EQ(Link_state(), LINK_CONNECTING);
    EXPECT_EQ(Link_close(), 1);
    EXPECT_EQ(count_frames(CMD_DISCONNECT), 0);
    // Every frame sent to the silent machine was a poll, so the close added nothing to the line.
    EXPECT_EQ(count_frames(CMD_POLL), static_cast<int>(sent_count()));
    EXPECT_EQ(machine->counters().disconnects, 0u);
}

TEST_F(LinkRing, ClosingAClosedLinkReturnsZeroAndStillClosesThePorts)
{
    start();
    EXPECT_EQ(Link_state(), LINK_CLOSED);
    // The port is opened directly, behind the link's back, so the link is still closed while the
    // port has events registered.
    ASSERT_EQ(Uart_open(PORT, 1, Link_txdone, Link_rxdone), 1);
    EXPECT_GT(event_count, 0);
    EXPECT_EQ(Link_close(), 0);
    EXPECT_EQ(event_count, 0);
    EXPECT_EQ(sent_count(), 0u);
}

TEST_F(LinkRing, OpeningAnOpenLinkOnlyClearsTheStatistics)
{
    start();
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 2; }));
    // The second open succeeds without touching the ring. The acknowledgement awaited below
    // therefore comes from the rotation already running, with no new attach.
    EXPECT_EQ(Link_open(PORT, 0, &pool), 1);
    EXPECT_EQ(link_stats.poll_frames, 0);
    EXPECT_EQ(link_stats.ack_frames, 0);
    EXPECT_EQ(Link_state(), LINK_CONNECTED);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 1; }))
        << "the rotation went on";
}

TEST_F(LinkRing, AttachIsRefusedOnAClosedLinkButClearsTheStatusCell)
{
    start();
    // A value other than STATUS_NONE shows that the refused attach really writes the cell.
    status[2] = 9;
    EXPECT_EQ(Link_attach(2, &tx[2], &status[2]), 0);
    EXPECT_EQ(status[2], STATUS_NONE);
    EXPECT_EQ(sent_count(), 0u);
}

TEST_F(LinkRing, AnotherRunGoesOnWithTheRotationAndStartsFromFreshStatistics)
{
    start();
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 2; }));
    ASSERT_EQ(Link_close(), 1);
    // Cleared so that the order checked below starts with the first frame of the second run.
    traced().clear();

    open();
    EXPECT_EQ(link_stats.ack_frames, 0);
    EXPECT_EQ(Link_state(), LINK_CONNECTING);
    ASSERT_EQ(Link_attach(0, &tx[0], &status[0]), 1);
    ASSERT_EQ(Link_attach(3, &tx[3], &status[3]), 1);
    ASSERT_TRUE(pump([this] { return sent_count() >= 4; }));
    const std::vector<int> order = served_stations();
    // Station 1 belonged to the run before. It has no turn here, so closing the link emptied the
    // ring.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{0, 3, 0, 3}));
}

}  // namespace
}  // namespace linktest
