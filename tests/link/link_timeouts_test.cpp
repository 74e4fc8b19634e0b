// The receive time-out follows the kind of frame: 500 ms after a poll and
// 1000 ms after a data frame, first sent or resent. Pinned with a station
// that answers after about 700 ms: in time for a data frame, too late for a
// poll. Judged by outcome and counters.
#include <map>

#include "sim_link.h"

namespace linktest {
namespace {

constexpr double BUSY_SECONDS = 0.7;

using LinkTimeouts = SimLink;

TEST_F(LinkTimeouts, DataFrameAnsweredAfter700msIsAcceptedWhenFirstSentAndWhenResent)
{
    sim::Options options = fast();
    // Exchange 1 is the poll that connects; 2 and 3 are the two data frames;
    // 3 is refused, so 4 is its resend.
    options.answer_delay[2] = BUSY_SECONDS;
    options.faults[3] = sim::Fault::Nak;
    options.answer_delay[4] = BUSY_SECONDS;
    start(options);
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    queue_data(1, 0, 0x80000, 100, 0x10);
    queue_data(1, 1, 0x80064, 100, 0x20);
    ASSERT_TRUE(pump([this] { return pool.count == POOL_SIZE; })) << trace_text();

    EXPECT_EQ(uart_stats.frame_timeout_errors, 0u) << trace_text();
    EXPECT_EQ(link_stats.data_frames, 2);
    EXPECT_EQ(link_stats.nak_frames, 1);
    EXPECT_EQ(link_stats.retransmissions, 1) << "only the refused frame is sent again";
    EXPECT_EQ(machine->counters().data, 3u);
    EXPECT_EQ(machine->image(1).data_frames, 2u);
    EXPECT_EQ(Link_state(), LINK_CONNECTED);
}

struct LatePoll {
    const char* name;
    std::map<uint64_t, sim::Fault> faults;
    std::map<uint64_t, double> delays;
    uint32_t timeouts;  // = retransmissions
};

void PrintTo(const LatePoll& value, std::ostream* os)
{
    *os << value.name;
}

class LatePolls : public SimLink, public ::testing::WithParamInterface<LatePoll> {};

TEST_P(LatePolls, AnAnswerAfter700msIsAFrameTimeout)
{
    sim::Options options = fast();
    options.faults = GetParam().faults;
    options.answer_delay = GetParam().delays;
    start(options);
    open();
    ASSERT_EQ(Link_attach(1, &tx[1], &status[1]), 1);
    ASSERT_TRUE(pump([] { return link_stats.ack_frames >= 5; })) << trace_text();

    EXPECT_EQ(uart_stats.frame_timeout_errors, GetParam().timeouts) << trace_text();
    EXPECT_EQ(link_stats.retransmissions, static_cast<int32_t>(GetParam().timeouts));
    EXPECT_EQ(link_stats.data_frames, 0);
    EXPECT_EQ(Link_state(), LINK_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(
    Kind, LatePolls,
    ::testing::Values(
        // The first poll after the one that connects answers late: one time-out.
        LatePoll{"FirstSent", {}, {{2, BUSY_SECONDS}}, 1},
        // Its answer is lost and the resend answers late: two time-outs, and
        // the second resend takes the late answer.
        LatePoll{"Resent", {{2, sim::Fault::Drop}}, {{3, BUSY_SECONDS}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linktest
