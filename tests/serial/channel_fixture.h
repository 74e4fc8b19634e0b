// A channel on COM1 opened over a pseudo-terminal, with everything that the
// channel reports to its user recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pty_peer.h"
#include "serial/event.h"
#include "serial/uart.h"
#include "wire/frame.h"

struct ChannelLog {
    int txdone = 0;
    std::vector<int32_t> results;
    std::vector<uint16_t> lengths;
    std::vector<std::string> failures;
    std::vector<std::string> captions;
    std::vector<std::string> messages;
    std::function<void()> on_txdone;
    std::function<void(int32_t)> on_rxdone;
};
extern ChannelLog channel_log;

void Log_txdone();
void Log_rxdone(uint16_t length, int32_t result);

inline std::vector<uint8_t> poll_frame(uint8_t station)
{
    std::vector<uint8_t> frame(MINFRAME);
    Frame_build(frame.data(), station, CMD_POLL, 0);
    return frame;
}

inline std::vector<uint8_t> answer_frame(uint8_t station, uint8_t answer)
{
    std::vector<uint8_t> frame(MINFRAME);
    Frame_build(frame.data(), station, answer, 0);
    return frame;
}

long ms_since(std::chrono::steady_clock::time_point start);

class Channel : public ::testing::Test {
protected:
    static constexpr int PORT = 0;

    void SetUp() override;
    void TearDown() override;

    // Opens COM1 on the pty; asserts success.
    void open_port();
    // Calls Event_wait until `done` holds or `limit_ms` has passed.
    bool pump(const std::function<bool()>& done, int limit_ms);

    PtyPeer peer;
};
