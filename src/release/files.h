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

// Whether a site folder (of trusted or revoked keys) is the administrator's
// alone. Linux: not a link, owned by root and writable by nobody else, and
// so is every folder above it (up to the test build's site root). Windows:
// owned by Administrators or SYSTEM, and no one else may write it.
enum class SiteFolder { Missing, Good, Bad };
SiteFolder check_site_folder(const std::filesystem::path& folder, std::string* why);

// Like read_bounded, for a file of a site folder: not through a link, and
// only when the administrator owns it and nobody else may write it.
bool read_site_file(const std::filesystem::path& file, uint64_t max, Bytes* bytes, std::string* error);

// Writes `text` to `file` whole or not at all: a temporary file beside it,
// flushed and renamed over it.
bool write_whole(const std::filesystem::path& file, const std::string& text, std::string* error);

}  // namespace release
