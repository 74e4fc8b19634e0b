// An RS485 UART emulated at the system-call boundary, on a pseudo-terminal.
// A pty has no modem lines and no transmitter; this shim gives it both for
// the program it is linked into: ioctl(), write() and tcdrain() on the
// attached device are answered as a real 16550 port would answer them,
// with bytes leaving at 38400 baud, 11 bits each. Everything the program
// does to RTS, the RS485 mode and the serial flags is recorded with the
// time and the transmitter's state at that moment.
//
// The interposing functions are defined in the test executable itself, so
// they come before the sanitizer runtime and the C library without any
// LD_PRELOAD ordering; they pass every other descriptor straight on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shim {

// What the emulated port offers; what it does not offer is left to the pty
// (which refuses it).
struct Offers {
    bool modem_lines = false;  // TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET
    bool lsr = false;          // TIOCSERGETLSR
    bool rs485 = false;        // TIOCGRS485, TIOCSRS485
    bool serial_info = false;  // TIOCGSERIAL, TIOCSSERIAL
    bool drain_waits = true;   // tcdrain returns once the last byte has left
};

enum class Kind {
    RtsUp,      // TIOCMBIS or TIOCMSET with RTS (recorded even where refused)
    RtsDown,    // TIOCMBIC or TIOCMSET without RTS (likewise)
    Write,      // bytes taken by write()
    Rs485Set,   // TIOCSRS485 accepted; `flags` holds the new flags
    SerialSet,  // TIOCSSERIAL accepted; `flags` holds the new flags
    Drain,      // tcdrain returned
    Wake,       // ppoll over the device returned; `asked_ns` is when it was asked to
};

struct Record {
    Kind kind;
    int64_t at_ns;         // CLOCK_MONOTONIC; for Write: when its first byte starts on the wire
    int64_t tx_end_ns;     // when the last byte written so far leaves the transmitter
    bool rts;              // RTS after the call
    uint32_t flags;        // Rs485Set, SerialSet
    std::vector<uint8_t> bytes;  // Write: the bytes taken
    int64_t asked_ns = 0;  // Wake: the time-out's end (0: none); how late the
                           // scheduler let the program run is at_ns - asked_ns
};

// ppoll() calls over the device are recorded too, so that a test can tell
// a late program from a busy machine.
//
// Emulates the port on the device at `path` (all descriptors open on it).
void attach(const std::string& path, const Offers& offers);
void detach();
std::vector<Record> records();
bool rts();
int64_t now_ns();

constexpr int64_t BYTE_NS = 11LL * 1000000000LL / 38400;

}  // namespace shim
