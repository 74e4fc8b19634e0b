/*
 * Collects in one global log what the channel reports through its callbacks, and drives the
 * channel for a test. SetUp clears the log and hooks it in before open_port() opens the port;
 * pump() then runs the event loop.
 */
#include "channel_fixture.h"

ChannelLog channel_log;

void Log_txdone()
{
    ++channel_log.txdone;
    if (channel_log.on_txdone)
        channel_log.on_txdone();
}

void Log_rxdone(uint16_t length, int32_t result)
{
    channel_log.lengths.push_back(length);
    channel_log.results.push_back(result);
    if (channel_log.on_rxdone)
        channel_log.on_rxdone(result);
}

namespace {

void log_failure(const char* check)
{
    channel_log.failures.emplace_back(check);
}

void log_notify(const char* caption, const char* text)
{
    channel_log.captions.emplace_back(caption);
    channel_log.messages.emplace_back(text);
}

}  // namespace

long ms_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void Channel::SetUp()
{
    channel_log = ChannelLog{};
    ASSERT_TRUE(peer.ok());
    Uart_setpath(PORT, peer.path().c_str());
    Uart_setnotify(log_notify);
    Uart_setfail(log_failure);
}

void Channel::TearDown()
{
    // Closed while the hooks are still in, so that what the close reports is logged. The log is
    // emptied last.
    Uart_close();
    Uart_setpath(PORT, nullptr);
    Uart_setnotify(nullptr);
    Uart_setfail(nullptr);
    channel_log = ChannelLog{};
}

void Channel::open_port()
{
    ASSERT_EQ(Uart_open(PORT, 1, Log_txdone, Log_rxdone), 1) << Uart_openerror();
    ASSERT_EQ(event_count, 3);
}

bool Channel::pump(const std::function<bool()>& done, int limit_ms)
{
    const auto start = std::chrono::steady_clock::now();
    // The limit is looked at only between waits, so a long Event_wait can overrun it.
    while (!done()) {
        if (ms_since(start) > limit_ms)
            return false;
        Event_wait();
    }
    return true;
}
