// The command line of tervak-sim, turned into the machine's options.
#pragma once

#include <string>
#include <vector>

#include "sim/sim.h"

namespace sim {

struct Arguments {
    Options options;
    bool help = false;
    bool version = false;  // --version: print "tervak-sim X.Y.Z"
};

// Parses the arguments after the program name. False with `error` set to a
// message for the user when an option is unknown, incomplete or out of range.
bool parse_arguments(const std::vector<std::string>& args, Arguments* out, std::string* error);

extern const char* const USAGE;
// "tervak-sim X.Y.Z".
std::string version_text();

}  // namespace sim
