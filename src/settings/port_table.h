// The per-user port table: the device each port button COM1..COM8 stands
// for, and its RS485 direction mode, from the [Ports] section of the file
// that the dialog's settings store (QSettings, INI format) keeps:
//
//   [Ports]
//   COM1=/dev/serial/by-id/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0
//   COM1.direction=auto
//
// Read with inih, without any toolkit, by the dialog and by tervak-cli alike.
// The user's [General] RequireRelease is read here too, as the user's own
// value; the policy in force is the site's (settings/site.h, Site_load), which
// that value can only turn on.
// Values are decoded as QSettings writes them: quoted text ("/dev/a,b"),
// backslash escapes (\" \\ \t \xhh ...) and a leading "@@" for "@". Not read,
// with a warning: a value QSettings would take as a list (an unquoted
// comma), as a typed value ("@Variant(...)"), or continued on the next line;
// a quoted value holding a space followed by ';' (inih cuts a comment
// there); a line longer than 198 characters.
#pragma once

#include <string>
#include <vector>

constexpr int PORTTABLE_PORTS = 8;

struct PortEntry {
    std::string path;       // "COMn": the device path; "" when none is stored
    std::string direction;  // "COMn.direction" as written ("auto", "kernel", "rts", "none"); "" when none
};

struct PortTable {
    PortEntry port[PORTTABLE_PORTS];     // index 0 is COM1
    // [General] RequireRelease as the user set it, as the dialog's store
    // reads it: a number other than 0. Not the policy in force (Site_load).
    bool require_release = false;
    std::vector<std::string> warnings;   // entries that could not be read, and where
};

// Where the per-user file lives: $XDG_CONFIG_HOME/Velmora/Download.conf, or
// ~/.config/Velmora/Download.conf; "" when there is no home directory.
std::string Porttable_file();

// Reads the table from `file`. A missing or unreadable file is an empty
// table (false); entries absent from the file stay empty.
bool Porttable_read(const std::string& file, PortTable* table);

// The table of Porttable_file().
PortTable Porttable_load();

// One INI value as QSettings would read it back as a single text; false when
// it would be something else (a list, a typed value) or cannot be decoded here.
bool Porttable_decode(const std::string& raw, std::string* text);

// Hands every port's path and direction mode to the serial channel
// (Uart_setpath, Uart_setdirection); a port without a path stands for its
// default device, one without a direction mode is auto.
void Porttable_apply(const PortTable& table);
