// The simulated machine behind --simulate, on a pseudo-terminal started for
// the run (simulated_posix.cpp). tervak-sim is Linux-only: on Windows
// (simulated_win32.cpp) --simulate is refused with the reason.
#pragma once

#include <string>

namespace cli {

// False with `why` where this system has no simulated machine.
bool Simulated_available(std::string* why);
// Starts the machine; `device` is the path of its line.
bool Simulated_start(std::string* device, std::string* error);
void Simulated_stop();

}  // namespace cli
