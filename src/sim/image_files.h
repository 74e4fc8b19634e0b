// Writes what the machine's units received into a directory, one set of
// files per unit that received anything.
#pragma once

#include <string>
#include <vector>

#include "sim/sim.h"

namespace sim {

// `images` is indexed by station. Creates `dir` when it is missing. Each
// file is written under a temporary name and renamed, so that a reader
// never sees half a file.
bool write_image_files(const std::string& dir, const std::vector<Image>& images, std::string* error);

// The contents of "<UNIT>.bin": lowest to highest address, gaps as 0xFF.
std::string image_bytes(const Image& image);

}  // namespace sim
