// The simulated machine behind --simulate, on a pseudo-terminal started for
// the run (simulated_posix.cpp). tervak-sim is Linux-only: on Windows
// (simulated_win32.cpp) the command line refuses --simulate already.
#pragma once

#include <string>

namespace cli {

// Starts the machine; `device` is the path of its line.
bool Simulated_start(std::string* device, std::string* error);
void Simulated_stop();

}  // namespace cli
