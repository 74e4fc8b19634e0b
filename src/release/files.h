// Reading the files of a release: whole, at most a given size, once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "release/encoding.h"

namespace release {

// The whole file into `bytes`; false with the reason when it cannot be read
// or holds more than `max` bytes.
bool read_bounded(const std::filesystem::path& file, uint64_t max, Bytes* bytes, std::string* error);

// Writes `text` to `file` whole or not at all: a temporary file beside it,
// flushed and renamed over it.
bool write_whole(const std::filesystem::path& file, const std::string& text, std::string* error);

}  // namespace release
