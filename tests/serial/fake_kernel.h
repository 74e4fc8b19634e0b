// A sysfs and procfs tree of our own, shaped as the kernel's, that the
// serial layer reads instead of the machine's (Plat_setkernelroot) while
// it exists: ttys on the buses real serial devices sit on, the kernel's
// command line and its list of consoles. The device numbers are those of
// real test devices (pseudo-terminals), so that a port opened by its path
// is found in the tree.
#pragma once

#include <string>
#include <sys/types.h>

class FakeKernel {
public:
    // Where the tty sits, as its device link in sysfs shows it.
    enum class Bus {
        Pnp,        // an 8250 on the PC's own board (ttyS*, ACPI/PnP)
        Platform,   // a SoC UART described by the device tree (ttymxc*, ttyS* of an ARM board)
        Amba,       // the Raspberry Pi's PL011 (ttyAMA*)
        Pci,        // a plug-in serial card
        SerialBase, // kernels since 6.2: a serial-core port device between tty and UART
        UsbSerial,  // a USB-serial adapter (ftdi_sio: ttyUSB*)
        UsbAcm,     // a CDC-ACM adapter (ttyACM*)
        Virtual,    // no device behind it (a virtual console)
    };

    FakeKernel();   // an empty tree, in force at once
    ~FakeKernel();  // the machine's own tree again, and the fake one removed
    FakeKernel(const FakeKernel&) = delete;
    FakeKernel& operator=(const FakeKernel&) = delete;

    const std::string& root() const { return root_; }
    // A tty `name` with device number `rdev` on `bus`. Behind USB the
    // adapter describes itself as an FTDI 0403:6001 with serial FTFAKE<n>
    // (n counts the ttys added).
    void add_tty(dev_t rdev, const std::string& name, Bus bus);
    // The device of tty `name` (number `rdev`) leaves sysfs, as when a USB
    // adapter is pulled out: its device directory, /sys/dev/char and
    // /sys/class/tty entries go.
    void remove_tty(dev_t rdev, const std::string& name);
    void set_cmdline(const std::string& text);   // /proc/cmdline
    void set_consoles(const std::string& text);  // /proc/consoles
    void set_active(const std::string& text);    // /sys/class/tty/console/active

private:
    void write(const std::string& path, const std::string& text);
    std::string root_;
    int count_ = 0;
};

// The device number of the device file at `path`, 0 when there is none.
dev_t device_number(const std::string& path);
