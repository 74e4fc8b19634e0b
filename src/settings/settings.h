// The per-user settings store, one interface with a store per system: on
// Linux an INI file at the XDG configuration location for organisation
// "Velmora" and application "Download" (settings_qt.cpp); on Windows the
// registry key HKEY_CURRENT_USER\Software\Velmora\Download
// (settings_registry.cpp). Values are 32-bit numbers by name
// ("COM", "EEPROM", "RAX" ...) and the dialog's firmware folder ("Folder");
// on Linux the same file keeps the device path that each port button
// stands for ("Ports/COM1" ...). The same stores hold the site's settings of
// the plant record (MachineRequired, Record/...), which tervak-cli reads too:
// settings/site.h reads them without any toolkit.
#pragma once

#include <cstdint>
#include <string>

// Opens the store (creating it when missing) at the current XDG
// configuration location; false when it cannot be created or opened. The
// operations below open it on first use when this was not called.
bool Settings_open();
// Writes out and closes the store; the next use opens it again.
void Settings_close();
// Where the store lives: $XDG_CONFIG_HOME/Velmora/Download.conf.
std::string Settings_path();

// The value `name`, or `def` when it is missing or not a 32-bit number.
uint32_t Settings_read(const char* name, uint32_t def);
// Stores `value` under `name`; a failed write is lost without a message.
void Settings_write(const char* name, int32_t value);

// A path stored under `name` as text ("Folder"), in the file-name encoding;
// "" when it is missing or not text.
std::string Settings_readpath(const char* name);
// Stores `path` under `name` as text; a failed write is lost without a message.
void Settings_writepath(const char* name, const std::string& path);

// The device path stored for port index 0..7 ("Ports/COM1" ...), or "".
std::string Settings_portpath(int port);
// Stores `path` for port index 0..7; "" removes it, so that the port stands
// for its default device again. A failed write is lost without a message.
void Settings_writeportpath(int port, const std::string& path);
// Hands every stored port path to the serial channel (Uart_setpath).
void Settings_applyports();
