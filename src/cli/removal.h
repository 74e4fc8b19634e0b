// The cause of a run whose port's device went away in the middle (a USB
// adapter pulled out), as the serial layer saw it.
#pragma once

#include "cli/report.h"
#include "cli/view.h"

namespace cli {

// When the port failed because its device is gone: the cause of kind
// "port-removed", naming the device and the unit that was running (`row`,
// null when none), and what that leaves to do; true. False, and nothing
// set, for any other failure.
bool Removal_cause(RunSummary& summary, const Row* row);

}  // namespace cli
