// The serial ports of this machine, from sysfs through libudev.
//
// Which ttys count: every tty whose device is not virtual (consoles, pseudo-
// terminals and the like live under /sys/devices/virtual). A tty of the
// serial core (it has the attribute "type") counts only with a UART type
// other than 0 (PORT_UNKNOWN): the 8250 driver registers a number of ttyS
// slots whether a UART sits behind them or not, and those empty slots have
// type 0.
#include "serial/port_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "serial/port_holder.h"
#include "serial/port_identity.h"

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string text_of(const char* value)
{
    return value ? value : "";
}

std::string sysattr(udev_device* device, const char* name)
{
    std::string value = text_of(udev_device_get_sysattr_value(device, name));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

// The path a name finally stands for; the name itself when it cannot be
// resolved (a device that is gone).
std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The driver of the port: the first one up the device's parents, past the
// serial core's own "port" and "ctrl" devices.
std::string driver_of(udev_device* tty)
{
    for (udev_device* d = udev_device_get_parent(tty); d; d = udev_device_get_parent(d)) {
        const char* subsystem = udev_device_get_subsystem(d);
        if (subsystem && std::strcmp(subsystem, "serial-base") == 0)
            continue;
        if (const char* driver = udev_device_get_driver(d))
            return driver;
    }
    return {};
}

// The by-id link of `device` that udev recorded, if its database is there.
std::string recorded_byid(udev_device* tty, const std::string& by_id_dir)
{
    const std::string prefix = by_id_dir + "/";
    udev_list_entry* entry = udev_device_get_devlinks_list_entry(tty);
    for (; entry; entry = udev_list_entry_get_next(entry)) {
        const std::string link = text_of(udev_list_entry_get_name(entry));
        if (starts_with(link, prefix))
            return link;
    }
    return {};
}

// The serial core's UART types (linux/serial_core.h) by number: those of
// the 8250 family that PCs and boards carry, and the common SoC UARTs.
std::string uart_name(const std::string& type)
{
    static const struct {
        int type;
        const char* name;
    } names[] = {{1, "8250"},     {2, "16450"},   {3, "16550"},   {4, "16550A"},  {5, "Cirrus"},
                 {6, "16650"},    {7, "16650V2"}, {8, "16750"},   {9, "Startech"}, {10, "16C950"},
                 {11, "16654"},   {12, "16850"},  {13, "RSA"},    {14, "NS16550A"}, {15, "XScale"},
                 {32, "AMBA"},    {62, "i.MX"},   {88, "MSM"},    {96, "OMAP"}};
    char* end = nullptr;
    const long number = std::strtol(type.c_str(), &end, 10);
    if (type.empty() || *end != '\0')
        return {};
    for (const auto& n : names)
        if (n.type == number)
            return n.name;
    return "type " + type;
}

void describe_usb(udev_device* tty, PortInfo* port)
{
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (!usb)
        return;
    port->kind = PortKind::Usb;
    port->vendor_id = sysattr(usb, "idVendor");
    port->product_id = sysattr(usb, "idProduct");
    port->manufacturer = sysattr(usb, "manufacturer");
    port->product = sysattr(usb, "product");
    port->serial = sysattr(usb, "serial");
}

}  // namespace

std::vector<PortInfo> Portlist_scan(bool probe, const std::string& by_id_dir)
{
    std::vector<PortInfo> ports;
    UdevPtr<udev> context(udev_new());
    if (!context)
        return ports;
    UdevPtr<udev_enumerate> scan(udev_enumerate_new(context.get()));
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0)
        return ports;

    udev_list_entry* entry = udev_enumerate_get_list_entry(scan.get());
    for (; entry; entry = udev_list_entry_get_next(entry)) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (!syspath || starts_with(syspath, "/sys/devices/virtual/"))
            continue;
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), syspath));
        if (!tty || !udev_device_get_devnode(tty.get()) || !udev_device_get_parent(tty.get()))
            continue;
        const std::string uart_type = sysattr(tty.get(), "type");
        const bool serial_core = udev_device_get_sysattr_value(tty.get(), "type") != nullptr;
        if (serial_core && (uart_type.empty() || uart_type == "0"))
            continue;  // an empty slot: no UART behind it

        PortInfo port;
        port.device = udev_device_get_devnode(tty.get());
        port.kind = serial_core ? PortKind::OnBoard : PortKind::Other;
        if (serial_core)
            port.uart = uart_name(uart_type);
        port.driver = driver_of(tty.get());
        describe_usb(tty.get(), &port);
        // The same test as the refusal of a console as download port.
        port.console = sysattr(tty.get(), "console") == "Y" ||
                       !Plat_consolereason(udev_device_get_devnum(tty.get())).empty();
        port.by_id = recorded_byid(tty.get(), by_id_dir);
        if (port.by_id.empty())
            port.by_id = Portlist_byid(port.device, by_id_dir);
        char holder[64];
        port.holder_pid = Plat_portholder(port.device.c_str(), holder, sizeof holder);
        port.holder = holder;
        // Opening a port that another program uses, or the kernel's console,
        // could disturb it: those are not probed.
        if (probe && port.holder_pid == 0 && !port.console)
            port.rs485 = Portlist_probe(port.device, &port.rs485_on);
        if (port.rs485 < 0)
            port.rs485_on = false;
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.device < b.device; });
    return ports;
}

std::string Portlist_byid(const std::string& device, const std::string& by_id_dir)
{
    const std::string target = canonical(device);
    std::vector<std::string> links;
    if (DIR* dir = opendir(by_id_dir.c_str())) {
        while (const dirent* item = readdir(dir)) {
            if (item->d_name[0] == '.')
                continue;
            const std::string link = by_id_dir + "/" + item->d_name;
            if (canonical(link) == target && link != target)
                links.push_back(link);
        }
        closedir(dir);
    }
    // Several links to one device are possible; the first by name is stable.
    std::sort(links.begin(), links.end());
    return links.empty() ? std::string() : links.front();
}

void Portlist_mapcom(std::vector<PortInfo>* ports, const std::vector<std::string>& com_paths)
{
    for (PortInfo& port : *ports) {
        port.com.clear();
        const std::string device = canonical(port.device);
        for (size_t i = 0; i < com_paths.size(); ++i) {
            if (!com_paths[i].empty() && canonical(com_paths[i]) == device) {
                port.com = "COM" + std::to_string(i + 1);
                break;
            }
        }
    }
}

const PortInfo* Portlist_find(const std::vector<PortInfo>& ports, const std::string& path)
{
    if (path.empty())
        return nullptr;
    const std::string target = canonical(path);
    for (const PortInfo& port : ports)
        if (canonical(port.device) == target)
            return &port;
    return nullptr;
}

bool Portlist_present(const std::vector<PortInfo>& ports, const std::string& path)
{
    if (Portlist_find(ports, path) != nullptr)
        return true;
    const std::string device = canonical(path);
    struct stat node {};
    if (path.empty() || stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
        return false;
    const std::string name = device.substr(device.rfind('/') + 1);
    struct stat tty {};
    return stat(("/sys/class/tty/" + name).c_str(), &tty) != 0;
}

int Portlist_probe(const std::string& device, bool* on)
{
    *on = false;
    const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Every port of the serial core answers TIOCGRS485; only TIOCSRS485
    // tells whether its driver has the mode. It is asked with flags the
    // kernel refuses (an address filter without addressing mode): EINVAL
    // comes, before anything changes, only where the driver has the mode;
    // elsewhere ENOTTY. A kernel before 6.0 checks nothing and takes them:
    // the settings read are put back at once.
    serial_rs485 rs485{};
    int result = 0;
    if (ioctl(fd, TIOCGRS485, &rs485) == 0) {
        serial_rs485 probe = rs485;
        probe.flags = (probe.flags | SER_RS485_ADDR_RECV) & ~static_cast<uint32_t>(SER_RS485_ADDRB);
        if (ioctl(fd, TIOCSRS485, &probe) == 0) {
            ioctl(fd, TIOCSRS485, &rs485);
            result = 1;
        } else {
            result = errno == EINVAL ? 1 : 0;
        }
        *on = result && (rs485.flags & SER_RS485_ENABLED) != 0;
    }
    close(fd);
    return result;
}

std::string Portlist_describe(const PortInfo& port)
{
    std::string text;
    auto add = [&text](const std::string& part) {
        if (part.empty())
            return;
        if (!text.empty())
            text += ", ";
        text += part;
    };
    switch (port.kind) {
    case PortKind::Usb: {
        std::string name = port.manufacturer;
        if (!port.product.empty())
            name += (name.empty() ? "" : " ") + port.product;
        add(name.empty() ? "USB serial adapter" : name);
        if (!port.vendor_id.empty() || !port.product_id.empty())
            add("USB " + port.vendor_id + ":" + port.product_id);
        if (!port.serial.empty())
            add("serial " + port.serial);
        break;
    }
    case PortKind::OnBoard: add(port.uart.empty() ? "on-board UART" : "on-board UART " + port.uart); break;
    case PortKind::Other: add("serial device"); break;
    }
    if (!port.driver.empty())
        add("driver " + port.driver);
    if (port.console)
        add("kernel console");
    return text;
}
