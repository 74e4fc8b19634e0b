// The texts of the record that are the same on every system: a digest in
// lower-case hex and a UTC time in the form the reports and history use.
// For record_posix.cpp and record_win32.cpp; the rest use record.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace record {

// `n` bytes as 2n lower-case hex digits.
std::string hex_text(const uint8_t* bytes, size_t n);
// A broken-down UTC time as "2025-01-31T14:05:09Z".
std::string utc_text(const std::tm& utc);

}  // namespace record
