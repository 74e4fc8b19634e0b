// The ports command: the machine's serial ports and the port table's COM
// names, for an operator choosing a port, or as JSON for a script.
#pragma once

#include "cli/args.h"

namespace cli {

// Returns the process exit status.
int run_ports(const PortsArgs& args);

}  // namespace cli
