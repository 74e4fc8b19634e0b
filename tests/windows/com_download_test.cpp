// A complete download by the Windows-built sequencer, link master and Win32
// channel on COM1, into tervak-sim (the Linux build) on the pseudo-terminal
// behind it: the EEPROM erase and two units. The test writes the HEX files
// and, beside them, the images the machine must end up with in its own
// file format (EXPECTED/<UNIT>.bin, .base, .start); with_sim.sh compares
// them byte for byte with what tervak-sim wrote when it was stopped.
#include <gtest/gtest.h>

#include <string>

#include "loader/load.h"
#include "serial/uart.h"
#include "support/hexgen.h"
#include "unit_files.h"

namespace {

struct UnitFile {
    int station;
    const char* name;
    tvtest::Image image;
    tvtest::HexOptions options;
};

int turns = 0;
int on_turn()
{
    ++turns;
    return 1;
}

std::string notes;
void on_note(const char* caption, const char* text)
{
    notes += std::string(caption) + ": " + text + "\n";
}

TEST(ComDownload, EraseAndTwoUnitsIntoTheSimulatedMachine)
{
    UnitFile units[] = {
        {0, "RAX", tvtest::firmware_image(3, 0x80000, 40 * 1024, 7), {}},
        {4, "ZUN", tvtest::firmware_image(4, 0x90000, 9 * 1024 + 17, 5, 0x40), {}},
    };
    units[1].options.record_bytes = 20;
    units[1].options.start_segment = 0x1234;
    units[1].options.start_offset = 0xABCD;
    for (const UnitFile& u : units)
        ASSERT_TRUE(wintest::write_unit_files(u.name, u.image, u.options)) << u.name;

    Uart_setnotify(on_note);
    Load_setnotify(on_note);
    ASSERT_EQ(Load_open(0, on_turn), 1) << Uart_openerror();
    EXPECT_EQ(Load_erase(), 1);
    EXPECT_EQ(station_status[0], STATUS_EEPROM_ERASED);
    for (const UnitFile& u : units) {
        ASSERT_EQ(Load_unit(u.station, (std::string(u.name) + ".HEX").c_str()), 1) << u.name;
        EXPECT_EQ(station_status[u.station], STATUS_DONE) << u.name;
        EXPECT_EQ(load_bytes, static_cast<int32_t>(u.image.size())) << u.name;
        EXPECT_EQ(load_percent, 100);
    }
    const UartStats stats = uart_stats;
    Load_close();
    EXPECT_GT(turns, 0);
    EXPECT_EQ(pool_fifo.count, NBUFFERS);
    EXPECT_EQ(notes, "");
    // A clean line: no answer was lost or spoiled.
    EXPECT_EQ(stats.frame_timeout_errors, 0u);
    EXPECT_EQ(stats.frame_length_errors, 0u);
    EXPECT_EQ(stats.frame_checksum_errors, 0u);
}

}  // namespace
