// Windows has no port table: each COMn stands for Windows' own \\.\COMn,
// the serial channel's default.
#include "cli/ports.h"

namespace cli {

void Ports_apply() {}

}  // namespace cli
