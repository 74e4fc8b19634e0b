// A unit that reports "done" before its file has been sent ends with success
// at once: the station decides when it holds its firmware, and nothing more
// of the file goes out. Here the station still says "done" from an earlier
// run that ended without its disconnect frame (the machine was left on).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "link/link.h"
#include "loader/load.h"
#include "serial/uart.h"
#include "sim/sim.h"
#include "support/hexgen.h"

namespace {

TEST(DoneEarly, UnitThatReportsDoneBeforeItsFileIsSentSucceedsAndGetsNoMoreFrames)
{
    const std::string dir = std::string(TERVAK_BINARY_DIR) + "/soak-done-early";
    std::filesystem::create_directories(dir);
    const std::string old_file = dir + "/OLD.HEX";
    const std::string new_file = dir + "/NEW.HEX";
    const tvtest::Image old_image = tvtest::firmware_image(21, 0x80000, 3000, 2);
    const tvtest::Image new_image = tvtest::firmware_image(22, 0x80000, 3500, 3);
    ASSERT_TRUE(tvtest::write_file(old_file, tvtest::make_hex(old_image)));
    ASSERT_TRUE(tvtest::write_file(new_file, tvtest::make_hex(new_image)));

    sim::Options options;
    options.erase_seconds = 0.01;
    options.program_seconds = 0.01;
    options.silent_stations = {2};  // TOL never answers: the first run dies with the link fatal
    sim::Machine machine(options);
    std::string error;
    ASSERT_TRUE(machine.start(&error)) << error;
    Uart_setpath(0, machine.device().c_str());

    // First run: SEV gets the old file and reports done; TOL kills the link,
    // so no disconnect frame tells the machine that the run is over.
    ASSERT_EQ(Load_open(0, nullptr), 1);
    ASSERT_EQ(Load_unit(1, old_file.c_str()), 1);
    EXPECT_EQ(Load_unit(2, old_file.c_str()), 0);
    EXPECT_EQ(load_state, LINK_FATAL);
    Load_close();
    ASSERT_EQ(machine.counters().disconnects, 0u);
    ASSERT_EQ(machine.status(1), STATUS_DONE);
    const uint64_t data_before = machine.counters().data;

    // Second run, machine still on: SEV's first answer says done.
    ASSERT_EQ(Load_open(0, nullptr), 1);
    EXPECT_EQ(Load_unit(1, new_file.c_str()), 1);
    EXPECT_LE(load_bytes, 2 * MAXDATA) << "at most the frames queued before the answer came";
    Load_close();
    EXPECT_EQ(machine.counters().data, data_before) << "a data frame went out after done";
    EXPECT_EQ(machine.image(1).bytes, old_image);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);

    machine.stop();
    Uart_setpath(0, nullptr);
    std::filesystem::remove_all(dir);
}

}  // namespace
