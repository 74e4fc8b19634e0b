// The layer beneath the event dispatcher and the serial channel: manual-reset
// events and overlapped serial operations, one backend per system, chosen at
// build time. POSIX (platform_event.cpp, port_*.cpp): non-blocking file
// descriptors that make progress only inside Plat_waitany, which runs one
// poll() over the open ports with the nearest deadline as its time-out.
// Windows (win32_*.cpp): Win32 event objects, WaitForMultipleObjects and
// overlapped I/O on the COM port, whose driver does the rest. One thread; no
// busy waiting.
#pragma once

#include <cstdint>

// Events. A handle is a small positive integer; 0 is "no event".
using PlatEvent = int;
constexpr PlatEvent PLAT_NOEVENT = 0;
constexpr int PLAT_MAXEVENTS = 32;  // events that can exist at the same time

PlatEvent Plat_eventcreate();  // manual reset, not signalled; 0 when none is left
void Plat_eventset(PlatEvent ev);
void Plat_eventreset(PlatEvent ev);
int Plat_eventisset(PlatEvent ev);
int Plat_eventvalid(PlatEvent ev);  // created and not yet closed
void Plat_eventclose(PlatEvent ev);

constexpr int PLAT_WAIT_TIMEOUT = -1;
constexpr int PLAT_WAIT_FAILED = -2;
// Waits for any one of `count` events while the open ports make progress:
// the lowest signalled index, or PLAT_WAIT_TIMEOUT, or PLAT_WAIT_FAILED (no
// events, a handle that is not valid, poll failed).
int Plat_waitany(const PlatEvent* events, int count, int timeout_ms);

// Errors of this layer's calls: errno here, the thread's last error on
// Windows. "errno set" below means: Plat_lasterror tells why.
int Plat_lasterror();
void Plat_setlasterror(int error);
// The system's text for an error, for the operator.
void Plat_errortext(int error, char* text, int textlen);
// The error says the device lacks a feature asked of it, rather than failing.
int Plat_unsupported(int error);

// Serial ports.
struct PlatPort;
// The device that port index `port` (COM<port+1>) stands for until another
// path is set: /dev/ttyS<port> here, \\.\COM<port+1> on Windows.
void Plat_defaultpath(int port, char* path, int pathlen);
constexpr int PLAT_MAXPORTS = 8;  // ports that can be open at the same time

// Opens `path` read/write, non-blocking, without controlling terminal,
// exclusive (flock + TIOCEXCL). On failure returns null, leaves errno set
// and writes the reason for the operator into `why` (at most `whylen`
// bytes), without the device's name: no such device, permission (the
// device's group and mode), in use (naming the holder where /proc shows
// it), not a terminal, the kernel's console (never opened).
PlatPort* Plat_portopen(const char* path, char* why, int whylen);
// Line settings of the RS485 line: 38400 baud, 8E1 with parity checking,
// raw, no flow control, DTR off, low latency where the driver has it, and
// the hang-up on last close (the kernel lowers RTS however the process
// ends). 0 with errno set on failure.
int Plat_portconfigure(PlatPort* port);

// How the RS485 driver is switched between sending and listening.
constexpr int PLAT_DIRECTION_AUTO = 0;    // kernel where the driver can, else rts on an on-board UART, else none
constexpr int PLAT_DIRECTION_KERNEL = 1;  // the driver switches: its RS485 mode (Linux), its RTS toggle (Windows)
constexpr int PLAT_DIRECTION_RTS = 2;     // we raise RTS for each frame and drop it when the transmitter is empty
constexpr int PLAT_DIRECTION_NONE = 3;    // the adapter switches itself; RTS stays low
// Puts a direction control in force, after Plat_portconfigure. 0 with errno
// set when an explicit request cannot be met: kernel on a driver without
// RS485 mode (or RTS toggle), rts on a device without an RTS line.
int Plat_portdirection(PlatPort* port, int mode);
// The control in force on an open port, as the driver reports it: KERNEL,
// RTS or NONE.
int Plat_portdirectionused(const PlatPort* port);
// Why the control in force is not what was asked for ("" when it is): auto
// on Windows with a driver that has no RTS toggle.
const char* Plat_portdirectionnote(const PlatPort* port);
// The words, after the port's name, for an explicit direction `mode` that
// the device cannot give (Plat_portdirection failed with an error for which
// Plat_unsupported holds); `com` names the port table's key ("COM1").
void Plat_directionrefusal(int mode, const char* com, char* text, int textlen);
// Read time-outs: `interval_ms` between bytes once one has arrived (0: none),
// `total_ms` for the whole read (0: none).
int Plat_portsettimeouts(PlatPort* port, int interval_ms, int total_ms);
// Starts a write, tried at once; completion signals `done`, possibly before
// this returns. 0 with errno set when it cannot start.
int Plat_portwrite(PlatPort* port, const uint8_t* data, int count, PlatEvent done);
// Starts a read of up to `count` bytes under the read time-outs; completion
// signals `done`. 0 with errno set when it cannot start.
int Plat_portread(PlatPort* port, uint8_t* data, int count, PlatEvent done);
// Starts a wait for line-status errors (framing, parity, overrun, break);
// completion signals `done`. 0 with errno set when it cannot start.
int Plat_portwaitline(PlatPort* port, PlatEvent done);
// Results of the completed write, read and line-status wait: the byte count,
// or the number of line-status errors; -1 with errno set when the operation
// failed (the device went away or reported an error).
int Plat_portwritten(PlatPort* port);
int Plat_portreadcount(PlatPort* port);
int Plat_portlineerrors(PlatPort* port);
// Whether the device of an open port has gone away (a USB adapter pulled
// out) now that an operation failed with `error`: its node is gone or is
// another device now, or, after an I/O error, the system no longer lists
// the device. The removal takes the system a moment: this waits for it a
// little where the error is one a removal gives. A pseudo-terminal that
// sysfs does not know is never removed: its node goes with its far end.
int Plat_portremoved(PlatPort* port, int error);
// The device of an open port as found when it was opened: a USB adapter's
// words ("FTDI 0403:6001, serial FT1ABC23"), "" when nothing is known;
// `usb` tells whether it sits behind USB.
const char* Plat_portdevice(const PlatPort* port, int* usb);
// Aborts the read in progress (without completing it) and discards unread
// input. 0 with errno set on failure.
int Plat_portpurge(PlatPort* port);
// Gives up a failed port: operations in flight end without completion and
// its descriptor is no longer polled. Only close remains.
void Plat_portabandon(PlatPort* port);
// Waits until the last byte written has left the transmitter (RTS goes low
// then in rts mode), for a few frame times at most; lowers RTS, restores
// the previous settings, releases the lock, closes. 0 with the error set
// when the last bytes could not leave in that time (the port is closed all
// the same, with RTS low).
int Plat_portclose(PlatPort* port);
// For a process about to end at once: on every open port, what has not
// been sent is dropped and RTS lowered. Any thread may call it.
void Plat_portsquiet();
