// Writes Intel HEX test images in the 16-bit segmented form (record types
// 00 to 03) that the loader accepts, with reproducible pseudo-random data.
#pragma once

#include <cstdint>
#include <string>

struct HexImage {
    uint32_t first = 0x80000;     // linear address of the first data byte
    uint32_t end = 0xEFFF0;       // one past the last data byte
    int record_bytes = 16;        // data bytes per data record (1..255)
    uint32_t seed = 1;            // data bytes come from this seed
    uint16_t start_cs = 0x8000;   // start-segment-address record
    uint16_t start_ip = 0x0000;
};

// The whole file as text, CR LF after every record.
std::string Hexgen_text(const HexImage& image);

// Writes the file; false when it cannot be written.
bool Hexgen_write(const HexImage& image, const std::string& path);
