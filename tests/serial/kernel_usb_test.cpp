// A USB serial adapter through its real driver, pulled out in the middle of
// a unit: tervak-cli runs in a QEMU guest on QEMU's emulated FTDI FT232
// (usb-serial on an xHCI controller) under Debian's ftdi_sio, the far end
// the simulated machine on a pseudo-terminal of this host. QEMU's monitor
// takes the adapter away (device_del) once ZUN is under way; QEMU's
// usb_serial_* trace events show how the driver was asked to set the line.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "guest.h"
#include "sim/sim.h"
#include "support/hexgen.h"

namespace {

const std::string CLI = std::string(TERVAK_BINARY_DIR) + "/src/cli/tervak-cli";
// A boot with the USB modules and a download takes about 15 s on an idle
// machine; a loaded one starves the emulator.
constexpr double BOOT_LIMIT = 600;
constexpr int RAX = 0;
constexpr int ZUN = 4;
// ZUN's data frames taken by the machine before the adapter is pulled out.
constexpr uint32_t FRAMES_BEFORE = 4;

// One line to QEMU's monitor on its Unix socket; false when it cannot be sent.
bool monitor_command(const std::string& socket_path, const std::string& command)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    bool sent = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string line = command + "\n";
    sent = sent && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The monitor reads the line before the socket closes.
    usleep(200000);
    close(fd);
    return sent;
}

// What QEMU's emulated FT232 was asked to do, from its trace.
struct UsbTrace {
    std::vector<int> bauds;
    std::vector<std::string> data;  // "E 8 1": parity, data bits, stop bits
    std::vector<std::pair<int, int>> controls;  // vendor request, value
};

UsbTrace read_usb_trace(const std::string& path)
{
    static const std::regex baud(R"(usb_serial_set_baud.*baud rate ([0-9]+))");
    static const std::regex data(R"(usb_serial_set_data.*parity (\S+), data bits ([0-9]+), stop bits ([0-9]+))");
    static const std::regex control(R"(usb_serial_handle_control.*got control 0x([0-9a-fA-F]+), value (0x[0-9a-fA-F]+|[0-9]+))");
    UsbTrace trace;
    std::ifstream in(path);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, baud))
            trace.bauds.push_back(std::stoi(m[1]));
        else if (std::regex_search(line, m, data))
            trace.data.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
        else if (std::regex_search(line, m, control))
            trace.controls.emplace_back(std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 0));
    }
    return trace;
}

nlohmann::json json_of(const guest::Boot& boot, const std::string& name)
{
    const auto it = boot.files.find(name);
    return it == boot.files.end() ? nlohmann::json() : nlohmann::json::parse(it->second, nullptr, false);
}

TEST(KernelUsbSerial, AdapterPulledOutInTheMiddleOfAUnitIsNamedWithWhatWasConfirmed)
{
    ASSERT_EQ(system("command -v qemu-system-x86_64 cpio busybox >/dev/null"), 0)
        << "QEMU, cpio or busybox missing: scripts/deps.sh installs them";
    ASSERT_FALSE(guest::kernel_image().empty()) << "no /boot/vmlinuz-*: scripts/deps.sh installs linux-image-amd64";
    char dir[] = "/tmp/tervak-guest-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string work = dir;
    guest::Guest guest(work);
    guest.add_program(CLI, "/bin/tervak-cli");
    ASSERT_TRUE(guest.add_modules({"usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"}))
        << "the kernel's USB modules are missing";
    const tvtest::Image rax = tvtest::firmware_image(101, 0x80000, 1500, 2);
    const tvtest::Image zun = tvtest::firmware_image(105, 0x80000, 24000, 3);
    guest.add_file("/work/RAX.HEX", tvtest::make_hex(rax));
    guest.add_file("/work/ZUN.HEX", tvtest::make_hex(zun));

    sim::Options options;
    options.erase_seconds = 0.05;
    options.program_seconds = 0.05;
    options.flash_erase_seconds = 0.02;
    sim::Machine machine(options);
    std::string error;
    ASSERT_TRUE(machine.start(&error)) << error;

    guest::Guest::Setup setup;
    setup.pci = true;
    setup.devices = {"-device", "qemu-xhci", "-chardev", "serial,id=s0,path=" + machine.device(),
                     "-device", "usb-serial,chardev=s0,id=usb0"};
    setup.traces = {"usb_serial_*"};
    setup.monitor = work + "/monitor.sock";
    bool pulled = false;
    setup.watch = [&] {
        if (!pulled && machine.image(ZUN).data_frames >= FRAMES_BEFORE)
            pulled = monitor_command(setup.monitor, "device_del usb0");
    };
    const guest::Boot run = guest.boot(
        "for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do insmod /modules/$m.ko; done\n"
        "n=0; while [ ! -e /dev/ttyUSB0 ] && [ $n -lt 100 ]; do usleep 100000; n=$((n+1)); done\n"
        "tervak-cli ports --json > /out/ports.json 2>&1\n"
        "tervak-cli download --port /dev/ttyUSB0 --json RAX ZUN > /out/run.json 2>/out/run.err\n"
        "echo $? > /out/run.rc\n"
        "ls /dev/ttyUSB0 > /out/after 2>&1\n" +
            std::string(guest::Guest::SHOW),
        setup, BOOT_LIMIT);
    std::printf("guest boot: %.1f s\n", run.seconds);
    RecordProperty("boot_seconds", std::to_string(run.seconds));
    EXPECT_TRUE(run.ended) << "the guest did not finish within " << BOOT_LIMIT << " s:\n" << run.console;
    ASSERT_TRUE(pulled) << "the adapter was never pulled out:\n" << run.console;

    // The adapter as `ports` described it before it went.
    const nlohmann::json ports = json_of(run, "ports.json");
    ASSERT_TRUE(ports.is_object()) << run.console;
    nlohmann::json adapter;
    for (const nlohmann::json& port : ports["ports"])
        if (port["device"] == "/dev/ttyUSB0")
            adapter = port;
    ASSERT_TRUE(adapter.is_object()) << ports.dump(2);
    EXPECT_EQ(adapter["kind"], "usb");
    EXPECT_EQ(adapter["vendor_id"], "0403");
    EXPECT_EQ(adapter["product_id"], "6001");
    EXPECT_EQ(adapter["driver"], "ftdi_sio");
    std::string words = adapter["manufacturer"].is_string() ? adapter["manufacturer"].get<std::string>() : "USB";
    words += " 0403:6001";
    if (adapter["serial"].is_string())
        words += ", serial " + adapter["serial"].get<std::string>();

    // The run ended on the removal, naming the adapter, ZUN and its bytes.
    ASSERT_EQ(run.files.count("run.rc"), 1u) << run.console;
    EXPECT_EQ(run.files.at("run.rc"), "1\n") << run.files.at("run.err");
    const nlohmann::json report = json_of(run, "run.json");
    ASSERT_TRUE(report.is_object()) << run.console;
    const nlohmann::json& cause = report["cause"];
    EXPECT_EQ(cause["kind"], "port-removed") << cause.dump();
    EXPECT_EQ(cause["unit"], "ZUN");
    EXPECT_EQ(cause["text"], "the USB adapter /dev/ttyUSB0 (" + words + ") was removed during the download");
    EXPECT_EQ(report["direction_used"], "none");
    ASSERT_EQ(report["units"].size(), 2u);
    EXPECT_EQ(report["units"][0]["result"], "succeeded");
    const nlohmann::json& zun_row = report["units"][1];
    EXPECT_EQ(zun_row["result"], "failed");
    const int confirmed = zun_row["bytes_confirmed"];
    EXPECT_GT(confirmed, 0);
    EXPECT_NE(report["message"].get<std::string>().find("its station had confirmed " + std::to_string(confirmed) +
                                                        " data bytes"),
              std::string::npos)
        << report["message"];
    EXPECT_EQ(machine.image(RAX).bytes, rax) << "RAX's image differs";
    EXPECT_FALSE(machine.image(ZUN).ended);
    EXPECT_NE(run.files.at("after").find("No such file"), std::string::npos) << run.files.at("after");

    // The driver set the line as asked: 38400 baud, 8E1, latency timer 1 ms.
    const UsbTrace trace = read_usb_trace(run.trace_path);
    EXPECT_NE(std::find(trace.bauds.begin(), trace.bauds.end(), 38400), trace.bauds.end())
        << "no 38400 baud in " << run.trace_path;
    EXPECT_NE(std::find(trace.data.begin(), trace.data.end(), "E 8 1"), trace.data.end())
        << "no parity E, 8 data bits, 1 stop bit in " << run.trace_path;
    EXPECT_NE(std::find(trace.controls.begin(), trace.controls.end(), std::make_pair(0x4009, 1)), trace.controls.end())
        << "no latency timer of 1 ms (0x4009, value 1) in " << run.trace_path;

    machine.stop();
    if (!HasFailure()) {
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
    } else {
        std::printf("guest files kept in %s\n", work.c_str());
    }
}

}  // namespace
