// A Linux guest under QEMU with a real 8250 serial driver: Debian's kernel
// boots a busybox initramfs that holds tervak-cli and the libraries it
// needs. The guest's ttyS1, an emulated 16550A, is a pseudo-terminal of the
// host (a simulated machine's); its ttyS0 is the console on QEMU's standard
// output. QEMU's trace events for the UART log every register access, which
// is how a test sees RTS, the line settings and the bytes as the driver
// put them into the UART.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace guest {

// One register access of a UART, or a change of its line settings.
struct Event {
    enum Kind { Read, Write, Settings } kind;
    double at;  // seconds, host clock
    int addr = 0;
    int value = 0;
    int baud = 0;  // Settings
    char parity = 'N';
    int data = 0;
    int stop = 0;
};

// Registers by their offset (LCR bit 7 off for THR).
constexpr int THR = 0;
constexpr int LCR = 3;
constexpr int MCR = 4;
constexpr int LSR = 5;
constexpr int MCR_RTS = 0x02;
constexpr int LCR_DLAB = 0x80;

struct Boot {
    bool ended = false;     // the guest powered off by itself within the limit
    double seconds = 0;     // from start to end of QEMU
    std::string console;    // all the guest wrote on its console
    // The files the script printed after its end marker: "==> NAME" lines
    // followed by their content.
    std::map<std::string, std::string> files;
    // The events of the window between the script's two markers, less half
    // a second at each end (the markers' own accesses to ttyS0). Only the
    // program under test touches a UART in it: it is ttyS1's.
    std::vector<Event> window;
    std::string trace_path;
};

// The kernel to boot: the newest /boot/vmlinuz-*; "" when there is none.
std::string kernel_image();

class Guest {
public:
    // `work` is a directory of the test's own for the initramfs and logs.
    explicit Guest(std::string work);

    // Copies a program into the initramfs at `path`, without its debugging
    // information, and every library that ldd names at its own path.
    void add_program(const std::string& host, const std::string& path);
    void add_file(const std::string& path, const std::string& content);

    // Boots with `script` as the body of /init (after the mounts and
    // before the power-off), ttyS1 on the pseudo-terminal `ttyS1`. The
    // script marks its window with START_MARK and END_MARK, then prints
    // its result files with SHOW.
    Boot boot(const std::string& script, const std::string& ttyS1, double limit_seconds);

    // A boot with other hardware than ttyS1: QEMU's `devices` options, the
    // trace events asked for, with PCI unless `pci` is false; `monitor`, a
    // Unix socket path for QEMU's monitor ("" for none); `watch`, called
    // about every 20 ms while QEMU runs.
    struct Setup {
        std::vector<std::string> devices;
        std::vector<std::string> traces;
        bool pci = false;
        std::string monitor;
        std::function<void()> watch;
    };
    Boot boot(const std::string& script, const Setup& setup, double limit_seconds);

    // Copies the kernel modules `names` (usbcore, ftdi_sio ...) of the booted
    // kernel into /modules as NAME.ko; the script loads them with insmod.
    // False when one is missing.
    bool add_modules(const std::vector<std::string>& names);

    static constexpr const char* START_MARK = "stty -F /dev/ttyS0 1800; sleep 1";
    static constexpr const char* END_MARK = "sleep 1; stty -F /dev/ttyS0 1200";
    static constexpr const char* SHOW = "for f in /out/*; do echo \"==> ${f#/out/}\"; cat \"$f\"; done";

private:
    void copy(const std::string& host, const std::string& path, bool strip);
    std::string work_;
    std::string root_;
};

}  // namespace guest
