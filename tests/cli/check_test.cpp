// tervak-cli check: what a download would send, or the error, without a port.
#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"

namespace clitest {
namespace {

TEST_F(CliTest, CheckListsRunsBytesRangeAndStartOfGoodFiles)
{
    // Two runs, the first longer than one data frame, across a segment change.
    tvtest::Image image = tvtest::make_image(3, {{0x80000, 1500}, {0x9FFF0, 0x30}});
    write_unit(0, image, {.record_bytes = 16, .start_segment = 0x8000, .start_offset = 0x0100});
    write_unit(3, tvtest::make_image(4, {{0xEFF00, 0xF0}}), {.start_record = false});

    Finished result = run({"check", "RAX.HEX", dir_ / "VIK.HEX"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("RAX.HEX: good, 2 runs, 1548 data bytes in 3 data frames\n"
                              "  0x80000-0x805DB  1500 bytes\n"
                              "  0x9FFF0-0xA001F  48 bytes\n"
                              "  range: 0x80000-0xA001F\n"
                              "  start address: 8000:0100\n"),
              std::string::npos) << result.out;
    EXPECT_NE(result.out.find("VIK.HEX: good, 1 run, 240 data bytes in 1 data frame\n"
                              "  0xEFF00-0xEFFEF  240 bytes\n"
                              "  range: 0xEFF00-0xEFFEF\n"
                              "  start address: none\n"),
              std::string::npos) << result.out;
}

TEST_F(CliTest, CheckReportsFormatAndWindowErrors)
{
    TempDir sub;
    write_unit(0, unit_image(0, 400));
    ASSERT_TRUE(tvtest::write_file(sub / "TOL.HEX", tvtest::hex_segment(0x8000) + "\r\n" +
                                                    tvtest::hex_data(0, {1, 2, 3}) + "\r\n\t" +
                                                    tvtest::hex_eof() + "\r\n"));
    write_unit(4, tvtest::make_image(5, {{0xEFFE0, 0x11}}));

    Finished result = run({"check", "RAX.HEX", sub / "TOL.HEX", "ZUN.HEX", "missing.hex"});

    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("RAX.HEX: good"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(sub / "TOL.HEX: Error in Intel Hex-file. Missing record mark (:)\n"
                              "  HEXDUMP.ERR and HEXDUMP.TXT written in " + sub.path()),
              std::string::npos) << result.out;
    // The diagnostic files are written beside the bad file.
    EXPECT_EQ(tvtest::read_file(sub / "HEXDUMP.ERR"), "Error in Intel Hex-file. Missing record mark (:)");
    EXPECT_EQ(tvtest::read_file(sub / "HEXDUMP.TXT").back(), '\t');
    EXPECT_NE(result.out.find("ZUN.HEX: ERROR IN HEXFILE: Address > APPL_RESTART_VECTOR_ADDR\n"),
              std::string::npos) << result.out;
    EXPECT_FALSE(file_exists(dir_ / "HEXDUMP.ERR"));
    EXPECT_NE(result.out.find("missing.hex: cannot be opened: No such file or directory"),
              std::string::npos) << result.out;
}

}  // namespace
}  // namespace clitest
