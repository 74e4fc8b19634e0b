// The port table handed to the serial channel; apart from the store itself so
// that the store can be linked without the serial channel.
#include "settings/port_table.h"
#include "settings/settings.h"

void Settings_applyports()
{
    Porttable_apply(Porttable_load());
}
