// The serial ports of this machine as the kernel reports them, for the
// command line's `ports` and the dialog's port buttons: on-board UARTs that
// are really there and USB adapters, each with its stable /dev/serial/by-id
// name, what the adapter says it is, who holds it open, and whether its
// driver has the kernel's RS485 mode. Enumerated with libudev from sysfs;
// nothing is opened unless a probe is asked for.
#pragma once

#include <string>
#include <vector>

enum class PortKind { OnBoard, Usb, Other };

struct PortInfo {
    std::string device;        // /dev/ttyUSB0
    std::string by_id;         // its link in /dev/serial/by-id, or ""
    PortKind kind = PortKind::Other;
    std::string driver;        // ftdi_sio, cdc_acm, serial ...
    std::string uart;          // an on-board UART's type as the serial core names it ("16550A"), or ""
    // A USB adapter's descriptors; "" where the adapter gives none.
    std::string vendor_id;     // "0403"
    std::string product_id;    // "6001"
    std::string manufacturer;
    std::string product;
    std::string serial;
    bool console = false;      // the kernel writes its console messages to it
    long holder_pid = 0;       // another process that holds it open; 0: none seen
    std::string holder;        // that process's program name
    // The kernel's RS485 mode: 1 the driver has it, 0 it has not, -1 not
    // probed (not asked for, held by another program, or a console).
    int rs485 = -1;
    bool rs485_on = false;     // the mode is switched on now
    std::string com;           // "COM2" when the port table maps that name to it
};

constexpr const char* PORTLIST_BYID_DIR = "/dev/serial/by-id";

// Every serial port present. With `probe`, each one that is neither held by
// another program nor a kernel console is opened for a moment to ask its
// driver about RS485 (Portlist_probe).
std::vector<PortInfo> Portlist_scan(bool probe, const std::string& by_id_dir = PORTLIST_BYID_DIR);

// The link in `by_id_dir` that leads to `device`, or "".
std::string Portlist_byid(const std::string& device, const std::string& by_id_dir = PORTLIST_BYID_DIR);

// Fills `com` of each port from the port table: `com_paths[i]` is the device
// that COM(i+1) stands for (a by-id link counts as the device it leads to).
void Portlist_mapcom(std::vector<PortInfo>* ports, const std::vector<std::string>& com_paths);

// The listed port that `path` is (or leads to), or null.
const PortInfo* Portlist_find(const std::vector<PortInfo>& ports, const std::string& path);

// Whether the device `path` stands for is there: a listed port is; a tty
// that the kernel knows but did not list (an empty UART slot, a virtual
// console) is not; any other device is when its node exists (a pseudo-
// terminal, say).
bool Portlist_present(const std::vector<PortInfo>& ports, const std::string& path);

// Asks the driver of `device` whether it has the kernel's RS485 mode: the
// device is opened non-blocking, without becoming a controlling terminal
// and without touching its settings, for one TIOCGRS485. 1 it has, 0 it has
// not, -1 the device could not be opened. `*on` tells whether the mode is
// switched on.
int Portlist_probe(const std::string& device, bool* on);

// One line for the operator: what the port is ("FTDI USB-RS485 Cable, USB
// 0403:6001, serial FT1ABC23, driver ftdi_sio"; "on-board UART 16550A,
// driver serial").
std::string Portlist_describe(const PortInfo& port);
