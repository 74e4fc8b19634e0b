// tervak-cli ports lists what the kernel of this machine reports, with the
// port table's COM names; download takes its port from TERVAK_PORT when no
// --port is given, and a port by its /dev/serial/by-id name. The listing runs
// with --no-probe: a test opens no /dev/ttyS* device.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "serial/port_list.h"

namespace clitest {
namespace {

std::string canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

class PortsTest : public CliTest {
protected:
    // COM3 stands for the simulated machine's pseudo-terminal.
    void write_port_table(const std::string& com3, const std::string& direction = "auto")
    {
        ASSERT_TRUE(std::filesystem::create_directories(dir_ / "config/Velmora"));
        ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf",
                                       "[Ports]\nCOM3=" + com3 + "\nCOM3.direction=" + direction + "\n"));
    }
};

TEST_F(PortsTest, JsonListsWhatTheKernelReportsAndThePortTable)
{
    start_machine();
    write_port_table(device(), "rts");

    Finished result = run({"ports", "--json", "--no-probe"});

    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    // The same ports as the list taken here, in the same order.
    const std::vector<PortInfo> here = Portlist_scan(false);
    ASSERT_EQ(report["ports"].size(), here.size()) << result.out;
    const nlohmann::json& table = report["port_table"];
    ASSERT_EQ(table.size(), 8u);
    for (size_t i = 0; i < here.size(); ++i) {
        const nlohmann::json& port = report["ports"][i];
        SCOPED_TRACE(here[i].device);
        EXPECT_EQ(port["device"], here[i].device);
        for (const char* key : {"by_id", "com", "driver", "uart", "vendor_id", "product_id", "manufacturer",
                                "product", "serial", "holder", "rs485", "rs485_on"})
            EXPECT_TRUE(port.contains(key)) << key;
        EXPECT_EQ(port["uart"].is_null() ? "" : port["uart"].get<std::string>(), here[i].uart);
        EXPECT_TRUE(port["kind"] == "on-board" || port["kind"] == "usb" || port["kind"] == "other");
        EXPECT_EQ(port["description"], Portlist_describe(here[i]));
        EXPECT_TRUE(port["console"].is_boolean());
        EXPECT_EQ(port["in_use"], !port["holder"].is_null());
        EXPECT_TRUE(port["rs485"].is_null()) << "not probed";
        EXPECT_NE(port["device"], device()) << "a pseudo-terminal is no serial port";
        // Its COM name is the first of the table whose path leads to it.
        std::string expected;
        for (const nlohmann::json& entry : table)
            if (expected.empty() && canonical(entry["path"]) == canonical(here[i].device))
                expected = entry["name"];
        EXPECT_EQ(port["com"].is_null() ? "" : port["com"].get<std::string>(), expected);
    }
    for (int i = 0; i < 8; ++i) {
        const nlohmann::json& entry = table[static_cast<size_t>(i)];
        EXPECT_EQ(entry["name"], "COM" + std::to_string(i + 1));
        EXPECT_EQ(entry["direction"], i == 2 ? "rts" : "auto");
        const std::string path = i == 2 ? device() : "/dev/ttyS" + std::to_string(i);
        EXPECT_EQ(entry["path"], path);
        const PortInfo* found = Portlist_find(here, path);
        if (found)
            EXPECT_EQ(entry["device"], found->device);
        else
            EXPECT_TRUE(entry["device"].is_null()) << path;
    }
    EXPECT_EQ(report["port_table_file"], dir_ / "config/Velmora/Download.conf");
    EXPECT_TRUE(report["port_table_warnings"].empty());
}

TEST_F(PortsTest, TextNamesEachPortAndWhereEachComNameLeads)
{
    start_machine();
    write_port_table(device(), "none");

    Finished result = run({"ports", "--no-probe"});

    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<PortInfo> here = Portlist_scan(false);
    std::vector<std::string> table;
    for (int i = 0; i < 8; ++i)
        table.push_back(i == 2 ? device() : "/dev/ttyS" + std::to_string(i));
    Portlist_mapcom(&here, table);
    std::string expected = here.empty() ? "No serial ports found.\n" : "";
    for (const PortInfo& port : here) {
        expected += port.device + (port.com.empty() ? "" : "  (" + port.com + ")") + "\n";
        if (!port.by_id.empty())
            expected += "    name    " + port.by_id + "\n";
        expected += "    what    " + Portlist_describe(port) + "\n";
        expected += "    RS485   not asked (--no-probe)\n";
        expected += "    in use  " +
                    (port.holder_pid ? "yes, by " + port.holder + " (process " +
                                           std::to_string(port.holder_pid) + ")"
                                     : std::string("no")) +
                    "\n";
    }
    expected += "\nPort table (Ports/COMn of " + (dir_ / "config/Velmora/Download.conf") + "):\n";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
    EXPECT_NE(result.out.find("  COM3  " + device() + "  (no such port listed)  direction none\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(std::count(result.out.begin() + static_cast<long>(std::min(expected.size(), result.out.size())),
                         result.out.end(), '\n'),
              8) << "one line for each COM name";
    EXPECT_TRUE(result.err.empty()) << result.err;
}

// TERVAK_PORT stands in for --port: a COM name of the port table, a device
// path; --port still wins, and a word that names no port is wrong usage.
TEST_F(PortsTest, DownloadTakesItsPortFromTervakPort)
{
    write_unit(2, unit_image(2, 400));
    start_machine();
    write_port_table(device());
    auto with_port = [&](const std::string& value) {
        std::vector<std::string> e = env();
        e.push_back("TERVAK_PORT=" + value);
        return e;
    };

    Finished by_name = run_cli({"download", "--json"}, dir_.path(), with_port("com3"));
    Finished by_path = run_cli({"download", "--json"}, dir_.path(), with_port(device()));
    Finished overridden =
        run_cli({"download", "--json", "--port", device()}, dir_.path(), with_port(dir_ / "absent"));
    Finished wrong = run_cli({"download"}, dir_.path(), with_port("COM9"));

    ASSERT_EQ(by_name.status, 0) << by_name.out << by_name.err;
    EXPECT_EQ(nlohmann::json::parse(by_name.out)["port"], "COM3");
    EXPECT_EQ(nlohmann::json::parse(by_name.out)["device"], device());
    ASSERT_EQ(by_path.status, 0) << by_path.err;
    EXPECT_EQ(nlohmann::json::parse(by_path.out)["device"], device());
    ASSERT_EQ(overridden.status, 0) << overridden.err;
    EXPECT_EQ(nlohmann::json::parse(overridden.out)["device"], device());
    EXPECT_EQ(wrong.status, 64);
    EXPECT_NE(wrong.err.find("TERVAK_PORT: unknown port 'COM9'"), std::string::npos) << wrong.err;
    expect_image_received(2);
    EXPECT_EQ(machine().counters().disconnects, 3u);

    // Without TERVAK_PORT the default is COM1, here a device that is absent.
    ASSERT_TRUE(tvtest::write_file(dir_ / "config/Velmora/Download.conf",
                                   "[Ports]\nCOM1=" + (dir_ / "absent") + "\n"));
    Finished fallback = run({"download", "--json"});
    EXPECT_EQ(fallback.status, 2) << fallback.err;
    EXPECT_EQ(nlohmann::json::parse(fallback.out)["port"], "COM1");
}

// A USB adapter by the link udev makes for it in /dev/serial/by-id: the
// link is followed like the device itself. Here a link of that form leads
// to the simulated machine's pseudo-terminal.
TEST_F(PortsTest, APortByItsStableLinkIsTheDeviceItLeadsTo)
{
    write_unit(0, unit_image(0, 300));
    start_machine();
    std::filesystem::create_directories(dir_ / "by-id");
    const std::string link = dir_ / "by-id/usb-FTDI_USB-RS485_Cable_FT1ABC23-if00-port0";
    std::filesystem::create_symlink(device(), link);

    Finished result = run({"download", "--json", "--port", link});
    Finished bare = run({"download", "--port", "usb-No_Such_Adapter-if00-port0"});

    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["port"], link);
    expect_image_received(0);
    EXPECT_EQ(bare.status, 64);
    EXPECT_NE(bare.err.find("unknown port 'usb-No_Such_Adapter-if00-port0'"), std::string::npos)
        << bare.err;
    EXPECT_NE(bare.err.find("/dev/serial/by-id"), std::string::npos) << bare.err;
}

}  // namespace
}  // namespace clitest
