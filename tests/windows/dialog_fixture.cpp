// Writes the firmware folder of the dialog's end-to-end test into the
// working directory: RAX.HEX and ZUN.HEX, and beside them the images the
// simulated machine must end up with (EXPECTED/<UNIT>.bin, .base, .start).
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/hexgen.h"

namespace {

std::string hex_line(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X\n", value);
    return text;
}

// Every byte from the lowest address to the highest, 0xFF in the gaps.
std::string image_bytes(const tvtest::Image& image)
{
    const uint32_t low = image.begin()->first;
    std::string bytes(image.rbegin()->first - low + 1, static_cast<char>(0xFF));
    for (const auto& [address, value] : image)
        bytes[address - low] = static_cast<char>(value);
    return bytes;
}

bool write_unit(const char* name, const tvtest::Image& image, const tvtest::HexOptions& options)
{
    const std::string base = std::string("EXPECTED/") + name;
    return tvtest::write_file(std::string(name) + ".HEX", tvtest::make_hex(image, options)) &&
           tvtest::write_file(base + ".bin", image_bytes(image)) &&
           tvtest::write_file(base + ".base", hex_line(image.begin()->first)) &&
           tvtest::write_file(base + ".start",
                              hex_line(static_cast<uint32_t>(options.start_segment) << 16 |
                                       options.start_offset));
}

}  // namespace

int main()
{
    std::filesystem::create_directories("EXPECTED");
    tvtest::HexOptions rax;
    tvtest::HexOptions zun;
    zun.record_bytes = 20;
    zun.start_segment = 0x1234;
    zun.start_offset = 0xABCD;
    const bool ok = write_unit("RAX", tvtest::firmware_image(11, 0x80000, 24 * 1024 + 3, 3), rax) &&
                    write_unit("ZUN", tvtest::firmware_image(12, 0x90000, 6 * 1024 + 9, 4, 0x40), zun);
    if (!ok)
        std::fprintf(stderr, "dialog_fixture: cannot write the firmware folder\n");
    return ok ? 0 : 1;
}
