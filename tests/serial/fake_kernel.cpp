/*
 * Builds a throwaway sysfs and procfs tree under /tmp and points the serial layer at it for the
 * life of the object. add_tty lays down a chain of device directories for the chosen bus, then
 * links the tty by number under /sys/dev/char and by name under /sys/class/tty. remove_tty follows
 * the number link back to learn which directory to delete. Paths given to write start with a slash
 * and count from root_.
 */
#include "fake_kernel.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/port_identity.h"

namespace fs = std::filesystem;

FakeKernel::FakeKernel()
{
    char dir[] = "/tmp/tervak-kernel-XXXXXX";
    root_ = mkdtemp(dir) ? dir : "";
    // The subsystem links made in add_tty point at these directories, so they have to exist for
    // the links to resolve.
    for (const char* bus : {"pnp", "platform", "amba", "pci", "serial-base", "usb", "usb-serial"})
        fs::create_directories(root_ + "/sys/bus/" + bus);
    fs::create_directories(root_ + "/sys/dev/char");
    fs::create_directories(root_ + "/sys/class/tty/console");
    fs::create_directories(root_ + "/proc");
    write("/proc/cmdline", "BOOT_IMAGE=/boot/vmlinuz root=/dev/vda1 ro quiet\n");
    write("/proc/consoles", "");
    write("/sys/class/tty/console/active", "tty0\n");
    // Comes last, so that the serial layer is not pointed at a half-filled tree.
    Plat_setkernelroot(root_.c_str());
}

FakeKernel::~FakeKernel()
{
    // The root is reset before the tree goes, so that it never names a deleted directory. The
    // error_code overload keeps the destructor from throwing.
    Plat_setkernelroot(nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void FakeKernel::write(const std::string& path, const std::string& text)
{
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text can be read on return. The parent directory must exist already, as ofstream creates
    // none.
    std::ofstream(root_ + path) << text;
}

void FakeKernel::set_cmdline(const std::string& text)
{
    write("/proc/cmdline", text + "\n");
}

void FakeKernel::set_consoles(const std::string& text)
{
    write("/proc/consoles", text);
}

void FakeKernel::set_active(const std::string& text)
{
    write("/sys/class/tty/console/active", text + "\n");
}

void FakeKernel::add_tty(dev_t rdev, const std::string& name, Bus bus)
{
    // One counter serves every bus: a USB tty added after a platform one is 1-2, with serial
    // FTFAKE2.
    const std::string n = std::to_string(++count_);
    const std::string devices = root_ + "/sys/devices";
    // Each device directory with the bus it is on, from the top down.
    std::vector<std::pair<std::string, std::string>> chain;
    switch (bus) {
    case Bus::Pnp:
        chain = {{"pnp0", ""}, {"00:0" + n, "pnp"}};
        break;
    case Bus::Platform:
        chain = {{"platform", ""}, {"soc", "platform"}, {"2020000.serial" + n, "platform"}};
        break;
    case Bus::Amba:
        chain = {{"platform", ""}, {"soc", "platform"}, {"fe201000.serial" + n, "amba"}};
        break;
    case Bus::Pci:
        chain = {{"pci0000:00", ""}, {"0000:00:1" + n + ".0", "pci"}};
        break;
    case Bus::SerialBase:
        chain = {{"platform", ""}, {"serial8250", "platform"}, {"serial8250:0", "serial-base"},
                 {"serial8250:0." + n, "serial-base"}};
        break;
    case Bus::UsbSerial:
        // For n = 2 and ttyUSB0 the tty ends up in .../usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0; an
        // ACM tty lacks the port level and hangs directly below 1-2:1.0.
        chain = {{"pci0000:00", ""}, {"0000:00:14.0", "pci"}, {"usb1", "usb"}, {"1-" + n, "usb"},
                 {"1-" + n + ":1.0", "usb"}, {name, "usb-serial"}};
        break;
    case Bus::UsbAcm:
        chain = {{"pci0000:00", ""}, {"0000:00:14.0", "pci"}, {"usb1", "usb"}, {"1-" + n, "usb"},
                 {"1-" + n + ":1.0", "usb"}};
        break;
    case Bus::Virtual:
        chain = {{"virtual", ""}};
        break;
    }
    std::string device = devices;
    for (const auto& [dir, subsystem] : chain) {
        device += "/" + dir;
        fs::create_directories(device);
        // Parents such as soc or usb1 are shared by several ttys. Their link is there from the
        // first one, and creating it again would throw.
        if (!subsystem.empty() && !fs::is_symlink(device + "/subsystem"))
            fs::create_directory_symlink(root_ + "/sys/bus/" + subsystem, device + "/subsystem");
        // The USB device itself ("1-n") carries the adapter's descriptors.
        if (subsystem == "usb" && dir == "1-" + n) {
            // write puts root_ in front of its path, so it is cut off here.
            const std::string at = device.substr(root_.size());
            write(at + "/idVendor", "0403\n");
            write(at + "/idProduct", "6001\n");
            write(at + "/manufacturer", "FTDI\n");
            write(at + "/product", "FT232R USB UART\n");
            write(at + "/serial", "FTFAKE" + n + "\n");
        }
    }
    const std::string tty = device + "/tty/" + name;
    fs::create_directories(tty);
    if (bus != Bus::Virtual)
        fs::create_directory_symlink(device, tty + "/device");
    const std::string number = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    std::error_code ignored;
    // Only the links are removed, not what they point to. This lets a number or name be used
    // again, since creating a link over an old one would throw.
    fs::remove(root_ + "/sys/dev/char/" + number, ignored);
    fs::create_directory_symlink(tty, root_ + "/sys/dev/char/" + number);
    fs::remove(root_ + "/sys/class/tty/" + name, ignored);
    fs::create_directory_symlink(tty, root_ + "/sys/class/tty/" + name);
}

void FakeKernel::remove_tty(dev_t rdev, const std::string& name)
{
    const std::string number = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    const std::string link = root_ + "/sys/dev/char/" + number;
    std::error_code ignored;
    // Must be resolved before the link is deleted. An unknown number gives an empty path, and then
    // just the links go.
    const fs::path tty = fs::canonical(link, ignored);
    fs::remove(link, ignored);
    fs::remove(root_ + "/sys/class/tty/" + name, ignored);
    if (tty.empty())
        return;
    // The tty's device directory: .../DEVICE/tty/NAME.
    fs::remove_all(tty.parent_path().parent_path(), ignored);
}

dev_t device_number(const std::string& path)
{
    struct stat node;
    // stat follows symlinks, so a link to a pseudo-terminal yields the terminal's own number.
    return stat(path.c_str(), &node) == 0 ? node.st_rdev : 0;
}
