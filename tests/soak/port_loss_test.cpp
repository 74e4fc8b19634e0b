// The port vanishes in mid-run, as when a USB adapter is pulled out: the run
// ends as failed with the system's reason, nothing hangs or leaks, and the
// next run on a new port works.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "link/link.h"
#include "loader/load.h"
#include "serial/event.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "support/hexgen.h"

namespace {

using Clock = std::chrono::steady_clock;

// One moment of loss. `erase` decides whether Load_erase runs before the download, the three times
// go into sim::Options, and `when` is asked with the seconds since the start until it first
// returns true.
struct Loss {
    const char* name;
    bool erase;
    double silent_seconds;
    double erase_seconds;
    double program_seconds;
    // When the callback pulls the adapter out.
    std::function<bool(double seconds)> when;
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages instead
// of the struct's raw bytes.
void PrintTo(const Loss& l, std::ostream* os)
{
    *os << l.name;
}

// The callbacks get no context argument, so the test reaches them through these globals. All but
// `messages`, which SetUp clears, must be set before Load_open is given pull_when_due.
sim::Machine* machine = nullptr;
const Loss* loss = nullptr;
Clock::time_point started;
bool pulled = false;
std::vector<std::string> messages;

int pull_when_due()
{
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // `pulled` is tested first, so the hangup happens once per test. The second run starts with it
    // true; otherwise a condition such as load_bytes >= 8192 would come true again there and hang
    // up the first machine a second time.
    if (!pulled && loss->when(seconds)) {
        machine->hangup();
        pulled = true;
    }
    return seconds < 30.0;  // only a hang gets this far
}

void take_message(const char* caption, const char* text)
{
    messages.push_back(std::string(caption) + ": " + text);
}

class PortLoss : public ::testing::TestWithParam<Loss> {
protected:
    void SetUp() override
    {
        // The case name keeps the directories apart, so cases run side by side do not remove each
        // other's file in TearDown.
        dir_ = std::string(TERVAK_BINARY_DIR) + "/soak-port-loss-" + GetParam().name;
        std::filesystem::create_directories(dir_);
        image_ = tvtest::firmware_image(7, 0x80000, 24000, 3);
        file_ = dir_ + "/SEV.HEX";
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(tvtest::write_file(file_, tvtest::make_hex(image_)));
        messages.clear();
        Load_setnotify(take_message);
        Uart_setnotify(take_message);
    }
    void TearDown() override
    {
        Load_setnotify(nullptr);
        Uart_setnotify(nullptr);
        Uart_setpath(0, nullptr);
        std::filesystem::remove_all(dir_);
    }

    // Holds only after Load_close: every buffer is back in the pool, no transmit FIFO holds one,
    // the link is closed and no event is registered.
    void expect_nothing_left()
    {
        EXPECT_EQ(pool_fifo.count, NBUFFERS);
        for (const Fifo& fifo : txfifo)
            EXPECT_EQ(fifo.count, 0);
        EXPECT_EQ(Link_state(), LINK_CLOSED);
        EXPECT_EQ(event_count, 0);
    }

    std::string dir_;
    std::string file_;
    tvtest::Image image_;
};

TEST_P(PortLoss, RunFailsWithTheReasonAndTheNextPortWorks)
{
    const Loss& l = GetParam();
    sim::Options options;
    options.silent_seconds = l.silent_seconds;
    options.erase_seconds = l.erase_seconds;
    options.program_seconds = l.program_seconds;
    sim::Machine first(options);
    std::string error;
    ASSERT_TRUE(first.start(&error)) << error;
    Uart_setpath(0, first.device().c_str());
    machine = &first;
    loss = &l;
    pulled = false;
    started = Clock::now();

    ASSERT_EQ(Load_open(0, pull_when_due), 1) << Uart_openerror();
    // Starting at 1 lets a case without erase go straight to the download, while a failed erase
    // (0) skips it and stays the result.
    int result = 1;
    if (l.erase)
        result = Load_erase();
    if (result != 0)
        result = Load_unit(1, file_.c_str());
    Load_close();
    // Measured after Load_close, so a hang while closing counts too. A run stopped by the
    // callback's 30 s limit also breaks the 10 s check below.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    // Without this, a run that failed for another reason before its moment came could pass as a
    // port loss.
    EXPECT_TRUE(pulled);
    EXPECT_EQ(result, 0);
    EXPECT_LT(seconds, 10.0) << "the run did not end soon after the port vanished";
    EXPECT_STRNE(Uart_failtext(), "") << "no failed check named";
    // Fatal, because messages[0] is read next; rfind from position 0 makes that a test of the
    // message's beginning only.
    ASSERT_FALSE(messages.empty()) << "the operator was not told why";
    // Which port failed, and the system's reason.
    EXPECT_EQ(messages[0].rfind("Serial port error: COM1 (" + first.device() + "): ", 0), 0u) << messages[0];
    expect_nothing_left();
    EXPECT_FALSE(first.image(1).ended);

    // A new adapter: the next run works from the start.
    sim::Options quick;
    quick.erase_seconds = 0.01;
    quick.program_seconds = 0.01;
    sim::Machine second(quick);
    ASSERT_TRUE(second.start(&error)) << error;
    Uart_setpath(0, second.device().c_str());
    messages.clear();
    // Restarted so that the callback's 30 s limit counts from the second run.
    started = Clock::now();
    pulled = true;  // nothing more to pull
    ASSERT_EQ(Load_open(0, pull_when_due), 1) << Uart_openerror();
    EXPECT_EQ(Load_erase(), 1);
    EXPECT_EQ(Load_unit(1, file_.c_str()), 1);
    Load_close();
    EXPECT_TRUE(messages.empty());
    EXPECT_STREQ(Uart_failtext(), "");
    expect_nothing_left();
    EXPECT_EQ(second.image(1).bytes, image_);
    EXPECT_TRUE(second.image(1).ended);
    second.stop();
}

// Each case stretches the phase it aims at, 30 s of silence or 3 s of erasing or programming, so
// that a call of the callback falls inside it. The last lambda turns `name` into the test's
// suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Moments, PortLoss,
    ::testing::Values(
        Loss{"WhileConnecting", false, 30.0, 0.01, 0.01, [](double s) { return s > 0.3; }},
        Loss{"DuringErase", true, 0, 3.0, 0.01,
             [](double) { return station_status[0] == STATUS_ERASING_EEPROM; }},
        Loss{"InMidDownload", false, 0, 0.01, 0.01, [](double) { return load_bytes >= 8192; }},
        Loss{"WhileProgramming", false, 0, 0.01, 3.0,
             [](double) { return load_percent == 100 && station_status[1] == STATUS_PROGRAMMING; }}),
    [](const ::testing::TestParamInfo<Loss>& info) { return std::string(info.param.name); });

}  // namespace
