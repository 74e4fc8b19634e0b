// The serial port channel: opens one COM port as master of the RS485 line,
// transmits one frame at a time and receives one 8-byte answer at a time,
// validated against the frame envelope and counted.
#pragma once

#include <cstdint>

#include "base/notify.h"
#include "serial/platform.h"

constexpr int MAXPORT = 8;  // "COM1".."COM8"

using UartTxDone = void (*)();
using UartRxDone = void (*)(uint16_t length, int32_t result);
// Port failure: the open port has become unusable. `check` names the failed
// check; the system's reason has already gone to the notification function.
using UartFailFn = void (*)(const char* check);

struct UartStats {
    uint32_t line_status_errors;
    uint32_t char_timeout_errors;
    uint32_t frame_timeout_errors;
    uint32_t frame_length_errors;
    uint32_t frame_checksum_errors;
};
extern UartStats uart_stats;

// Device path that COMn (port index n-1) stands for; default /dev/ttyS(n-1),
// \\.\COMn on Windows.
// A null or empty path restores the default. `by_path` says the operator
// named the port by this device path rather than as COMn: messages then
// call it by its path alone.
void Uart_setpath(int port, const char* path, int by_path = 0);
const char* Uart_path(int port);
const char* Uart_name(int port);  // "COM1".."COM8"
// How messages name the port: "COM2 (/dev/ttyUSB0)", or "/dev/ttyUSB0"
// when it was named by its path; on Windows "COM2" for \\.\COM2.
const char* Uart_label(int port);

// How the RS485 driver is switched between sending and listening.
constexpr int UART_DIRECTION_AUTO = 0;    // kernel where the driver can; rts on an on-board UART; else none
constexpr int UART_DIRECTION_KERNEL = 1;  // the driver switches (RS485 mode; Windows: RTS toggle)
constexpr int UART_DIRECTION_RTS = 2;     // RTS raised by us for each frame
constexpr int UART_DIRECTION_NONE = 3;    // RTS kept low (adapters that switch themselves)
// Per port index, before Uart_open; every port starts as auto.
void Uart_setdirection(int port, int mode);
int Uart_direction(int port);
// "auto", "kernel", "rts", "none" in any case -> mode; anything else -1.
int Uart_parsedirection(const char* text);
const char* Uart_directionname(int mode);  // "auto" ... ; "" for no mode
// The control in force on an open port (KERNEL, RTS or NONE: what auto
// chose); -1 when the port is not open.
int Uart_directionused(int port);
// Why the control in force on an open port is not the one asked for, for
// the operator ("" when it is, or the port is not open).
const char* Uart_directionnote(int port);

// Why the last Uart_open returned 0, for the operator ("" when it did not),
// beginning with the port's label.
const char* Uart_openerror();

// Where DisplayLastError sends the system's message (caption
// UART_ERROR_CAPTION, text "<port label>: <reason>").
constexpr const char* UART_ERROR_CAPTION = "Serial port error";
void Uart_setnotify(NotifyFn notify);
// Called once, synchronously, when an open port fails. After that every
// operation on that port is a no-op and no completion callback follows.
void Uart_setfail(UartFailFn fail);
// Identification of the last port failure ("" when none since the last open).
const char* Uart_failtext();

// An open port whose device went away during the run (a USB adapter pulled
// out): told by the failure of the port, until the next Uart_open.
struct UartRemoval {
    int removed;          // 1 when the port failed because its device is gone
    int usb;              // the device sat behind USB
    const char* device;   // how the operator knows it: "/dev/ttyUSB0", "COM3"
    const char* adapter;  // "FTDI 0403:6001, serial FT1ABC23"; "" when unknown
};
UartRemoval Uart_removal();

int Uart_open(int port, int master, UartTxDone txdone, UartRxDone rxdone);
void Uart_send(int port, const uint8_t* frame);
void Uart_receive(int port, uint8_t* buffer, uint16_t timeout);
void Uart_close();
// For a process that is about to end at once (a second stop, a fatal
// assertion): on every open port the unsent bytes are dropped and RTS
// lowered, so that the bus is free. Any thread may call it.
void Uart_quiet();

// Returns ok unchanged; when it is 0, first hands the system's message for
// the last error (Plat_lasterror), after the label of the port in hand, to the notification function.
int DisplayLastError(int ok);
