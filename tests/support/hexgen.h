// Intel HEX files for tests, in the 16-bit segmented dialect the loader
// reads: data records (00), extended segment records (02), a start segment
// record (03) and the end-of-file record (01). Images are maps from linear
// address to byte, so that gaps are simply absent addresses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tvtest {

using Image = std::map<uint32_t, uint8_t>;

struct HexOptions {
    int record_bytes = 32;               // data bytes per record, 1..255
    uint32_t segment_granule = 0x10000;  // segment bases: multiples of this (16..0x10000)
    bool start_record = true;            // write a type-03 record before the end
    uint16_t start_segment = 0x8000;     // CS of the start record
    uint16_t start_offset = 0x0100;      // IP of the start record
    std::string line_end = "\r\n";
};

// One record line (without line end), checksum computed; `length` is the
// length byte as written, which for types 01..03 need not match the data.
std::string hex_record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data);
std::string hex_record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data,
                       uint8_t length);
std::string hex_data(uint16_t offset, const std::vector<uint8_t>& data);
std::string hex_segment(uint16_t segment);
std::string hex_start(uint16_t cs, uint16_t ip);
std::string hex_eof();

// The whole file for an image: records never cross a multiple of
// `record_bytes` nor a segment window, a type-02 record precedes every change
// of segment (the segment starts at 0).
std::string make_hex(const Image& image, const HexOptions& options = {});

// The contiguous runs of an image, in address order.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> runs_of(const Image& image);

// Image of pseudo-random bytes (deterministic for a seed) over the given
// runs, each (first address, number of bytes).
Image make_image(uint32_t seed, const std::vector<std::pair<uint32_t, uint32_t>>& runs);

// A firmware-like image: `total` bytes from `base` on, in `runs` runs of
// varied sizes separated by gaps of 1 to `max_gap` bytes.
Image firmware_image(uint32_t seed, uint32_t base, uint32_t total, int runs,
                     uint32_t max_gap = 0x800);

// Writes text or bytes to a file; false on failure.
bool write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

}  // namespace tvtest
