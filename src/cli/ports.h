// The per-user port table ("Ports/COM1" .. "Ports/COM8" of Download.conf)
// for the command line, read by the same reader as the dialog's
// (ports_posix.cpp). Windows has no port table: COMn is \\.\COMn
// (ports_win32.cpp).
#pragma once

namespace cli {

// Hands every stored port path to the serial channel (Uart_setpath); an
// entry that cannot be read is named on standard error and left out.
void Ports_apply();

}  // namespace cli
