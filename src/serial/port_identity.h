// What the kernel tells about a serial device, read from sysfs and procfs:
// its kernel name, the bus its UART sits on, and whether it carries the
// kernel's console. The files are read under a root directory that tests
// point at a fake tree; everywhere else it is the machine's own.
#pragma once

#include <string>
#include <sys/types.h>

// "" (the default): /sys and /proc themselves; otherwise a directory that
// holds sys/ and proc/ trees shaped like the kernel's.
void Plat_setkernelroot(const char* root);

// The kernel's name of the character device `rdev` ("ttyS1"), from
// /sys/dev/char/MAJOR:MINOR; "" when sysfs does not know it (a pseudo-
// terminal, say).
std::string Plat_ttyname(dev_t rdev);

enum class PlatBus {
    Unknown,  // not in sysfs, or on a bus of no known kind
    OnBoard,  // a UART of the machine or of a card in it: platform, amba, pnp, pci, serial-base
    Usb,      // behind a USB interface: an adapter
};
// Found by walking up from /sys/class/tty/NAME/device: any USB ancestor
// makes an adapter; otherwise the device's own bus decides.
PlatBus Plat_portbus(dev_t rdev);

// The directory of the tty in sysfs (/sys/devices/.../tty/ttyUSB0), "" when
// sysfs does not know the device number: what a port remembers when it is
// opened, to tell later whether its device is still there.
std::string Plat_ttydir(dev_t rdev);
// Whether a tty directory remembered by Plat_ttydir is still in sysfs.
bool Plat_ttydirpresent(const std::string& dir);

// The USB device a tty sits behind, as its descriptors in sysfs give it;
// `usb` false (and the rest empty) for a tty that is not behind USB.
struct PlatAdapter {
    bool usb = false;
    std::string vendor_id;     // "0403"
    std::string product_id;    // "6001"
    std::string manufacturer;  // "FTDI"
    std::string serial;        // "FT1ABC23"
};
PlatAdapter Plat_adapter(dev_t rdev);
// The adapter in a few words: "FTDI 0403:6001, serial FT1ABC23" ("USB
// 0403:6001" without a manufacturer; no serial part without a serial).
std::string Plat_adapterwords(const PlatAdapter& adapter);

// Why the device is the kernel's console ("console=ttyS0 on the kernel
// command line", "listed in /proc/consoles", ...), or "" when it is not.
// Checked in /proc/cmdline, /proc/consoles and /sys/class/tty/console/active;
// /dev/console itself always is.
std::string Plat_consolereason(dev_t rdev);
