/*
 * Builds an Intel HEX image in memory and writes it out in one piece. Hexgen_text() walks from the
 * first address to the end, starts a segment whenever the next address is out of the current one's
 * reach, and closes with the start-address and end-of-file records. RecordWriter turns each record
 * into hex digits and a checksum, appending to a string that its caller owns. The data depends
 * only on the seed and on how many bytes came before, so equal settings give equal files.
 */
#include "hexgen.h"

#include <cstdio>
#include <vector>

namespace {

const char HEXDIGITS[] = "0123456789ABCDEF";

class RecordWriter {
public:
    explicit RecordWriter(std::string* out) : out_(out) {}

    void record(uint8_t type, uint16_t offset, const uint8_t* data, int count)
    {
        uint8_t sum = 0;
        out_->push_back(':');
        byte(static_cast<uint8_t>(count), &sum);
        byte(static_cast<uint8_t>(offset >> 8), &sum);
        byte(static_cast<uint8_t>(offset), &sum);
        byte(type, &sum);
        for (int i = 0; i < count; ++i) byte(data[i], &sum);
        // The negated sum makes all bytes of a record add up to 0 modulo 256. The end record 00 00
        // 00 01 sums to 01, so its check byte is FF.
        uint8_t check = static_cast<uint8_t>(-sum);
        byte(check, &sum);
        out_->append("\r\n");
    }

private:
    void byte(uint8_t b, uint8_t* sum)
    {
        out_->push_back(HEXDIGITS[b >> 4]);
        out_->push_back(HEXDIGITS[b & 15]);
        *sum = static_cast<uint8_t>(*sum + b);
    }

    std::string* out_;
};

// xorshift32: cheap, reproducible, not constant.
uint8_t next_byte(uint32_t* state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return static_cast<uint8_t>(x >> 24);
}

}  // namespace

std::string Hexgen_text(const HexImage& image)
{
    std::string out;
    const uint32_t span = image.end > image.first ? image.end - image.first : 0;
    // The 11 characters are the colon, count, offset, type and checksum; the last 2 are CR LF.
    // record_bytes must not be 0 here.
    out.reserve(span / image.record_bytes * (11 + 2 * image.record_bytes + 2) + 1024);
    RecordWriter writer(&out);

    // Xorshift can never leave state 0, so seed 0 gives the same data as seed 1.
    uint32_t state = image.seed ? image.seed : 1;
    std::vector<uint8_t> data(static_cast<size_t>(image.record_bytes));
    bool have_segment = false;
    uint32_t segment_base = 0;
    uint32_t address = image.first;
    while (address < image.end) {
        // A new segment at every 64 KB boundary (and at the start), so that
        // offsets never wrap inside a record.
        if (!have_segment || address - segment_base > 0xFFFF) {
            // A segment number counts units of 16 bytes, so the base is rounded down: address
            // 0x80005 gives segment 0x8000 and offset 5.
            segment_base = address & ~0xFu;
            const uint16_t segment = static_cast<uint16_t>(segment_base >> 4);
            const uint8_t word[2] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)};
            writer.record(0x02, 0, word, 2);
            have_segment = true;
        }
        uint32_t count = static_cast<uint32_t>(image.record_bytes);
        if (count > image.end - address) count = image.end - address;
        const uint32_t to_wrap = 0x10000 - (address - segment_base);
        // With 8 bytes left in the segment, a 16-byte record is cut to 8 and the rest follows
        // under a new segment.
        if (count > to_wrap) count = to_wrap;
        for (uint32_t i = 0; i < count; ++i) data[i] = next_byte(&state);
        writer.record(0x00, static_cast<uint16_t>(address - segment_base), data.data(),
                      static_cast<int>(count));
        address += count;
    }
    const uint8_t start[4] = {static_cast<uint8_t>(image.start_cs >> 8), static_cast<uint8_t>(image.start_cs),
                              static_cast<uint8_t>(image.start_ip >> 8), static_cast<uint8_t>(image.start_ip)};
    writer.record(0x03, 0, start, 4);
    writer.record(0x01, 0, nullptr, 0);
    return out;
}

bool Hexgen_write(const HexImage& image, const std::string& path)
{
    const std::string text = Hexgen_text(image);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed even after a short write, and a failed close counts too, since buffered
    // data may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}
