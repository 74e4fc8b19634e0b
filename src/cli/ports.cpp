/*
 * Loads the port table, applies it to the serial channel, and then prints the warnings of both
 * steps on standard error, loading first.
 */
#include "cli/ports.h"

#include <cstdio>

#include "settings/port_table.h"

namespace cli {

void Ports_apply()
{
    const PortTable table = Porttable_load();
    std::vector<std::string> warnings = table.warnings;
    for (const std::string& warning : Porttable_apply(table))
        warnings.push_back(warning);
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "tervak-cli: port table %s, %s\n", Porttable_file().c_str(),
                     warning.c_str());
}

}  // namespace cli
