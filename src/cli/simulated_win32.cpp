#include "cli/simulated.h"

namespace cli {

bool Simulated_available(std::string* why)
{
    *why = "--simulate is not available on Windows: the simulated machine (tervak-sim) runs on "
           "Linux only";
    return false;
}

bool Simulated_start(std::string*, std::string* error)
{
    Simulated_available(error);
    return false;
}

void Simulated_stop() {}

}  // namespace cli
