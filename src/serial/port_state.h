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

struct PlatSender;

struct PlatPort {
    bool used;
    int fd;
    dev_t rdev;
    bool pty;
    bool abandoned;     // given up by its user: not polled any more
    int gone;           // errno once the device has gone away or failed, else 0

    // The device as it was when opened, to tell later whether it is gone.
    char path[256];     // the path it was opened by
    char sysdir[512];   // its tty directory in sysfs, "" when sysfs has none
    char adapter[192];  // a USB adapter's words ("FTDI 0403:6001, serial ..."), else ""
    bool usb;

    termios saved_termios;
    bool termios_saved;
    serial_rs485 saved_rs485;
    bool rs485_changed;
    serial_struct saved_serial;
    bool serial_changed;

    int direction;          // PLAT_DIRECTION_KERNEL, _RTS or _NONE in force
    PlatSender* sender;     // rts mode: the thread that sends each frame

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

// Where auto falls back to rts when the kernel has no RS485 mode: the
// on-board UARTs (by the bus sysfs shows), not USB adapters, which switch
// by themselves.
bool Plat_onboarduart(dev_t rdev);

// Puts the kernel's RS485 mode back as it was found, at close.
void Plat_rs485restore(PlatPort* port);

// Waits until the transmitter of `fd` is empty, at the latest until
// `deadline_ns` (monotonic clock). False with errno set: ETIME when the
// deadline came first, else the device's error.
bool Plat_drainwithin(int fd, int64_t deadline_ns);

// The sender of a port in rts mode (port_sender.cpp): a thread that raises
// RTS, writes one frame, waits until the transmitter is empty (within a
// few frame times) and drops RTS. Null with errno set when no thread can
// be started.
PlatSender* Plat_senderstart(int fd);
// Hands one frame over and returns once RTS is up and every byte is with
// the kernel (after the frame before has left and RTS dropped): 0, or the
// error that stopped it, with the bytes the kernel took in `sent`.
int Plat_sendersend(PlatSender* sender, const uint8_t* data, int count, int* sent);
// Readable when a failure waits to be taken; the wait polls it.
int Plat_senderwakefd(const PlatSender* sender);
// A frame's transmitter that never emptied (ETIME), or RTS that could not
// be dropped (the device's error), once; 0 when none. RTS is down then.
int Plat_senderfailure(PlatSender* sender);
// Lets the frame in hand leave, ends the thread and frees the sender; the
// failure not yet taken, or 0.
int Plat_senderstop(PlatSender* sender);
