// The POSIX layer beneath the event dispatcher and the serial channel:
// manual-reset events and overlapped serial operations on non-blocking file
// descriptors. Operations make progress only inside Plat_wait, which runs one
// poll() over the open ports with the nearest deadline as its time-out.
// One thread; no busy waiting.
#pragma once

#include <cstdint>

// Events. A handle is a small positive integer; 0 is "no event".
using PlatEvent = int;
constexpr PlatEvent PLAT_NOEVENT = 0;

PlatEvent Plat_eventcreate();             // manual reset, not signalled; 0 on failure
void Plat_eventset(PlatEvent ev);
void Plat_eventreset(PlatEvent ev);
int Plat_eventisset(PlatEvent ev);
void Plat_eventclose(PlatEvent ev);

constexpr int PLAT_WAIT_TIMEOUT = -1;
constexpr int PLAT_WAIT_FAILED = -2;
// Waits for any one of `count` events: the lowest signalled index, or
// PLAT_WAIT_TIMEOUT, or PLAT_WAIT_FAILED (no events, bad handle).
int Plat_waitany(const PlatEvent* events, int count, int timeout_ms);

// Serial ports.
struct PlatPort;

// Opens `path` read/write, non-blocking, exclusive (flock + TIOCEXCL).
// On failure returns null and fills `why` (at most `whylen` bytes) with a
// text for the operator: no such device, permission (dialout group), in use
// (naming the holder where /proc shows it), not a terminal.
PlatPort* Plat_portopen(const char* path, char* why, int whylen);
// Line settings of the RS485 line: 38400 baud, 8E1 with parity checking,
// raw, no flow control, DTR off, kernel RS485 with RTS on send and low
// latency where the driver has them. 0 and errno set on failure.
int Plat_portconfigure(PlatPort* port);
// Read time-outs: `interval_ms` between bytes once one has arrived, `total_ms`
// for the whole read.
int Plat_portsettimeouts(PlatPort* port, int interval_ms, int total_ms);
// Starts a write; completion signals `done`. 0 and errno set on failure.
int Plat_portwrite(PlatPort* port, const uint8_t* data, int count, PlatEvent done);
// Starts a read of up to `count` bytes under the read time-outs; completion
// signals `done`. 0 and errno set on failure.
int Plat_portread(PlatPort* port, uint8_t* data, int count, PlatEvent done);
// Starts a wait for line-status errors; completion signals `done`.
int Plat_portwaitline(PlatPort* port, PlatEvent done);
// Byte count of the completed write or read; -1 and errno set when the
// operation failed (the device went away).
int Plat_portwritten(PlatPort* port);
int Plat_portreadcount(PlatPort* port);
// Line-status errors (framing, parity, overrun, break) since the last call.
uint32_t Plat_portlineerrors(PlatPort* port);
// Aborts the read in progress and discards unread input.
int Plat_portpurge(PlatPort* port);
// Restores the previous terminal settings, releases the lock, closes.
void Plat_portclose(PlatPort* port);
