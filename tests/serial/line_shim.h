// An RS485 UART emulated at the system-call boundary, on a pseudo-terminal.
// A pty has no modem lines and no transmitter; this shim gives it both for
// the program it is linked into: ioctl(), write(), tcdrain() and
// tcsetattr() on the attached device are answered as a real 16550 port
// under the Linux serial core would answer them, with bytes leaving at
// 38400 baud, 11 bits each. Everything the program does to RTS, the RS485
// mode, the serial flags and the line settings is recorded with the time,
// the calling thread and the transmitter's state at that moment; so are its
// looks at the line status register and its sleeps.
//
// The interposing functions are defined in the test executable itself, so
// they come before the sanitizer runtime and the C library without any
// LD_PRELOAD ordering; they pass every other descriptor straight on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace shim {

// What the emulated port offers; what it does not offer is left to the pty
// (which refuses it).
struct Offers {
    bool modem_lines = false;  // TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET
    bool lsr = false;          // TIOCSERGETLSR
    // The kernel's RS485 ioctls. rs485_get: TIOCGRS485 is answered (every
    // port of the serial core answers it); rs485: the driver has the mode,
    // so TIOCSRS485 is taken too. Without rs485, TIOCSRS485 is refused with
    // ENOTTY, as the serial core refuses it for a plain 16550A.
    bool rs485 = false;
    bool rs485_get = false;
    uint32_t rs485_flags = 0;  // the mode as the board's description set it
    // TIOCSRS485 checks the flags first, as kernels since 6.0 do: addresses
    // without addressing mode are refused with EINVAL before anything changes.
    bool rs485_checks_flags = true;
    bool serial_info = false;  // TIOCGSERIAL, TIOCSSERIAL
    bool drain_waits = true;   // tcdrain returns once the last byte has left
    // The transmitter starts each write this much later than it would on an
    // idle line (bytes of its own still in the FIFO, say): the last byte
    // leaves later than its bytes' time on the wire says.
    int64_t late_ns = 0;
    // The transmitter never empties: the line status register never says
    // so, and tcdrain blocks until a signal interrupts it (EINTR).
    bool stuck = false;
    // Where each change of RTS is also written as it happens ("shim: RTS
    // down by the main thread"), -1 for nowhere: a process that ends
    // without a word can still tell what it did last.
    int report_rts_fd = -1;
};

enum class Kind {
    RtsUp,      // TIOCMBIS or TIOCMSET with RTS (recorded even where refused)
    RtsDown,    // TIOCMBIC or TIOCMSET without RTS (likewise)
    Write,      // bytes taken by write()
    Rs485Set,   // TIOCSRS485 accepted; `flags` holds the new flags
    SerialSet,  // TIOCSSERIAL accepted; `flags` holds the new flags
    Settings,   // tcsetattr; `flags` holds the new c_cflag
    Drain,      // tcdrain returned
    Lsr,        // TIOCSERGETLSR answered; `flags` holds the register (TIOCSER_TEMT when empty)
    Sleep,      // clock_nanosleep returned; `asked_ns` is the time it was asked to wake at
    Wake,       // ppoll over the device returned; `asked_ns` is when it was asked to
};

struct Record {
    Kind kind;
    int64_t at_ns;         // CLOCK_MONOTONIC; for Write: when its first byte starts on the wire
    int64_t tx_end_ns;     // when the last byte written so far leaves the transmitter
    bool rts;              // RTS after the call
    uint32_t flags;        // Rs485Set, SerialSet, Settings, Lsr
    std::vector<uint8_t> bytes;  // Write: the bytes taken
    int64_t asked_ns = 0;  // Sleep, Wake: the time asked for (0: none); how late the
                           // scheduler let the thread run is at_ns - asked_ns
    pid_t tid = 0;         // the calling thread
    int64_t called_ns = 0; // Sleep: when the thread went to sleep
};

// Emulates the port on the device at `path` (all descriptors open on it).
void attach(const std::string& path, const Offers& offers);
void detach();
// From now on every write, ioctl, tcsetattr and tcdrain on the attached
// device fails with `error` (EIO, ENODEV), as on a device whose driver has
// let it go, while the pseudo-terminal itself stays as it is; 0 ends that.
void fail(int error);
std::vector<Record> records();
bool rts();
uint32_t rs485_flags();  // the RS485 flags in force now
int64_t now_ns();

constexpr int64_t BYTE_NS = 11LL * 1000000000LL / 38400;

}  // namespace shim
