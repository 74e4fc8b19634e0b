// What a port word names: COM1..COM8, a device path, or the bare name of a
// link in the by-id directory (here a directory of links made for the test).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/args.h"

namespace {

namespace fs = std::filesystem;

TEST(PortWord, ComNamesPathsAndByIdNames)
{
    char name[] = "/tmp/tervak-byid-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const fs::path by_id = name;
    std::ofstream(by_id / "ttyUSB3") << "";
    fs::create_symlink("ttyUSB3", by_id / "usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0");

    struct Case {
        std::string word;
        bool named;
        int index;
        std::string device;
    };
    const Case cases[] = {
        {"COM4", true, 3, ""},
        {"/dev/ttyUSB0", true, 0, "/dev/ttyUSB0"},
        {"./pty-link", true, 0, "./pty-link"},
        {"usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0", true, 0,
         (by_id / "usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0").string()},
        {"usb-Other_Adapter-if00-port0", false, 0, ""},
        {"..", false, 0, ""},
        {".", false, 0, ""},
        {"", false, 0, ""},
        {"COM9", false, 0, ""},
    };
    for (const Case& c : cases) {
        int index = 7;
        std::string device = "unchanged";
        EXPECT_EQ(cli::parse_port_word(c.word, &index, &device, by_id.string()), c.named) << c.word;
        if (c.named) {
            EXPECT_EQ(index, c.index) << c.word;
            EXPECT_EQ(device, c.device) << c.word;
        }
    }
    fs::remove_all(by_id);
}

}  // namespace
