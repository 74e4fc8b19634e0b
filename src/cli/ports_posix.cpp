/*
 * Prints the port table's loading warnings on standard error, one line each, then applies the
 * table to the serial channel.
 */
#include "cli/ports.h"

#include <cstdio>

#include "settings/port_table.h"

namespace cli {

void Ports_apply()
{
    const PortTable table = Porttable_load();
    for (const std::string& warning : table.warnings)
        std::fprintf(stderr, "tervak-cli: port table %s, %s\n", Porttable_file().c_str(),
                     warning.c_str());
    Porttable_apply(table);
}

}  // namespace cli
