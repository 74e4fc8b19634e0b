// Frames and answers over a pseudo-terminal: result codes, counters, the
// read time-outs, frame lengths and callbacks that go on with the exchange.
#include <poll.h>
#include <thread>

#include "channel_fixture.h"
#include "serial/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

struct AnswerCase {
    const char* name;
    std::vector<uint8_t> answer;        // what the station sends back
    uint16_t timeout_ms;
    int32_t result;
    uint32_t UartStats::*counter;       // the one counter that goes up; null: none
    long at_least_ms;                   // the receive cannot end sooner
    long below_ms;                      // nor this late (only catches a hang or a wrong time-out)
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<uint8_t> bad_checksum()
{
    std::vector<uint8_t> frame = answer_frame(3, 0x80);
    frame[4] = 0x81;  // answer byte changed, checksum left as it was
    return frame;
}

std::vector<uint8_t> first_bytes(size_t n)
{
    std::vector<uint8_t> frame = answer_frame(3, 0x80);
    frame.resize(n);
    return frame;
}

const AnswerCase answer_cases[] = {
    {"Sound", answer_frame(3, 0x80), 1000, RX_OK, nullptr, 0, 900},
    {"BadChecksum", bad_checksum(), 1000, RX_CHECKSUM_ERROR, &UartStats::frame_checksum_errors, 0, 900},
    // Ends 200 ms after the fifth byte, long before the total time-out.
    {"FiveBytesThenSilence", first_bytes(5), 3000, RX_LENGTH_ERROR, &UartStats::frame_length_errors, 180, 2500},
    {"NoAnswer", {}, 400, RX_TIMEOUT, &UartStats::frame_timeout_errors, 300, 3000},
};

class Answers : public Channel, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, ResultCodeAndCounter)
{
    const AnswerCase& c = GetParam();
    open_port();
    const std::vector<uint8_t> poll = poll_frame(3);
    std::vector<uint8_t> buffer(MINFRAME, 0xEE);

    Uart_send(PORT, poll.data());
    Uart_receive(PORT, buffer.data(), c.timeout_ms);
    EXPECT_EQ(peer.receive(MINFRAME, 1000), poll);  // already with the kernel, no wait needed
    const auto start = Clock::now();
    peer.send(c.answer);

    ASSERT_TRUE(pump([] { return !channel_log.results.empty(); }, 5000))
        << (channel_log.failures.empty() ? "" : channel_log.failures[0]);
    const long ms = ms_since(start);
    EXPECT_EQ(channel_log.txdone, 1);
    EXPECT_EQ(channel_log.results, (std::vector<int32_t>{c.result}));
    EXPECT_EQ(channel_log.lengths, (std::vector<uint16_t>{0}));
    EXPECT_GE(ms, c.at_least_ms);
    EXPECT_LT(ms, c.below_ms);
    for (size_t i = 0; i < c.answer.size(); ++i)
        EXPECT_EQ(buffer[i], c.answer[i]) << "byte " << i;

    UartStats expected{};
    if (c.counter)
        expected.*c.counter = 1;
    EXPECT_EQ(uart_stats.line_status_errors, expected.line_status_errors);
    EXPECT_EQ(uart_stats.char_timeout_errors, expected.char_timeout_errors);
    EXPECT_EQ(uart_stats.frame_timeout_errors, expected.frame_timeout_errors);
    EXPECT_EQ(uart_stats.frame_length_errors, expected.frame_length_errors);
    EXPECT_EQ(uart_stats.frame_checksum_errors, expected.frame_checksum_errors);
    EXPECT_TRUE(channel_log.failures.empty());
}

INSTANTIATE_TEST_SUITE_P(Station, Answers, ::testing::ValuesIn(answer_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop is held up (a message box, a slow refresh) past the receive's
// deadline while the answer, which came in time, waits in the kernel: it is
// taken, not counted as a time-out and then thrown away by the next purge.
TEST_F(Channel, AnswerWaitingAtTheTotalDeadlineIsTakenNotATimeout)
{
    open_port();
    const std::vector<uint8_t> poll = poll_frame(3);
    std::vector<uint8_t> buffer(MINFRAME);
    Uart_send(PORT, poll.data());
    Uart_receive(PORT, buffer.data(), 100);
    ASSERT_EQ(peer.receive(MINFRAME, 1000), poll);
    const std::vector<uint8_t> answer = answer_frame(3, 0xC2);
    peer.send(answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loop is elsewhere

    ASSERT_TRUE(pump([] { return !channel_log.results.empty(); }, 3000));
    EXPECT_EQ(channel_log.results, (std::vector<int32_t>{RX_OK}));
    EXPECT_EQ(buffer, answer);
    EXPECT_EQ(uart_stats.frame_timeout_errors, 0u);
    EXPECT_EQ(uart_stats.frame_length_errors, 0u);
}

// Likewise at the 200 ms interval: the first bytes were read in time, the
// rest arrived soon after them but the loop only comes back later.
TEST_F(Channel, BytesWaitingAtTheIntervalDeadlineAreTakenBeforeJudging)
{
    open_port();
    const std::vector<uint8_t> poll = poll_frame(3);
    std::vector<uint8_t> buffer(MINFRAME);
    Uart_send(PORT, poll.data());
    Uart_receive(PORT, buffer.data(), 3000);
    ASSERT_EQ(peer.receive(MINFRAME, 1000), poll);
    const std::vector<uint8_t> answer = answer_frame(3, 0xC2);
    peer.send(std::vector<uint8_t>(answer.begin(), answer.begin() + 5));

    // A short wait of the port layer reads the first five bytes.
    const PlatEvent idle = Plat_eventcreate();
    ASSERT_NE(idle, PLAT_NOEVENT);
    while (channel_log.txdone == 0)
        Event_wait();
    EXPECT_EQ(Plat_waitany(&idle, 1, 50), PLAT_WAIT_TIMEOUT);
    Plat_eventclose(idle);
    pollfd p{peer.slave(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 0) << "the first bytes were not read";

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    peer.send(std::vector<uint8_t>(answer.begin() + 5, answer.end()));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the loop is elsewhere

    ASSERT_TRUE(pump([] { return !channel_log.results.empty(); }, 3000));
    EXPECT_EQ(channel_log.results, (std::vector<int32_t>{RX_OK}));
    EXPECT_EQ(buffer, answer);
    EXPECT_EQ(uart_stats.frame_length_errors, 0u);
    EXPECT_EQ(uart_stats.frame_timeout_errors, 0u);
}

TEST_F(Channel, TwelveByteAnswerIsALengthErrorAndItsTailIsPurged)
{
    open_port();
    std::vector<uint8_t> longer(12);
    Frame_build(longer.data(), 3, 0x80, 4);
    std::vector<uint8_t> buffer(MINFRAME);

    const std::vector<uint8_t> poll = poll_frame(3);
    Uart_send(PORT, poll.data());
    Uart_receive(PORT, buffer.data(), 1000);
    peer.receive(MINFRAME, 1000);
    peer.send(longer);
    ASSERT_TRUE(pump([] { return channel_log.results.size() == 1; }, 3000));
    EXPECT_EQ(channel_log.results[0], RX_LENGTH_ERROR);
    EXPECT_EQ(Frame_length(buffer.data()), 12);
    EXPECT_EQ(uart_stats.frame_length_errors, 1u);

    // The next receive starts clean: the 4 bytes left over are gone.
    Uart_send(PORT, poll.data());
    Uart_receive(PORT, buffer.data(), 1000);
    peer.receive(MINFRAME, 1000);
    const std::vector<uint8_t> sound = answer_frame(3, 0xC2);
    peer.send(sound);
    ASSERT_TRUE(pump([] { return channel_log.results.size() == 2; }, 3000));
    EXPECT_EQ(channel_log.results[1], RX_OK);
    EXPECT_EQ(buffer, sound);
    EXPECT_EQ(uart_stats.frame_length_errors, 1u);
}

TEST_F(Channel, LargestFrameGoesOutAsExactlyItsLength)
{
    open_port();
    std::vector<uint8_t> area(2 * MAXFRAME, 0xAA);  // bigger than the frame it holds
    area[5] = 0;                                    // sequence byte
    area[6] = 0x00, area[7] = 0x10, area[8] = 0, area[9] = 0;
    for (int i = 0; i < MAXDATA; ++i)
        area[10 + i] = static_cast<uint8_t>(i * 7);
    Frame_build(area.data(), 1, CMD_DATA, MAXDATA + 5);

    Uart_send(PORT, area.data());
    ASSERT_TRUE(pump([] { return channel_log.txdone == 1; }, 3000));
    const std::vector<uint8_t> sent = peer.receive(MAXFRAME, 2000);
    ASSERT_EQ(sent.size(), MAXFRAME);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), area.begin()));
    EXPECT_TRUE(peer.drain(150).empty());
}

TEST_F(Channel, AllByteValuesPassUnchanged)
{
    open_port();
    std::vector<uint8_t> frame(MINFRAME + 256);
    for (int i = 0; i < 256; ++i)
        frame[5 + i] = static_cast<uint8_t>(i);
    Frame_build(frame.data(), 2, CMD_DATA, 256);
    Uart_send(PORT, frame.data());
    ASSERT_TRUE(pump([] { return channel_log.txdone == 1; }, 3000));
    EXPECT_EQ(peer.receive(frame.size(), 2000), frame);
}

// The user goes on from the receive-done callback, as the link master does.
TEST_F(Channel, ReceiveDoneCallbackSendsAndReceivesAgain)
{
    open_port();
    static std::vector<uint8_t> buffer(MINFRAME);
    static const std::vector<uint8_t> next = poll_frame(4);
    static PtyPeer* station;
    station = &peer;
    static std::vector<bool> frame_out_within_callback;
    frame_out_within_callback.clear();
    channel_log.on_rxdone = [](int32_t) {
        if (channel_log.results.size() >= 3)
            return;
        Uart_send(PORT, next.data());
        // No Event_wait runs until this callback returns: the frame must
        // already be with the kernel to reach the station.
        pollfd p{station->master(), POLLIN, 0};
        frame_out_within_callback.push_back(::poll(&p, 1, 1000) == 1);
        Uart_receive(PORT, buffer.data(), 1000);
    };

    const std::vector<uint8_t> first = poll_frame(3);
    Uart_send(PORT, first.data());
    Uart_receive(PORT, buffer.data(), 1000);
    std::vector<std::vector<uint8_t>> seen;
    const auto start = Clock::now();
    while (channel_log.results.size() < 3 && ms_since(start) < 8000) {
        std::vector<uint8_t> frame = peer.receive(MINFRAME, 0);
        if (frame.size() == MINFRAME) {
            seen.push_back(frame);
            peer.send(answer_frame(frame[3], 0xC2));
        }
        Event_wait();
    }
    EXPECT_EQ(channel_log.results, (std::vector<int32_t>{RX_OK, RX_OK, RX_OK}));
    EXPECT_EQ(channel_log.txdone, 3);
    EXPECT_EQ(frame_out_within_callback, (std::vector<bool>{true, true}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], first);
    EXPECT_EQ(seen[2], next);
}

TEST_F(Channel, TransmitDoneCallbackMaySendTheNextFrame)
{
    open_port();
    static const std::vector<uint8_t> second = poll_frame(5);
    channel_log.on_txdone = [] {
        if (channel_log.txdone == 1)
            Uart_send(PORT, second.data());
    };
    const std::vector<uint8_t> first = poll_frame(3);
    Uart_send(PORT, first.data());
    EXPECT_TRUE(pump([] { return channel_log.txdone == 2; }, 3000));
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(peer.receive(both.size(), 2000), both);
}

TEST_F(Channel, ReceiveWithoutBufferDiscardsInputAndArmsNothing)
{
    open_port();
    std::vector<uint8_t> buffer(MINFRAME);
    Uart_receive(PORT, buffer.data(), 2000);
    peer.send(first_bytes(3));
    pollfd p{peer.slave(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);  // the bytes wait on our side

    Uart_receive(PORT, nullptr, 0);
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // discarded
    Event_wait();
    EXPECT_TRUE(channel_log.results.empty());
    EXPECT_EQ(uart_stats.frame_timeout_errors, 0u);
    EXPECT_EQ(uart_stats.frame_length_errors, 0u);
}

}  // namespace
