// The per-user port table ("Ports/COM1" .. "Ports/COM8" of Download.conf)
// for the command line, read by the same reader as the dialog's
// (ports_posix.cpp). Windows has no port table: COMn is \\.\COMn
// (ports_win32.cpp).
#pragma once

namespace cli {

// Hands every stored port path to the serial channel (Uart_setpath); an
// entry that cannot be read is named on standard error and left out.
void Ports_apply();

// The station's release policy, the setting "RequireRelease" of the
// dialog's store: Download.conf's [General] on Linux, the registry value
// under HKEY_CURRENT_USER\Software\Velmora\Download on Windows.
bool Ports_requirerelease();

}  // namespace cli
