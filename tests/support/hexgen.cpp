/*
 * Builds Intel HEX text and the memory images behind it. make_hex splits an image into contiguous
 * runs, cuts these into data records and puts segment records between them where the base changes;
 * every line gets its checksum in hex_record. firmware_image only lays out the spans and leaves
 * filling them to make_image, so a seed fixes both layout and content.
 */
#include "support/hexgen.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace tvtest {

namespace {

void put_byte(std::string& out, uint8_t b)
{
    static const char digits[] = "0123456789ABCDEF";
    out += digits[b >> 4];
    out += digits[b & 0x0F];
}

}  // namespace

// The checksum covers the length byte as given, so a record whose length disagrees with its data
// still has a matching checksum.
std::string hex_record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data,
                       uint8_t length)
{
    std::string line = ":";
    uint8_t sum = 0;
    auto add = [&](uint8_t b) {
        put_byte(line, b);
        sum = static_cast<uint8_t>(sum + b);
    };
    add(length);
    add(static_cast<uint8_t>(offset >> 8));
    add(static_cast<uint8_t>(offset));
    add(type);
    for (uint8_t b : data)
        add(b);
    // The checksum is the two's complement of the sum, making all bytes add up to 0 modulo 256.
    // The end record sums to 01, so it closes with FF: ":00000001FF".
    put_byte(line, static_cast<uint8_t>(-sum));
    return line;
}

std::string hex_record(uint8_t type, uint16_t offset, const std::vector<uint8_t>& data)
{
    // The length byte holds at most 255; a longer vector would wrap, which make_hex avoids by
    // clamping record_bytes.
    return hex_record(type, offset, data, static_cast<uint8_t>(data.size()));
}

std::string hex_data(uint16_t offset, const std::vector<uint8_t>& data)
{
    return hex_record(0x00, offset, data);
}

std::string hex_segment(uint16_t segment)
{
    return hex_record(0x02, 0, {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)});
}

std::string hex_start(uint16_t cs, uint16_t ip)
{
    return hex_record(0x03, 0,
                      {static_cast<uint8_t>(cs >> 8), static_cast<uint8_t>(cs),
                       static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)});
}

std::string hex_eof()
{
    return hex_record(0x01, 0, {});
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> runs_of(const Image& image)
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> runs;
    for (const auto& [address, byte] : image) {
        // The map iterates in address order, so a byte extends the last run exactly when its
        // address is that run's first address plus its size.
        if (runs.empty() || runs.back().first + runs.back().second.size() != address)
            runs.emplace_back(address, std::vector<uint8_t>{});
        runs.back().second.push_back(byte);
    }
    return runs;
}

std::string make_hex(const Image& image, const HexOptions& options)
{
    const uint32_t per_record = static_cast<uint32_t>(std::clamp(options.record_bytes, 1, 255));
    // Segment bases count in units of 16 bytes, hence the lower bound; above 0x10000 an offset
    // from the base could outgrow its 16 bits.
    const uint32_t granule = std::clamp<uint32_t>(options.segment_granule, 16, 0x10000);
    std::string out;
    uint32_t segment = 0;
    for (const auto& [first, bytes] : runs_of(image)) {
        uint32_t address = first;
        size_t index = 0;
        while (index < bytes.size()) {
            // For address 0x12345 and granule 0x10000 the base is 0x10000, so the segment is
            // 0x1000 and the record's offset 0x2345. The 16-bit segment field limits images to
            // addresses below 0x100000.
            const uint32_t want = (address / granule * granule) >> 4;
            if (want != segment) {
                segment = want;
                out += hex_segment(static_cast<uint16_t>(segment)) + options.line_end;
            }
            const uint32_t window_end = segment * 16 + 0x10000;
            // Records end on multiples of per_record, even when a run starts between them: from
            // 0x25 with 32 bytes per record the first ends at 0x40 and holds 27 bytes, and the
            // next is aligned.
            const uint32_t record_end = (address / per_record + 1) * per_record;
            const uint32_t run_end = first + static_cast<uint32_t>(bytes.size());
            const uint32_t end = std::min({window_end, record_end, run_end});
            std::vector<uint8_t> data(bytes.begin() + static_cast<long>(index),
                                      bytes.begin() + static_cast<long>(index + (end - address)));
            out += hex_data(static_cast<uint16_t>(address - segment * 16), data) + options.line_end;
            index += end - address;
            address = end;
        }
    }
    if (options.start_record)
        out += hex_start(options.start_segment, options.start_offset) + options.line_end;
    out += hex_eof() + options.line_end;
    return out;
}

Image make_image(uint32_t seed, const std::vector<std::pair<uint32_t, uint32_t>>& runs)
{
    // The runs draw from one generator in the order given, so reordering them changes the bytes;
    // where runs overlap, the later one wins.
    std::mt19937 random(seed);
    Image image;
    for (const auto& [first, count] : runs)
        for (uint32_t i = 0; i < count; ++i)
            image[first + i] = static_cast<uint8_t>(random());
    return image;
}

Image firmware_image(uint32_t seed, uint32_t base, uint32_t total, int runs, uint32_t max_gap)
{
    // The changed seed keeps the layout's random numbers apart from the content's, which
    // make_image draws from the plain seed.
    std::mt19937 random(seed ^ 0x5EED5EEDu);
    runs = std::max(runs, 1);
    // Cut points spread over the total give runs of varied sizes.
    std::vector<uint32_t> cuts;
    for (int i = 1; i < runs; ++i)
        cuts.push_back(1 + random() % std::max<uint32_t>(total - 1, 1));
    cuts.push_back(0);
    cuts.push_back(total);
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    uint32_t address = base;
    for (size_t i = 1; i < cuts.size(); ++i) {
        const uint32_t size = cuts[i] - cuts[i - 1];
        // Equal cut points give an empty span, which is dropped, so there can be fewer runs than
        // asked for. With total 100, cuts at 30 and 70 give sizes 30, 40 and 30.
        if (size == 0)
            continue;
        spans.emplace_back(address, size);
        // The gap is at least 1, or neighbouring spans would merge into one run.
        address += size + 1 + random() % std::max<uint32_t>(max_gap, 1);
    }
    return make_image(seed, spans);
}

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the test flushes the buffer, so a write that fails late, as on a full disk,
    // is reported too.
    out.close();
    return static_cast<bool>(out);
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as empty text, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tvtest
