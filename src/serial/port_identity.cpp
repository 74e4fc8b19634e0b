// The serial device as sysfs and procfs describe it (port_identity.h).
#include "serial/port_identity.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Every /sys and /proc path built here gets this prefix. It is a plain global without a lock, so
// set it before other threads ask about ports.
std::string kernel_root;

std::string under_root(const std::string& path)
{
    return kernel_root + path;
}

std::string resolved(const std::string& path)
{
    char out[PATH_MAX];
    // realpath follows every symlink and fails when a component is missing, so "" also serves the
    // callers as the test for "not there".
    return realpath(path.c_str(), out) ? std::string(out) : std::string();
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // A path directly under the root, such as "/sys", has parent "", whose size 0 ends the
    // climbing loops below.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string number_of(dev_t rdev)
{
    return std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

// The directory of the tty in /sys/devices, "" when sysfs does not have it.
std::string tty_dir(dev_t rdev)
{
    return resolved(under_root("/sys/dev/char/") + number_of(rdev));
}

std::string subsystem_of(const std::string& device_dir)
{
    // The link leads to the bus or class directory, so its last component is the subsystem's name:
    // ".../bus/usb" gives "usb".
    const std::string link = resolved(device_dir + "/subsystem");
    return link.empty() ? std::string() : base_name(link);
}

std::string whole_file(const std::string& path)
{
    // A file that cannot be opened reads as empty text; the callers see no difference between
    // missing and empty.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool cmdline_names(const std::string& name)
{
    std::istringstream words(whole_file(under_root("/proc/cmdline")));
    for (std::string word; words >> word;) {
        if (word.rfind("console=", 0) != 0)
            continue;
        // In "console=ttyS0,115200n8" the comma is at 13, so 13 - 8 = 5 characters are kept:
        // "ttyS0". Without a comma the rest of the word is taken.
        std::string device = word.substr(8, word.find(',') == std::string::npos ? std::string::npos
                                                                                : word.find(',') - 8);
        if (device.rfind("/dev/", 0) == 0)
            device = device.substr(5);
        if (device == name)
            return true;
    }
    return false;
}

// "ttyS0                -W- (EC p a)    4:64": the name first, the device number last.
bool consoles_list(const std::string& name, dev_t rdev)
{
    std::istringstream lines(whole_file(under_root("/proc/consoles")));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, word, last;
        words >> first;
        while (words >> word)
            last = word;
        // The number still matches when sysfs gave no name. The check for an empty name keeps a
        // blank line, whose first word is empty too, from matching.
        if ((!name.empty() && first == name) || last == number_of(rdev))
            return true;
    }
    return false;
}

bool active_list(const std::string& name)
{
    std::istringstream words(whole_file(under_root("/sys/class/tty/console/active")));
    for (std::string word; words >> word;)
        if (word == name)
            return true;
    return false;
}

}  // namespace

void Plat_setkernelroot(const char* root)
{
    kernel_root = root ? root : "";
    // The paths appended begin with a slash, so trailing ones are dropped; a root of "/" ends up
    // as "", the default.
    while (!kernel_root.empty() && kernel_root.back() == '/')
        kernel_root.pop_back();
}

std::string Plat_ttyname(dev_t rdev)
{
    const std::string dir = tty_dir(rdev);
    return dir.empty() ? std::string() : base_name(dir);
}

PlatBus Plat_portbus(dev_t rdev)
{
    const std::string dir = tty_dir(rdev);
    if (dir.empty())
        return PlatBus::Unknown;
    const std::string device = resolved(dir + "/device");
    // Resolved like the device path, since the loop compares the two as text and a symlink in the
    // root would make the prefix differ.
    const std::string devices = resolved(under_root("/sys/devices"));
    if (device.empty() || devices.empty())
        return PlatBus::Unknown;  // a virtual tty: no device behind it
    // All ancestors are tried for USB before the device's own bus, because a USB controller may
    // itself sit on PCI. The climb ends at the devices directory.
    for (std::string d = device; d.size() > devices.size() && d.rfind(devices + "/", 0) == 0; d = parent_of(d))
        if (subsystem_of(d) == "usb")
            return PlatBus::Usb;
    const std::string bus = subsystem_of(device);
    for (const char* onboard : {"platform", "amba", "pnp", "pci", "serial-base"})
        if (bus == onboard)
            return PlatBus::OnBoard;
    return PlatBus::Unknown;
}

std::string Plat_ttydir(dev_t rdev)
{
    return tty_dir(rdev);
}

bool Plat_ttydirpresent(const std::string& dir)
{
    struct stat node;
    return !dir.empty() && stat(dir.c_str(), &node) == 0;
}

namespace {

std::string attribute(const std::string& dir, const char* name)
{
    // sysfs ends its values with a newline, which must not reach the operator's text. A missing
    // attribute gives "".
    std::string value = whole_file(dir + "/" + name);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

}  // namespace

PlatAdapter Plat_adapter(dev_t rdev)
{
    PlatAdapter adapter;
    const std::string dir = tty_dir(rdev);
    const std::string device = dir.empty() ? std::string() : resolved(dir + "/device");
    const std::string devices = resolved(under_root("/sys/devices"));
    if (device.empty() || devices.empty())
        return adapter;
    // The USB device is the first USB ancestor with a vendor id; the
    // interfaces between it and the tty have none.
    for (std::string d = device; d.size() > devices.size() && d.rfind(devices + "/", 0) == 0; d = parent_of(d)) {
        if (subsystem_of(d) != "usb")
            continue;
        // Set at the first USB ancestor, so it stays true with empty ids if no vendor id turns up
        // further up.
        adapter.usb = true;
        const std::string vendor = attribute(d, "idVendor");
        if (vendor.empty())
            continue;
        adapter.vendor_id = vendor;
        adapter.product_id = attribute(d, "idProduct");
        adapter.manufacturer = attribute(d, "manufacturer");
        adapter.serial = attribute(d, "serial");
        // Stops at the nearest device: the hubs above it have vendor ids as well and would
        // overwrite the adapter's.
        break;
    }
    return adapter;
}

std::string Plat_adapterwords(const PlatAdapter& adapter)
{
    if (!adapter.usb)
        return {};
    std::string words = adapter.manufacturer.empty() ? std::string("USB") : adapter.manufacturer;
    // One id is enough, and the colon stays: vendor "0403" without a product gives "USB 0403:".
    if (!adapter.vendor_id.empty() || !adapter.product_id.empty())
        words += " " + adapter.vendor_id + ":" + adapter.product_id;
    if (!adapter.serial.empty())
        words += ", serial " + adapter.serial;
    return words;
}

// The first match gives the reason. Plat_portopen refuses a port on a non-empty result before
// opening it, and Portlist_scan does not probe such a port.
std::string Plat_consolereason(dev_t rdev)
{
    if (rdev == makedev(5, 1))
        return "it is /dev/console";
    const std::string name = Plat_ttyname(rdev);
    if (!name.empty() && cmdline_names(name))
        return "console=" + name + " on the kernel command line";
    // Asked even without a name, since this list also carries device numbers; the other two hold
    // names only.
    if (consoles_list(name, rdev))
        return "listed in /proc/consoles";
    if (!name.empty() && active_list(name))
        return "listed in /sys/class/tty/console/active";
    return {};
}
