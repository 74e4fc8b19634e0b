// RS485 direction control, seen at the system-call boundary: a pty with an
// emulated UART (line_shim.h) records what the channel does to RTS and to
// the RS485 mode against the bytes leaving at 38400 baud.
#include <algorithm>
#include <cstdio>
#include <linux/serial.h>
#include <sys/sysmacros.h>

#include "channel_fixture.h"
#include "line_shim.h"
#include "link/link.h"
#include "serial/port_state.h"
#include "sim/sim.h"
#include "wire/fifo.h"

namespace {

using shim::Kind;
using shim::Record;

std::vector<uint8_t> frame_of(size_t size)
{
    std::vector<uint8_t> frame(size);
    for (size_t i = 5; i + 3 < size; ++i)
        frame[i] = static_cast<uint8_t>(i);
    Frame_build(frame.data(), 1, size == MINFRAME ? CMD_POLL : CMD_DATA, static_cast<uint16_t>(size - MINFRAME));
    return frame;
}

size_t count_of(const std::vector<Record>& log, Kind kind)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [kind](const Record& r) { return r.kind == kind; }));
}

bool touched_rts(const std::vector<Record>& log)
{
    return count_of(log, Kind::RtsUp) + count_of(log, Kind::RtsDown) > 0;
}

class Direction : public Channel {
protected:
    void TearDown() override
    {
        Channel::TearDown();
        shim::detach();
        Uart_setdirection(PORT, UART_DIRECTION_AUTO);
    }

    void open_with(const shim::Offers& offers, int mode)
    {
        shim::attach(peer.path(), offers);
        Uart_setdirection(PORT, mode);
        open_port();
    }

    // Sends a frame and lets the wait run until RTS has dropped after it.
    void send_and_settle(const std::vector<uint8_t>& frame)
    {
        const size_t drops = count_of(shim::records(), Kind::RtsDown);
        Uart_send(PORT, frame.data());
        ASSERT_TRUE(pump([drops] { return count_of(shim::records(), Kind::RtsDown) > drops && !shim::rts(); }, 3000))
            << "RTS did not drop after a frame of " << frame.size() << " bytes";
        peer.drain(0);
    }
};

// In rts mode RTS is up before the first byte of every frame and drops as
// soon as its last byte has left the transmitter: not earlier (the tail
// would be cut off) and not more than a millisecond later (a station may
// answer that soon). Looked up in the line status register, or, where the
// driver has none, waited for with the drain.
class RtsToggle : public Direction, public ::testing::WithParamInterface<bool> {};

TEST_P(RtsToggle, RaisedBeforeTheFirstByteDroppedWhenTheLastHasLeft)
{
    shim::Offers offers;
    offers.modem_lines = true;
    offers.lsr = GetParam();
    open_with(offers, UART_DIRECTION_RTS);
    EXPECT_EQ(Uart_directionused(PORT), UART_DIRECTION_RTS);
    EXPECT_FALSE(shim::rts()) << "RTS must be low between frames, from the open on";

    const size_t sizes[] = {MINFRAME, 100, MAXFRAME, MINFRAME, 30};
    for (size_t size : sizes)
        send_and_settle(frame_of(size));

    const std::vector<Record> log = shim::records();
    std::string text;
    size_t frames = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != Kind::Write)
            continue;
        ++frames;
        const Record& write = log[i];
        EXPECT_TRUE(write.rts) << "bytes written with RTS low";
        const auto up = std::find_if(log.rbegin() + static_cast<long>(log.size() - i), log.rend(),
                                     [](const Record& r) { return r.kind == Kind::RtsUp || r.kind == Kind::RtsDown; });
        ASSERT_NE(up, log.rend());
        EXPECT_EQ(up->kind, Kind::RtsUp);
        EXPECT_LT(up->at_ns, write.at_ns) << "RTS must rise before the first byte";
        const auto down = std::find_if(log.begin() + static_cast<long>(i) + 1, log.end(),
                                       [](const Record& r) { return r.kind == Kind::RtsUp || r.kind == Kind::RtsDown; });
        ASSERT_NE(down, log.end());
        ASSERT_EQ(down->kind, Kind::RtsDown);
        EXPECT_GE(down->at_ns, write.tx_end_ns) << "RTS dropped before the last byte had left";

        // Within a millisecond of the last byte, less the time the machine
        // let the wake that dropped it come late (tests run beside others).
        const auto wake = std::find_if(std::make_reverse_iterator(down), log.rend(),
                                       [](const Record& r) { return r.kind == Kind::Wake; });
        ASSERT_NE(wake, log.rend());
        const int64_t held_up = wake->asked_ns && wake->at_ns > wake->asked_ns ? wake->at_ns - wake->asked_ns : 0;
        const int64_t late = down->at_ns - write.tx_end_ns;
        EXPECT_LT(late - held_up, 1000000) << "RTS dropped " << late / 1000 << " us after the last byte of a "
                                           << write.bytes.size() << "-byte frame (the machine held the wait up "
                                           << held_up / 1000 << " us)";
        text += std::to_string(late / 1000) + "(" + std::to_string(held_up / 1000) + ") ";
    }
    EXPECT_EQ(frames, std::size(sizes));
    RecordProperty("rts_drop_after_last_byte_us", text);
    std::printf("RTS dropped after the last byte, us (held up by the machine): %s\n", text.c_str());

    Uart_close();
    EXPECT_FALSE(shim::rts()) << "RTS must be low after close";
}

INSTANTIATE_TEST_SUITE_P(Transmitter, RtsToggle, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LineStatusRegister" : "Drain"; });

// Close waits until the last frame has left, and only then puts the
// driver's RS485 mode and flags back: otherwise the tail of the disconnect
// frame goes out with the direction already switched.
class CloseAfterLastFrame : public Direction, public ::testing::WithParamInterface<int> {};

TEST_P(CloseAfterLastFrame, SettingsComeBackOnlyWhenTheTransmitterIsEmpty)
{
    shim::Offers offers;
    offers.modem_lines = true;
    offers.lsr = true;
    offers.rs485 = true;
    offers.serial_info = true;
    open_with(offers, GetParam());
    ASSERT_EQ(Uart_directionused(PORT), GetParam());

    const std::vector<uint8_t> frame = frame_of(MAXFRAME);  // about 300 ms on the wire
    Uart_send(PORT, frame.data());
    ASSERT_TRUE(pump([] { return channel_log.txdone == 1; }, 1000));
    Uart_close();

    const std::vector<Record> log = shim::records();
    const auto write = std::find_if(log.begin(), log.end(), [](const Record& r) { return r.kind == Kind::Write; });
    ASSERT_NE(write, log.end());
    const int64_t last_byte_gone = write->tx_end_ns;
    size_t restores = 0;
    bool rts_dropped = false;
    for (auto r = write + 1; r != log.end(); ++r) {
        if (r->kind == Kind::Rs485Set || r->kind == Kind::SerialSet) {
            ++restores;
            EXPECT_GE(r->at_ns, last_byte_gone)
                << (r->kind == Kind::Rs485Set ? "RS485 mode" : "serial flags") << " restored "
                << (last_byte_gone - r->at_ns) / 1000 << " us before the last byte had left";
            EXPECT_TRUE(GetParam() != UART_DIRECTION_RTS || rts_dropped) << "RTS must drop before the restore";
        }
        if (r->kind == Kind::RtsDown) {
            rts_dropped = true;
            EXPECT_GE(r->at_ns, last_byte_gone);
        }
    }
    // Kernel mode: RS485 and low latency come back; rts mode: low latency.
    EXPECT_EQ(restores, GetParam() == UART_DIRECTION_KERNEL ? 2u : 1u);
    EXPECT_EQ(rts_dropped, GetParam() == UART_DIRECTION_RTS);
    if (GetParam() == UART_DIRECTION_RTS) {
        EXPECT_FALSE(shim::rts());
    }
    EXPECT_TRUE(GetParam() != UART_DIRECTION_KERNEL || (log.back().kind == Kind::Rs485Set && log.back().flags == 0));
}

INSTANTIATE_TEST_SUITE_P(Mode, CloseAfterLastFrame, ::testing::Values(UART_DIRECTION_KERNEL, UART_DIRECTION_RTS),
                         [](const auto& info) { return std::string(Uart_directionname(info.param)); });

// Which control each request puts in force on what the device offers.
struct Pick {
    const char* name;
    int mode;
    bool modem_lines;
    bool rs485;
    int used;             // -1: the open fails
    const char* refusal;  // part of the reason when it fails
};

void PrintTo(const Pick& pick, std::ostream* os)
{
    *os << pick.name;
}

class DirectionPick : public Direction, public ::testing::WithParamInterface<Pick> {};

TEST_P(DirectionPick, ControlInForceAndWhatItTouches)
{
    const Pick& p = GetParam();
    shim::Offers offers;
    offers.modem_lines = p.modem_lines;
    offers.lsr = p.modem_lines;
    offers.rs485 = p.rs485;
    shim::attach(peer.path(), offers);
    Uart_setdirection(PORT, p.mode);
    const int opened = Uart_open(PORT, 1, Log_txdone, Log_rxdone);

    if (p.used < 0) {
        EXPECT_EQ(opened, 0);
        const std::string why = Uart_openerror();
        EXPECT_EQ(why.rfind(std::string("COM1 (") + peer.path() + "): ", 0), 0u) << why;
        EXPECT_NE(why.find(p.refusal), std::string::npos) << why;
        EXPECT_EQ(event_count, 0);
        return;
    }
    ASSERT_EQ(opened, 1) << Uart_openerror();
    EXPECT_EQ(Uart_directionused(PORT), p.used);
    const std::vector<uint8_t> frame = frame_of(40);
    Uart_send(PORT, frame.data());
    ASSERT_TRUE(pump([] { return channel_log.txdone == 1; }, 1000));
    EXPECT_EQ(peer.receive(frame.size(), 1000), frame);
    Uart_close();
    EXPECT_EQ(Uart_directionused(PORT), -1);

    const std::vector<Record> log = shim::records();
    EXPECT_EQ(touched_rts(log), p.used == UART_DIRECTION_RTS) << "RTS touched only in rts mode";
    if (p.used == UART_DIRECTION_RTS) {
        EXPECT_EQ(count_of(log, Kind::RtsUp), 1u);
        EXPECT_FALSE(shim::rts());
    }
    const auto rs485 = std::find_if(log.begin(), log.end(), [](const Record& r) { return r.kind == Kind::Rs485Set; });
    if (p.used == UART_DIRECTION_KERNEL) {
        ASSERT_NE(rs485, log.end());
        EXPECT_EQ(rs485->flags & (SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND),
                  static_cast<uint32_t>(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND));
        EXPECT_EQ(log.back().kind, Kind::Rs485Set);  // put back at close
        EXPECT_EQ(log.back().flags, 0u);
    } else {
        EXPECT_EQ(rs485, log.end()) << "the RS485 mode changed outside kernel mode";
    }
}

const Pick picks[] = {
    // A pseudo-terminal is the simulated machine: auto must leave it alone.
    {"AutoOnAPlainPtyDoesNothing", UART_DIRECTION_AUTO, false, false, UART_DIRECTION_NONE, nullptr},
    {"AutoTakesTheKernelsRs485Mode", UART_DIRECTION_AUTO, true, true, UART_DIRECTION_KERNEL, nullptr},
    // Modem lines alone: not an on-board UART, so like a USB adapter.
    {"AutoLeavesRtsAloneOffTheOnboardUart", UART_DIRECTION_AUTO, true, false, UART_DIRECTION_NONE, nullptr},
    {"KernelWhereTheDriverHasIt", UART_DIRECTION_KERNEL, false, true, UART_DIRECTION_KERNEL, nullptr},
    {"KernelWithoutRs485IsRefused", UART_DIRECTION_KERNEL, true, false, -1,
     "the driver has no RS485 mode for direction kernel; use --direction rts or auto (COM1.direction"},
    {"RtsWhereThereAreModemLines", UART_DIRECTION_RTS, true, true, UART_DIRECTION_RTS, nullptr},
    {"RtsWithoutModemLinesIsRefused", UART_DIRECTION_RTS, false, true, -1,
     "the device has no RTS line for direction rts; use --direction none or auto (COM1.direction"},
    {"NoneTouchesNothing", UART_DIRECTION_NONE, true, true, UART_DIRECTION_NONE, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Request, DirectionPick, ::testing::ValuesIn(picks),
                         [](const auto& info) { return std::string(info.param.name); });

// Where auto toggles RTS itself when the kernel has no RS485 mode: the
// on-board UARTs, by their device numbers.
TEST(DirectionAuto, TogglesRtsOnlyOnOnboardUarts)
{
    EXPECT_TRUE(Plat_onboarduart(makedev(4, 64)));    // ttyS0
    EXPECT_TRUE(Plat_onboarduart(makedev(4, 71)));    // ttyS7
    EXPECT_FALSE(Plat_onboarduart(makedev(4, 1)));    // tty1, a virtual console
    EXPECT_FALSE(Plat_onboarduart(makedev(188, 0)));  // ttyUSB0
    EXPECT_FALSE(Plat_onboarduart(makedev(166, 0)));  // ttyACM0
    EXPECT_FALSE(Plat_onboarduart(makedev(136, 3)));  // /dev/pts/3
}

TEST(DirectionNames, ParsedInAnyCaseAndNamed)
{
    const struct {
        const char* text;
        int mode;
    } cases[] = {{"auto", UART_DIRECTION_AUTO}, {"KERNEL", UART_DIRECTION_KERNEL}, {"Rts", UART_DIRECTION_RTS},
                 {"none", UART_DIRECTION_NONE}, {"", -1}, {"rts ", -1}, {"toggle", -1}, {nullptr, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(Uart_parsedirection(c.text), c.mode) << (c.text ? c.text : "(null)");
        if (c.mode >= 0) {
            EXPECT_EQ(Uart_parsedirection(Uart_directionname(c.mode)), c.mode);
        }
    }
    EXPECT_STREQ(Uart_directionname(UART_DIRECTION_NONE), "none");
    EXPECT_STREQ(Uart_directionname(7), "");

    EXPECT_EQ(Uart_direction(3), UART_DIRECTION_AUTO);  // the default
    Uart_setdirection(3, UART_DIRECTION_RTS);
    Uart_setdirection(3, 9);  // no such mode: ignored
    EXPECT_EQ(Uart_direction(3), UART_DIRECTION_RTS);
    EXPECT_EQ(Uart_direction(4), UART_DIRECTION_AUTO);  // per port
    Uart_setdirection(3, UART_DIRECTION_AUTO);
}

// The whole link on an emulated on-board line: Link_close returns only when
// the disconnect frame has left and RTS is down.
class LinkOnRtsLine : public ::testing::Test {
protected:
    void TearDown() override
    {
        Link_close();
        shim::detach();
        Uart_setdirection(0, UART_DIRECTION_AUTO);
        Uart_setpath(0, nullptr);
    }
};

TEST_F(LinkOnRtsLine, CloseReturnsWhenTheDisconnectFrameHasLeft)
{
    sim::Options options;
    options.flash_erase_seconds = 0;
    sim::Machine machine(options);
    std::string error;
    ASSERT_TRUE(machine.start(&error)) << error;
    shim::Offers offers;
    offers.modem_lines = true;
    offers.lsr = true;
    shim::attach(machine.device(), offers);
    Uart_setpath(0, machine.device().c_str());
    Uart_setdirection(0, UART_DIRECTION_RTS);

    FrameBuffer buffers[4];
    Fifo pool;
    Fifo tx;
    Fifo_initpool(&pool, "POOL", buffers, 4);
    Fifo_init(&tx, "TX", 2);
    uint8_t status = 0;
    ASSERT_EQ(Link_open(0, 0, &pool), 1);
    ASSERT_EQ(Link_attach(0, &tx, &status), 1);
    for (int i = 0; i < 200 && (Link_state() != LINK_CONNECTED || link_stats.ack_frames < 3); ++i)
        Event_wait();
    ASSERT_EQ(Link_state(), LINK_CONNECTED);
    ASSERT_EQ(Link_close(), 1);
    const int64_t returned = shim::now_ns();

    const std::vector<Record> log = shim::records();
    const auto last = std::find_if(log.rbegin(), log.rend(), [](const Record& r) { return r.kind == Kind::Write; });
    ASSERT_NE(last, log.rend());
    const std::vector<uint8_t> disconnect = {0x02, 0x08, 0x00, 0xFF, 0x58, 0x5F, 0x01, 0x04};
    EXPECT_EQ(last->bytes, disconnect);
    EXPECT_TRUE(last->rts);
    EXPECT_GE(returned, last->tx_end_ns) << "Link_close returned before the disconnect frame had left";
    const auto drop = std::find_if(log.rbegin(), last, [](const Record& r) { return r.kind == Kind::RtsDown; });
    ASSERT_NE(drop, last) << "RTS did not drop after the disconnect frame";
    EXPECT_GE(drop->at_ns, last->tx_end_ns);
    EXPECT_FALSE(shim::rts());
    for (const Record& r : log) {
        if (r.kind == Kind::Write) {
            EXPECT_TRUE(r.rts) << "a frame went out with RTS low";
        }
    }
}

}  // namespace
