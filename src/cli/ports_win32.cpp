// Windows has no port table: each COMn stands for Windows' own \\.\COMn,
// the serial channel's default.
#include "cli/ports.h"

#include "settings/settings.h"

namespace cli {

void Ports_apply() {}

bool Ports_requirerelease()
{
    return Settings_read("RequireRelease", 0) != 0;
}

}  // namespace cli
