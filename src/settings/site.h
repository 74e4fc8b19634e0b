// The site's settings: the release policy and the plant record's, beside
// the other settings in the same stores, read alike by the dialog and by
// tervak-cli:
//
//   RequireRelease      1: only a release signed by a trusted key is sent,
//                       whole (every unit file its manifest names present)
//   MachineType         the machine type of this station's machines ("M7"):
//                       a release for another type is refused, and under
//                       RequireRelease one that names no type; read from the
//                       computer's settings only
//   MachineRequired     1: a run needs the machine's serial number
//   EraseEepromAtStart  0: the dialog's "Erase EEPROM" box starts unticked
//                       (default 1: ticked with every other box); read from
//                       the computer's settings only
//   Record/Connection   the ODBC connection string or DSN name of the shared
//                       record; unset: no shared record, the local history only
//   Record/Credentials  a file of UID=/PWD= lines for the connection, readable
//                       by its owner only
//   Record/Timeout      seconds a connection or a statement may take (1..300,
//                       default 5); also what a run's send may add to the run
//
// Linux: the computer-wide file Velmora/Download.conf in each directory of
// $XDG_CONFIG_DIRS (default /etc/xdg), and /etc/xdg/Velmora/Download.conf
// always, last and so over the others, then the user's own
// ($XDG_CONFIG_HOME/Velmora/Download.conf, the dialog's store), in the
// format QSettings writes ([General] MachineRequired=1, [Record]
// Connection="DSN=plant"). Windows: HKEY_LOCAL_MACHINE, then
// HKEY_CURRENT_USER, \Software\Velmora\Download (RequireRelease,
// MachineRequired and EraseEepromAtStart as DWORDs, MachineType as a
// string; the subkey Record with Connection and Credentials as strings, the
// latter with %VARIABLES% expanded, and Timeout as a DWORD). A value of
// another type is not used, with a warning.
//
// The user's values win over the computer's, except RequireRelease and
// MachineRequired: where the computer turns them on, the user cannot turn
// them off; and EraseEepromAtStart and MachineType, which are the
// computer's alone: a user's value is not read.
#pragma once

#include <string>
#include <vector>

#include "record/shared_config.h"

struct SiteSettings {
    bool require_release = false;
    std::string machine_type;  // "" when the site sets none
    bool machine_required = false;
    bool erase_eeprom_at_start = true;
    record::SharedConfig record;
    std::vector<std::string> warnings;  // values that could not be read, and where
};

SiteSettings Site_load();
