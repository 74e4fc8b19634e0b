// Inner state of an open port of the POSIX layer, shared by the operations
// that start work (port_ops.cpp) and the wait that makes it progress
// (port_wait.cpp).
#pragma once

#include <cstdint>
#include <linux/serial.h>
#include <sys/types.h>
#include <termios.h>

#include "serial/platform.h"

struct PlatWrite {
    bool active;
    const uint8_t* data;
    int count;
    int written;
    int error;  // errno of a failed write, 0 when it completed
    PlatEvent done;
};

struct PlatRead {
    bool active;
    uint8_t* data;
    int count;
    int got;
    int64_t started_ns;
    int64_t last_byte_ns;
    int error;
    PlatEvent done;
};

struct PlatLineWait {
    bool active;
    bool counted;       // the driver keeps line error counters (TIOCGICOUNT)
    uint64_t seen;      // error total already reported
    int pending;        // errors reported by the completed wait
    int error;
    PlatEvent done;
};

struct PlatPort {
    bool used;
    int fd;
    dev_t rdev;
    bool pty;
    bool abandoned;     // given up by its user: not polled any more
    int gone;           // errno once the device has gone away or failed, else 0

    termios saved_termios;
    bool termios_saved;
    serial_rs485 saved_rs485;
    bool rs485_changed;
    serial_struct saved_serial;
    bool serial_changed;

    int direction;          // PLAT_DIRECTION_KERNEL, _RTS or _NONE in force
    bool rts_raised;        // rts mode: RTS is up for the frame being sent
    bool lsr_missing;       // the driver has no TIOCSERGETLSR: drain instead
    int64_t tx_end_ns;      // when the bytes handed to the kernel are expected to have left
    int64_t rts_look_ns;    // rts mode: next look at the transmitter

    int interval_ms;
    int total_ms;
    PlatWrite write;
    PlatRead read;
    PlatLineWait line;
};

PlatPort* Plat_porttable();  // PLAT_MAXPORTS entries

int64_t Plat_now_ns();  // monotonic clock

// Writes as much of the pending write as the kernel takes; completes it
// when all is written. A hard error ends the port.
void Plat_writeprogress(PlatPort* port);
// Sum of the driver's line-status error counters; false when it has none.
bool Plat_linetotal(int fd, uint64_t* total);
// The device went away or failed: every operation in flight completes with
// `error` and the port is no longer polled.
void Plat_portgone(PlatPort* port, int error);

// Text for the operator on why `path` could not be opened, into `why`.
void Plat_describeopenerror(const char* path, int error, dev_t rdev, char* why, int whylen);

// Direction control around the writes (port_direction.cpp). Before a write:
// raises RTS in rts mode (0 with errno set when it cannot). After `count`
// bytes went to the kernel: moves the expected end of transmission on.
int Plat_txbegin(PlatPort* port);
void Plat_txqueued(PlatPort* port, int count);
// When the wait must next look at the transmitter (INT64_MAX: no need), and
// the look itself: RTS drops once the transmitter is empty.
int64_t Plat_rtsdue(const PlatPort& port);
void Plat_rtsprogress(PlatPort* port, int64_t now);
// Blocks until everything written has left the transmitter, then drops RTS
// in rts mode. For close.
void Plat_txsettle(PlatPort* port);
// Where auto falls back to rts when the kernel has no RS485 mode: the
// on-board UARTs (ttyS*), not USB adapters, which switch by themselves.
bool Plat_onboarduart(dev_t rdev);
