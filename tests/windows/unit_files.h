// The firmware folder of the Windows download tests: a unit's HEX file in
// the working directory and, beside it, the images the simulated machine
// must end up with (EXPECTED/<UNIT>.bin, .base, .start), which with_sim.sh
// and dialog_e2e.sh compare byte for byte with what tervak-sim wrote.
#pragma once

#include "support/hexgen.h"

namespace wintest {

// Writes <name>.HEX and EXPECTED/<name>.bin, .base and .start (EXPECTED is
// made when missing); false when a file cannot be written.
bool write_unit_files(const char* name, const tvtest::Image& image, const tvtest::HexOptions& options);

}  // namespace wintest
