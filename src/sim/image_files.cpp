/*
 * Writes what each simulated station received to disk as three files: the bytes, the lowest
 * address and the start address. write_image_files() visits the stations in order, image_bytes()
 * flattens the sparse address map, and write_file() puts each file in place. The first failure
 * stops the work, and files already written stay.
 */
#include "sim/image_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

const char* const UNIT_NAMES[SIM_STATIONS] = {"RAX", "SEV", "TOL", "VIK", "ZUN"};

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X\n", value);
    return text;
}

bool write_file(const std::string& path, const std::string& contents, std::string* error)
{
    // Written beside the target and then renamed, so that a failed write leaves an earlier file of
    // that name untouched.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        // Closed before the test, because buffered data may fail to reach the disk only at this
        // point.
        out.close();
        if (!out) {
            if (error)
                *error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (error)
            *error = "cannot rename " + temporary + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

const char* unit_name(int station)
{
    return station >= 0 && station < SIM_STATIONS ? UNIT_NAMES[station] : "?";
}

std::string image_bytes(const Image& image)
{
    if (image.bytes.empty())
        return {};
    const uint32_t low = image.bytes.begin()->first;
    const uint32_t high = image.bytes.rbegin()->first;
    // Addresses never received read as 0xFF. With bytes at 0x100 and 0x103 only, the result is 4
    // bytes long and the middle two are filler.
    std::string bytes(static_cast<size_t>(high - low) + 1, static_cast<char>(0xFF));
    for (const auto& [address, value] : image.bytes)
        bytes[address - low] = static_cast<char>(value);
    return bytes;
}

bool write_image_files(const std::string& dir, const std::vector<Image>& images, std::string* error)
{
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        if (error)
            *error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    for (size_t station = 0; station < images.size() && station < SIM_STATIONS; ++station) {
        const Image& image = images[station];
        // A station without data is skipped unless its image has ended; then it gets an empty .bin
        // and a base of 0x0.
        if (image.bytes.empty() && !image.ended)
            continue;
        const std::string base = dir + "/" + unit_name(static_cast<int>(station));
        const uint32_t low = image.bytes.empty() ? 0 : image.bytes.begin()->first;
        if (!write_file(base + ".bin", image_bytes(image), error) ||
            !write_file(base + ".base", hex(low), error) ||
            !write_file(base + ".start", hex(image.start_address), error))
            return false;
    }
    return true;
}

}  // namespace sim
