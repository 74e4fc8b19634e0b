// The Win32 serial channel on COM1 under Wine, where COM1 is a pseudo-terminal
// with a scripted station (line_peer.py) on its other side: answers, time-outs,
// bad frames, bytes the driver holds at the deadline, the largest frame, an
// exclusive open, and a quiet port that must not keep the wait busy.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "serial/event.h"
#include "serial/uart.h"
#include "wire/frame.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

struct Log {
    int txdone = 0;
    std::vector<int32_t> results;
    std::vector<std::string> failures;
    std::vector<std::string> messages;
    bool again = false;  // the receive-done callback starts the next exchange
} log_;

Bytes next_request;
uint8_t answer_buffer[MINFRAME];

void on_txdone()
{
    ++log_.txdone;
}

void on_rxdone(uint16_t, int32_t result)
{
    log_.results.push_back(result);
    if (log_.again) {
        log_.again = false;
        Uart_receive(0, answer_buffer, 1000);
        Uart_send(0, next_request.data());
    }
}

void on_fail(const char* check)
{
    log_.failures.push_back(check);
}

void on_notify(const char*, const char* text)
{
    log_.messages.push_back(text);
}

Bytes answer(uint8_t station, uint8_t byte)
{
    Bytes frame(MINFRAME);
    Frame_build(frame.data(), station, byte, 0);
    return frame;
}

// A request to the peer: send `reply` back after `delay_ms`; the frame is
// padded to `total` bytes when that is larger.
Bytes request(const Bytes& reply, uint16_t delay_ms, uint16_t total = 0)
{
    const size_t payload = 5 + reply.size();
    const size_t length = std::max<size_t>(payload + 8, total);
    Bytes frame(length);
    uint8_t* p = frame.data() + 5;
    p[0] = 'R';
    p[1] = static_cast<uint8_t>(delay_ms);
    p[2] = static_cast<uint8_t>(delay_ms >> 8);
    p[3] = static_cast<uint8_t>(reply.size());
    p[4] = static_cast<uint8_t>(reply.size() >> 8);
    std::memcpy(p + 5, reply.data(), reply.size());
    for (size_t i = payload; i < length - 8; ++i)
        p[i] = static_cast<uint8_t>(i * 7);  // every byte value goes over the line
    Frame_build(frame.data(), 1, 'S', static_cast<uint16_t>(length - 8));
    return frame;
}

long ms_since(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class ComChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_ = Log{};
        std::memset(answer_buffer, 0xEE, sizeof answer_buffer);
        Uart_setnotify(on_notify);
        Uart_setfail(on_fail);
        Uart_setpath(0, nullptr);
        Uart_setpath(1, nullptr);
    }
    void TearDown() override { Uart_close(); }

    void open_port() { ASSERT_EQ(Uart_open(0, 1, on_txdone, on_rxdone), 1) << Uart_openerror(); }

    // The receive armed before the send, as the link master does.
    void exchange(const Bytes& frame, uint16_t timeout_ms)
    {
        Uart_receive(0, answer_buffer, timeout_ms);
        Uart_send(0, frame.data());
    }

    static bool pump(size_t results, int limit_ms)
    {
        const auto start = Clock::now();
        while (log_.results.size() < results && log_.failures.empty() && ms_since(start) < limit_ms)
            Event_wait();
        return log_.results.size() >= results;
    }
};

struct AnswerCase {
    const char* name;
    Bytes reply;
    uint16_t timeout_ms;
    int32_t result;
    uint32_t UartStats::*counter;  // the one counter that goes up; null: none
    long at_least_ms;              // the receive cannot end sooner
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

Bytes bad_checksum()
{
    Bytes frame = answer(1, 0x80);
    frame[4] = 0x81;
    return frame;
}

Bytes first_bytes(size_t n)
{
    Bytes frame = answer(1, 0x80);
    frame.resize(n);
    return frame;
}

Bytes twelve_bytes()
{
    Bytes frame(12);
    Frame_build(frame.data(), 1, 0x80, 4);
    return frame;
}

const AnswerCase answer_cases[] = {
    {"Sound", answer(1, 0x80), 1000, RX_OK, nullptr, 0},
    {"BadChecksum", bad_checksum(), 1000, RX_CHECKSUM_ERROR, &UartStats::frame_checksum_errors, 0},
    // Ends 200 ms after the fifth byte, long before the total time-out.
    {"FiveBytesThenSilence", first_bytes(5), 3000, RX_LENGTH_ERROR, &UartStats::frame_length_errors, 180},
    {"TwelveBytesWhereEightAreAwaited", twelve_bytes(), 1000, RX_LENGTH_ERROR, &UartStats::frame_length_errors, 0},
    {"NoAnswer", {}, 400, RX_TIMEOUT, &UartStats::frame_timeout_errors, 300},
};

class Answers : public ComChannel, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, ResultCodeCounterAndBytes)
{
    const AnswerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_port());
    const auto start = Clock::now();
    exchange(request(c.reply, 0), c.timeout_ms);
    ASSERT_TRUE(pump(1, 5000)) << (log_.failures.empty() ? "no result" : log_.failures[0]);
    const long ms = ms_since(start);
    EXPECT_EQ(log_.txdone, 1);
    EXPECT_EQ(log_.results, (std::vector<int32_t>{c.result}));
    EXPECT_GE(ms, c.at_least_ms);
    EXPECT_LT(ms, c.timeout_ms + 2000L);
    for (size_t i = 0; i < c.reply.size() && i < MINFRAME; ++i)
        EXPECT_EQ(answer_buffer[i], c.reply[i]) << "byte " << i;

    UartStats expected{};
    if (c.counter)
        expected.*c.counter = 1;
    EXPECT_EQ(uart_stats.frame_timeout_errors, expected.frame_timeout_errors);
    EXPECT_EQ(uart_stats.frame_length_errors, expected.frame_length_errors);
    EXPECT_EQ(uart_stats.frame_checksum_errors, expected.frame_checksum_errors);
    EXPECT_EQ(uart_stats.line_status_errors, 0u);
    EXPECT_TRUE(log_.failures.empty());
    EXPECT_TRUE(log_.messages.empty());

    // Whatever was left over is purged by the next receive: the next
    // exchange is clean.
    exchange(request(answer(1, 0x06), 0), 1000);
    ASSERT_TRUE(pump(2, 5000));
    EXPECT_EQ(log_.results.back(), RX_OK);
    EXPECT_EQ(answer_buffer[4], 0x06);
}

INSTANTIATE_TEST_SUITE_P(Peer, Answers, ::testing::ValuesIn(answer_cases),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

TEST_F(ComChannel, LargestFrameLeavesWholeWithEveryByteValue)
{
    ASSERT_NO_FATAL_FAILURE(open_port());
    // The peer answers 0x06 only when the 1037 bytes arrived whole and sound.
    exchange(request(answer(1, 0x06), 0, MAXFRAME), 1000);
    ASSERT_TRUE(pump(1, 5000));
    EXPECT_EQ(log_.txdone, 1);
    EXPECT_EQ(log_.results, (std::vector<int32_t>{RX_OK}));
    EXPECT_EQ(answer_buffer[3], 1);
    EXPECT_EQ(answer_buffer[4], 0x06);
}

TEST_F(ComChannel, BytesTheDriverHoldsWhenATimedOutReadIsHandledAreTaken)
{
    ASSERT_NO_FATAL_FAILURE(open_port());
    // The read times out after 150 ms; the answer comes at 400 ms, while
    // this thread is not yet back in the wait.
    exchange(request(answer(1, 0x80), 400), 150);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(pump(1, 3000));
    EXPECT_EQ(log_.results, (std::vector<int32_t>{RX_OK}));
    EXPECT_EQ(answer_buffer[4], 0x80);
    EXPECT_EQ(uart_stats.frame_timeout_errors, 0u);
}

TEST_F(ComChannel, ReceiveDoneCallbackStartsTheNextExchange)
{
    ASSERT_NO_FATAL_FAILURE(open_port());
    next_request = request(answer(1, 0x81), 0);
    log_.again = true;
    exchange(request(answer(1, 0x80), 0), 1000);
    ASSERT_TRUE(pump(2, 5000));
    EXPECT_EQ(log_.txdone, 2);
    EXPECT_EQ(log_.results, (std::vector<int32_t>{RX_OK, RX_OK}));
    EXPECT_EQ(answer_buffer[4], 0x81);
}

TEST_F(ComChannel, PortNamesAndDirection)
{
    EXPECT_STREQ(Uart_path(0), "\\\\.\\COM1");
    EXPECT_STREQ(Uart_label(0), "COM1");
    EXPECT_STREQ(Uart_path(7), "\\\\.\\COM8");
    ASSERT_NO_FATAL_FAILURE(open_port());
    // Wine's COM port on a pseudo-terminal has no RTS toggle: SetCommState
    // refuses it as "not supported" (a driver of a USB adapter does the
    // same). auto keeps RTS low, reports that, and says why; the port works.
    EXPECT_EQ(Uart_directionused(0), UART_DIRECTION_NONE);
    EXPECT_EQ(std::string(Uart_directionnote(0)),
              "the driver has no RTS toggle: RTS stays low (direction none), and the adapter must switch the "
              "RS485 driver by itself");
    exchange(request(answer(1, 0x80), 0), 1000);
    ASSERT_TRUE(pump(1, 5000));
    EXPECT_EQ(log_.results, (std::vector<int32_t>{RX_OK}));
}

struct DirectionRequest {
    const char* name;
    int mode;
    const char* refusal;  // null: the port opens, with RTS low
};

void PrintTo(const DirectionRequest& c, std::ostream* os)
{
    *os << c.name;
}

class DirectionRequests : public ComChannel, public ::testing::WithParamInterface<DirectionRequest> {
protected:
    void TearDown() override
    {
        ComChannel::TearDown();
        Uart_setdirection(0, UART_DIRECTION_AUTO);
    }
};

// A driver without the RTS toggle: none opens as it should (it is the mode
// for such adapters); kernel and rts, which need the toggle, are refused
// with the reason instead of opening with a direction not in force.
TEST_P(DirectionRequests, OnADriverWithoutTheRtsToggle)
{
    const DirectionRequest& r = GetParam();
    Uart_setdirection(0, r.mode);
    const int opened = Uart_open(0, 1, on_txdone, on_rxdone);
    if (r.refusal) {
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(std::string(Uart_openerror()), std::string("COM1: ") + r.refusal);
        EXPECT_EQ(event_count, 0);
        return;
    }
    ASSERT_EQ(opened, 1) << Uart_openerror();
    EXPECT_EQ(Uart_directionused(0), UART_DIRECTION_NONE);
    EXPECT_STREQ(Uart_directionnote(0), "");
    exchange(request(answer(1, 0x80), 0), 1000);
    ASSERT_TRUE(pump(1, 5000));
    EXPECT_EQ(log_.results, (std::vector<int32_t>{RX_OK}));
}

INSTANTIATE_TEST_SUITE_P(
    Mode, DirectionRequests,
    ::testing::Values(
        DirectionRequest{"None", UART_DIRECTION_NONE, nullptr},
        DirectionRequest{"Kernel", UART_DIRECTION_KERNEL,
                         "the driver has no RTS toggle for direction kernel; use --direction none or auto"},
        DirectionRequest{"Rts", UART_DIRECTION_RTS,
                         "the driver has no RTS toggle for direction rts; use --direction none or auto"}),
    [](const ::testing::TestParamInfo<DirectionRequest>& info) { return info.param.name; });

// The settings found at open come back at close, once the last frame has
// left (the peer answers the largest frame only when it arrived whole).
TEST_F(ComChannel, CloseBringsTheOldSettingsBackAfterTheLastFrame)
{
    auto baud_of_com1 = [](DWORD set) {
        HANDLE h = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(h, &dcb));
        if (set) {
            dcb.BaudRate = set;
            EXPECT_TRUE(SetCommState(h, &dcb));
            EXPECT_TRUE(GetCommState(h, &dcb));
        }
        CloseHandle(h);
        return dcb.BaudRate;
    };
    ASSERT_EQ(baud_of_com1(CBR_9600), static_cast<DWORD>(CBR_9600));
    ASSERT_NO_FATAL_FAILURE(open_port());
    exchange(request(answer(1, 0x06), 0, MAXFRAME), 1000);
    ASSERT_TRUE(pump(1, 5000));
    EXPECT_EQ(log_.results, (std::vector<int32_t>{RX_OK}));
    EXPECT_EQ(answer_buffer[4], 0x06);
    Uart_close();
    EXPECT_EQ(baud_of_com1(0), static_cast<DWORD>(CBR_9600));
}

TEST_F(ComChannel, PortHeldByAnotherOpenIsRefusedAndCountersStay)
{
    ASSERT_NO_FATAL_FAILURE(open_port());
    uart_stats.frame_timeout_errors = 7;
    Uart_setpath(1, "\\\\.\\COM1");
    EXPECT_EQ(Uart_open(1, 1, on_txdone, on_rxdone), 0);
    const std::string why = Uart_openerror();
    EXPECT_EQ(why.rfind("COM2 (\\\\.\\COM1): in use by another program (", 0), 0u) << why;
    EXPECT_EQ(uart_stats.frame_timeout_errors, 7u);
    // The first open goes on working.
    exchange(request(answer(1, 0x80), 0), 1000);
    ASSERT_TRUE(pump(1, 5000));
    EXPECT_EQ(log_.results, (std::vector<int32_t>{RX_OK}));
}

TEST_F(ComChannel, MissingDeviceIsNamedWithTheSystemsReason)
{
    Uart_setpath(1, "\\\\.\\TERVAKNONE", 1);
    EXPECT_EQ(Uart_open(1, 1, on_txdone, on_rxdone), 0);
    const std::string why = Uart_openerror();
    EXPECT_EQ(why.rfind("\\\\.\\TERVAKNONE: no such device (", 0), 0u) << why;
    EXPECT_GT(why.size(), std::string("\\\\.\\TERVAKNONE: no such device ()").size());
    EXPECT_EQ(event_count, 0);
}

TEST_F(ComChannel, QuietOpenPortLetsTheWaitTimeOut)
{
    ASSERT_NO_FATAL_FAILURE(open_port());
    // A line-status wait that the driver cannot serve must not come back
    // again and again: four waits on a quiet port each run their time-out
    // (one may end early, when that wait ends).
    const auto start = Clock::now();
    for (int i = 0; i < 4; ++i)
        Event_wait();
    EXPECT_GE(ms_since(start), 3 * EVENT_TIMEOUT_MS - 50);
    EXPECT_TRUE(log_.failures.empty());
    EXPECT_EQ(log_.txdone, 0);
    EXPECT_TRUE(log_.results.empty());
}

TEST_F(ComChannel, CancelledReceiveCompletesNothing)
{
    ASSERT_NO_FATAL_FAILURE(open_port());
    Uart_receive(0, answer_buffer, 1000);
    Uart_receive(0, nullptr, 0);
    const auto start = Clock::now();
    Event_wait();
    Event_wait();
    EXPECT_GE(ms_since(start), EVENT_TIMEOUT_MS - 50);
    EXPECT_TRUE(log_.results.empty());
    EXPECT_TRUE(log_.failures.empty());
}

TEST_F(ComChannel, CloseTwiceAndReopen)
{
    ASSERT_NO_FATAL_FAILURE(open_port());
    Uart_close();
    EXPECT_EQ(event_count, 0);
    Uart_close();
    ASSERT_NO_FATAL_FAILURE(open_port());
    EXPECT_EQ(event_count, 3);
    exchange(request(answer(1, 0x80), 0), 1000);
    ASSERT_TRUE(pump(1, 5000));
    EXPECT_EQ(log_.results, (std::vector<int32_t>{RX_OK}));
}

}  // namespace
