// Failed exchanges on a real channel: a machine switched on late, answers
// that are rejected, spoilt or missing, a station that is not connected,
// and a port that goes away.
#include "sim_link.h"

namespace linktest {
namespace {

using LinkFailure = SimLink;

// At the 500 ms allowed after a poll, polls sent near 0 s and 0.5 s both expire inside the 1.2 s
// of silence, which is why at least two time-outs are expected below.
TEST_F(LinkFailure, WhileConnectingASilentMachineIsPolledWithoutLimit)
{
    sim::Options options = fast();
    options.silent_seconds = 1.2;  // switched on late
    start(options);
    open();
    ASSERT_EQ(Link_attach(0, &tx[0], &status[0]), 1);
    // Waiting for any state other than connecting ends the wait at once if the link turns fatal,
    // and the next check then names the wrong state instead of the pump running to its bound.
    ASSERT_TRUE(pump([] { return Link_state() != LINK_CONNECTING; }));
    EXPECT_EQ(Link_state(), LINK_CONNECTED);

    // Every poll before the machine answered timed out; the answered one and
    // the one that followed it complete the count.
    EXPECT_GE(uart_stats.frame_timeout_errors, 2u);
    EXPECT_EQ(static_cast<int>(uart_stats.frame_timeout_errors), link_stats.poll_frames - 2);
    // A poll repeated while connecting is counted as a new poll. With three time-outs, for
    // instance, poll_frames is 5 and this counter stays 0.
    EXPECT_EQ(link_stats.retransmissions, 0);
    EXPECT_EQ(link_stats.ack_frames, 1);
    for (const Traced& t : sent_frames())
        EXPECT_EQ(t.bytes, poll_frame(0));
}

// Fifteen rejections are more than the ten resends after which a connected link gives a station
// up, so reaching the connected state shows that this limit does not apply while connecting.
TEST_F(LinkFailure, NaksWhileConnectingArePollsNotRetransmissions)
{
    sim::Options options = fast();
    for (uint64_t exchange = 1; exchange <= 15; ++exchange)
        options.faults[exchange] = sim::Fault::Nak;
    start(options);
    open();
    ASSERT_EQ(Link_attach(2, &tx[2], &status[2]), 1);
    ASSERT_TRUE(pump([] { return Link_state() == LINK_CONNECTED; }));
    EXPECT_EQ(link_stats.nak_frames, 15);
    EXPECT_EQ(link_stats.retransmissions, 0);
    EXPECT_EQ(link_stats.ack_frames, 1);
    EXPECT_EQ(link_stats.poll_frames, 17) << "15 rejected, 1 answered, 1 after it";
    EXPECT_NE(status[2], STATUS_NOT_CONNECTED);
}

// One way for eleven attempts in a row to fail. The last failure has its own field because it is
// the one that ends the retries, and it may differ in kind from those before it.
struct Exhaustion {
    const char* name;
    sim::Fault repeated;  // the first ten failures
    sim::Fault last;      // the eleventh
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
inline void PrintTo(const Exhaustion& value, std::ostream* os)
{
    *os << value.name;
}

class LinkExhaustion : public SimLink, public ::testing::WithParamInterface<Exhaustion> {};

TEST_P(LinkExhaustion, TenRetransmissionsThenTheStationIsGivenUpAndTheLinkIsFatal)
{
    sim::Options options = fast();
    // Exchange 1 is the poll that connects; exchange 2 is the data frame.
    for (uint64_t exchange = 2; exchange <= 11; ++exchange)
        options.faults[exchange] = GetParam().repeated;
    // Exchange 2 is the first sending of the data frame and 3 to 12 are its ten resends, so this
    // entry spoils the tenth resend and leaves no attempt that succeeds.
    options.faults[12] = GetParam().last;
    start(options);
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    // The attach above has already sent its poll, so these frames wait for exchange 2. The second
    // starts at 0x80064, which is 0x80000 plus 100 bytes.
    queue_data(1, 0, 0x80000, 100, 0x30);
    queue_data(1, 1, 0x80064, 100, 0x40);
    ASSERT_TRUE(pump([] { return Link_state() == LINK_FATAL; }));

    EXPECT_EQ(status[1], STATUS_NOT_CONNECTED);
    EXPECT_STREQ(Uart_failtext(), "") << "the port did not fail";
    EXPECT_EQ(link_stats.retransmissions, 10) << trace_text();
    // Resends are counted apart from first sendings, and the second queued frame is never sent, so
    // eleven transmissions of data count as one data frame.
    EXPECT_EQ(link_stats.data_frames, 1);
    EXPECT_EQ(pool.count, POOL_SIZE) << "the frame in flight and the queued one are back";
    EXPECT_TRUE(Fifo_empty(&tx[1]));

    const std::vector<Traced> sent = sent_frames();
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(sent[0].bytes, poll_frame(1));
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].bytes[4], CMD_DATA);
        // A resend repeats the whole frame byte for byte, sequence number included.
        EXPECT_EQ(sent[i].bytes, sent[1].bytes) << "resend " << i;
    }

    // One more round of events gives the link an opportunity to send; without it the count could
    // not have changed anyway.
    Event_wait();
    EXPECT_EQ(sent_count(), 12u) << "nothing is sent on a fatal link";
    // The cell is filled with another value first, so the check below shows that even a refused
    // attach writes it.
    status[2] = 9;
    EXPECT_EQ(Link_attach(2, &tx[2], &status[2]), 0);
    EXPECT_EQ(status[2], STATUS_NONE);
    EXPECT_EQ(sent_count(), 12u);

    // A fatal link still counts as open: closing it returns 1, whereas closing a closed link
    // returns 0.
    EXPECT_EQ(Link_close(), 1);
    EXPECT_EQ(sent_count(), 12u) << "no disconnect frame on a fatal link";
    EXPECT_EQ(Link_state(), LINK_CLOSED);
}

// The first four cases repeat one kind of bad answer eleven times. The last one ends in silence,
// so the final attempt fails through a time-out instead of a received answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, LinkExhaustion,
    ::testing::Values(Exhaustion{"Naks", sim::Fault::Nak, sim::Fault::Nak},
                      Exhaustion{"Corrupted", sim::Fault::Corrupt, sim::Fault::Corrupt},
                      Exhaustion{"Short", sim::Fault::Short, sim::Fault::Short},
                      Exhaustion{"Long", sim::Fault::Long, sim::Fault::Long},
                      Exhaustion{"NaksThenSilence", sim::Fault::Nak, sim::Fault::Drop}),
    [](const auto& info) { return std::string(info.param.name); });

// This is the other side of the limit: ten failures in a row are survived when the tenth resend is
// answered, and the eleventh attempt is the one that decides.
TEST_F(LinkFailure, NaksAreCountedAndAStationThatRecoversStaysInTheRing)
{
    sim::Options options = fast();
    for (uint64_t exchange = 3; exchange <= 12; ++exchange)  // ten in a row
        options.faults[exchange] = sim::Fault::Nak;
    start(options);
    open();
    ASSERT_EQ(Link_attach(4, &tx[4], &status[4]), 1);
    // The four acknowledgements come from exchanges 1, 2, 13 and 14. Exchange 3 is a first sending
    // and 4 to 13 are its resends, which gives the ten retransmissions checked below.
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 4; }));
    EXPECT_EQ(Link_state(), LINK_CONNECTED);
    EXPECT_EQ(link_stats.nak_frames, 10);
    EXPECT_EQ(link_stats.retransmissions, 10);
    EXPECT_NE(status[4], STATUS_NOT_CONNECTED);
}

TEST_F(LinkFailure, AnAckWithStatusFiveGivesTheStationUpAndServesTheNext)
{
    sim::Options options = fast();
    options.absent = {1};
    start(options);
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    ASSERT_EQ(Link_attach(3, &tx[3], &status[3]), 1);
    // Queued while the station's first poll is outstanding, these frames are still in its FIFO
    // when the answer with status five arrives.
    queue_data(1, 0, 0x80000, 10, 0);
    queue_data(1, 1, 0x8000A, 10, 0);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 4; }));

    EXPECT_EQ(status[1], STATUS_NOT_CONNECTED);
    EXPECT_EQ(Link_state(), LINK_CONNECTED);
    EXPECT_EQ(pool.count, POOL_SIZE) << "its queued frames are back in the pool";
    const std::vector<Traced> sent = sent_frames();
    EXPECT_EQ(sent[0].bytes, poll_frame(1));
    // From the second frame on only station 3 is addressed, so neither queued data frame of
    // station 1 reached the line.
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].bytes, poll_frame(3)) << "frame " << i;
}

TEST_F(LinkFailure, AnAckWithStatusFiveFromTheOnlyStationLeavesTheLineQuiet)
{
    sim::Options options = fast();
    options.absent = {2};
    start(options);
    open();
    ASSERT_EQ(Link_attach(2, &tx[2], &status[2]), 1);
    ASSERT_TRUE(pump([this] { return status[2] == STATUS_NOT_CONNECTED; }));
    EXPECT_EQ(link_stats.ack_frames, 1);
    // An answer with status five is still an acknowledgement, so it connects the link even though
    // the ring is empty afterwards.
    EXPECT_EQ(Link_state(), LINK_CONNECTED);
    Event_wait();
    EXPECT_EQ(sent_count(), 1u);
    // The link is connected although no station is left, so closing it still sends the disconnect
    // frame.
    EXPECT_EQ(Link_close(), 1);
    EXPECT_EQ(sent_frames().back().bytes[4], CMD_DISCONNECT);
}

// Giving a station up writes 5, "not connected", unless the station had
// reported a fatal error itself: that code is the cause and stays.
TEST_F(LinkFailure, AStationThatReportedAFatalErrorKeepsItsCodeWhenItLeavesTheRing)
{
    sim::Options options = fast();
    options.fatal_after[2] = 0;  // reports 4 from its first answer on
    start(options);
    open();
    ASSERT_EQ(Link_attach(2, &tx[2], &status[2]), 1);
    ASSERT_TRUE(pump([this] { return status[2] == STATUS_FATAL; }));
    queue_data(2, 0, 0x80000, 16, 0);

    // Detached, its outstanding exchange completes and it leaves the ring.
    const size_t before = sent_count();
    // The trace holds both directions. Since no further frame may be sent after the detach, the
    // entry that makes it grow is the answer to the outstanding exchange.
    const size_t answers = traced().size();
    ASSERT_EQ(Link_detach(2), 1);
    ASSERT_TRUE(pump([&] { return traced().size() > answers; }));
    Event_wait();
    EXPECT_EQ(sent_count(), before) << "out of the ring: the line is quiet\n" << trace_text();
    EXPECT_EQ(status[2], STATUS_FATAL);
    EXPECT_EQ(pool.count, POOL_SIZE);
    EXPECT_EQ(Link_state(), LINK_CONNECTED);
    EXPECT_EQ(Link_close(), 1);
    EXPECT_EQ(sent_frames().back().bytes[4], CMD_DISCONNECT);
    // Closing the link must not overwrite the station's own code either.
    EXPECT_EQ(status[2], STATUS_FATAL);
}

TEST_F(LinkFailure, WhenTheLinkTurnsFatalOnlyTheSilentStationIsNotConnected)
{
    sim::Options options = fast();
    options.fatal_after[1] = 0;       // answers, with a fatal error
    options.silent_stations = {3};    // never answers
    start(options);
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    // The link has to be connected before the silent station joins, because polls are repeated
    // without limit while it is connecting and the link would not turn fatal.
    ASSERT_TRUE(pump([] { return Link_state() == LINK_CONNECTED; }));
    ASSERT_EQ(Link_attach(3, &tx[3], &status[3]), 1);
    // Eleven unanswered polls at 500 ms each take about 5.5 s. The bound of 30 s leaves ample room
    // and only catches a hang.
    ASSERT_TRUE(pump([] { return Link_state() == LINK_FATAL; }, 30));

    EXPECT_EQ(status[1], STATUS_FATAL);
    EXPECT_EQ(status[3], STATUS_NOT_CONNECTED);
    EXPECT_EQ(link_stats.retransmissions, 10);
    EXPECT_EQ(pool.count, POOL_SIZE);
}

struct PortLoss {
    const char* name;
    bool machine_on;  // connected with data moving, or still connecting
};

inline void PrintTo(const PortLoss& value, std::ostream* os)
{
    *os << value.name;
}

class LinkPortLoss : public SimLink, public ::testing::WithParamInterface<PortLoss> {};

TEST_P(LinkPortLoss, APulledAdapterMakesTheLinkFatalAndReturnsEveryBuffer)
{
    sim::Options options = fast();
    // A minute of silence is longer than the pump below may run, so the link is still connecting
    // when the port goes.
    if (!GetParam().machine_on)
        options.silent_seconds = 60;
    start(options);
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    queue_data(1, 0, 0x80000, 1024, 1);
    queue_data(1, 1, 0x80400, 1024, 2);
    // Once a data frame has been counted, the port is lost with data moving: one buffer may be in
    // flight while another is queued, and both have to come back to the pool.
    if (GetParam().machine_on)
        ASSERT_TRUE(pump([] { return link_stats.data_frames >= 1; }));
    else
        Event_wait();

    machine->hangup();
    ASSERT_TRUE(pump([] { return Link_state() == LINK_FATAL; }));
    EXPECT_EQ(pool.count, POOL_SIZE);
    EXPECT_TRUE(Fifo_empty(&tx[1]));
    EXPECT_EQ(status[1], STATUS_NOT_CONNECTED);
    EXPECT_EQ(Link_attach(2, &tx[2], &status[2]), 0);

    const size_t before = sent_count();
    EXPECT_EQ(Link_close(), 1);
    EXPECT_EQ(sent_count(), before) << "no disconnect frame on a dead port";
    EXPECT_EQ(Link_state(), LINK_CLOSED);
    EXPECT_EQ(event_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Moments, LinkPortLoss,
                         ::testing::Values(PortLoss{"WhileSending", true},
                                           PortLoss{"WhileConnecting", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFailure, OnAPersistentLinkAGivenUpStationLeavesTheOthersServed)
{
    sim::Options options = fast();
    // Exchanges 1 and 2 are the first polls of stations 1 and 2. Resends follow one another
    // without a turn for station 2, so 3 to 13 are one poll of station 1 and its ten resends.
    for (uint64_t exchange = 3; exchange <= 13; ++exchange)  // station 1, eleven times
        options.faults[exchange] = sim::Fault::Nak;
    start(options);
    // The second argument is 1 here, where the fixture's open() passes 0, so the link has to be
    // opened directly.
    ASSERT_EQ(Link_open(PORT, 1, &pool), 1);
    EXPECT_EQ(Link_state(), LINK_CONNECTED) << "a persistent link starts connected";
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    ASSERT_EQ(Link_attach(2, &tx[2], &status[2]), 1);
    ASSERT_TRUE(pump([this] { return status[1] == STATUS_NOT_CONNECTED; }));
    // Frames from this index on were sent after station 1 was given up, so a single one addressed
    // to it would fail the loop below.
    const size_t given_up_at = sent_count();
    ASSERT_TRUE(pump([&] { return sent_count() >= given_up_at + 3; }));

    EXPECT_EQ(Link_state(), LINK_CONNECTED);
    EXPECT_EQ(link_stats.retransmissions, 10);
    EXPECT_EQ(link_stats.nak_frames, 11);
    const std::vector<Traced> sent = sent_frames();
    for (size_t i = given_up_at; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].bytes, poll_frame(2)) << "frame " << i;
}

TEST_F(LinkFailure, APortThatDiedOnAQuietLineFailsInsideTheNextExchange)
{
    start();
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 1; }));
    ASSERT_EQ(Link_detach(1), 1);
    ASSERT_TRUE(pump([this] { return status[1] == STATUS_NOT_CONNECTED; }));

    // The line is quiet; the adapter goes; the station, still ready from its
    // last answer, comes back with frames: the first exchange meets the dead
    // port while the master is starting it.
    machine->hangup();
    // The pause lets the hang-up reach the port before the next exchange is started.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue_data(1, 0, 0x80000, 512, 5);
    queue_data(1, 1, 0x80200, 512, 6);
    // The result is left unchecked; what counts is the state right after the call. No events are
    // pumped in between, so the link must have turned fatal inside the attach itself.
    Link_attach(1, &tx[1], &status[1]);
    EXPECT_EQ(Link_state(), LINK_FATAL) << "found while arming the answer's receive";
    EXPECT_STRNE(Uart_failtext(), "");
    EXPECT_EQ(pool.count, POOL_SIZE);
    EXPECT_TRUE(Fifo_empty(&tx[1]));
    EXPECT_EQ(Link_close(), 1);
    EXPECT_EQ(Link_state(), LINK_CLOSED);
}

}  // namespace
}  // namespace linktest
