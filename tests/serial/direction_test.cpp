// RS485 direction control, seen at the system-call boundary: a pty with an
// emulated UART (line_shim.h) records what the channel does to RTS, to the
// RS485 mode and to the line settings against the bytes leaving at 38400
// baud; a fake sysfs (fake_kernel.h) tells what kind of port it is.
#include <algorithm>
#include <cstdio>
#include <linux/serial.h>
#include <memory>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "base/fatal.h"
#include "channel_fixture.h"
#include "fake_kernel.h"
#include "line_shim.h"
#include "link/link.h"
#include "serial/port_list.h"
#include "serial/port_state.h"
#include "sim/sim.h"
#include "wire/fifo.h"

namespace {

using shim::Kind;
using shim::Record;
using Log = std::vector<Record>;

// How much later than its bytes' time on the wire the emulated transmitter
// finishes: the line status register, not the clock, must decide.
constexpr int64_t LATE_NS = 3000000;

std::vector<uint8_t> frame_of(size_t size)
{
    std::vector<uint8_t> frame(size);
    for (size_t i = 5; i + 3 < size; ++i)
        frame[i] = static_cast<uint8_t>(i);
    Frame_build(frame.data(), 1, size == MINFRAME ? CMD_POLL : CMD_DATA, static_cast<uint16_t>(size - MINFRAME));
    return frame;
}

size_t count_of(const Log& log, Kind kind)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [kind](const Record& r) { return r.kind == kind; }));
}

bool is_rts(const Record& r)
{
    return r.kind == Kind::RtsUp || r.kind == Kind::RtsDown;
}

// Index of the first record at or after `from` that `match` takes; log.size() when none.
template <typename Match>
size_t next_of(const Log& log, size_t from, Match match)
{
    for (size_t i = from; i < log.size(); ++i)
        if (match(log[i]))
            return i;
    return log.size();
}

// How each frame's RTS drop came about, checked against the emulated
// transmitter. The checks look at what the program asked for and in which
// order, never at how fast the machine let it run, so that they hold under
// any load; how late the drop actually came is measured and returned.
struct DropTiming {
    std::string text;      // per frame: microseconds from the last stop bit to the drop
    int64_t worst_ns = 0;  // the latest drop, less the time the scheduler held the sender up
};

void check_frames(const Log& log, bool lsr, int64_t late_ns, size_t frames_expected, DropTiming* timing)
{
    size_t frames = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != Kind::Write)
            continue;
        ++frames;
        const Record& write = log[i];
        const std::string frame = std::to_string(write.bytes.size()) + "-byte frame " + std::to_string(frames);
        EXPECT_TRUE(write.rts) << frame << " written with RTS low";
        // RTS rose before the first byte, by the thread that wrote it.
        size_t up = log.size();
        for (size_t k = i; k-- > 0;)
            if (is_rts(log[k])) {
                up = k;
                break;
            }
        ASSERT_LT(up, log.size()) << frame;
        EXPECT_EQ(log[up].kind, Kind::RtsUp) << frame;
        EXPECT_EQ(log[up].tid, write.tid) << frame;

        const size_t down = next_of(log, i + 1, is_rts);
        ASSERT_LT(down, log.size()) << frame << ": RTS never dropped";
        ASSERT_EQ(log[down].kind, Kind::RtsDown) << frame;
        const Record& drop = log[down];
        const pid_t sender = drop.tid;
        EXPECT_EQ(sender, write.tid) << frame;
        EXPECT_GE(drop.at_ns, write.tx_end_ns) << frame << ": RTS dropped " << (write.tx_end_ns - drop.at_ns) / 1000
                                               << " us before the last stop bit";

        // The sender's own records between the write and the drop.
        std::vector<size_t> mine;
        for (size_t k = i + 1; k < down; ++k)
            if (log[k].tid == sender && (log[k].kind == Kind::Sleep || log[k].kind == Kind::Lsr || log[k].kind == Kind::Drain))
                mine.push_back(k);
        ASSERT_FALSE(mine.empty()) << frame << ": RTS dropped without a look at the transmitter";
        const Record& decided = log[mine.back()];
        if (lsr) {
            // Dropped on the first look that saw the transmitter empty, and
            // at once: no sleep between that look and the drop.
            ASSERT_EQ(decided.kind, Kind::Lsr) << frame;
            EXPECT_TRUE(decided.flags & TIOCSER_TEMT) << frame;
            for (size_t k : mine)
                if (log[k].kind == Kind::Lsr && k != mine.back()) {
                    EXPECT_FALSE(log[k].flags & TIOCSER_TEMT) << frame << ": an empty transmitter was seen and RTS kept up";
                }
            // The first look was due by the time the frame's bytes had
            // left an idle line (its own estimate, not later), and after
            // each look that found the transmitter busy the sender slept
            // no more than 100 us before the next.
            const Record& first_sleep = log[mine.front()];
            ASSERT_EQ(first_sleep.kind, Kind::Sleep) << frame;
            EXPECT_LE(first_sleep.asked_ns, write.tx_end_ns - late_ns)
                << frame << ": the first look was due " << (first_sleep.asked_ns - (write.tx_end_ns - late_ns)) / 1000
                << " us after the bytes' time on the wire";
            for (size_t m = 0; m + 1 < mine.size(); ++m) {
                if (log[mine[m]].kind != Kind::Lsr)
                    continue;
                const Record& pause = log[mine[m + 1]];
                ASSERT_EQ(pause.kind, Kind::Sleep) << frame;
                EXPECT_LE(pause.asked_ns - pause.called_ns, 100000)
                    << frame << ": after a look at a busy transmitter the sender slept "
                    << (pause.asked_ns - pause.called_ns) / 1000 << " us";
            }
        } else {
            // Without the register the drain decides, and the drop follows it.
            EXPECT_EQ(decided.kind, Kind::Drain) << frame;
            EXPECT_GE(decided.at_ns, write.tx_end_ns) << frame;
        }
        // How late, less how late the scheduler woke the sender from its
        // last sleep: the part the program itself adds.
        int64_t held_up = 0;
        for (size_t k : mine)
            if (log[k].kind == Kind::Sleep && log[k].at_ns > log[k].asked_ns)
                held_up = log[k].at_ns - log[k].asked_ns;
        const int64_t late = drop.at_ns - write.tx_end_ns;
        timing->worst_ns = std::max(timing->worst_ns, late - held_up);
        timing->text += std::to_string(late / 1000) + "(" + std::to_string(held_up / 1000) + ") ";
    }
    EXPECT_EQ(frames, frames_expected);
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
};

// In rts mode RTS is up before the first byte of every frame and drops as
// soon as its last stop bit has left the transmitter: not earlier (the tail
// would be cut off) and promptly after (a station may answer within a
// millisecond). The emulated transmitter finishes 3 ms later than the
// frame's time on the wire: only the line status register, or where the
// driver has none the drain, may decide.
class RtsToggle : public Direction, public ::testing::WithParamInterface<bool> {};

TEST_P(RtsToggle, RaisedBeforeTheFirstByteDroppedWhenTheTransmitterIsEmpty)
{
    shim::Offers offers;
    offers.modem_lines = true;
    offers.lsr = GetParam();
    offers.late_ns = LATE_NS;
    open_with(offers, UART_DIRECTION_RTS);
    EXPECT_EQ(Uart_directionused(PORT), UART_DIRECTION_RTS);
    EXPECT_FALSE(shim::rts()) << "RTS must be low between frames, from the open on";

    const size_t sizes[] = {MINFRAME, 100, MAXFRAME, MINFRAME, 30};
    for (size_t size : sizes) {
        const size_t drops = count_of(shim::records(), Kind::RtsDown);
        const std::vector<uint8_t> frame = frame_of(size);
        const int done = channel_log.txdone;
        Uart_send(PORT, frame.data());
        ASSERT_TRUE(pump([done] { return channel_log.txdone > done; }, 3000));
        // The drop needs nothing of the loop: wait for it without pumping.
        for (int ms = 0; ms < 5000 && (shim::rts() || count_of(shim::records(), Kind::RtsDown) == drops); ++ms)
            usleep(1000);
        ASSERT_FALSE(shim::rts()) << "RTS still up after a frame of " << size << " bytes";
        peer.drain(0);
    }

    DropTiming timing;
    check_frames(shim::records(), GetParam(), LATE_NS, std::size(sizes), &timing);
    RecordProperty("rts_drop_after_last_byte_us", timing.text);
    std::printf("RTS dropped after the last stop bit, us (the scheduler held the sender up): %s; the latest less the scheduler's part: %lld us\n",
                timing.text.c_str(), static_cast<long long>(timing.worst_ns / 1000));

    Uart_close();
    EXPECT_FALSE(shim::rts()) << "RTS must be low after close";
}

INSTANTIATE_TEST_SUITE_P(Transmitter, RtsToggle, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "LineStatusRegister" : "Drain"; });

// Close waits until the last frame has left, lowers RTS, and only then puts
// the driver's RS485 mode, its flags and the old line settings back:
// otherwise the tail of the disconnect frame goes out with the direction or
// the baud rate already switched. The line settings in force have the
// hang-up on close, so that the kernel lowers RTS if the program dies.
class CloseAfterLastFrame : public Direction, public ::testing::WithParamInterface<int> {};

TEST_P(CloseAfterLastFrame, RtsLowAndSettingsBackOnlyWhenTheTransmitterIsEmpty)
{
    shim::Offers offers;
    offers.modem_lines = true;
    offers.lsr = true;
    offers.rs485 = true;
    offers.serial_info = true;
    offers.late_ns = LATE_NS;
    open_with(offers, GetParam());
    ASSERT_EQ(Uart_directionused(PORT), GetParam());

    const std::vector<uint8_t> frame = frame_of(MAXFRAME);  // about 300 ms on the wire
    Uart_send(PORT, frame.data());
    ASSERT_TRUE(pump([] { return channel_log.txdone == 1; }, 1000));
    Uart_close();

    const Log log = shim::records();
    const auto settings = std::find_if(log.begin(), log.end(), [](const Record& r) { return r.kind == Kind::Settings; });
    ASSERT_NE(settings, log.end());
    EXPECT_TRUE(settings->flags & HUPCL) << "the port must hang up (lower RTS) when its last descriptor closes";
    const auto write = std::find_if(log.begin(), log.end(), [](const Record& r) { return r.kind == Kind::Write; });
    ASSERT_NE(write, log.end());
    const int64_t last_byte_gone = write->tx_end_ns;
    size_t restores = 0;
    bool rts_low = false;
    bool rs485_back = false;
    for (auto r = write + 1; r != log.end(); ++r) {
        if (r->kind == Kind::RtsDown) {
            rts_low = true;
            EXPECT_GE(r->at_ns, last_byte_gone);
            EXPECT_TRUE(GetParam() != UART_DIRECTION_KERNEL || rs485_back)
                << "RTS lowered while the kernel's RS485 mode still holds it";
        }
        if (r->kind == Kind::Rs485Set)
            rs485_back = true;
        if (r->kind == Kind::Rs485Set || r->kind == Kind::SerialSet || r->kind == Kind::Settings) {
            ++restores;
            EXPECT_GE(r->at_ns, last_byte_gone) << "a setting came back " << (last_byte_gone - r->at_ns) / 1000
                                                << " us before the last byte had left";
        }
        if (r->kind == Kind::SerialSet || r->kind == Kind::Settings) {
            EXPECT_TRUE(rts_low) << "the old settings came back with RTS still up";
        }
    }
    // Kernel mode: RS485, low latency and the line settings come back;
    // otherwise the last two.
    EXPECT_EQ(restores, GetParam() == UART_DIRECTION_KERNEL ? 3u : 2u);
    EXPECT_TRUE(rts_low);
    EXPECT_FALSE(shim::rts());
    if (GetParam() == UART_DIRECTION_KERNEL) {
        EXPECT_EQ(shim::rs485_flags(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Mode, CloseAfterLastFrame,
                         ::testing::Values(UART_DIRECTION_KERNEL, UART_DIRECTION_RTS, UART_DIRECTION_NONE),
                         [](const auto& info) { return std::string(Uart_directionname(info.param)); });

// Which control each request puts in force on what the device offers and
// on what kind of port sysfs says it is.
struct Pick {
    const char* name;
    int mode;
    bool modem_lines;
    bool rs485_get;  // TIOCGRS485 answered (the serial core answers it for every port)
    bool rs485;      // the driver has the mode: TIOCSRS485 taken
    int bus;         // FakeKernel::Bus, or -1: not in sysfs (a plain pseudo-terminal)
    const char* tty;
    int used;             // -1: the open fails
    const char* refusal;  // part of the reason when it fails
};

void PrintTo(const Pick& pick, std::ostream* os)
{
    *os << pick.name;
}

class DirectionPick : public Direction, public ::testing::WithParamInterface<Pick> {};

TEST_P(DirectionPick, ControlInForceAndWhatItDoesToRts)
{
    const Pick& p = GetParam();
    FakeKernel kernel;
    if (p.bus >= 0)
        kernel.add_tty(device_number(peer.path()), p.tty, static_cast<FakeKernel::Bus>(p.bus));
    shim::Offers offers;
    offers.modem_lines = p.modem_lines;
    offers.lsr = p.modem_lines;
    offers.rs485 = p.rs485;
    offers.rs485_get = p.rs485_get;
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

    const Log log = shim::records();
    const size_t write = next_of(log, 0, [](const Record& r) { return r.kind == Kind::Write; });
    ASSERT_LT(write, log.size());
    // Raised only in rts mode, once for the one frame; low from the setup
    // on and after close wherever there is an RTS line.
    EXPECT_EQ(count_of(log, Kind::RtsUp), p.used == UART_DIRECTION_RTS ? 1u : 0u);
    if (p.modem_lines && p.used != UART_DIRECTION_KERNEL) {
        const size_t first_rts = next_of(log, 0, is_rts);
        ASSERT_LT(first_rts, write) << "RTS left as the open raised it";
        EXPECT_EQ(log[first_rts].kind, Kind::RtsDown);
        EXPECT_EQ(log[write].rts, p.used == UART_DIRECTION_RTS) << "the frame went out with RTS in the wrong state";
    }
    if (p.used == UART_DIRECTION_KERNEL) {
        EXPECT_EQ(next_of(log, 0, is_rts), next_of(log, write, is_rts)) << "RTS touched while the driver switches it";
    }
    if (p.modem_lines) {
        EXPECT_FALSE(shim::rts());
    }
    const auto rs485 = std::find_if(log.begin(), log.end(), [](const Record& r) { return r.kind == Kind::Rs485Set; });
    if (p.used == UART_DIRECTION_KERNEL) {
        ASSERT_NE(rs485, log.end());
        EXPECT_EQ(rs485->flags & (SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND),
                  static_cast<uint32_t>(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND));
        EXPECT_EQ(shim::rs485_flags(), 0u);  // put back at close
    } else {
        EXPECT_EQ(rs485, log.end()) << "the RS485 mode changed outside kernel mode";
    }
}

constexpr int PTY = -1;
constexpr int PNP = static_cast<int>(FakeKernel::Bus::Pnp);
constexpr int PLATFORM = static_cast<int>(FakeKernel::Bus::Platform);
constexpr int AMBA = static_cast<int>(FakeKernel::Bus::Amba);
constexpr int PCI = static_cast<int>(FakeKernel::Bus::Pci);
constexpr int SERIAL_BASE = static_cast<int>(FakeKernel::Bus::SerialBase);
constexpr int USB_SERIAL = static_cast<int>(FakeKernel::Bus::UsbSerial);
constexpr int USB_ACM = static_cast<int>(FakeKernel::Bus::UsbAcm);
constexpr int VIRTUAL = static_cast<int>(FakeKernel::Bus::Virtual);

const Pick picks[] = {
    // A pseudo-terminal is the simulated machine: auto leaves it alone.
    {"AutoOnAPlainPtyDoesNothing", UART_DIRECTION_AUTO, false, false, false, PTY, "", UART_DIRECTION_NONE, nullptr},
    {"AutoTakesTheKernelsRs485Mode", UART_DIRECTION_AUTO, true, true, true, PNP, "ttyS1", UART_DIRECTION_KERNEL, nullptr},
    // On-board UARTs without the kernel's mode, by their bus, whatever their name.
    {"AutoTogglesRtsOnThePcsOwnUart", UART_DIRECTION_AUTO, true, true, false, PNP, "ttyS1", UART_DIRECTION_RTS, nullptr},
    {"AutoTogglesRtsOnARaspberryPiPl011", UART_DIRECTION_AUTO, true, true, false, AMBA, "ttyAMA0", UART_DIRECTION_RTS, nullptr},
    {"AutoTogglesRtsOnAnImxUart", UART_DIRECTION_AUTO, true, true, false, PLATFORM, "ttymxc1", UART_DIRECTION_RTS, nullptr},
    {"AutoTogglesRtsOnAPciCard", UART_DIRECTION_AUTO, true, true, false, PCI, "ttyS4", UART_DIRECTION_RTS, nullptr},
    {"AutoTogglesRtsBehindASerialCorePort", UART_DIRECTION_AUTO, true, true, false, SERIAL_BASE, "ttyS0", UART_DIRECTION_RTS, nullptr},
    // Adapters switch by themselves: RTS stays low.
    {"AutoKeepsRtsLowOnAUsbAdapter", UART_DIRECTION_AUTO, true, false, false, USB_SERIAL, "ttyUSB0", UART_DIRECTION_NONE, nullptr},
    {"AutoKeepsRtsLowOnACdcAcmAdapter", UART_DIRECTION_AUTO, true, false, false, USB_ACM, "ttyACM0", UART_DIRECTION_NONE, nullptr},
    {"AutoKeepsRtsLowOnAUsbAdapterNamedLikeAUart", UART_DIRECTION_AUTO, true, false, false, USB_SERIAL, "ttyS9", UART_DIRECTION_NONE, nullptr},
    {"AutoKeepsRtsLowWithoutADevice", UART_DIRECTION_AUTO, true, false, false, VIRTUAL, "ttyS2", UART_DIRECTION_NONE, nullptr},
    {"KernelWhereTheDriverHasIt", UART_DIRECTION_KERNEL, false, true, true, PTY, "", UART_DIRECTION_KERNEL, nullptr},
    // Kernels since 6.0 answer TIOCGRS485 on every port: only TIOCSRS485 tells.
    {"KernelWithoutRs485IsRefused", UART_DIRECTION_KERNEL, true, true, false, PNP, "ttyS1", -1,
     "the driver has no RS485 mode for direction kernel; use --direction rts or auto (COM1.direction"},
    {"RtsWhereThereAreModemLines", UART_DIRECTION_RTS, true, true, true, USB_SERIAL, "ttyUSB0", UART_DIRECTION_RTS, nullptr},
    {"RtsWithoutModemLinesIsRefused", UART_DIRECTION_RTS, false, true, true, PTY, "", -1,
     "the device has no RTS line for direction rts; use --direction none or auto (COM1.direction"},
    {"NoneKeepsRtsLow", UART_DIRECTION_NONE, true, true, true, PNP, "ttyS1", UART_DIRECTION_NONE, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Request, DirectionPick, ::testing::ValuesIn(picks),
                         [](const auto& info) { return std::string(info.param.name); });

// Kernel mode keeps the polarity the board's description gave the driver
// (an active-low driver enable has RTS_AFTER_SEND), and keeps the receiver
// off while sending: our own echoed frame must not pass for the answer.
struct Polarity {
    const char* name;
    uint32_t board;    // the flags the driver has
    uint32_t running;  // the flags while we run
    uint32_t after;    // the flags after close
};

void PrintTo(const Polarity& polarity, std::ostream* os)
{
    *os << polarity.name;
}

class KernelPolarity : public Direction, public ::testing::WithParamInterface<Polarity> {};

TEST_P(KernelPolarity, TheBoardsPolarityStaysAndTheEchoIsNotReceived)
{
    const Polarity& p = GetParam();
    shim::Offers offers;
    offers.rs485 = true;
    offers.rs485_flags = p.board;
    for (int run = 1; run <= 2; ++run) {
        open_with(offers, UART_DIRECTION_KERNEL);
        EXPECT_EQ(shim::rs485_flags(), p.running) << "run " << run;
        Uart_close();
        EXPECT_EQ(shim::rs485_flags(), p.after) << "run " << run;
        // The next run finds what this one left.
        offers.rs485_flags = shim::rs485_flags();
    }
}

constexpr uint32_t ON = SER_RS485_ENABLED;
constexpr uint32_t ON_SEND = SER_RS485_RTS_ON_SEND;
constexpr uint32_t AFTER_SEND = SER_RS485_RTS_AFTER_SEND;
constexpr uint32_t RX_DURING_TX = SER_RS485_RX_DURING_TX;

const Polarity polarities[] = {
    {"NoneSetRtsHighWhileSending", 0, ON | ON_SEND, 0},
    {"ActiveHighKept", ON_SEND, ON | ON_SEND, 0},
    // Switching the mode off would make the kernel forget the board's
    // polarity (it clears every flag of a mode that is off): it stays on,
    // with the driver enable off between frames.
    {"ActiveLowKeptAndNotForgotten", AFTER_SEND, ON | AFTER_SEND, ON | AFTER_SEND},
    {"ReceiverOffWhileSending", ON_SEND | RX_DURING_TX, ON | ON_SEND, 0},
    {"OnAtBootActiveLowComesBackAsItWas", ON | AFTER_SEND | RX_DURING_TX, ON | AFTER_SEND, ON | AFTER_SEND | RX_DURING_TX},
};

INSTANTIATE_TEST_SUITE_P(Board, KernelPolarity, ::testing::ValuesIn(polarities),
                         [](const auto& info) { return std::string(info.param.name); });

// `ports` asks each driver whether it has the kernel's RS485 mode without
// changing anything: TIOCGRS485 alone says yes on every port of the serial
// core since kernel 6.0, so the question is a TIOCSRS485 the kernel refuses
// before it changes anything where the driver has the mode.
struct Probe {
    const char* name;
    bool rs485_get;
    bool rs485;
    bool checks_flags;  // false: a kernel before 6.0, which takes any flags
    uint32_t flags;
    int says;
    bool on;
};

void PrintTo(const Probe& probe, std::ostream* os)
{
    *os << probe.name;
}

class Rs485Probe : public Direction, public ::testing::WithParamInterface<Probe> {};

TEST_P(Rs485Probe, TellsTheTruthAndChangesNothing)
{
    const Probe& p = GetParam();
    shim::Offers offers;
    offers.modem_lines = true;
    offers.rs485_get = p.rs485_get;
    offers.rs485 = p.rs485;
    offers.rs485_checks_flags = p.checks_flags;
    offers.rs485_flags = p.flags;
    shim::attach(peer.path(), offers);
    bool on = !p.on;
    EXPECT_EQ(Portlist_probe(peer.path(), &on), p.says);
    EXPECT_EQ(on, p.on);
    EXPECT_EQ(shim::rs485_flags(), p.flags) << "the probe changed the RS485 settings";
}

const Probe probes[] = {
    {"APseudoTerminalHasNone", false, false, true, 0, 0, false},
    {"A16550AOnAKernelSince6HasNone", true, false, true, 0, 0, false},
    {"ADriverWithTheModeHasIt", true, true, true, 0, 1, false},
    {"ADriverWithTheModeOnWithItsPolarity", true, true, true, ON | AFTER_SEND, 1, true},
    {"ADriverWithTheModeOffKeepsItsPolarity", true, true, true, AFTER_SEND, 1, false},
    {"AnOlderKernelGetsItsSettingsBack", true, true, false, AFTER_SEND, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Driver, Rs485Probe, ::testing::ValuesIn(probes),
                         [](const auto& info) { return std::string(info.param.name); });

// A transmitter that never reports empty must not hold the bus, the loop or
// the close for ever: the port fails with that reason, and RTS is low.
class StuckTransmitter : public Direction, public ::testing::WithParamInterface<std::pair<int, bool>> {};

TEST_P(StuckTransmitter, ThePortFailsWithTheReasonAndRtsComesDown)
{
    const auto [mode, lsr] = GetParam();
    shim::Offers offers;
    offers.modem_lines = true;
    offers.lsr = lsr;
    offers.stuck = true;
    open_with(offers, mode);
    const std::vector<uint8_t> frame = frame_of(MINFRAME);
    Uart_send(PORT, frame.data());
    uint8_t answer[MINFRAME];
    Uart_receive(PORT, answer, 60000);  // long: the port must fail, not the receive time out
    const auto start = std::chrono::steady_clock::now();
    if (mode == UART_DIRECTION_RTS) {
        // The sender gives up on the transmitter: the port fails.
        ASSERT_TRUE(pump([] { return !channel_log.failures.empty(); }, 10000));
        ASSERT_FALSE(channel_log.messages.empty());
        EXPECT_NE(channel_log.messages.back().find("the port's transmitter did not become empty"), std::string::npos)
            << channel_log.messages.back();
        EXPECT_FALSE(shim::rts());
        Uart_close();
    } else {
        // Close waits a while for the last bytes, then says so and closes.
        ASSERT_TRUE(pump([] { return channel_log.txdone == 1; }, 1000));
        Uart_close();
        ASSERT_FALSE(channel_log.messages.empty());
        EXPECT_NE(channel_log.messages.back().find("COM1 (" + peer.path() + "): the port's transmitter did not become empty"),
                  std::string::npos)
            << channel_log.messages.back();
    }
    const long took = ms_since(start);
    EXPECT_LT(took, 5000) << "gave up on the transmitter only after " << took << " ms";
    EXPECT_FALSE(shim::rts());
    EXPECT_EQ(Uart_directionused(PORT), -1);
}

INSTANTIATE_TEST_SUITE_P(Mode, StuckTransmitter,
                         ::testing::Values(std::make_pair(UART_DIRECTION_RTS, true), std::make_pair(UART_DIRECTION_RTS, false),
                                           std::make_pair(UART_DIRECTION_NONE, true)),
                         [](const auto& info) {
                             return std::string(Uart_directionname(info.param.first)) +
                                    (info.param.second ? "LineStatusRegister" : "Drain");
                         });

// A fatal assertion ends the program at once, without the close: it still
// lowers RTS on its way out, itself, in the middle of a frame (the
// transmitter here never empties, so the sender would hold RTS up until its
// own limit). The child process reports RTS as it changes.
using EndWithoutClose = Direction;

TEST_F(EndWithoutClose, AFatalAssertionInAFrameLowersRtsOnItsWayOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            shim::Offers offers;
            offers.modem_lines = true;
            offers.lsr = true;
            offers.stuck = true;
            offers.report_rts_fd = STDERR_FILENO;
            open_with(offers, UART_DIRECTION_RTS);
            const std::vector<uint8_t> frame = frame_of(MAXFRAME);
            Uart_send(PORT, frame.data());  // returns with RTS up and the bytes with the kernel
            Fatal_fail("in the middle of a frame", "direction_test", __LINE__);
        },
        ::testing::ExitedWithCode(3),
        "shim: RTS up by another thread\n.*Assertion failed: in the middle of a frame.*\n"
        "shim: RTS down by the main thread\n");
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

// The whole link on an emulated on-board line with a station that answers.
class LinkOnRtsLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim::Options options;
        options.flash_erase_seconds = 0;
        machine_ = std::make_unique<sim::Machine>(options);
        std::string error;
        ASSERT_TRUE(machine_->start(&error)) << error;
        shim::Offers offers;
        offers.modem_lines = true;
        offers.lsr = true;
        offers.late_ns = LATE_NS;
        shim::attach(machine_->device(), offers);
        Uart_setpath(0, machine_->device().c_str());
        Uart_setdirection(0, UART_DIRECTION_RTS);
        Fifo_initpool(&pool_, "POOL", buffers_, 4);
        Fifo_init(&tx_, "TX", 2);
    }

    void TearDown() override
    {
        Link_close();
        shim::detach();
        Uart_setdirection(0, UART_DIRECTION_AUTO);
        Uart_setpath(0, nullptr);
    }

    std::unique_ptr<sim::Machine> machine_;
    FrameBuffer buffers_[4];
    Fifo pool_;
    Fifo tx_;
    uint8_t status_ = 0;
};

// The loop that drives the link is busy between its waits (it draws the
// display, or its output is blocked: a terminal stopped with Ctrl-S, a full
// pipe). Here it does nothing at all after each wait until RTS has dropped:
// the drop must come, and on time, without it.
TEST_F(LinkOnRtsLine, RtsDropsOnTimeWhileTheLoopIsBlocked)
{
    ASSERT_EQ(Link_open(0, 0, &pool_), 1);
    ASSERT_EQ(Link_attach(0, &tx_, &status_), 1);
    int blocked = 0;
    for (int turn = 0; turn < 400 && (Link_state() != LINK_CONNECTED || link_stats.ack_frames < 12); ++turn) {
        Event_wait();
        if (!shim::rts())
            continue;
        ++blocked;
        const int64_t since = shim::now_ns();
        while (shim::rts() && shim::now_ns() - since < 5000000000LL)
            usleep(200);
        ASSERT_FALSE(shim::rts()) << "RTS still up 5 s after a frame while the loop was blocked";
    }
    ASSERT_EQ(Link_state(), LINK_CONNECTED);
    EXPECT_GE(blocked, 10) << "the loop found a frame on the line after too few of its waits";
    const Log log = shim::records();
    DropTiming timing;
    check_frames(log, true, LATE_NS, count_of(log, Kind::Write), &timing);
    std::printf("RTS dropped after the last stop bit, us (the scheduler held the sender up): %s; the latest less the scheduler's part: %lld us\n",
                timing.text.c_str(), static_cast<long long>(timing.worst_ns / 1000));
}

// Link_close returns only when the disconnect frame has left and RTS is down.
TEST_F(LinkOnRtsLine, CloseReturnsWhenTheDisconnectFrameHasLeft)
{
    ASSERT_EQ(Link_open(0, 0, &pool_), 1);
    ASSERT_EQ(Link_attach(0, &tx_, &status_), 1);
    for (int i = 0; i < 200 && (Link_state() != LINK_CONNECTED || link_stats.ack_frames < 3); ++i)
        Event_wait();
    ASSERT_EQ(Link_state(), LINK_CONNECTED);
    ASSERT_EQ(Link_close(), 1);
    const int64_t returned = shim::now_ns();

    const Log log = shim::records();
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
