// A data record that runs past the end of its segment's 64K window: its
// offset wraps, so the bytes after the wrap belong at the window's start,
// and every run size must hand them out at the same addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "loader/intelhex.h"
#include "support/hexgen.h"

namespace {

std::vector<std::pair<uint32_t, uint8_t>> read_all(const std::string& path, uint16_t max)
{
    std::vector<std::pair<uint32_t, uint8_t>> stream;
    EXPECT_EQ(Hexfile_open(path.c_str()), 1);
    std::vector<uint8_t> data(max);
    int32_t eof = 0;
    for (int calls = 0; eof == 0 && calls < 1000; ++calls) {
        uint32_t address = 0;
        uint16_t count = 0;
        int32_t percent = 0;
        Hexfile_read(&address, data.data(), max, &count, &percent, &eof);
        EXPECT_EQ(Hexfile_error(), nullptr);
        if (Hexfile_error() != nullptr)
            break;
        for (uint16_t k = 0; k < count; ++k)
            stream.emplace_back(address + k, data[k]);
    }
    Hexfile_close();
    return stream;
}

TEST(ReaderWindow, RecordPastTheSegmentEndWrapsWhateverTheRunSize)
{
    const std::string path = std::string(TERVAK_BINARY_DIR) + "/soak-reader-window.hex";
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 32; ++i)
        bytes.push_back(static_cast<uint8_t>(0xA0 + i));
    ASSERT_TRUE(tvtest::write_file(path, tvtest::hex_segment(0x8000) + "\n" + tvtest::hex_data(0xFFF0, bytes) +
                                             "\n" + tvtest::hex_eof() + "\n"));
    std::vector<std::pair<uint32_t, uint8_t>> expected;
    for (uint32_t i = 0; i < 32; ++i)
        expected.emplace_back(0x80000 + ((0xFFF0 + i) & 0xFFFF), bytes[i]);

    for (uint16_t max : {1, 7, 16, 20, 1024})
        EXPECT_EQ(read_all(path, max), expected) << "max " << max;
    std::filesystem::remove(path);
}

}  // namespace
