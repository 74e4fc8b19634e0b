// Downloads from the bytes the check before the port read, through the real
// channel to the simulated machine: the same frames as from the file on
// disk, and a file replaced or spoiled after the check never reaches the
// machine.
#include "load_fixture.h"
#include "loader/preflight.h"

namespace loadtest {
namespace {

Preflight checked(std::vector<int> stations)
{
    Preflight preflight;
    for (int station : stations) {
        PreflightUnit unit;
        unit.station = station;
        unit.name = sim::unit_name(station);
        unit.file = unit_file(station);
        preflight.units.push_back(unit);
    }
    EXPECT_EQ(Preflight_run(&preflight), 1) << Preflight_message(preflight);
    return preflight;
}

int download(const PreflightUnit& unit)
{
    return Load_image(unit.station, unit.path.c_str(), unit.bytes.data(),
                      static_cast<uint32_t>(unit.bytes.size()));
}

// Every frame of a unit's download as the channel was handed them, without
// the station byte and the checksum, which differ from unit to unit.
std::vector<std::vector<uint8_t>> unit_frames(int station)
{
    std::vector<std::vector<uint8_t>> frames = sent(CMD_DATA, station);
    for (auto& end : sent(CMD_END, station))
        frames.push_back(end);
    for (auto& frame : frames) {
        frame.erase(frame.end() - 3, frame.end() - 1);
        frame.erase(frame.begin() + 3);
    }
    return frames;
}

// The same file downloaded to two units, once from disk and once from the
// bytes the check read.
TEST_F(LoadRun, TheImageSendsTheSameFramesAsTheFileOnDisk)
{
    start();
    const tvtest::Image image = tvtest::firmware_image(31, 0x9E000, 20 * 1024, 4, 0x3000);
    write_hex(1, image, {.record_bytes = 48});
    write_hex(3, image, {.record_bytes = 48});
    Preflight preflight = checked({3});

    open_link();
    ASSERT_EQ(Load_unit(1, unit_file(1).c_str()), 1);
    ASSERT_EQ(download(preflight.units[0]), 1);
    EXPECT_EQ(load_bytes, static_cast<int32_t>(preflight.units[0].data_bytes));
    EXPECT_EQ(load_percent, 100);
    EXPECT_EQ(Load_fileerror(nullptr), nullptr);
    const auto from_disk = unit_frames(1);
    const auto from_image = unit_frames(3);

    ASSERT_GT(from_disk.size(), 20u);
    EXPECT_TRUE(from_disk == from_image) << from_disk.size() << " frames from disk, " << from_image.size()
                                         << " from the image";
    EXPECT_TRUE(machine->image(3).bytes == image);
}

// The file is replaced by another good one and then by a malformed one
// after the check: the machine gets what was checked, and no file error.
TEST_F(LoadRun, AFileChangedAfterTheCheckNeverReachesTheMachine)
{
    start();
    const tvtest::Image checked_image = tvtest::firmware_image(41, 0x80000, 9000, 3);
    write_hex(0, checked_image);
    write_hex(2, tvtest::firmware_image(42, 0xA0000, 4000, 2));
    Preflight preflight = checked({0, 2});

    write_hex(0, tvtest::firmware_image(43, 0x80000, 9000, 3));
    write_text(2, ":10000000\n");
    open_link();
    ASSERT_EQ(download(preflight.units[0]), 1);
    ASSERT_EQ(download(preflight.units[1]), 1);
    Load_close();

    EXPECT_TRUE(machine->image(0).bytes == checked_image);
    EXPECT_EQ(machine->image(2).bytes.size(), 4000u);
    EXPECT_TRUE(notes().empty()) << notes().front().text;
    EXPECT_FALSE(holds_open(unit_file(0))) << "the download opened no file";
}

// A download from the disk that meets a file error says which, and where.
TEST_F(LoadRun, AFileErrorInADownloadIsKeptWithItsLine)
{
    start();
    const std::vector<uint8_t> sixteen(16, 0x3C);
    std::string bad = tvtest::hex_data(0x0010, sixteen);
    bad.replace(bad.size() - 2, 2, "00");
    write_text(1, tvtest::hex_segment(0x8000) + "\n" + tvtest::hex_data(0, sixteen) + "\n" + bad + "\n" +
                      tvtest::hex_eof() + "\n");
    open_link();
    EXPECT_EQ(Load_unit(1, unit_file(1).c_str()), 0);
    int32_t line = -1;
    EXPECT_STREQ(Load_fileerror(&line), "Error in Intel Hex-file. Record checksum wrong");
    EXPECT_EQ(line, 3);
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].caption, unit_file(1));
}

}  // namespace
}  // namespace loadtest
