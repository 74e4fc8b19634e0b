#include "unit_files.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace wintest {

namespace {

// tervak-sim's .base and .start files: one hex number and a newline.
std::string hex_line(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X\n", value);
    return text;
}

// The machine's image file: every byte from the lowest address to the
// highest, 0xFF in the gaps.
std::string image_bytes(const tvtest::Image& image)
{
    const uint32_t low = image.begin()->first;
    std::string bytes(image.rbegin()->first - low + 1, static_cast<char>(0xFF));
    for (const auto& [address, value] : image)
        bytes[address - low] = static_cast<char>(value);
    return bytes;
}

}  // namespace

bool write_unit_files(const char* name, const tvtest::Image& image, const tvtest::HexOptions& options)
{
    std::error_code error;
    std::filesystem::create_directories("EXPECTED", error);
    const std::string base = std::string("EXPECTED/") + name;
    const uint32_t start = static_cast<uint32_t>(options.start_segment) << 16 | options.start_offset;
    return !error && !image.empty() &&
           tvtest::write_file(std::string(name) + ".HEX", tvtest::make_hex(image, options)) &&
           tvtest::write_file(base + ".bin", image_bytes(image)) &&
           tvtest::write_file(base + ".base", hex_line(image.begin()->first)) &&
           tvtest::write_file(base + ".start", hex_line(start));
}

}  // namespace wintest
