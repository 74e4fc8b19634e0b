// The per-user port table ("Ports/COM1" .. "Ports/COM8" of the settings
// store) for the command line, read through the module tervak-ports.so that
// is built and installed with tervak-cli, so that only a download loads
// QtCore.
#pragma once

#include <string>

namespace cli {

// Hands every stored port path to the serial channel (Uart_setpath). False,
// with the reason in `*error`, when the module cannot be loaded; the
// channel's paths are then left as they were.
bool Ports_apply(std::string* error);

}  // namespace cli
