// The port table handed to the serial channel; apart from the store itself so
// that the store can be linked without the serial channel.
#include "settings/port_table.h"
#include "ui/settings.h"

void Settings_applyports()
{
    // Unreadable entries and unknown modes fall back to the defaults; the
    // dialog has no place for the warnings, tervak-cli prints them.
    Porttable_apply(Porttable_load());
}
