// A port that fails while open: the peer vanishing mid-exchange or while
// the line is idle, a write to a vanished device. The user hears of it
// once, nothing hangs, nothing spins. And a quiet line costs no CPU.
#include <cstring>
#include <ctime>

#include "channel_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

constexpr const char* RX_RESULT_CHECK =
    "DisplayLastError(GetOverlappedResult(uart->hComm, &uart->RxOvl, &bytesread, 0))";
constexpr const char* LINE_RESULT_CHECK =
    "DisplayLastError(GetOverlappedResult(uart->hComm, &uart->EvOvl, &evtmask, 0))";

class PortFailure : public Channel {
protected:
    // After a failure: further operations do nothing and the wait only times out.
    void expect_port_dead()
    {
        const std::vector<uint8_t> poll = poll_frame(1);
        std::vector<uint8_t> buffer(MINFRAME);
        const int txdone = channel_log.txdone;
        const size_t results = channel_log.results.size();
        Uart_send(PORT, poll.data());
        Uart_receive(PORT, buffer.data(), 100);

        const double cpu = cpu_seconds();
        const auto start = Clock::now();
        Event_wait();
        const long ms = ms_since(start);
        EXPECT_GE(ms, 450);
        EXPECT_LT(ms, 5000);
        EXPECT_LT(cpu_seconds() - cpu, 0.25);
        EXPECT_EQ(channel_log.txdone, txdone);
        EXPECT_EQ(channel_log.results.size(), results);
        EXPECT_EQ(channel_log.failures.size(), 1u);  // once per open
    }
};

TEST_F(PortFailure, PeerVanishingMidExchangeEndsTheReceiveAsAFailure)
{
    open_port();
    const std::vector<uint8_t> poll = poll_frame(3);
    std::vector<uint8_t> buffer(MINFRAME);
    Uart_send(PORT, poll.data());
    Uart_receive(PORT, buffer.data(), 1000);
    ASSERT_EQ(peer.receive(MINFRAME, 1000), poll);
    peer.send({STX, 0x08});  // half an answer, then gone
    peer.vanish();

    ASSERT_TRUE(pump([] { return !channel_log.failures.empty(); }, 3000));
    EXPECT_EQ(channel_log.failures, (std::vector<std::string>{RX_RESULT_CHECK}));
    EXPECT_STREQ(Uart_failtext(), RX_RESULT_CHECK);
    ASSERT_EQ(channel_log.captions.size(), 1u);
    EXPECT_EQ(channel_log.captions[0], "Serial port error");
    // Which port, and the system's reason.
    EXPECT_EQ(channel_log.messages[0], "COM1 (" + peer.path() + "): " + std::strerror(EIO));
    EXPECT_TRUE(channel_log.results.empty());  // no receive-done for a dead port
    expect_port_dead();

    Uart_close();
    EXPECT_EQ(event_count, 0);
}

TEST_F(PortFailure, PeerVanishingWhileIdleIsSeenByTheLineStatusWait)
{
    open_port();
    peer.vanish();
    ASSERT_TRUE(pump([] { return !channel_log.failures.empty(); }, 3000));
    EXPECT_EQ(channel_log.failures, (std::vector<std::string>{LINE_RESULT_CHECK}));
    EXPECT_EQ(channel_log.captions, (std::vector<std::string>{"Serial port error"}));
    expect_port_dead();
}

TEST_F(PortFailure, WriteToAVanishedDeviceFailsWithinTheSend)
{
    open_port();
    peer.vanish();
    const std::vector<uint8_t> poll = poll_frame(3);
    Uart_send(PORT, poll.data());
    EXPECT_EQ(channel_log.failures, (std::vector<std::string>{"GetLastError() == ERROR_IO_PENDING"}));
    EXPECT_TRUE(channel_log.messages.empty());  // this check shows no message
    expect_port_dead();
}

TEST_F(PortFailure, ReopenAfterFailureStartsClean)
{
    open_port();
    peer.vanish();
    ASSERT_TRUE(pump([] { return !channel_log.failures.empty(); }, 3000));
    Uart_close();

    PtyPeer fresh;
    ASSERT_TRUE(fresh.ok());
    Uart_setpath(PORT, fresh.path().c_str());
    open_port();
    EXPECT_STREQ(Uart_failtext(), "");
    const std::vector<uint8_t> poll = poll_frame(2);
    std::vector<uint8_t> buffer(MINFRAME);
    Uart_send(PORT, poll.data());
    Uart_receive(PORT, buffer.data(), 1000);
    ASSERT_EQ(fresh.receive(MINFRAME, 1000), poll);
    fresh.send(answer_frame(2, 0x80));
    ASSERT_TRUE(pump([] { return !channel_log.results.empty(); }, 3000));
    EXPECT_EQ(channel_log.results[0], RX_OK);
    Uart_close();
}

// The link master ends the run from the failure callback, closing the port.
TEST_F(PortFailure, FailureCallbackMayCloseThePort)
{
    open_port();
    Uart_setfail([](const char* check) {
        channel_log.failures.emplace_back(check);
        Uart_close();
    });
    std::vector<uint8_t> buffer(MINFRAME);
    Uart_receive(PORT, buffer.data(), 1000);
    peer.vanish();
    ASSERT_TRUE(pump([] { return !channel_log.failures.empty(); }, 3000));
    EXPECT_EQ(event_count, 0);
    EXPECT_EQ(channel_log.failures.size(), 1u);
    EXPECT_TRUE(channel_log.results.empty());
}

TEST_F(Channel, QuietLineUsesAlmostNoCpu)
{
    open_port();
    std::vector<uint8_t> buffer(MINFRAME);
    Uart_receive(PORT, buffer.data(), 60000);  // armed, but the station says nothing
    const double cpu = cpu_seconds();
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
        Event_wait();
    const double wall = static_cast<double>(ms_since(start)) / 1000.0;
    EXPECT_GE(wall, 1.4);
    EXPECT_LT(cpu_seconds() - cpu, 0.1 * wall);
    EXPECT_TRUE(channel_log.results.empty());
}

}  // namespace
