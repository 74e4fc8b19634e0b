// The list of serial ports: what the kernel of this machine reports (taken
// without probing, so no device is opened), by-id links, the port table's
// COM names, the RS485 probe and the holder of a device, on pseudo-terminals
// and a directory of links.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "pty_peer.h"
#include "serial/port_holder.h"
#include "serial/port_list.h"

namespace {

namespace fs = std::filesystem;

// Gives the first line without its newline. A path that cannot be opened gives an empty string
// rather than an error, so a tty with no "console" attribute compares as not "Y".
std::string read_line(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// True for "tty" followed by digits alone: "tty1" matches, while "ttyS0" does not because the
// search from index 3 stops at the 'S'. The length test keeps out bare "tty", which has no digit
// to find.
bool virtual_console(const std::string& name)
{
    return name.size() > 3 && name.compare(0, 3, "tty") == 0 &&
           name.find_first_not_of("0123456789", 3) == std::string::npos;
}

TEST(PortList, ListsThePresentSerialPortsAndNoPseudoTerminal)
{
    PtyPeer pty;  // a pseudo-terminal exists while the list is taken
    ASSERT_TRUE(pty.ok());
    const std::vector<PortInfo> ports = Portlist_scan(false);

    std::set<std::string> listed;
    for (const PortInfo& port : ports) {
        SCOPED_TRACE(port.device);
        const std::string name = fs::path(port.device).filename();
        listed.insert(name);
        // rfind with start 0 can match only at the very beginning, so 0 means the path has this
        // prefix; the next check uses the same form to rule one out.
        EXPECT_EQ(port.device.rfind("/dev/", 0), 0u);
        EXPECT_NE(port.device.rfind("/dev/pts/", 0), 0u);
        EXPECT_NE(port.device, pty.path());
        for (const char* never : {"/dev/ptmx", "/dev/tty", "/dev/console"})
            EXPECT_NE(port.device, never);
        EXPECT_FALSE(virtual_console(name));
        struct stat node {};
        ASSERT_EQ(stat(port.device.c_str(), &node), 0);
        EXPECT_TRUE(S_ISCHR(node.st_mode));
        EXPECT_EQ(port.rs485, -1) << "nothing is probed unless asked";
        // Not a virtual tty: it has a device behind it.
        const fs::path sys = fs::path("/sys/class/tty") / name;
        EXPECT_TRUE(fs::exists(sys / "device"));
        EXPECT_EQ(port.console, read_line(sys / "console") == "Y");
        if (port.kind == PortKind::OnBoard) {
            EXPECT_EQ(Portlist_describe(port).rfind("on-board UART", 0), 0u);
        }
    }
    // Read from sysfs directly: a serial-core tty is listed exactly when a
    // UART sits behind it (its type is not 0).
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/tty")) {
        const fs::path type = entry.path() / "type";
        // Only ttys with a type attribute are judged here; a listed port whose driver offers none
        // is covered by the loop above.
        if (!fs::exists(type))
            continue;
        const std::string name = entry.path().filename();
        EXPECT_EQ(listed.count(name) == 1, read_line(type) != "0") << name;
    }
}

class PortLinks : public ::testing::Test {
protected:
    fs::path root;
    fs::path by_id;

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/tervak-portlist-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        by_id = root / "serial/by-id";
        fs::create_directories(by_id);
        fs::create_directories(root / "dev");
        // Plain files stand in for device nodes, as these tests only follow names and links.
        // ttyUSB9 is left out on purpose, which makes the third link below dangle.
        for (const char* device : {"ttyUSB7", "ttyUSB8", "ttyACM0"})
            std::ofstream(root / "dev" / device) << "";
        // A relative target is resolved from the directory of the link: up two levels from
        // serial/by-id is root, then dev/ttyUSB7. The next link is absolute, so both forms are
        // covered.
        fs::create_symlink("../../dev/ttyUSB7", by_id / "usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0");
        fs::create_symlink(root / "dev/ttyUSB8", by_id / "usb-Prolific_Technology_Inc._USB-Serial-if00-port0");
        fs::create_symlink("../../dev/ttyUSB9", by_id / "usb-gone-if00-port0");
    }
    void TearDown() override { fs::remove_all(root); }
    std::string dev(const char* name) const { return (root / "dev" / name).string(); }
    std::string link(const char* name) const { return (by_id / name).string(); }
};

TEST_F(PortLinks, ByIdNameIsTheLinkThatLeadsToTheDevice)
{
    EXPECT_EQ(Portlist_byid(dev("ttyUSB7"), by_id), link("usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0"));
    EXPECT_EQ(Portlist_byid(dev("ttyUSB8"), by_id), link("usb-Prolific_Technology_Inc._USB-Serial-if00-port0"));
    EXPECT_EQ(Portlist_byid(dev("ttyACM0"), by_id), "") << "no link leads there";
    EXPECT_EQ(Portlist_byid(dev("ttyUSB9"), by_id), "") << "a dangling link is no device's name";
    // A missing by-id directory must give an empty name, just as a device without a link does.
    EXPECT_EQ(Portlist_byid(dev("ttyUSB7"), (root / "missing").string()), "");
}

TEST_F(PortLinks, PortTableNamesMapToTheDevicesTheyLeadTo)
{
    std::vector<PortInfo> ports(3);
    ports[0].device = dev("ttyACM0");
    ports[1].device = dev("ttyUSB7");
    ports[2].device = dev("ttyUSB8");
    ports[0].com = "COM8";  // stale from an earlier mapping
    // An entry's index plus one is its COM number: index 1 is COM2 and index 3 is COM4. ttyUSB8
    // comes again at index 7, which would be COM8, but the earlier entry wins. The empty entry at
    // index 2 must match no port.
    const std::vector<std::string> table = {
        "/dev/ttyS0", link("usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0"), "", dev("ttyUSB8"),
        "/dev/ttyS4", "/dev/ttyS5", "/dev/ttyS6", dev("ttyUSB8")};
    Portlist_mapcom(&ports, table);

    EXPECT_EQ(ports[0].com, "");
    EXPECT_EQ(ports[1].com, "COM2") << "through its by-id link";
    EXPECT_EQ(ports[2].com, "COM4") << "the first of two names";
    // The result points into the vector itself, so the addresses are compared, not the contents.
    EXPECT_EQ(Portlist_find(ports, link("usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0")), &ports[1]);
    EXPECT_EQ(Portlist_find(ports, dev("ttyUSB8")), &ports[2]);
    EXPECT_EQ(Portlist_find(ports, link("usb-gone-if00-port0")), nullptr);
    EXPECT_EQ(Portlist_find(ports, ""), nullptr);
}

TEST(PortPresence, ListedPortsAndOtherDeviceNodesAreThereKnownTtysNotListedAreNot)
{
    PtyPeer pty;
    ASSERT_TRUE(pty.ok());
    const std::vector<PortInfo> ports = Portlist_scan(false);
    for (const PortInfo& port : ports)
        EXPECT_TRUE(Portlist_present(ports, port.device)) << port.device;
    EXPECT_TRUE(Portlist_present(ports, pty.path())) << "a pseudo-terminal is a device of its own";
    EXPECT_FALSE(Portlist_present(ports, "/dev/ptmx")) << "a tty the kernel knows, not a port";
    EXPECT_FALSE(Portlist_present(ports, "/nonexistent/ttyUSB0"));
    EXPECT_FALSE(Portlist_present(ports, "/proc/self/status")) << "not a device";
    EXPECT_FALSE(Portlist_present(ports, ""));
}

TEST(PortProbe, APseudoTerminalHasNoKernelRs485Mode)
{
    PtyPeer pty;
    ASSERT_TRUE(pty.ok());
    // Starts as true so that the check below proves the probe cleared it. A terminal without the
    // mode gives 0, distinct from the -1 for a path that does not exist.
    bool on = true;
    EXPECT_EQ(Portlist_probe(pty.path(), &on), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(Portlist_probe("/nonexistent/ttyX", &on), -1);
}

TEST(PortHolder, AnotherProcessHoldingTheDeviceIsNamed)
{
    // PtyPeer keeps the slave side open in this process, so the first query has a holder to pass
    // over and must return 0 with an empty name.
    PtyPeer pty;
    ASSERT_TRUE(pty.ok());
    char name[64];
    EXPECT_EQ(Plat_portholder(pty.path().c_str(), name, sizeof name), 0)
        << "this process's own descriptor does not count";
    EXPECT_STREQ(name, "");

    const pid_t child = fork();
    if (child == 0) {
        // O_NOCTTY keeps the pty from becoming the child's controlling terminal. The child then
        // sleeps in pause() with the device open until it is killed; _exit ends it without running
        // the test program's exit handlers.
        const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0)
            pause();
        _exit(1);
    }
    ASSERT_GT(child, 0);
    long holder = 0;
    // The child needs time to get going, so the query is repeated every 10 ms, for about 5 s at
    // most, and stops at the first holder found.
    for (int i = 0; i < 500 && holder == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        holder = Plat_portholder(pty.path().c_str(), name, sizeof name);
    }
    EXPECT_EQ(holder, child);
    // The child never calls exec, so it bears the same process name as the test; the pid check
    // above is what tells the two apart.
    EXPECT_EQ(std::string(name), read_line("/proc/" + std::to_string(child) + "/comm"));
    // waitpid follows the kill so that the child is reaped and leaves neither a zombie nor an open
    // descriptor on the pty.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
