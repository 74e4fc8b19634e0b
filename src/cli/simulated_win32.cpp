/*
 * Refuses each start with an error text, so stopping has no work.
 */
#include "cli/simulated.h"

#include <string>

namespace cli {

bool Simulated_start(std::string*, std::string* error)
{
    *error = "the simulated machine runs on Linux only";
    return false;
}

void Simulated_stop() {}

}  // namespace cli
