// Fixture for the link master on a real channel: a simulated machine on a
// pseudo-terminal as COM1, a small pool and one transmit FIFO per station,
// and a trace of every frame sent and every answer received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "serial/event.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "wire/fifo.h"
#include "wire/frame.h"

namespace linktest {

struct Traced {
    int sent;
    std::vector<uint8_t> bytes;
    int result;
};

inline std::vector<Traced>& traced()
{
    static std::vector<Traced> log;
    return log;
}

inline void record(int sent, const uint8_t* frame, int length, int result)
{
    traced().push_back({sent, std::vector<uint8_t>(frame, frame + length), result});
}

// The trace as text, for failure messages.
inline std::string trace_text()
{
    std::string text;
    char item[64];
    for (const Traced& t : traced()) {
        std::snprintf(item, sizeof item, "%s st%d cmd%02X len%zu r%d\n", t.sent ? "TX" : "RX",
                      t.bytes.size() > 3 ? t.bytes[3] : -1, t.bytes.size() > 4 ? t.bytes[4] : 0,
                      t.bytes.size(), t.result);
        text += item;
    }
    return text;
}

inline std::vector<Traced> sent_frames()
{
    std::vector<Traced> out;
    for (const Traced& t : traced())
        if (t.sent)
            out.push_back(t);
    return out;
}

constexpr int POOL_SIZE = 8;
constexpr int PORT = 0;

class SimLink : public ::testing::Test {
protected:
    FrameBuffer buffers[POOL_SIZE];
    Fifo pool;
    Fifo tx[MAXSTATION];
    uint8_t status[MAXSTATION];
    std::unique_ptr<sim::Machine> machine;

    // Starts the machine (fast timings unless the options say otherwise)
    // and makes its device COM1.
    void start(sim::Options options = fast())
    {
        machine = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine->start(&error)) << error;
        Uart_setpath(PORT, machine->device().c_str());
        Fifo_initpool(&pool, "POOL", buffers, POOL_SIZE);
        for (Fifo& fifo : tx)
            Fifo_init(&fifo, "TX", 2);
        for (uint8_t& cell : status)
            cell = 0xEE;
        traced().clear();
        Link_settrace(record);
    }

    static sim::Options fast()
    {
        sim::Options options;
        options.erase_seconds = 0.05;
        options.program_seconds = 0.05;
        options.flash_erase_seconds = 0;
        return options;
    }

    void open()
    {
        ASSERT_EQ(Link_open(PORT, 0, &pool), 1);
    }

    void TearDown() override
    {
        Link_close();
        Link_settrace(nullptr);
        machine.reset();
    }

    // Lets the protocol run until `done` holds; false if that takes longer
    // than `seconds` (a bound that only catches a hang).
    bool pump(const std::function<bool()>& done, double seconds = 20)
    {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Event_wait();
        }
        return true;
    }

    // Builds a data frame for `station` in a pool buffer and queues it.
    void queue_data(int station, uint8_t sequence, uint32_t address, int count, uint8_t fill)
    {
        FrameBuffer* buf = nullptr;
        ASSERT_EQ(Fifo_get(&pool, &buf), 1);
        uint8_t* payload = &buf->frame[5];
        payload[0] = sequence;
        for (int i = 0; i < 4; ++i)
            payload[1 + i] = static_cast<uint8_t>(address >> (8 * i));
        for (int i = 0; i < count; ++i)
            payload[5 + i] = static_cast<uint8_t>(fill + i);
        buf->length = static_cast<uint16_t>(count + 5);
        Frame_build(buf->frame, static_cast<uint8_t>(station), CMD_DATA, buf->length);
        ASSERT_EQ(Fifo_put(&tx[station], &buf), 1);
    }

    size_t sent_count() const { return sent_frames().size(); }
};

inline std::vector<uint8_t> poll_frame(uint8_t station)
{
    std::vector<uint8_t> frame(8);
    Frame_build(frame.data(), station, CMD_POLL, 0);
    return frame;
}

}  // namespace linktest
