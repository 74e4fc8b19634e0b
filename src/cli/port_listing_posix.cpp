/*
 * Lists the serial ports that a scan finds, followed by the COM names of the port table, either as
 * text for an operator or as one JSON object. run_ports applies the stored table to the serial
 * channel first and reads each COM path back from it, then scans and passes both lists to
 * Portlist_mapcom. Both output forms work from those two lists and look up each table path among
 * the scanned ports. The small helpers turn one port's fields into words or JSON values.
 */
#include "cli/port_listing.h"

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/download.h"
#include "serial/port_list.h"
#include "serial/uart.h"
#include "settings/port_table.h"

namespace cli {

namespace {

// These words go into the JSON, so scripts may depend on them. The switch has no default, which
// lets a compiler warn when a new kind lacks a word.
const char* kind_name(PortKind kind)
{
    switch (kind) {
    case PortKind::OnBoard: return "on-board";
    case PortKind::Usb: return "usb";
    case PortKind::Other: return "other";
    }
    return "";
}

// Why a port's driver was not asked about RS485.
std::string rs485_text(const PortInfo& port, bool probed)
{
    // rs485 has three states: 1 for a kernel mode, 0 for none, and negative for no answer. The
    // tests further down only choose the reason for a missing answer.
    if (port.rs485 == 1)
        return port.rs485_on ? "kernel mode available, switched on" : "kernel mode available";
    if (port.rs485 == 0)
        return port.kind == PortKind::Usb ? "no kernel mode (USB-RS485 adapters switch the direction themselves)"
                                          : "no kernel mode";
    // This comes before the holder and console tests, so --no-probe is the reason given even for a
    // port that is also held or the console.
    if (!probed)
        return "not asked (--no-probe)";
    if (port.holder_pid != 0)
        return "not asked: another program holds the port";
    if (port.console)
        return "not asked: the kernel console";
    return "not known: the port cannot be opened";
}

std::string holder_text(const PortInfo& port)
{
    // Process 0 stands for no holder found. A holder without a name still counts: process 812
    // gives "yes, by a program (process 812)".
    if (port.holder_pid == 0)
        return "no";
    return "yes, by " + (port.holder.empty() ? std::string("a program") : port.holder) +
           " (process " + std::to_string(port.holder_pid) + ")";
}

// An empty text becomes null, so the key stays in the object and a script need not tell "" from
// absent.
nlohmann::ordered_json text_or_null(const std::string& text)
{
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

nlohmann::ordered_json port_json(const PortInfo& port)
{
    nlohmann::ordered_json j;
    j["device"] = port.device;
    j["by_id"] = text_or_null(port.by_id);
    j["com"] = text_or_null(port.com);
    j["kind"] = kind_name(port.kind);
    j["description"] = Portlist_describe(port);
    j["driver"] = text_or_null(port.driver);
    j["uart"] = text_or_null(port.uart);
    j["vendor_id"] = text_or_null(port.vendor_id);
    j["product_id"] = text_or_null(port.product_id);
    j["manufacturer"] = text_or_null(port.manufacturer);
    j["product"] = text_or_null(port.product);
    j["serial"] = text_or_null(port.serial);
    j["console"] = port.console;
    j["in_use"] = port.holder_pid != 0;
    if (port.holder_pid != 0)
        j["holder"] = {{"pid", port.holder_pid}, {"program", text_or_null(port.holder)}};
    else
        j["holder"] = nullptr;
    // -1, 0 and 1 become null, false and true. The switched-on state below has a meaning only with
    // a kernel mode, so it is null for both other cases.
    j["rs485"] = port.rs485 < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(port.rs485 == 1);
    j["rs485_on"] = port.rs485 == 1 ? nlohmann::ordered_json(port.rs485_on) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace

int run_ports(const PortsArgs& args)
{
    // The COM names as the port table gives them, each the default device
    // where the table has none (or one that cannot be read).
    const PortTable port_table = Porttable_load();
    // This must come before the Uart_path calls, which would otherwise give the paths in force
    // before the table was loaded.
    Porttable_apply(port_table);
    std::vector<std::string> table;
    for (int port = 0; port < MAXPORT; ++port)
        table.push_back(Uart_path(port));

    std::vector<PortInfo> ports = Portlist_scan(args.probe);
    Portlist_mapcom(&ports, table);

    if (args.json) {
        nlohmann::ordered_json j;
        j["ports"] = nlohmann::ordered_json::array();
        for (const PortInfo& port : ports)
            j["ports"].push_back(port_json(port));
        j["port_table"] = nlohmann::ordered_json::array();
        for (int i = 0; i < MAXPORT; ++i) {
            const PortInfo* found = Portlist_find(ports, table[static_cast<size_t>(i)]);
            j["port_table"].push_back({{"name", Uart_name(i)},
                                       {"path", table[static_cast<size_t>(i)]},
                                       {"device", found ? nlohmann::ordered_json(found->device)
                                                        : nlohmann::ordered_json(nullptr)},
                                       {"direction", Uart_directionname(Uart_direction(i))}});
        }
        j["port_table_file"] = Porttable_file();
        // In JSON form the warnings travel inside the object, while the text form writes them to
        // standard error.
        j["port_table_warnings"] = port_table.warnings;
        std::printf("%s\n", j.dump(2).c_str());
        return EXIT_OK;
    }

    for (const std::string& warning : port_table.warnings)
        std::fprintf(stderr, "tervak-cli: port table %s, %s\n", Porttable_file().c_str(),
                     warning.c_str());
    if (ports.empty())
        std::printf("No serial ports found.\n");
    for (const PortInfo& port : ports) {
        std::printf("%s%s\n", port.device.c_str(), port.com.empty() ? "" : ("  (" + port.com + ")").c_str());
        if (!port.by_id.empty())
            std::printf("    name    %s\n", port.by_id.c_str());
        std::printf("    what    %s\n", Portlist_describe(port).c_str());
        std::printf("    RS485   %s\n", rs485_text(port, args.probe).c_str());
        std::printf("    in use  %s\n", holder_text(port).c_str());
    }
    std::printf("\nPort table (Ports/COMn of %s):\n", Porttable_file().c_str());
    for (int i = 0; i < MAXPORT; ++i) {
        const std::string& path = table[static_cast<size_t>(i)];
        const PortInfo* found = Portlist_find(ports, path);
        // Nothing is added when the table names the device itself. When the path is another name
        // for a listed port, the device follows it, as in "  -> /dev/ttyUSB0".
        std::string where = found == nullptr       ? "  (no such port listed)"
                            : found->device == path ? ""
                                                    : "  -> " + found->device;
        const int direction = Uart_direction(i);
        // The text mentions a direction only when it differs from automatic; the JSON names it for
        // every entry.
        const std::string mode = direction == UART_DIRECTION_AUTO
                                     ? ""
                                     : std::string("  direction ") + Uart_directionname(direction);
        std::printf("  %s  %s%s%s\n", Uart_name(i), path.c_str(), where.c_str(), mode.c_str());
    }
    return EXIT_OK;
}

}  // namespace cli
