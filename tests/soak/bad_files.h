// Unit files that must not reach a unit: each format error of the reader and
// each address outside the download window, after some good records, so
// that nothing beyond the error may be sent.
#pragma once

#include <string>
#include <vector>

#include "support/hexgen.h"

namespace soak {

struct BadFile {
    const char* name;
    std::string content;
    const char* text;   // what the operator is told
    bool dumps;         // HEXDUMP.ERR and HEXDUMP.TXT are written
};

// 32 good bytes at 0x80000 (segment 0x8000), the records before the fault.
inline tvtest::Image good_part()
{
    return tvtest::make_image(5, {{0x80000, 32}});
}

inline std::string good_records()
{
    const tvtest::Image image = good_part();
    std::vector<uint8_t> bytes;
    for (const auto& [address, b] : image)
        bytes.push_back(b);
    return tvtest::hex_segment(0x8000) + "\n" +
           tvtest::hex_data(0x0000, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16)) + "\n" +
           tvtest::hex_data(0x0010, std::vector<uint8_t>(bytes.begin() + 16, bytes.end())) + "\n";
}

inline std::vector<BadFile> bad_files()
{
    const std::string good = good_records();
    const std::string eof = tvtest::hex_eof() + "\n";
    const std::vector<uint8_t> sixteen(16, 0xA5);
    std::string bad_sum = tvtest::hex_data(0x0020, sixteen);
    bad_sum.replace(bad_sum.size() - 2, 2, "00");
    return {
        {"MissingRecordMark", good + "\t" + eof, "Error in Intel Hex-file. Missing record mark (:)", true},
        {"InvalidRecordType", good + tvtest::hex_record(4, 0, {0x00, 0x08}) + "\n" + eof,
         "Error in Intel Hex-file. Invalid record type", true},
        {"AddressLessThanExpected", good + tvtest::hex_data(0x0008, sixteen) + "\n" + eof,
         "Error in Intel Hex-file. Record address less than expected address", true},
        {"ChecksumWrong", good + bad_sum + "\n" + eof, "Error in Intel Hex-file. Record checksum wrong", true},
        {"UnexpectedEnd", good, "Unexpected end-of-file in Intel hex-file", true},
        {"InvalidHexDigit", good + ":10002000G0" + std::string(32, '0') + "\n" + eof,
         "Error in Intel Hex-file. Invalid hex digit", true},
        {"DuplicateAddress", tvtest::hex_segment(0x7FFF) + "\n" + tvtest::hex_data(0x0000, sixteen) + "\n" + eof,
         "ERROR IN HEXFILE: Duplicate address", false},
        {"AboveRestartVector", good + tvtest::hex_segment(0xEFFF) + "\n" + tvtest::hex_data(0x0000, sixteen) +
                                   "\n" + eof,
         "ERROR IN HEXFILE: Address > APPL_RESTART_VECTOR_ADDR", false},
    };
}

// A sound file padded with blank lines to more characters than the
// reader's capture area holds.
inline std::string oversized_file(const tvtest::Image& image)
{
    return std::string(2000100, '\n') + tvtest::make_hex(image);
}

}  // namespace soak
